// Markers: the vertices of path, line, polyline and polygon with the
// directions of the path into and out of each, and the marker element drawn
// at each vertex by a nested pass on a fresh pass record, so that marker
// content starts from the initial property values.
#include "backend/render_agg.h"
#include "core/types_data.h"
#include "render/svg_render.h"
#include "svg/svg_colors.h"

#include <cmath>
#include <vector>

namespace morvane::svg {
namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr std::uint8_t k_orient_auto = 0;
constexpr std::uint8_t k_orient_angle = 1;
constexpr std::uint8_t k_orient_auto_start_reverse = 2;
constexpr std::uint8_t k_units_user_space = 0;
constexpr std::uint8_t k_overflow_visible = 0;
constexpr std::uint8_t k_overflow_auto = 3;
constexpr std::uint8_t k_overflow_inherit = 4;
constexpr std::uint8_t k_clip_rect = 2;
// Vertices a shape may carry markers on: a path of a million segments would
// otherwise start a million nested passes.
constexpr std::size_t k_max_marker_vertices = 20000;

// Returns the element id only for a known element in the SVG namespace. A null, unknown or foreign
// node gives 0, so callers can compare the result with elem:: ids without checking the node first.
svg_element_id svg_id_of(const xml_node* node)
{
    if (!node || node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

// A vertex with the directions (radians) of the path into and out of it.
struct vertex {
    double x, y;
    // has_in and has_out say whether in and out were set. A moveto vertex gets no in direction, a
    // path's last vertex gets no out direction, and a zero-length segment with zero tangents sets
    // neither.
    bool has_in = false, has_out = false;
    double in = 0, out = 0;
};

// Uses atan2 for the angle. It returns false and leaves angle untouched when both parts are under
// 1e-12, which lets callers chain a fallback vector with ||.
bool direction(double dx, double dy, double& angle)
{
    if (std::fabs(dx) < 1e-12 && std::fabs(dy) < 1e-12) return false;
    angle = std::atan2(dy, dx);
    return true;
}

// Collects the vertices of a shape, segment by segment.
class vertex_builder {
public:
    // Appends to the caller's vector through a held reference, so the vector must outlive the
    // builder.
    explicit vertex_builder(std::vector<vertex>& out) : m_out(out) {}

    // Starts a subpath. It records the new vertex's index so close can link the two ends, and sets
    // both the subpath start and the current point.
    void move_to(double x, double y)
    {
        m_out.push_back({x, y});
        m_start = m_out.size() - 1;
        m_sx = m_cx = x;
        m_sy = m_cy = y;
    }
    // A segment ending at (x, y) whose tangents at its ends are (t0x, t0y)
    // and (t1x, t1y); zero tangents fall back to the chord.
    void segment(double x, double y, double t0x, double t0y, double t1x, double t1y)
    {
        // A segment with no preceding moveto first starts a subpath at the current point, which is
        // (0, 0) before any command.
        if (m_out.empty()) move_to(m_cx, m_cy);
        vertex& from = m_out.back();
        double a;
        // The previous vertex's out direction comes from the start tangent if it is nonzero, else
        // from the chord. If both are zero, from keeps whatever direction it already had.
        if (direction(t0x, t0y, a) || direction(x - m_cx, y - m_cy, a)) {
            from.has_out = true;
            from.out = a;
        }
        vertex to{x, y};
        // Example: for a line from (0,0) to (3,4), both tangents are (3,4), so from.out and to.in
        // are both atan2(4,3), about 0.927 rad.
        if (direction(t1x, t1y, a) || direction(x - m_cx, y - m_cy, a)) {
            to.has_in = true;
            to.in = a;
        }
        m_out.push_back(to);
        m_cx = x;
        m_cy = y;
    }
    // A straight line's tangents at both ends are the chord itself.
    void line_to(double x, double y) { segment(x, y, x - m_cx, y - m_cy, x - m_cx, y - m_cy); }
    void close()
    {
        if (m_out.empty() || m_start >= m_out.size()) return;
        // Adds the closing line back to the start as a new vertex even when it has zero length. In
        // that case the line gives the closing vertex no in direction, so nothing is copied to the
        // first vertex below.
        line_to(m_sx, m_sy);
        // The closing vertex leaves along the subpath's first segment, and
        // the subpath's first vertex is entered along the closing one.
        vertex& first = m_out[m_start];
        vertex& last = m_out.back();
        // Links both ends of the closed subpath. The closing vertex gets the first vertex's out
        // angle, and the first vertex gets the closing in angle, so each end has both directions
        // for the bisector.
        if (first.has_out) {
            last.has_out = true;
            last.out = first.out;
        }
        if (last.has_in) {
            first.has_in = true;
            first.in = last.in;
        }
        m_cx = m_sx;
        m_cy = m_sy;
    }
    double cx() const { return m_cx; }
    double cy() const { return m_cy; }

private:
    std::vector<vertex>& m_out;
    // m_start indexes the current subpath's first vertex in m_out. m_sx and m_sy hold its start
    // point, and m_cx and m_cy hold the current point.
    std::size_t m_start = 0;
    double m_sx = 0, m_sy = 0, m_cx = 0, m_cy = 0;
};

// Tangents at the ends of an SVG arc from (x0, y0) to (x, y).
void arc_tangents(double x0, double y0, double rx, double ry, double phi, bool large, bool sweep, double x, double y,
                  double t[4])
{
    // Both tangents default to the chord. They stay that way when either radius is near zero,
    // since such an arc is drawn as a straight line.
    t[0] = t[2] = x - x0;
    t[1] = t[3] = y - y0;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx < 1e-12 || ry < 1e-12) return;
    const double c = std::cos(phi), s = std::sin(phi);
    // (x1, y1) is the half-chord rotated by -phi into the ellipse's own axes, the first step of
    // converting endpoints to a center.
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Radii too small to span both ends are scaled up by sqrt(lambda). For example, rx = ry = 1
    // between points 4 apart gives x1 = 2, lambda = 4, and radii of 2.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // k places the center off the chord. num can dip below zero from rounding, so the quotient is
    // clamped at zero before the square root. A zero den (both ends equal) gives k = 0.
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // The large-arc and sweep flags choose between the two possible centers. Equal flags take the
    // negative sign.
    if (large == sweep) k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    // a0 and a1 are the parametric angles of the start and end points, measured from the center
    // (cx1, cy1) on the ellipse scaled to a unit circle.
    const double a0 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    const double a1 = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx);
    // Derivative of the ellipse point at an angle, in the sweep direction.
    const double sign = sweep ? 1 : -1;
    // Takes the parametric derivative (-rx sin a, ry cos a), negated when sweep is false, and
    // rotates it by phi back into user space.
    auto tangent = [&](double a, double& tx, double& ty) {
        const double ex = -rx * std::sin(a) * sign, ey = ry * std::cos(a) * sign;
        tx = c * ex - s * ey;
        ty = s * ex + c * ey;
    };
    tangent(a0, t[0], t[1]);
    tangent(a1, t[2], t[3]);
}

// Turns each path command into an absolute end point with end tangents and feeds it to the
// builder. It stops once k_max_marker_vertices vertices exist, or at the first code it does not
// handle.
void path_vertices(const std::uint8_t* data, std::size_t size, std::vector<vertex>& out)
{
    morvane::path_stream_reader reader(data, size);
    vertex_builder b(out);
    morvane::path_segment seg;
    // Shared by cubics and quadratics; the checks on previous keep one kind's control point from
    // being reflected into the other kind.
    double last_cx = 0, last_cy = 0; // last control point, for S and T
    std::uint8_t previous = 0;
    while (out.size() < k_max_marker_vertices && reader.next(seg)) {
        const double* a = seg.args;
        const double cx = b.cx(), cy = b.cy();
        // Even codes other than 19 are relative. Their coordinates are offset by the current point
        // as it stood before this segment.
        const bool rel = seg.code % 2 == 0 && seg.code != 19;
        const double ox = rel ? cx : 0, oy = rel ? cy : 0;
        switch (seg.code) {
        case 1: case 2: b.move_to(a[0] + ox, a[1] + oy); break;
        case 3: case 4: b.line_to(a[0] + ox, a[1] + oy); break;
        // Horizontal and vertical lines keep the other coordinate of the current point.
        case 5: case 6: b.line_to(a[0] + ox, cy); break;
        case 7: case 8: b.line_to(cx, a[0] + oy); break;
        case 9: case 10: case 11: case 12: {
            double x1, y1, x2, y2, x, y;
            // Codes 9 and 10 carry both control points, while 11 and 12 carry only the second. For
            // those, the first control point is the previous cubic's second control point
            // reflected about the current point, or the current point itself after any other
            // command.
            if (seg.code <= 10) {
                x1 = a[0] + ox; y1 = a[1] + oy; x2 = a[2] + ox; y2 = a[3] + oy; x = a[4] + ox; y = a[5] + oy;
            } else {
                const bool smooth = previous >= 9 && previous <= 12;
                x1 = smooth ? 2 * cx - last_cx : cx;
                y1 = smooth ? 2 * cy - last_cy : cy;
                x2 = a[0] + ox; y2 = a[1] + oy; x = a[2] + ox; y = a[3] + oy;
            }
            // Cubic end tangents run from the start to the first control point and from the second
            // control point to the end. When a control point coincides with its end point, the
            // other control point is used; if that one coincides too, the builder falls back to
            // the chord.
            double t0x = x1 - cx, t0y = y1 - cy, t1x = x - x2, t1y = y - y2;
            if (std::fabs(t0x) < 1e-12 && std::fabs(t0y) < 1e-12) { t0x = x2 - cx; t0y = y2 - cy; }
            if (std::fabs(t1x) < 1e-12 && std::fabs(t1y) < 1e-12) { t1x = x - x1; t1y = y - y1; }
            b.segment(x, y, t0x, t0y, t1x, t1y);
            last_cx = x2;
            last_cy = y2;
            break;
        }
        case 13: case 14: case 15: case 16: {
            double x1, y1, x, y;
            if (seg.code <= 14) {
                x1 = a[0] + ox; y1 = a[1] + oy; x = a[2] + ox; y = a[3] + oy;
            } else {
                const bool smooth = previous >= 13 && previous <= 16;
                x1 = smooth ? 2 * cx - last_cx : cx;
                y1 = smooth ? 2 * cy - last_cy : cy;
                x = a[0] + ox; y = a[1] + oy;
            }
            // A quadratic has a single control point, so its tangents run from start to control
            // and from control to end.
            b.segment(x, y, x1 - cx, y1 - cy, x - x1, y - y1);
            last_cx = x1;
            last_cy = y1;
            break;
        }
        case 17: case 18: {
            // Arc arguments are taken as rx, ry, a[2] passed directly as phi, the large-arc flag,
            // the sweep flag, and the end point in a[5] and a[6].
            const double x = a[5] + ox, y = a[6] + oy;
            double t[4];
            arc_tangents(cx, cy, a[0], a[1], a[2], a[3] != 0, a[4] != 0, x, y, t);
            b.segment(x, y, t[0], t[1], t[2], t[3]);
            break;
        }
        case 19: b.close(); break;
        // An unrecognised code ends the scan, keeping the vertices already collected.
        default: return;
        }
        // Recorded only after a handled segment, so reflection follows only a cubic or quadratic
        // that came directly before.
        previous = seg.code;
    }
}

// The bisector of the directions into and out of a vertex.
double vertex_angle(const vertex& v)
{
    // Wraps the turn from in to out into [-pi, pi] so the bisector lies in the smaller angle. For
    // example, in = 170° and out = -170° give d = -340°, wrapped to 20°, and a result of 180°
    // rather than 0°.
    if (v.has_in && v.has_out) {
        double d = v.out - v.in;
        while (d > k_pi) d -= 2 * k_pi;
        while (d < -k_pi) d += 2 * k_pi;
        return v.in + d / 2;
    }
    // With only one direction known, the marker faces along that direction; with none, it faces
    // along 0.
    if (v.has_in) return v.in;
    if (v.has_out) return v.out;
    return 0;
}

} // namespace

void svg_renderer::render_markers(render_request& request, xml_node* /*element*/, svg_element_id id)
{
    render_pass& p = *m_pass;
    const render_state& s = p.current;
    xml_node* markers[3] = {};
    // Each of start, mid and end uses its own property when it is set, and otherwise falls back to
    // the marker shorthand.
    const value_ref refs[3] = {s.marker_start ? s.marker_start : s.marker, s.marker_mid ? s.marker_mid : s.marker,
                               s.marker_end ? s.marker_end : s.marker};
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        // Values whose first byte is above iri_fragment are skipped without resolving.
        if (!refs[k] || refs[k].data[0] > iri_fragment) continue;
        xml_node* m = resolve_reference(request, refs[k]);
        // A reference that does not resolve to an SVG marker element leaves its slot empty, and no
        // marker is drawn for that slot.
        if (svg_id_of(m) == elem::marker) {
            markers[k] = m;
            any = true;
        }
    }
    // Returns before any vertices are gathered when no slot has a marker or when there is no pass
    // manager or context.
    if (!any || !m_manager || !request.context) return;
    double stroke_width = 1;
    // The stroke width defaults to 1 and is resolved in the shape's length context.
    // marker_viewport uses it as the scale unless markerUnits is user space.
    if (s.stroke_width.size >= k_length_size) {
        const length_value lv = get_length(s.stroke_width.data);
        stroke_width = resolve_length(&lv, 1, unit_px, axis_diagonal, s.lengths);
    }

    std::vector<vertex> vertices;
    const value_ref* t = p.table;
    switch (id) {
    case elem::line: {
        // Line coordinates default to 0 when they are absent.
        const double x1 = length_of(attr::x1, 0, unit_px, axis_horizontal);
        const double y1 = length_of(attr::y1, 0, unit_px, axis_vertical);
        const double x2 = length_of(attr::x2, 0, unit_px, axis_horizontal);
        const double y2 = length_of(attr::y2, 0, unit_px, axis_vertical);
        vertex_builder b(vertices);
        b.move_to(x1, y1);
        b.line_to(x2, y2);
        break;
    }
    case elem::polyline:
    case elem::polygon: {
        // Points are read as x, y pairs, capped at the same vertex limit as paths.
        points_record_reader reader(t[attr::points].data, t[attr::points].size, false);
        vertex_builder b(vertices);
        double x, y;
        bool first = true;
        while (vertices.size() < k_max_marker_vertices && reader.next(x, y)) {
            if (first) b.move_to(x, y);
            else b.line_to(x, y);
            first = false;
        }
        // Only a polygon with at least one point is closed, which adds a closing vertex at its
        // first point.
        if (id == elem::polygon && !first) b.close();
        break;
    }
    case elem::path:
        path_vertices(t[attr::d].data, t[attr::d].size, vertices);
        break;
    default:
        return;
    }
    if (vertices.empty()) return;

    // Copied once before the loop. Each marker's fresh state takes its matrix, clip box, lengths
    // and opacity from this copy.
    const render_state shape_state = p.current;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Picks the slot: 0 for the first vertex, 2 for the last and 1 for the rest. A single
        // vertex gets 0, so only the start marker is drawn there.
        const int kind = i == 0 ? 0 : i + 1 == vertices.size() ? 2 : 1;
        xml_node* marker = markers[kind];
        if (!marker) continue;
        // A marker whose content carries the same marker is drawn once.
        bool cycle = false;
        // Walks the enclosing placements. A marker already being drawn further out is skipped
        // here, which ends self-nesting after one level.
        for (const marker_placement* e = m_pass->marker; e && !cycle; e = e->enclosing) cycle = e->marker == marker;
        // The vertex is also skipped when take_instance returns false.
        if (cycle || !take_instance()) continue;
        const vertex& v = vertices[i];
        marker_placement placement;
        placement.kind = kind;
        placement.vx = v.x;
        placement.vy = v.y;
        // angle_in prefers the incoming direction and falls back to the outgoing one.
        placement.angle_in = v.has_in ? v.in : v.out;
        // The path's first and last vertices face along the path there; a
        // closed subpath's ends are no corner for them.
        placement.angle_out = kind == 0 ? (v.has_out ? v.out : v.in)
                              : kind == 2 ? (v.has_in ? v.in : v.out)
                                          : vertex_angle(v);
        placement.stroke_width = stroke_width;
        // enclosing links this placement to the outer one, so the cycle check sees the whole chain
        // of markers in progress.
        placement.enclosing = m_pass->marker;
        placement.marker = marker;

        // Starts from a default state, carrying over only geometry, clip box, lengths and opacity.
        // Fill, stroke and other properties inside the marker therefore start from their initial
        // values.
        render_state first;
        first.matrix = shape_state.matrix;
        first.clip_box = shape_state.clip_box;
        first.lengths = shape_state.lengths;
        first.opacity = shape_state.opacity;
        first.nested = true;
        // The outer image list is saved before the nested pass and restored after it.
        std::vector<xml_node*> outer_images = m_outer_images;
        render_pass* previous = begin_nested_pass();
        // placement is a local variable; m_pass->marker points at it only until end_nested_pass.
        m_pass->marker = &placement;
        m_pass->current = first;
        m_pass->saved = first;
        const affine_matrix identity;
        // The marker is drawn as the pass target with an identity matrix. The placement is applied
        // in marker_viewport, which runs when the pass reaches the marker element.
        m_manager->pass(request.context, request.storage, marker, request.document, marker->parent,
                        request.update_rects, this, marker, &identity);
        end_nested_pass(previous);
        m_outer_images = std::move(outer_images);
    }
    // After all nested passes, the outer context is selected again and its state reapplied.
    m_context = request.context;
    apply_context(request);
}

bool svg_renderer::marker_viewport(render_request& request, xml_node* element)
{
    render_pass& p = *m_pass;
    const marker_placement* placement = p.marker;
    // Acts only when the element is both the current placement's marker and the pass target.
    // Otherwise it returns false and the element is handled as usual.
    if (!placement || placement->marker != element || request.target != element) return false;
    const double ref_x = length_of(attr::ref_x, 0, unit_px, axis_horizontal);
    const double ref_y = length_of(attr::ref_y, 0, unit_px, axis_vertical);
    // markerWidth and markerHeight default to 3. A size that is not positive, including NaN,
    // returns false.
    const double width = length_of(attr::marker_width, 3, unit_px, axis_horizontal);
    const double height = length_of(attr::marker_height, 3, unit_px, axis_vertical);
    if (!(width > 0) || !(height > 0)) return false;
    const value_ref units = p.table[attr::marker_units];
    double scale = 1;
    // Unless markerUnits is user space, content is scaled by the stroke width. For example, a
    // stroke width of 4 makes a 3x3 marker 12x12.
    if (!(units && units.data[0] == k_units_user_space)) {
        scale = placement->stroke_width;
        if (!(scale > 0)) return false;
    }
    double angle = 0;
    const value_ref orient = p.table[attr::orient];
    // A fixed angle is read as a double after the type byte. auto uses the angle computed in
    // render_markers, and auto-start-reverse also turns the start marker by pi.
    if (orient && orient.data[0] == k_orient_angle && orient.size >= 9) {
        angle = get_double(orient.data + 1);
    } else if (orient && (orient.data[0] == k_orient_auto || orient.data[0] == k_orient_auto_start_reverse)) {
        angle = placement->angle_out;
        if (orient.data[0] == k_orient_auto_start_reverse && placement->kind == 0) angle += k_pi;
    }

    view_box box;
    const view_box* vb = nullptr;
    // The view box is read as four doubles. A width or height that is not positive returns false.
    if (p.table[attr::view_box].size >= 32) {
        const std::uint8_t* d = p.table[attr::view_box].data;
        box = {get_double(d), get_double(d + 8), get_double(d + 16), get_double(d + 24)};
        if (!(box.width > 0) || !(box.height > 0)) return false;
        vb = &box;
    }
    aspect_ratio ratio;
    const aspect_ratio* par = nullptr;
    if (p.table[attr::preserve_aspect_ratio].size >= 2) {
        ratio = {p.table[attr::preserve_aspect_ratio].data[0], p.table[attr::preserve_aspect_ratio].data[1]};
        par = &ratio;
    }
    const affine_matrix viewport = viewport_transform(vb, par, 0, 0, width, height, 0.5, 0.5, mode_meet);
    // Transforms apply in this order: view box, stroke scale, a shift bringing refX/refY to the
    // origin, rotation, translation to the vertex, then the shape's matrix. For example, refX = 1
    // with scale 2 maps to 2, and e -= 2 puts it at the origin.
    affine_matrix m = multiply(viewport, affine_matrix{scale, 0, 0, scale, 0, 0});
    double rx = ref_x, ry = ref_y;
    map_point(m, rx, ry);
    m.e -= rx;
    m.f -= ry;
    const double c = std::cos(angle), s = std::sin(angle);
    m = multiply(m, affine_matrix{c, s, -s, c, placement->vx, placement->vy});

    render_state& st = p.current;
    const affine_matrix shape_matrix = st.matrix;
    st.matrix = multiply(m, shape_matrix);
    // Percent lengths inside the marker resolve against the marker size divided by the viewport
    // scale, or by 1 when that scale is not positive.
    const double vscale = scale_of(viewport) > 0 ? scale_of(viewport) : 1;
    set_percent_bases(st.lengths, width / vscale, height / vscale);

    value_ref overflow = p.table[attr::overflow];
    // An inherit value takes the overflow value from the current state.
    if (overflow && overflow.data[0] == k_overflow_inherit) overflow = st.overflow;
    // Clips unless overflow is visible or auto. A missing overflow value also clips.
    const bool clip = !(overflow && (overflow.data[0] == k_overflow_visible || overflow.data[0] == k_overflow_auto));
    if (clip && request.context) {
        // The marker viewport in content coordinates: the marker box taken
        // back through the view box mapping.
        double x1 = 0, y1 = 0, x2 = width, y2 = height;
        // A singular viewport leaves the clip box in marker box units.
        if (std::fabs(viewport.a * viewport.d - viewport.b * viewport.c) > 1e-14) {
            const affine_matrix inverse = invert(viewport);
            map_point(inverse, x1, y1);
            map_point(inverse, x2, y2);
        }
        const value_ref cr = p.table[attr::clip];
        // A clip rect insets the box: left and top move the near edges inward, and right and
        // bottom move the far edges inward.
        if (cr && cr.size >= 1 + 4 * k_length_size && cr.data[0] == k_clip_rect) {
            const std::uint8_t* q = cr.data + 1;
            const length_value top = get_length(q), right = get_length(q + 9), bottom = get_length(q + 18),
                               left = get_length(q + 27);
            x1 += resolve_length(&left, 0, unit_px, axis_horizontal, st.lengths);
            y1 += resolve_length(&top, 0, unit_px, axis_vertical, st.lengths);
            x2 -= resolve_length(&right, 0, unit_px, axis_horizontal, st.lengths);
            y2 -= resolve_length(&bottom, 0, unit_px, axis_vertical, st.lengths);
        }
        apply_context(request);
        rcontext_agg* ctx = request.context;
        ctx->new_path();
        // The inverse map may swap corners, so the rect is normalised with min and fabs.
        ctx->add_rect(std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1), 0, 0);
        ctx->transform_path(0);
        // own_clip_pushed records whether push_clip_path succeeded.
        st.own_clip_pushed = ctx->push_clip_path(0);
    }
    apply_context(request);
    return true;
}

} // namespace morvane::svg
