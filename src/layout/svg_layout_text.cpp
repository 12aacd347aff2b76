#include "layout/svg_layout_text.h"

#include <algorithm>
#include <cmath>

#include "core/types_data.h"
#include "core/work_budget.h"
#include "fonts/font_manager.h"
#include "layout/svg_utils.h"
#include "svg/svg_properties.h"
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"

namespace morvane::svg {
namespace {

constexpr double k_half_pi = 1.5707963267948966;
constexpr double k_pi = 3.141592653589793;
constexpr double k_three_half_pi = 4.71238898038469;

// Font sizes beyond these give no glyphs: the outlines would overflow the
// rasteriser's fixed-point range or vanish below a pixel's millionth.
constexpr double k_max_font_size = 1e6;
constexpr double k_min_font_size = 1e-6;

// Stored keyword codes read here.
constexpr std::uint8_t k_display_none = 16;
constexpr std::uint8_t k_visibility_hidden = 1;
constexpr std::uint8_t k_xml_space_preserve = 1;
constexpr std::uint8_t k_length_adjust_glyphs = 1;
constexpr std::uint8_t k_method_stretch = 1;
constexpr std::uint8_t k_baseline_shift_sub = 1, k_baseline_shift_super = 2, k_baseline_shift_length = 4;
constexpr std::uint8_t k_decoration_list = 0, k_decoration_none = 2;
constexpr std::uint8_t k_font_style_normal = 0, k_font_style_oblique = 2;
constexpr std::uint8_t k_font_variant_small_caps = 1;
constexpr std::uint8_t k_font_kerning_none = 2;
constexpr std::uint8_t k_writing_tb_rl = 2, k_writing_tb = 5;
constexpr std::uint8_t k_font_size_length = 9;

// dominant-baseline codes.
enum : std::uint8_t {
    db_auto = 0, db_use_script, db_no_change, db_reset_size, db_ideographic, db_alphabetic, db_hanging,
    db_mathematical, db_central, db_middle, db_text_after_edge, db_text_before_edge, db_inherit
};
// alignment-baseline codes.
enum : std::uint8_t {
    ab_auto = 0, ab_baseline, ab_before_edge, ab_text_before_edge, ab_middle, ab_central, ab_after_edge,
    ab_text_after_edge, ab_ideographic, ab_alphabetic, ab_hanging, ab_mathematical, ab_inherit
};

// font-stretch codes 3..10 in thousandths.
constexpr int k_stretch_values[] = {500, 625, 750, 875, 1125, 1250, 1500, 2000};

// Starts of the Unicode blocks; a character is set sideways in vertical
// text when its block is one of the Latin, combining-mark or Arabic ones.
constexpr std::uint32_t k_block_starts[] = {
    0x0,     0x80,    0x100,   0x180,   0x250,   0x2B0,   0x300,   0x370,   0x400,   0x500,   0x530,   0x590,
    0x600,   0x700,   0x750,   0x780,   0x7C0,   0x900,   0x980,   0xA00,   0xA80,   0xB00,   0xB80,   0xC00,
    0xC80,   0xD00,   0xD80,   0xE00,   0xE80,   0xF00,   0x1000,  0x10A0,  0x1100,  0x1200,  0x1380,  0x13A0,
    0x1400,  0x1680,  0x16A0,  0x1700,  0x1720,  0x1740,  0x1760,  0x1780,  0x1800,  0x18B0,  0x1900,  0x1950,
    0x1980,  0x19E0,  0x1A00,  0x1D00,  0x1D80,  0x1E00,  0x1F00,  0x2000,  0x2070,  0x20A0,  0x20D0,  0x2100,
    0x2150,  0x2190,  0x2200,  0x2300,  0x2400,  0x2440,  0x2460,  0x2500,  0x2580,  0x25A0,  0x2600,  0x2700,
    0x27C0,  0x27F0,  0x2800,  0x2900,  0x2980,  0x2A00,  0x2B00,  0x2C00,  0x2E80,  0x2F00,  0x2FE0,  0x2FF0,
    0x3000,  0x3040,  0x30A0,  0x3100,  0x3130,  0x3190,  0x31A0,  0x31C0,  0x31F0,  0x3200,  0x3300,  0x3400,
    0x4DC0,  0x4E00,  0xA000,  0xA490,  0xA4D0,  0xAC00,  0xD7B0,  0xD800,  0xDB80,  0xDC00,  0xE000,  0xF900,
    0xFB00,  0xFB50,  0xFE00,  0xFE10,  0xFE20,  0xFE30,  0xFE50,  0xFE70,  0xFF00,  0xFFF0,  0x10000, 0x10080,
    0x10100, 0x10140, 0x10300, 0x10330, 0x10350, 0x10380, 0x103A0, 0x10400, 0x10450, 0x10480, 0x104B0, 0x10800,
    0x10840, 0x1D000, 0x1D100, 0x1D200, 0x1D300, 0x1D360, 0x1D400, 0x1D800, 0x20000, 0x2A6E0, 0x2F800, 0x2FA20,
    0xE0000, 0xE0080, 0xE0100, 0xE01F0, 0xF0000, 0x100000};

bool set_sideways(std::uint32_t code)
{
    const auto it = std::upper_bound(std::begin(k_block_starts), std::end(k_block_starts), code);
    const auto block = static_cast<std::size_t>(it - std::begin(k_block_starts)) - 1;
    return block <= 3 || block == 6 || block == 12;
}

// font-stretch chooses among a family's faces where the font source offers
// them; glyphs are never widened or narrowed synthetically, as in browsers.
double horizontal_scale(const text_span&) { return 1.0; }

bool is_white(std::uint32_t c) { return c == 0x9 || c == 0xA || c == 0xD || c == 0x20; }

// Characters of the scripts written from right to left (Hebrew, Arabic,
// Syriac, Thaana, N'Ko and their presentation forms).
bool is_rtl(std::uint32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Scripts whose letters join: Arabic, Syriac, Thaana, N'Ko and Mongolian.
bool is_cursive(std::uint32_t c)
{
    return (c >= 0x0600 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
           (c >= 0x1800 && c <= 0x18AF);
}

bool is_combining_mark(std::uint32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Characters whose glyphs depend on their neighbours: marks placed over a
// base, joiners, and the scripts that reorder, join or stack (Brahmic,
// South-East Asian, Tibetan, Mongolian, Hangul jamo).
bool needs_shaping(std::uint32_t c)
{
    return is_rtl(c) || is_combining_mark(c) || c == 0x200C || c == 0x200D || (c >= 0x0900 && c <= 0x0FFF) ||
           (c >= 0x1000 && c <= 0x109F) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x1700 && c <= 0x18AF) ||
           (c >= 0x1900 && c <= 0x1AAF) || (c >= 0x1B00 && c <= 0x1C4F) || (c >= 0xA800 && c <= 0xA9FF) ||
           (c >= 0xAA00 && c <= 0xAAFF) || (c >= 0x11000 && c <= 0x111FF);
}

svg_element_id id_of(const xml_node* n)
{
    if (!n || n->data.kind != xt_element_known || n->data.namespace_index() != ns_svg) return 0;
    return n->data.name_id();
}

std::uint8_t byte_of(const property_value& v, std::uint8_t fallback)
{
    return v && v.size >= 1 ? v.data[0] : fallback;
}

// A stored font-weight applied to the parent's weight: "bolder" and
// "lighter" step across the weight classes as CSS computes them.
int apply_weight(const property_value& v, int parent)
{
    if (!v || v.size < 1) return parent;
    const std::uint8_t code = v.data[0];
    if (code <= 8) return (code + 1) * 100;
    if (code == k_font_weight_bolder) return parent < 350 ? 400 : parent < 550 ? 700 : std::max(parent, 900);
    if (code == k_font_weight_lighter) return parent < 100 ? parent : parent < 550 ? 100 : parent < 750 ? 400 : 700;
    return parent;
}

// The weight of an element, from the outermost element that sets one in.
int inherited_weight(const storage_xml& st, xml_node* element)
{
    std::vector<xml_node*> chain;
    for (xml_node* a = element; a && id_of(a) && chain.size() < 4096; a = a->parent) chain.push_back(a);
    int weight = 400;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        weight = apply_weight(get_property(st, node_handle(*it), attr::font_weight), weight);
    return weight;
}

// font-variation-settings: "normal" (no axes) or axis tags with values.
void read_variations(const property_value& v, font_request& request)
{
    request.variation_count = 0;
    if (!v || v.size < 1) return;
    const std::size_t count = std::min<std::size_t>(v.data[0], font_request::k_max_variations);
    for (std::size_t i = 0; i < count && 1 + (i + 1) * 12 <= v.size; ++i) {
        const std::uint8_t* axis = v.data + 1 + i * 12;
        request.variations[i].tag = get_u32(axis);
        request.variations[i].value = static_cast<float>(get_double(axis + 4));
        request.variation_count = static_cast<std::uint8_t>(i + 1);
    }
}

void read_lengths(const property_value& v, length_axis axis, const length_context& lengths,
                  std::vector<double>& out)
{
    out.clear();
    if (!v) return;
    for (std::uint32_t at = 0; at + k_length_size <= v.size; at += k_length_size) {
        const length_value lv = get_length(v.data + at);
        out.push_back(resolve_length(&lv, 0, unit_px, axis, lengths));
    }
}

bool read_length(const property_value& v, length_axis axis, const length_context& lengths, double& out)
{
    if (!v || v.size < k_length_size) return false;
    const length_value lv = get_length(v.data);
    out = resolve_length(&lv, 0, unit_px, axis, lengths);
    return true;
}

// The properties a span reads, in the order of the lookup table.
enum prop_index {
    p_visibility, p_xml_space, p_baseline_shift, p_text_anchor, p_kerning, p_letter_spacing, p_word_spacing,
    p_text_decoration, p_font_family, p_font_size, p_font_weight, p_font_style, p_font_stretch,
    p_orientation_v, p_orientation_h, p_writing_mode, p_dominant_baseline, p_alignment_baseline,
    p_font_variant, p_font_kerning, p_font_variations, p_count
};
constexpr std::uint16_t k_span_properties[p_count] = {
    attr::visibility,      attr::xml_space,      attr::baseline_shift,   attr::text_anchor,
    attr::kerning,         attr::letter_spacing, attr::word_spacing,     attr::text_decoration,
    attr::font_family,     attr::font_size,      attr::font_weight,      attr::font_style,
    attr::font_stretch,    attr::glyph_orientation_vertical, attr::glyph_orientation_horizontal,
    attr::writing_mode,    attr::dominant_baseline, attr::alignment_baseline,
    attr::font_variant,    style_prop::font_kerning, style_prop::font_variation_settings};
// Not inherited: looked up on the element alone even for the root span.
constexpr bool k_own_only[p_count] = {false, false, true,  false, false, false, false, true, false,
                                      false, false, false, false, false, false, false, false, true,
                                      false, false, false};

struct glyph_metrics {
    double w, bh, ox, oy, ax, ay;
};

glyph_metrics metrics_of(const glyph_record* g)
{
    return {double(g->m_black_box_x), double(g->m_black_box_y), double(g->m_origin_x),
            double(g->m_origin_y),    double(g->m_advance_x),   double(g->m_advance_y)};
}

// Offset of a baseline above the alphabetic one, in user units, from the
// font's metrics; central and middle as browsers place them.
double baseline_offset(std::uint8_t code, const base_font& f, double x_height)
{
    switch (code) {
    case ab_before_edge:
    case ab_text_before_edge: return f.m_ascent;
    case ab_after_edge:
    case ab_text_after_edge:
    case ab_ideographic: return -f.m_descent;
    case ab_middle: return x_height * 0.5;
    case ab_central: return (f.m_ascent - f.m_descent) * 0.5;
    case ab_hanging: return f.m_ascent * 0.8;
    case ab_mathematical: return f.m_ascent * 0.5;
    default: return 0;
    }
}

// dominant-baseline codes in alignment-baseline terms.
std::uint8_t dominant_as_alignment(std::uint8_t code)
{
    switch (code) {
    case db_ideographic: return ab_ideographic;
    case db_hanging: return ab_hanging;
    case db_mathematical: return ab_mathematical;
    case db_central: return ab_central;
    case db_middle: return ab_middle;
    case db_text_after_edge: return ab_text_after_edge;
    case db_text_before_edge: return ab_text_before_edge;
    default: return ab_baseline;
    }
}

// The flattened polyline of a path record with the cumulative length at
// each vertex.
struct polyline {
    std::vector<double> xs, ys, lengths;

    void add(double x, double y)
    {
        if (!xs.empty()) {
            const double d = std::hypot(x - xs.back(), y - ys.back());
            lengths.push_back(lengths.back() + d);
        } else {
            lengths.push_back(0);
        }
        xs.push_back(x);
        ys.push_back(y);
    }
    double total() const { return lengths.empty() ? 0 : lengths.back(); }
};

// Most vertices a text path is flattened into; a hostile path of millions
// of segments is cut there.
constexpr std::size_t k_max_path_vertices = 200000;
// Chords per curve: about one per half user unit of its control polygon,
// so that distances along the path stay exact to a fraction of a pixel.
int curve_steps(double polygon_length)
{
    if (!(polygon_length > 0)) return 1;
    return static_cast<int>(std::min(256.0, std::max(8.0, polygon_length * 2)));
}

void flatten(const std::uint8_t* data, std::uint32_t size, polyline& out)
{
    path_stream_reader reader(data, size);
    path_segment seg;
    double cx = 0, cy = 0, sx = 0, sy = 0, lcx = 0, lcy = 0;
    std::uint8_t last = 0;
    auto cubic = [&](double x1, double y1, double x2, double y2, double x, double y) {
        const int steps = curve_steps(std::hypot(x1 - cx, y1 - cy) + std::hypot(x2 - x1, y2 - y1) + std::hypot(x - x2, y - y2));
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps, u = 1 - t;
            out.add(u * u * u * cx + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x,
                    u * u * u * cy + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y);
        }
    };
    auto quad = [&](double x1, double y1, double x, double y) {
        const int steps = curve_steps(std::hypot(x1 - cx, y1 - cy) + std::hypot(x - x1, y - y1));
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps, u = 1 - t;
            out.add(u * u * cx + 2 * u * t * x1 + t * t * x, u * u * cy + 2 * u * t * y1 + t * t * y);
        }
    };
    while (reader.next(seg) && out.xs.size() < k_max_path_vertices) {
        const std::uint8_t c = seg.command;
        const bool rel = c != path_Z && (c % 2) == 0;
        const double ox = rel ? cx : 0, oy = rel ? cy : 0;
        double* a = seg.args;
        switch (c) {
        case path_M: case path_m:
            // A later moveto continues the same polyline, as text flows on.
            cx = sx = a[0] + ox;
            cy = sy = a[1] + oy;
            if (out.xs.empty()) out.add(cx, cy);
            else {
                out.xs.push_back(cx);
                out.ys.push_back(cy);
                out.lengths.push_back(out.lengths.back());
            }
            break;
        case path_L: case path_l: cx = a[0] + ox; cy = a[1] + oy; out.add(cx, cy); break;
        case path_H: case path_h: cx = a[0] + ox; out.add(cx, cy); break;
        case path_V: case path_v: cy = a[0] + (rel ? cy : 0); out.add(cx, cy); break;
        case path_C: case path_c:
            cubic(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
            lcx = a[2] + ox; lcy = a[3] + oy; cx = a[4] + ox; cy = a[5] + oy;
            break;
        case path_S: case path_s: {
            const bool smooth = last == path_C || last == path_c || last == path_S || last == path_s;
            const double x1 = smooth ? 2 * cx - lcx : cx, y1 = smooth ? 2 * cy - lcy : cy;
            cubic(x1, y1, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
            lcx = a[0] + ox; lcy = a[1] + oy; cx = a[2] + ox; cy = a[3] + oy;
            break;
        }
        case path_Q: case path_q:
            quad(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
            lcx = a[0] + ox; lcy = a[1] + oy; cx = a[2] + ox; cy = a[3] + oy;
            break;
        case path_T: case path_t: {
            const bool smooth = last == path_Q || last == path_q || last == path_T || last == path_t;
            const double x1 = smooth ? 2 * cx - lcx : cx, y1 = smooth ? 2 * cy - lcy : cy;
            quad(x1, y1, a[0] + ox, a[1] + oy);
            lcx = x1; lcy = y1; cx = a[0] + ox; cy = a[1] + oy;
            break;
        }
        case path_A: case path_a: {
            // Arcs as their end-point parameterisation, sampled.
            const double x = a[3] + ox, y = a[4] + oy;
            double rx = std::fabs(a[0]), ry = std::fabs(a[1]);
            const double phi = a[2];
            if (rx < k_epsilon || ry < k_epsilon) {
                cx = x; cy = y; out.add(cx, cy);
                break;
            }
            const double cp = std::cos(phi), sp = std::sin(phi);
            const double dx2 = (cx - x) / 2, dy2 = (cy - y) / 2;
            const double x1p = cp * dx2 + sp * dy2, y1p = -sp * dx2 + cp * dy2;
            const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
            if (lambda > 1) { rx *= std::sqrt(lambda); ry *= std::sqrt(lambda); }
            const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
            const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
            double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
            if (seg.large_arc == seg.sweep) coef = -coef;
            const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
            const double ccx = cp * cxp - sp * cyp + (cx + x) / 2, ccy = sp * cxp + cp * cyp + (cy + y) / 2;
            const double t1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
            double dt = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx) - t1;
            if (seg.sweep && dt < 0) dt += 2 * k_pi;
            if (!seg.sweep && dt > 0) dt -= 2 * k_pi;
            const int steps = curve_steps(std::fabs(dt) * std::max(rx, ry));
            for (int i = 1; i <= steps; ++i) {
                const double t = t1 + dt * i / steps;
                const double ex = rx * std::cos(t), ey = ry * std::sin(t);
                out.add(cp * ex - sp * ey + ccx, sp * ex + cp * ey + ccy);
            }
            cx = x; cy = y;
            break;
        }
        case path_Z:
            cx = sx; cy = sy; out.add(cx, cy);
            break;
        default: break;
        }
        last = c;
    }
}

// The point and angle at distance d along the polyline; false off its ends.
bool point_at(const polyline& p, double d, double& x, double& y, double& angle)
{
    if (p.xs.size() < 2 || d < 0 || d > p.total()) return false;
    std::size_t i = static_cast<std::size_t>(std::lower_bound(p.lengths.begin(), p.lengths.end(), d) - p.lengths.begin());
    if (i == 0) i = 1;
    if (i >= p.xs.size()) i = p.xs.size() - 1;
    // A zero-length step (a moveto) takes the direction of the next segment.
    std::size_t j = i;
    while (j + 1 < p.xs.size() && p.lengths[j] - p.lengths[j - 1] <= 0) ++j;
    const double seg = p.lengths[i] - p.lengths[i - 1];
    const double t = seg > 0 ? (d - p.lengths[i - 1]) / seg : 0;
    x = p.xs[i - 1] + (p.xs[i] - p.xs[i - 1]) * t;
    y = p.ys[i - 1] + (p.ys[i] - p.ys[i - 1]) * t;
    angle = std::atan2(p.ys[j] - p.ys[j - 1], p.xs[j] - p.xs[j - 1]);
    return true;
}

} // namespace

struct svg_text_layout::collect_state {
    length_context lengths; // the span's lengths (its font size applied)
};

svg_text_layout::svg_text_layout(svg_layouter& layouter, xml_node* element, std::uint8_t kind, std::size_t budget)
    : m_layouter(layouter), m_element(element), m_kind(kind), m_budget(std::min(budget, k_max_text_characters))
{
}

svg_text_layout::~svg_text_layout() = default;

const text_span* svg_text_layout::get_part(xml_node* element) const
{
    const auto it = m_spans.find(element);
    return it == m_spans.end() ? nullptr : it->second.get();
}

const text_span* svg_text_layout::get_part_by_index(std::size_t i) const
{
    return i < m_order.size() ? m_order[i] : nullptr;
}

void svg_text_layout::layout()
{
    m_spans.clear();
    m_order.clear();
    m_chars.clear();
    m_cluster_glyphs.clear();
    m_rtl_runs.clear();
    m_shaped_runs = 0;
    m_box = rect::empty(0);
    m_has_box = false;
    m_cell_box = rect::empty(0);
    m_has_cell_box = false;
    m_has_path = false;
    m_truncated = false;
    m_pending = true;
    if (m_kind != 0 || id_of(m_element) != elem::text || !m_layouter.storage()) return;
    collect_state state;
    state.lengths = m_layouter.m_lengths;
    collect(m_element, nullptr, state, 0);
    // Trailing white space goes unless its span preserves it.
    while (!m_chars.empty() && is_white(m_chars.back().code) && !m_chars.back().span->preserve_space) {
        text_span* s = m_chars.back().span;
        if (!s->own.empty() && s->own.back() == m_chars.size() - 1) s->own.pop_back();
        m_chars.pop_back();
    }
    for (text_span* s : m_order) {
        s->first = std::min(s->first, m_chars.size());
        s->end = std::min(s->end, m_chars.size());
    }
}

text_span* svg_text_layout::make_span(xml_node* element, text_span* parent, collect_state& state)
{
    const storage_xml& st = *m_layouter.storage();
    const svg_element_id id = id_of(element);
    auto owned = std::make_unique<text_span>();
    text_span* s = owned.get();
    s->element = element;
    s->parent = parent;
    s->kind = id == elem::a ? span_link : id == elem::text_path ? span_path : span_positioned;
    if (parent) {
        // Every style field starts as the parent's.
        s->visible = parent->visible;
        s->preserve_space = parent->preserve_space;
        s->anchor = parent->anchor;
        s->kerning_kind = parent->kerning_kind;
        s->kerning = parent->kerning;
        s->letter_spacing = parent->letter_spacing;
        s->word_spacing = parent->word_spacing;
        s->font = parent->font;
        s->face = parent->face;
        s->font_size = parent->font_size;
        s->stretch = parent->stretch;
        s->orientation = parent->orientation;
        s->baseline_offset = parent->baseline_offset;
        s->alignment = parent->alignment;
        s->shift_value = parent->shift_value;
    }

    property_value v[p_count];
    const node_handle e(element);
    if (parent) {
        get_properties(st, e, k_span_properties, v, p_count, false);
    } else {
        get_properties(st, e, k_span_properties, v, p_count, true);
        for (int i = 0; i < p_count; ++i)
            if (k_own_only[i] && v[i] && v[i].owner.node != element) v[i] = {};
    }
    // "inherit" on the text element takes the value of the element around it.
    for (const int i : {int(p_dominant_baseline), int(p_alignment_baseline)}) {
        if (!parent && v[i] && v[i].data[0] == db_inherit && element->parent)
            v[i] = get_property(st, node_handle(element->parent), k_span_properties[i], true);
    }
    length_context& l = state.lengths;

    if (v[p_visibility]) s->visible = v[p_visibility].data[0] != k_visibility_hidden;
    if (v[p_xml_space]) s->preserve_space = v[p_xml_space].data[0] == k_xml_space_preserve;
    if (v[p_text_anchor]) s->anchor = static_cast<std::uint8_t>(anchor_start + std::min<int>(v[p_text_anchor].data[0], 2));
    if (v[p_kerning]) {
        s->kerning_kind = 2;
        read_length(v[p_kerning], axis_horizontal, l, s->kerning);
    }
    if (!parent && !v[p_kerning]) s->kerning_kind = 1;
    // font-kerning turns the font's own kerning off and on; an explicit
    // kerning length stays.
    if (v[p_font_kerning]) {
        const bool off = v[p_font_kerning].data[0] == k_font_kerning_none;
        if (off && s->kerning_kind == 1) s->kerning_kind = 0;
        else if (!off && s->kerning_kind == 0) s->kerning_kind = 1;
    }

    // Font size first: em and ex of the other lengths refer to it.
    // The text element's font size comes from its chain of ancestors: the
    // caller's lengths may belong to another context (a mask or pattern pass).
    // A size of 0 (which lengths take as 12) draws nothing.
    if (!parent) {
        std::vector<xml_node*> chain;
        for (xml_node* a = element; a && id_of(a) && chain.size() < 4096; a = a->parent) chain.push_back(a);
        length_context sizes = l;
        sizes.font_size = 12;
        sizes.x_height = 6;
        double size = 12;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const property_value fs = get_property(st, node_handle(*it), attr::font_size);
            if (!fs) continue;
            size = font_size_value(fs.data, fs.size, size, sizes);
            resolve_font_size(fs.data, fs.size, sizes);
        }
        l.font_size = sizes.font_size;
        l.x_height = sizes.x_height;
        s->font_size = size;
    } else if (v[p_font_size]) {
        s->font_size = font_size_value(v[p_font_size].data, v[p_font_size].size, parent->font_size, l);
        resolve_font_size(v[p_font_size].data, v[p_font_size].size, l);
    }
    const property_value& fs = v[p_font_size];
    if (fs && fs.size >= 1 + k_length_size && fs.data[0] == k_font_size_length && !(get_length(fs.data + 1).value > 0))
        s->font_size = 0;

    if (v[p_letter_spacing]) read_length(v[p_letter_spacing], axis_horizontal, l, s->letter_spacing);
    if (v[p_word_spacing]) read_length(v[p_word_spacing], axis_horizontal, l, s->word_spacing);
    if (v[p_text_decoration] && v[p_text_decoration].size >= 5) {
        const std::uint8_t* d = v[p_text_decoration].data;
        if (d[0] == k_decoration_none) s->decorations = decoration_none;
        else if (d[0] == k_decoration_list)
            s->decorations = static_cast<std::uint8_t>((d[1] ? decoration_underline : 0) |
                                                       (d[2] ? decoration_overline : 0) |
                                                       (d[3] ? decoration_line_through : 0));
    }

    // Decorations of the elements around the text reach it, as in CSS.
    if (!parent) {
        for (xml_node* a = element->parent; a && id_of(a); a = a->parent) {
            const property_value d = get_property(st, node_handle(a), attr::text_decoration);
            if (d && d.size >= 5 && d.data[0] == k_decoration_list)
                s->decorations = static_cast<std::uint8_t>((s->decorations & ~decoration_none) |
                                                           (d.data[1] ? decoration_underline : 0) |
                                                           (d.data[2] ? decoration_overline : 0) |
                                                           (d.data[3] ? decoration_line_through : 0));
        }
    }

    // Stretch.
    if (v[p_font_stretch]) {
        const std::uint8_t code = v[p_font_stretch].data[0];
        const int base = parent ? parent->stretch : 1000;
        if (code == 0) s->stretch = 1000;
        else if (code == 1) s->stretch = base < 2000 ? base + 125 : base;
        else if (code == 2) s->stretch = base > 500 ? base - 125 : base;
        else if (code >= 3 && code <= 10) s->stretch = k_stretch_values[code - 3];
    }

    if (!parent) {
        const std::uint8_t wm = byte_of(v[p_writing_mode], 0);
        m_vertical = wm == k_writing_tb_rl || wm == k_writing_tb;
        s->orientation = m_vertical ? orientation_auto : orientation_0;
    }
    if (m_vertical && v[p_orientation_v]) s->orientation = static_cast<std::uint8_t>(1 + std::min<int>(v[p_orientation_v].data[0], 4));
    if (!m_vertical && v[p_orientation_h] && v[p_orientation_h].data[0] >= 1)
        s->orientation = static_cast<std::uint8_t>(1 + std::min<int>(v[p_orientation_h].data[0], 4));

    // Font: the first family of the list that some resolver serves; the
    // default face when none does.
    font_manager* fm = m_layouter.fonts();
    const bool font_given = v[p_font_family] || v[p_font_size] || v[p_font_weight] || v[p_font_style] ||
                            v[p_font_stretch] || v[p_font_variant] || v[p_font_variations];
    if (fm && (font_given || !s->font)) {
        base_font_face* face = nullptr;
        if (v[p_font_family] && v[p_font_family].size >= 4) {
            for (std::uint32_t at = 0; at + 4 <= v[p_font_family].size; at += 4) {
                face = fm->find_face(get_i32(v[p_font_family].data + at));
                if (face) break;
            }
        }
        if (!face && !v[p_font_family]) face = s->face;
        if (!face) face = fm->default_face();
        font_request request = parent && parent->font ? parent->font->m_request : fm->default_request();
        request.size = s->font_size;
        s->face = face;
        if (!parent) request.weight = static_cast<std::uint16_t>(inherited_weight(st, element));
        else if (v[p_font_weight]) request.weight = static_cast<std::uint16_t>(apply_weight(v[p_font_weight], request.weight));
        if (v[p_font_style]) {
            request.italic = v[p_font_style].data[0] != k_font_style_normal ? 1 : 0;
            request.oblique = v[p_font_style].data[0] == k_font_style_oblique ? 1 : 0;
        }
        request.stretch = static_cast<std::uint16_t>(s->stretch);
        if (v[p_font_variant]) request.small_caps = v[p_font_variant].data[0] == k_font_variant_small_caps ? 1 : 0;
        if (v[p_font_variations]) read_variations(v[p_font_variations], request);
        base_font* font = nullptr;
        if (face && std::isfinite(request.size) && request.size >= k_min_font_size && request.size <= k_max_font_size)
            font = face->get_font(request);
        s->font = font && font->m_valid ? font : nullptr;
        if (!s->font && !(request.size < k_min_font_size || request.size > k_max_font_size) && fm->default_face()) {
            font_request fallback = request;
            base_font* f = fm->default_face()->get_font(fallback);
            if (f && f->m_valid) s->font = f;
        }
    }

    // Baseline shift (accumulates through nested spans) and alignment.
    if (s->font) {
        const base_font& f = *s->font;
        double own_shift = 0;
        // A shift moves a part of the text against the text's own baseline:
        // on the text element itself it has nothing to move against.
        if (v[p_baseline_shift] && parent) {
            const std::uint8_t kind = v[p_baseline_shift].data[0];
            const double em = s->font_size;
            if (kind == k_baseline_shift_sub) own_shift = f.m_subscript_offset != 0 ? -f.m_subscript_offset : -0.2 * em;
            else if (kind == k_baseline_shift_super) own_shift = f.m_superscript_offset != 0 ? f.m_superscript_offset : 0.4 * em;
            else if (kind == k_baseline_shift_length && v[p_baseline_shift].size >= 1 + k_length_size) {
                const length_value lv = get_length(v[p_baseline_shift].data + 1);
                own_shift = lv.unit == unit_percent ? lv.value / 100 * em
                                                    : resolve_length(&lv, 0, unit_px, axis_diagonal, l);
            }
            s->shift_kind = kind == k_baseline_shift_sub     ? shift_sub
                            : kind == k_baseline_shift_super ? shift_super
                            : kind == k_baseline_shift_length ? shift_length
                                                             : shift_baseline;
            s->shift_value = (parent ? parent->shift_value : 0) + own_shift;
        }
        // The dominant baseline of the text (inherited), or the element's own
        // alignment baseline, moves the glyphs so that baseline sits at y.
        std::uint8_t align = ab_baseline;
        const std::uint8_t ab = byte_of(v[p_alignment_baseline], ab_auto);
        const std::uint8_t db = byte_of(v[p_dominant_baseline], db_auto);
        // "no-change" keeps the parent's baseline where it is; "reset-size"
        // keeps its kind but measures it in this element's font.
        const bool same_kind = parent && (db == db_no_change || db == db_reset_size);
        if (ab != ab_auto && ab != ab_inherit && ab != ab_baseline) align = ab;
        else if (same_kind) align = parent->alignment;
        else if (v[p_dominant_baseline] && db != db_inherit) align = dominant_as_alignment(db);
        s->alignment = align;
        if (same_kind && align == parent->alignment && db == db_no_change) {
            // The parent's offset stays (inherited above).
        } else if (align != ab_baseline || v[p_dominant_baseline] || !parent) {
            double x_height = 0;
            if (align == ab_middle) {
                const glyph_record* gx = s->font->get_glyph('x');
                x_height = gx ? gx->m_origin_y * f.m_scale : f.m_ascent * 0.5;
            }
            s->baseline_offset = baseline_offset(align, f, x_height);
        }
    }

    // Positioned and path attributes.
    if (s->kind == span_positioned) {
        property_value a[5];
        constexpr std::uint16_t ids[5] = {attr::x, attr::y, attr::dx, attr::dy, attr::rotate};
        get_properties(st, e, ids, a, 5, false);
        read_lengths(a[0], axis_horizontal, l, s->x);
        read_lengths(a[1], axis_vertical, l, s->y);
        read_lengths(a[2], axis_horizontal, l, s->dx);
        read_lengths(a[3], axis_vertical, l, s->dy);
        s->rotate.clear();
        for (std::uint32_t at = 0; a[4] && at + 8 <= a[4].size; at += 8) s->rotate.push_back(get_double(a[4].data + at));
    }
    if (s->kind != span_link) {
        const property_value tl = get_property(st, e, attr::text_length);
        const property_value la = get_property(st, e, attr::length_adjust);
        double length = -1;
        if (read_length(tl, axis_horizontal, l, length) && length >= 0) {
            s->text_length = length;
            s->length_adjust = byte_of(la, 0) == k_length_adjust_glyphs ? adjust_glyphs : adjust_spacing;
        }
    }
    if (s->kind == span_path) {
        const property_value so = get_property(st, e, attr::start_offset);
        if (so && so.size >= k_length_size) {
            const length_value lv = get_length(so.data);
            if (lv.unit == unit_percent) {
                s->start_is_fraction = true;
                s->start_offset = lv.value / 100;
            } else {
                s->start_offset = resolve_length(&lv, 0, unit_px, axis_diagonal, l);
            }
        }
        s->method_stretch = byte_of(get_property(st, e, attr::method), 0) == k_method_stretch;
        const node_handle target = resolve_href(st, nullptr, e);
        if (target.node && id_of(target.node) == elem::path) {
            const property_value d = get_property(st, target, attr::d);
            if (d && d.size >= k_bbox_size) {
                s->path_data = d.data;
                s->path_size = d.size;
                const property_value t = get_property(st, target, attr::transform);
                if (t && t.size >= k_matrix_size) s->path_matrix = get_matrix(t.data);
            }
        }
        m_has_path = true;
    }

    m_spans[element] = std::move(owned);
    m_order.push_back(s);
    return s;
}

void svg_text_layout::collect(xml_node* element, text_span* parent, collect_state& state, int depth)
{
    const storage_xml& st = *m_layouter.storage();
    if (depth > k_max_text_nesting) return;
    const property_value display = get_property(st, node_handle(element), attr::display);
    if (display && display.data[0] == k_display_none) return;
    text_span* span = make_span(element, parent, state);
    span->first = m_chars.size();
    const svg_element_id id = id_of(element);
    if (id == elem::tref) {
        const node_handle target = resolve_href(st, nullptr, node_handle(element));
        if (target.node && id_of(target.node)) {
            // All character data inside the referenced element, in order.
            node_handle n = target.first_child();
            while (n.node && n.node != target.node && !m_truncated) {
                if (xml_is_text(n->data.kind)) {
                    const std::u16string text = n->data.text();
                    append_text(text.data(), text.size(), span);
                }
                if (n.node->first_child && xml_is_element(n->data.kind)) {
                    n = n.first_child();
                    continue;
                }
                while (n.node && n.node != target.node && !n.node->next_sibling) n = n.parent();
                if (!n.node || n.node == target.node) break;
                n = n.next_sibling();
            }
        }
    } else {
        for (xml_node* c = element->first_child; c && !m_truncated; c = c->next_sibling) {
            if (xml_is_text(c->data.kind)) {
                const std::u16string text = c->data.text();
                append_text(text.data(), text.size(), span);
                continue;
            }
            const svg_element_id cid = id_of(c);
            const bool accepted = cid == elem::a || cid == elem::tspan || cid == elem::tref ||
                                  (cid == elem::text_path && !parent);
            if (!accepted) continue;
            // A text path that names no path is left out with its content;
            // the text around it runs on as if it were not there.
            if (cid == elem::text_path) {
                const node_handle target = resolve_href(st, nullptr, node_handle(c));
                if (!target.node || id_of(target.node) != elem::path) continue;
            }
            collect_state child = state;
            collect(c, span, child, depth + 1);
        }
    }
    span->end = m_chars.size();
}

void svg_text_layout::append_text(const char16_t* text, std::size_t length, text_span* span)
{
    if (!span->font) return;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue; // an unpaired surrogate names no character
        }
        append_char(c, span);
        if (m_truncated) return;
    }
}

void svg_text_layout::append_char(std::uint32_t c, text_span* span)
{
    const bool has_previous = !m_chars.empty();
    const std::uint32_t previous = has_previous ? m_chars.back().code : 0;
    if (span->preserve_space) {
        if (c == 0x9 || c == 0xA || c == 0xD) c = 0x20;
    } else {
        if (c == 0xA || c == 0xD) return;
        if (c == 0x9) c = 0x20;
        if (c == 0x20 && (!has_previous || is_white(previous))) return;
    }
    // Glyph lookups are the costly part of collecting: each one spends from
    // the document's budget too, beside the layout's own character cap.
    if (m_chars.size() >= m_budget || !work_spend()) {
        m_truncated = true;
        return;
    }
    const glyph_record* g = span->font->get_glyph(c);
    if (!g) return;
    text_char ch;
    ch.code = c;
    ch.glyph = g;
    ch.span = span;
    span->own.push_back(static_cast<std::uint32_t>(m_chars.size()));
    m_chars.push_back(ch);
}

// Runs of characters whose glyphs depend on each other go through the
// font's shaper: right-to-left runs (words of those scripts with the spaces
// between them) and words that hold marks or characters of the scripts that
// join, reorder or stack. Every other character keeps its own glyph, and
// pairs are kerned as before.
void svg_text_layout::shape_runs()
{
    const std::size_t n = m_chars.size();
    // An element that places its text anew (x or y, or a text path) starts
    // a text of its own for shaping; positions given character by character
    // move the shaped glyphs.
    auto same_run = [this](std::size_t j) {
        const text_span* S = m_chars[j].span;
        if (S->first != j || S == m_chars[j - 1].span) return S->font == m_chars[j - 1].span->font;
        if (S->kind == span_path || !S->x.empty() || !S->y.empty()) return false;
        return S->font == m_chars[j - 1].span->font;
    };
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t c = m_chars[i].code;
        if (is_rtl(c)) {
            std::size_t last = i, j = i + 1;
            for (; j < n && same_run(j); ++j) {
                const std::uint32_t d = m_chars[j].code;
                if (is_rtl(d) || is_combining_mark(d) || d == 0x200C || d == 0x200D) last = j;
                else if (d != 0x20 && d != 0xA0) break;
            }
            shape_run(i, last + 1, true);
            i = last + 1;
        } else if (!is_white(c)) {
            std::size_t j = i + 1;
            bool complex = needs_shaping(c);
            for (; j < n && same_run(j) && !is_white(m_chars[j].code) && !is_rtl(m_chars[j].code); ++j)
                complex = complex || needs_shaping(m_chars[j].code);
            if (complex) shape_run(i, j, false);
            i = j;
        } else {
            ++i;
        }
    }
}

void svg_text_layout::shape_run(std::size_t first, std::size_t end, bool rtl)
{
    base_font* F = m_chars[first].span->font;
    std::vector<std::uint32_t> codes;
    for (std::size_t i = first; i < end; ++i) codes.push_back(m_chars[i].code);
    std::vector<shaped_glyph> glyphs;
    if (!F->shape(codes.data(), codes.size(), rtl, glyphs) || glyphs.empty()) return;
    const std::size_t count = end - first;
    // The glyphs of each cluster, in visual order; a cluster starts at its
    // first character and takes in the characters up to the next cluster.
    std::vector<std::vector<const shaped_glyph*>> clusters(count);
    for (const shaped_glyph& g : glyphs)
        if (g.cluster < count) clusters[g.cluster].push_back(&g);
    if (clusters[0].empty()) return;
    ++m_shaped_runs;
    if (m_cluster_glyphs.empty()) m_cluster_glyphs.push_back(std::make_unique<glyph_record>());
    const glyph_record* blank = m_cluster_glyphs.front().get();
    for (std::size_t k = 0; k < count; ++k) {
        text_char& ch = m_chars[first + k];
        ch.shaped = m_shaped_runs;
        const auto& parts = clusters[k];
        if (parts.empty()) {
            ch.glyph = blank;
            ch.joined = true;
            continue;
        }
        const shaped_glyph& only = *parts.front();
        if (parts.size() == 1 && only.x_offset == 0 && only.y_offset == 0 &&
            only.advance == only.glyph->m_advance_x) {
            ch.glyph = only.glyph;
            continue;
        }
        // Several glyphs (a base and its marks, a split vowel), or one
        // moved or narrowed by the shaper: one glyph of its own.
        auto made = std::make_unique<glyph_record>();
        made->m_code = ch.code;
        made->m_advance_y = only.glyph->m_advance_y;
        double pen = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool any = false;
        for (const shaped_glyph* g : parts) {
            const double dx = pen + g->x_offset, dy = g->y_offset;
            const glyph_record& r = *g->glyph;
            if (!r.m_outline.empty()) {
                const double gx1 = r.m_origin_x + dx, gx2 = gx1 + r.m_black_box_x;
                const double gy2 = r.m_origin_y + dy, gy1 = gy2 - r.m_black_box_y;
                x1 = any ? std::min(x1, gx1) : gx1;
                x2 = any ? std::max(x2, gx2) : gx2;
                y1 = any ? std::min(y1, gy1) : gy1;
                y2 = any ? std::max(y2, gy2) : gy2;
                any = true;
                const std::int32_t ox = to_outline_units(dx), oy = -to_outline_units(dy);
                std::size_t at = 0;
                glyph_segment seg;
                while (next_glyph_segment(r.m_outline, at, seg)) {
                    if (seg.command == glyph_arc) {
                        put_glyph_arc(made->m_outline, seg.v[0], seg.v[1], seg.v[2], seg.large_arc, seg.sweep,
                                      seg.v[3] + ox, seg.v[4] + oy);
                        continue;
                    }
                    put_u8(made->m_outline, seg.command);
                    const int args = seg.command == glyph_close ? 0
                                     : seg.command == glyph_cubic ? 6
                                     : (seg.command == glyph_smooth_cubic || seg.command == glyph_quadratic) ? 4
                                                                                                              : 2;
                    for (int a = 0; a < args; ++a) put_i32(made->m_outline, seg.v[a] + (a % 2 == 0 ? ox : oy));
                }
            }
            pen += g->advance;
        }
        made->m_advance_x = static_cast<std::int32_t>(std::lround(pen));
        if (any) {
            made->m_origin_x = static_cast<std::int32_t>(std::floor(x1));
            made->m_origin_y = static_cast<std::int32_t>(std::ceil(y2));
            made->m_black_box_x = static_cast<std::uint32_t>(std::ceil(x2) - std::floor(x1));
            made->m_black_box_y = static_cast<std::uint32_t>(std::ceil(y2) - std::floor(y1));
        } else {
            made->m_origin_y = only.glyph->m_origin_y;
            made->m_black_box_x = static_cast<std::uint32_t>(std::max(0, made->m_advance_x));
            made->m_black_box_y = only.glyph->m_black_box_y;
        }
        ch.glyph = made.get();
        m_cluster_glyphs.push_back(std::move(made));
    }
    if (rtl) m_rtl_runs.emplace_back(first, end);
}

// A right-to-left run laid out along the line from its left end: each
// character's pen is mirrored within the run, so the first character stands
// at the right; a run broken by absolute positions, piece by piece.
void svg_text_layout::mirror_rtl_runs()
{
    for (const auto& run : m_rtl_runs) {
        for (std::size_t first = run.first; first < run.second;) {
            std::size_t end = first + 1;
            while (end < run.second && !m_chars[end].inline_start) ++end;
            const double left = m_chars[first].pen, right = m_chars[end - 1].end;
            for (std::size_t i = first; i < end; ++i) {
                text_char& c = m_chars[i];
                const double pen = left + right - c.end;
                double& along = m_vertical ? c.y : c.x;
                along += pen - c.pen;
                c.end = pen + (c.end - c.pen);
                c.pen = pen;
                c.mirrored = true;
            }
            first = end;
        }
    }
}

void svg_text_layout::finish()
{
    if (!m_pending) return;
    m_pending = false;
    if (m_chars.empty()) return;
    shape_runs();
    position();
    // textLength spreads along the logical order, before right-to-left
    // runs are turned round.
    apply_text_length();
    mirror_rtl_runs();
    apply_anchors();
    if (m_has_path) place_on_paths();
    if (!m_vertical) build_decorations();
    build_boxes();
}

void svg_text_layout::position()
{
    double cx = 0, cy = 0, yb = 0;
    const text_span* previous_span = nullptr;
    bool on_path = false;
    for (std::size_t i = 0; i < m_chars.size(); ++i) {
        text_char& ch = m_chars[i];
        text_span* S = ch.span;
        const base_font& F = *S->font;
        const double s = F.m_scale;
        const glyph_metrics g = metrics_of(ch.glyph);
        const double stretch = horizontal_scale(*S);
        if (S != previous_span) {
            on_path = false;
            for (const text_span* p = S; p; p = p->parent)
                if (p->kind == span_path) on_path = true;
        }
        const bool first_of_span = S->first == i;
        const double h = stretch * s * g.ax;
        // Without vertical metrics an upright glyph advances by one em.
        const double v = g.ay != 0 ? s * g.ay : S->font_size;

        // Explicit values: the nearest positioned span with an entry here.
        const double* x = nullptr;
        const double* y = nullptr;
        const double* dx = nullptr;
        const double* dy = nullptr;
        const double* rot = nullptr;
        for (const text_span* p = S; p; p = p->parent) {
            if (p->kind != span_positioned) continue;
            const std::size_t k = i - p->first;
            if (!x && k < p->x.size()) x = &p->x[k];
            if (!y && k < p->y.size()) y = &p->y[k];
            if (!dx && k < p->dx.size()) dx = &p->dx[k];
            if (!dy && k < p->dy.size()) dy = &p->dy[k];
            if (!rot && !p->rotate.empty()) rot = &p->rotate[std::min(k, p->rotate.size() - 1)];
        }
        // A character inside a cluster moves with the cluster's first one:
        // the values given for it are used up, not applied.
        if (ch.joined) x = y = dx = dy = nullptr;

        // A text path starts its own chunk at the path's start.
        const bool path_start = on_path && S->kind == span_path && first_of_span;
        if (path_start) {
            cx = 0;
            cy = 0;
        }
        // Any absolute position starts a chunk (anchored and shaped on its own).
        ch.chunk_start = path_start || x != nullptr || y != nullptr || i == 0;
        ch.inline_start = path_start || (m_vertical ? y != nullptr : x != nullptr) || i == 0;

        const bool sideways = m_vertical && S->orientation == orientation_auto && set_sideways(ch.code);
        if (i > 0 && !ch.chunk_start) {
            const text_char& prev = m_chars[i - 1];
            double spacing = 0;
            // A shaped run carries the font's kerning in its advances.
            if (S->kerning_kind == 1 && !(ch.shaped != 0 && prev.shaped == ch.shaped)) {
                double kx = 0, ky = 0;
                // The pair's kerning belongs to the first glyph's advance, so a
                // size change between them (same face) kerns at the first size.
                base_font* first = prev.span->font;
                if (first && first->m_face == F.m_face && first->get_kerning(prev.code, ch.code, kx, ky))
                    spacing += m_vertical && !sideways ? ky : kx; // sideways runs kern as laid flat
            } else if (S->kerning_kind == 2) {
                spacing += S->kerning;
            }
            ch.kerning = spacing;
            if (m_vertical) cy += spacing;
            else cx += spacing;
        }

        // Rotation from the glyph orientation and the rotate list.
        double angle = 0;
        switch (S->orientation) {
        case orientation_90: angle = k_half_pi; break;
        case orientation_180: angle = k_pi; break;
        case orientation_270: angle = k_three_half_pi; break;
        case orientation_auto: angle = sideways ? k_half_pi : 0; break;
        default: break;
        }
        ch.rotation = angle + (rot ? *rot : 0);

        if (x && !(on_path && m_vertical)) cx = *x;
        if (dx) cx += *dx;
        if (y && !(on_path && !m_vertical)) {
            cy = *y;
            yb = *y;
        }
        if (dy) cy += *dy;
        ch.pen = m_vertical ? cy : cx;

        double ox = 0, oy = 0;
        // Baseline shift moves the glyphs up; aligning a higher baseline at
        // the current point moves them down.
        const double shift = S->shift_value - S->baseline_offset;
        if (m_vertical) ox += S->shift_value;
        else oy -= shift;
        if (!m_vertical) {
            if (first_of_span && S->kind == span_positioned) S->baseline = cy - shift;
            (void)yb;
            if (S->orientation == orientation_90) oy -= h;
            else if (S->orientation == orientation_180) oy -= F.m_ascent;
            else if (S->orientation == orientation_270) ox += s * g.bh;
        } else {
            // Glyphs are centred on the text's central baseline: upright ones
            // by their advance, sideways ones between ascent and descent.
            const bool upright = !sideways && (S->orientation == orientation_auto || S->orientation == orientation_0);
            const double central = (F.m_ascent - F.m_descent) / 2;
            if (upright || S->orientation == orientation_0) {
                ox -= h / 2;
                oy += F.m_ascent + (v - (F.m_descent + F.m_ascent)) * 0.5;
            } else if (sideways || S->orientation == orientation_90) {
                ox -= central;
            } else if (S->orientation == orientation_180) {
                ox += h / 2;
                oy += F.m_ascent + (v - (F.m_descent + F.m_ascent)) * 0.5;
            } else if (S->orientation == orientation_270) {
                ox += central;
            }
        }
        ch.x = cx + ox;
        ch.y = cy + oy;

        // Advance, with the letter and word spacing after the character.
        double step;
        if (!m_vertical) {
            step = (S->orientation == orientation_90 || S->orientation == orientation_270) ? v : h;
            if (S->orientation == orientation_180) ch.x += h;
            cx += step;
        } else {
            step = (sideways || S->orientation == orientation_90 || S->orientation == orientation_270) ? h : v;
            if (S->orientation == orientation_270) ch.y += h;
            cy += step;
        }
        // No letter spacing inside a cluster, nor after the letters of a
        // cursive script (it would break their joins).
        double spacing = S->letter_spacing;
        if ((ch.shaped != 0 && is_cursive(ch.code)) ||
            (i + 1 < m_chars.size() && m_chars[i + 1].shaped == ch.shaped && ch.shaped != 0 && m_chars[i + 1].joined))
            spacing = 0;
        if (ch.code == 0x20) spacing += S->word_spacing;
        if (m_vertical) cy += spacing;
        else cx += spacing;
        step += spacing;
        (void)step;
        ch.glyph_scale = 1;
        previous_span = S;
        ch.end = m_vertical ? cy : cx;
    }
}

void svg_text_layout::apply_text_length()
{
    const std::size_t n = m_chars.size();
    auto inline_pos = [this](text_char& c) -> double& { return m_vertical ? c.y : c.x; };
    // A character follows the textLength of its nearest element that has one.
    auto governor = [](const text_span* s) {
        while (s && s->length_adjust == adjust_none) s = s->parent;
        return s;
    };
    for (text_span* S : m_order) {
        if (S->length_adjust == adjust_none || S->first >= S->end) continue;
        std::size_t first = S->end, last = S->first;
        for (std::size_t i = S->first; i < S->end && i < n; ++i) {
            if (governor(m_chars[i].span) != S) continue;
            first = std::min(first, i);
            last = i;
        }
        // Every character has a nearer textLength of its own.
        if (first > last) continue;
        const double start = m_chars[first].pen;
        const double extent = m_chars[last].end - start;
        S->advance = extent;
        if (extent <= 0) continue;
        const double delta = S->text_length - extent;
        if (S->length_adjust == adjust_glyphs) {
            const double scale = S->text_length / extent;
            S->length_scale = scale;
            for (std::size_t i = first; i <= last; ++i) {
                text_char& c = m_chars[i];
                inline_pos(c) = start + (inline_pos(c) - start) * scale;
                c.pen = start + (c.pen - start) * scale;
                c.end = start + (c.end - start) * scale;
                c.glyph_scale *= scale;
            }
        } else {
            // Extra space spread evenly between the characters.
            const double step = last > first ? delta / double(last - first) : 0;
            for (std::size_t i = first; i <= last; ++i) {
                const double shift = step * double(i - first);
                text_char& c = m_chars[i];
                inline_pos(c) += shift;
                c.pen += shift;
                c.end += i == last ? delta : shift;
            }
        }
        // What follows in the same chunk moves on with the new end.
        for (std::size_t i = last + 1; i < n && !m_chars[i].chunk_start; ++i) {
            inline_pos(m_chars[i]) += delta;
            m_chars[i].pen += delta;
            m_chars[i].end += delta;
        }
    }
}

void svg_text_layout::apply_anchors()
{
    const std::size_t n = m_chars.size();
    // A chunk started by a position across the line only (y in horizontal
    // text) goes on from where the chunk before it was moved to.
    double carried = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && !m_chars[j].chunk_start) ++j;
        const std::uint8_t anchor = m_chars[i].span->anchor;
        double shift = m_chars[i].inline_start ? 0 : carried;
        if (anchor == anchor_middle || anchor == anchor_end) {
            // The chunk's advance, trailing spacing left out as browsers do.
            const text_char& last = m_chars[j - 1];
            const double trailing = last.span->letter_spacing + (last.code == 0x20 ? last.span->word_spacing : 0);
            double length = last.end - trailing - m_chars[i].pen;
            bool mirrored = false;
            for (std::size_t k = i; k < j && !mirrored; ++k) mirrored = m_chars[k].mirrored;
            if (mirrored) {
                // Right-to-left runs put the logical ends inside the chunk.
                double lo = m_chars[i].pen, hi = last.end - trailing;
                for (std::size_t k = i; k < j; ++k) {
                    lo = std::min(lo, m_chars[k].pen);
                    hi = std::max(hi, m_chars[k].end);
                }
                length = hi - lo;
            }
            shift += anchor == anchor_middle ? -length / 2 : -length;
        }
        carried = shift;
        if (shift != 0) {
            for (std::size_t k = i; k < j; ++k) {
                text_char& c = m_chars[k];
                (m_vertical ? c.y : c.x) += shift;
                c.pen += shift;
                c.end += shift;
            }
        }
        i = j;
    }
}

void svg_text_layout::place_on_paths()
{
    const text_span* current = nullptr;
    polyline line;
    double offset = 0;
    // Horizontal text after a text path goes on from where the last glyph
    // placed on the path ends, on its baseline, up to the next absolute
    // position.
    bool has_end = false, continuing = false;
    double end_x = 0, end_y = 0, end_across = 0, shift_x = 0, shift_y = 0;
    for (text_char& c : m_chars) {
        const text_span* P = c.span;
        while (P && P->kind != span_path) P = P->parent;
        if (!P) {
            if (current) {
                current = nullptr;
                continuing = has_end && !m_vertical && !c.chunk_start;
                shift_x = end_x - c.pen;
                shift_y = end_y - end_across;
            }
            if (c.chunk_start) continuing = false;
            if (continuing) {
                c.x += shift_x;
                c.y += shift_y;
                c.pen += shift_x;
                c.end += shift_x;
            }
            continue;
        }
        if (P != current) {
            has_end = false;
            current = P;
            line = polyline{};
            if (P->path_data) {
                flatten(P->path_data, P->path_size, line);
                if (!is_identity(P->path_matrix)) {
                    for (std::size_t k = 0; k < line.xs.size(); ++k) map_point(P->path_matrix, line.xs[k], line.ys[k]);
                    for (std::size_t k = 1; k < line.xs.size(); ++k)
                        line.lengths[k] = line.lengths[k - 1] +
                                          (line.lengths[k] == line.lengths[k - 1]
                                               ? 0
                                               : std::hypot(line.xs[k] - line.xs[k - 1], line.ys[k] - line.ys[k - 1]));
                }
            }
            offset = P->start_is_fraction ? P->start_offset * line.total() : P->start_offset;
        }
        const base_font& F = *c.span->font;
        const glyph_metrics g = metrics_of(c.glyph);
        const double s = F.m_scale * c.glyph_scale;
        const double stretch = horizontal_scale(*c.span);
        const double half = m_vertical ? (g.ay != 0 ? s * g.ay : c.span->font_size) / 2 : stretch * s * g.ax / 2;
        const double across = m_vertical ? c.x : c.y;
        const double along = (m_vertical ? c.y : c.x) - c.pen; // the glyph's own offset along the line
        double px, py, angle;
        if (line.total() <= 0 || !point_at(line, offset + c.pen + half, px, py, angle)) {
            c.drawn = false;
            continue;
        }
        if (m_vertical) angle -= k_half_pi;
        const double ux = std::cos(angle), uy = std::sin(angle);
        const double back = half - along;
        c.x = px - back * ux - across * uy;
        c.y = py - back * uy + across * ux;
        c.rotation += angle;
        const double rest = c.end - c.pen - half; // from the glyph's middle to the next pen
        has_end = true;
        end_x = px + rest * ux - across * uy;
        end_y = py + rest * uy + across * ux;
        end_across = across;
    }
}

void svg_text_layout::build_decorations()
{
    const std::size_t n = m_chars.size();
    auto on_path = [](const text_span* s) {
        for (; s; s = s->parent)
            if (s->kind == span_path) return true;
        return false;
    };
    auto add_run = [](text_span* target, const decoration_run& r) {
        if (!target->runs.empty()) {
            decoration_run& last = target->runs.back();
            if (r.angle == 0 && last.angle == 0 && std::fabs(last.x2 - r.x1) <= k_epsilon &&
                last.baseline == r.baseline) {
                last.x2 = r.x2;
                return;
            }
        }
        target->runs.push_back(r);
    };
    auto add_to_spans = [&add_run](text_span* S, const decoration_run& run) {
        for (text_span* t = S; t; t = t->parent)
            if ((t->decorations & ~decoration_none) != 0 && t->visible) add_run(t, run);
    };
    auto advance_of = [](const text_char& c) {
        return horizontal_scale(*c.span) * c.span->font->m_scale * c.glyph_scale * c.glyph->m_advance_x;
    };
    for (std::size_t i = 0; i < n;) {
        text_span* S = m_chars[i].span;
        const text_char& first = m_chars[i];
        if (first.rotation != 0 || on_path(S)) {
            // A turned glyph (a rotate value, or a text path) carries its own
            // piece of the line, turned with it about its origin.
            if (first.drawn) {
                const double a = first.rotation, shift = S->shift_value;
                const double ox = first.x - shift * std::sin(a), oy = first.y + shift * std::cos(a);
                // It reaches the next character's pen (kerning and spacing
                // included) within a chunk, else the glyph's advance.
                const bool next_in_chunk = i + 1 < n && !m_chars[i + 1].chunk_start;
                const double length = next_in_chunk ? m_chars[i + 1].pen - first.pen : advance_of(first);
                add_to_spans(S, decoration_run{ox, ox + length, oy, a});
            }
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && m_chars[j].span == S && !m_chars[j].chunk_start && m_chars[j].y == first.y &&
               m_chars[j].rotation == 0)
            ++j;
        const text_char& last = m_chars[j - 1];
        // Inside a chunk the line reaches where the next character's pen
        // starts (spacing and kerning included), so parts meet exactly;
        // at the end of a chunk it stops at the last glyph's advance.
        const bool next_in_chunk = j < n && !m_chars[j].chunk_start && m_chars[j].rotation == 0;
        double start = first.x;
        double end = next_in_chunk ? last.end + m_chars[j].kerning : last.x + advance_of(last);
        for (std::size_t k = i; k < j; ++k) {
            // Right-to-left runs: the line covers them from left to right.
            if (!m_chars[k].mirrored) continue;
            start = std::min(start, m_chars[k].pen);
            end = std::max(end, m_chars[k].end);
        }
        add_to_spans(S, decoration_run{start, end, first.y + S->shift_value, 0});
        i = j;
    }
}

void svg_text_layout::build_boxes()
{
    for (text_char& c : m_chars) {
        text_span* S = c.span;
        const base_font& F = *S->font;
        const double s = F.m_scale;
        const double stretch = horizontal_scale(*S);
        double sx = s * stretch / 64, sy = s / 64;
        // spacingAndGlyphs stretches a glyph along the line: along its own
        // width when it lies along the line (horizontal text, or set sideways
        // in vertical text), along its height when it stands across it.
        const bool quarter = S->orientation == orientation_90 || S->orientation == orientation_270;
        const bool sideways = S->orientation == orientation_auto && set_sideways(c.code);
        const bool along_width = m_vertical ? (sideways || quarter) : !quarter;
        if (along_width) sx *= c.glyph_scale;
        else sy *= c.glyph_scale;
        double cs = std::cos(c.rotation), sn = std::sin(c.rotation);
        // Exact quarter turns keep axis-aligned glyphs on the pixel grid.
        const double r = std::fmod(c.rotation, 2 * k_pi);
        for (const double q : {0.0, k_half_pi, k_pi, k_three_half_pi, -k_half_pi, -k_pi, -k_three_half_pi}) {
            if (std::fabs(r - q) < 1e-12) {
                cs = std::round(std::cos(q));
                sn = std::round(std::sin(q));
            }
        }
        c.matrix = {sx * cs, sx * sn, -sy * sn, sy * cs, c.x, c.y};
        c.visible = true;
        for (const text_span* p = S; p; p = p->parent)
            if (!p->visible) c.visible = false;
        if (!c.drawn) continue;
        const glyph_metrics g = metrics_of(c.glyph);
        double x1 = g.ox * 64, x2 = (g.ox + g.w) * 64, y1 = -g.oy * 64, y2 = (g.bh - g.oy) * 64;
        if (g.w == 0 && g.bh == 0) {
            x1 = 0;
            x2 = g.ax * 64;
            y1 = -F.m_ascent / s * 64;
            y2 = 0;
        }
        auto unite_into = [](rect& target, bool& has, const rect& r) {
            if (!has) {
                target = r;
                has = true;
            } else {
                target.x1 = std::min(target.x1, r.x1);
                target.y1 = std::min(target.y1, r.y1);
                target.x2 = std::max(target.x2, r.x2);
                target.y2 = std::max(target.y2, r.y2);
            }
        };
        // The character's cell: its advance by the font's ascent and descent.
        unite_into(m_cell_box, m_has_cell_box,
                   map_rect(rect{0, -F.m_ascent / s * 64, g.ax * 64, F.m_descent / s * 64}, c.matrix, 0));
        const rect b = map_rect(rect{x1, y1, x2, y2}, c.matrix, 0);
        unite_into(S->box, S->has_box, b);
        unite_into(m_box, m_has_box, b);
    }
}

bool svg_text_layout::get_decorations(xml_node* element, text_decorations& out) const
{
    const text_span* s = get_part(element);
    if (!s || m_vertical || !s->font) return false;
    const base_font& f = *s->font;
    out.position[0] = f.m_underline_position;
    out.thickness[0] = f.m_underline_thickness;
    out.position[1] = f.m_overline_position;
    out.thickness[1] = f.m_overline_thickness;
    out.position[2] = f.m_strikeout_position;
    out.thickness[2] = f.m_strikeout_thickness;
    out.runs = &s->runs;
    return true;
}

long svg_text_layout::char_at_point(double x, double y, bool nearest, bool& before) const
{
    long best = -1;
    double best_distance = 0;
    for (std::size_t i = 0; i < m_chars.size(); ++i) {
        const text_char& c = m_chars[i];
        if (!c.drawn) continue;
        const glyph_metrics g = metrics_of(c.glyph);
        const rect b = map_rect(rect{0, -c.span->font->m_ascent / c.span->font->m_scale * 64, g.ax * 64,
                                     c.span->font->m_descent / c.span->font->m_scale * 64},
                                c.matrix, 0);
        const double mx = (b.x1 + b.x2) / 2, my = (b.y1 + b.y2) / 2;
        const bool inside = x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2;
        const double d = std::hypot(x - mx, y - my);
        if ((inside && !nearest) || (nearest && (best < 0 || d < best_distance))) {
            best = static_cast<long>(i);
            best_distance = d;
            before = m_vertical ? y < my : x < mx;
            if (!nearest) break;
        }
    }
    return best;
}

void svg_text_layout::char_extents(std::size_t first, std::size_t end, std::vector<double>& corners) const
{
    corners.clear();
    for (std::size_t i = first; i < end && i < m_chars.size(); ++i) {
        const text_char& c = m_chars[i];
        const base_font& f = *c.span->font;
        const double adv = c.glyph->m_advance_x * 64.0;
        const double asc = -f.m_ascent / f.m_scale * 64, desc = f.m_descent / f.m_scale * 64;
        const double pts[8] = {0, 0, adv, 0, adv, desc, 0, asc};
        for (int k = 0; k < 4; ++k) {
            double px = pts[2 * k], py = pts[2 * k + 1];
            map_point(c.matrix, px, py);
            corners.push_back(px);
            corners.push_back(py);
        }
    }
}

} // namespace morvane::svg
