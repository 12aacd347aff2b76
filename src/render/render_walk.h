// The render manager's walk: hands every element of a child list to the
// consumer of its namespace, descending as the consumer says. It recurses
// once per nesting level and stops descending at a fixed depth, so that no
// document can exhaust the stack of the host process.
#pragma once

#include "render/render_manager.h"
#include "layout/svg_layout.h"

namespace morvane {

// Deepest nesting the walk follows; elements below it are not drawn.
constexpr unsigned k_max_render_depth = static_cast<unsigned>(svg::k_max_nesting_depth);

// The consumer of each namespace index; null: the walk only descends.
struct render_consumers {
    render_consumer* by_namespace[256] = {};
};

// Walks the children of `parent`, starting at `first` when given. False
// when the walk was aborted (the target's subtree is done).
bool walk_render_tree(const render_consumers& consumers, render_request& request, xml_node* parent, xml_node* first,
                      unsigned depth = 0);

} // namespace morvane
