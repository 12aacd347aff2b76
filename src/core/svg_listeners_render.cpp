// Creation of the SVG renderer for the implementor, in its own translation
// unit so the renderer's headers stay apart from the document model's.
#include <memory>

#include "core/svg_listeners.h"
#include "render/render_manager.h"

// The renderer arrives from its own branch; until its header is present the
// implementor registers none and documents load and lay out undrawn.
#if __has_include("render/svg_render.h")
#include "render/svg_render.h"
#define MORVANE_HAVE_SVG_RENDERER 1
#endif

namespace morvane::svg {

std::unique_ptr<render_consumer> make_renderer(render_manager* manager, svg_layouter* layouter)
{
#ifdef MORVANE_HAVE_SVG_RENDERER
    // Render resources (paint servers, clip paths, masks) are not built yet.
    return std::make_unique<svg_renderer>(manager, nullptr, layouter);
#else
    (void)manager;
    (void)layouter;
    return nullptr;
#endif
}

} // namespace morvane::svg
