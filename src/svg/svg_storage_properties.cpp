// The CSS properties of the document model: which they are, whether they
// inherit, how a parsed CSS value is encoded into a record payload and how a
// payload is written back as CSS text.
#include "svg/svg_storage.h"

#include "svg/svg_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace morvane::svg {

namespace {

// Selects how a property's value is encoded into a record payload by encode_property and decoded
// back to CSS text by property_value_text. Each entry of k_properties names one kind, and the
// trailing comments give the byte layout that both functions agree on.
enum class payload : std::uint8_t {
    keyword,          // one byte code of the property's keyword table
    baseline_shift,   // kind byte [+ length]
    clip,             // kind byte [+ four lengths]
    iri,              // iri_reference
    paint,            // paint_value
    color,            // paint_value of kind 3 ("currentColor" not allowed)
    flood_color,      // paint_value of kind 1, 3 or 4
    color_profile,    // kind byte [+ name | iri_reference]
    font_family,      // signed 32-bit handles
    font_size,        // kind byte [+ length]
    font_weight,      // weight class code
    orientation_h,    // glyph orientation code 1..4
    orientation_v,    // as above, or 0 for "auto"
    spacing,          // length; keywords store nothing
    opacity,          // kind byte [+ alpha byte]
    dasharray,        // lengths
    length,           // length
    miterlimit,       // double >= 1
    text_decoration,  // state + four flags
    variations,       // count byte + (tag u32, value double) per axis; count 0 is "normal"
    nothing,          // recognised, stores nothing
};

// Keyword tables map a CSS name to the byte stored for it; keyword_name reverses this by taking
// the first entry with the code. Where two names share a code, as in the writing-mode table, the
// text form is the earlier name: "vertical-rl" is stored as 2 and written back as "tb-rl".
constexpr keyword k_alignment_baseline[] = {
    {u"auto", 0},       {u"baseline", 1},        {u"before-edge", 2}, {u"text-before-edge", 3}, {u"middle", 4},
    {u"central", 5},    {u"after-edge", 6},      {u"text-after-edge", 7}, {u"ideographic", 8},
    {u"alphabetic", 9}, {u"hanging", 10},        {u"mathematical", 11}, {u"inherit", 12}};
// Shared by clip-rule and fill-rule, so both store 0 for "nonzero" and 1 for "evenodd".
constexpr keyword k_fill_rule[] = {{u"nonzero", 0}, {u"evenodd", 1}};
// Shared by color-interpolation and color-interpolation-filters.
constexpr keyword k_color_interpolation[] = {{u"auto", 0}, {u"sRGB", 1}, {u"linearRGB", 2}};
// Shared by color-rendering and image-rendering.
constexpr keyword k_rendering_quality[] = {{u"auto", 0}, {u"optimizeSpeed", 1}, {u"optimizeQuality", 2}};
constexpr keyword k_cursor[] = {
    {u"auto", 0},       {u"crosshair", 1},  {u"default", 2},    {u"pointer", 3},    {u"move", 4},
    {u"e-resize", 5},   {u"ne-resize", 6},  {u"nw-resize", 7},  {u"n-resize", 8},   {u"se-resize", 9},
    {u"sw-resize", 10}, {u"s-resize", 11},  {u"w-resize", 12},  {u"text", 13},      {u"wait", 14},
    {u"help", 15}};
constexpr keyword k_direction[] = {{u"ltr", 0}, {u"rtl", 1}};
// display is not inherited, so an explicit "inherit" reaches this table and is stored as its own
// code 17 rather than being left out.
constexpr keyword k_display[] = {
    {u"inline", 0},              {u"block", 1},         {u"list-item", 2},         {u"run-in", 3},
    {u"compact", 4},             {u"marker", 5},        {u"table", 6},             {u"inline-table", 7},
    {u"table-row-group", 8},     {u"table-header-group", 9}, {u"table-footer-group", 10}, {u"table-row", 11},
    {u"table-column-group", 12}, {u"table-column", 13}, {u"table-cell", 14},       {u"table-caption", 15},
    {u"none", 16},               {u"inherit", 17}};
// Also non-inherited, so "inherit" needs an entry here; its code 12 is what encode_property stores
// for it.
constexpr keyword k_dominant_baseline[] = {
    {u"auto", 0},     {u"use-script", 1},       {u"no-change", 2},        {u"reset-size", 3},
    {u"ideographic", 4}, {u"alphabetic", 5},    {u"hanging", 6},          {u"mathematical", 7},
    {u"central", 8},  {u"middle", 9},           {u"text-after-edge", 10}, {u"text-before-edge", 11},
    {u"inherit", 12}};
// font-stretch is inherited, so "inherit" is dropped before any table lookup and this table needs
// no entry for it.
constexpr keyword k_font_stretch[] = {
    {u"normal", 0},         {u"wider", 1},          {u"narrower", 2},       {u"ultra-condensed", 3},
    {u"extra-condensed", 4}, {u"condensed", 5},     {u"semi-condensed", 6}, {u"semi-expanded", 7},
    {u"expanded", 8},       {u"extra-expanded", 9}, {u"ultra-expanded", 10}};
constexpr keyword k_font_style[] = {{u"normal", 0}, {u"italic", 1}, {u"oblique", 2}};
constexpr keyword k_font_variant[] = {{u"normal", 0}, {u"small-caps", 1}};
constexpr keyword k_overflow[] = {{u"visible", 0}, {u"hidden", 1}, {u"scroll", 2}, {u"auto", 3}, {u"inherit", 4}};
constexpr keyword k_pointer_events[] = {
    {u"boundingBox", 0}, {u"visiblePainted", 1}, {u"visibleFill", 2}, {u"visibleStroke", 3}, {u"visible", 4},
    {u"painted", 5},     {u"fill", 6},           {u"stroke", 7},      {u"all", 8},            {u"none", 9}};
constexpr keyword k_shape_rendering[] = {
    {u"auto", 0}, {u"optimizeSpeed", 1}, {u"crispEdges", 2}, {u"geometricPrecision", 3}};
constexpr keyword k_linecap[] = {{u"butt", 0}, {u"round", 1}, {u"square", 2}};
constexpr keyword k_linejoin[] = {{u"miter", 0}, {u"round", 1}, {u"bevel", 2}};
constexpr keyword k_text_anchor[] = {{u"start", 0}, {u"middle", 1}, {u"end", 2}};
constexpr keyword k_text_rendering[] = {
    {u"auto", 0}, {u"optimizeSpeed", 1}, {u"optimizeLegibility", 2}, {u"geometricPrecision", 3}};
constexpr keyword k_unicode_bidi[] = {{u"normal", 0}, {u"embed", 1}, {u"bidi-override", 2}};
constexpr keyword k_visibility[] = {{u"visible", 0}, {u"hidden", 1}};
// The CSS 3 names after the SVG 1.1 ones, stored as their equivalents.
constexpr keyword k_writing_mode[] = {{u"lr-tb", 0}, {u"rl-tb", 1}, {u"tb-rl", 2}, {u"lr", 3}, {u"rl", 4}, {u"tb", 5},
                                      {u"horizontal-tb", 0}, {u"vertical-rl", 2}, {u"vertical-lr", 2}};

// Keyword parts of the mixed payloads.
constexpr keyword k_baseline_shift[] = {{u"baseline", 0}, {u"sub", 1}, {u"super", 2}, {u"inherit", 3}};
// Codes 0..8 are keywords; the kind byte k_font_size_length (9) follows them so one leading byte
// tells a keyword from a length.
constexpr keyword k_font_size[] = {
    {u"xx-small", 0}, {u"x-small", 1}, {u"small", 2},   {u"medium", 3},  {u"large", 4},
    {u"x-large", 5},  {u"xx-large", 6}, {u"larger", 7}, {u"smaller", 8}};
// The codes match the numeric weight class (weight / 100 − 1), so "normal" and 400 both store 3
// and "bold" and 700 both store 6.
constexpr keyword k_font_weight[] = {
    {u"normal", 3}, {u"bold", 6}, {u"bolder", k_font_weight_bolder}, {u"lighter", k_font_weight_lighter}};
constexpr keyword k_font_kerning[] = {{u"auto", 0}, {u"normal", 1}, {u"none", 2}};
// Codes 1..4 are used as indexes into the five-byte text-decoration payload, whose byte 0 is the
// state.
constexpr keyword k_text_decoration[] = {{u"underline", 1}, {u"overline", 2}, {u"line-through", 3}, {u"blink", 4}};

// Kind byte of a font-size length, chosen past the last keyword code 8.
constexpr std::uint8_t k_font_size_length = 9;
// Kind byte of a baseline-shift length, past the keyword codes 0..3.
constexpr std::uint8_t k_baseline_shift_length = 4;
// First byte of a clip payload; only k_clip_rect is followed by four lengths.
constexpr std::uint8_t k_clip_auto = 0, k_clip_inherit = 1, k_clip_rect = 2;
// First byte of a color-profile payload; k_profile_name is followed by the name's UTF-16 units and
// k_profile_iri by an iri_reference.
constexpr std::uint8_t k_profile_auto = 1, k_profile_srgb = 2, k_profile_name = 3, k_profile_iri = 4;
// First byte of an opacity payload; only k_opacity_value is followed by the alpha byte.
constexpr std::uint8_t k_opacity_inherit = 0, k_opacity_value = 1;
// State byte of the text-decoration payload; the four flag bytes follow it in every state.
constexpr std::uint8_t k_decoration_list = 0, k_decoration_inherit = 1, k_decoration_none = 2;

// One row per CSS property: its identifier, whether lookups fall back to the parent, the payload
// kind and the keyword table used by keyword-based kinds (empty for the others).
struct property_info {
    svg_attribute_id id;
    bool inherited;
    payload kind;
    keyword_table keywords;
};

// Sorted by identifier.
constexpr property_info k_properties[] = {
    {attr::alignment_baseline, false, payload::keyword, make_table(k_alignment_baseline)},
    {attr::baseline_shift, false, payload::baseline_shift, make_table(k_baseline_shift)},
    {attr::clip, false, payload::clip, {}},
    {attr::clip_path, false, payload::iri, {}},
    {attr::clip_rule, true, payload::keyword, make_table(k_fill_rule)},
    {attr::color, true, payload::color, {}},
    {attr::color_interpolation, true, payload::keyword, make_table(k_color_interpolation)},
    {attr::color_interpolation_filters, true, payload::keyword, make_table(k_color_interpolation)},
    {attr::color_profile, true, payload::color_profile, {}},
    {attr::color_rendering, true, payload::keyword, make_table(k_rendering_quality)},
    {attr::cursor, true, payload::keyword, make_table(k_cursor)},
    {attr::direction, true, payload::keyword, make_table(k_direction)},
    {attr::display, false, payload::keyword, make_table(k_display)},
    {attr::dominant_baseline, false, payload::keyword, make_table(k_dominant_baseline)},
    {attr::enable_background, false, payload::nothing, {}},
    {attr::fill, true, payload::paint, {}},
    {attr::fill_opacity, true, payload::opacity, {}},
    {attr::fill_rule, true, payload::keyword, make_table(k_fill_rule)},
    {attr::filter, false, payload::iri, {}},
    {attr::flood_color, false, payload::flood_color, {}},
    {attr::flood_opacity, false, payload::opacity, {}},
    {attr::font_family, true, payload::font_family, {}},
    {attr::font_size, true, payload::font_size, make_table(k_font_size)},
    {attr::font_size_adjust, true, payload::nothing, {}},
    {attr::font_stretch, true, payload::keyword, make_table(k_font_stretch)},
    {attr::font_style, true, payload::keyword, make_table(k_font_style)},
    {attr::font_variant, true, payload::keyword, make_table(k_font_variant)},
    {attr::font_weight, true, payload::font_weight, make_table(k_font_weight)},
    {attr::glyph_orientation_horizontal, true, payload::orientation_h, {}},
    {attr::glyph_orientation_vertical, true, payload::orientation_v, {}},
    {attr::image_rendering, true, payload::keyword, make_table(k_rendering_quality)},
    {attr::kerning, true, payload::spacing, {}},
    {attr::letter_spacing, true, payload::spacing, {}},
    {attr::lighting_color, false, payload::flood_color, {}},
    {attr::marker, true, payload::iri, {}},
    {attr::marker_end, true, payload::iri, {}},
    {attr::marker_mid, true, payload::iri, {}},
    {attr::marker_start, true, payload::iri, {}},
    {attr::mask, false, payload::iri, {}},
    {attr::opacity, false, payload::opacity, {}},
    {attr::overflow, false, payload::keyword, make_table(k_overflow)},
    {attr::pointer_events, true, payload::keyword, make_table(k_pointer_events)},
    {attr::shape_rendering, true, payload::keyword, make_table(k_shape_rendering)},
    {attr::stop_color, false, payload::flood_color, {}},
    {attr::stop_opacity, false, payload::opacity, {}},
    {attr::stroke, true, payload::paint, {}},
    {attr::stroke_dasharray, true, payload::dasharray, {}},
    {attr::stroke_dashoffset, true, payload::length, {}},
    {attr::stroke_linecap, true, payload::keyword, make_table(k_linecap)},
    {attr::stroke_linejoin, true, payload::keyword, make_table(k_linejoin)},
    {attr::stroke_miterlimit, true, payload::miterlimit, {}},
    {attr::stroke_opacity, true, payload::opacity, {}},
    {attr::stroke_width, true, payload::length, {}},
    {attr::text_anchor, true, payload::keyword, make_table(k_text_anchor)},
    {attr::text_decoration, false, payload::text_decoration, make_table(k_text_decoration)},
    {attr::text_rendering, true, payload::keyword, make_table(k_text_rendering)},
    {attr::unicode_bidi, false, payload::keyword, make_table(k_unicode_bidi)},
    {attr::viewport_fill, false, payload::color, {}},
    {attr::viewport_fill_opacity, false, payload::opacity, {}},
    {attr::visibility, true, payload::keyword, make_table(k_visibility)},
    {attr::word_spacing, true, payload::spacing, {}},
    {attr::writing_mode, true, payload::keyword, make_table(k_writing_mode)},
    {style_prop::font_variation_settings, true, payload::variations, {}},
    {style_prop::font_kerning, true, payload::keyword, make_table(k_font_kerning)},
};

// Properties that style sheets and style attributes set but no attribute does.
struct style_only_name {
    std::u16string_view name;
    svg_attribute_id id;
};
// Names looked up after attribute_id fails, so these properties have identifiers without being
// attributes.
constexpr style_only_name k_style_only[] = {
    {u"font-kerning", style_prop::font_kerning},
    {u"font-variation-settings", style_prop::font_variation_settings},
};

// Identifier -> position in k_properties + 1 (0: not a property); every
// declaration and presentation attribute asks, so it is an index.
constexpr std::size_t k_property_index_size = 512;
// Built at compile time: each identifier indexes the array, and the value is the row position plus
// one so that 0 can mean "not a property". Every identifier in k_properties must be below
// k_property_index_size.
constexpr std::array<std::uint8_t, k_property_index_size> property_positions()
{
    std::array<std::uint8_t, k_property_index_size> positions{};
    for (std::size_t i = 0; i < std::size(k_properties); ++i)
        positions[k_properties[i].id] = static_cast<std::uint8_t>(i + 1);
    return positions;
}
constexpr auto k_property_positions = property_positions();
// Keeps every stored position (row index + 1) within a byte, with 0 still free to mean absent.
static_assert(std::size(k_properties) < 255);

// Constant-time lookup of a property's row; a null result is how every caller learns that an
// identifier is not a CSS property.
const property_info* find_property(svg_attribute_id id)
{
    // Identifiers beyond the index and identifiers with no row both give null instead of reading
    // past the array.
    if (id >= k_property_index_size || k_property_positions[id] == 0) return nullptr;
    return &k_properties[k_property_positions[id] - 1];
}

// Every encoding error leaves through this throw; encode_property catches it only to truncate its
// output and rethrow.
[[noreturn]] void fail(int code) { throw type_exception(code); }

// The codes carried by type_exception for a value of the wrong shape (106) and for an unknown
// keyword (105).
constexpr int k_wrong_type = 106, k_bad_keyword = 105;

// Tolerates null, so callers can test the end of a value list without checking for it first.
bool is_ident(const css::lexical_unit* u) { return u && u->type == css::lu_ident; }

// The single identifier of a value, or fail with 106.
std::u16string_view single_ident(const css::lexical_unit* v)
{
    // Rejects a value with more than one unit, such as "bold italic", with code 106 even when its
    // first unit is an identifier.
    if (!is_ident(v) || v->next) fail(k_wrong_type);
    return v->text();
}

// Plain integers and reals become unitless lengths; each CSS unit type maps to its unit code, and
// anything else (angles, strings, functions) throws code 106.
length_value length_of(const css::lexical_unit* u)
{
    switch (u->type) {
    case css::lu_integer:
    case css::lu_real: return {u->number(), unit_none};
    case css::lu_em: return {u->real_value, unit_em};
    case css::lu_ex: return {u->real_value, unit_ex};
    case css::lu_pixel: return {u->real_value, unit_px};
    case css::lu_inch: return {u->real_value, unit_in};
    case css::lu_centimeter: return {u->real_value, unit_cm};
    case css::lu_millimeter: return {u->real_value, unit_mm};
    case css::lu_point: return {u->real_value, unit_pt};
    case css::lu_pica: return {u->real_value, unit_pc};
    case css::lu_percentage: return {u->real_value, unit_percent};
    default: fail(k_wrong_type);
    }
}

// Same as length_of, but the value must be one unit; "10px 5px" throws.
length_value single_length(const css::lexical_unit* v)
{
    if (v->next) fail(k_wrong_type);
    return length_of(v);
}

// Turns a missing keyword (a negative find_keyword result) into code 105.
std::uint8_t keyword_code(keyword_table table, std::u16string_view name)
{
    const int code = find_keyword(table, name);
    if (code < 0) fail(k_bad_keyword);
    return static_cast<std::uint8_t>(code);
}

// Linear search; returns an empty view for an unknown code, which the text writers treat as
// failure.
std::u16string_view keyword_name(keyword_table table, std::uint8_t code)
{
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.items[i].code == code) return table.items[i].name;
    return {};
}

// Writes each UTF-16 unit without a length or terminator, so a reader takes everything up to the
// end of the payload as the text.
void put_text(byte_buffer& out, std::u16string_view s)
{
    for (char16_t c : s) put_u16(out, c);
}

double glyph_degrees(const css::lexical_unit* v)
{
    if (v->next) fail(k_wrong_type);
    constexpr double pi = 3.14159265358979323846;
    switch (v->type) {
    case css::lu_integer:
    case css::lu_real:
    case css::lu_degree: return v->number();
    case css::lu_gradian: return v->real_value * 0.9;
    case css::lu_radian: return v->real_value * 180.0 / pi;
    default: fail(k_wrong_type);
    }
}

// Snaps any angle to the nearest quarter turn, giving code 1 for 0°, 2 for 90°, 3 for 180° and 4
// for 270°. For example, −90 gives fmod −90, then 270, then code 4; 45 gives 1 and 46 gives 2.
std::uint8_t glyph_orientation_code(double degrees)
{
    // NaN or infinity would make fmod return NaN, fail every comparison and fall through to code
    // 4, so such values throw instead.
    if (!std::isfinite(degrees)) fail(k_wrong_type);
    double a = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its argument, so negative angles are moved into 0..360 before the
    // quadrant tests.
    if (a < 0) a += 360.0;
    if (a <= 45 || a > 315) return 1;
    if (a <= 135) return 2;
    if (a <= 225) return 3;
    return 4;
}

// Families separated by commas; each is identifiers joined by single spaces
// or one string. Families collected before a fault are kept.
bool encode_font_family(const css::lexical_unit* v, const svg_storage_services& services, byte_buffer& out)
{
    // Becomes true once a handle is written; it decides both the return value and whether a later
    // fault is swallowed.
    bool stored = false;
    std::u16string family;
    // Registers the family collected so far and writes its handle. A handle of 0, or no
    // registration service, drops the family without counting it as stored.
    auto flush = [&] {
        if (family.empty()) return;
        const std::int32_t handle = services.register_font_family ? services.register_font_family(family) : 0;
        if (handle != 0) {
            put_i32(out, handle);
            stored = true;
        }
        family.clear();
    };
    // A small state machine. For `Times New Roman, "Arial Black", serif`, the three identifiers
    // join into "Times New Roman", each comma flushes, the string becomes one family, and "serif"
    // becomes the last. A string directly after a name, or two names on either side of a string,
    // throw.
    bool expect_family = true;  // after a comma or at the start
    bool in_names = false;      // collecting identifiers
    try {
        for (const css::lexical_unit* u = v; u; u = u->next) {
            if (u->type == css::lu_operator_comma) {
                // A leading comma or two commas in a row throw, since no family stands before
                // them.
                if (expect_family) fail(k_wrong_type);
                flush();
                expect_family = true;
                in_names = false;
            } else if (u->type == css::lu_ident && (expect_family || in_names)) {
                if (in_names) family += u' ';
                family += u->text();
                expect_family = false;
                in_names = true;
            } else if (u->type == css::lu_string_value && expect_family) {
                family = u->text();
                expect_family = false;
                in_names = false;
            } else {
                fail(k_wrong_type);
            }
        }
        // Registers the last family, which has no comma after it.
        flush();
    } catch (const type_exception&) {
        if (!stored) throw;
    }
    return stored;
}

// "normal" or a comma-separated list of four-character axis tags in quotes,
// each with a number; a tag given twice keeps its last value.
bool encode_variations(const css::lexical_unit* v, byte_buffer& out)
{
    // A lone identifier must be "normal", which is stored as the count byte 0.
    if (is_ident(v) && !v->next) {
        if (!equals_ignoring_case(v->text(), u"normal")) fail(k_bad_keyword);
        put_u8(out, 0);
        return true;
    }
    // More axes than any font defines would only be a hostile document.
    constexpr std::size_t k_max_axes = 32;
    // Axes kept in order of first appearance with their latest value.
    std::vector<std::pair<std::uint32_t, double>> axes;
    for (const css::lexical_unit* u = v; u;) {
        if (u->type != css::lu_string_value) fail(k_wrong_type);
        const std::u16string_view name = u->text();
        // A tag must be exactly four UTF-16 units, each printable ASCII (0x20..0x7E); otherwise it
        // throws out_of_range.
        if (name.size() != 4) fail(type_error::out_of_range);
        std::uint32_t tag = 0;
        for (const char16_t c : name) {
            if (c < 0x20 || c > 0x7E) fail(type_error::out_of_range);
            // Packs the tag with its first character in the highest byte, so the text writer can
            // unpack it from the top byte down.
            tag = tag << 8 | static_cast<std::uint32_t>(c);
        }
        u = u->next;
        // Each tag must be followed by a plain number; units or a missing value throw.
        if (!u || (u->type != css::lu_integer && u->type != css::lu_real)) fail(k_wrong_type);
        const double value = u->number();
        if (!std::isfinite(value)) fail(type_error::out_of_range);
        u = u->next;
        if (u) {
            // A comma must separate axes and must be followed by another axis, so a trailing comma
            // throws.
            if (u->type != css::lu_operator_comma || !u->next) fail(k_wrong_type);
            u = u->next;
        }
        // A repeated tag overwrites its earlier value even when the list is full; a new tag
        // arriving after 32 axes are kept is left out without an error.
        const auto same = std::find_if(axes.begin(), axes.end(), [&](const auto& a) { return a.first == tag; });
        if (same != axes.end()) same->second = value;
        else if (axes.size() < k_max_axes) axes.emplace_back(tag, value);
    }
    // At most 32 axes, so the count fits its byte; each axis then takes 12 bytes (4 for the tag, 8
    // for the double), the stride the text writer reads back.
    put_u8(out, static_cast<std::uint8_t>(axes.size()));
    for (const auto& [tag, value] : axes) {
        put_u32(out, tag);
        put_double(out, value);
    }
    return true;
}

// allow_whole is passed as true only for color-profile; the IRI properties pass false.
void encode_iri(const css::lexical_unit* u, bool allow_whole, const svg_storage_services& services, byte_buffer& out)
{
    parse_iri_reference(u->text(), allow_whole, services.base_url, services.resolve_uri, out);
}

} // namespace

bool is_property(svg_attribute_id id) noexcept { return find_property(id) != nullptr; }

namespace {

// Attribute names are tried first, then the style-only names, so an attribute and a style-only
// property cannot share a name with different results.
svg_attribute_id name_to_id(std::u16string_view name) noexcept
{
    if (const svg_attribute_id id = attribute_id(name)) return id;
    for (const style_only_name& s : k_style_only)
        if (s.name == name) return s.id;
    return 0;
}

// The property names alone, for the declarations of every style attribute:
// a small table keyed by the length and three characters, which costs less
// than hashing every character. Filled from the general lookup, so the two
// always agree; names not in it take the general lookup.
class property_name_index {
public:
    // Adds each property whose style name maps back to its own identifier through name_to_id,
    // using linear probing. A name the general lookup would resolve differently is left out, so a
    // hit here never disagrees with it.
    property_name_index()
    {
        for (const property_info& p : k_properties) {
            const std::u16string_view name = style_property_name(p.id);
            if (name.empty() || name_to_id(name) != p.id) continue;
            std::size_t at = slot(name);
            while (m_entries[at].id != 0) at = (at + 1) & k_mask;
            m_entries[at] = {name, p.id};
        }
    }

    // An empty name returns at once, because slot reads its first and last characters.
    svg_attribute_id find(std::u16string_view name) const noexcept
    {
        if (name.empty()) return 0;
        // The index holds fewer entries than its 256 slots (the row count is below 255), so every
        // probe reaches an empty slot and stops.
        for (std::size_t at = slot(name);; at = (at + 1) & k_mask) {
            const entry& e = m_entries[at];
            if (e.id == 0) return 0;
            // memcmp: the character-wise compare of char16_t views costs more.
            if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), 2 * name.size()) == 0)
                return e.id;
        }
    }

private:
    static constexpr std::size_t k_slots = 256;  // over three times the properties: short probes
    static constexpr std::size_t k_mask = k_slots - 1;
    // Hashes the length and the first, middle and last units. For "fill": 4·31 + 'f'(102)·7 +
    // 'l'(108)·3 + 'l'(108) = 1270, and 1270 & 255 = 246.
    static std::size_t slot(std::u16string_view name) noexcept
    {
        const std::size_t n = name.size();
        // Requires a non-empty name; find and the constructor both ensure this before calling.
        return (n * 31 + name[0] * 7 + name[n / 2] * 3 + name[n - 1]) & k_mask;
    }
    struct entry {
        std::u16string_view name;
        svg_attribute_id id = 0;
    };
    // A slot whose id is 0 is empty; this ends the probe in find and is skipped over in the
    // constructor.
    std::array<entry, k_slots> m_entries{};
};

} // namespace

// The index is a function-local static, built on the first call. A miss falls back to name_to_id,
// which also returns identifiers of attributes that are not properties; callers check is_property
// when that matters.
svg_attribute_id style_property_id(std::u16string_view name) noexcept
{
    static const property_name_index properties;
    if (const svg_attribute_id id = properties.find(name)) return id;
    return name_to_id(name);
}

// Style-only names come first because attribute_name has no name for those identifiers.
std::u16string_view style_property_name(svg_attribute_id id) noexcept
{
    for (const style_only_name& s : k_style_only)
        if (s.id == id) return s.name;
    return attribute_name(id);
}

// Unknown identifiers count as not inherited.
bool is_inherited_property(svg_attribute_id id) noexcept
{
    const property_info* p = find_property(id);
    return p && p->inherited;
}

// Encodes one parsed declaration value. An unknown identifier or a null value returns false with
// `out` untouched.
bool encode_property(svg_attribute_id id, const css::lexical_unit* value, const svg_storage_services& services,
                     byte_buffer& out)
{
    const property_info* info = find_property(id);
    if (!info || !value) return false;
    // Size before this payload; on any exception the buffer is cut back to it, so no partial
    // payload stays appended.
    const std::size_t start = out.size();
    try {
        // A lone "inherit" on an inherited property stores nothing, so the lookup reaches the
        // parent. A non-inherited property needs a stored marker that overrides lower layers, and
        // its form depends on the payload kind.
        if (value->type == css::lu_inherit && !value->next) {
            // Inherited properties find the parent's value when nothing is stored.
            if (info->inherited) return false;
            switch (info->kind) {
            case payload::keyword:
            case payload::baseline_shift: {
                // Only tables with an "inherit" entry (alignment-baseline, display,
                // dominant-baseline, overflow, baseline-shift) store it; for other keyword
                // properties, such as unicode-bidi, the value stores nothing.
                const int code = find_keyword(info->keywords, u"inherit");
                if (code < 0) return false;
                put_u8(out, static_cast<std::uint8_t>(code));
                return true;
            }
            case payload::clip: put_u8(out, k_clip_inherit); return true;
            case payload::text_decoration:
                // The inherit state followed by four zero flags keeps the payload at the five
                // bytes the text writer requires.
                for (std::uint8_t b : {k_decoration_inherit, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
                    put_u8(out, b);
                return true;
            case payload::color:
            // stop-color, flood-color, lighting-color and viewport-fill reach this; color is
            // inherited and returned earlier.
            case payload::flood_color: put_u8(out, paint_inherit); return true;
            case payload::opacity: put_u8(out, k_opacity_inherit); return true;
            // Other kinds, such as IRI references, lengths and font-size, store nothing for a
            // non-inherited "inherit".
            default: return false;
            }
        }

        switch (info->kind) {
        case payload::keyword:
            put_u8(out, keyword_code(info->keywords, single_ident(value)));
            return true;

        case payload::baseline_shift:
            // An identifier becomes its keyword code; anything else must be one length, tagged
            // with kind 4 to tell it from the keywords.
            if (is_ident(value)) {
                put_u8(out, keyword_code(info->keywords, single_ident(value)));
            } else {
                const length_value l = single_length(value);
                put_u8(out, k_baseline_shift_length);
                put_length(out, l);
            }
            return true;

        case payload::clip: {
            if (is_ident(value)) {
                if (!equals_ignoring_case(single_ident(value), u"auto")) fail(k_bad_keyword);
                put_u8(out, k_clip_auto);
                return true;
            }
            if (value->type != css::lu_rect_function || value->next) fail(k_wrong_type);
            length_value sides[4];
            int n = 0;
            // Commas in the rect() arguments are skipped, so comma- and space-separated forms both
            // parse. An "auto" side is stored as a unitless 0, and the n == 4 test stops a fifth
            // argument before it is written.
            for (const css::lexical_unit* p = value->params; p; p = p->next) {
                if (p->type == css::lu_operator_comma) continue;
                if (n == 4) fail(k_wrong_type);
                if (p->type == css::lu_ident && equals_ignoring_case(p->text(), u"auto"))
                    sides[n++] = {0, unit_none};
                else
                    sides[n++] = length_of(p);
            }
            // Fewer than four sides also throw, so a clip rect payload always carries exactly four
            // lengths.
            if (n != 4) fail(k_wrong_type);
            put_u8(out, k_clip_rect);
            for (const length_value& l : sides) put_length(out, l);
            return true;
        }

        case payload::iri:
            if (value->next) fail(k_wrong_type);
            if (value->type == css::lu_uri) {
                encode_iri(value, false, services, out);
                return true;
            }
            // "none" must override a reference from a lower layer or an
            // ancestor, so it is stored as a reference to nothing.
            if (is_ident(value) && equals_ignoring_case(value->text(), u"none")) {
                put_u8(out, iri_invalid);
                return true;
            }
            // Other identifiers store nothing instead of throwing; any other unit type throws code
            // 106.
            if (is_ident(value)) return false;
            fail(k_wrong_type);

        // The paint, color and flood-color kinds defer to the parsers of svg_colors.h; color and
        // flood-color differ only in the flag passed to parse_color.
        case payload::paint: parse_paint(value, services.base_url, services.resolve_uri, out); return true;
        case payload::color: parse_color(value, false, out); return true;
        case payload::flood_color: parse_color(value, true, out); return true;

        // "auto" and "sRGB" are tested before the general name branch, so those two identifiers
        // get their own kind codes; any other identifier or string is stored as a name.
        case payload::color_profile:
            if (value->next) fail(k_wrong_type);
            if (value->type == css::lu_uri) {
                put_u8(out, k_profile_iri);
                encode_iri(value, true, services, out);
            } else if (is_ident(value) && equals_ignoring_case(value->text(), u"auto")) {
                put_u8(out, k_profile_auto);
            } else if (is_ident(value) && equals_ignoring_case(value->text(), u"sRGB")) {
                put_u8(out, k_profile_srgb);
            } else if (is_ident(value) || value->type == css::lu_string_value) {
                put_u8(out, k_profile_name);
                put_text(out, value->text());
            } else {
                fail(k_wrong_type);
            }
            return true;

        // May return false with nothing written, when no listed family was given a non-zero
        // handle.
        case payload::font_family: return encode_font_family(value, services, out);

        case payload::variations: return encode_variations(value, out);

        case payload::font_size:
            if (is_ident(value)) {
                put_u8(out, keyword_code(info->keywords, single_ident(value)));
            } else {
                const length_value l = single_length(value);
                // A negative font-size throws out_of_range; zero is kept.
                if (l.value < 0) fail(type_error::out_of_range);
                put_u8(out, k_font_size_length);
                put_length(out, l);
            }
            return true;

        case payload::font_weight:
            if (is_ident(value)) {
                put_u8(out, keyword_code(info->keywords, single_ident(value)));
            } else {
                if (value->next || (value->type != css::lu_integer && value->type != css::lu_real)) fail(k_wrong_type);
                const double w = value->number();
                // Only multiples of 100 from 100 to 900 are kept, mapped to codes 0..8: 100 → 0,
                // 400 → 3, 900 → 8. 450 throws, and a real 400.0 is accepted.
                if (w < 100 || w > 900 || std::fmod(w, 100.0) != 0) fail(type_error::out_of_range);
                put_u8(out, static_cast<std::uint8_t>(w / 100 - 1));
            }
            return true;

        case payload::orientation_h:
        case payload::orientation_v:
            if (is_ident(value)) {
                // Only glyph-orientation-vertical accepts "auto", as code 0; every identifier for
                // the horizontal property throws.
                if (info->kind == payload::orientation_v && equals_ignoring_case(single_ident(value), u"auto")) {
                    put_u8(out, 0);
                    return true;
                }
                fail(k_bad_keyword);
            }
            put_u8(out, glyph_orientation_code(glyph_degrees(value)));
            return true;

        case payload::spacing:
            if (is_ident(value)) {
                // Called only to reject a multi-unit value; any single identifier, such as
                // "normal", then stores nothing, so lower layers or the parent supply the value.
                single_ident(value);
                return false;
            }
            put_length(out, single_length(value));
            return true;

        case payload::opacity: {
            if (value->next || (value->type != css::lu_integer && value->type != css::lu_real)) fail(k_wrong_type);
            // Out-of-range values are clamped rather than rejected. The alpha byte truncates: 0.5
            // → 127.5 → 127, and 1.5 → 255.
            const double a = std::clamp(value->number(), 0.0, 1.0);
            put_u8(out, k_opacity_value);
            put_u8(out, static_cast<std::uint8_t>(a * 255.0));
            return true;
        }

        case payload::dasharray: {
            if (is_ident(value)) {
                // "none" stores nothing, so a dash array from a lower layer or an ancestor still
                // applies.
                if (!equals_ignoring_case(single_ident(value), u"none")) fail(k_bad_keyword);
                return false;
            }
            bool any = false;
            // Commas are skipped, so the lengths may be separated by commas or spaces; each length
            // must be zero or more.
            for (const css::lexical_unit* u = value; u; u = u->next) {
                if (u->type == css::lu_operator_comma) continue;
                const length_value l = length_of(u);
                if (l.value < 0) fail(type_error::out_of_range);
                put_length(out, l);
                any = true;
            }
            // A value made only of commas stores nothing and throws.
            if (!any) fail(k_wrong_type);
            return true;
        }

        case payload::length: put_length(out, single_length(value)); return true;

        case payload::miterlimit: {
            if (value->next || (value->type != css::lu_integer && value->type != css::lu_real)) fail(k_wrong_type);
            // Written as a negated test so that NaN is rejected along with values below 1.
            if (!(value->number() >= 1)) fail(type_error::out_of_range);
            put_double(out, value->number());
            return true;
        }

        case payload::text_decoration: {
            // "none" is accepted only on its own; inside a list it is not in the table and throws
            // code 105.
            if (is_ident(value) && !value->next && equals_ignoring_case(value->text(), u"none")) {
                for (std::uint8_t b : {k_decoration_none, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
                    put_u8(out, b);
                return true;
            }
            std::uint8_t flags[5] = {k_decoration_list, 0, 0, 0, 0};
            for (const css::lexical_unit* u = value; u; u = u->next) {
                if (!is_ident(u)) fail(k_wrong_type);
                // The keyword code is the flag slot, so "underline blink" gives {0, 1, 0, 0, 1}
                // and a repeated keyword just sets its flag again.
                flags[keyword_code(info->keywords, u->text())] = 1;
            }
            for (std::uint8_t b : flags) put_u8(out, b);
            return true;
        }

        // enable-background and font-size-adjust are accepted but never stored.
        case payload::nothing: return false;
        }
        return false;
    } catch (...) {
        out.resize(start);
        throw;
    }
}

// ---------------------------------------------------------------------------
// Text forms

namespace {

// Widens each byte to one UTF-16 unit; the strings passed here are ASCII.
void append_ascii(std::u16string& out, std::string_view s)
{
    for (char c : s) out.push_back(static_cast<char16_t>(c));
}

// printf("%f") without the C locale: six decimals, "." as separator.
void append_fixed(std::u16string& out, double v)
{
    // Large enough for the fixed form of the largest double (over 300 digits) plus six decimals;
    // if to_chars still fails, the fallback text is written.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) {
        append_ascii(out, "0.000000");
        return;
    }
    append_ascii(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Indexed by the unit code of a stored length; a code past the table writes the number alone.
constexpr const char* k_unit_names[] = {"", "px", "in", "pt", "pc", "mm", "cm", "%", "em", "ex"};

// Reads one encoded length at `p`; the caller must have checked that k_length_size bytes are
// there.
void append_length(std::u16string& out, const std::uint8_t* p)
{
    const length_value l = get_length(p);
    append_fixed(out, l.value);
    if (l.unit < std::size(k_unit_names)) append_ascii(out, k_unit_names[l.unit]);
}

// Checks that the bytes form a valid reference before reading any. The stored "none" marker
// (iri_invalid) is written as "none", and a fragment reference gets '#' back before its text.
bool append_iri(std::u16string& out, const std::uint8_t* p, std::size_t size)
{
    if (!iri_reference_size(p, size)) return false;
    if (p[0] == iri_invalid) {
        append_ascii(out, "none");
        return true;
    }
    append_ascii(out, "url(");
    if (p[0] == iri_fragment) out += u'#';
    out += iri_reference_text(p, size);
    out += u')';
    return true;
}

bool append_paint(std::u16string& out, const std::uint8_t* p, std::size_t size)
{
    if (!paint_value_size(p, size)) return false;
    switch (p[0]) {
    case paint_none: append_ascii(out, "none"); return true;
    case paint_current_color: append_ascii(out, "currentColor"); return true;
    case paint_inherit: append_ascii(out, "inherit"); return true;
    // Bytes 1..3 become two uppercase hex digits each: 255, 128, 0 → "#FF8000".
    case paint_color: {
        static constexpr char hex[] = "0123456789ABCDEF";
        out += u'#';
        for (int i = 1; i <= 3; ++i) {
            out += static_cast<char16_t>(hex[p[i] >> 4]);
            out += static_cast<char16_t>(hex[p[i] & 15]);
        }
        return true;
    }
    // An IRI paint may carry a fallback paint after the reference; it is written after a space by
    // a recursive call on the rest of the payload.
    case paint_iri: {
        const std::size_t iri = iri_reference_size(p + 1, size - 1);
        append_iri(out, p + 1, iri);
        if (1 + iri < size) {
            out += u' ';
            return append_paint(out, p + 1 + iri, size - 1 - iri);
        }
        return true;
    }
    default: return false;
    }
}

} // namespace

// Clears `text`, then writes the payload in CSS form. It returns false for an unknown identifier
// or a payload too short or with an unknown code for its kind.
bool property_value_text(svg_attribute_id id, const std::uint8_t* p, std::size_t size,
                         const svg_storage_services& services, std::u16string& text)
{
    const property_info* info = find_property(id);
    if (!info) return false;
    text.clear();
    // Appends a keyword's name and reports whether the code had one.
    auto keyword_text = [&](std::uint8_t code) {
        const std::u16string_view name = keyword_name(info->keywords, code);
        text += name;
        return !name.empty();
    };
    switch (info->kind) {
    // A property that stores nothing has no text, which still counts as success.
    case payload::nothing: return true;
    case payload::keyword: return size >= 1 && keyword_text(p[0]);
    case payload::baseline_shift:
    case payload::font_size: {
        const std::uint8_t length_kind =
            info->kind == payload::font_size ? k_font_size_length : k_baseline_shift_length;
        // The length kind byte is checked first, because a length payload would otherwise be taken
        // for a keyword.
        if (size >= 1 + k_length_size && p[0] == length_kind) {
            append_length(text, p + 1);
            return true;
        }
        return size >= 1 && keyword_text(p[0]);
    }
    case payload::clip:
        if (size >= 1 && p[0] == k_clip_auto) append_ascii(text, "auto");
        else if (size >= 1 && p[0] == k_clip_inherit) append_ascii(text, "inherit");
        else if (size >= 1 + 4 * k_length_size && p[0] == k_clip_rect) {
            append_ascii(text, "rect(");
            for (int i = 0; i < 4; ++i) {
                if (i) append_ascii(text, ", ");
                append_length(text, p + 1 + i * k_length_size);
            }
            text += u')';
        } else {
            return false;
        }
        return true;
    case payload::iri: return append_iri(text, p, size);
    case payload::paint:
    case payload::color:
    case payload::flood_color: return append_paint(text, p, size);
    case payload::color_profile:
        if (size < 1) return false;
        if (p[0] == k_profile_auto) append_ascii(text, "auto");
        else if (p[0] == k_profile_srgb) append_ascii(text, "sRGB");
        else if (p[0] == k_profile_name)
            for (std::size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(get_u16(p + i));
        else if (p[0] == k_profile_iri) return append_iri(text, p + 1, size - 1);
        else return false;
        return true;
    case payload::font_family:
        // Handles are four bytes each, separated by ", ". Without a font_family_name service only
        // the separators are written; fewer than four bytes return false.
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            if (i) append_ascii(text, ", ");
            if (services.font_family_name) text += services.font_family_name(get_i32(p + i));
        }
        return size >= 4;
    case payload::font_weight:
        // Only bolder and lighter are written as keywords; other codes come out as numbers, so
        // code 3 ("normal" or 400) reads "400" and code 6 reads "700".
        if (size >= 1 && (p[0] == k_font_weight_bolder || p[0] == k_font_weight_lighter)) return keyword_text(p[0]);
        if (size < 1 || p[0] > 8) return false;
        append_ascii(text, std::string(1, static_cast<char>('1' + p[0])) + "00");
        return true;
    case payload::variations:
        if (size < 1) return false;
        if (p[0] == 0) {
            append_ascii(text, "normal");
            return true;
        }
        // Bounded by both the stored count and the payload size. Each axis is written as its
        // quoted tag followed by the value with six decimals, as in `"wght" 700.000000`.
        for (std::size_t i = 0; i < p[0] && 1 + (i + 1) * 12 <= size; ++i) {
            const std::uint8_t* axis = p + 1 + i * 12;
            const std::uint32_t tag = get_u32(axis);
            if (i) append_ascii(text, ", ");
            text += u'"';
            for (int b = 3; b >= 0; --b) text += static_cast<char16_t>((tag >> (8 * b)) & 0xFF);
            append_ascii(text, "\" ");
            append_fixed(text, get_double(axis + 4));
        }
        return true;
    case payload::orientation_h:
    case payload::orientation_v: {
        // Indexed by orientation code: 0 is the vertical "auto", and 1..4 are the quarter turns
        // produced by glyph_orientation_code.
        static constexpr const char* names[] = {"auto", "0", "90", "180", "270"};
        if (size < 1 || p[0] > 4) return false;
        append_ascii(text, names[p[0]]);
        return true;
    }
    case payload::spacing:
    case payload::length:
        if (size < k_length_size) return false;
        append_length(text, p);
        return true;
    case payload::opacity:
        if (size >= 1 && p[0] == k_opacity_inherit) {
            append_ascii(text, "inherit");
            return true;
        }
        if (size < 2) return false;
        // The alpha byte comes back rounded to six decimals: 127 → 0.498039.
        append_fixed(text, p[1] / 255.0);
        return true;
    case payload::dasharray:
        for (std::size_t i = 0; i + k_length_size <= size; i += k_length_size) {
            if (i) append_ascii(text, ", ");
            append_length(text, p + i);
        }
        // An empty payload returns false with no text.
        return size >= k_length_size;
    case payload::miterlimit:
        // miterlimit payloads are exactly one eight-byte double.
        if (size < 8) return false;
        append_fixed(text, get_double(p));
        return true;
    case payload::text_decoration:
        if (size < 5) return false;
        if (p[0] == k_decoration_inherit) append_ascii(text, "inherit");
        else if (p[0] == k_decoration_none) append_ascii(text, "none");
        else
            for (std::uint8_t i = 1; i <= 4; ++i)
                if (p[i]) {
                    // `text` was cleared at the start, so only flags after the first get a leading
                    // space; a list with no flags set yields empty text and true.
                    if (!text.empty()) text += u' ';
                    keyword_text(i);
                }
        return true;
    }
    // Reached only if a payload kind has no case above.
    return false;
}

} // namespace morvane::svg
