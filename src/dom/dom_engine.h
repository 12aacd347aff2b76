// The engine of a host application that offers a DOM: an engine_base whose
// implementors receive a DOM with an event system (the SVG implementor
// registers its event types there), so that the document can be read and
// changed through automation objects and its nodes can take listeners. The
// thumbnail provider never makes one.
#pragma once

#include <memory>

#include "core/engine.h"
#include "dom/dom_core.h"
#include "dom/dom_events.h"

namespace morvane::dom {

class dom_engine : public engine_base {
public:
    // A null script host means the default one, which calls listeners'
    // handleEvent through IDispatch. The host's script host is not owned.
    explicit dom_engine(void* host = nullptr, std::int32_t host_data = 0, script_host* scripts = nullptr);
    ~dom_engine() override;

    dom_implementation& dom() { return *m_dom; }
    event_system& events() { return *m_events; }
    // The current document's object as a script engine holds it (a new
    // reference; null when no document is loaded).
    IDispatchEx* document();

protected:
    void after_unload() override;

private:
    std::unique_ptr<script_host> m_own_host;
    std::unique_ptr<event_system> m_events;
    events::events_dom_factory m_factory;
    std::unique_ptr<dom_implementation> m_dom;
};

} // namespace morvane::dom
