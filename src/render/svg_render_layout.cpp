// Stand-ins for the layouter's length and viewport arithmetic, compiled only
// while the layouter's header is not part of the build.
#include "render/svg_render_layout.h"

#if !__has_include("layout/svg_layout.h")
#include "core/types_data.h"

namespace morvane::svg {

double resolve_length(const length_value* value, double default_value, std::uint8_t default_unit, length_axis axis,
                      const length_context& c, double percent_override)
{
    // A null value takes the default number and unit, so null with default 0 px gives 0.
    const double n = value ? value->value : default_value;
    const std::uint8_t unit = value ? value->unit : default_unit;
    // Physical units scale by the axis resolution per inch. For example, 72pt at 96 gives 72*96/72
    // = 96.
    const double r = axis == length_axis::horizontal ? c.resolution_x
                     : axis == length_axis::vertical ? c.resolution_y
                                                      : c.resolution_diagonal;
    const double p = axis == length_axis::horizontal ? c.percent_x
                     : axis == length_axis::vertical ? c.percent_y
                                                      : c.percent_diagonal;
    switch (unit) {
    case unit_in: return n * r;
    case unit_pt: return n * r / 72;
    case unit_pc: return n * r / 6;
    case unit_mm: return n * r / 25.4;
    case unit_cm: return n * r / 2.54;
    // A nonzero percent_override replaces the context's base, and the number is multiplied by the
    // base directly. So 50 with a base of 2 gives 100.
    case unit_percent: return percent_override != 0 ? n * percent_override : n * p;
    case unit_em: return n * c.font_size;
    case unit_ex: return n * c.x_height;
    // Pixels and unknown units return the number unchanged.
    default: return n;
    }
}

void set_font_size(length_context& c, double size)
{
    // The previous size becomes the enclosing one that em, ex and percent font sizes resolve
    // against.
    c.enclosing_font_size = c.font_size;
    c.enclosing_x_height = c.x_height;
    // A size of 0 falls back to 12 with x-height 6. Otherwise the x-height is half the size.
    if (size == 0) {
        c.font_size = 12;
        c.x_height = 6;
    } else {
        c.font_size = size;
        c.x_height = size * 0.5;
    }
}

double resolve_font_size(const std::uint8_t* value, std::uint32_t size, length_context& c)
{
    static constexpr double k_named[] = {3, 6, 9, 12, 15, 18, 21};
    double result = 12;
    if (value && size >= 1) {
        const std::uint8_t kind = value[0];
        // Kinds 0 to 6 index the table, so kind 3 gives 12. Kind 7 scales the current size by 1.2
        // and kind 8 by 1/1.2. Kind 9 carries a length. Any other kind, or a length payload that
        // is too short, keeps 12.
        if (kind <= 6) result = k_named[kind];
        else if (kind == 7) result = c.font_size * 1.2;
        else if (kind == 8) result = c.font_size * 0.8333333333333334;
        else if (kind == 9 && size >= 1 + k_length_size) {
            const length_value v = get_length(value + 1);
            if (v.unit == unit_em) result = v.value * c.enclosing_font_size;
            else if (v.unit == unit_ex) result = v.value * c.enclosing_x_height;
            else if (v.unit == unit_percent) result = v.value / 100 * c.enclosing_font_size;
            else result = resolve_length(&v, 0, unit_px, length_axis::diagonal, c);
        }
    }
    // The result becomes the context's font size, so later em lengths resolved with this context
    // use it.
    set_font_size(c, result);
    return result;
}

affine_matrix viewport_transform(const view_box* box, const aspect_ratio* ratio, const rect& vp, double align_x,
                                 double align_y, std::uint8_t mode)
{
    const double vw = vp.x2 - vp.x1, vh = vp.y2 - vp.y1;
    double sx0 = 0, sy0 = 0, sw = vw, sh = vh;
    if (box) {
        sx0 = box->x;
        sy0 = box->y;
        sw = box->width;
        sh = box->height;
    }
    double fx = align_x, fy = align_y;
    int how = mode; // 0 meet, 1 slice, 2 stretch
    if (ratio) {
        if (ratio->meet_or_slice == aspect_meet) how = 0;
        else if (ratio->meet_or_slice == aspect_slice) how = 1;
        // For indexes up to 9, these give the share of leftover space placed before the content.
        // align_none stretches instead.
        static constexpr double k_fx[] = {0, 0, 0.5, 1, 0, 0.5, 1, 0, 0.5, 1};
        static constexpr double k_fy[] = {0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1};
        if (ratio->align == align_none) {
            how = 2;
            fx = fy = 0;
        } else if (ratio->align <= 9) {
            fx = k_fx[ratio->align];
            fy = k_fy[ratio->align];
        }
    }
    // A degenerate box or viewport yields the identity instead of a division by zero.
    if (std::fabs(sw) < 1e-30 || std::fabs(sh) < 1e-30 || std::fabs(vw) < 1e-30 || std::fabs(vh) < 1e-30)
        return affine_matrix::identity();
    const double sx = vw / sw, sy = vh / sh;
    if (how != 2) {
        // Meet keeps the smaller scale and slice the larger. A 100x50 box in a 200x200 viewport
        // gives sx 2 and sy 4. Meet keeps sx, so the source height becomes 50*4/2 = 100, sy0
        // shifts by (50-100)*fy, and d = 2.
        const bool keep_sy = how == 0 ? sy <= sx : sy > sx;
        if (keep_sy) {
            const double nw = sw * sx / sy;
            sx0 += (sw - nw) * fx;
            sw = nw;
        } else {
            const double nh = sh * sy / sx;
            sy0 += (sh - nh) * fy;
            sh = nh;
        }
    }
    const double a = vw / sw, d = vh / sh;
    return {a, 0, 0, d, vp.x1 - a * sx0, vp.y1 - d * sy0};
}

bool get_box(const storage_xml& storage, node_handle element, bool device, rect& out)
{
    const node_handle r = storage.find_record(element, '}', device ? k_record_device_box : k_record_fill_box);
    // A record holds a two-byte prefix, then a 32-byte box; shorter records count as absent.
    if (!r.node || r->data.size() < 2 + 32) return false;
    out = get_bbox(r->data.bytes() + 2);
    return true;
}

affine_matrix get_content_matrix(const storage_xml& storage, node_handle element)
{
    affine_matrix m;
    const node_handle r = storage.find_record(element, '}', k_record_matrix);
    if (r.node && r->data.size() >= 2 + k_matrix_size) m = get_matrix(r->data.bytes() + 2);
    const node_handle v = storage.find_record(element, '}', k_record_viewport);
    // The viewport record's matrix starts 24 bytes into its payload and is combined with m as
    // multiply(viewport, m).
    if (v.node && v->data.size() >= 2 + 72) m = multiply(get_matrix(v->data.bytes() + 2 + 24), m);
    return m;
}

} // namespace morvane::svg
#endif
