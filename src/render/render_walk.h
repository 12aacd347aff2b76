// The render manager's walk: hands every element of a child list to the
// consumer of its namespace, descending as the consumer says. It recurses
// once per nesting level and stops descending at a fixed depth, so that no
// document can exhaust the stack of the host process.
#pragma once

#include "render/render_manager.h"
#include "render/svg_render_layout.h"

namespace morvane {

// Deepest nesting the walk follows; elements below it are not drawn.
constexpr unsigned k_max_render_depth = svg::k_max_nesting_depth;

// Walks the children of `parent`, starting at `first` when given. False
// when the walk was aborted (the target's subtree is done).
bool walk_render_tree(const render_manager& manager, render_request& request, xml_node* parent, xml_node* first,
                      unsigned depth = 0);

} // namespace morvane
