#include "dom/dom_engine.h"

namespace morvane::dom {

dom_engine::dom_engine(void* host, std::int32_t host_data) : engine_base(host, host_data)
{
    m_dom = std::make_unique<dom_implementation>(storage());
    m_dom->set_update_manager(&updates());
    host_context().dom = m_dom.get();
}

dom_engine::~dom_engine()
{
    // Implementors may have registered with the DOM: they go first. Then the
    // DOM makes what scripts still hold inert, before the storage goes.
    remove_implementors();
    host_context().dom = nullptr;
    m_dom.reset();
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
    // The storage was cleared without notifications: objects forget their nodes.
    m_dom->forget_storage_nodes();
    engine_base::after_unload();
}

} // namespace morvane::dom
