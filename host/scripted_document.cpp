/*
 * Builds a document whose scripts run. The JavaScript host is constructed first and handed to a
 * new DOM engine as its script host; the host is then attached to that engine's DOM, and the
 * browser event types are registered. Teardown releases the engine before the host.
 */
#include "host/scripted_document.h"

namespace morvane::host {

namespace {

struct host_event_type {
    std::u16string_view name;
    bool bubbles;
    bool cancelable;
};

// Numbers 1 and up; the SVG types keep 200 to 205.
constexpr host_event_type k_event_types[] = {
    {u"load", false, false},           {u"unload", false, false},        {u"abort", false, false},
    {u"error", false, false},          {u"resize", true, false},         {u"scroll", true, false},
    {u"SVGError", true, false},        {u"click", true, true},           {u"dblclick", true, true},
    {u"mousedown", true, true},        {u"mouseup", true, true},         {u"mouseover", true, true},
    {u"mousemove", true, true},        {u"mouseout", true, true},        {u"wheel", true, true},
    {u"keydown", true, true},          {u"keyup", true, true},           {u"keypress", true, true},
    {u"focusin", true, false},         {u"focusout", true, false},       {u"DOMFocusIn", true, false},
    {u"DOMFocusOut", true, false},     {u"DOMActivate", true, true},     {u"DOMSubtreeModified", true, false},
    {u"DOMNodeInserted", true, false}, {u"DOMNodeRemoved", true, false}, {u"DOMAttrModified", true, false},
    {u"DOMCharacterDataModified", true, false}, {u"beginEvent", false, false}, {u"endEvent", false, false},
    {u"repeatEvent", false, false},
};

} // namespace

// Only names the event system does not yet know are registered, and the number advances only for
// those. So if "load" already exists, "unload" gets 1.
void register_event_types(event_system& events)
{
    std::int32_t number = 1;
    for (const host_event_type& t : k_event_types)
        if (events.type_number(t.name) == -1) events.register_type(std::u16string(t.name), number++, t.bubbles, t.cancelable);
}

// m_scripts is declared before m_engine, so it exists when its address goes to the engine. attach
// must come before any script runs.
scripted_document::scripted_document(js_script_host::report_fn report, const script_limits& limits)
    : m_scripts(std::move(report), limits)
{
    m_engine = std::make_unique<dom::dom_engine>(nullptr, 0, &m_scripts);
    m_scripts.attach(&m_engine->dom());
    register_event_types(m_engine->events());
}

// The engine is reset while m_scripts is still alive, so listeners release their script objects
// into a live heap.
scripted_document::~scripted_document() { m_engine.reset(); }

} // namespace morvane::host
