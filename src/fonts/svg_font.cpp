/*
 * Serves fonts defined inside SVG documents. svg_font_resolver follows storage notifications for
 * font-face, font, glyph and missing-glyph elements, maps each font-family handle to its font-face
 * elements, and claims the family from the font manager so the document's font wins. create_face
 * gives an svg_font_face a shared svg_font_state; svg_font reads font and face attributes into
 * scaled metrics and turns glyph path data into glyph outline commands, borrowing installed glyphs
 * for characters the font lacks. When the elements change, the resolver marks states as not live
 * and retires the faces, so fonts stop reading the elements.
 */
#include "fonts/svg_font.h"

#include <algorithm>
#include <cmath>

#include "core/check.h"
#include "fonts/font_system.h"
#include "svg/svg_properties.h"
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"

namespace morvane::svg {

namespace {

// Outline bytes one face may make over all its sizes: a glyph of megabytes
// of path data asked for at many sizes cannot exhaust memory; glyphs beyond
// the budget keep their advance and draw nothing.
constexpr std::size_t k_outline_budget = 64u << 20;

// Marks an attribute as absent, so the constructor can tell a missing value from a given zero.
constexpr double k_unset = -1e100;

svg_element_id svg_element_of(const xml_node* node)
{
    // Returns 0 for null, text, unknown or non-SVG nodes, so every switch on the result falls to
    // its default.
    if (!node || node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

// The attribute's number, or `fallback` when it has none.
double number_of(const storage_xml& storage, xml_node* element, svg_attribute_id id, double fallback)
{
    const property_value v = get_layer_value(storage, node_handle(element), layer_attribute, id);
    // The value is an 8-byte double; a shorter or absent value, or a non-finite one, gives the
    // fallback.
    if (!v || v.size < 8) return fallback;
    const double d = get_double(v.data);
    return std::isfinite(d) ? d : fallback;
}

std::int32_t saturate(double v)
{
    // NaN gives 0, and anything at or below -2147483647 gives -2147483647: -3e9 gives -2147483647,
    // and -2.9 gives -2.
    if (!(v > -2147483647.0)) return std::isnan(v) ? 0 : -2147483647;
    if (v > 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(v); // truncated toward zero
}

std::uint32_t saturate_unsigned(double v)
{
    // NaN and negatives give 0; 12.7 gives 12.
    if (!(v > 0.0)) return 0;
    if (v > 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

} // namespace

// What the faces of one font-face element share: the elements, an index of
// the glyphs by character, and whether the elements may still be read. The
// resolver clears `live` when the elements change or go; fonts then stop
// making glyphs (those already made are owned copies and stay valid).
struct svg_font_state {
    // Owned by the resolver; states only read through it.
    storage_xml* storage = nullptr;
    xml_node* face = nullptr;
    xml_node* font = nullptr; // the face's parent when it is an SVG font element
    // Skipped by index(), so a glyph that is still attached but being removed is not served.
    xml_node* excluded = nullptr; // a glyph being removed while this state was made
    // Cleared by the resolver. Fonts hold the state, so they see the change even after the
    // resolver drops it.
    bool live = true;
    bool indexed = false;
    std::unordered_map<std::uint32_t, xml_node*> glyphs;
    xml_node* missing = nullptr;
    // Shared by every font of the face, at every size, so k_outline_budget bounds the face as a
    // whole.
    std::size_t outline_bytes = 0;

    // One pass over the font's children: the first glyph naming a character
    // serves it, whatever else the font holds (100 000 glyphs are indexed
    // once, not searched per character).
    void index()
    {
        // Runs once per state, on the first glyph request. Later edits to the font replace the
        // state rather than re-index this one.
        if (indexed || !font) return;
        indexed = true;
        for (xml_node* c = font->first_child; c; c = c->next_sibling) {
            if (c == excluded) continue;
            const svg_element_id id = svg_element_of(c);
            if (id == elem::missing_glyph) {
                // Only the first missing-glyph counts.
                if (!missing) missing = c;
                continue;
            }
            if (id != elem::glyph) continue;
            const property_value u = get_layer_value(*storage, node_handle(c), layer_attribute, attr::unicode);
            if (!u) continue;
            // The unicode value holds 32-bit units. Each unit is indexed, so a glyph with unicode
            // "ab" answers for 'a' and for 'b', unless an earlier glyph took them; emplace never
            // overwrites.
            const std::uint32_t count = u.size / 4;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t unit = get_u32(u.data + 4 * i);
                glyphs.emplace(unit, c);
                // A pair of surrogates also answers as the character it encodes.
                if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
                    const std::uint32_t low = get_u32(u.data + 4 * (i + 1));
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (low >= 0xDC00 && low < 0xE000) glyphs.emplace(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), c);
                }
            }
        }
    }
};

// ---------------------------------------------------------------- resolver

svg_font_resolver::svg_font_resolver(storage_xml* storage, font_manager* fonts) : m_storage(storage), m_fonts(fonts)
{
    m_type = consumer_current_document;
    // Insertions and removals keep the family map current; attribute changes rebuild the affected
    // fonts.
    m_notifications = notify_subtree_inserted | notify_subtree_removing | notify_attribute_changed;
    // Attribute changes count once the document is parsed.
    m_parse_notifications = notify_subtree_inserted | notify_subtree_removing;
}

// Invalidates every state and releases every claimed family before the resolver goes.
svg_font_resolver::~svg_font_resolver() { storage_cleared(); }

base_font_face* svg_font_resolver::create_face(font_manager& manager, std::int32_t handle)
{
    const auto it = m_families.find(handle);
    // Only the first face element registered for a family serves it.
    if (it == m_families.end() || it->second.empty()) return nullptr;
    auto state = std::make_shared<svg_font_state>();
    state->storage = m_storage;
    state->face = it->second.front();
    xml_node* parent = state->face->parent;
    // A face whose parent is no SVG font element gets a state without a font, and then yields no
    // fonts.
    state->font = svg_element_of(parent) == elem::font ? parent : nullptr;
    // Non-null only while a glyph removal is being handled.
    state->excluded = m_removing;
    // Recorded so that refresh_family can invalidate this state later.
    m_states[handle].push_back(state);
    return new svg_font_face(manager, this, handle, std::move(state));
}

void svg_font_resolver::storage_cleared()
{
    // Fonts keep their states alive through shared_ptr, so clearing `live` is what stops them.
    for (auto& entry : m_states)
        for (auto& state : entry.second) state->live = false;
    m_states.clear();
    if (m_fonts)
        for (const auto& family : m_families) m_fonts->release_family(family.first, this);
    m_families.clear();
    m_handle_of.clear();
}

void svg_font_resolver::add_font_face(xml_node* face)
{
    // Parentless faces and faces already registered are skipped. The family property holds an i32
    // handle, and 0 means none.
    if (!face->parent || m_handle_of.count(face)) return;
    const property_value family = get_property(*m_storage, node_handle(face), attr::font_family, false);
    if (!family || family.size < 4) return;
    const std::int32_t handle = get_i32(family.data);
    if (handle == 0) return;
    std::vector<xml_node*>& faces = m_families[handle];
    faces.push_back(face);
    m_handle_of.emplace(face, handle);
    // A document's own font wins over an installed family of the same name,
    // as in browsers; a second font claiming the family waits for the first.
    if (faces.size() == 1 && m_fonts) m_fonts->claim_family(handle, this);
    notify_changed();
}

void svg_font_resolver::remove_font_face(xml_node* face)
{
    const auto it = m_handle_of.find(face);
    if (it == m_handle_of.end()) return;
    const std::int32_t handle = it->second;
    m_handle_of.erase(it);
    std::vector<xml_node*>& faces = m_families[handle];
    // Only the front face serves; removing another face leaves the fonts alone.
    const bool serving = !faces.empty() && faces.front() == face;
    faces.erase(std::remove(faces.begin(), faces.end(), face), faces.end());
    if (faces.empty()) {
        m_families.erase(handle);
        // The last face is gone: fonts are invalidated, and the release lets an installed family
        // serve the name again.
        refresh_family(handle);
        if (m_fonts) m_fonts->release_family(handle, this);
    } else if (serving) {
        // The next face in line becomes the front and is read on the next request.
        refresh_family(handle);
    }
    notify_changed();
}

void svg_font_resolver::refresh_family(std::int32_t handle)
{
    // Invalidates every state of the family, so fonts already made stop reading elements.
    if (const auto it = m_states.find(handle); it != m_states.end()) {
        for (auto& state : it->second) state->live = false;
        m_states.erase(it);
    }
    // The face is retired only while this resolver still serves the handle; the next request then
    // makes a new face with a fresh state.
    if (m_fonts && m_fonts->resolver_for(handle) == this) m_fonts->retire_face(handle);
}

void svg_font_resolver::refresh_font(xml_node* font)
{
    if (!font) return;
    std::vector<std::int32_t> handles;
    // A linear pass over every registered face, picking those under this font.
    for (const auto& entry : m_handle_of)
        if (entry.first->parent == font) handles.push_back(entry.second);
    for (std::int32_t handle : handles) refresh_family(handle);
    if (!handles.empty()) notify_changed();
}

void svg_font_resolver::notify_changed()
{
    // Calls back only when a callback is set and the document is not being parsed.
    if (m_changed && !m_storage->is_parsing()) m_changed();
}

void svg_font_resolver::subtree_inserted(const storage_event& event)
{
    xml_node* node = event.first.node;
    switch (svg_element_of(node)) {
    // Faces are registered even while parsing, since attribute notifications are off until then.
    case elem::font_face: add_font_face(node); break;
    case elem::glyph:
    case elem::missing_glyph:
        // Only after parsing are fonts made from this font rebuilt.
        if (!m_storage->is_parsing()) refresh_font(node->parent);
        break;
    default: break;
    }
}

void svg_font_resolver::subtree_removing(const storage_event& event)
{
    xml_node* node = event.first.node;
    switch (svg_element_of(node)) {
    case elem::font_face: remove_font_face(node); break;
    case elem::font:
        // Its faces go with it (their own notifications then find nothing).
        for (xml_node* c = node->first_child; c; c = c->next_sibling)
            if (svg_element_of(c) == elem::font_face) remove_font_face(c);
        break;
    case elem::glyph:
    case elem::missing_glyph:
        // Text is laid out again before the glyph is detached: fonts made
        // meanwhile must not index it.
        m_removing = node;
        refresh_font(node->parent);
        // Reset so that faces made later index every glyph.
        m_removing = nullptr;
        break;
    default: break;
    }
}

void svg_font_resolver::attribute_changed(const storage_event& event)
{
    // While parsing, attribute values are read fresh when faces are first made.
    if (m_storage->is_parsing()) return;
    xml_node* owner = event.first.node;
    switch (svg_element_of(owner)) {
    case elem::font_face:
        if (event.second.kind == xt_attr_known && event.second.name_id == attr::font_family) {
            // A new family value moves the face: it leaves the old handle and joins the new one.
            remove_font_face(owner);
            add_font_face(owner);
        } else if (const auto it = m_handle_of.find(owner); it != m_handle_of.end()) {
            // Any other face attribute, such as units-per-em, rebuilds that family's fonts.
            refresh_family(it->second);
            notify_changed();
        }
        break;
    // Font attributes such as horiz-adv-x affect every face under the font.
    case elem::font: refresh_font(owner); break;
    case elem::glyph:
    case elem::missing_glyph: refresh_font(owner->parent); break;
    default: break;
    }
}

// ---------------------------------------------------------------- face

svg_font_face::svg_font_face(font_manager& manager, base_font_resolver* resolver, std::int32_t handle,
                             std::shared_ptr<svg_font_state> state)
    : base_font_face(manager, resolver, handle), m_state(std::move(state))
{
}

svg_font_face::~svg_font_face() = default;

base_font* svg_font_face::get_font(const font_request& request)
{
    // A retired state, or one without an SVG font element, yields no font; otherwise a cached font
    // for the request comes first.
    if (!m_state->live || !m_state->font) return nullptr;
    if (base_font* font = base_font_face::get_font(request)) return font;
    return add_font(std::make_unique<svg_font>(m_manager, this, request, m_state));
}

// ---------------------------------------------------------------- font

svg_font::svg_font(font_manager& manager, base_font_face* face, const font_request& request,
                   std::shared_ptr<svg_font_state> state)
    : base_font(manager, face, request), m_state(std::move(state))
{
    xml_node* font_node = m_state->font;
    xml_node* face_node = m_state->face;
    if (!MORVANE_CHECK(font_node != 0, "svg_font") || !MORVANE_CHECK(face_node != 0, "svg_font")) return;
    // The exact size: fractional sizes are common in documents drawn in
    // small user units (a viewBox of 0 0 1 1).
    const double size = request.size * m_resolution_x / 72.0;
    // Non-positive, NaN and infinite sizes leave m_valid false.
    if (!(size > 0.0) || !std::isfinite(size)) return;
    const storage_xml& storage = *m_state->storage;

    m_horiz_adv_x = number_of(storage, font_node, attr::horiz_adv_x, 0.0);
    // A missing, zero or negative default advance leaves the font invalid.
    if (!(m_horiz_adv_x > 0.0)) return;
    m_horiz_origin_x = number_of(storage, font_node, attr::horiz_origin_x, 0.0);
    m_horiz_origin_y = number_of(storage, font_node, attr::horiz_origin_y, 0.0);
    m_vert_origin_x = number_of(storage, font_node, attr::vert_origin_x, k_unset);
    m_vert_origin_y = number_of(storage, font_node, attr::vert_origin_y, k_unset);
    m_vert_adv_y = number_of(storage, font_node, attr::vert_adv_y, k_unset);

    m_units_per_em = number_of(storage, face_node, attr::units_per_em, 1000.0);
    // A zero or negative units-per-em falls back to 1000.
    if (!(m_units_per_em > 0.0)) m_units_per_em = 1000.0;
    m_ascent = number_of(storage, face_node, attr::ascent, k_unset);
    m_descent = number_of(storage, face_node, attr::descent, k_unset);
    m_underline_position = number_of(storage, face_node, attr::underline_position, k_unset);
    m_underline_thickness = number_of(storage, face_node, attr::underline_thickness, k_unset);
    m_strikeout_position = number_of(storage, face_node, attr::strikethrough_position, k_unset);
    m_strikeout_thickness = number_of(storage, face_node, attr::strikethrough_thickness, k_unset);
    m_overline_position = number_of(storage, face_node, attr::overline_position, k_unset);
    m_overline_thickness = number_of(storage, face_node, attr::overline_thickness, k_unset);

    // For example, 16 px at 1000 units per em gives 0.016.
    m_scale = size / m_units_per_em;
    if (!(m_scale > 0.0) || !std::isfinite(m_scale)) return;
    auto unset = [](double v) { return v == k_unset; };
    // Without ascent, descent and vert-origin-y the usual proportions of an
    // em stand in, rather than losing the font.
    if (unset(m_ascent) && unset(m_vert_origin_y)) m_ascent = m_units_per_em * 0.8;
    if (unset(m_descent) && unset(m_vert_origin_y)) m_descent = m_units_per_em * 0.2;
    if (unset(m_vert_origin_x)) m_vert_origin_x = m_horiz_adv_x * 0.5;
    if (unset(m_vert_origin_y)) m_vert_origin_y = m_ascent;
    if (unset(m_vert_adv_y)) m_vert_adv_y = 0.0;
    // These are reached only when vert-origin-y was given: at 1000 units per em with vert-origin-y
    // 880, ascent is 120 and descent 880.
    if (unset(m_ascent)) m_ascent = m_units_per_em - m_vert_origin_y;
    if (unset(m_descent)) m_descent = m_vert_origin_y;
    // After scaling this becomes exactly one user unit: at 0.016 it is 62.5 font units, which end
    // up as 1.0.
    const double one = 1.0 / m_scale; // one user unit in font units
    if (unset(m_underline_position)) m_underline_position = -m_descent;
    if (unset(m_underline_thickness)) m_underline_thickness = one;
    if (unset(m_strikeout_position)) m_strikeout_position = m_ascent * 0.5;
    if (unset(m_strikeout_thickness)) m_strikeout_thickness = one;
    if (unset(m_overline_position)) m_overline_position = m_ascent;
    if (unset(m_overline_thickness)) m_overline_thickness = one;
    // Everything above is in font units until here, and is scaled once into user units.
    // m_units_per_em stays in font units for system_glyph.
    for (double* v : {&m_horiz_origin_x, &m_horiz_origin_y, &m_horiz_adv_x, &m_vert_origin_x, &m_vert_origin_y,
                      &m_vert_adv_y, &m_ascent, &m_descent, &m_underline_position, &m_underline_thickness,
                      &m_strikeout_position, &m_strikeout_thickness, &m_overline_position, &m_overline_thickness})
        *v *= m_scale;
    m_valid = true;
}

glyph_record* svg_font::create_glyph(std::uint32_t code)
{
    // Once the resolver retires the state, no new glyphs are made.
    if (!m_valid || !m_state->live) return nullptr;
    m_state->index();
    // Code 0 goes straight to the missing glyph.
    if (code != 0) {
        if (const auto it = m_state->glyphs.find(code); it != m_state->glyphs.end())
            return glyph_from_element(code, it->second);
        // Characters the font lacks come from the installed fonts, as for
        // system text; the missing glyph only for what nothing installed has.
        if (glyph_record* borrowed = system_glyph(code)) return borrowed;
    }
    // The missing glyph's record carries code 0, not the requested code.
    if (m_state->missing) return glyph_from_element(0, m_state->missing);
    return nullptr;
}

glyph_record* svg_font::glyph_from_element(std::uint32_t code, xml_node* element)
{
    const storage_xml& storage = *m_state->storage;
    auto record = std::make_unique<glyph_record>();
    record->m_code = code;
    // Glyph records stay in font units, so the scaled defaults are divided back: an advance of 16
    // at scale 0.016 is 1000.
    const double font_adv_x = m_horiz_adv_x / m_scale, font_adv_y = m_vert_adv_y / m_scale;
    record->m_advance_x = saturate(number_of(storage, element, attr::horiz_adv_x, font_adv_x));
    record->m_advance_y = saturate(number_of(storage, element, attr::vert_adv_y, font_adv_y));
    // Glyphs are drawn with the font's horizontal origin at the pen position.
    const double ox = m_horiz_origin_x / m_scale, oy = m_horiz_origin_y / m_scale;

    const property_value d = get_layer_value(storage, node_handle(element), layer_attribute, attr::d);
    // The budget is checked before the glyph is built, so one glyph may overshoot it. Over budget,
    // or without path data, the glyph keeps its advance as its box width and draws nothing.
    if (!d || m_state->outline_bytes >= k_outline_budget) {
        record->m_black_box_x = saturate_unsigned(record->m_advance_x);
        return record.release();
    }
    path_stream_reader reader(d.data, d.size);
    const rect box = reader.bbox();
    record->m_black_box_x = saturate_unsigned(box.x2 - box.x1);
    record->m_black_box_y = saturate_unsigned(box.y2 - box.y1);
    // Left and top edges of the black box, as system glyphs give them (font
    // y points up, so the top is the box's largest y).
    record->m_origin_x = saturate(box.x1 - ox);
    record->m_origin_y = saturate(box.y2 - oy);

    byte_buffer& out = record->m_outline;
    // Both axes are shifted by the origin; y is negated because outlines point y down.
    auto X = [&](double v) { return to_outline_units(v - ox); };
    auto Y = [&](double v) { return -to_outline_units(v - oy); };
    // The current point, and the subpath start that Z returns to.
    double cx = 0, cy = 0, sx = 0, sy = 0;
    path_segment s;
    while (reader.next(s)) {
        const std::uint8_t c = s.command;
        // Relative commands have even codes, while Z is excluded whatever its code. Absolute
        // commands add zero.
        const bool relative = c != path_Z && (c % 2) == 0;
        const double rx = relative ? cx : 0, ry = relative ? cy : 0;
        double* a = s.args;
        switch (c) {
        case path_M:
        case path_m:
            cx = a[0] + rx;
            cy = a[1] + ry;
            sx = cx;
            sy = cy;
            put_glyph_command(out, glyph_move, {X(cx), Y(cy)});
            break;
        case path_L:
        case path_l:
            cx = a[0] + rx;
            cy = a[1] + ry;
            put_glyph_command(out, glyph_line, {X(cx), Y(cy)});
            break;
        case path_H:
        case path_h:
            cx = a[0] + rx;
            put_glyph_command(out, glyph_line, {X(cx), Y(cy)});
            break;
        case path_V:
        case path_v:
            cy = a[0] + ry;
            put_glyph_command(out, glyph_line, {X(cx), Y(cy)});
            break;
        case path_C:
        case path_c:
            put_glyph_command(out, glyph_cubic, {X(a[0] + rx), Y(a[1] + ry), X(a[2] + rx), Y(a[3] + ry),
                                                 X(a[4] + rx), Y(a[5] + ry)});
            cx = a[4] + rx;
            cy = a[5] + ry;
            break;
        case path_S:
        case path_s:
        case path_Q:
        case path_q:
            // S and s are told from Q and q by number, because their codes sort below Q's.
            put_glyph_command(out, c <= path_s ? glyph_smooth_cubic : glyph_quadratic,
                              {X(a[0] + rx), Y(a[1] + ry), X(a[2] + rx), Y(a[3] + ry)});
            cx = a[2] + rx;
            cy = a[3] + ry;
            break;
        case path_T:
        case path_t:
            // T gives only its end point; the control point is left to the smooth command.
            cx = a[0] + rx;
            cy = a[1] + ry;
            put_glyph_command(out, glyph_smooth_quadratic, {X(cx), Y(cy)});
            break;
        case path_A:
        case path_a:
            // The arc's end point is in args 3 and 4. The radii are not shifted by the origin.
            cx = a[3] + rx;
            cy = a[4] + ry;
            put_glyph_arc(out, to_outline_units(a[0]), to_outline_units(a[1]), to_outline_units(a[2]), s.large_arc,
                          s.sweep, X(cx), Y(cy));
            break;
        case path_Z:
            put_u8(out, glyph_close);
            // After Z, relative commands start from the subpath start.
            cx = sx;
            cy = sy;
            break;
        default: break;
        }
    }
    // Counted against the face's shared budget, across every font size.
    m_state->outline_bytes += out.size();
    return record.release();
}

glyph_record* svg_font::system_glyph(std::uint32_t code)
{
    base_font_face* face = m_manager.default_face();
    // Borrowing happens only when the default face comes from the system resolver and some
    // installed face draws the character.
    if (!face || face->m_resolver != system_font_resolver() || !system_font_has_char(code)) return nullptr;
    font_request request = m_request;
    request.size = 2048.0; // any size: only the glyph's font units are used
    base_font* system = face->get_font(request);
    // An invalid system font gives no glyph, and the missing glyph is used instead.
    if (!system || !system->m_valid) return nullptr;
    const glyph_record* g = system->get_glyph(code);
    if (!g) return nullptr;
    // System glyphs come at an em of 2048 units; this font's em is its units-per-em.
    const double k = m_units_per_em / 2048.0;
    auto scaled = [k](double v) { return v * k; };
    auto record = std::make_unique<glyph_record>();
    record->m_code = code;
    record->m_black_box_x = saturate_unsigned(scaled(g->m_black_box_x));
    record->m_black_box_y = saturate_unsigned(scaled(g->m_black_box_y));
    record->m_origin_x = saturate(scaled(g->m_origin_x));
    record->m_origin_y = saturate(scaled(g->m_origin_y));
    record->m_advance_x = saturate(scaled(g->m_advance_x));
    record->m_advance_y = saturate(scaled(g->m_advance_y));
    std::size_t pos = 0;
    glyph_segment s;
    // Copies the outline command by command, rescaling the coordinates. The arc's third value and
    // its flags pass through unscaled.
    while (next_glyph_segment(g->m_outline, pos, s)) {
        auto v = [&](int i) { return saturate(scaled(s.v[i])); };
        switch (s.command) {
        case glyph_move:
        case glyph_line:
        case glyph_smooth_quadratic: put_glyph_command(record->m_outline, static_cast<glyph_command>(s.command), {v(0), v(1)}); break;
        case glyph_quadratic:
        case glyph_smooth_cubic:
            put_glyph_command(record->m_outline, static_cast<glyph_command>(s.command), {v(0), v(1), v(2), v(3)});
            break;
        case glyph_cubic:
            put_glyph_command(record->m_outline, glyph_cubic, {v(0), v(1), v(2), v(3), v(4), v(5)});
            break;
        case glyph_arc: put_glyph_arc(record->m_outline, v(0), v(1), s.v[2], s.large_arc, s.sweep, v(3), v(4)); break;
        case glyph_close: put_u8(record->m_outline, glyph_close); break;
        default: break;
        }
    }
    return record.release();
}

} // namespace morvane::svg
