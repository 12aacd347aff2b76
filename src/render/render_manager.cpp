/*
 * Keeps a table of render consumers keyed by namespace id and runs render passes through them. A
 * pass fills a render request from its arguments and hands it, with a copy of that table, to
 * walk_render_tree. The request's storage falls back to the manager's own, and its matrix comes
 * from the caller or else from the view.
 */
#include "render/render_manager.h"

#include "render/render_walk.h"

namespace morvane {

render_manager::render_manager(storage_xml* storage, resource_context* resources, view_context* view)
    : m_storage(storage), m_resources(resources), m_view(view)
{
}

void render_manager::register_consumer(std::uint8_t namespace_id, render_consumer* consumer)
{
    // A null consumer removes the namespace's entry, and a non-null one replaces any earlier
    // registration.
    if (consumer) m_consumers[namespace_id] = consumer;
    else m_consumers.erase(namespace_id);
}

render_consumer* render_manager::consumer_for(std::uint8_t namespace_id) const
{
    const auto it = m_consumers.find(namespace_id);
    return it == m_consumers.end() ? nullptr : it->second;
}

void render_manager::reset()
{
    for (auto& entry : m_consumers) entry.second->reset();
}

bool render_manager::pass(rcontext_agg* context, storage_xml* storage, xml_node* first, xml_node* document,
                          xml_node* parent, const device_rect_list* rects, render_consumer* outer, xml_node* target,
                          const affine_matrix* matrix)
{
    render_request request;
    request.context = context;
    request.outer = outer;
    request.target = target;
    request.update_rects = rects;
    request.document = document;
    request.storage = storage ? storage : m_storage;
    // A caller's matrix turns root viewport clipping off; with neither a matrix nor a view, the
    // request keeps its default matrix and clipping.
    if (matrix) {
        request.matrix = *matrix;
        request.clip_to_root_viewport = false;
    } else if (m_view) {
        request.matrix = m_view->m_matrix;
        request.clip_to_root_viewport = m_view->m_clip_root_viewport;
    }
    render_consumers consumers;
    // The walk receives its own copy of the registrations as of this call.
    for (const auto& entry : m_consumers) consumers.by_namespace[entry.first] = entry.second;
    return walk_render_tree(consumers, request, parent, first);
}

} // namespace morvane
