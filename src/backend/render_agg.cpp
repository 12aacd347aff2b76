// The drawing context: graphics state, the current transformation, path
// building in user units and the clip stack. Pixels are written by
// render_agg_draw.cpp.
#include "backend/render_agg_impl.h"

// AGG's span union reads its span pointers only after setting them, which
// GCC cannot prove through the inlined loop.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <agg_bezier_arc.h>
#include <agg_gamma_functions.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_boolean_algebra.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "core/types_data.h"

namespace morvane {

namespace {

constexpr double k_half_diagonal = 0.707106781; // as specified, not sqrt(0.5)
// Radii smaller than this turn an arc into a straight line, and an end point this close to the
// start on both axes drops the arc.
constexpr double k_arc_epsilon = 1e-30;
// Control distance of a cubic quarter circle of radius 1.
constexpr double k_kappa = 0.5522847498307936;

// The six doubles are read in the order sx, shy, shx, sy, tx, ty, which is the order
// agg::trans_affine's constructor takes and store_to writes.
agg::trans_affine matrix_of(const double* m) { return agg::trans_affine(m[0], m[1], m[2], m[3], m[4], m[5]); }

// True only when the path has vertices and its last command carries a point. On an empty path, or
// after a close, relative coordinates get no offset.
bool last_is_vertex(const agg::path_storage& path)
{
    return path.total_vertices() > 0 && agg::is_vertex(path.vertices().last_command());
}

// Appends an SVG elliptical arc starting at (x0, y0) as curve vertices, using the absolute values
// of the radii. The generator's first vertex is discarded because the caller's path already ends
// at that point.
void append_svg_arc(agg::path_storage& path, double x0, double y0, double rx, double ry, double angle,
                    bool large, bool sweep, double x, double y)
{
    agg::bezier_arc_svg arc(x0, y0, std::fabs(rx), std::fabs(ry), angle, large, sweep, x, y);
    arc.rewind(0);
    double vx, vy;
    unsigned cmd = arc.vertex(&vx, &vy); // the start point, already in the path
    while (!agg::is_stop(cmd = arc.vertex(&vx, &vy))) path.vertices().add_vertex(vx, vy, cmd);
}

// The identity flag is set only when each of the six terms is within 1e-14 of the identity matrix;
// transform_path relies on this flag to skip work.
void update_identity(rcontext_agg::state& s)
{
    const agg::trans_affine& m = s.ctm;
    s.identity = std::fabs(m.sx - 1) <= 1e-14 && std::fabs(m.shy) <= 1e-14 && std::fabs(m.shx) <= 1e-14 &&
                 std::fabs(m.sy - 1) <= 1e-14 && std::fabs(m.tx) <= 1e-14 && std::fabs(m.ty) <= 1e-14;
}

// Device scale and stroke width from the CTM, and the flattening settings
// that follow them.
void update_derived(rcontext_agg::state& s)
{
    // device_scale is the length of the diagonal unit vector (0.707, 0.707) under the CTM's linear
    // part. For example, a uniform scale of 2 gives a = b = 1.414, so device_scale is 2.
    const double a = k_half_diagonal * (s.ctm.shy + s.ctm.sy);
    const double b = k_half_diagonal * (s.ctm.sx + s.ctm.shx);
    s.device_scale = std::sqrt(a * a + b * b);
    s.device_stroke_width = s.device_scale * s.stroke_width;

    // Curves are flattened at four times the device scale, clamped to the range 1e-6 to
    // k_max_curve_scale. The negated comparison also replaces NaN with 1e-6.
    double curve_scale = 4 * s.device_scale;
    if (!(curve_scale >= 1e-6)) curve_scale = 1e-6;
    s.curve.approximation_scale(std::min(curve_scale, k_max_curve_scale));

    // The angle tolerance (10 degrees for a device stroke wider than a
    // pixel) only shapes the outline of wide strokes: it is set around the
    // stroke itself, so fills and clip paths flatten without it.
    if (s.device_stroke_width > 0 && s.device_stroke_width < 0.05) s.device_stroke_width = 0.05;
}

} // namespace

// Binds the adapter chain to this state's own members: path_src reads path, curve flattens
// path_src, and curve_src reads curve, with budget passed to both sources.
rcontext_agg::state::state()
    : path_src(path, budget), curve(path_src), curve_src(curve, budget)
{
}

// --- clip coverage ---------------------------------------------------------

rclip_path_agg::rclip_path_agg() : m_cover(new coverage) {}
rclip_path_agg::~rclip_path_agg() = default;
// reset_coverage only sets the flag. The stored scanlines are replaced by the next add_path, and
// push_clip refuses a clip while the flag is set.
bool rclip_path_agg::is_reset() const { return m_reset; }
void rclip_path_agg::reset_coverage() { m_reset = true; }

// Rasterises the context's current path with the given fill rule. The first path after a reset
// replaces the coverage, and each later path is united with it, so a clip can be built from
// several paths.
void rclip_path_agg::add_path(rcontext_agg* context, std::int32_t rule)
{
    // A null context leaves the coverage unchanged.
    if (!context) return;
    rcontext_agg::state& s = context->impl();
    rasterize_path(s, rule);
    if (m_reset) {
        m_cover->storage.prepare();
        agg::render_scanlines(s.ras, s.sl, m_cover->storage);
        m_reset = false;
        return;
    }
    // Union with what is there: unite into a work storage, then take it.
    s.work1.prepare();
    agg::sbool_unite_shapes_aa(s.ras, m_cover->storage, s.sl1, s.sl2, s.sl, s.work1);
    m_cover->storage.prepare();
    // work1 must be rewound before it can be read back as a scanline source.
    s.work1.rewind_scanlines();
    agg::render_scanlines(s.work1, s.sl, m_cover->storage);
}

// --- context -----------------------------------------------------------------

rcontext_agg::rcontext_agg(rsurface_agg* surface) : m_surface(surface), m_state(new state)
{
    // Starts from the default state, which includes a clip box covering the surface bounds.
    reset_state();
}

rcontext_agg::~rcontext_agg()
{
    // Empties the clip stack; pop_clip deletes only the clip paths this context created itself.
    while (pop_clip()) {
    }
}

rcontext_agg* rcontext_agg_new(rsurface_agg* surface)
{
    // A null surface, or a failed allocation, yields null rather than an exception.
    if (!surface) return nullptr;
    try {
        return new rcontext_agg(surface);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Restores opaque black, no pattern or mask, stroke width 1, miter limit 4, no dashes, the
// identity CTM, an empty path, no gamma, a clip box at the surface bounds and an empty clip stack.
// paint_kind is left unchanged, and the derived values are recomputed last because they depend on
// the CTM and the stroke width.
void rcontext_agg::reset_state()
{
    state& s = *m_state;
    s.red = s.green = s.blue = 0;
    s.alpha = 255;
    s.pattern = nullptr;
    s.opacity = 255;
    s.comp_op = k_comp_none;
    s.raster_op = 0;
    s.stroke_opacity = 255;
    s.stroke_comp_op = k_comp_none;
    s.antialias = true;
    s.stroke_width = 1.0;
    s.line_cap = 0;
    s.line_join = 0;
    s.miter_limit = 4.0;
    s.dashes.clear();
    s.dash_offset = 0.0;
    s.fill_rule = 0;
    s.ctm.reset();
    s.identity = true;
    s.mask = nullptr;
    s.path.remove_all();
    s.update_rects = nullptr;
    s.ras.reset();
    s.ras.gamma(agg::gamma_none());
    reset_clip_box();
    while (pop_clip()) {
    }
    update_derived(s);
}

void rcontext_agg::set_antialias(bool on) { m_state->antialias = on; }
void rcontext_agg::set_no_paint() { m_state->paint_kind = paint_none; }

void rcontext_agg::set_color(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    m_state->red = r;
    m_state->green = g;
    m_state->blue = b;
    m_state->paint_kind = paint_color;
}

void rcontext_agg::set_pattern(rpattern_base* pattern)
{
    m_state->pattern = pattern;
    m_state->paint_kind = paint_pattern;
}

// Sets both the fill alpha and the opacity to the same value; stroke opacity is set separately.
void rcontext_agg::set_opacity(std::uint8_t opacity)
{
    m_state->alpha = opacity;
    m_state->opacity = opacity;
}

// Codes 1 to 26 are stored one lower, so code 3 becomes 2; any other code, including 0, becomes
// k_comp_none.
void rcontext_agg::set_comp_op(std::int32_t code)
{
    m_state->comp_op = (code >= 1 && code <= 26) ? code - 1 : k_comp_none;
}

// Any non-zero raster op selects a 0.5 threshold gamma, which makes coverage all or nothing; 0
// restores unmodified coverage.
void rcontext_agg::set_raster_op(std::int32_t op)
{
    m_state->raster_op = op;
    if (op != 0)
        m_state->ras.gamma(agg::gamma_threshold(0.5));
    else
        m_state->ras.gamma(agg::gamma_none());
}

// The device stroke width depends on this value, so update_derived runs again.
void rcontext_agg::set_stroke_width(double width)
{
    m_state->stroke_width = width;
    update_derived(*m_state);
}

void rcontext_agg::set_dash(const double* values, std::int32_t count, double offset)
{
    state& s = *m_state;
    s.dashes.clear();
    s.dash_offset = offset;
    // The offset is kept even when the pattern is rejected and left empty.
    if (!values || count <= 0) return;
    // A pattern that sums to zero (or holds a negative or non-finite value)
    // would never advance the dash generator: it counts as no dashes.
    double total = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]) || values[i] < 0) return;
        total += values[i];
    }
    if (!(total > 0) || !std::isfinite(total)) return;
    // An odd count is stored twice so that dashes and gaps alternate, for example {5, 3, 2}
    // becomes {5, 3, 2, 5, 3, 2}.
    const int repeats = (count % 2) ? 2 : 1;
    for (int r = 0; r < repeats; ++r) s.dashes.insert(s.dashes.end(), values, values + count);
}

void rcontext_agg::set_line_cap(std::int32_t cap)
{
    // Values outside 0 to 2 leave the current cap unchanged; set_line_join treats joins the same
    // way.
    if (cap >= 0 && cap <= 2) m_state->line_cap = cap;
}

void rcontext_agg::set_line_join(std::int32_t join)
{
    if (join >= 0 && join <= 2) m_state->line_join = join;
}

void rcontext_agg::set_miter_limit(double limit) { m_state->miter_limit = limit; }
void rcontext_agg::set_fill_rule(std::int32_t rule) { m_state->fill_rule = rule; }
void rcontext_agg::set_stroke_opacity(std::uint8_t opacity) { m_state->stroke_opacity = opacity; }

void rcontext_agg::set_stroke_comp_op(std::int32_t code)
{
    m_state->stroke_comp_op = (code >= 1 && code <= 26) ? code - 1 : k_comp_none;
}

// --- transformation --------------------------------------------------------

void rcontext_agg::translate(double tx, double ty)
{
    // A translation leaves the linear part unchanged, so the derived scales stay valid and only
    // the identity flag is refreshed.
    m_state->ctm.multiply(agg::trans_affine_translation(tx, ty));
    update_identity(*m_state);
}

void rcontext_agg::scale(double sx, double sy)
{
    m_state->ctm.multiply(agg::trans_affine_scaling(sx, sy));
    update_identity(*m_state);
    update_derived(*m_state);
}

void rcontext_agg::rotate(double angle)
{
    m_state->ctm.multiply(agg::trans_affine_rotation(angle));
    update_identity(*m_state);
}

void rcontext_agg::transform(const double* m)
{
    if (!m) return;
    m_state->ctm.multiply(matrix_of(m));
    update_identity(*m_state);
    update_derived(*m_state);
}

void rcontext_agg::set_transform(const double* m)
{
    if (!m) return;
    // Replaces the CTM outright, whereas transform composes with it.
    m_state->ctm = matrix_of(m);
    update_identity(*m_state);
    update_derived(*m_state);
}

void rcontext_agg::get_transform(double* m)
{
    if (m) m_state->ctm.store_to(m);
}

void rcontext_agg::reset_transform()
{
    m_state->ctm.reset();
    update_identity(*m_state);
    update_derived(*m_state);
}

void rcontext_agg::transform_point(double* x, double* y)
{
    // Nothing happens unless both pointers are given.
    if (x && y) m_state->ctm.transform(x, y);
}

void rcontext_agg::inverse_transform_point(double* x, double* y)
{
    if (!x || !y) return;
    // A singular CTM has no inverse: the point stays as it is.
    const double det = m_state->ctm.determinant();
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return;
    m_state->ctm.inverse_transform(x, y);
}

double rcontext_agg::device_scale() const { return m_state->device_scale; }
double rcontext_agg::device_stroke_width() const { return m_state->device_stroke_width; }
std::size_t rcontext_agg::path_vertex_count() const { return m_state->path.total_vertices(); }
std::size_t rcontext_agg::clip_depth() const { return m_state->clip_stack.size(); }

// --- path building ----------------------------------------------------------

void rcontext_agg::new_path(std::int32_t) { m_state->path.remove_all(); }

// A relative move is offset by the last point only when the path ends in a vertex, for example (2,
// 3) after a line to (10, 10) moves to (12, 13); otherwise the coordinates are absolute.
void rcontext_agg::move_to(double x, double y, bool relative, std::int32_t)
{
    agg::path_storage& path = m_state->path;
    if (relative && last_is_vertex(path)) {
        x += path.last_x();
        y += path.last_y();
    }
    path.move_to(x, y);
}

void rcontext_agg::line_to(double x, double y, bool relative, std::int32_t)
{
    agg::path_storage& path = m_state->path;
    if (relative && last_is_vertex(path)) {
        x += path.last_x();
        y += path.last_y();
    }
    path.line_to(x, y);
}

void rcontext_agg::close_path(std::int32_t) { m_state->path.close_polygon(); }

namespace {

// Rewrites, in place, every vertex from index first to the end, skipping commands that carry no
// point. With snapping, a point mapped to (3.7, 2.2) becomes (3.5, 2.5).
void transform_vertices(agg::path_storage& path, const agg::trans_affine& m, std::uint32_t first, bool snap)
{
    const unsigned total = path.total_vertices();
    for (unsigned i = first; i < total; ++i) {
        double x, y;
        const unsigned cmd = path.vertex(i, &x, &y);
        if (!agg::is_vertex(cmd)) continue;
        m.transform(&x, &y);
        if (snap) {
            // Aliased drawing puts every vertex on a pixel centre.
            x = std::floor(x) + 0.5;
            y = std::floor(y) + 0.5;
        }
        path.modify_vertex(i, x, y);
    }
}

} // namespace

// Applies the given matrix instead of the CTM; whether vertices are snapped still follows the
// antialias setting.
void rcontext_agg::transform_path_by(const double* m, std::uint32_t first)
{
    if (!m) return;
    transform_vertices(m_state->path, matrix_of(m), first, !m_state->antialias);
}

void rcontext_agg::transform_path(std::uint32_t first)
{
    // Skips the pass only when the CTM is the identity and antialiasing is on, because aliased
    // drawing still needs every vertex snapped.
    if (m_state->identity && m_state->antialias) return;
    transform_vertices(m_state->path, m_state->ctm, first, !m_state->antialias);
}

void rcontext_agg::add_polyline(point_reader& points, std::int32_t)
{
    agg::path_storage& path = m_state->path;
    double x, y;
    // An empty reader adds nothing. The first point always starts a new sub-path, so a polyline
    // never joins the previous one.
    if (!points.next(x, y)) return;
    path.move_to(x, y);
    while (points.next(x, y)) path.line_to(x, y);
    if (points.closed()) path.close_polygon();
}

// Decodes segments in user units, tracking the current point and the start of the sub-path to
// resolve relative codes. Returns true when no curve or arc was seen, including when decoding
// stops early.
bool rcontext_agg::add_path_data(path_data_reader& data)
{
    agg::path_storage& path = m_state->path;
    bool straight = true;
    double cx = 0, cy = 0; // current point
    double sx = 0, sy = 0; // start of the current sub-path
    path_segment seg;
    // A drawing segment right after a close starts its own sub-path at the
    // closed one's start, as SVG path semantics require.
    auto ensure_start = [&] {
        if (!last_is_vertex(path)) path.move_to(cx, cy);
    };
    // Smooth segments mirror the last control point only when the segment
    // right before them was a curve of the same family (C/S for S, Q/T for
    // T); after anything else the first control point is the current point.
    enum class previous { other, cubic, quadratic };
    previous prev = previous::other;
    double px = 0, py = 0; // last control point of that curve
    auto reflect = [&](previous family, double& mx, double& my) {
        mx = cx;
        my = cy;
        if (prev == family) {
            mx = 2 * cx - px;
            my = 2 * cy - py;
        }
    };
    while (data.next(seg)) {
        double* a = seg.args;
        previous next = previous::other;
        // Odd codes are absolute and even codes relative, except 19, which takes no coordinates.
        // For example, code 4 with arguments (10, 0) at current point (5, 5) draws a line to (15,
        // 5).
        const bool rel = seg.code != 19 && (seg.code % 2) == 0;
        const double ox = rel ? cx : 0, oy = rel ? cy : 0;
        switch (seg.code) {
        case 1:
        case 2:
            cx = a[0] + ox;
            cy = a[1] + oy;
            path.move_to(cx, cy);
            sx = cx;
            sy = cy;
            break;
        case 3:
        case 4:
            ensure_start();
            cx = a[0] + ox;
            cy = a[1] + oy;
            path.line_to(cx, cy);
            break;
        case 5:
        case 6:
            ensure_start();
            // Horizontal lines (5, 6) change only x, and vertical lines (7, 8) only y; the other
            // coordinate stays at the current point.
            cx = a[0] + ox;
            path.line_to(cx, cy);
            break;
        case 7:
        case 8:
            ensure_start();
            cy = a[0] + oy;
            path.line_to(cx, cy);
            break;
        case 9:
        case 10:
            straight = false;
            ensure_start();
            path.curve4(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
            // The second control point is remembered so that a following S can mirror it.
            px = a[2] + ox;
            py = a[3] + oy;
            cx = a[4] + ox;
            cy = a[5] + oy;
            next = previous::cubic;
            break;
        case 11:
        case 12: {
            straight = false;
            ensure_start();
            double mx, my;
            // After a cubic ending at (10, 10) whose second control point is (8, 6), this first
            // control point is (12, 14).
            reflect(previous::cubic, mx, my);
            path.curve4(mx, my, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
            px = a[0] + ox;
            py = a[1] + oy;
            cx = a[2] + ox;
            cy = a[3] + oy;
            next = previous::cubic;
            break;
        }
        case 13:
        case 14:
            straight = false;
            ensure_start();
            path.curve3(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
            px = a[0] + ox;
            py = a[1] + oy;
            cx = a[2] + ox;
            cy = a[3] + oy;
            next = previous::quadratic;
            break;
        case 15:
        case 16: {
            straight = false;
            ensure_start();
            double mx, my;
            reflect(previous::quadratic, mx, my);
            path.curve3(mx, my, a[0] + ox, a[1] + oy);
            // For T, the reflected point itself becomes the control point that a following T will
            // mirror.
            px = mx;
            py = my;
            cx = a[0] + ox;
            cy = a[1] + oy;
            next = previous::quadratic;
            break;
        }
        case 17:
        case 18: {
            straight = false;
            // The arc arguments are rx, ry, rotation, the large-arc flag and the sweep flag,
            // followed by the end point in arguments 5 and 6.
            const double x = a[5] + ox, y = a[6] + oy;
            ensure_start();
            // A zero radius degrades the arc to a straight line, while an end point equal to the
            // current point adds no segment; in both cases the current point moves to the end
            // point.
            if (std::fabs(a[0]) < k_arc_epsilon || std::fabs(a[1]) < k_arc_epsilon) {
                path.line_to(x, y);
            } else if (!(std::fabs(x - cx) < k_arc_epsilon && std::fabs(y - cy) < k_arc_epsilon)) {
                append_svg_arc(path, cx, cy, a[0], a[1], a[2], a[3] != 0, a[4] != 0, x, y);
            }
            cx = x;
            cy = y;
            break;
        }
        case 19:
            path.close_polygon();
            // After a close, the current point returns to the start of the sub-path, so a
            // following relative segment is measured from there.
            cx = sx;
            cy = sy;
            break;
        // An unknown code stops decoding, and the segments already appended stay in the path.
        default:
            return straight;
        }
        // Every segment that sets no curve family clears prev, so an S or T that follows a line or
        // a move does not mirror anything.
        prev = next;
    }
    return straight;
}

void rcontext_agg::add_circle(double cx, double cy, double r, std::int32_t)
{
    // A radius of zero or less adds nothing.
    if (r > 0) add_ellipse(cx, cy, r, r);
}

void rcontext_agg::add_ellipse(double cx, double cy, double rx, double ry, std::int32_t)
{
    if (!(rx > 0 && ry > 0)) return;
    agg::path_storage& path = m_state->path;
    // Builds four cubic quarter arcs from the rightmost point, passing through +y first; each
    // control point lies k_kappa times the radius away along the tangent.
    const double kx = rx * k_kappa, ky = ry * k_kappa;
    path.move_to(cx + rx, cy);
    path.curve4(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    path.curve4(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    path.curve4(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    path.curve4(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    path.close_polygon();
}

void rcontext_agg::add_rect(double x, double y, double w, double h, double rx, double ry, std::int32_t)
{
    if (!(w > 0 && h > 0)) return;
    agg::path_storage& path = m_state->path;
    // With no corner radius, the rectangle is a closed four-point polygon.
    if (rx == 0 && ry == 0) {
        path.move_to(x, y);
        path.line_to(x + w, y);
        path.line_to(x + w, y + h);
        path.line_to(x, y + h);
        path.close_polygon();
        return;
    }
    // When only one radius is given, it serves for both. Each radius is capped at half the side,
    // so an rx of 30 on a width of 40 becomes 20.
    if (rx == 0) rx = ry;
    if (ry == 0) ry = rx;
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    // Each corner is a quarter arc with the sweep flag set, drawn from the path's last point. The
    // outline starts after the top-left corner and runs along the top edge toward +x first.
    auto arc = [&](double ex, double ey) {
        append_svg_arc(path, path.last_x(), path.last_y(), rx, ry, 0, false, true, ex, ey);
    };
    path.move_to(x + rx, y);
    path.line_to(x + w - rx, y);
    arc(x + w, y + ry);
    path.line_to(x + w, y + h - ry);
    arc(x + w - rx, y + h);
    path.line_to(x + rx, y + h);
    arc(x, y + h - ry);
    path.line_to(x, y + ry);
    arc(x + rx, y);
    path.close_polygon();
}

void rcontext_agg::add_line(double x1, double y1, double x2, double y2, std::int32_t)
{
    // An open two-point sub-path; nothing closes it.
    m_state->path.move_to(x1, y1);
    m_state->path.line_to(x2, y2);
}

// --- update area, clip box, clip stack -------------------------------------

void rcontext_agg::set_update_rects(const update_rect_list* rects) { m_state->update_rects = rects; }

void rcontext_agg::set_clip_box(double x1, double y1, double x2, double y2)
{
    // A degenerate (or non-finite) box leaves the rasteriser unclipped.
    if (x1 == x2 || y1 == y2 || !std::isfinite(x1 + y1 + x2 + y2)) {
        reset_clip_box();
        return;
    }
    // Nothing outside the surface is ever written, so the box is cut to it:
    // a huge box would otherwise size the scan-line buffers.
    const double w = m_surface ? std::max(m_surface->width(), 0) : 0;
    const double h = m_surface ? std::max(m_surface->height(), 0) : 0;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Each coordinate is clamped to the range -1 to size + 1. On a surface 100 pixels wide, x from
    // -500 to 50 becomes -1 to 50.
    x1 = std::clamp(x1, -1.0, w + 1);
    x2 = std::clamp(x2, -1.0, w + 1);
    y1 = std::clamp(y1, -1.0, h + 1);
    y2 = std::clamp(y2, -1.0, h + 1);
    state& s = *m_state;
    s.clip_box[0] = x1, s.clip_box[1] = y1, s.clip_box[2] = x2, s.clip_box[3] = y2;
    s.ras.clip_box(x1, y1, x2, y2);
}

void rcontext_agg::reset_clip_box()
{
    state& s = *m_state;
    // Without a box the rasteriser would meet far-away coordinates in fixed
    // point; nothing outside the surface is ever written, so the surface's
    // own bounds (with a margin) are an equivalent box.
    const double w = m_surface ? std::max(m_surface->width(), 0) : 0;
    const double h = m_surface ? std::max(m_surface->height(), 0) : 0;
    s.clip_box[0] = -1, s.clip_box[1] = -1, s.clip_box[2] = w + 1, s.clip_box[3] = h + 1;
    s.ras.clip_box(-1, -1, w + 1, h + 1);
}

bool rcontext_agg::push_clip(rclip_path_agg* clip)
{
    // A clip whose coverage is reset is refused. The entry is marked as not owned, so pop_clip
    // leaves the clip to whoever passed it in.
    if (!clip || clip->is_reset()) return false;
    try {
        m_state->clip_stack.emplace_back(clip, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool rcontext_agg::push_clip_path(std::int32_t rule)
{
    state& s = *m_state;
    // An empty path cannot form a clip, so the stack is left unchanged.
    if (s.path.total_vertices() == 0) return false;
    try {
        // The unique_ptr frees the new clip if emplace_back throws, and ownership moves to the
        // stack only after the push succeeds. The current path is cleared only on success.
        std::unique_ptr<rclip_path_agg> clip(new rclip_path_agg);
        clip->add_path(this, rule);
        s.clip_stack.emplace_back(clip.get(), true);
        clip.release();
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.path.remove_all();
    return true;
}

bool rcontext_agg::pop_clip()
{
    auto& stack = m_state->clip_stack;
    if (stack.empty()) return false;
    // Only entries created by push_clip_path are deleted here.
    if (stack.back().second) delete stack.back().first;
    stack.pop_back();
    return true;
}

void rcontext_agg::set_mask(rmask_agg* mask) { m_state->mask = mask; }

// --- stored path and points records ------------------------------------------

points_record_reader::points_record_reader(const std::uint8_t* payload, std::size_t size, bool closed)
    : m_pos(payload), m_end(payload + size), m_closed(closed)
{
    // Skip the bounding box in front of the coordinates.
    m_pos = (payload && size >= 32) ? payload + 32 : m_end;
}

bool points_record_reader::next(double& x, double& y)
{
    // Each point is two doubles, 16 bytes in all; a trailing partial point is ignored.
    if (m_end - m_pos < 16) return false;
    x = get_double(m_pos);
    y = get_double(m_pos + 8);
    m_pos += 16;
    return true;
}

path_stream_reader::path_stream_reader(const std::uint8_t* payload, std::size_t size)
    : m_pos(payload), m_end(payload + size)
{
    // The first 32 bytes are skipped, as in the points record; a null or shorter payload reads as
    // empty.
    m_pos = (payload && size >= 32) ? payload + 32 : m_end;
}

bool path_stream_reader::next(path_segment& out)
{
    // Argument doubles per command code 1..19 (arcs handled apart).
    static constexpr std::uint8_t k_args[20] = {0, 2, 2, 2, 2, 1, 1, 1, 1, 6, 6, 4, 4, 4, 4, 2, 2, 0, 0, 0};
    if (m_pos >= m_end) return false;
    const std::uint8_t code = *m_pos;
    // A code outside 1 to 19 moves to the end, so every later call also returns false.
    if (code < 1 || code > 19) {
        m_pos = m_end;
        return false;
    }
    const std::uint8_t* p = m_pos + 1;
    out = path_segment{};
    out.code = code;
    // An arc record is 42 bytes after its code byte: three doubles, two flag bytes, then two
    // doubles for the end point (3 × 8 + 2 + 2 × 8 = 42).
    if (code == 17 || code == 18) {
        if (m_end - p < 42) {
            m_pos = m_end;
            return false;
        }
        out.args[0] = get_double(p);
        out.args[1] = get_double(p + 8);
        out.args[2] = get_double(p + 16);
        out.args[3] = p[24] ? 1 : 0;
        out.args[4] = p[25] ? 1 : 0;
        out.args[5] = get_double(p + 26);
        out.args[6] = get_double(p + 34);
        m_pos = p + 42;
        return true;
    }
    const std::size_t n = k_args[code];
    // A truncated record also ends the stream. For example, a code-9 cubic needs 48 bytes after
    // its code byte, and with only 40 left it yields nothing.
    if (std::size_t(m_end - p) < n * 8) {
        m_pos = m_end;
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) out.args[i] = get_double(p + 8 * i);
    m_pos = p + 8 * n;
    return true;
}

} // namespace morvane
