#include "dom/dom_engine.h"

namespace morvane::dom {

dom_engine::dom_engine(void* host, std::int32_t host_data, script_host* scripts) : engine_base(host, host_data)
{
    if (!scripts) {
        m_own_host = std::make_unique<script_host>();
        scripts = m_own_host.get();
    }
    m_events = std::make_unique<event_system>(scripts, &updates());
    m_dom = std::make_unique<dom_implementation>(storage());
    m_dom->set_update_manager(&updates());
    m_dom->set_event_system(m_events.get());
    // Elements and documents of every namespace without its own factory
    // carry EventTarget and DocumentEvent.
    m_dom->set_default_factory(&m_factory);
    host_context().dom = m_dom.get();
    host_context().script_host = scripts;
}

dom_engine::~dom_engine()
{
    // Implementors may have registered with the DOM: they go first. Then the
    // DOM makes what scripts still hold inert, before the storage goes.
    remove_implementors();
    host_context().dom = nullptr;
    host_context().script_host = nullptr;
    m_dom.reset();
    // Listeners are script objects: released once nothing can call them.
    m_events.reset();
}

IDispatchEx* dom_engine::document()
{
    node_ptr document = m_dom->current_document();
    if (!document) return nullptr;
    IDispatchEx* out = document->dispatch();
    out->AddRef();
    return out;
}

void dom_engine::after_unload()
{
    // The storage was cleared without notifications: objects forget their
    // nodes, the event system its listeners.
    m_dom->forget_storage_nodes();
    engine_base::after_unload();
}

} // namespace morvane::dom
