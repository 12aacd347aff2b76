// Private to the backend: the drawing context's state and AGG working
// objects, shared by the render_agg_*.cpp files.
#pragma once

#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_storage_aa.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "backend/render_agg.h"

namespace agg {
// The rasteriser's sorts (render_agg_raster.cpp), declared before any use
// instantiates AGG's general ones.
template <>
void qsort_cells<cell_aa>(cell_aa** start, unsigned num);
template <>
void rasterizer_cells_aa<cell_aa>::sort_cells();
template <>
template <>
bool rasterizer_scanline_aa<rasterizer_sl_clip_dbl>::sweep_scanline<scanline_u8>(scanline_u8& sl);

// The rasteriser's current cell, stored into its block when the outline
// moves on to another cell. AGG copies it as one 16-byte block, loaded
// right after the 4-byte stores that updated its cover and area: a load
// that cannot be forwarded from those stores and waits for them to reach
// the cache, once per cell. Loaded field by field (volatile, so that the
// compiler does not merge the loads again) each load takes its value
// straight from its store.
template <>
inline void rasterizer_cells_aa<cell_aa>::add_curr_cell()
{
    if (m_curr_cell.area | m_curr_cell.cover) {
        if ((m_num_cells & cell_block_mask) == 0) {
            if (m_num_blocks >= m_cell_block_limit) return;
            allocate_block();
        }
        auto field = [](const int& v) { return static_cast<const volatile int&>(v); };
        cell_aa* cell = m_curr_cell_ptr++;
        cell->x = field(m_curr_cell.x);
        cell->y = field(m_curr_cell.y);
        cell->cover = field(m_curr_cell.cover);
        cell->area = field(m_curr_cell.area);
        ++m_num_cells;
    }
}
} // namespace agg

namespace morvane {

// Device coordinates are clamped to this magnitude (and NaN becomes 0)
// before flattening: hostile transforms must not make the curve flattener
// subdivide without end or overflow the rasteriser's fixed point.
constexpr double k_coord_limit = 1e7;
// Most vertices one primitive may feed the rasteriser (tiny dashes, huge
// round joins); beyond it the rest of the primitive is dropped.
constexpr std::size_t k_vertex_budget = std::size_t(1) << 22;
// Bounds on the flattening precision (4 x device scale) and on the stroke
// width handed to the stroker, for the same reason.
constexpr double k_max_curve_scale = 1024.0;
constexpr double k_max_stroke_width = 1e6;
// Angle tolerance of the curve flattener while a pen wider than a device
// pixel is stroked: 10 degrees.
constexpr double k_stroke_angle_tolerance = 0.17453292519943295;

constexpr std::int32_t k_comp_none = 28;

enum paint_kind_e : std::int32_t { paint_none = 0, paint_color = 1, paint_pattern = 2 };

// Counts and sanitises the vertices flowing through a pipeline stage.
template <class Source>
class vertex_guard {
public:
    vertex_guard(Source& source, std::size_t& budget) : m_source(&source), m_budget(&budget) {}
    void rewind(unsigned id) { m_source->rewind(id); }
    unsigned vertex(double* x, double* y)
    {
        if (*m_budget == 0) return agg::path_cmd_stop;
        const unsigned cmd = m_source->vertex(x, y);
        if (agg::is_vertex(cmd)) {
            --*m_budget;
            *x = sanitize(*x);
            *y = sanitize(*y);
        }
        return cmd;
    }
    static double sanitize(double v)
    {
        if (std::isnan(v)) return 0;
        return v < -k_coord_limit ? -k_coord_limit : (v > k_coord_limit ? k_coord_limit : v);
    }

private:
    Source* m_source;
    std::size_t* m_budget;
};

// Curve flattening by recursive subdivision: the points of AGG's
// curve3_div / curve4_div (render_agg_curves.cpp), with the angle tolerance
// tested on dot and cross products against its cosine instead of three
// atan2 calls per test, which cost as much as the rest of the subdivision
// of wide strokes.
class curve_flattener {
public:
    void reset()
    {
        m_points.clear();
        m_count = 0;
    }
    void approximation_scale(double s) { m_approximation_scale = s; }
    double approximation_scale() const { return m_approximation_scale; }
    // Radians; below 0.01 only the distance tolerance applies.
    void angle_tolerance(double a);
    double angle_tolerance() const { return m_angle_tolerance; }
    void rewind(unsigned) { m_count = 0; }
    unsigned vertex(double* x, double* y)
    {
        if (m_count >= m_points.size()) return agg::path_cmd_stop;
        const point& p = m_points[m_count++];
        *x = p.x;
        *y = p.y;
        return m_count == 1 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
    }

protected:
    struct point {
        double x, y;
    };
    void start();
    void add(double x, double y) { m_points.push_back(point{x, y}); }
    // Whether the direction turns by less than the angle tolerance from
    // (ax, ay) to (bx, by), and then on to (cx, cy).
    bool turns_within(double ax, double ay, double bx, double by) const;
    bool turns_within(double ax, double ay, double bx, double by, double cx, double cy) const;

    double m_approximation_scale = 1.0;
    double m_angle_tolerance = 0.0;
    bool m_angle_test = false;
    double m_cos_tolerance = 1.0;
    double m_distance_tolerance_square = 0.0;
    std::vector<point> m_points;
    std::size_t m_count = 0;
};

class curve3_flattener : public curve_flattener {
public:
    void init(double x1, double y1, double x2, double y2, double x3, double y3);

private:
    void subdivide(double x1, double y1, double x2, double y2, double x3, double y3, unsigned level);
};

class curve4_flattener : public curve_flattener {
public:
    void init(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);

private:
    void subdivide(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                   unsigned level);
};

using path_guard = vertex_guard<agg::path_storage>;
using curve_conv = agg::conv_curve<path_guard, curve3_flattener, curve4_flattener>;
using curve_guard = vertex_guard<curve_conv>;
using rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;
using cover_storage = agg::scanline_storage_aa8;

// Strokes the flattened device-space path, dashed or not, into the
// rasteriser as contours to be filled non-zero (render_agg_stroke.cpp).
class stroke_outliner {
public:
    struct vec {
        double x, y;
    };

    // Pen in device units. `axis` orients the caps of sub-paths without
    // length (the user space x axis on the device).
    void set_pen(double width, std::int32_t cap, std::int32_t join, double miter_limit,
                 double approximation_scale, vec axis);
    // Dash and gap lengths (even count, device units, positive total) and
    // where the pattern starts; set_pen clears them.
    void set_dashes(const std::vector<double>& dashes, double start);
    // With a matrix, the path is stroked in the space it maps to the device
    // (the pen and the dashes are given in that space) and the outline is
    // mapped back: a pen under a non-uniform scale or a skew is distorted
    // with the drawing. Null: the path is stroked as it is.
    void set_space(const agg::trans_affine* to_device);
    // Each vertex added to the rasteriser (and each dash) spends one unit of
    // `budget`; at zero the rest of the stroke is dropped.
    void outline(curve_guard& source, rasterizer& ras, std::size_t& budget);

private:
    struct join_info {
        bool turn = false; // a join is drawn here
        int outer = 1;     // +1: the left offset line is the outer one
        double cross = 0, dot = 0;
        double cut = 0; // distance from the vertex to where the inner offset lines meet
    };

    void stroke_polyline(const std::vector<vec>& points, bool closed, vec zero_dir);
    join_info join_at(std::size_t k) const;
    template <class Out>
    void join_points(const std::vector<vec>& points, std::size_t k, int s, Out&& emit) const;
    void point_cap(vec p, vec dir);
    void dash_subpath(bool closed);
    void finish_dash(vec dir);
    template <class Out>
    void arc(vec centre, vec r, double sweep, Out&& out) const;
    void point(vec p);
    void close_contour();
    bool spend()
    {
        if (*m_budget == 0) return false;
        --*m_budget;
        return true;
    }

    double m_half = 0.5;
    std::int32_t m_cap = 0, m_join_kind = 0;
    double m_miter_limit = 4;
    double m_arc_step = 0.5;
    double m_arc_tan = 0; // below the tangent of m_arc_step (0 when that is near 90 degrees or more)
    vec m_axis{1, 0};
    std::vector<double> m_dashes;
    double m_dash_start = 0;
    rasterizer* m_ras = nullptr;
    std::size_t* m_budget = nullptr;
    bool m_mapped = false; // m_to_device maps the outline onto the device
    agg::trans_affine m_to_device, m_from_device;
    bool m_open = false;   // a contour is being added
    bool m_closed = false; // the polyline being stroked is closed
    // Working lists, kept between strokes: the sub-path, the current and the
    // first dash, the points of one join, per segment its direction and
    // length, and per vertex its join.
    std::vector<vec> m_path, m_dash, m_first_dash, m_join, m_dir;
    std::vector<double> m_len;
    std::vector<join_info> m_joins;
};

struct rclip_path_agg::coverage {
    cover_storage storage;
};

struct rcontext_agg::state {
    state();

    // Graphics state.
    std::int32_t paint_kind = paint_none;
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    rpattern_base* pattern = nullptr;
    std::uint8_t opacity = 255;
    std::int32_t comp_op = k_comp_none;
    std::int32_t raster_op = 0;
    std::uint8_t stroke_opacity = 255;
    std::int32_t stroke_comp_op = k_comp_none;
    bool antialias = true;
    double stroke_width = 1.0;
    std::int32_t line_cap = 0;
    std::int32_t line_join = 0;
    double miter_limit = 4.0;
    std::vector<double> dashes;
    std::vector<double> dash_work; // the pattern in device units, for the stroke being drawn
    double dash_offset = 0.0;
    std::int32_t fill_rule = 0;
    agg::trans_affine ctm;
    bool identity = true;
    double device_scale = 1.0;
    double device_stroke_width = 1.0;
    agg::path_storage path;
    const update_rect_list* update_rects = nullptr;
    std::vector<std::pair<rclip_path_agg*, bool>> clip_stack;
    rmask_agg* mask = nullptr;

    // Working objects, built once.
    std::size_t budget = k_vertex_budget;
    rasterizer ras;
    double clip_box[4] = {0, 0, 0, 0}; // the rasteriser's clip box: x1, y1, x2, y2
    agg::scanline_u8 sl, sl1, sl2;
    cover_storage work1, work2, shape;
    path_guard path_src;
    curve_conv curve;
    curve_guard curve_src;
    stroke_outliner stroker;
    std::vector<std::uint8_t> span; // colour span buffer, 4 bytes per pixel
    std::vector<std::uint8_t> masked; // coverage of one span after the mask
};

// The pipeline the next rasterisation reads: fill, plain stroke or dashed stroke.
void rasterize_path(rcontext_agg::state& s, std::int32_t rule);

} // namespace morvane
