#include "render/render_walk.h"

#include "core/work_budget.h"
#include "xml/storage_xml.h"

namespace morvane {
namespace {

xml_node* first_element_child(xml_node* node)
{
    for (xml_node* c = node->first_child; c; c = c->next_sibling)
        if (xml_is_element(c->data.kind)) return c;
    return nullptr;
}

} // namespace

bool walk_render_tree(const render_consumers& consumers, render_request& request, xml_node* parent, xml_node* first,
                      unsigned depth)
{
    if (!parent || !node_handle(parent).is_valid()) return true;
    xml_node* node = first ? first : parent->first_child;
    while (node) {
        // A document whose drawing has cost too much stops here, whatever
        // nesting, instancing or nested pass brought the walk so far.
        if (!work_spend()) return false;
        if (request.target && !request.inside_target) request.inside_target = node == request.target;
        xml_node* next = node->next_sibling;
        render_consumer* consumer = nullptr;
        if (xml_is_element(node->data.kind)) consumer = consumers.by_namespace[node->data.namespace_index()];
        if (consumer) {
            xml_node* resume = consumer->visit(request, node);
            if (resume != node) {
                consumer->end_leaf(request, node);
                if (node == request.target) {
                    request.inside_target = false;
                    return false;
                }
                node = resume;
                continue;
            }
        }
        xml_node* child = first_element_child(node);
        // Past the nesting limit the element is drawn as a leaf: the stack
        // depth of a walk never depends on the document.
        if (!child || depth + 1 >= k_max_render_depth) {
            if (consumer) consumer->end_leaf(request, node);
        } else if (consumer) {
            if (consumer->begin_children(request, node)) {
                const bool whole = walk_render_tree(consumers, request, node, child, depth + 1);
                consumer->end_children(request, node);
                if (!whole) return false;
            } else {
                consumer->end_leaf(request, node);
            }
        } else if (!walk_render_tree(consumers, request, node, child, depth + 1)) {
            return false;
        }
        if (node == request.target) {
            request.inside_target = false;
            return false;
        }
        node = next;
    }
    return true;
}

} // namespace morvane
