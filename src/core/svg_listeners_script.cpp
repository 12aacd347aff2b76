/*
 * Runs the scripts of SVG documents and keeps the listeners that their event attributes declare.
 * The storage reports inserted script elements and inserted, changed or removed event attributes.
 * script_inserted queues scripts until the view reports load_finished, and refresh_handler
 * compiles each attribute's code into a listener that m_handlers keeps under its element and
 * attribute. document_loaded then runs the queued scripts, sends SVGLoad and load from the
 * innermost elements outward, and tells the default engine. A load_started or a cleared storage
 * drops the queue, the started set and the handlers.
 */
#include "core/svg_listeners.h"

#include "core/io_streams.h"
#include "core/resource_context.h"
#include "core/uri.h"
#include "dom/dom_events.h"
#include "xml/parse_xml.h"

namespace morvane::svg {

namespace {

// The event each event attribute listens for. Types the event system does
// not know (the host registers all but the SVG ones) make no listener.
struct event_attribute {
    svg_attribute_id attribute;
    std::u16string_view type;
};

// Searched linearly by event_of; an attribute id with no entry gives an empty type name.
constexpr event_attribute k_event_attributes[] = {
    {attr::onfocusin, u"DOMFocusIn"},  {attr::onfocusout, u"DOMFocusOut"}, {attr::onactivate, u"DOMActivate"},
    {attr::onclick, u"click"},         {attr::onmousedown, u"mousedown"},  {attr::onmouseup, u"mouseup"},
    {attr::onmouseover, u"mouseover"}, {attr::onmousemove, u"mousemove"},  {attr::onmouseout, u"mouseout"},
    {attr::onkeypress, u"keypress"},   {attr::onkeydown, u"keydown"},      {attr::onkeyup, u"keyup"},
    {attr::onload, u"SVGLoad"},        {attr::onunload, u"SVGUnload"},     {attr::onabort, u"SVGAbort"},
    {attr::onerror, u"SVGError"},      {attr::onresize, u"SVGResize"},     {attr::onscroll, u"SVGScroll"},
    {attr::onzoom, u"SVGZoom"},        {attr::onbegin, u"beginEvent"},     {attr::onrepeat, u"repeatEvent"},
    {attr::onend, u"endEvent"},
};

std::u16string_view event_of(svg_attribute_id attribute)
{
    for (const event_attribute& e : k_event_attributes)
        if (e.attribute == attribute) return e.type;
    return {};
}

bool is_svg_element(const node_descriptor& d, svg_element_id id)
{
    return d.kind == xt_element_known && d.ns == ns_svg && (id == 0 || d.name_id == id);
}

// An event attribute of an SVG element: the attribute's id, else 0.
svg_attribute_id event_attribute_of(const node_descriptor& attribute, const node_descriptor& element)
{
    if (!is_svg_element(element, 0) || attribute.kind != xt_attr_known || attribute.ns != ns_svg) return 0;
    const svg_attribute_id id = attribute.name_id;
    return id >= attr::onfocusin && id <= attr::onend ? id : 0;
}

// Counts '\n' only: "a\r\nb" gives 1, "a\rb" gives 0.
std::size_t count_lines(std::u16string_view text)
{
    std::size_t n = 0;
    for (char16_t c : text)
        if (c == u'\n') ++n;
    return n;
}

// Filled by take_script while the loader call runs; text points at the script_source's text.
struct fetched_script {
    std::u16string* text;
    bool loaded;
};

void take_script(void*, const char16_t*, io_bin_istream* stream, void* user)
{
    auto* request = static_cast<fetched_script*>(user);
    // With no stream, loaded stays false and make_source gives up on the script; otherwise the
    // bytes are decoded as UTF-8.
    if (!stream) return;
    decode_text(stream, encoding_utf8, *request->text);
    request->loaded = true;
}

} // namespace

// One compiled event attribute: the event type number it is registered under, the callable the
// event system holds, and the source code, which refresh_handler compares to skip an unchanged
// value.
struct svg_script_listener::handler {
    std::int32_t type;
    event_callable callable;
    std::u16string code;
};

svg_script_listener::svg_script_listener(storage_xml* storage, resource_context* resources,
                                         dom::dom_implementation* dom, script_host* host)
    : m_xml(storage), m_resources(resources), m_dom(dom), m_host(host)
{
    m_type = consumer_current_document;
    m_notifications = notify_node_inserted | notify_node_removing | notify_attribute_changed;
}

svg_script_listener::~svg_script_listener() = default;

void svg_script_listener::storage_cleared()
{
    // The event system forgets its listeners itself; the nodes are gone.
    m_pending.clear();
    m_started.clear();
    m_handlers.clear();
    m_loaded = false;
}

void svg_script_listener::node_inserted(const storage_event& event)
{
    // For an insertion, event.first is the inserted node and event.second its parent, so an
    // inserted attribute is checked against the element it joins.
    if (is_svg_element(event.first, elem::script)) {
        script_inserted(event.first.node);
        return;
    }
    if (const svg_attribute_id id = event_attribute_of(event.first, event.second))
        refresh_handler(event.second.node, id, false);
}

void svg_script_listener::node_removing(const storage_event& event)
{
    if (const svg_attribute_id id = event_attribute_of(event.first, event.second))
        refresh_handler(event.second.node, id, true);
}

void svg_script_listener::attribute_changed(const storage_event& event)
{
    // Here event.first is the element and event.second the attribute; attribute_removed tears the
    // handler down.
    if (const svg_attribute_id id = event_attribute_of(event.second, event.first))
        refresh_handler(event.first.node, id, event.code == attribute_removed);
}

void svg_script_listener::view_notify(int event, int)
{
    if (event == load_finished) {
        document_loaded();
    } else if (event == load_started) {
        // A new document: an unload cleared the storage without telling its
        // consumers, and what was kept names nodes that are gone.
        storage_cleared();
    }
}

script_engine* svg_script_listener::engine_for(xml_node* element)
{
    std::u16string type;
    const node_handle attribute = m_xml->find_known_attribute(node_handle(element), ns_svg, attr::type);
    if (attribute.is_valid()) m_xml->get_attribute_value(attribute, type);
    // An absent or empty type attribute asks the host for the default engine "*"; no engine means
    // the script is skipped.
    return m_host->engine_for(type.empty() ? std::u16string_view(u"*") : std::u16string_view(type));
}

void svg_script_listener::script_inserted(xml_node* element)
{
    // A script element runs once, however often it is moved.
    if (!m_started.insert(element).second) return;
    // Before load_finished, or while parsing, the script waits with the parser's current line;
    // past k_max_pending_scripts it is not queued, yet it stays in m_started and is not run later.
    if (!m_loaded || m_xml->is_parsing()) {
        if (m_pending.size() < k_max_pending_scripts) m_pending.emplace_back(element, current_parse_line());
        return;
    }
    script_engine* engine = engine_for(element);
    script_source source;
    if (engine && make_source(element, 0, source)) engine->schedule_script(source);
}

bool svg_script_listener::make_source(xml_node* element, std::int32_t end_line, script_source& out)
{
    const node_handle node(element);
    out.element = element;
    const node_handle document = m_xml->top_level_of(node);
    const std::u16string document_url = m_xml->document_url(document);
    std::u16string href;
    const node_handle href_attribute = m_xml->find_known_attribute(node, k_ns_xlink, k_xlink_href_name_id);
    if (href_attribute.is_valid()) m_xml->get_attribute_value(href_attribute, href);
    // An absent or empty xlink:href means the element's own text is the script; empty text makes
    // no script.
    if (href.empty()) {
        out.text = m_xml->get_text(node);
        if (out.text.empty()) return false;
        out.url = document_url;
        // The text ends just before the end tag the parser has reached.
        const std::size_t lines = count_lines(out.text);
        out.line = end_line > 0 && static_cast<std::size_t>(end_line) > lines
                       ? end_line - static_cast<std::int32_t>(lines)
                       : 0;
        return true;
    }
    std::u16string absolute;
    // An href that does not resolve against the node's base URI is requested as written.
    if (!resolve_uri(get_base_uri(*m_xml, node), href, absolute)) absolute = href;
    resource_loader* loader = m_resources ? m_resources->loader() : nullptr;
    if (!loader) return false;
    fetched_script request{&out.text, false};
    // Only text delivered before request_resource returns counts, since loaded is checked right
    // after the call.
    loader->request_resource(this, absolute.c_str(), absolute.size(), &take_script, &request);
    if (!request.loaded) return false;
    out.url = absolute;
    out.line = 1;
    return true;
}

void svg_script_listener::refresh_handler(xml_node* element, svg_attribute_id attribute, bool removed)
{
    event_system* events = m_dom ? m_dom->events() : nullptr;
    if (!events) return;
    std::u16string code;
    // A removal reads no value, so code stays empty and any existing handler is only unregistered.
    if (!removed) {
        const node_handle a = m_xml->find_known_attribute(node_handle(element), ns_svg, attribute);
        if (a.is_valid()) m_xml->get_attribute_value(a, code);
    }
    const handler_key key{element, attribute};
    auto found = m_handlers.find(key);
    if (found != m_handlers.end()) {
        // Same code as the registered handler: re-setting an attribute to its value keeps the
        // listener.
        if (found->second->code == code) return;
        events->unregister_listener(element, found->second->type, false, found->second->callable, 0, null_string());
        m_handlers.erase(found);
    }
    if (code.empty()) return;
    // A type number of -1 is an event type the event system does not know, so no listener is made.
    const std::int32_t type = events->type_number(event_of(attribute));
    if (type == -1) return;
    script_engine* engine = m_host->engine_for(u"*");
    if (!engine) return;
    auto made = std::make_unique<handler>();
    made->type = type;
    made->code = code;
    // A failed compile leaves the attribute with no listener; the previous one is already gone.
    if (!engine->compile_handler(element, attribute_name(attribute), code, made->callable)) return;
    events->register_listener(element, type, false, made->callable, 0, null_string());
    m_handlers.emplace(key, std::move(made));
}

void svg_script_listener::document_loaded()
{
    if (m_loaded) return;
    m_loaded = true;
    // Scripts may insert scripts: those are the host's to schedule now.
    std::vector<std::pair<xml_node*, std::int32_t>> pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& [element, line] : pending) {
        script_engine* engine = engine_for(element);
        script_source source;
        // Queued scripts run through run_script in insertion order, each with the parser line kept
        // for it.
        if (engine && make_source(element, line, source)) engine->run_script(source);
    }
    dispatch_load_events();
    if (script_engine* engine = m_host->engine_for(u"*")) engine->document_loaded();
}

void svg_script_listener::dispatch_load_events()
{
    event_system* events = m_dom ? m_dom->events() : nullptr;
    const node_handle document = m_xml->current_document();
    if (!events || !document.is_valid()) return;
    const node_handle root = m_xml->document_element(document);
    if (!root.is_valid()) return;
    // SVGLoad reaches an element once it and its descendants are loaded:
    // children before parents, the outermost svg last. Only elements that
    // listen are collected, so a large document costs one walk.
    if (events->listener_count() == 0) return;
    const std::int32_t svg_load = events->type_number(u"SVGLoad");
    const std::int32_t load = events->type_number(u"load");
    std::vector<xml_node*> targets;
    // Each node is pushed twice: with false to push its element children, with true to collect it
    // after all of them. Children go on last to first so they come off in document order: for svg
    // holding g1 (with rect) and g2, targets are rect, g1, g2, svg.
    std::vector<std::pair<xml_node*, bool>> stack{{root.node, false}};
    while (!stack.empty()) {
        auto [node, children_done] = stack.back();
        stack.pop_back();
        if (children_done) {
            // Only elements with an SVGLoad or load listener are collected; -1 means the event
            // system does not know that type.
            if ((svg_load != -1 && events->has_listeners(node, svg_load)) ||
                (load != -1 && events->has_listeners(node, load)))
                targets.push_back(node);
            continue;
        }
        stack.emplace_back(node, true);
        for (xml_node* c = node->last_child; c; c = c->prev_sibling)
            if (xml_is_element(c->data.kind)) stack.emplace_back(c, false);
    }
    for (xml_node* target : targets) {
        // Each target gets SVGLoad then load, each only if it still has a listener of that type
        // when its turn comes; elements added by listeners are not in targets.
        for (const std::u16string_view type : {std::u16string_view(u"SVGLoad"), std::u16string_view(u"load")}) {
            const std::int32_t number = events->type_number(type);
            if (number == -1 || !events->has_listeners(target, number)) continue;
            // The document may have been emptied by a listener.
            if (m_xml->current_document() != document) return;
            // The event neither bubbles nor can be cancelled.
            platform::com_ptr<dom::events::Event> e(new dom::events::Event(m_dom));
            e->init_event_ns(null_string(), std::u16string(type), false, false);
            events->dispatch(target, *e);
        }
    }
}

} // namespace morvane::svg
