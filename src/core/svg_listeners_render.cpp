// Creation of the SVG renderer and its render resources for the implementor,
// in their own translation unit so the listeners need no render headers.
#include <memory>

#include "core/svg_listeners.h"
#include "render/render_manager.h"
#include "render/svg_render.h"
#include "render/svg_resources.h"

namespace morvane::svg {

std::shared_ptr<render_resources> make_render_resources(storage_xml& storage)
{
    return std::make_shared<svg_resources>(storage);
}

std::unique_ptr<render_consumer> make_renderer(render_manager* manager, svg_layouter* layouter,
                                               render_resources* resources)
{
    auto* svg = static_cast<svg_resources*>(resources);
    if (svg) svg->set_layouter(layouter); // text inside clip paths
    return std::make_unique<svg_renderer>(manager, svg, layouter);
}

} // namespace morvane::svg
