#include "layout/svg_utils.h"

namespace morvane::svg {

geometry_context make_geometry_context(storage_xml& storage, resource_context* resolver, svg_layouter* layouter,
                                       view_context* view, node_handle element)
{
    geometry_context c;
    c.storage = &storage;
    c.resolver = resolver;
    c.layouter = layouter;
    c.view = view;
    c.root = element.node;
    return c;
}

bool compute_geometry(geometry_context&, node_handle, rect&, rect&, bool) { return false; }

bool layout_element(storage_xml&, resource_context*, svg_layouter*, view_context*, node_handle, rect*)
{
    return false;
}

void remove_geometry(storage_xml&, node_handle, std::uint8_t, bool) {}

node_handle resolve_href(const storage_xml&, xml_node*, node_handle) { return {}; }

svg_element_id svg_element_of(node_handle node)
{
    if (!node.node || node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

} // namespace morvane::svg
