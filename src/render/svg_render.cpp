/*
 * Paints SVG elements as the render walk reaches them, keeping the inherited state of each open
 * element in a per-pass record. For each element, visit saves the current state and fills a
 * property table from the element's value records, plus style-sheet results when present. It then
 * copies into the state the property groups the element's kind takes, and decides whether to skip,
 * only descend, or draw and descend. begin_children pushes the state after the visit, end_children
 * closes the element's clip and mask and restores the parent's state, and end_leaf restores the
 * state saved before the visit. Nested passes swap m_pass for a fresh record and put the previous
 * one back afterwards.
 */
#include "render/svg_render.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "backend/render_agg.h"
#include "core/check.h"
#include "core/types_data.h"
#include "render/svg_resources.h"
#include "svg/svg_colors.h"
#include "svg/svg_properties.h"

namespace morvane::svg {
namespace {

// Property groups an element takes into its state.
enum group_bits : std::uint16_t {
    g_transform = 1 << 0,
    g_color = 1 << 1,
    g_fill_stroke = 1 << 2,
    g_font = 1 << 3,
    g_stop = 1 << 4,
    g_opacity = 1 << 5,
    g_marker = 1 << 6,
    g_image = 1 << 7,
    // Every group except the transform. The container and viewport elements take all of them, with
    // g_transform added where the element can carry one.
    g_viewport = g_color | g_fill_stroke | g_font | g_stop | g_opacity | g_marker | g_image,
};

struct element_groups {
    svg_element_id element;
    std::uint16_t groups;
};

// An element missing from this table takes no groups (groups_of returns 0). It keeps the inherited
// state unchanged; only its display and conditional attributes are still read in visit.
constexpr element_groups k_element_groups[] = {
    {elem::a, g_transform | g_viewport},
    {elem::g, g_transform | g_viewport},
    {elem::switch_, g_transform | g_viewport},
    {elem::use, g_transform | g_viewport},
    {elem::circle, g_transform | g_color | g_fill_stroke | g_font | g_opacity},
    {elem::ellipse, g_transform | g_color | g_fill_stroke | g_font | g_opacity},
    {elem::rect, g_transform | g_color | g_fill_stroke | g_font | g_opacity},
    {elem::clip_path, g_viewport},
    {elem::defs, g_viewport},
    {elem::marker, g_viewport},
    {elem::mask, g_viewport},
    {elem::pattern, g_viewport},
    {elem::svg, g_viewport},
    {elem::symbol, g_viewport},
    {elem::image, g_transform | g_color | g_font | g_opacity | g_image},
    {elem::line, g_transform | g_color | g_fill_stroke | g_font | g_opacity | g_marker},
    {elem::path, g_transform | g_color | g_fill_stroke | g_font | g_opacity | g_marker},
    {elem::polygon, g_transform | g_color | g_fill_stroke | g_font | g_opacity | g_marker},
    {elem::polyline, g_transform | g_color | g_fill_stroke | g_font | g_opacity | g_marker},
    {elem::linear_gradient, g_color | g_stop | g_opacity},
    {elem::radial_gradient, g_color | g_stop | g_opacity},
    {elem::stop, g_color | g_stop},
    {elem::text, g_transform | g_color | g_fill_stroke | g_font | g_opacity},
    {elem::text_area, g_transform | g_color | g_fill_stroke | g_font | g_opacity},
    {elem::text_path, g_color | g_fill_stroke | g_font | g_opacity},
    {elem::tref, g_color | g_fill_stroke | g_font | g_opacity},
    {elem::tspan, g_color | g_fill_stroke | g_font | g_opacity},
};

// A linear scan run once per visit; an element listed twice would get its first entry.
std::uint16_t groups_of(svg_element_id id)
{
    for (const element_groups& e : k_element_groups)
        if (e.element == id) return e.groups;
    return 0;
}

// Keyword codes of the stored property payloads the renderer tests.
constexpr std::uint8_t k_display_none = 16;
// Also the fallback passed to byte_of, so a display record without a payload byte counts as
// inherit and is not taken.
constexpr std::uint8_t k_display_inherit = 17;
constexpr std::uint8_t k_overflow_inherit = 4;
// An opacity record whose first byte is this code carries the opacity in its second byte, scaled
// so that 255 is full.
constexpr std::uint8_t k_opacity_value = 1;

// Image counts as a shape here, so a hidden image target is still skipped.
bool is_shape(svg_element_id id)
{
    switch (id) {
    case elem::circle: case elem::ellipse: case elem::image: case elem::line: case elem::path:
    case elem::polygon: case elem::polyline: case elem::rect:
        return true;
    default:
        return false;
    }
}

// The a element is listed because it can sit inside text; visit also calls render_text for it.
bool is_text_element(svg_element_id id)
{
    switch (id) {
    case elem::a: case elem::alt_glyph: case elem::text: case elem::text_area: case elem::text_path:
    case elem::tref: case elem::tspan:
        return true;
    default:
        return false;
    }
}

// Returns 0 for text, comments, unknown elements and elements of other namespaces. visit's default
// case then skips the node and its subtree.
svg_element_id svg_id_of(const xml_node* node)
{
    if (node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

// Whether the result a primitive input names carries SourceGraphic's
// colours: the source itself, or a result made from it. SourceAlpha and the
// background, fill and stroke inputs carry none; an input left out, or
// naming no earlier result, is the previous primitive's result (SourceGraphic
// for the first).
struct filter_results {
    std::unordered_map<std::u16string, bool> named; // the last primitive of each name wins
    // The first primitive's default input is SourceGraphic, so the chain starts out carrying the
    // source.
    bool previous = true;

    // The keywords are tested before the named results, so a primitive whose result is named
    // "SourceGraphic" cannot change what that input means. Example: in="blur" after a primitive
    // with result="blur" that carried the source gives true.
    bool carries_source(const std::u16string& in) const
    {
        if (in.empty()) return previous;
        if (in == u"SourceGraphic") return true;
        if (in == u"SourceAlpha" || in == u"BackgroundImage" || in == u"BackgroundAlpha" || in == u"FillPaint" ||
            in == u"StrokePaint")
            return false;
        const auto it = named.find(in);
        return it != named.end() ? it->second : previous;
    }
};

// Whether the output of `filter` (its last primitive) can hold the colours
// of the element it applies to. A filter without primitives, or one that
// inherits them from another, is taken to show it: the element is then
// painted as if it had no filter, as every other one is.
bool filter_shows_source(storage_xml& storage, xml_node* filter)
{
    filter_results results;
    bool any = false;
    const auto text_of = [&storage](xml_node* element, std::u16string_view name) {
        return trimmed_attribute(storage, element, name).value_or(std::u16string());
    };
    for (xml_node* c = filter->first_child; c; c = c->next_sibling) {
        const svg_element_id id = svg_id_of(c);
        // Only the ids from fe_blend to fe_turbulence count as primitives; any other child, such
        // as a description, is passed over without touching the chain.
        if (id < elem::fe_blend || id > elem::fe_turbulence) continue;
        bool shows = false;
        switch (id) {
        case elem::fe_flood:
        case elem::fe_image:
        case elem::fe_turbulence:
            // Made from nothing of the element.
            break;
        case elem::fe_diffuse_lighting:
        case elem::fe_specular_lighting:
            // Light shaped by the input's alpha, in the light's colour.
            break;
        case elem::fe_distant_light:
        case elem::fe_point_light:
        case elem::fe_spot_light:
        case elem::fe_func_a:
        case elem::fe_func_b:
        case elem::fe_func_g:
        case elem::fe_func_r:
        case elem::fe_merge_node:
            continue; // parts of another primitive
        case elem::fe_merge:
            // A merge carries the source when any of its nodes takes an input that carries it.
            for (xml_node* n = c->first_child; n && !shows; n = n->next_sibling)
                if (svg_id_of(n) == elem::fe_merge_node && results.carries_source(text_of(n, u"in")))
                    shows = true;
            break;
        case elem::fe_blend:
        case elem::fe_composite:
        case elem::fe_displacement_map:
            // Two-input primitives carry the source if either input does.
            shows = results.carries_source(text_of(c, u"in")) ||
                    results.carries_source(text_of(c, u"in2"));
            break;
        default:
            // Single-input primitives, such as a blur or an offset, pass on whatever their input
            // carries.
            shows = results.carries_source(text_of(c, u"in"));
            break;
        }
        // Set for every primitive, including those that carry nothing, so a filter made only of
        // floods is judged and not treated as empty.
        any = true;
        const std::u16string name = text_of(c, u"result");
        // A primitive without a result name is not recorded; a later input naming it falls back to
        // the previous result.
        if (!name.empty()) results.named[name] = shows;
        results.previous = shows;
    }
    // Example: feFlood result="f" followed by feComposite in="f" in2="SourceAlpha". The flood
    // gives false, the composite gives false || false, so the function returns false and the
    // element is hidden.
    return !any || results.previous;
}

std::uint8_t byte_of(value_ref v, std::uint8_t fallback)
{
    // A missing record or an empty payload yields the fallback.
    return v && v.size >= 1 ? v.data[0] : fallback;
}

bool rects_touch(const rect& a, const rect& b)
{
    // Edges are inclusive: rectangles that share only an edge or a corner count as touching. Both
    // rectangles are read with x1 <= x2 and y1 <= y2.
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

} // namespace

svg_renderer::svg_renderer(render_manager* manager, svg_resources* resources, svg_layouter* layouter)
    : m_manager(manager), m_resources(resources), m_layouter(layouter), m_pass(&m_root_pass)
{
    // The root pass record lives in the renderer and is never deleted; nested passes replace
    // m_pass with a heap record.
    m_root_pass.stack.reserve(4);
}

svg_renderer::~svg_renderer() = default;

render_pass* svg_renderer::begin_nested_pass()
{
    // The returned record must be handed back to end_nested_pass, which is the only place the new
    // record is freed.
    render_pass* previous = m_pass;
    m_pass = new render_pass;
    m_pass->stack.reserve(4);
    return previous;
}

void svg_renderer::end_nested_pass(render_pass* previous)
{
    // Only a heap record is deleted. A null previous falls back to the root record, so m_pass is
    // never left dangling.
    if (m_pass != &m_root_pass) delete m_pass;
    m_pass = previous ? previous : &m_root_pass;
}

bool svg_renderer::begin_children(render_request&, xml_node* element)
{
    if (xml_is_element(element->data.kind)) {
        // States are copied, never allocated per element; the stack keeps its
        // room between elements and grows geometrically with the depth.
        m_pass->stack.push_back(m_pass->current);
    }
    return true;
}

// Runs on the current state, which the callers have restored to the closing element's state. That
// state's flags were cleared at the start of its visit, so only what this element pushed is
// undone.
void svg_renderer::close_element()
{
    render_state& s = m_pass->current;
    // A clip owned by the context is popped before the renderer's own clip and mask, the reverse
    // of the order they were set up.
    if (s.own_clip_pushed) {
        if (m_context) m_context->pop_clip();
        s.own_clip_pushed = false;
    }
    if (s.clip_pushed || s.mask_set) {
        if (m_context) {
            if (s.clip_pushed) {
                m_context->pop_clip();
                release_clip();
            }
            if (s.mask_set) release_mask(m_context);
        }
        // With no context nothing can be popped, yet the flags are still cleared so the state does
        // not carry them to a later element.
        s.clip_pushed = s.mask_set = false;
    }
}

void svg_renderer::end_children(render_request& request, xml_node* element)
{
    m_context = request.context;
    // Text decorations are finished before the element's clip and mask are removed, so they are
    // drawn under the same clip and mask.
    if (m_pass->text_layout) end_text_part(request, element);
    close_element();
    // Text layout data ends with the text element that opened it, not with its parts.
    if (m_pass->text_element == element) {
        m_pass->text_element = nullptr;
        m_pass->text_layout = nullptr;
    }
    // Pops this element's own entry, then makes the parent's pushed state current. Example: with
    // the stack [svg, g] at the end of g, the g entry is popped and current becomes the svg entry.
    // At the outermost element the stack empties and current keeps its value until the next pass
    // start resets it.
    if (!m_pass->stack.empty()) m_pass->stack.pop_back();
    if (!m_pass->stack.empty()) m_pass->current = m_pass->stack.back();
}

void svg_renderer::end_leaf(render_request& request, xml_node* element)
{
    m_context = request.context;
    close_element();
    if (m_pass->text_element == element) {
        m_pass->text_element = nullptr;
        m_pass->text_layout = nullptr;
    }
    // The leaf's properties, matrix and flags are dropped, so the next sibling starts from the
    // parent's state.
    m_pass->current = m_pass->saved;
}

void svg_renderer::fill_property_table(const storage_xml& storage, xml_node* element)
{
    render_pass& p = *m_pass;
    clear_property_table();
    xml_node* container = element->first_child;
    // With no record container the table stays empty and the element inherits everything.
    if (!container || container->data.kind != xt_record_container) return;
    bool has_stylesheet_layer = false;
    // Records are kept sorted by rank with the highest last: walking
    // backwards, the first record seen for an identifier wins the cascade.
    for (xml_node* r = container->last_child; r; r = r->prev_sibling) {
        const xml_node_data& d = r->data;
        // A record must hold at least its two-byte identifier.
        if (d.size() < 2) continue;
        if (d.kind == layer_stylesheet) {
            has_stylesheet_layer = true;
            continue;
        }
        if (d.kind != layer_attribute && d.kind != layer_inline && d.kind != layer_animated &&
            d.kind != layer_geometry)
            continue;
        const std::uint16_t id = get_u16(d.bytes());
        // Identifiers beyond the table are ignored.
        if (id >= k_property_table_size || p.table[id]) continue;
        // The payload points into the storage and stays valid only for the pass.
        p.table[id] = {d.bytes() + 2, d.size() - 2};
        // filled lists the entries to clear, so clearing does not sweep all 266 slots each visit.
        p.filled.push_back(id);
    }
    // Style-sheet records are never read directly; their presence triggers the cascade lookup
    // below for 31 properties. transform is not among them and comes from records only.
    if (!has_stylesheet_layer) return;
    // Style-sheet declarations rank between attributes and inline style; the
    // shared cascade lookup settles the properties the renderer reads.
    static constexpr std::uint16_t k_css_ids[] = {
        attr::clip, attr::clip_path, attr::color, attr::display, attr::fill, attr::fill_opacity, attr::fill_rule,
        attr::filter, attr::font_size, attr::marker, attr::marker_end, attr::marker_mid, attr::marker_start, attr::mask,
        attr::opacity, attr::overflow, attr::pointer_events, attr::shape_rendering, attr::stop_color,
        attr::stop_opacity, attr::stroke, attr::stroke_dasharray, attr::stroke_dashoffset, attr::stroke_linecap,
        attr::stroke_linejoin, attr::stroke_miterlimit, attr::stroke_opacity, attr::stroke_width,
        attr::viewport_fill, attr::viewport_fill_opacity, attr::visibility};
    constexpr std::size_t n = sizeof k_css_ids / sizeof k_css_ids[0];
    property_value values[n];
    get_properties(storage, node_handle(element), k_css_ids, values, n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t id = k_css_ids[i];
        if (!values[i]) continue;
        // Pushed only when the entry was empty, so filled holds no duplicates; the cascade result
        // then replaces any record value.
        if (!p.table[id]) p.filled.push_back(id);
        p.table[id] = {values[i].data, values[i].size};
    }
}

void svg_renderer::clear_property_table()
{
    for (std::uint16_t id : m_pass->filled) m_pass->table[id] = {};
    m_pass->filled.clear();
}

void svg_renderer::take_properties(svg_element_id id, bool rendering)
{
    const std::uint16_t groups = groups_of(id);
    render_state& s = m_pass->current;
    const value_ref* t = m_pass->table;
    // Only a present record overwrites a field, so an absent property keeps the value inherited in
    // the current state.
    auto take = [&](value_ref& field, std::uint16_t attribute) {
        if (t[attribute]) field = t[attribute];
    };
    // The matrix is composed only while rendering, so ancestors walked on the way to a target do
    // not move it off the request's matrix.
    if ((groups & g_transform) && rendering && t[attr::transform].size >= k_matrix_size)
        s.matrix = multiply(get_matrix(t[attr::transform].data), s.matrix);
    if (groups & g_color) take(s.color, attr::color);
    if (groups & g_fill_stroke) {
        take(s.fill, attr::fill);
        take(s.stroke, attr::stroke);
        take(s.stroke_dasharray, attr::stroke_dasharray);
        take(s.fill_opacity, attr::fill_opacity);
        take(s.fill_rule, attr::fill_rule);
        take(s.stroke_opacity, attr::stroke_opacity);
        take(s.stroke_dashoffset, attr::stroke_dashoffset);
        take(s.stroke_linecap, attr::stroke_linecap);
        take(s.stroke_linejoin, attr::stroke_linejoin);
        take(s.stroke_miterlimit, attr::stroke_miterlimit);
        take(s.stroke_width, attr::stroke_width);
    }
    if (groups & g_font) {
        const value_ref fs = t[attr::font_size];
        if (fs) {
            resolve_font_size(fs.data, fs.size, s.lengths);
        } else if (s.lengths.font_size == 0) {
            s.lengths.font_size = 12;
            s.lengths.x_height = 6;
        }
    }
    if (groups & g_stop) {
        const value_ref sc = t[attr::stop_color];
        // An inherit stop colour leaves the inherited value in place, as does a stop-opacity
        // record whose first byte is 0.
        if (sc && !(sc.size >= 1 && sc.data[0] == paint_inherit)) s.stop_color = sc;
        const value_ref so = t[attr::stop_opacity];
        if (so && so.size >= 1 && so.data[0] != 0) s.stop_opacity = so;
    }
    if (groups & g_opacity) {
        take(s.shape_rendering, attr::shape_rendering);
        take(s.visibility, attr::visibility);
        take(s.pointer_events, attr::pointer_events);
        const value_ref op = t[attr::opacity];
        // Unlike the other fields, this one is overwritten even when absent, so it always holds
        // the element's own record rather than an ancestor's.
        s.opacity_record = op;
        // A full accumulated opacity takes the value as it is, as paints do:
        // opacity 1 stays 255, and 0.5 in a group over fill-opacity 0.5 gives
        // (127 * 127) >> 8.
        if (op && op.size >= 2 && op.data[0] == k_opacity_value)
            s.opacity = s.opacity == 255 ? op.data[1]
                                         : static_cast<std::uint8_t>((unsigned(op.data[1]) * s.opacity) >> 8);
    }
    if (groups & g_marker) {
        take(s.marker, attr::marker);
        take(s.marker_end, attr::marker_end);
        take(s.marker_mid, attr::marker_mid);
        take(s.marker_start, attr::marker_start);
    }
    if (groups & g_image) {
        take(s.clip, attr::clip);
        const value_ref ov = t[attr::overflow];
        // An overflow of inherit, or a record without a payload byte, keeps the inherited value.
        if (ov && byte_of(ov, k_overflow_inherit) != k_overflow_inherit) s.overflow = ov;
        take(s.viewport_fill, attr::viewport_fill);
        take(s.viewport_fill_opacity, attr::viewport_fill_opacity);
    }
}

xml_node* svg_renderer::visit(render_request& request, xml_node* node)
{
    if (!xml_is_element(node->data.kind)) return node;
    render_pass& p = *m_pass;
    m_context = request.context;
    // Saved before anything changes, so end_leaf can return to the parent's state.
    p.saved = p.current;
    // The flags are cleared so that closing this element never pops a clip or mask its parent set.
    p.current.clip_pushed = p.current.mask_set = p.current.own_clip_pushed = false;

    // The first element of a pass, or a top-level sibling once the stack has emptied again. A
    // nested pass starting from a state marked nested keeps what it was given.
    if (p.stack.empty() && !p.current.nested) {
        // The start of a pass: a viewport the size of the drawing surface.
        if (!request.outer) {
            // Only the engine's own pass resets these, so nested passes share the instance budget
            // and the filter judgements of the whole paint.
            m_instances = 0;
            m_outer_images.clear();
            m_filters_hiding.clear(); // the document may have changed since the last paint
        }
        p.current = render_state{};
        p.current.matrix = request.matrix;
        clear_property_table();
        double w = 0, h = 0;
        if (request.context && request.context->surface()) {
            w = request.context->surface()->width();
            h = request.context->surface()->height();
        }
        establish_viewport(0, 0, w, h, nullptr, request);
        p.current.clip_box = {0, 0, w, h};
    }

    if (request.storage) fill_property_table(*request.storage, node);
    const svg_element_id id = svg_id_of(node);
    // Nodes before the target are walked only to gather inherited state; nothing is drawn for
    // them.
    const bool rendering = !request.target || request.inside_target;
    const bool is_target = node == request.target;
    // Returning the next sibling ends this node as a leaf, skipping its subtree.
    xml_node* const skip = node->next_sibling;
    take_properties(id, rendering);

    // Display and conditions.
    const value_ref display = p.table[attr::display];
    if (display && byte_of(display, k_display_inherit) != k_display_inherit) p.current.display = display;
    bool hidden = byte_of(p.current.display, 0) == k_display_none;
    for (std::uint16_t test : {attr::required_features, attr::required_extensions, attr::system_language}) {
        const value_ref v = p.table[test];
        // A conditional attribute whose first payload byte is not 1 hides the element; a record
        // without a payload byte counts as passing.
        if (v && byte_of(v, 1) != 1) hidden = true;
    }
    // A target drawn by a nested pass for what it defines (a clip path, a
    // gradient, a marker...) is drawn whatever its display; content drawn
    // through use or switch is hidden as it would be in place.
    if (hidden && (!is_target || is_shape(id) || is_text_element(id) || id == elem::g || id == elem::svg ||
                   id == elem::use || id == elem::switch_))
        return skip;

    // Dispatch by element.
    switch (id) {
    case elem::a:
    case elem::g:
    case elem::svg:
    case elem::switch_:
        // While not rendering, containers are only descended, so a target inside them can still be
        // reached.
        if (!rendering) return node;
        break;
    case elem::defs:
        // defs is descended only when a target is requested, since the target may live inside it.
        return request.target ? node : skip;
    case elem::clip_path:
    case elem::marker:
    case elem::mask:
    case elem::pattern:
    case elem::symbol:
        // Besides being the target itself, these are entered only inside a targeted nested pass
        // that is filling a gradient, running a use or drawing a marker.
        if (!is_target && !(request.target && (p.gradient || !p.uses.empty() || p.marker))) return skip;
        if (!rendering) return node;
        break;
    case elem::linear_gradient:
    case elem::radial_gradient:
        // Gradients are drawn only as the target of their own pass.
        if (!is_target) return skip;
        break;
    case elem::stop:
        // Outside a targeted, rendering pass the stop is passed through without applying the
        // context; otherwise it is ended as a leaf below.
        if (!(request.target && rendering)) return node;
        break;
    default:
        // Unknown elements are skipped together with their subtree.
        if (!is_shape(id) && !is_text_element(id) && id != elem::use) return skip;
        if (!rendering) return node;
        break;
    }

    if ((is_shape(id) || id == elem::text || id == elem::use || id == elem::image || id == elem::g ||
         id == elem::svg || id == elem::a || id == elem::switch_) &&
        filter_hides_element(request))
        return skip;

    // Culling by the cached device box. Boxes are cached under the view, so
    // only the engine's own pass (no outer renderer) can use them.
    if (!is_target && !request.outer && request.storage) {
        rect device;
        if (get_box(*request.storage, node_handle(node), true, device) && !visible_in_pass(request, device))
            return skip;
    }

    apply_context(request);
    // Parts of a text take no clip path or mask of their own.
    if (!p.text_layout || id == elem::text || id == elem::text_area) {
        apply_clip_path(request, node);
        apply_mask(request, node);
    }

    bool descend = false;
    switch (id) {
    case elem::a:
        render_text(request, node, id);
        descend = true;
        break;
    case elem::g:
        descend = true;
        break;
    case elem::circle:
    case elem::ellipse:
    case elem::rect:
    case elem::line:
    case elem::path:
    case elem::polygon:
    case elem::polyline:
        descend = render_shape(request, node, id);
        break;
    case elem::svg:
    case elem::symbol:
        descend = render_viewport_element(request, node, id);
        break;
    case elem::linear_gradient:
    case elem::radial_gradient:
        descend = p.gradient != nullptr;
        break;
    case elem::stop:
        descend = false; // stops are collected by the gradient stage
        break;
    case elem::pattern:
        descend = render_pattern_tile(request, node);
        break;
    case elem::clip_path:
        descend = false;
        break;
    case elem::mask:
        descend = !p.masks.empty();
        break;
    case elem::marker:
        descend = marker_viewport(request, node);
        break;
    case elem::use:
        descend = draw_use(request, node);
        break;
    case elem::switch_:
        descend = draw_switch(request, node);
        break;
    case elem::image:
        descend = draw_image(request, node);
        break;
    default:
        descend = render_text(request, node, id);
        break;
    }
    // Returning the node lets the walk call begin_children; returning the sibling makes it call
    // end_leaf instead.
    return descend ? node : skip;
}

bool svg_renderer::visible_in_pass(const render_request& request, const rect& box) const
{
    const rect& clip = m_pass->current.clip_box;
    // A clip box with zero width or height counts as no clip, not only the all-zero one.
    if (clip.x1 != clip.x2 && clip.y1 != clip.y2 && !rects_touch(box, clip)) return false;
    // Any overlapping update rectangle makes the box visible; an empty list means everything is
    // drawn.
    if (request.update_rects && !request.update_rects->empty()) {
        for (const device_rect& r : *request.update_rects)
            if (rects_touch(box, rect{double(r.left), double(r.top), double(r.right), double(r.bottom)}))
                return true;
        return false;
    }
    return true;
}

bool svg_renderer::visible_in_pass_user(const render_request& request, const rect& user) const
{
    // Only a box collapsed to a point is culled here; a horizontal line with zero height still
    // passes.
    if (user.x1 == user.x2 && user.y1 == user.y2) return false;
    const render_state& s = m_pass->current;
    double margin = 0;
    if (s.stroke && byte_of(s.stroke, paint_none) != paint_none) {
        const length_value* w = nullptr;
        length_value lv;
        if (s.stroke_width.size >= k_length_size) {
            lv = get_length(s.stroke_width.data);
            w = &lv;
        }
        // Half the stroke width is given as margin, defaulting to 1 px when no width record is
        // present. Example: a stroke width of 4 gives a margin of 2.
        margin = resolve_length(w, 1, unit_px, axis_diagonal, s.lengths) / 2;
    }
    return visible_in_pass(request, map_rect(user, s.matrix, margin));
}

void svg_renderer::apply_context(render_request& request)
{
    rcontext_agg* c = request.context;
    if (!c) return;
    const render_state& s = m_pass->current;
    const double m[6] = {s.matrix.a, s.matrix.b, s.matrix.c, s.matrix.d, s.matrix.e, s.matrix.f};
    c->set_transform(m);
    const rect& b = s.clip_box;
    // An all-zero clip box means no clip, matching render_state's convention.
    if (b.x1 == 0 && b.y1 == 0 && b.x2 == 0 && b.y2 == 0)
        c->reset_clip_box();
    else
        c->set_clip_box(b.x1, b.y1, b.x2, b.y2);
}

double svg_renderer::length_of(std::uint16_t id, double default_value, std::uint8_t default_unit,
                               length_axis axis) const
{
    const value_ref v = m_pass->table[id];
    // A record shorter than a stored length is treated as absent, so the default value and unit
    // apply.
    if (v.size >= k_length_size) {
        const length_value lv = get_length(v.data);
        return resolve_length(&lv, default_value, default_unit, axis, m_pass->current.lengths);
    }
    return resolve_length(nullptr, default_value, default_unit, axis, m_pass->current.lengths);
}


bool svg_renderer::filter_hides_element(const render_request& request)
{
    const value_ref v = m_pass->table[attr::filter];
    // Only fragment references are judged; any other filter value leaves the element painted.
    if (!request.storage || !v || v.data[0] != iri_fragment) return false;
    xml_node* filter = resolve_fragment(*request.storage, v.data, v.size);
    if (!filter || svg_id_of(filter) != elem::filter) return false;
    // Judged once a paint: many elements may share one filter.
    const auto [at, added] = m_filters_hiding.try_emplace(filter, false);
    if (added) at->second = !filter_shows_source(*request.storage, filter);
    return at->second;
}

} // namespace morvane::svg
