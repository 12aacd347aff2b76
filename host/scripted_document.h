// A document whose scripts run: an engine with a DOM whose script host runs
// JavaScript. The host application's side of scripting, never the thumbnail
// module's.
#pragma once

#include <memory>

#include "dom/dom_engine.h"
#include "host/js_host.h"

namespace morvane::host {

// Event types of browsers' scripts that the SVG implementor does not
// register: load, click, mouse and key events, mutation events...
void register_event_types(event_system& events);

class scripted_document {
public:
    explicit scripted_document(js_script_host::report_fn report = {}, const script_limits& limits = {});
    // The engine goes first: listeners hold script objects of the host.
    ~scripted_document();
    scripted_document(const scripted_document&) = delete;
    scripted_document& operator=(const scripted_document&) = delete;

    dom::dom_engine& engine() { return *m_engine; }
    js_script_host& scripts() { return m_scripts; }

private:
    js_script_host m_scripts;
    std::unique_ptr<dom::dom_engine> m_engine;
};

} // namespace morvane::host
