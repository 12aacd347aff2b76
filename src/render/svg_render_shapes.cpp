// Shapes and their painting: geometry from the element's records, fill and
// stroke with the accumulated opacity, paint values onto the context.
#include "backend/render_agg.h"
#include "core/types_data.h"
#include "render/svg_render.h"
#include "svg/svg_colors.h"

namespace morvane::svg {
namespace {

// Stored keyword code of the visibility property that lets a shape paint; a state with no
// visibility record also counts as visible.
constexpr std::uint8_t k_visibility_visible = 0;
constexpr std::uint8_t k_shape_rendering_crisp = 2;
constexpr std::uint8_t k_fill_rule_evenodd = 1;
// Tag of an opacity record whose second byte holds the alpha; other tags are keywords and leave
// the paint opaque.
constexpr std::uint8_t k_opacity_value = 1;
// Smallest stored points payloads that hold two and three points (after the box).
constexpr std::uint32_t k_min_polyline_payload = 32;
constexpr std::uint32_t k_min_polygon_payload = 48;

// Reads the alpha byte of an opacity record. A missing record, a short one or one with another tag
// yields 255, so the paint is fully opaque.
std::uint8_t opacity_byte(value_ref v)
{
    if (v && v.size >= 2 && v.data[0] == k_opacity_value) return v.data[1];
    return 255;
}

// The stored box records of points and path data are all zero when they hold no usable geometry,
// and the callers then draw nothing.
bool is_origin_point(const rect& r) { return r.x1 == 0 && r.y1 == 0 && r.x2 == 0 && r.y2 == 0; }

// The alpha of a fill or stroke: its own opacity byte, scaled by the
// accumulated opacity unless that is full.
std::uint8_t paint_alpha(std::uint8_t state_opacity, value_ref own)
{
    const std::uint8_t a = opacity_byte(own);
    if (state_opacity == 255) return a;
    // The product is divided by 256, not 255: a state opacity of 128 and an own alpha of 255 give
    // (128 * 255) >> 8 = 127. With full state opacity the own byte is returned as it is, because
    // (255 * 255) >> 8 would give 254 rather than 255.
    return static_cast<std::uint8_t>((unsigned(state_opacity) * a) >> 8);
}

// A record shorter than one stored length counts as absent, and resolve_length then receives null
// and falls back to the default in pixels.
double resolve_ref(value_ref v, double default_value, length_axis axis, const length_context& lengths)
{
    if (v.size >= k_length_size) {
        const length_value lv = get_length(v.data);
        return resolve_length(&lv, default_value, unit_px, axis, lengths);
    }
    return resolve_length(nullptr, default_value, unit_px, axis, lengths);
}

} // namespace

// Each case builds the element's outline as the context's path and records its user-space box,
// which paint_shape passes on to bounding-box paint servers. Lines, polylines, polygons and paths
// then get their markers after the shape is painted.
bool svg_renderer::render_shape(render_request& request, xml_node* element, svg_element_id id)
{
    rcontext_agg* c = request.context;
    if (!c) return false;
    const value_ref* t = m_pass->table;
    rect box;
    bool fill_allowed = true;
    bool markers = false;
    // The path is cleared before the switch, so an early return leaves an empty path instead of
    // the previous element's geometry.
    c->new_path();
    switch (id) {
    case elem::circle: {
        const double cx = length_of(attr::cx, 0, unit_px, axis_horizontal);
        const double cy = length_of(attr::cy, 0, unit_px, axis_vertical);
        const double r = length_of(attr::r, 0, unit_px, axis_diagonal);
        // Written as !(r > 0) so that zero, negative and NaN radii all draw nothing.
        if (!(r > 0)) return false;
        c->add_circle(cx, cy, r);
        box = {cx - r, cy - r, cx + r, cy + r};
        break;
    }
    case elem::ellipse: {
        const double cx = length_of(attr::cx, 0, unit_px, axis_horizontal);
        const double cy = length_of(attr::cy, 0, unit_px, axis_vertical);
        const double rx = length_of(attr::rx, 0, unit_px, axis_horizontal);
        const double ry = length_of(attr::ry, 0, unit_px, axis_vertical);
        if (!(rx > 0) || !(ry > 0)) return false;
        c->add_ellipse(cx, cy, rx, ry);
        box = {cx - rx, cy - ry, cx + rx, cy + ry};
        break;
    }
    case elem::rect: {
        const double x = length_of(attr::x, 0, unit_px, axis_horizontal);
        const double y = length_of(attr::y, 0, unit_px, axis_vertical);
        const double w = length_of(attr::width, 0, unit_px, axis_horizontal);
        const double h = length_of(attr::height, 0, unit_px, axis_vertical);
        if (!(w > 0) || !(h > 0)) return false;
        // A negative radius is an error and counts as not given.
        const double rx = std::max(0.0, length_of(attr::rx, 0, unit_px, axis_horizontal));
        const double ry = std::max(0.0, length_of(attr::ry, 0, unit_px, axis_vertical));
        c->add_rect(x, y, w, h, rx, ry);
        box = {x, y, x + w, y + h};
        break;
    }
    case elem::line: {
        const double x1 = length_of(attr::x1, 0, unit_px, axis_horizontal);
        const double y1 = length_of(attr::y1, 0, unit_px, axis_vertical);
        const double x2 = length_of(attr::x2, 0, unit_px, axis_horizontal);
        const double y2 = length_of(attr::y2, 0, unit_px, axis_vertical);
        // A line of zero length is dropped, so it never reaches the stroker and no caps are drawn
        // for it.
        if (x1 == x2 && y1 == y2) return false;
        c->add_line(x1, y1, x2, y2);
        box = {x1, y1, x2, y2};
        // The endpoints may run in either direction: (10,5) to (2,8) gives the box x 2..10, y
        // 5..8.
        normalize(box);
        // A line has no interior, so only its stroke can paint.
        fill_allowed = false;
        markers = true;
        break;
    }
    case elem::polyline:
    case elem::polygon: {
        const value_ref pts = t[attr::points];
        const bool closed = id == elem::polygon;
        // The payload starts with the box and is followed by the points. A polygon needs at least
        // three points and a polyline two; a shorter payload draws nothing.
        if (pts.size < (closed ? k_min_polygon_payload : k_min_polyline_payload)) return false;
        box = get_bbox(pts.data);
        if (is_origin_point(box)) return false;
        points_record_reader reader(pts.data, pts.size, closed);
        c->add_polyline(reader);
        markers = true;
        break;
    }
    case elem::path: {
        const value_ref d = t[attr::d];
        // Path data opens with its bounding box, so a record shorter than that box holds no
        // drawable data.
        if (d.size < k_bbox_size) return false;
        box = get_bbox(d.data);
        if (is_origin_point(box)) return false;
        morvane::path_stream_reader reader(d.data, d.size);
        c->add_path_data(reader);
        markers = true;
        break;
    }
    default:
        return false;
    }
    paint_shape(request, box, fill_allowed);
    if (markers) render_markers(request, element, id);
    return false;
}

void svg_renderer::paint_shape(render_request& request, const rect& box, bool fill_allowed)
{
    rcontext_agg* c = request.context;
    if (!c) return;
    const render_state& s = m_pass->current;
    // With no visibility record the shape counts as visible; otherwise only the visible code lets
    // it paint.
    const bool visible = !s.visibility || s.visibility.data[0] == k_visibility_visible;
    const auto is_none = [](value_ref v) { return v && v.size >= 1 && v.data[0] == paint_none; };
    const auto is_transparent = [](value_ref v) {
        return v && v.size >= 2 && v.data[0] == k_opacity_value && v.data[1] == 0;
    };
    // A missing fill record still allows a fill, which is then painted black below. A fill of none
    // or a fill opacity of exactly 0 skips the fill.
    const bool fill_wanted =
        visible && fill_allowed && s.opacity != 0 && !is_none(s.fill) && !is_transparent(s.fill_opacity);
    // An absent stroke paints nothing at all; it is not stroked with no paint.
    const bool stroke_wanted =
        visible && s.opacity != 0 && s.stroke && !is_none(s.stroke) && !is_transparent(s.stroke_opacity);
    if (!fill_wanted && !stroke_wanted) return;

    // Crisp edges turn antialiasing off; every other shape-rendering value keeps it on.
    c->set_antialias(!(s.shape_rendering && s.shape_rendering.data[0] == k_shape_rendering_crisp));
    c->transform_path(0);
    // The context takes 1 for even-odd and 0 for nonzero, and nonzero is also used when no
    // fill-rule record is present.
    c->set_fill_rule(s.fill_rule && s.fill_rule.data[0] == k_fill_rule_evenodd ? 1 : 0);

    if (fill_wanted) {
        // Opacity is set again before each paint because fill and stroke carry separate opacity
        // records.
        c->set_opacity(paint_alpha(s.opacity, s.fill_opacity));
        if (s.fill)
            set_paint(request, s.fill, box);
        else
            c->set_color(0, 0, 0);
        c->fill();
    }
    if (stroke_wanted) {
        c->set_opacity(paint_alpha(s.opacity, s.stroke_opacity));
        set_paint(request, s.stroke, box);
        // A stroke width that is missing or too short resolves to the default of 1 user unit.
        c->set_stroke_width(resolve_ref(s.stroke_width, 1, axis_diagonal, s.lengths));
        // m_dashes is a member that is reused by every shape, so it is cleared here to keep the
        // previous shape's dashes out.
        m_dashes.clear();
        const value_ref da = s.stroke_dasharray;
        // Each dash is one stored length, and trailing bytes that do not fill a whole record are
        // ignored. For example, 2.5 records' worth of bytes gives two dashes.
        for (std::uint32_t at = 0; da && at + k_length_size <= da.size; at += k_length_size) {
            const length_value lv = get_length(da.data + at);
            m_dashes.push_back(resolve_length(&lv, 0, unit_px, axis_diagonal, s.lengths));
        }
        if (!m_dashes.empty())
            c->set_dash(m_dashes.data(), static_cast<std::int32_t>(m_dashes.size()),
                        resolve_ref(s.stroke_dashoffset, 0, axis_diagonal, s.lengths));
        else
            c->set_dash(nullptr, 0, 0);
        // A miter limit record needs a full 8-byte double; without one the limit is 4.
        c->set_miter_limit(s.stroke_miterlimit.size >= 8 ? get_double(s.stroke_miterlimit.data) : 4.0);
        c->set_line_cap(s.stroke_linecap ? s.stroke_linecap.data[0] : 0);
        c->set_line_join(s.stroke_linejoin ? s.stroke_linejoin.data[0] : 0);
        c->stroke();
    }
}

// Resolves one paint record onto the context. A reference that cannot be applied falls through to
// the paint stored after it, at most one step deep.
void svg_renderer::set_paint(render_request& request, value_ref paint, const rect& box)
{
    rcontext_agg* c = request.context;
    if (!c) return;
    const std::uint8_t* p = paint.data;
    std::size_t size = paint.size;
    // A reference falls back to the paint that follows it in the record.
    for (int step = 0; step < 2 && p && size >= 1; ++step) {
        switch (p[0]) {
        case paint_none:
            c->set_no_paint();
            return;
        case paint_current_color: {
            rgb_color color;
            const value_ref cc = m_pass->current.color;
            // currentColor takes the state's color property and falls back to black when that is
            // missing or unreadable.
            if (cc && stored_paint_color(cc.data, cc.size, color))
                c->set_color(color.red, color.green, color.blue);
            else
                c->set_color(0, 0, 0);
            return;
        }
        case paint_color:
            // A colour record is its tag followed by three bytes of red, green and blue.
            if (size >= 4) {
                c->set_color(p[1], p[2], p[3]);
                return;
            }
            c->set_no_paint();
            return;
        case paint_iri: {
            if (apply_paint_server(request, p, size, box)) return;
            // Measures the reference so that p can skip past it to the fallback. With no fallback
            // bytes after it (1 + ref reaching size), nothing is painted.
            const std::size_t ref = iri_reference_size(p + 1, size - 1);
            if (ref == 0 || 1 + ref >= size) {
                c->set_no_paint();
                return;
            }
            p += 1 + ref;
            size -= 1 + ref;
            break;
        }
        default:
            c->set_no_paint();
            return;
        }
    }
    // Reached when the record is empty, or when the fallback is itself a reference that could not
    // be applied; fallbacks are followed only once.
    c->set_no_paint();
}

} // namespace morvane::svg
