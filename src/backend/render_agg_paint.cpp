// Gradient and tile paints: stops, the 256-entry colour table, the matrix
// from paint space to user space, and the tile of a pattern.
#include "backend/render_agg.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

// a then b (a applied first), both as sx, shy, shx, sy, tx, ty.
void multiply_into(double* a, const double* b)
{
    const double r[6] = {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
                         a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
                         a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
    std::copy(r, r + 6, a);
}

int round_offset(double offset) { return static_cast<int>(std::floor(offset * 256 + 0.5)); }

void put_entry(std::uint8_t* entry, const gradient_stop& s)
{
    entry[0] = s.red;
    entry[1] = s.green;
    entry[2] = s.blue;
    entry[3] = s.alpha;
}

} // namespace

template <class Interface>
void rpattern_gradient_agg<Interface>::add_stop(double offset, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                std::uint8_t a)
{
    if (!(offset > 0)) offset = 0; // NaN as well
    if (offset > 1) offset = 1;
    // Geometric growth: a gradient may carry a hundred thousand stops.
    stops.push_back({offset, r, g, b, a});
}

template <class Interface>
void rpattern_gradient_agg<Interface>::build_color_table()
{
    hard_start = false;
    if (stops.size() < 2) return;
    int e = std::min(round_offset(stops[0].offset), 256);
    for (int i = 0; i < e; ++i) put_entry(color_table[i], stops[0]);
    double previous = stops[0].offset;
    int b = e;
    bool last_ramped = false;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        last_ramped = false;
        const double offset = std::max(stops[i].offset, previous);
        previous = offset;
        b = round_offset(offset);
        if (b > e) {
            const long n = b - e;
            const gradient_stop& from = stops[i - 1];
            const gradient_stop& to = stops[i];
            const int c0[4] = {from.red, from.green, from.blue, from.alpha};
            const int c1[4] = {to.red, to.green, to.blue, to.alpha};
            for (int ch = 0; ch < 4; ++ch) {
                // The ramp divides by n + 1, so it stops one step short of the
                // next colour; the next entry or the tail fill reaches it.
                const long step = (long(c1[ch]) - c0[ch]) * 16384 / (n + 1);
                // k * step summed up; floor_div by 16384 is the arithmetic shift.
                long at = 0;
                for (long k = 0; k < n; ++k, at += step) color_table[e + k][ch] = std::uint8_t(c0[ch] + (at >> 14));
            }
            e = b;
            last_ramped = true;
        }
    }
    for (int i = std::max(b, 0); i < 256; ++i) put_entry(color_table[i], stops.back());
    // Stops that share the end offset (a hard edge at 1, often into
    // transparency) leave the table full before the last of them: the last
    // entry, which also pads everything beyond the end, takes its colour, as
    // the later of equal stops decides the colour there.
    if (e >= 256 && !last_ramped) put_entry(color_table[255], stops.back());
    // At the start the table cannot do the same: entry 0 is also the colour
    // just after the edge, which the later stop decides.
    if (round_offset(std::max(stops[1].offset, stops[0].offset)) == 0) {
        hard_start = true;
        put_entry(before_start, stops[0]);
    }
}

template <class Interface>
std::int32_t rpattern_gradient_agg<Interface>::paint_mode() const
{
    if (stops.empty()) return 0;
    return stops.size() == 1 ? 1 : 3;
}

template <class Interface>
void rpattern_gradient_agg<Interface>::first_stop_color(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
                                                        std::uint8_t* a) const
{
    if (stops.empty()) return;
    *r = stops.front().red;
    *g = stops.front().green;
    *b = stops.front().blue;
    *a = stops.front().alpha;
}

template <class Interface>
void rpattern_gradient_agg<Interface>::last_stop_color(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
                                                       std::uint8_t* a) const
{
    if (stops.empty()) return;
    *r = stops.back().red;
    *g = stops.back().green;
    *b = stops.back().blue;
    *a = stops.back().alpha;
}

template <class Interface>
void rpattern_gradient_agg<Interface>::finish_geometry(const double* vector, const gradient_box* box)
{
    if (spread == 1) gradient_kind += 4;
    else if (spread == 2) gradient_kind += 8;
    std::copy(vector, vector + 6, gradient_matrix);
    // The gradient's own transform acts in the space its geometry is written
    // in: for bounding-box units that is the unit square, before the box.
    multiply_into(gradient_matrix, this->pattern_transform);
    if (box) {
        const double unit[6] = {box->x2 - box->x1, 0, 0, box->y2 - box->y1, box->x1, box->y1};
        multiply_into(gradient_matrix, unit);
    }
}

template class rpattern_gradient_agg<rpattern_linearGradient>;
template class rpattern_gradient_agg<rpattern_radialGradient>;

std::int32_t rpattern_linearGradient_agg::paint_mode() const
{
    const std::int32_t mode = rpattern_gradient_agg::paint_mode();
    if (mode == 3 && std::fabs(x1 - x2) <= 1e-14 && std::fabs(y1 - y2) <= 1e-14) return 2;
    return mode;
}

void rpattern_linearGradient_agg::set_geometry(double ax1, double ay1, double ax2, double ay2,
                                               const gradient_box* box)
{
    x1 = ax1;
    y1 = ay1;
    x2 = ax2;
    y2 = ay2;
    gradient_kind = 0;
    const double dx = x2 - x1, dy = y2 - y1;
    const double scale = std::sqrt(dx * dx + dy * dy) / k_gradient_length;
    const double angle = std::atan2(dy, dx);
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    const double vector[6] = {c, s, -s, c, x1, y1};
    finish_geometry(vector, box);
}

std::int32_t rpattern_radialGradient_agg::paint_mode() const
{
    const std::int32_t mode = rpattern_gradient_agg::paint_mode();
    if (mode == 3 && !(r > 0)) return 2;
    return mode;
}

void rpattern_radialGradient_agg::set_geometry(double acx, double acy, double ar, double afx, double afy,
                                               const gradient_box* box)
{
    cx = acx;
    cy = acy;
    r = ar;
    fx = afx;
    fy = afy;
    const double dx = fx - cx, dy = fy - cy;
    const bool inside = fx >= cx - r && fx <= cx + r && fy >= cy - r && fy <= cy + r && dx * dx + dy * dy <= r * r;
    if (!inside) {
        double q = 4 * r * r * (dx * dx + dy * dy);
        if (std::fabs(q) < 1e-10) q = 0;
        if (q >= 0) {
            // Just inside the circle (r / 1.02 from the centre), not on it:
            // a focus on the rim makes the focal function degenerate.
            const double g = -0.51 * std::sqrt(q);
            const double t = std::fabs(g) < 1e-10 ? 0 : -r * r / g;
            fx = cx + t * dx;
            fy = cy + t * dy;
        }
    }
    gradient_kind = (fx != cx || fy != cy) ? 2 : 1;
    const double scale = r / k_gradient_length;
    const double vector[6] = {scale, 0, 0, scale, cx, cy};
    // The focus in paint space: the inverse of the circle matrix.
    focus_x = scale != 0 ? (fx - cx) / scale : 0;
    focus_y = scale != 0 ? (fy - cy) / scale : 0;
    finish_geometry(vector, box);
}

rpattern_surface_agg::~rpattern_surface_agg()
{
    delete m_context;
    delete m_surface;
}

void rpattern_surface_agg::configure(double x, double y, rsurface_agg* surface, rcontext_agg* context)
{
    if (m_context != context) delete m_context;
    if (m_surface != surface) delete m_surface;
    m_surface = surface;
    m_context = context;
    tile_x = x;
    tile_y = y;
    const double translation[6] = {1, 0, 0, 1, x, y};
    std::copy(translation, translation + 6, tile_matrix);
    multiply_into(tile_matrix, pattern_transform);
}

rmask_agg::~rmask_agg()
{
    delete m_context;
    delete m_surface;
}

void rmask_agg::configure(double x, double y, rsurface_agg* surface, rcontext_agg* context)
{
    if (m_context != context) delete m_context;
    if (m_surface != surface) delete m_surface;
    m_surface = surface;
    m_context = context;
    origin_x = x;
    origin_y = y;
    auto rounded = [](double v) {
        const double c = std::ceil(v - 0.5);
        return std::int32_t(c < -1e9 ? -1e9 : (c > 1e9 ? 1e9 : c)); // NaN gives 0 via the compare below
    };
    offset_x = std::isnan(x) ? 0 : rounded(x);
    offset_y = std::isnan(y) ? 0 : rounded(y);
}

} // namespace morvane
