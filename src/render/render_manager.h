// The render manager: render consumers by namespace and the render pass
// that walks the storage and hands each element to the consumer of its
// namespace.
#pragma once

#include <cstdint>
#include <map>

#include "core/geometry.h"
#include "core/storage_fwd.h"
#include "core/view.h"

namespace morvane {

class resource_context;
class render_consumer;

// What one pass is told; handed to every consumer operation.
struct render_request {
    rcontext_agg* context = nullptr;
    render_consumer* outer = nullptr;   // the renderer that started a nested pass
    xml_node* target = nullptr;         // an element rendered alone, or none
    bool inside_target = false;
    const device_rect_list* update_rects = nullptr; // none or empty: everything
    xml_node* document = nullptr;       // IRI references resolve against it
    affine_matrix matrix;
    bool clip_to_root_viewport = true;
    storage_xml* storage = nullptr;
};

// The render pass contract; the base does nothing and walks everything.
class render_consumer {
public:
    virtual ~render_consumer() = default;
    virtual void reset() {}
    virtual bool begin_children(render_request& /*request*/, xml_node* /*element*/) { return true; }
    // Returns the node to continue with: the argument itself, or another
    // node, which ends this node as a leaf and resumes the walk there.
    virtual xml_node* visit(render_request& /*request*/, xml_node* node) { return node; }
    virtual void end_children(render_request& /*request*/, xml_node* /*element*/) {}
    virtual void end_leaf(render_request& /*request*/, xml_node* /*element*/) {}
};

class render_manager {
public:
    render_manager(storage_xml* storage, resource_context* resources, view_context* view);

    void register_consumer(std::uint8_t namespace_id, render_consumer* consumer);
    render_consumer* consumer_for(std::uint8_t namespace_id) const;
    // Calls reset on every registered consumer.
    void reset();
    // One pass: builds a request (matrix and clip flag from the view when
    // `matrix` is null) and walks the children of `parent`, starting at
    // `first` when given. False when the walk was aborted.
    bool pass(rcontext_agg* context, storage_xml* storage, xml_node* first, xml_node* document, xml_node* parent,
              const device_rect_list* rects, render_consumer* outer, xml_node* target,
              const affine_matrix* matrix);

    view_context* view() const { return m_view; }
    resource_context* resources() const { return m_resources; }

private:
    storage_xml* m_storage;
    resource_context* m_resources;
    view_context* m_view;
    std::map<std::uint8_t, render_consumer*> m_consumers;
};

} // namespace morvane
