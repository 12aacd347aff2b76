/*
 * Plugs SVG handling into the engine and turns document changes into relayout and repaint work.
 * Constant tables classify attributes and elements, and attribute_effect folds them into the
 * geometry record bits that a change drops, or into attr_effect_ignored. svg_implementor::attach
 * builds the document model, the optional script listener, the layouter, the optional DOM factory,
 * the font resolver, the update listener and the renderer, and registers each with the storage,
 * view, DOM or render manager; detach unregisters and destroys them one by one.
 * svg_update_listener repaints an element's old cached device box, drops the affected records,
 * lays the element out again and repaints its new box, asking for a full update whenever a box is
 * missing.
 */
#include "core/svg_listeners.h"

#include "core/check.h"
#include "core/resource_context.h"
#include "css/css_engine.h"
#include "dom/dom_events.h"
#include "dom/dom_svg.h"
#include "fonts/svg_font.h"
#include "layout/svg_layout.h"
#include "layout/svg_utils.h"
#include "render/render_manager.h"
#include "svg/svg_storage.h"
#include "svg/svg_properties.h"

namespace morvane::svg {

namespace {

// ---- Invalidation tables ---------------------------------------------------

// Attributes without effect on rendering: changing them repaints nothing.
constexpr svg_attribute_id k_ignored_attributes[] = {
    attr::accent_height, attr::accumulate, attr::alignment_baseline, attr::alphabetic, attr::amplitude,
    attr::arabic_form, attr::ascent, attr::attribute_name, attr::attribute_type, attr::azimuth,
    attr::base_frequency, attr::base_profile, attr::baseline_shift, attr::bbox, attr::bias, attr::by,
    attr::calc_mode, attr::cap_height, attr::color_interpolation, attr::color_interpolation_filters,
    attr::color_profile, attr::color_rendering, attr::content_script_type, attr::content_style_type,
    attr::cursor, attr::dur, attr::end, attr::external_resources_required, attr::key_points, attr::key_splines,
    attr::key_times, attr::max, attr::media, attr::method, attr::min, attr::mode, attr::repeat_count,
    attr::repeat_dur, attr::restart, attr::title, attr::zoom_and_pan,
};

// One row of k_rules. attribute_effect ORs the records of every matching row, so an attribute can
// collect bits both from an any-element row (element 0) and from an element-specific row.
struct attribute_rule {
    svg_element_id element; // 0: any element
    svg_attribute_id attribute;
    std::uint8_t records;   // geom_bit_*
};

// Geometry change: the fill and device boxes go, while the matrix and viewport records stay.
constexpr std::uint8_t k_shape = geom_bit_fill_box | geom_bit_device_box;
// Coordinate-system change: the device box, matrix and viewport go, while the fill box record
// stays.
constexpr std::uint8_t k_coords = geom_bit_device_box | geom_bit_matrix | geom_bit_viewport;
// Stroke or font change: only the device box goes, and the fill box record stays.
constexpr std::uint8_t k_stroke = geom_bit_device_box;

// Which cached records an attribute change drops. Geometry attributes drop
// the boxes; coordinate-system attributes the device box, matrix and
// viewport; stroke and font attributes the device box.
constexpr attribute_rule k_rules[] = {
    {0, attr::display, k_shape},
    // "style" and "class" can change any property (display, font size, stroke
    // width), so they are treated as geometry changes.
    {0, attr::style, k_shape},
    {0, attr::class_, k_shape},
    {0, attr::font_family, k_stroke},
    {0, attr::font_size, k_stroke},
    {0, attr::font_style, k_stroke},
    {0, attr::font_weight, k_stroke},
    {0, attr::stroke_width, k_stroke},
    {0, attr::text_decoration, k_stroke},
    {elem::circle, attr::cx, k_shape}, {elem::circle, attr::cy, k_shape}, {elem::circle, attr::r, k_shape},
    {elem::ellipse, attr::cx, k_shape}, {elem::ellipse, attr::cy, k_shape},
    {elem::ellipse, attr::rx, k_shape}, {elem::ellipse, attr::ry, k_shape},
    {elem::image, attr::x, k_shape}, {elem::image, attr::y, k_shape},
    {elem::image, attr::width, k_shape}, {elem::image, attr::height, k_shape},
    {elem::rect, attr::x, k_shape}, {elem::rect, attr::y, k_shape},
    {elem::rect, attr::width, k_shape}, {elem::rect, attr::height, k_shape},
    {elem::use, attr::x, k_shape}, {elem::use, attr::y, k_shape},
    {elem::use, attr::width, k_shape}, {elem::use, attr::height, k_shape},
    {elem::line, attr::x1, k_shape}, {elem::line, attr::y1, k_shape},
    {elem::line, attr::x2, k_shape}, {elem::line, attr::y2, k_shape},
    {elem::path, attr::d, k_shape},
    {elem::polygon, attr::points, k_shape}, {elem::polyline, attr::points, k_shape},
    {elem::text, attr::x, k_shape}, {elem::text, attr::y, k_shape}, {elem::text, attr::dx, k_shape},
    {elem::text, attr::dy, k_shape}, {elem::text, attr::rotate, k_shape},
    {elem::tref, attr::x, k_shape}, {elem::tref, attr::y, k_shape}, {elem::tref, attr::dx, k_shape},
    {elem::tref, attr::dy, k_shape}, {elem::tref, attr::rotate, k_shape},
    {elem::tspan, attr::x, k_shape}, {elem::tspan, attr::y, k_shape}, {elem::tspan, attr::dx, k_shape},
    {elem::tspan, attr::dy, k_shape}, {elem::tspan, attr::rotate, k_shape},
    {elem::text_path, attr::start_offset, k_shape},
    {elem::marker, attr::marker_width, k_coords}, {elem::marker, attr::marker_height, k_coords},
    {elem::marker, attr::marker_units, k_coords}, {elem::marker, attr::ref_x, k_coords},
    {elem::marker, attr::ref_y, k_coords}, {elem::marker, attr::view_box, k_coords},
    {elem::marker, attr::preserve_aspect_ratio, k_coords},
    {elem::pattern, attr::x, k_coords}, {elem::pattern, attr::y, k_coords},
    {elem::pattern, attr::width, k_coords}, {elem::pattern, attr::height, k_coords},
    {elem::pattern, attr::pattern_units, k_coords}, {elem::pattern, attr::pattern_content_units, k_coords},
    {elem::pattern, attr::pattern_transform, k_coords}, {elem::pattern, attr::view_box, k_coords},
    {elem::pattern, attr::preserve_aspect_ratio, k_coords},
    {elem::svg, attr::x, k_coords}, {elem::svg, attr::y, k_coords},
    {elem::svg, attr::width, k_coords}, {elem::svg, attr::height, k_coords},
    {elem::svg, attr::view_box, k_coords}, {elem::svg, attr::preserve_aspect_ratio, k_coords},
};

// Elements whose "transform" is a coordinate-system change.
constexpr svg_element_id k_transformable[] = {
    elem::a,     elem::circle,  elem::clip_path, elem::defs,    elem::ellipse,  elem::foreign_object,
    elem::g,     elem::image,   elem::line,      elem::path,    elem::polygon,  elem::polyline,
    elem::rect,  elem::switch_, elem::text,      elem::use,
};

// Elements that neither draw nor take part in boxes.
constexpr svg_element_id k_unrendered[] = {
    elem::animate,  elem::animate_color, elem::animate_motion, elem::animate_transform, elem::animation,
    elem::audio,    elem::cursor,        elem::definition_src, elem::desc,              elem::discard,
    elem::handler,  elem::metadata,      elem::mpath,          elem::prefetch,          elem::script,
    elem::set,      elem::title,         elem::view,
};

// Elements whose character data is text content.
constexpr svg_element_id k_text_content[] = {elem::a,         elem::alt_glyph, elem::text, elem::text_area,
                                             elem::text_path, elem::tref,      elem::tspan};

// Scans a fixed array linearly. N comes from the array's type, so only real arrays can be passed,
// not pointers.
template <std::size_t N, class T>
bool contains(const T (&list)[N], T value)
{
    for (const T& v : list)
        if (v == value) return true;
    return false;
}

// Cursor ids by "cursor" keyword code 0..15 ("auto" first).
constexpr int k_cursor_ids[] = {20, 8, 0, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 6, 18, 19};

} // namespace

// The checks run in a fixed order, and the first three return early: an attribute in
// k_ignored_attributes, one in the event-attribute id range, or xlink:href on an a element is
// ignored whatever k_rules says. Otherwise the matching rows are ORed. Examples: cx on circle
// gives k_shape, and style on rect gives k_shape from the any-element row. An attribute with no
// row gives 0, so attribute_changed only repaints the old box. Rule bits are uint8_t, so they
// never reach attr_effect_ignored (0x100).
std::uint16_t attribute_effect(svg_element_id element, svg_attribute_id attribute) noexcept
{
    if (contains(k_ignored_attributes, attribute)) return attr_effect_ignored;
    // Relies on the event attributes having contiguous ids from onfocusin to onend.
    if (attribute >= attr::onfocusin && attribute <= attr::onend) return attr_effect_ignored;
    if (attribute == attr::xlink_href && element == elem::a) return attr_effect_ignored;
    // On the listed elements, transform returns k_coords directly. Elsewhere it falls through to
    // k_rules, which has no transform row, so the result is 0.
    if (attribute == attr::transform && contains(k_transformable, element)) return k_coords;
    std::uint16_t bits = 0;
    for (const attribute_rule& r : k_rules)
        if (r.attribute == attribute && (r.element == 0 || r.element == element)) bits |= r.records;
    return bits;
}

// Any id not in k_unrendered counts as rendered, including 0, so callers reject non-SVG ids (0)
// before asking.
bool is_rendered_element(svg_element_id element) noexcept { return !contains(k_unrendered, element); }

// ---- Implementor -----------------------------------------------------------

svg_implementor::svg_implementor() = default;

// attach sets m_attached only after it succeeds, so a failed attach leaves nothing for detach to
// undo.
svg_implementor::~svg_implementor()
{
    if (m_attached) detach();
}

bool svg_implementor::attach(const implementor_context& context, std::uint8_t& namespace_id_out)
{
    // This is checked before anything is registered or created, so a false return leaves the
    // storage and the context untouched.
    if (!context.storage || !context.css || !context.resources || !context.renderer) return false;
    storage_xml& storage = *context.storage;
    storage.register_namespace(ns_uri_svg, ns_svg);

    // The document model is the first SVG consumer of the storage, so a
    // change is parsed into records before layout sees it. It tells the
    // render resources when a resource element goes.
    m_resources = make_render_resources(storage);
    // The model gets no add_consumer call here: make_document_model registers it with the storage,
    // and detach removes it.
    m_storage_model = make_document_model(storage, context.css, context.fonts, m_resources.get());
    // With a DOM and its event system, the SVG event types; with a script
    // host as well, the listener that runs script elements. It watches the
    // view for the end of loading before the update listener does, so that
    // scripts run while repaints are still held back.
    if (context.dom && context.dom->events()) {
        // The SVG event types are registered with the DOM's event system even when there is no
        // script host.
        dom::events::register_svg_event_types(*context.dom->events());
        if (context.script_host) {
            m_script_listener = std::make_unique<svg_script_listener>(&storage, context.resources, context.dom,
                                                                      context.script_host);
            storage.add_consumer(m_script_listener.get());
            if (context.view) context.view->add_consumer(m_script_listener.get());
        }
    }

    // The base URL is read from the CSS engine only once, here. The layouter joins the storage
    // after the model and after any script listener.
    m_layouter = std::make_unique<svg_layouter>(&storage, context.resources, context.fonts,
                                               context.css->base_url());
    storage.add_consumer(m_layouter.get());

    // With a DOM, SVG elements and documents get the SVG DOM's wrappers.
    if (context.dom) {
        dom::svg::svg_services services;
        // dynamic_cast yields null when the model is not an svg_storage, and the factory then gets
        // no model.
        services.model = dynamic_cast<svg_storage*>(m_storage_model.get());
        services.renderer = context.renderer;
        services.resources = context.resources;
        services.layouter = m_layouter.get();
        services.updates = context.updates;
        m_dom_factory = std::make_unique<dom::svg::svg_dom_factory>(services);
        // This replaces whatever factory the DOM held for ns_svg; detach clears the slot only if
        // it still holds this one.
        context.dom->register_factory(ns_svg, m_dom_factory.get());
    }

    // The SVG font resolver ties the document's font-face families to its
    // fonts as they arrive.
    m_font_resolver = std::make_unique<svg_font_resolver>(&storage, context.fonts);
    storage.add_consumer(m_font_resolver.get());

    m_update_listener = std::make_unique<svg_update_listener>(&storage, context.resources, m_layouter.get(),
                                                              context.updates, context.view);
    storage.add_consumer(m_update_listener.get());
    if (context.view) context.view->add_consumer(m_update_listener.get());
    // The resolver's callback holds raw pointers to the layouter and the update listener. The
    // layouter hears of the change first, then the listener lays the document out again and
    // repaints.
    m_font_resolver->set_change_listener([layouter = m_layouter.get(), listener = m_update_listener.get()] {
        layouter->fonts_changed();
        listener->fonts_changed();
    });

    m_renderer = make_renderer(context.renderer, m_layouter.get(), m_resources.get());
    // make_renderer may return null; attach still succeeds, only without an SVG render consumer.
    if (m_renderer) context.renderer->register_consumer(ns_svg, m_renderer.get());

    namespace_id_out = ns_svg;
    // The context is kept so that detach can reach everything the components were registered with,
    // and so that the queries can reach the storage.
    m_context = context;
    m_attached = true;
    return true;
}

// Each component is taken off whatever it was registered with, the storage and view only when
// present, and then destroyed. The render manager and DOM slots are cleared only if they still
// hold this implementor's objects, so anything registered there since stays.
void svg_implementor::detach()
{
    storage_xml* storage = m_context.storage;
    if (m_renderer) {
        if (m_context.renderer && m_context.renderer->consumer_for(ns_svg) == m_renderer.get())
            m_context.renderer->register_consumer(ns_svg, nullptr);
        m_renderer.reset();
    }
    if (m_layouter) {
        if (storage) storage->remove_consumer(m_layouter.get());
        m_layouter.reset();
    }
    if (m_font_resolver) {
        if (storage) storage->remove_consumer(m_font_resolver.get());
        m_font_resolver.reset();
    }
    if (m_dom_factory) {
        // The DOM outlives its implementors; it must not keep a factory
        // that is about to go.
        if (m_context.dom && m_context.dom->factory(ns_svg) == m_dom_factory.get())
            m_context.dom->register_factory(ns_svg, nullptr);
        m_dom_factory.reset();
    }
    if (m_storage_model) {
        if (storage) storage->remove_consumer(m_storage_model.get());
        m_storage_model.reset();
    }
    if (m_update_listener) {
        if (storage) storage->remove_consumer(m_update_listener.get());
        if (m_context.view) m_context.view->remove_consumer(m_update_listener.get());
        m_update_listener.reset();
    }
    m_resources.reset(); // after every user of its objects
    if (m_script_listener) {
        if (storage) storage->remove_consumer(m_script_listener.get());
        if (m_context.view) m_context.view->remove_consumer(m_script_listener.get());
        m_script_listener.reset();
    }
    // m_context is not cleared; get_title and get_bounds refuse to answer once m_attached is
    // false.
    m_attached = false;
}

namespace {

// A valid node leads to its top-level node; an invalid handle means the current document.
node_handle document_of(const storage_xml& storage, const node_handle& node)
{
    if (node.is_valid()) return storage.top_level_of(node);
    return storage.current_document();
}

// Looks at direct children only, in document order, and returns an empty handle when none has the
// id.
node_handle first_svg_child(node_handle element, svg_element_id id)
{
    for (node_handle c = element.first_child(); c.node; c = c.next_sibling())
        if (svg_element_of(c) == id) return c;
    return {};
}

// Nearest ancestor-or-self that is one of `ids`, within the nesting bound.
template <std::size_t N>
node_handle nearest(node_handle node, const svg_element_id (&ids)[N])
{
    // Counts steps up from node, which is depth 0, so at most k_max_nesting_depth + 1 nodes are
    // tested. The walk also stops at the first non-element, such as the document node.
    int depth = 0;
    for (node_handle n = node; n.node && xml_is_element(n->data.kind) && depth <= k_max_nesting_depth;
         n = n.parent(), ++depth)
        if (contains(ids, svg_element_of(n))) return n;
    return {};
}

constexpr svg_element_id k_link[] = {elem::a};
constexpr svg_element_id k_text_containers[] = {elem::text, elem::text_area};

} // namespace

// Only a title that is a direct child of an SVG document element counts. A node in another
// document finds that document's title through document_of.
bool svg_implementor::get_title(const node_handle& node, std::u16string& text_out)
{
    if (!m_attached || !m_context.storage) return false;
    storage_xml& s = *m_context.storage;
    const node_handle root = s.document_element(document_of(s, node));
    if (!svg_element_of(root)) return false;
    const node_handle title = first_svg_child(root, elem::title);
    if (!title.node) return false;
    text_out = s.get_text(title);
    return true;
}

bool svg_implementor::get_bounds(const node_handle& node, rect& rectangle_out)
{
    if (!m_attached || !m_context.storage) return false;
    storage_xml& s = *m_context.storage;
    const node_handle document = document_of(s, node);
    if (!document.is_valid()) return false;
    const node_handle root = s.document_element(document);
    // The document element must be an element of named or known kind in the SVG namespace; any
    // other root is not measured.
    if (!root.is_valid() || (root->data.kind != xt_element_named && root->data.kind != xt_element_known) ||
        root->data.namespace_index() != ns_svg)
        return false;
    // The box cached by layout is used first.
    if (get_box(s, root, true, rectangle_out)) return true;
    // Not laid out (yet): measure without caching.
    geometry_context c = make_geometry_context(s, m_context.resources, m_layouter.get(), m_context.view, root);
    rect fill, device;
    // compute_geometry fills both boxes, but only the device box is returned; the fill box is
    // thrown away.
    if (!compute_geometry(c, root, fill, device, false)) return false;
    rectangle_out = device;
    return true;
}

xml_node* svg_implementor::find_link(const node_handle& node) { return nearest(node, k_link).node; }

// Both outputs are cleared first, so an a element without xlink:href or target still returns true
// with empty strings. href is looked up in the XLink namespace and target in the SVG one.
bool svg_implementor::get_link(const node_handle& node, std::u16string& href_out, std::u16string& target_out)
{
    if (!m_context.storage || svg_element_of(node) != elem::a) return false;
    storage_xml& s = *m_context.storage;
    href_out.clear();
    target_out.clear();
    const node_handle href = s.find_known_attribute(node, k_ns_xlink, k_xlink_href_name_id);
    if (href.node) s.get_attribute_value(href, href_out);
    const node_handle target = s.find_known_attribute(node, ns_svg, attr::target);
    if (target.node) s.get_attribute_value(target, target_out);
    return true;
}

// 20 is the id that k_cursor_ids gives "auto" (code 0). It is also returned when there is no
// storage, no node or no value, or when the code lies beyond the table. Example: keyword code 2
// maps to id 0.
int svg_implementor::get_cursor(const node_handle& node)
{
    if (!m_context.storage || !node.node) return 20;
    const property_value v = get_property(*m_context.storage, node, attr::cursor, true);
    if (!v || v.size < 1 || v.data[0] >= std::size(k_cursor_ids)) return 20;
    return k_cursor_ids[v.data[0]];
}

xml_node* svg_implementor::find_text_container(const node_handle& node)
{
    return nearest(node, k_text_containers).node;
}

// ---- Update listener -------------------------------------------------------

svg_update_listener::svg_update_listener(storage_xml* storage, resource_context* resolver, svg_layouter* layouter,
                                         update_manager* updates, view_context* view)
    : m_resolver(resolver), m_layouter(layouter), m_updates(updates), m_view(view)
{
    m_storage = storage;
    m_type = consumer_current_document;
    m_notifications = notify_node_inserted | notify_node_removing | notify_attribute_changed |
                      notify_character_data_changed;
    // Nothing of a document being parsed is drawn yet: no areas to update.
    m_parse_notifications = notify_node_removing;
}

// Returns true without an update manager as long as a cached box exists. The dirty rectangle is
// widened by k_dirty_margin.
bool svg_update_listener::add_box(node_handle element)
{
    rect box;
    if (!m_storage || !get_box(*m_storage, element, true, box)) return false;
    if (m_updates) m_updates->add_dirty_rect(box.x1, box.y1, box.x2, box.y2, k_dirty_margin);
    return true;
}

bool svg_update_listener::relayout(node_handle element) { return relayout(element, previous_boxes{}); }

// The new box is added after layout_element. Callers add the old box beforehand, so both the old
// and the new area get repainted.
bool svg_update_listener::relayout(node_handle element, const previous_boxes& before)
{
    if (!m_storage || !layout_element(*m_storage, m_resolver, m_layouter, m_view, element, nullptr, before))
        return false;
    return add_box(element);
}

// Skipped when the current document element is not SVG. Nothing is made dirty here, so callers
// request a full update themselves.
void svg_update_listener::layout_document()
{
    if (!m_storage) return;
    const node_handle root = m_storage->document_element(m_storage->current_document());
    if (svg_element_of(root)) layout_element(*m_storage, m_resolver, m_layouter, m_view, root);
}

// Without an update manager this does nothing, not even the relayout.
void svg_update_listener::fonts_changed()
{
    if (!m_updates) return;
    layout_document();
    m_updates->request_full_update();
    m_updates->flush(false);
}

void svg_update_listener::storage_cleared()
{
    if (m_updates) m_updates->reset();
}

// Repaints are suspended from the start of loading until its end, when resume(true) releases them.
// A view change, a newly attached surface or load completion lays out the whole document again and
// repaints all of it.
void svg_update_listener::view_notify(int event, int)
{
    if (!m_updates) return;
    switch (event) {
    case load_started: m_updates->suspend(); break;
    case load_finished: m_updates->resume(true); break;
    case view_changed:
    case surface_attached:
    case load_completing:
        layout_document();
        m_updates->request_full_update();
        m_updates->flush(false);
        break;
    default: break;
    }
}

void svg_update_listener::node_inserted(const storage_event& event)
{
    // Nothing happens during parsing, when only removals are requested anyway. After that, text
    // nodes and elements take different paths.
    if (!m_storage || m_storage->is_parsing()) return;
    const node_handle element(event.first.node);
    // Text added to a text element by a script changes the text's layout
    // as an edit of its characters does.
    if (element.node && xml_is_text(element->data.kind) && m_updates) {
        const node_handle parent = element.parent();
        // Text counts only inside a text-content element, and is then handled as a change of the
        // enclosing text or textArea.
        if (contains(k_text_content, svg_element_of(parent))) {
            const node_handle text = nearest(parent, k_text_containers);
            if (text.node && is_rendered_element(svg_element_of(text))) text_changed(text);
        }
        return;
    }
    const svg_element_id id = svg_element_of(element);
    if (!id || !is_rendered_element(id) || !m_updates) return;
    // The element was not in the tree before, so its earlier contribution to its ancestors is
    // marked known and left empty.
    previous_boxes none;
    none.known = true;
    // A failed relayout or a missing box leaves the affected area unknown, so the whole view is
    // repainted.
    if (!relayout(element, none)) m_updates->request_full_update();
    m_updates->flush(false);
}

void svg_update_listener::node_removing(const storage_event& event)
{
    // This handler is also called while parsing. Text removals are then ignored and ancestors'
    // boxes are not updated, but an element's records are still dropped.
    if (!m_storage) return;
    const node_handle element(event.first.node);
    // Text leaving a text element: its old area is repainted (the layouter
    // dropped the layout, so the next paint lays it out without the text).
    // The text is still in the tree here, so its fill box can only be
    // dropped, not computed; the device box stays for the repaints to come.
    if (element.node && xml_is_text(element->data.kind)) {
        const node_handle parent = element.parent();
        if (!m_updates || m_storage->is_parsing() || !contains(k_text_content, svg_element_of(parent))) return;
        const node_handle text = nearest(parent, k_text_containers);
        if (!text.node || !is_rendered_element(svg_element_of(text))) return;
        if (!add_box(text)) m_updates->request_full_update();
        remove_geometry(*m_storage, text, geom_bit_fill_box, false);
        m_updates->flush(false);
        return;
    }
    const svg_element_id id = svg_element_of(element);
    if (!id || !is_rendered_element(id)) return;
    if (!add_box(element) && m_updates) m_updates->request_full_update();
    previous_boxes before;
    before.known = true;
    // What the element adds to its ancestors must be read before remove_geometry drops its
    // records; afterwards there would be nothing left to read.
    before.any = child_contribution(*m_storage, element, before.fill, before.device);
    remove_geometry(*m_storage, element, geom_bits_all, true);
    // The element still hangs in the tree, but without boxes it adds nothing
    // to its ancestors' (getBBox of a group after removeChild).
    if (before.any && !m_storage->is_parsing()) update_ancestor_boxes(*m_storage, element, before);
    if (m_updates) m_updates->flush(false);
}

void svg_update_listener::attribute_changed(const storage_event& event)
{
    if (!m_storage || m_storage->is_parsing() || !m_updates) return;
    // Only value changes and removals matter; every other event code is ignored.
    if (event.code != attribute_value_changed && event.code != attribute_removed) return;
    const node_handle element(event.first.node);
    const svg_element_id id = svg_element_of(element);
    if (!id) return;
    // Attributes without an SVG id (0) are ignored.
    const svg_attribute_id attribute = namespaced_attribute_id(event.second.ns, event.second.name_id);
    if (!attribute) return;
    const std::uint16_t effect = attribute_effect(id, attribute);
    if (effect & attr_effect_ignored) return;

    // The old box is added before any record is dropped. complete stays true only if the old box
    // was found and the relayout succeeded.
    bool complete = add_box(element);
    if (effect & geom_bits_all) {
        previous_boxes before;
        before.known = true;
        before.any = child_contribution(*m_storage, element, before.fill, before.device);
        // The cast keeps only the record bits, since the ignored flag was already excluded.
        // Example: width on rect drops the fill and device boxes, lays the rect out again and
        // repaints the old and new boxes.
        remove_geometry(*m_storage, element, static_cast<std::uint8_t>(effect & geom_bits_all), true);
        complete = relayout(element, before) && complete;
    }
    if (!complete) m_updates->request_full_update();
    m_updates->flush(false);
}

void svg_update_listener::character_data_changed(const storage_event& event)
{
    // The event's node is the changed text node, and its parent decides whether the change is text
    // content.
    if (!m_storage || m_storage->is_parsing() || !m_updates || !event.first.node) return;
    const node_handle parent = node_handle(event.first.node).parent();
    if (!contains(k_text_content, svg_element_of(parent))) return;
    const node_handle text = nearest(parent, k_text_containers);
    if (!text.node) {
        MORVANE_CHECK(false, "svg_listeners"); // text content outside any text element
        return;
    }
    if (!is_rendered_element(svg_element_of(text))) return;
    text_changed(text);
}

// The order matters: the old device box is made dirty before the boxes are dropped, then relayout
// recomputes them and adds the new box. The matrix and viewport records are kept.
void svg_update_listener::text_changed(node_handle text)
{
    bool complete = add_box(text);
    remove_geometry(*m_storage, text, geom_bit_fill_box | geom_bit_device_box, false);
    complete = relayout(text) && complete;
    if (!complete) m_updates->request_full_update();
    m_updates->flush(false);
}

} // namespace morvane::svg
