/*
 * Converts SVG lengths and font sizes into user units, builds viewport matrices from viewBox and
 * preserveAspectRatio, reads geometry records kept in the storage, and caches one text layout per
 * text or textArea element. A length_context carries the axis resolutions, percent bases and font
 * sizes: set_percent_bases and set_font_size write it, and convert_length and resolve_length read
 * it. svg_layouter is a storage consumer. get_layout builds and caches the layout of a text part's
 * owning element and charges its characters to a shared budget. The notification handlers drop
 * cached layouts and refund their characters, so the next get_layout rebuilds them.
 */
#include "layout/svg_layout.h"

#include <cmath>

#include "core/types_data.h"
#include "layout/svg_layout_text.h"
#include "svg/svg_properties.h"

namespace morvane::svg {
namespace {

// sqrt(w*w + h*h) / sqrt(2) / 100: the percent base of lengths that are
// neither horizontal nor vertical.
constexpr double k_diagonal_factor = 0.007071067811865475;

// Factor of a unit in user units, per inch of the axis resolution.
double unit_factor(std::uint8_t unit, length_axis axis, const length_context& c, double percent_override)
{
    // r is the number of user units per inch on the axis. For example, with resolution_x 96, one
    // pt is 96 / 72 = 1.333 user units and one mm is 96 / 25.4 = 3.78.
    const double r = axis == axis_horizontal ? c.resolution_x
                     : axis == axis_vertical ? c.resolution_y
                                             : c.resolution_diagonal;
    switch (unit) {
    case unit_in: return r;
    case unit_pt: return r / 72;
    case unit_pc: return r / 6;
    case unit_mm: return r / 25.4;
    case unit_cm: return r / 2.54;
    case unit_percent:
        // A nonzero override replaces the context's percent base, so an override of exactly zero
        // cannot be asked for.
        if (percent_override != 0) return percent_override;
        return axis == axis_horizontal ? c.percent_x : axis == axis_vertical ? c.percent_y : c.percent_diagonal;
    case unit_em: return c.font_size;
    case unit_ex: return c.x_height;
    default: return 1; // none, px, and anything unknown
    }
}

// font-size keyword codes 0..6 ("xx-small" .. "xx-large").
constexpr double k_absolute_font_sizes[] = {3, 6, 9, 12, 15, 18, 21};
// Codes that follow the seven keywords: larger and smaller scale the parent size, and the length
// code is followed by an encoded length in the data.
constexpr std::uint8_t k_font_size_larger = 7;
constexpr std::uint8_t k_font_size_smaller = 8;
constexpr std::uint8_t k_font_size_length = 9;

// Characters the text layouts of one document may hold together (about
// 128 bytes each): trefs cannot multiply a huge text beyond it.
constexpr std::size_t k_max_layout_characters = 1000000;

struct alignment {
    double fx, fy;
};
// Alignment fractions by preserveAspectRatio code ("none" stretches).
constexpr alignment k_alignments[] = {{0, 0},   {0, 0},   {0.5, 0}, {1, 0},   {0, 0.5},
                                      {0.5, 0.5}, {1, 0.5}, {0, 1},   {0.5, 1}, {1, 1}};

// Attributes whose change makes a text layout lay out again.
constexpr svg_attribute_id k_text_layout_attributes[] = {
    attr::class_,        attr::dx,           attr::dy,             attr::font_family,  attr::font_size,
    attr::font_size_adjust, attr::font_stretch, attr::font_style,  attr::font_variant, attr::font_weight,
    attr::kerning,       attr::length_adjust, attr::letter_spacing, attr::rotate,     attr::start_offset,
    attr::style,         attr::text_anchor,  attr::text_decoration, attr::text_length, attr::visibility,
    attr::word_spacing,  attr::x,            attr::y,
};

// Only these elements have their geom_viewport record folded in by get_content_matrix.
bool is_viewport_element(svg_element_id id)
{
    return id == elem::marker || id == elem::pattern || id == elem::svg || id == elem::symbol || id == elem::view;
}

// Gives 0 for a null handle, a non-element node, an unknown element or one outside the SVG
// namespace. Callers treat 0 as "not an SVG element".
svg_element_id known_svg_id(node_handle n)
{
    if (!n.node || n->data.kind != xt_element_known || n->data.namespace_index() != ns_svg) return 0;
    return n->data.name_id();
}

} // namespace

// Example: for a 300 by 400 viewport, percent_x is 3, percent_y is 4, and percent_diagonal is 500
// * 0.00707 = 3.5355.
void set_percent_bases(length_context& context, double width, double height)
{
    context.percent_x = width * 0.01;
    context.percent_y = height * 0.01;
    context.percent_diagonal = std::sqrt(width * width + height * height) * k_diagonal_factor;
}

// Direction 0 multiplies by the factor, going from the unit to user units. Any other direction
// divides, going back into the unit, except for a percentage with an override, which always
// multiplies. Example at resolution 96: 2in gives 192, and 192 with direction 1 gives 2.
double convert_length(double number, std::uint8_t unit, length_axis axis, const length_context& context,
                      double percent_override, int direction)
{
    const double factor = unit_factor(unit, axis, context, percent_override);
    if (direction == 0 || (unit == unit_percent && percent_override != 0)) return number * factor;
    return number / factor;
}

// A missing value falls back to default_value in default_unit, through the same conversion.
double resolve_length(const length_value* value, double default_value, std::uint8_t default_unit, length_axis axis,
                      const length_context& context, double percent_override)
{
    if (value) return convert_length(value->value, value->unit, axis, context, percent_override, 0);
    return convert_length(default_value, default_unit, axis, context, percent_override, 0);
}

// The sizes in force are saved into the enclosing fields before being replaced. A size of zero
// means 12 with x-height 6, and the x-height is otherwise half the size.
void set_font_size(length_context& context, double size)
{
    context.enclosing_font_size = context.font_size;
    context.enclosing_x_height = context.x_height;
    if (size == 0) {
        context.font_size = 12;
        context.x_height = 6;
    } else {
        context.font_size = size;
        context.x_height = size * 0.5;
    }
}

// Yields 12 for null or empty data, an unknown code, or a length code whose data is shorter than 1
// + k_length_size. Example with parent size 10: larger gives 12 and smaller gives 8.333.
double font_size_value(const std::uint8_t* data, std::size_t size, double parent_size,
                       const length_context& context)
{
    double result = 12;
    if (data && size >= 1) {
        const std::uint8_t kind = data[0];
        if (kind < std::size(k_absolute_font_sizes)) {
            result = k_absolute_font_sizes[kind];
        } else if (kind == k_font_size_larger) {
            result = parent_size * 1.2;
        } else if (kind == k_font_size_smaller) {
            result = parent_size * 0.8333333333333334;
        } else if (kind == k_font_size_length && size >= 1 + k_length_size) {
            const length_value v = get_length(data + 1);
            // em / ex / % refer to the font in force when the size is set
            // (the parent's), as in CSS; the enclosing fields would reach one
            // level too far up and compound relative sizes.
            switch (v.unit) {
            case unit_em: result = v.value * parent_size; break;
            case unit_ex: result = v.value * parent_size * 0.5; break;
            case unit_percent: result = v.value / 100 * parent_size; break;
            // Absolute units use the diagonal axis. For example, 12pt with resolution_diagonal 96
            // gives 16.
            default: result = convert_length(v.value, v.unit, axis_diagonal, context, 0, 0); break;
            }
        }
    }
    return result;
}

// Changes the context in place, so the size that was current becomes the enclosing one.
double resolve_font_size(const std::uint8_t* data, std::size_t size, length_context& context)
{
    set_font_size(context, font_size_value(data, size, context.font_size, context));
    return context.font_size;
}

// Maps the viewBox, or (0, 0, width, height) when there is none, onto the viewport at x, y. The
// ratio overrides the default mode only for meet or slice. align_none stretches, and an align code
// outside the table keeps the default fractions.
affine_matrix viewport_transform(const view_box* box, const aspect_ratio* ratio, double x, double y, double width,
                                 double height, double default_fx, double default_fy, viewport_mode default_mode)
{
    double sx0 = 0, sy0 = 0, sw = width, sh = height;
    if (box) {
        sx0 = box->x;
        sy0 = box->y;
        sw = box->width;
        sh = box->height;
    }
    double fx = default_fx, fy = default_fy;
    viewport_mode mode = default_mode;
    if (ratio) {
        if (ratio->meet_or_slice == aspect_meet) mode = mode_meet;
        else if (ratio->meet_or_slice == aspect_slice) mode = mode_slice;
        if (ratio->align == align_none) {
            mode = mode_stretch;
            fx = fy = 0;
        } else if (ratio->align < std::size(k_alignments)) {
            fx = k_alignments[ratio->align].fx;
            fy = k_alignments[ratio->align].fy;
        }
    }
    // A degenerate box or viewport yields the identity rather than dividing by zero below.
    constexpr double tiny = 1e-30;
    if (std::fabs(sw) < tiny || std::fabs(sh) < tiny || std::fabs(width) < tiny || std::fabs(height) < tiny)
        return affine_matrix::identity();

    const double sx = width / sw, sy = height / sh;
    if (mode != mode_stretch) {
        // Meet keeps the smaller scale and slice keeps the larger one. The box is resized on the
        // other axis so both scales match, and shifted by the alignment fraction. Example: box
        // 100x50, viewport 200x200, meet, fy 0.5. Here sx is 2 and sy is 4, so nh = 100 and sy0 =
        // -25, which gives scale 2 and a y offset of +50, centring the content.
        const bool keep_y = mode == mode_meet ? sy <= sx : sy > sx;
        if (keep_y) {
            const double nw = sw * sx / sy;
            sx0 += (sw - nw) * fx;
            sw = nw;
        } else {
            const double nh = sh * sy / sx;
            sy0 += (sh - nh) * fy;
            sh = nh;
        }
    }
    // The final scales, with a translation that carries (sx0, sy0) to (x, y).
    const double a = width / sw, d = height / sh;
    return {a, 0, 0, d, x - a * sx0, y - d * sy0};
}

// The record holds a 2-byte header and then four doubles. device picks the device box over the
// fill box. On a missing or short record this returns false and leaves out untouched.
bool get_box(const storage_xml& storage, node_handle element, bool device, rect& out)
{
    const node_handle r = storage.find_record(element, layer_geometry, device ? geom_device_box : geom_fill_box);
    if (!r.node || r->data.size() < 2 + 32) return false;
    const std::uint8_t* p = r->data.bytes() + 2;
    out = {get_double(p), get_double(p + 8), get_double(p + 16), get_double(p + 24)};
    return true;
}

// The layout after the 2-byte header is three percent bases at offsets 0, 8 and 16 and a matrix at
// 24, needing 72 bytes in all.
bool get_viewport_record(const storage_xml& storage, node_handle element, viewport_record& out)
{
    const node_handle r = storage.find_record(element, layer_geometry, geom_viewport);
    if (!r.node || r->data.size() < 2 + 72) return false;
    const std::uint8_t* p = r->data.bytes() + 2;
    out.percent_x = get_double(p);
    out.percent_y = get_double(p + 8);
    out.percent_diagonal = get_double(p + 16);
    out.matrix = get_matrix(p + 24);
    return true;
}

// A missing or short matrix record leaves the default-constructed matrix. Only viewport elements
// with a viewport record combine it via multiply.
affine_matrix get_content_matrix(const storage_xml& storage, node_handle element)
{
    affine_matrix m;
    const node_handle r = storage.find_record(element, layer_geometry, geom_matrix);
    if (r.node && r->data.size() >= 2 + k_matrix_size) m = get_matrix(r->data.bytes() + 2);
    viewport_record v;
    if (is_viewport_element(known_svg_id(element)) && get_viewport_record(storage, element, v))
        m = multiply(v.matrix, m);
    return m;
}

// ---------------------------------------------------------------------------

svg_layouter::svg_layouter(storage_xml* storage, resource_context* resolver, font_manager* fonts,
                           std::u16string base_url)
    : m_resolver(resolver), m_fonts(fonts), m_base_url(std::move(base_url)),
      m_characters_left(k_max_layout_characters)
{
    m_storage = storage;
    m_type = consumer_current_document;
    // Every notification except subtree insertion is wanted once parsing is done.
    m_notifications = notify_all & ~notify_subtree_inserted;
    // No text is laid out before its document is parsed.
    m_parse_notifications = notify_node_removing | notify_subtree_removing;
}

svg_layouter::~svg_layouter() = default;

namespace {

// The text or textArea element that owns a text part; none for others.
xml_node* text_owner(node_handle element, svg_element_id id)
{
    // tspan, tref, textPath and a climb to the nearest text or textArea. The climb gives up at the
    // first ancestor that is not a known SVG element, so such a part has no owner.
    if (id == elem::text || id == elem::text_area) return element.node;
    if (id != elem::tspan && id != elem::tref && id != elem::text_path && id != elem::a) return nullptr;
    for (node_handle p = element.parent(); p.node; p = p.parent()) {
        const svg_element_id pid = known_svg_id(p);
        if (!pid) return nullptr;
        if (pid == elem::text || pid == elem::text_area) return p.node;
    }
    return nullptr;
}

} // namespace

// A layout is built on the first request: svg_text_layout for text and svg_textArea_layout for
// textArea, each given the budget left. Every request, cached or new, ends with finish().
svg_text_layout* svg_layouter::get_layout(node_handle element, svg_element_id id)
{
    xml_node* owner = text_owner(element, id);
    if (!owner || !m_storage) return nullptr;
    auto it = m_layouts.find(owner);
    if (it == m_layouts.end()) {
        const std::uint8_t kind = known_svg_id(node_handle(owner)) == elem::text ? 0 : 1;
        std::unique_ptr<svg_text_layout> made =
            kind == 0 ? std::make_unique<svg_text_layout>(*this, owner, kind, m_characters_left)
                      : std::make_unique<svg_textArea_layout>(*this, owner, kind, m_characters_left);
        made->layout();
        // The charge is clamped so the budget cannot wrap. Example: with 10 left and a layout of
        // 15 characters, the budget becomes 0.
        m_characters_left -= std::min(m_characters_left, made->characters().size());
        it = m_layouts.emplace(owner, std::move(made)).first;
    }
    it->second->finish();
    return it->second.get();
}

// The owner's cached layout is dropped and its characters are refunded, so the next get_layout
// builds it again. This does nothing when nothing is cached.
void svg_layouter::relayout(node_handle element)
{
    xml_node* owner = text_owner(element, known_svg_id(element));
    if (!owner) return;
    const auto it = m_layouts.find(owner);
    if (it == m_layouts.end()) return;
    m_characters_left += it->second->characters().size();
    m_layouts.erase(it);
}

// A font change discards every layout and restores the full budget, as clearing the storage does.
void svg_layouter::fonts_changed() { storage_cleared(); }

void svg_layouter::storage_cleared()
{
    m_layouts.clear();
    m_characters_left = k_max_layout_characters;
}

void svg_layouter::node_inserted(const storage_event& event)
{
    // Insertions while parsing are ignored. An insertion under a known SVG element invalidates the
    // text layout that owns that parent.
    if (!m_storage || m_storage->is_parsing() || !event.first.node) return;
    const node_handle parent = node_handle(event.first.node).parent();
    if (known_svg_id(parent)) relayout(parent);
}

void svg_layouter::node_removing(const storage_event& event)
{
    const node_handle node(event.first.node);
    // Characters leaving a text element change its layout as much as
    // characters arriving.
    if (node.node && xml_is_text(node->data.kind)) {
        if (known_svg_id(node.parent())) relayout(node.parent());
        return;
    }
    // Non-text nodes that are not known SVG elements affect no layout.
    if (!known_svg_id(node)) return;
    relayout(node);
    // A removed text takes its layout along; so do the texts inside a
    // removed subtree.
    if (m_layouts.empty() || !node.node->first_child) return;
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        bool inside = false;
        for (xml_node* p = it->first; p; p = p->parent)
            if (p == node.node) inside = true;
        if (inside) {
            m_characters_left += it->second->characters().size();
            it = m_layouts.erase(it);
        } else {
            ++it;
        }
    }
}

void svg_layouter::attribute_changed(const storage_event& event)
{
    if (!m_storage || m_storage->is_parsing()) return;
    const node_handle element(event.first.node);
    // Only SVG-namespace attributes on known SVG elements that appear in k_text_layout_attributes
    // trigger a relayout. For example, a fill change keeps the cached layout.
    if (!known_svg_id(element) || event.second.ns != ns_svg) return;
    for (svg_attribute_id id : k_text_layout_attributes) {
        if (id == event.second.name_id) {
            relayout(element);
            return;
        }
    }
}

void svg_layouter::character_data_changed(const storage_event& event)
{
    // Edits to character data directly under a known SVG element invalidate its owner's layout.
    // Edits made during parsing are skipped.
    if (!m_storage || m_storage->is_parsing() || !event.first.node) return;
    const node_handle parent = node_handle(event.first.node).parent();
    if (known_svg_id(parent)) relayout(parent);
}

} // namespace morvane::svg
