// The engine of a host application that offers a DOM: an engine_base whose
// implementors receive a DOM (and, with it, an event system), so that the
// document can be read and changed through automation objects. The thumbnail
// provider never makes one.
#pragma once

#include <memory>

#include "core/engine.h"
#include "dom/dom_core.h"

namespace morvane::dom {

class dom_engine : public engine_base {
public:
    explicit dom_engine(void* host = nullptr, std::int32_t host_data = 0);
    ~dom_engine() override;

    dom_implementation& dom() { return *m_dom; }
    // The current document's object as a script engine holds it (a new
    // reference; null when no document is loaded).
    IDispatchEx* document();

protected:
    void after_unload() override;

private:
    std::unique_ptr<dom_implementation> m_dom;
};

} // namespace morvane::dom
