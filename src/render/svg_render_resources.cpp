// The renderer's side of paint servers, clip paths and masks: resolving the
// references of the element being drawn and applying the resource objects.
#include "render/svg_render.h"

#include "backend/render_agg.h"
#include "render/svg_resources.h"
#include "svg/svg_colors.h"
#include "svg/svg_properties.h"

#include <algorithm>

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

namespace morvane::svg {
namespace {

constexpr std::uint8_t k_units_user_space = 0;

} // namespace

void svg_renderer::apply_clip_path(render_request& request, xml_node* element)
{
    rcontext_agg* c = request.context;
    const value_ref v = m_pass->table[attr::clip_path];
    if (!m_resources || !request.storage || !c || !v || v.data[0] != iri_fragment) return;
    xml_node* clip_element = resolve_fragment(*request.storage, v.data, v.size);
    rclip_path_agg* clip = m_resources->get_clip(clip_element, true);
    if (!clip) return;
    if (std::find(m_clips_in_use.begin(), m_clips_in_use.end(), clip) != m_clips_in_use.end()) {
        m_clip_spares.push_back(std::make_unique<rclip_path_agg>());
        clip = m_clip_spares.back().get();
    }

    const render_state& s = m_pass->current;
    affine_matrix base = s.matrix;
    const property_value units = get_property(*request.storage, node_handle(clip_element), attr::clip_path_units);
    if (units && units.size >= 1 && units.data[0] != k_units_user_space) {
        rect box;
        if (!get_box(*request.storage, node_handle(element), false, box)) box = {0, 0, 0, 0};
        base = multiply(affine_matrix{box.x2 - box.x1, 0, 0, box.y2 - box.y1, box.x1, box.y1}, base);
    }
    clip->reset_coverage();
    m_resources->render_clip_content(clip, clip_element, *c, base, s.lengths);
    // No shape at all: an empty coverage, which clips everything away.
    if (clip->is_reset()) {
        c->new_path();
        clip->add_path(c, 0);
    }
    apply_context(request);
    if (c->push_clip(clip)) {
        m_pass->current.clip_pushed = true;
        m_clips_in_use.push_back(clip);
    } else if (!m_clip_spares.empty() && m_clip_spares.back().get() == clip) {
        m_clip_spares.pop_back();
    }
}

void svg_renderer::release_clip()
{
    if (m_clips_in_use.empty()) return;
    rclip_path_agg* clip = m_clips_in_use.back();
    m_clips_in_use.pop_back();
    if (!m_clip_spares.empty() && m_clip_spares.back().get() == clip) m_clip_spares.pop_back();
}

} // namespace morvane::svg
