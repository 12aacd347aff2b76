// Viewports: the svg and symbol elements, view boxes, viewport clipping and
// the percent bases of the lengths inside.
#include <cmath>
#include <optional>

#include "backend/render_agg.h"
#include "core/types_data.h"
#include "render/svg_render.h"
#include "svg/svg_colors.h"

namespace morvane::svg {
namespace {

constexpr std::uint8_t k_overflow_visible = 0;
constexpr std::uint8_t k_overflow_auto = 3;
constexpr std::uint8_t k_overflow_inherit = 4;
constexpr std::uint8_t k_clip_rect = 2;
constexpr std::size_t k_view_box_size = 32;

// These elements clip to their viewport when no overflow value is stored.
bool clips_by_default(svg_element_id id)
{
    return id == elem::foreign_object || id == elem::image || id == elem::marker || id == elem::pattern ||
           id == elem::svg || id == elem::symbol;
}

bool is_zero_rect(const rect& r) { return r.x1 == 0 && r.y1 == 0 && r.x2 == 0 && r.y2 == 0; }

} // namespace

// Computes the view-box transform, narrows the state's clip box to the viewport and then moves the
// state into the new user space. Because the clip is computed before s.matrix is updated, the clip
// rectangle is taken in the parent's coordinates.
void svg_renderer::establish_viewport(double x, double y, double width, double height, xml_node* element,
                                      render_request& request, const view_box* box_override,
                                      const aspect_ratio* ratio_override)
{
    render_state& s = m_pass->current;
    const value_ref* t = m_pass->table;
    // Foreign elements and elements of unknown kind get id 0, so they are never clipped by
    // default.
    const svg_element_id id =
        element && element->data.kind == xt_element_known && element->data.namespace_index() == ns_svg
            ? element->data.name_id()
            : 0;

    view_box box;
    const view_box* vb = nullptr;
    // An override view box wins over the element's own view box attribute.
    if (box_override) {
        box = *box_override;
        vb = &box;
    } else if (element && t[attr::view_box].size >= k_view_box_size) {
        const std::uint8_t* p = t[attr::view_box].data;
        box = {get_double(p), get_double(p + 8), get_double(p + 16), get_double(p + 24)};
        vb = &box;
    }
    aspect_ratio ratio;
    const aspect_ratio* par = nullptr;
    if (element && t[attr::preserve_aspect_ratio].size >= 2) {
        ratio = {t[attr::preserve_aspect_ratio].data[0], t[attr::preserve_aspect_ratio].data[1]};
        par = &ratio;
    }
    // The aspect-ratio override replaces the element's attribute even when that attribute is
    // present.
    if (ratio_override) {
        ratio = *ratio_override;
        par = &ratio;
    }
    // Without a view box, the aspect ratio is dropped for every element except image.
    if (!vb && id != elem::image) par = nullptr;
    value_ref overflow = element ? t[attr::overflow] : value_ref{};
    // An inherit keyword takes the overflow value already held in the state.
    if (overflow && overflow.data[0] == k_overflow_inherit) overflow = s.overflow;

    const affine_matrix transform =
        viewport_transform(vb, par, x, y, width, height, 0.5, 0.5, mode_meet);

    bool clip;
    // An explicit overflow clips unless it is visible or auto.
    if (overflow && overflow.size >= 1)
        clip = overflow.data[0] != k_overflow_visible && overflow.data[0] != k_overflow_auto;
    else
        clip = element && clips_by_default(id) && !(par && par->meet_or_slice != aspect_slice);

    const bool outermost = element && element->parent && element->parent->data.kind == xt_document;
    // The outermost viewport clips only when the request asks for it, and inner viewports always
    // clip.
    if (clip && (!outermost || request.clip_to_root_viewport)) {
        // Both corners through the state's matrix (no rotation assumed); the
        // outermost viewport too, so that a centred view clips where it shows.
        double x1 = x, y1 = y, x2 = x + width, y2 = y + height;
        map_point(s.matrix, x1, y1);
        map_point(s.matrix, x2, y2);
        rect device{x1, y1, x2, y2};
        normalize(device);
        // A rect() clip holds a tag byte and four 9-byte lengths, in the order top, right, bottom,
        // left. Each one moves its edge of the device box inward.
        if (s.clip && s.clip.size >= 1 + 4 * k_length_size && s.clip.data[0] == k_clip_rect) {
            const std::uint8_t* p = s.clip.data + 1;
            const length_value top = get_length(p), right = get_length(p + 9), bottom = get_length(p + 18),
                               left = get_length(p + 27);
            device.x1 += resolve_length(&left, 0, unit_px, axis_horizontal, s.lengths);
            device.y1 += resolve_length(&top, 0, unit_px, axis_vertical, s.lengths);
            device.x2 -= resolve_length(&right, 0, unit_px, axis_horizontal, s.lengths);
            device.y2 -= resolve_length(&bottom, 0, unit_px, axis_vertical, s.lengths);
        }
        // An all-zero clip box means that no clip has been set yet, so the first viewport replaces
        // it and later viewports intersect with it.
        if (is_zero_rect(s.clip_box)) {
            s.clip_box = device;
        } else {
            s.clip_box.x1 = std::max(s.clip_box.x1, device.x1);
            s.clip_box.y1 = std::max(s.clip_box.y1, device.y1);
            s.clip_box.x2 = std::min(s.clip_box.x2, device.x2);
            s.clip_box.y2 = std::min(s.clip_box.y2, device.y2);
            // Disjoint boxes leave a degenerate box, which clips everything away.
            if (s.clip_box.x2 < s.clip_box.x1) s.clip_box.x2 = s.clip_box.x1;
            if (s.clip_box.y2 < s.clip_box.y1) s.clip_box.y2 = s.clip_box.y1;
        }
    }

    s.matrix = multiply(transform, s.matrix);
    // Percentages inside are measured in the new user units. For example, a 200 px wide viewport
    // at scale 2 gives w = 100, so percent_x becomes 1.0. A scale of 0 is treated as 1 to avoid
    // dividing by zero.
    double scale = scale_of(transform);
    if (scale == 0) scale = 1;
    const double w = width / scale, h = height / scale;
    s.lengths.percent_x = w * 0.01;
    s.lengths.percent_y = h * 0.01;
    // The factor is 0.01 divided by the square root of 2, so a 100 by 100 viewport gives a
    // diagonal base of about 1.0 per percent.
    s.lengths.percent_diagonal = std::sqrt(w * w + h * h) * 0.007071067811865475;
}

bool svg_renderer::render_viewport_element(render_request& request, xml_node* element, svg_element_id id)
{
    const bool outermost = element->parent && element->parent->data.kind == xt_document;
    double x = 0, y = 0, width, height;
    // Only an inner svg is placed by x and y; the outermost svg and a symbol start at the origin.
    if (id == elem::svg && !outermost) {
        x = length_of(attr::x, 0, unit_px, axis_horizontal);
        y = length_of(attr::y, 0, unit_px, axis_vertical);
    }
    // A symbol ignores its own width and height and fills 100% of the current viewport, unless a
    // use element overrides the size below.
    if (id == elem::symbol) {
        width = resolve_length(nullptr, 100, unit_percent, axis_horizontal, m_pass->current.lengths);
        height = resolve_length(nullptr, 100, unit_percent, axis_vertical, m_pass->current.lengths);
    } else {
        width = length_of(attr::width, 100, unit_percent, axis_horizontal);
        height = length_of(attr::height, 100, unit_percent, axis_vertical);
    }
    const render_pass& p = *m_pass;
    std::optional<view_box> intrinsic;
    // When a use element instantiates this element, the use's width and height override the
    // element's own size; a negative value means the use gave none.
    if (!p.uses.empty() && p.uses.back().element == element) {
        if (p.uses.back().width >= 0) width = p.uses.back().width;
        if (p.uses.back().height >= 0) height = p.uses.back().height;
    } else if (outermost && !p.images.empty() && p.images.back().document == element->parent) {
        const image_instance& image = p.images.back();
        // Without a view box the document's own size is what the image scales.
        if (!m_pass->table[attr::view_box] && p.table[attr::width] && p.table[attr::height] && width > 0 &&
            height > 0)
            intrinsic = view_box{0, 0, width, height};
        x = image.x;
        y = image.y;
        width = image.width;
        height = image.height;
    }
    // A size that is zero, negative or NaN draws nothing.
    if (!(width > 0) || !(height > 0)) return false;
    if (!outermost && !visible_in_pass_user(request, rect{x, y, x + width, y + height})) return false;
    // The viewport fill is painted before establish_viewport changes the matrix, so the rectangle
    // is in the parent's user space.
    paint_viewport_fill(request, x, y, width, height);
    const aspect_ratio* ratio =
        outermost && !p.images.empty() && p.images.back().has_ratio ? &p.images.back().ratio : nullptr;
    establish_viewport(x, y, width, height, element, request, intrinsic ? &*intrinsic : nullptr, ratio);
    return true;
}

void svg_renderer::paint_viewport_fill(render_request& request, double x, double y, double width, double height)
{
    rcontext_agg* c = request.context;
    const render_state& s = m_pass->current;
    rgb_color color;
    // Nothing is painted when there is no context, no viewport-fill record or a colour that cannot
    // be read.
    if (!c || !s.viewport_fill || !stored_paint_color(s.viewport_fill.data, s.viewport_fill.size, color)) return;
    c->set_color(color.red, color.green, color.blue);
    std::uint8_t opacity = 255;
    if (s.viewport_fill_opacity.size >= 2 && s.viewport_fill_opacity.data[0] == 1)
        opacity = s.viewport_fill_opacity.data[1];
    c->set_opacity(opacity);
    c->set_stroke_opacity(s.opacity);
    // A zero size falls back to the current viewport, because percent_x * 100 gives back its
    // width.
    if (width == 0 || height == 0) {
        width = s.lengths.percent_x * 100;
        height = s.lengths.percent_y * 100;
    }
    c->new_path();
    c->add_rect(x, y, width, height, 0, 0);
    c->transform_path(0);
    c->fill();
}

} // namespace morvane::svg
