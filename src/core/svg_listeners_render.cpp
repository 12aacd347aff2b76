// Creation of the SVG renderer for the implementor, in its own translation
// unit so the renderer's headers stay apart from the document model's.
#include <memory>

#include "core/svg_listeners.h"
#include "render/render_manager.h"

// The renderer arrives from its own branch; until its header is present the
// implementor registers none and documents load and lay out undrawn.
#if __has_include("render/svg_render.h")
#include "render/svg_render.h"
#include "render/svg_resources.h"
#define MORVANE_HAVE_SVG_RENDERER 1
#endif

namespace morvane::svg {

std::shared_ptr<render_resources> make_render_resources(storage_xml& storage)
{
#ifdef MORVANE_HAVE_SVG_RENDERER
    return std::make_shared<svg_resources>(storage);
#else
    (void)storage;
    return nullptr;
#endif
}

void notify_element_removed(render_resources* resources, xml_node* element, svg_element_id id)
{
#ifdef MORVANE_HAVE_SVG_RENDERER
    if (resources) resources->element_changed(element, id, k_change_removed);
#else
    (void)resources;
    (void)element;
    (void)id;
#endif
}

void notify_release_all(render_resources* resources)
{
#ifdef MORVANE_HAVE_SVG_RENDERER
    if (resources) resources->release_all();
#else
    (void)resources;
#endif
}

std::unique_ptr<render_consumer> make_renderer(render_manager* manager, svg_layouter* layouter,
                                               render_resources* resources)
{
#ifdef MORVANE_HAVE_SVG_RENDERER
    return std::make_unique<svg_renderer>(manager, static_cast<svg_resources*>(resources), layouter);
#else
    (void)manager;
    (void)layouter;
    (void)resources;
    return nullptr;
#endif
}

} // namespace morvane::svg
