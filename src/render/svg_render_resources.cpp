// The renderer's side of paint servers, clip paths and masks: resolving the
// references of the element being drawn and applying the resource objects.
#include "render/svg_render.h"

#include "backend/render_agg.h"
#include "render/svg_resources.h"
#include "svg/svg_colors.h"

namespace morvane::svg {

bool svg_renderer::apply_paint_server(render_request& request, const std::uint8_t* paint, std::size_t size,
                                      const rect& box)
{
    if (!m_resources || !request.storage || !request.context || size < 2) return false;
    xml_node* element = resolve_fragment(*request.storage, paint + 1, size - 1);
    if (!element) return false;
    rpattern_base* server = m_resources->get_paint_server(element, true);
    if (!server) return false;
    if (server->kind() == k_pattern_surface) return false; // tiles are not drawn yet: the fallback applies
    if (!m_resources->prepare_gradient(server, element, box, m_pass->current.lengths)) return false;
    request.context->set_pattern(server);
    return true;
}

} // namespace morvane::svg
