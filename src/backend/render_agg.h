// Raster backend: the surface (bottom-up B G R A pixels, not premultiplied),
// the drawing context every component paints through, the DIB-backed output
// surface and the raster image decoders. AGG types stay in the .cpp files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/work_budget.h"
#include "platform/gdi.h"

namespace morvane {

class io_bin_istream;

// Thrown by create_dib_surface; the only code is 102 (DIB section not made).
struct render_exception {
    std::int32_t code;
};
constexpr std::int32_t k_render_dib_failed = 102;

// Largest surface the backend allocates: guards hostile image headers and
// keeps width * height * 4 far from overflowing.
constexpr std::int32_t k_surface_max_side = 16384;
constexpr std::int64_t k_surface_max_pixels = std::int64_t(1) << 28; // 256 Mpx

// Base of every backend object callers hold and delete: paints, clips, masks.
class robject {
public:
    virtual ~robject() = default;
};

class rmask_agg; // luminance / channel masks
// draw_surface mode: edge pixels repeat beyond the source.
constexpr std::int32_t k_draw_surface_pad_edges = 1;
class rcontext_agg;
class rsurface_agg;
struct dib_section; // the GDI record of a surface over a DIB section

class rsurface_base {
public:
    virtual ~rsurface_base() = default;
};

// Pixel (i, j) covers [i, i+1) x [j, j+1); row 0 is the top row. Every
// surface is flipped: row k lives at pixels + (height - 1 - k) * width * 4.
class rsurface_agg : public rsurface_base {
public:
    rsurface_agg(std::int32_t width, std::int32_t height);
    ~rsurface_agg() override;
    rsurface_agg(const rsurface_agg&) = delete;
    rsurface_agg& operator=(const rsurface_agg&) = delete;

    // Frees an owned buffer and allocates width * height * 4 bytes (contents
    // undefined). Refused (false, nothing allocated) for a non-positive size,
    // a size above the cap or when memory runs out.
    bool allocate();

    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    std::int32_t logical_width() const { return m_logical_width; }
    std::int32_t logical_height() const { return m_logical_height; }
    void set_logical_size(std::int32_t w, std::int32_t h)
    {
        m_logical_width = w;
        m_logical_height = h;
    }
    bool flipped() const { return m_flipped; }
    std::uint8_t* pixels() const { return m_pixels; }
    // Row k (0 = top) or null when there is no buffer or k is out of range.
    std::uint8_t* row(std::int32_t k) const
    {
        return (k >= 0 && k < static_cast<std::int32_t>(m_rows.size())) ? m_rows[k] : nullptr;
    }
    // Byte distance from row k to row k + 1: -(width * 4) for a flipped surface.
    std::ptrdiff_t stride() const { return m_stride; }
    dib_section* dib() const { return m_dib; }

    // Points the surface at foreign pixels (a DIB section's bits) and
    // rebuilds the row table. The surface does not own them.
    void attach_pixels(std::uint8_t* bits);
    // Forgets the pixels without freeing them (the bits belong to a bitmap).
    void detach_pixels();
    void set_dib(dib_section* dib) { m_dib = dib; }

private:
    void rebuild_rows();
    void free_owned();

    std::int32_t m_width;
    std::int32_t m_height;
    std::int32_t m_logical_width;
    std::int32_t m_logical_height;
    dib_section* m_dib = nullptr;
    std::uint8_t* m_pixels = nullptr;
    bool m_owns_pixels = false;
    std::vector<std::uint8_t*> m_rows;
    std::ptrdiff_t m_stride = 0;
    bool m_flipped = true;
    // Owned pixels count against the memory ceiling of the document that made them.
    work_reservation m_reservation;
};

// A surface of the given size, flipped, without pixels unless allocate_now
// (then allocated; null when that is refused). Null when memory runs out.
rsurface_agg* rsurface_agg_new(std::int32_t width, std::int32_t height, bool allocate_now);
// Every byte of every row becomes 0. Null surface: nothing.
void clear_surface(rsurface_agg* surface);

// An anti-aliased coverage in device pixels of one surface: the union of the
// shapes added since the last reset. Pushed onto a context's clip stack.
class rclip_path : public robject {
};

class rclip_path_agg : public rclip_path {
public:
    rclip_path_agg();
    ~rclip_path_agg() override;
    virtual bool is_reset() const;
    // The next add_path replaces the coverage instead of adding to it.
    virtual void reset_coverage();
    // Rasterises the context's current (device-space) path with the rule
    // (0 nonzero, otherwise even-odd) and unites it with the coverage.
    virtual void add_path(rcontext_agg* context, std::int32_t rule);

    struct coverage; // scan-line storage, defined in render_agg.cpp
    coverage& cover() const { return *m_cover; }

private:
    std::unique_ptr<coverage> m_cover;
    bool m_reset = false;
};

// Paints other than a plain colour, handed to set_pattern. Each reduces to
// one matrix from a normalised paint space to user space plus a colour
// table (gradients) or a tile surface (patterns).
constexpr std::int32_t k_pattern_linear = 1;
constexpr std::int32_t k_pattern_radial = 2;
constexpr std::int32_t k_pattern_surface = 3;

class rpattern_base : public robject {
public:
    explicit rpattern_base(std::int32_t kind) : m_kind(kind) {}
    std::int32_t kind() const { return m_kind; }
    // sx, shy, shx, sy, tx, ty; set before set_geometry / configure.
    double pattern_transform[6] = {1, 0, 0, 1, 0, 0};

private:
    std::int32_t m_kind;
};

class rpattern_gradient : public rpattern_base {
public:
    using rpattern_base::rpattern_base;
};
class rpattern_linearGradient : public rpattern_gradient {
public:
    rpattern_linearGradient() : rpattern_gradient(k_pattern_linear) {}
};
class rpattern_radialGradient : public rpattern_gradient {
public:
    rpattern_radialGradient() : rpattern_gradient(k_pattern_radial) {}
};

struct gradient_stop {
    double offset;
    std::uint8_t red, green, blue, alpha;
};

// Paint space: a linear gradient runs along x from 0 to 100; a radial one is
// the circle of radius 100 about the origin.
constexpr double k_gradient_length = 100.0;

// gradient_kind: function 0 linear, 1 radial, 2 radial with a focus; plus 4
// for reflect or 8 for repeat. Any other code paints nothing.
struct agg_gradient_base {
    std::int32_t spread = 0; // 0 pad, 1 reflect, 2 repeat
    std::int32_t gradient_kind = 0;
    std::vector<gradient_stop> stops;
    std::uint8_t color_table[256][4] = {}; // red, green, blue, alpha
    // Stops sharing the start offset (a hard edge at 0): entry 0 holds the
    // colour from the start on, and a padded linear gradient paints this one,
    // the first stop's, before the start.
    bool hard_start = false;
    std::uint8_t before_start[4] = {}; // red, green, blue, alpha
    double gradient_matrix[6] = {1, 0, 0, 1, 0, 0}; // paint space to user space
    double focus_x = 0, focus_y = 0;                // paint space (focal kind)
};

// A user-space bounding box (minimum and maximum corners) for
// object-bounding-box units.
struct gradient_box {
    double x1, y1, x2, y2;
};

template <class Interface>
class rpattern_gradient_agg : public Interface, public agg_gradient_base {
public:
    // Offsets are clamped to [0, 1]; stops keep the order added.
    virtual void add_stop(double offset, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
    virtual std::int32_t stop_count() const { return static_cast<std::int32_t>(stops.size()); }
    virtual void clear_stops() { stops.clear(); }
    // Fills the 256-entry table from the stops; nothing with fewer than 2.
    virtual void build_color_table();
    // 0 paint nothing, 1 first stop's colour, 2 last stop's colour, 3 gradient.
    virtual std::int32_t paint_mode() const;
    virtual void first_stop_color(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::uint8_t* a) const;
    virtual void last_stop_color(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::uint8_t* a) const;
    virtual void set_geometry() {}

protected:
    // Finishes gradient_kind and the matrix: spread flag, box map, then
    // pattern_transform after `vector` (paint space to user space).
    void finish_geometry(const double* vector, const gradient_box* box);
};

class rpattern_linearGradient_agg : public rpattern_gradient_agg<rpattern_linearGradient> {
public:
    std::int32_t paint_mode() const override;
    // Reads spread and pattern_transform: set them first.
    virtual void set_geometry(double x1, double y1, double x2, double y2, const gradient_box* box);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;

private:
    using rpattern_gradient_agg::set_geometry;
};

class rpattern_radialGradient_agg : public rpattern_gradient_agg<rpattern_radialGradient> {
public:
    std::int32_t paint_mode() const override;
    // A focus outside the circle moves onto the line towards it, r / 1.02
    // from the centre. Reads spread and pattern_transform: set them first.
    virtual void set_geometry(double cx, double cy, double r, double fx, double fy, const gradient_box* box);
    double cx = 0, cy = 0, r = 0, fx = 0, fy = 0;

private:
    using rpattern_gradient_agg::set_geometry;
};

extern template class rpattern_gradient_agg<rpattern_linearGradient>;
extern template class rpattern_gradient_agg<rpattern_radialGradient>;

class rpattern_surface : public rpattern_base {
public:
    rpattern_surface() : rpattern_base(k_pattern_surface) {}
};

// The tile of an SVG pattern: tile pixel (u, v) lies at pattern_transform
// applied to (u + x, v + y); the tile repeats in both directions.
class rpattern_surface_agg : public rpattern_surface {
public:
    rpattern_surface_agg() = default;
    ~rpattern_surface_agg() override;
    rpattern_surface_agg(const rpattern_surface_agg&) = delete;
    rpattern_surface_agg& operator=(const rpattern_surface_agg&) = delete;
    // Takes ownership of surface and context (replacing, and deleting, any
    // others held); sets the tile matrix from (x, y) and pattern_transform.
    virtual void configure(double x, double y, rsurface_agg* surface, rcontext_agg* context);

    rsurface_agg* tile_surface() const { return m_surface; }
    rcontext_agg* tile_context() const { return m_context; }
    double tile_x = 0, tile_y = 0;
    double tile_matrix[6] = {1, 0, 0, 1, 0, 0};

private:
    rsurface_agg* m_surface = nullptr;
    rcontext_agg* m_context = nullptr;
};

// A factor per device pixel taken from an off-screen surface and multiplied
// into the coverage of everything drawn while the mask is set.
class rmask : public robject {
};

constexpr std::int32_t k_mask_luminance = 5;

class rmask_agg : public rmask {
public:
    rmask_agg() = default;
    ~rmask_agg() override;
    rmask_agg(const rmask_agg&) = delete;
    rmask_agg& operator=(const rmask_agg&) = delete;
    // Takes ownership of surface and context (replacing, and deleting, any
    // others held); the offsets are the origin rounded, ceil(v - 0.5).
    virtual void configure(double x, double y, rsurface_agg* surface, rcontext_agg* context);

    rsurface_agg* mask_surface() const { return m_surface; }
    rcontext_agg* mask_context() const { return m_context; }
    // 0 red, 1 green, 2 blue, 3 alpha, 5 luminance (weighted by alpha); other
    // values mask everything away.
    std::int32_t mask_channel = k_mask_luminance;
    double origin_x = 0, origin_y = 0;
    std::int32_t offset_x = 0, offset_y = 0;

private:
    rsurface_agg* m_surface = nullptr;
    rcontext_agg* m_context = nullptr;
};

// Inclusive device rectangle of the update list (left, top, right, bottom).
struct update_rect {
    std::int32_t left, top, right, bottom;
};
// Caller-owned list; the context keeps only the pointer.
struct update_rect_list {
    const update_rect* rects = nullptr;
    std::int32_t count = 0;
};

// Yields the x, y pairs of a stored points record ("points" of polyline and
// polygon) and whether the shape is closed.
class point_reader {
public:
    virtual ~point_reader() = default;
    virtual bool next(double& x, double& y) = 0;
    virtual bool closed() const = 0;
};

// Reads a points record payload: 4 doubles of bounding box, then x0, y0, ...
class points_record_reader : public point_reader {
public:
    points_record_reader(const std::uint8_t* payload, std::size_t size, bool closed);
    bool next(double& x, double& y) override;
    bool closed() const override { return m_closed; }

private:
    const std::uint8_t* m_pos;
    const std::uint8_t* m_end;
    bool m_closed;
};

// One stored path segment. Codes as stored: 1 M, 2 m, 3 L, 4 l, 5 H, 6 h,
// 7 V, 8 v, 9 C, 10 c, 11 S, 12 s, 13 Q, 14 q, 15 T, 16 t, 17 A, 18 a, 19 Z.
// Arguments in stored order; an arc holds rx, ry, rotation (radians),
// large-arc (0/1), sweep (0/1), x, y.
struct path_segment {
    std::uint8_t code = 0;
    double args[7] = {};
};

// Yields the segments of a stored path in order; false at the end (or at
// the first malformed segment).
class path_data_reader {
public:
    virtual ~path_data_reader() = default;
    virtual bool next(path_segment& out) = 0;
};

// Reads a path record payload: 4 doubles of bounding box, then per segment
// one command byte and its arguments (little-endian doubles, flag bytes).
class path_stream_reader : public path_data_reader {
public:
    path_stream_reader(const std::uint8_t* payload, std::size_t size);
    bool next(path_segment& out) override;

private:
    const std::uint8_t* m_pos;
    const std::uint8_t* m_end;
};

// The drawing-context contract. Every operation but the destructor has an
// empty body, so a context that ignores drawing derives from this. The
// trailing `reserved` arguments are passed as 0 and have no effect.
class rcontext_base {
public:
    virtual ~rcontext_base() = default;                                         // 0
    virtual void reset_state() {}                                               // 1
    virtual void set_antialias(bool) {}                                         // 2
    virtual void set_no_paint() {}                                              // 3
    virtual void set_color(std::uint8_t, std::uint8_t, std::uint8_t) {}         // 4
    virtual void set_pattern(rpattern_base*) {}                                 // 5
    virtual void set_opacity(std::uint8_t) {}                                   // 6
    virtual void set_comp_op(std::int32_t) {}                                   // 7
    virtual void set_raster_op(std::int32_t) {}                                 // 8
    virtual void set_stroke_width(double) {}                                    // 9
    virtual void set_dash(const double*, std::int32_t, double) {}               // 10
    virtual void set_line_cap(std::int32_t) {}                                  // 11
    virtual void set_line_join(std::int32_t) {}                                 // 12
    virtual void set_miter_limit(double) {}                                     // 13
    virtual void set_fill_rule(std::int32_t) {}                                 // 14
    virtual void set_stroke_opacity(std::uint8_t) {}                            // 15
    virtual void set_stroke_comp_op(std::int32_t) {}                            // 16
    virtual void clear(bool) {}                                                 // 17
    virtual void fill(std::int32_t = 0) {}                                      // 18
    virtual void stroke(std::int32_t = 0) {}                                    // 19
    virtual void draw_surface(rsurface_agg*, std::int32_t = 0) {}               // 20
    virtual void translate(double, double) {}                                   // 21
    virtual void scale(double, double) {}                                       // 22
    virtual void rotate(double) {}                                              // 23
    virtual void transform(const double*) {}                                    // 24
    virtual void set_transform(const double*) {}                                // 25
    virtual void get_transform(double*) {}                                      // 26
    virtual void reset_transform() {}                                           // 27
    virtual void transform_point(double*, double*) {}                           // 28
    virtual void inverse_transform_point(double*, double*) {}                   // 29
    virtual void new_path(std::int32_t = 0) {}                                  // 30
    virtual void no_operation(std::int32_t, std::int32_t) {}                    // 31
    virtual void move_to(double, double, bool, std::int32_t = 0) {}             // 32
    virtual void line_to(double, double, bool, std::int32_t = 0) {}             // 33
    virtual void close_path(std::int32_t = 0) {}                                // 34
    virtual void transform_path_by(const double*, std::uint32_t) {}             // 35
    virtual void transform_path(std::uint32_t) {}                               // 36
    virtual void add_polyline(point_reader&, std::int32_t = 0) {}               // 37
    virtual bool add_path_data(path_data_reader&) { return false; }             // 38
    virtual void add_circle(double, double, double, std::int32_t = 0) {}        // 39
    virtual void add_ellipse(double, double, double, double, std::int32_t = 0) {} // 40
    virtual void add_rect(double, double, double, double, double, double,
                          std::int32_t = 0) {}                                  // 41
    virtual void add_line(double, double, double, double, std::int32_t = 0) {}  // 42
    virtual void set_update_rects(const update_rect_list*) {}                   // 43
    virtual void set_clip_box(double, double, double, double) {}                // 44
    virtual void reset_clip_box() {}                                            // 45
    virtual bool push_clip(rclip_path_agg*) { return false; }                   // 46
    virtual bool push_clip_path(std::int32_t) { return false; }                 // 47
    virtual bool pop_clip() { return false; }                                   // 48
    virtual void set_mask(rmask_agg*) {}                                        // 49
};

// The drawing context over one surface (not owned; it must outlive the
// context). Paths are built in user units, moved to device space with
// transform_path, then filled, stroked or used to paint a surface.
class rcontext_agg : public rcontext_base {
public:
    explicit rcontext_agg(rsurface_agg* surface);
    ~rcontext_agg() override;
    rcontext_agg(const rcontext_agg&) = delete;
    rcontext_agg& operator=(const rcontext_agg&) = delete;

    // Every default of the graphics state except the paint kind; clears the
    // path and the update list, pops (and deletes owned) clip entries.
    void reset_state() override;
    // Off: transformed vertices snap to pixel centres, floor(v) + 0.5.
    void set_antialias(bool on) override;
    void set_no_paint() override;
    // Colour channels; paint kind becomes colour; alpha untouched.
    void set_color(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void set_pattern(rpattern_base* pattern) override;
    // Both the colour's alpha and the opacity.
    void set_opacity(std::uint8_t opacity) override;
    // Codes 1..26 select clear, src, dst, src-over, dst-over, src-in, dst-in,
    // src-out, dst-out, src-atop, dst-atop, xor, plus, minus, multiply,
    // screen, overlay, darken, lighten, color-dodge, color-burn, hard-light,
    // soft-light, difference, exclusion, contrast; anything else: plain blend.
    void set_comp_op(std::int32_t code) override;
    // 0 off, 1 AND, 2 set 255, 3 XOR with complement, 4 add 128 (colour
    // bytes only). Non-zero makes coverage binary (threshold at half).
    void set_raster_op(std::int32_t op) override;
    void set_stroke_width(double width) override;
    // Odd counts are repeated to make the list even; a null array, a count
    // of 0 or values summing to 0 mean no dashes.
    void set_dash(const double* values, std::int32_t count, double offset) override;
    void set_line_cap(std::int32_t cap) override;   // 0 butt, 1 round, 2 square
    void set_line_join(std::int32_t join) override; // 0 miter, 1 round, 2 bevel
    void set_miter_limit(double limit) override;
    void set_fill_rule(std::int32_t rule) override; // 0 nonzero, else even-odd
    void set_stroke_opacity(std::uint8_t opacity) override;
    void set_stroke_comp_op(std::int32_t code) override;
    // Paints the colour (opaque black with no paint; nothing for a pattern)
    // over the update area: replace sets the bytes, otherwise blends.
    void clear(bool replace) override;
    void fill(std::int32_t reserved = 0) override;
    void stroke(std::int32_t reserved = 0) override;
    // Paints the source bilinearly through the path, the inverse CTM mapping
    // device pixel centres into source pixels. Samples beyond the source
    // fade to transparent; with mode k_draw_surface_pad_edges they repeat
    // its edge pixels (for a path that is the image's own rectangle, whose
    // coverage already gives the edges their anti-aliasing).
    void draw_surface(rsurface_agg* source, std::int32_t mode = 0) override;
    void translate(double tx, double ty) override;
    void scale(double sx, double sy) override;
    void rotate(double angle) override;
    // Matrices are six doubles sx, shy, shx, sy, tx, ty.
    void transform(const double* m) override;
    void set_transform(const double* m) override;
    void get_transform(double* m) override;
    void reset_transform() override;
    void transform_point(double* x, double* y) override;
    // A singular CTM leaves the point unchanged.
    void inverse_transform_point(double* x, double* y) override;
    void new_path(std::int32_t reserved = 0) override;
    void no_operation(std::int32_t, std::int32_t) override {}
    void move_to(double x, double y, bool relative, std::int32_t reserved = 0) override;
    void line_to(double x, double y, bool relative, std::int32_t reserved = 0) override;
    void close_path(std::int32_t reserved = 0) override;
    void transform_path_by(const double* m, std::uint32_t first) override;
    void transform_path(std::uint32_t first) override;
    void add_polyline(point_reader& points, std::int32_t reserved = 0) override;
    // True when the path held no curve or arc segment.
    bool add_path_data(path_data_reader& data) override;
    void add_circle(double cx, double cy, double r, std::int32_t reserved = 0) override;
    void add_ellipse(double cx, double cy, double rx, double ry, std::int32_t reserved = 0) override;
    void add_rect(double x, double y, double w, double h, double rx, double ry,
                  std::int32_t reserved = 0) override;
    void add_line(double x1, double y1, double x2, double y2, std::int32_t reserved = 0) override;
    // Rectangles must lie inside the surface; null or empty: whole surface.
    void set_update_rects(const update_rect_list* rects) override;
    void set_clip_box(double x1, double y1, double x2, double y2) override;
    void reset_clip_box() override;
    // Caller-owned entry; refused for null or a reset, never-filled clip.
    bool push_clip(rclip_path_agg* clip) override;
    // Owned entry from the current path's coverage; false for an empty path.
    bool push_clip_path(std::int32_t rule) override;
    bool pop_clip() override;
    void set_mask(rmask_agg* mask) override;

    // Read-only views of the state for the paint, clip and mask components.
    rsurface_agg* surface() const { return m_surface; }
    double device_scale() const;
    double device_stroke_width() const;
    std::size_t path_vertex_count() const;
    std::size_t clip_depth() const;

    struct state; // graphics state and AGG working objects
    state& impl() const { return *m_state; }

private:
    rsurface_agg* m_surface;
    std::unique_ptr<state> m_state;
};

// Null surface gives null; otherwise a context in the reset state.
rcontext_agg* rcontext_agg_new(rsurface_agg* surface);

// Whether the span loops of filling use AVX2 where the processor has it (the
// default; the build itself targets the baseline). Tests turn it off to
// reach the baseline loops, which give the same pixels. Returns the setting
// before.
bool use_wide_paint_vectors(bool on);

// Output bitmap: a surface drawing straight into a 32-bit DIB section.
// Null when the surface object cannot be made; throws render_exception 102
// when the DC, the section or its selection fails (everything undone).
rsurface_agg* create_dib_surface(std::int32_t width, std::int32_t height, HDC hdc);
// Detaches the section's bitmap into *bitmap (null when there is none) and
// destroys the DC, the record and the surface.
void take_dib_bitmap(rsurface_agg* surface, HBITMAP* bitmap);
// Destroys the surface together with its bitmap.
void destroy_dib_surface(rsurface_agg* surface);

// Decoders read the stream from its current position and return a new
// surface owned by the caller (flipped, 8-bit B G R A, not premultiplied),
// or null for data that is not such an image or cannot be decoded. They
// never throw. Images above the surface cap are refused.
rsurface_agg* decode_png(io_bin_istream& stream);
rsurface_agg* decode_jpeg(io_bin_istream& stream);
rsurface_agg* decode_gif(io_bin_istream& stream);

// The byte seam the decoders read through (the stream entries above adapt
// an io_bin_istream to it). read returns the count delivered; an exception
// thrown by read is treated as a read error.
class image_source {
public:
    virtual ~image_source() = default;
    virtual std::int32_t read(void* buffer, std::int32_t n) = 0;
    virtual bool eof() = 0;
};
rsurface_agg* decode_png(image_source& source);
rsurface_agg* decode_jpeg(image_source& source);
rsurface_agg* decode_gif(image_source& source);

} // namespace morvane
