// The renderer's side of paint servers, clip paths and masks: resolving the
// references of the element being drawn and applying the resource objects.
#include "render/svg_render.h"

#include "backend/render_agg.h"
#include "render/svg_resources.h"
#include "svg/svg_colors.h"
#include "svg/svg_properties.h"

#include <algorithm>
#include <cmath>

namespace morvane::svg {

// Resolves the paint's fragment from the bytes after the type byte, then prepares a pattern tile
// or gradient for the box. The server is installed only if every step succeeds; any failure
// returns false with the context's pattern untouched.
bool svg_renderer::apply_paint_server(render_request& request, const std::uint8_t* paint, std::size_t size,
                                      const rect& box)
{
    if (!m_resources || !request.storage || !request.context || size < 2) return false;
    xml_node* element = resolve_fragment(*request.storage, paint + 1, size - 1);
    if (!element) return false;
    rpattern_base* server = m_resources->get_paint_server(element, true);
    if (!server) return false;
    // Pattern surfaces need their tile drawn by a nested pass, while other servers are prepared as
    // gradients from the box and current lengths.
    if (server->kind() == k_pattern_surface) {
        if (!prepare_pattern(request, static_cast<rpattern_surface_agg*>(server), element, box)) return false;
    } else if (!m_resources->prepare_gradient(server, element, box, m_pass->current.lengths)) {
        return false;
    }
    request.context->set_pattern(server);
    return true;
}

} // namespace morvane::svg

namespace morvane::svg {
namespace {

// Marks user-space units in the attributes read below. Any other first byte is treated as
// bounding-box units.
constexpr std::uint8_t k_units_user_space = 0;

} // namespace

void svg_renderer::apply_clip_path(render_request& request, xml_node* element)
{
    rcontext_agg* c = request.context;
    const value_ref v = m_pass->table[attr::clip_path];
    // Only a fragment reference is followed; other clip-path values are ignored.
    if (!m_resources || !request.storage || !c || !v || v.data[0] != iri_fragment) return;
    xml_node* clip_element = resolve_fragment(*request.storage, v.data, v.size);
    rclip_path_agg* clip = m_resources->get_clip(clip_element, true);
    if (!clip) return;
    // A clip already pushed by an enclosing element is not rebuilt in place. Instead, a new spare
    // object is used for this element, for example when the clip's own content uses the same clip.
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
        // Bounding-box units map the unit square onto the element's box before the user matrix.
        // Without a box, the box is all zero and the clip collapses.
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
    // On success the clip is recorded for release_clip. On failure, a spare made above is dropped
    // at once.
    if (c->push_clip(clip)) {
        m_pass->current.clip_pushed = true;
        m_clips_in_use.push_back(clip);
    } else if (!m_clip_spares.empty() && m_clip_spares.back().get() == clip) {
        m_clip_spares.pop_back();
    }
}

// Releases clips in reverse push order, so calls must pair with successful pushes in
// apply_clip_path. A spare backing the released clip is freed along with it.
void svg_renderer::release_clip()
{
    if (m_clips_in_use.empty()) return;
    rclip_path_agg* clip = m_clips_in_use.back();
    m_clips_in_use.pop_back();
    if (!m_clip_spares.empty() && m_clip_spares.back().get() == clip) m_clip_spares.pop_back();
}

} // namespace morvane::svg

namespace morvane::svg {
namespace {

// Masks inside mask content nest passes; deeper chains are not drawn.
constexpr std::size_t k_max_mask_depth = 16;

// Defaults are given in percent. With bbox set, 0.01 is passed to resolve_length, and apply_mask
// then multiplies the result by the box size.
double region_length(const storage_xml& storage, xml_node* e, std::uint16_t id, double default_percent,
                     length_axis axis, const length_context& lengths, bool bbox)
{
    const property_value v = get_property(storage, node_handle(e), id);
    const double override_percent = bbox ? 0.01 : 0;
    if (v && v.size >= k_length_size) {
        const length_value lv = get_length(v.data);
        return resolve_length(&lv, default_percent, unit_percent, axis, lengths, override_percent);
    }
    return resolve_length(nullptr, default_percent, unit_percent, axis, lengths, override_percent);
}

} // namespace

void svg_renderer::apply_mask(render_request& request, xml_node* element)
{
    rcontext_agg* c = request.context;
    const value_ref v = m_pass->table[attr::mask];
    if (!m_resources || !request.storage || !c || !c->surface() || !v || v.data[0] != iri_fragment) return;
    const storage_xml& st = *request.storage;
    xml_node* mask_element = resolve_fragment(st, v.data, v.size);
    rmask_agg* mask = m_resources->get_mask(mask_element, true);
    if (!mask) return;
    render_state& s = m_pass->current;
    // True when this mask is already being drawn in an enclosing nested mask pass.
    const bool recursive = std::find(m_pass->masks.begin(), m_pass->masks.end(), mask_element) != m_pass->masks.end();

    // The mask region, in the masked element's user space.
    rect box{0, 0, 0, 0};
    const bool has_box = get_box(st, node_handle(element), false, box);
    const property_value units = get_property(st, node_handle(mask_element), attr::mask_units);
    // A missing or non-user-space value means bounding-box units.
    const bool bbox_units = !(units && units.size >= 1 && units.data[0] == k_units_user_space);
    double x = region_length(st, mask_element, attr::x, -10, axis_horizontal, s.lengths, bbox_units);
    double y = region_length(st, mask_element, attr::y, -10, axis_vertical, s.lengths, bbox_units);
    double w = region_length(st, mask_element, attr::width, 120, axis_horizontal, s.lengths, bbox_units);
    double h = region_length(st, mask_element, attr::height, 120, axis_vertical, s.lengths, bbox_units);
    // Example: for a box from (10,10) to (110,60), fractions of -0.1 and 1.2 give x = 0, y = 5, w
    // = 120 and h = 60.
    if (bbox_units) {
        const double bw = box.x2 - box.x1, bh = box.y2 - box.y1;
        x = box.x1 + x * bw;
        y = box.y1 + y * bh;
        w *= bw;
        h *= bh;
    }
    const int sw = c->surface()->width(), sh = c->surface()->height();
    rect device{0, 0, 0, 0};
    // Nothing is drawn for a recursive mask, a chain at the depth cap, an empty region, or
    // bounding-box units on an element without a box.
    bool drawable = !recursive && m_pass->masks.size() < k_max_mask_depth && w > 0 && h > 0 &&
                    !(bbox_units && !has_box);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (drawable) {
        device = map_rect(rect{x, y, x + w, y + h}, s.matrix, 0);
        // Within the surface on both sides before converting: a region far
        // off either side (or not a number) must not overflow an int.
        auto within = [](double v, int limit) { return v > 0 ? (v < limit ? v : double(limit)) : 0.0; };
        x0 = int(within(std::floor(device.x1), sw));
        y0 = int(within(std::floor(device.y1), sh));
        x1 = int(within(std::ceil(device.x2), sw));
        y1 = int(within(std::ceil(device.y2), sh));
        // A region entirely off the surface clamps to an empty span and draws nothing.
        drawable = x1 > x0 && y1 > y0;
    }
    if (!drawable) {
        // Nothing of the element shows. The element's own mask object may be
        // the one whose content is being drawn, so it is left alone.
        set_element_mask(c, &m_mask_nothing);
        return;
    }

    rsurface_agg* surface = mask->mask_surface();
    rcontext_agg* context = mask->mask_context();
    // The mask's surface is reused when its size matches the clamped region. Otherwise a new
    // surface and context are made, and both are dropped if either cannot be created.
    if (!surface || !context || surface->width() != x1 - x0 || surface->height() != y1 - y0) {
        surface = rsurface_agg_new(x1 - x0, y1 - y0, true);
        context = surface ? rcontext_agg_new(surface) : nullptr;
        if (!context) {
            delete surface;
            surface = nullptr;
        }
    }
    mask->mask_channel = k_mask_luminance;
    mask->configure(x0, y0, surface, context);
    if (!surface) {
        set_element_mask(c, &m_mask_nothing);
        return;
    }
    // Reset and cleared so nothing from an earlier use shows through.
    context->reset_state();
    clear_surface(surface);

    // The content, in the masked element's user space moved to the mask
    // surface's origin (with the box map for bounding-box content units).
    affine_matrix m = multiply(s.matrix, affine_matrix{1, 0, 0, 1, double(-x0), double(-y0)});
    const property_value content_units = get_property(st, node_handle(mask_element), attr::mask_content_units);
    if (content_units && content_units.size >= 1 && content_units.data[0] != k_units_user_space)
        m = multiply(affine_matrix{box.x2 - box.x1, 0, 0, box.y2 - box.y1, box.x1, box.y1}, m);
    // The mask chain is copied and extended for the nested pass, which is how the recursion and
    // depth checks above see it.
    std::vector<xml_node*> masks = m_pass->masks;
    masks.push_back(mask_element);
    render_pass* previous = begin_nested_pass();
    m_pass->masks = std::move(masks);
    if (m_manager && mask_element->parent)
        m_manager->pass(context, request.storage, mask_element, request.document, mask_element->parent, nullptr,
                        this, mask_element, &m);
    end_nested_pass(previous);
    // Returns to the masked element's context. The mask is installed only after its surface has
    // been drawn.
    m_context = c;
    apply_context(request);

    set_element_mask(c, mask);
}

} // namespace morvane::svg

namespace morvane::svg {
namespace {

// Largest tile side in pixels, and how deeply pattern tiles may nest.
constexpr double k_max_tile_side = 2048;
constexpr std::size_t k_max_pattern_depth = 16;

// Returns the value from the first element, in chain order, that has the property set, or an empty
// value if none does.
property_value chain_property(const storage_xml& storage, const std::vector<xml_node*>& chain, std::uint16_t id)
{
    for (xml_node* e : chain) {
        property_value v = get_property(storage, node_handle(e), id);
        if (v) return v;
    }
    return {};
}

// A missing or short value gives 0. An unset width or height therefore fails the tile size check.
double chain_length_of(const storage_xml& storage, const std::vector<xml_node*>& chain, std::uint16_t id,
                       length_axis axis, const length_context& lengths, bool fraction)
{
    const property_value v = chain_property(storage, chain, id);
    if (!v || v.size < k_length_size) return 0;
    const length_value lv = get_length(v.data);
    return resolve_length(&lv, 0, unit_percent, axis, lengths, fraction ? 0.01 : 0);
}

} // namespace

bool svg_renderer::prepare_pattern(render_request& request, rpattern_surface_agg* paint, xml_node* element,
                                   const rect& box)
{
    render_pass& p = *m_pass;
    // Fails for a pattern already being tiled further out, or a chain at the depth cap, so the
    // paint is not used.
    if (std::find(p.patterns.begin(), p.patterns.end(), element) != p.patterns.end()) return false;
    if (p.patterns.size() >= k_max_pattern_depth || !m_manager) return false;
    std::vector<xml_node*> chain;
    if (!m_resources->href_chain(element, chain)) return false;
    const storage_xml& st = *request.storage;
    const length_context& lengths = p.current.lengths;

    const property_value units = chain_property(st, chain, attr::pattern_units);
    const bool bbox_units = !(units && units.size >= 1 && units.data[0] == k_units_user_space);
    const property_value content_units = chain_property(st, chain, attr::pattern_content_units);
    const bool bbox_content = content_units && content_units.size >= 1 && content_units.data[0] != k_units_user_space;
    const double bw = std::fabs(box.x2 - box.x1), bh = std::fabs(box.y2 - box.y1);
    double x = chain_length_of(st, chain, attr::x, axis_horizontal, lengths, bbox_units);
    double y = chain_length_of(st, chain, attr::y, axis_vertical, lengths, bbox_units);
    double tw = chain_length_of(st, chain, attr::width, axis_horizontal, lengths, bbox_units);
    double th = chain_length_of(st, chain, attr::height, axis_vertical, lengths, bbox_units);
    // In bounding-box units, sizes are fractions of the box, and x and y are clamped to one tile
    // either way before scaling. For example, fractions of 0.5 over a 200x100 box give a 100x50
    // tile.
    if (bbox_units) {
        tw = std::max(0.0, tw);
        th = std::max(0.0, th);
        x = std::clamp(x, -tw, tw);
        y = std::clamp(y, -th, th);
        x = box.x1 + x * bw;
        y = box.y1 + y * bh;
        tw *= bw;
        th *= bh;
    }
    // The negated comparisons also reject NaN sizes.
    if (!(tw > 0) || !(th > 0) || !(tw + 0.5 <= k_max_tile_side) || !(th + 0.5 <= k_max_tile_side)) return false;
    if (int(tw + 0.5) <= 0 || int(th + 0.5) <= 0) return false;
    const property_value transform = chain_property(st, chain, attr::pattern_transform);
    const affine_matrix m = transform && transform.size >= k_matrix_size ? get_matrix(transform.data)
                                                                         : affine_matrix{};
    // The tile is drawn at device resolution (one pixel per user unit would
    // blur every edge of a pattern shown enlarged), within the size cap.
    const affine_matrix to_device = multiply(m, p.current.matrix);
    // k is the square root of the determinant, giving device pixels per user unit. For example, a
    // 3x zoom makes a 10x10 tile 30x30 pixels, capped so no side exceeds k_max_tile_side.
    double k = std::sqrt(std::fabs(to_device.a * to_device.d - to_device.b * to_device.c));
    if (!(k > 0) || !std::isfinite(k)) k = 1;
    k = std::min({k, k_max_tile_side / tw, k_max_tile_side / th});
    const int pw = std::max(1, int(tw * k + 0.5)), ph = std::max(1, int(th * k + 0.5));
    // kx and ky are the exact pixels-per-unit factors after rounding to whole pixels.
    const double kx = pw / tw, ky = ph / th;

    rsurface_agg* surface = paint->tile_surface();
    rcontext_agg* context = paint->tile_context();
    // The cached tile surface is reused only when its size matches. If a new one cannot be made,
    // the pattern fails.
    if (!surface || !context || surface->width() != pw || surface->height() != ph) {
        surface = rsurface_agg_new(pw, ph, true);
        context = surface ? rcontext_agg_new(surface) : nullptr;
        if (!context) {
            delete surface;
            return false;
        }
    }
    const double pt[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    std::copy(pt, pt + 6, paint->pattern_transform);
    paint->configure(x, y, surface, context);
    // Tile pixels are 1/kx by 1/ky user units: the scale comes first.
    const affine_matrix tile_to_user = multiply(affine_matrix{1 / kx, 0, 0, 1 / ky, x, y}, m);
    const double tm[6] = {tile_to_user.a, tile_to_user.b, tile_to_user.c, tile_to_user.d, tile_to_user.e, tile_to_user.f};
    std::copy(tm, tm + 6, paint->tile_matrix);
    context->reset_state();
    clear_surface(surface);

    // The content: the first element of the chain with SVG element children.
    xml_node* content = nullptr;
    for (xml_node* e : chain) {
        for (xml_node* c = e->first_child; c && !content; c = c->next_sibling)
            if (c->data.kind == xt_element_known && c->data.namespace_index() == ns_svg) content = e;
        if (content) break;
    }
    if (!content || !content->parent) return true; // an empty tile paints nothing

    pattern_tile tile{element, bbox_content, bw, bh, tw, th, false, {}, false, {}};
    const property_value vb = chain_property(st, chain, attr::view_box);
    if (vb && vb.size >= 32) {
        tile.has_view_box = true;
        tile.box = {get_double(vb.data), get_double(vb.data + 8), get_double(vb.data + 16), get_double(vb.data + 24)};
    }
    const property_value par = chain_property(st, chain, attr::preserve_aspect_ratio);
    if (par && par.size >= 2) {
        tile.has_ratio = true;
        tile.ratio = {par.data[0], par.data[1]};
    }
    std::vector<xml_node*> patterns = p.patterns;
    patterns.push_back(element);
    // The tile record is pushed for render_pattern_tile to read during the nested pass and popped
    // after it, so tiles nest like the passes do.
    m_pattern_tiles.push_back(tile);
    render_pass* previous = begin_nested_pass();
    m_pass->patterns = std::move(patterns);
    // Scaling by kx and ky draws the content at tile pixel resolution.
    const affine_matrix scale{kx, 0, 0, ky, 0, 0};
    m_manager->pass(context, request.storage, content, request.document, content->parent, nullptr, this, content,
                    &scale);
    end_nested_pass(previous);
    m_pattern_tiles.pop_back();
    m_context = request.context;
    apply_context(request);
    return true;
}

bool svg_renderer::render_pattern_tile(render_request& request, xml_node* element)
{
    // Acts only on the pass target inside a pattern pass, using the innermost tile record.
    if (m_pattern_tiles.empty() || request.target != element || m_pass->patterns.empty()) return false;
    const pattern_tile& tile = m_pattern_tiles.back();
    if (!(tile.tw > 0) || !(tile.th > 0)) return false;
    // Bounding-box content without a view box uses a view box of tw/bw by th/bh with no alignment.
    // For example, a 20x10 tile of a 200x100 box views a 0.1x0.1 content area.
    if (tile.bbox_content && !tile.has_view_box) {
        if (!(tile.bw > 0) || !(tile.bh > 0)) return false;
        const view_box box{0, 0, tile.tw / tile.bw, tile.th / tile.bh};
        const aspect_ratio none{align_none, aspect_meet};
        establish_viewport(0, 0, tile.tw, tile.th, element, request, &box, &none);
    } else {
        establish_viewport(0, 0, tile.tw, tile.th, element, request, tile.has_view_box ? &tile.box : nullptr,
                           tile.has_ratio ? &tile.ratio : nullptr);
    }
    apply_context(request);
    return true;
}

} // namespace morvane::svg

namespace morvane::svg {

// Each set is recorded so release_mask can restore an enclosing mask. mask_set marks that this
// state has one to release.
void svg_renderer::set_element_mask(rcontext_agg* context, rmask_agg* mask)
{
    context->set_mask(mask);
    m_masks_set.push_back({context, mask});
    m_pass->current.mask_set = true;
}

// Drops the newest record, then reinstates the newest remaining mask set on the same context, or
// clears the context's mask if there is none.
void svg_renderer::release_mask(rcontext_agg* context)
{
    if (!m_masks_set.empty()) m_masks_set.pop_back();
    // An enclosing element's mask on the same context applies again.
    for (auto it = m_masks_set.rbegin(); it != m_masks_set.rend(); ++it)
        if (it->first == context) {
            context->set_mask(it->second);
            return;
        }
    context->set_mask(nullptr);
}

} // namespace morvane::svg
