/*
 * Keeps one drawing object for each gradient, pattern, clipPath and mask element, made on demand
 * and dropped when that element is removed. Gradients are filled in by prepare_gradient, which
 * follows the element's xlink:href chain: geometry attributes come from the first element in the
 * chain that has them, and stops come from the first element that has stop children. Clip paths
 * are built by render_clip_content, which turns each eligible child shape, use target or text into
 * a path under the combined transforms and adds that path to the clip with its own clip rule. The
 * free helpers read stored property records directly from the XML storage instead of from the
 * renderer's state.
 */
#include "render/svg_resources.h"

#include <algorithm>

#include "core/types_data.h"
#include "layout/svg_layout_text.h"
#include "render/svg_render_text.h"
#include "svg/svg_colors.h"
#include "svg/svg_properties.h"
#include "svg/svg_values.h"

namespace morvane::svg {
namespace {

// Longest xlink:href chain followed; real documents use one or two links.
constexpr std::size_t k_max_chain = 64;

// Returns 0 for null nodes, non-element nodes and elements outside the SVG namespace, so none of
// these match any elem:: id.
svg_element_id svg_id_of(const xml_node* node)
{
    if (!node || node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

// Stored keyword codes of stop-opacity.
constexpr std::uint8_t k_opacity_inherit = 0, k_opacity_value = 1;

} // namespace

// Trims spaces, tabs, line feeds and carriage returns from both ends. An attribute that is missing
// or unreadable gives nullopt, while one made only of whitespace gives an empty string.
std::optional<std::u16string> trimmed_attribute(storage_xml& storage, xml_node* element, std::u16string_view name)
{
    const node_handle a = storage.find_attribute(node_handle(element), name, false);
    std::u16string text;
    if (!a.is_valid() || !storage.get_attribute_value(a, text)) return std::nullopt;
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    std::size_t b = 0, e = text.size();
    while (b < e && space(text[b])) ++b;
    while (e > b && space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

xml_node* resolve_fragment(const storage_xml& storage, const std::uint8_t* iri, std::size_t size)
{
    // A fragment record is at least 9 bytes long: its tag, a 32-bit document field starting at
    // offset 1, and the reference.
    if (!iri || size < 9 || iri[0] != iri_fragment || !iri_reference_size(iri, size)) return nullptr;
    if (get_u32(iri + 1) != 0) return nullptr; // another document: not loaded here
    const std::u16string id = iri_reference_text(iri, size);
    if (id.empty()) return nullptr;
    // The lookup yields the ID attribute; its parent is the element.
    const node_handle found = storage.get_element_by_id(storage.current_document(), id);
    if (!found.is_valid() || !found.node->parent || !xml_is_element(found.node->parent->data.kind)) return nullptr;
    return found.node->parent;
}

svg_resources::svg_resources(storage_xml& storage) : m_storage(storage) {}

svg_resources::~svg_resources() = default;

void svg_resources::release_all()
{
    m_paints.clear();
    m_clips.clear();
    m_masks.clear();
}

// Only removal drops a cached object; any other change leaves it in place.
void svg_resources::element_changed(xml_node* element, svg_element_id id, int change)
{
    if (change != k_change_removed) return;
    switch (id) {
    // Erasing destroys the owned object, so a pointer obtained earlier from get_clip,
    // get_paint_server or get_mask no longer points to a live object.
    case elem::clip_path: m_clips.erase(element); break;
    case elem::linear_gradient:
    case elem::radial_gradient:
    case elem::pattern: m_paints.erase(element); break;
    case elem::mask: m_masks.erase(element); break;
    default: break;
    }
}

// A cached object is returned without checking the element's kind again. With create set to false
// this is only a lookup, and elements other than gradients and patterns get nothing.
rpattern_base* svg_resources::get_paint_server(xml_node* element, bool create)
{
    auto it = m_paints.find(element);
    if (it != m_paints.end()) return it->second.get();
    if (!create) return nullptr;
    std::unique_ptr<rpattern_base> made;
    switch (svg_id_of(element)) {
    case elem::linear_gradient: made = std::make_unique<rpattern_linearGradient_agg>(); break;
    case elem::radial_gradient: made = std::make_unique<rpattern_radialGradient_agg>(); break;
    case elem::pattern: made = std::make_unique<rpattern_surface_agg>(); break;
    default: return nullptr;
    }
    // The map owns the object through its unique_ptr; the raw pointer stays valid until the entry
    // is erased or release_all runs.
    return m_paints.emplace(element, std::move(made)).first->second.get();
}

rclip_path_agg* svg_resources::get_clip(xml_node* element, bool create)
{
    auto it = m_clips.find(element);
    if (it != m_clips.end()) return it->second.get();
    if (!create || svg_id_of(element) != elem::clip_path) return nullptr;
    return m_clips.emplace(element, std::make_unique<rclip_path_agg>()).first->second.get();
}

rmask_agg* svg_resources::get_mask(xml_node* element, bool create)
{
    auto it = m_masks.find(element);
    if (it != m_masks.end()) return it->second.get();
    if (!create || svg_id_of(element) != elem::mask) return nullptr;
    return m_masks.emplace(element, std::make_unique<rmask_agg>()).first->second.get();
}

// Fills out with the element first, followed by each element reached through xlink:href. The chain
// ends with true at the first missing or unresolvable link. A repeated element, such as A to B and
// back to A, or a chain already k_max_chain long makes the call return false.
bool svg_resources::href_chain(xml_node* element, std::vector<xml_node*>& out) const
{
    out.clear();
    out.push_back(element);
    for (xml_node* at = element;;) {
        const property_value href = get_property(m_storage, node_handle(at), attr::xlink_href);
        if (!href) return true;
        xml_node* next = resolve_fragment(m_storage, href.data, href.size);
        if (!next) return true;
        if (std::find(out.begin(), out.end(), next) != out.end() || out.size() >= k_max_chain) return false;
        out.push_back(next);
        at = next;
    }
}

namespace {

// The first element of the chain that has the attribute.
property_value chain_value(const storage_xml& storage, const std::vector<xml_node*>& chain, std::uint16_t id)
{
    // Chain order gives the referencing element precedence, so its own attribute overrides the
    // same attribute on an element it links to.
    for (xml_node* e : chain) {
        property_value v = get_property(storage, node_handle(e), id);
        if (v) return v;
    }
    return {};
}

// A stop's colour or opacity record with "inherit" followed up the ancestors.
property_value stop_value(const storage_xml& storage, xml_node* stop, std::uint16_t id, std::uint8_t inherit_code)
{
    // Walks up from the stop through element ancestors, no further than k_max_nesting_depth. A
    // value missing on the stop itself ends the walk empty. An inherit record moves on to the
    // parent, and so does a value missing on an ancestor.
    xml_node* at = stop;
    for (unsigned depth = 0; at && xml_is_element(at->data.kind) && depth < unsigned(k_max_nesting_depth);
         ++depth, at = at->parent) {
        property_value v = get_property(storage, node_handle(at), id);
        if (!v) {
            if (at == stop) return {}; // not inherited unless asked for
            continue;
        }
        if (v.size >= 1 && v.data[0] == inherit_code) continue;
        return v;
    }
    return {};
}

// Adds the stops of `gradient`'s stop children; returns how many.
int collect_stops(const storage_xml& storage, xml_node* gradient, rpattern_gradient_agg<rpattern_linearGradient>* lin,
                  rpattern_gradient_agg<rpattern_radialGradient>* rad)
{
    int added = 0;
    for (xml_node* c = gradient->first_child; c; c = c->next_sibling) {
        if (svg_id_of(c) != elem::stop) continue;
        // Optimisers drop offset="0" as the default it is: a stop without a
        // (readable) offset sits at 0.
        const property_value offset = get_property(storage, node_handle(c), attr::offset);
        // An offset record needs an 8-byte double; without one the stop sits at 0.
        const double at = (offset && offset.size >= 8) ? get_double(offset.data) : 0.0;
        rgb_color colour{0, 0, 0};
        const property_value sc = stop_value(storage, c, attr::stop_color, paint_inherit);
        // currentColor reads the color property, and black is used when that property is missing
        // or unreadable.
        if (sc && sc.data[0] == paint_current_color) {
            const property_value cc = get_property(storage, node_handle(c), attr::color, true);
            if (!(cc && stored_paint_color(cc.data, cc.size, colour))) colour = {0, 0, 0};
        } else if (sc) {
            if (!stored_paint_color(sc.data, sc.size, colour)) colour = {0, 0, 0};
        }
        std::uint8_t alpha = 255;
        const property_value so = stop_value(storage, c, attr::stop_opacity, k_opacity_inherit);
        // Stop opacity is fully opaque unless a value record with an alpha byte is found.
        if (so && so.size >= 2 && so.data[0] == k_opacity_value) alpha = so.data[1];
        // Exactly one of lin and rad is expected to be non-null, and prepare_gradient guarantees
        // this.
        if (lin) lin->add_stop(at, colour.red, colour.green, colour.blue, alpha);
        else rad->add_stop(at, colour.red, colour.green, colour.blue, alpha);
        ++added;
    }
    return added;
}

double chain_length(const storage_xml& storage, const std::vector<xml_node*>& chain, std::uint16_t id,
                    double default_percent, length_axis axis, const length_context& lengths, bool bbox,
                    bool* found = nullptr)
{
    const property_value v = chain_value(storage, chain, id);
    // found is set only for a record that is long enough to be a length, which tells an explicit
    // attribute apart from the default.
    if (found) *found = v && v.size >= k_length_size;
    const double override_percent = bbox ? 0.01 : 0;
    // The default is given in percent, for example 100 for x2, and goes through the same
    // resolution as an explicit value.
    if (v && v.size >= k_length_size) {
        const length_value lv = get_length(v.data);
        return resolve_length(&lv, default_percent, unit_percent, axis, lengths, override_percent);
    }
    return resolve_length(nullptr, default_percent, unit_percent, axis, lengths, override_percent);
}

// Stored keyword codes read by the clip content.
constexpr std::uint8_t k_display_none = 16, k_display_inherit = 17;
constexpr std::uint8_t k_visibility_hidden = 1;
constexpr std::uint8_t k_rule_evenodd = 1;
constexpr std::size_t k_min_polyline_payload = 32, k_min_polygon_payload = 48;

// A missing attribute or a record shorter than a length yields 0 px.
double shape_length(const storage_xml& storage, xml_node* e, std::uint16_t id, length_axis axis,
                    const length_context& lengths)
{
    const property_value v = get_property(storage, node_handle(e), id);
    if (v && v.size >= k_length_size) {
        const length_value lv = get_length(v.data);
        return resolve_length(&lv, 0, unit_px, axis, lengths);
    }
    return 0;
}

bool origin_box(const std::uint8_t* p)
{
    const rect b = get_bbox(p);
    return b.x1 == 0 && b.y1 == 0 && b.x2 == 0 && b.y2 == 0;
}

// The shape's outline as the context's new path (user units); false when the
// element gives no geometry.
bool add_shape_path(const storage_xml& storage, xml_node* e, rcontext_agg& c, const length_context& lengths,
                    svg_layouter* layouter)
{
    // The old path is cleared first, so a shape that returns false leaves an empty path.
    c.new_path();
    switch (svg_id_of(e)) {
    case elem::circle: {
        const double r = shape_length(storage, e, attr::r, axis_diagonal, lengths);
        // Radii and sizes use !(v > 0), so zero, negative and NaN values give no geometry.
        if (!(r > 0)) return false;
        c.add_circle(shape_length(storage, e, attr::cx, axis_horizontal, lengths),
                     shape_length(storage, e, attr::cy, axis_vertical, lengths), r);
        return true;
    }
    case elem::ellipse: {
        const double rx = shape_length(storage, e, attr::rx, axis_horizontal, lengths);
        const double ry = shape_length(storage, e, attr::ry, axis_vertical, lengths);
        if (!(rx > 0) || !(ry > 0)) return false;
        c.add_ellipse(shape_length(storage, e, attr::cx, axis_horizontal, lengths),
                      shape_length(storage, e, attr::cy, axis_vertical, lengths), rx, ry);
        return true;
    }
    case elem::rect: {
        const double w = shape_length(storage, e, attr::width, axis_horizontal, lengths);
        const double h = shape_length(storage, e, attr::height, axis_vertical, lengths);
        if (!(w > 0) || !(h > 0)) return false;
        c.add_rect(shape_length(storage, e, attr::x, axis_horizontal, lengths),
                   shape_length(storage, e, attr::y, axis_vertical, lengths), w, h,
                   std::max(0.0, shape_length(storage, e, attr::rx, axis_horizontal, lengths)),
                   std::max(0.0, shape_length(storage, e, attr::ry, axis_vertical, lengths)));
        return true;
    }
    case elem::polyline:
    case elem::polygon: {
        const bool closed = svg_id_of(e) == elem::polygon;
        const property_value pts = get_property(storage, node_handle(e), attr::points);
        // The same payload minimums as the renderer apply: three points for a polygon, two for a
        // polyline, plus the leading box.
        if (!pts || pts.size < (closed ? k_min_polygon_payload : k_min_polyline_payload) || origin_box(pts.data))
            return false;
        points_record_reader reader(pts.data, pts.size, closed);
        c.add_polyline(reader);
        return true;
    }
    case elem::path: {
        const property_value d = get_property(storage, node_handle(e), attr::d);
        if (!d || d.size < k_bbox_size || origin_box(d.data)) return false;
        morvane::path_stream_reader reader(d.data, d.size);
        c.add_path_data(reader);
        return true;
    }
    case elem::text: {
        if (!layouter) return false;
        // The layouter takes the clip's length context, with the text's font-size applied on top,
        // before the layout is fetched.
        layouter->m_lengths = lengths;
        const property_value size = get_property(storage, node_handle(e), attr::font_size, true);
        if (size) resolve_font_size(size.data, size.size, layouter->m_lengths);
        const svg_text_layout* layout = layouter->get_layout(node_handle(e), elem::text);
        // Text with no box adds nothing to the clip.
        if (!layout || !layout->has_box()) return false;
        text_outline_reader reader(*layout, nullptr);
        c.add_path_data(reader);
        return true;
    }
    default:
        return false;
    }
}

affine_matrix own_transform(const storage_xml& storage, xml_node* e)
{
    const property_value t = get_property(storage, node_handle(e), attr::transform);
    // Without a full matrix record the transform is the identity.
    return t && t.size >= k_matrix_size ? get_matrix(t.data) : affine_matrix{};
}

bool hidden_in_clip(const storage_xml& storage, xml_node* child)
{
    property_value display = get_property(storage, node_handle(child), attr::display);
    // A display value of inherit reads the parent's display instead.
    if (display && display.data[0] == k_display_inherit && child->parent)
        display = get_property(storage, node_handle(child->parent), attr::display, true);
    if (display && display.data[0] == k_display_none) return true;
    const property_value vis = get_property(storage, node_handle(child), attr::visibility, true);
    return vis && vis.data[0] == k_visibility_hidden;
}

} // namespace

// Each child adds its outline to the clip separately with its own rule; the context's transform is
// set again for every child.
void svg_resources::render_clip_content(rclip_path_agg* clip, xml_node* clip_element, rcontext_agg& context,
                                        const affine_matrix& base_matrix, const length_context& lengths)
{
    const storage_xml& st = m_storage;
    // The clipPath's own transform applies first, then the clipped element's.
    const affine_matrix base = multiply(own_transform(st, clip_element), base_matrix);
    for (xml_node* child = clip_element->first_child; child; child = child->next_sibling) {
        if (!xml_is_element(child->data.kind)) continue;
        xml_node* shape = child;
        affine_matrix m = multiply(own_transform(st, child), base);
        // For a use element the referenced element supplies the geometry, and the use's x and y
        // translate it. The translation comes first in multiply, so it applies before the use's
        // own transform.
        if (svg_id_of(child) == elem::use) {
            const property_value href = get_property(st, node_handle(child), attr::xlink_href);
            shape = href ? resolve_fragment(st, href.data, href.size) : nullptr;
            if (!shape) continue;
            const double x = shape_length(st, child, attr::x, axis_horizontal, lengths);
            const double y = shape_length(st, child, attr::y, axis_vertical, lengths);
            m = multiply(affine_matrix{1, 0, 0, 1, x, y}, m);
        }
        // Visibility is checked on the child, which for a use is the use element, not the element
        // it references.
        if (hidden_in_clip(st, child)) continue;
        // Elements with no geometry are skipped, and so are elements add_shape_path does not
        // handle, such as groups.
        if (!add_shape_path(st, shape, context, lengths, m_layouter)) continue;
        // The clip rule is read from the child, not from a use element's target.
        const property_value rule = get_property(st, node_handle(child), attr::clip_rule, true);
        const double dm[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
        context.set_transform(dm);
        context.transform_path(0);
        clip->add_path(&context, rule && rule.data[0] == k_rule_evenodd ? 1 : 0);
    }
}

bool svg_resources::prepare_gradient(rpattern_base* paint, xml_node* element, const rect& box,
                                     const length_context& lengths)
{
    // The paint object's dynamic type decides between a linear and a radial gradient; any other
    // type makes the call return false.
    auto* lin = dynamic_cast<rpattern_linearGradient_agg*>(paint);
    auto* rad = dynamic_cast<rpattern_radialGradient_agg*>(paint);
    if (!lin && !rad) return false;
    std::vector<xml_node*> chain;
    // A cyclic or overlong href chain prepares nothing.
    if (!href_chain(element, chain)) return false;
    const storage_xml& st = m_storage;

    const property_value transform = chain_value(st, chain, attr::gradient_transform);
    const affine_matrix m = transform && transform.size >= k_matrix_size ? get_matrix(transform.data)
                                                                         : affine_matrix{};
    const double pt[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    // The gradient transform is copied to the paint as six values in the order a to f, and is the
    // identity when no chain element has one.
    std::copy(pt, pt + 6, paint->pattern_transform);
    const property_value spread = chain_value(st, chain, attr::spread_method);
    const std::uint8_t spread_code = spread ? spread.data[0] : std::uint8_t(spread_pad);
    // reflect maps to 1, repeat to 2, and pad or a missing value to 0.
    const int spread_value = spread_code == spread_reflect ? 1 : (spread_code == spread_repeat ? 2 : 0);
    const property_value units = chain_value(st, chain, attr::gradient_units);
    // Bounding-box units are the default; only userSpaceOnUse turns them off. With user-space
    // units the box is not passed to set_geometry.
    const bool bbox = !(units && units.data[0] == units_user_space_on_use);
    const gradient_box gbox{box.x1, box.y1, box.x2, box.y2};
    const gradient_box* box_arg = bbox ? &gbox : nullptr;

    if (lin) {
        lin->spread = spread_value;
        const double x1 = chain_length(st, chain, attr::x1, 0, axis_horizontal, lengths, bbox);
        const double y1 = chain_length(st, chain, attr::y1, 0, axis_vertical, lengths, bbox);
        // x2 defaults to 100% and the other linear coordinates to 0%.
        const double x2 = chain_length(st, chain, attr::x2, 100, axis_horizontal, lengths, bbox);
        const double y2 = chain_length(st, chain, attr::y2, 0, axis_vertical, lengths, bbox);
        lin->set_geometry(x1, y1, x2, y2, box_arg);
        lin->clear_stops();
    } else {
        rad->spread = spread_value;
        const double cx = chain_length(st, chain, attr::cx, 50, axis_horizontal, lengths, bbox);
        const double cy = chain_length(st, chain, attr::cy, 50, axis_vertical, lengths, bbox);
        const double r = chain_length(st, chain, attr::r, 50, axis_diagonal, lengths, bbox);
        bool has_fx = false, has_fy = false;
        double fx = chain_length(st, chain, attr::fx, 50, axis_horizontal, lengths, bbox, &has_fx);
        double fy = chain_length(st, chain, attr::fy, 50, axis_vertical, lengths, bbox, &has_fy);
        // A focal point that is given nowhere in the chain falls on the centre. For example,
        // cx="30%" with no fx puts fx at the resolved cx, not at the 50% default.
        if (!has_fx) fx = cx;
        if (!has_fy) fy = cy;
        rad->set_geometry(cx, cy, r, fx, fy, box_arg);
        rad->clear_stops();
    }
    // Stops come only from the first element in the chain that has stop children; stops on later
    // elements are ignored.
    for (xml_node* e : chain)
        if (collect_stops(st, e, lin, rad) > 0) break;
    // The colour table is built after the stops have been added, so that it reflects the stops set
    // just above.
    if (lin) lin->build_color_table();
    else rad->build_color_table();
    return true;
}

} // namespace morvane::svg
