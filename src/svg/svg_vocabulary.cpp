/*
 * Maps SVG element and attribute names to small numeric identifiers and back, and answers the
 * per-identifier questions asked while attributes are parsed. Element identifiers are positions in
 * a sorted constant name array, so a name is found by binary search and an identifier by indexing.
 * Attribute names are looked up through a hashed name_table built once from the same constant
 * arrays, and both tables are handed to storage_xml for the SVG namespace. Flag arrays computed at
 * compile time tell whether an attribute is a presentation attribute or may carry keywords, and
 * keyword tables are chosen by attribute and, for a few, by element as well.
 */
#include "svg/svg_vocabulary.h"

#include "xml/storage_xml.h"

#include <array>

namespace morvane::svg {
namespace {

// Indexed by identifier; entry 0 is the empty name.
constexpr std::u16string_view k_element_names[] = {
    u"",
    u"a", u"altGlyph", u"altGlyphDef", u"altGlyphItem", u"animate", u"animateColor", u"animateMotion",
    u"animateTransform", u"animation", u"audio", u"circle", u"clipPath", u"color-profile", u"cursor",
    u"definition-src", u"defs", u"desc", u"discard", u"ellipse", u"feBlend", u"feColorMatrix",
    u"feComponentTransfer", u"feComposite", u"feConvolveMatrix", u"feDiffuseLighting", u"feDisplacementMap",
    u"feDistantLight", u"feFlood", u"feFuncA", u"feFuncB", u"feFuncG", u"feFuncR", u"feGaussianBlur",
    u"feImage", u"feMerge", u"feMergeNode", u"feMorphology", u"feOffset", u"fePointLight",
    u"feSpecularLighting", u"feSpotLight", u"feTile", u"feTurbulence", u"filter", u"font", u"font-face",
    u"font-face-format", u"font-face-name", u"font-face-src", u"font-face-uri", u"foreignObject", u"g",
    u"glyph", u"glyphRef", u"handler", u"hkern", u"image", u"line", u"linearGradient", u"marker", u"mask",
    u"metadata", u"missing-glyph", u"mpath", u"path", u"pattern", u"polygon", u"polyline", u"prefetch",
    u"radialGradient", u"rect", u"script", u"set", u"solidColor", u"stop", u"style", u"svg", u"switch",
    u"symbol", u"tBreak", u"text", u"textArea", u"textPath", u"title", u"tref", u"tspan", u"use", u"video",
    u"view", u"vkern",
};

// Not in code-unit order (for example "onfocusin" precedes "onactivate"), so name lookup goes
// through the hashed table rather than a binary search. The two namespaced names sit at the end,
// after all the plain names.
constexpr std::u16string_view k_attribute_names[] = {
    u"",
    u"accent-height", u"accumulate", u"additive", u"alignment-baseline", u"alphabetic", u"amplitude",
    u"arabic-form", u"ascent", u"attributeName", u"attributeType", u"azimuth", u"baseFrequency",
    u"baseProfile", u"baseline-shift", u"bbox", u"bias", u"by", u"calcMode", u"cap-height", u"class", u"clip",
    u"clip-path", u"clip-rule", u"clipPathUnits", u"color", u"color-interpolation",
    u"color-interpolation-filters", u"color-profile", u"color-rendering", u"contentScriptType",
    u"contentStyleType", u"cursor", u"cx", u"cy", u"d", u"descent", u"diffuseConstant", u"direction",
    u"display", u"divisor", u"dominant-baseline", u"dur", u"dx", u"dy", u"edgeMode", u"elevation",
    u"enable-background", u"end", u"exponent", u"externalResourcesRequired", u"fill", u"fill-opacity",
    u"fill-rule", u"filter", u"filterRes", u"filterUnits", u"flood-color", u"flood-opacity", u"font-family",
    u"font-size", u"font-size-adjust", u"font-stretch", u"font-style", u"font-variant", u"font-weight",
    u"format", u"from", u"fx", u"fy", u"g1", u"g2", u"glyph-name", u"glyph-orientation-horizontal",
    u"glyph-orientation-vertical", u"glyphRef", u"gradientTransform", u"gradientUnits", u"hanging", u"height",
    u"horiz-adv-x", u"horiz-origin-x", u"horiz-origin-y", u"ideographic", u"image-rendering", u"in", u"in2",
    u"intercept", u"k", u"k1", u"k2", u"k3", u"k4", u"kernelMatrix", u"kernelUnitLength", u"kerning",
    u"keyPoints", u"keySplines", u"keyTimes", u"lang", u"lengthAdjust", u"letter-spacing", u"lighting-color",
    u"limitingConeAngle", u"local", u"marker", u"marker-end", u"marker-mid", u"marker-start", u"markerHeight",
    u"markerUnits", u"markerWidth", u"mask", u"maskContentUnits", u"maskUnits", u"mathematical", u"max",
    u"media", u"method", u"min", u"mode", u"name", u"numOctaves", u"offset", u"onfocusin", u"onfocusout",
    u"onactivate", u"onclick", u"onmousedown", u"onmouseup", u"onmouseover", u"onmousemove", u"onmouseout",
    u"onkeypress", u"onkeydown", u"onkeyup", u"onload", u"onunload", u"onabort", u"onerror", u"onresize",
    u"onscroll", u"onzoom", u"onbegin", u"onrepeat", u"onend", u"opacity", u"operator", u"order", u"orient",
    u"orientation", u"origin", u"overflow", u"overline-position", u"overline-thickness", u"panose-1", u"path",
    u"pathLength", u"patternContentUnits", u"patternTransform", u"patternUnits", u"pointer-events", u"points",
    u"pointsAtX", u"pointsAtY", u"pointsAtZ", u"preserveAlpha", u"preserveAspectRatio", u"primitiveUnits",
    u"r", u"radius", u"refX", u"refY", u"rendering-intent", u"repeatCount", u"repeatDur", u"requiredFeatures",
    u"requiredExtensions", u"restart", u"result", u"rotate", u"rx", u"ry", u"scale", u"seed",
    u"shape-rendering", u"slope", u"spacing", u"specularConstant", u"specularExponent", u"spreadMethod",
    u"startOffset", u"stdDeviation", u"stemh", u"stemv", u"stitchTiles", u"stop-color", u"stop-opacity",
    u"strikethrough-position", u"strikethrough-thickness", u"stroke", u"stroke-dasharray",
    u"stroke-dashoffset", u"stroke-linecap", u"stroke-linejoin", u"stroke-miterlimit", u"stroke-opacity",
    u"stroke-width", u"style", u"surfaceScale", u"systemLanguage", u"tableValues", u"target", u"targetX",
    u"targetY", u"text-anchor", u"text-decoration", u"text-rendering", u"textLength", u"title", u"to",
    u"transform", u"type", u"u1", u"u2", u"underline-position", u"underline-thickness", u"unicode",
    u"unicode-bidi", u"unicode-range", u"units-per-em", u"v-alphabetic", u"v-hanging", u"v-ideographic",
    u"v-mathematical", u"values", u"version", u"vert-adv-y", u"vert-origin-x", u"vert-origin-y", u"viewBox",
    u"viewport-fill", u"viewport-fill-opacity", u"viewTarget", u"visibility", u"width", u"widths",
    u"word-spacing", u"writing-mode", u"x", u"x-height", u"x1", u"x2", u"xChannelSelector", u"y", u"y1", u"y2",
    u"yChannelSelector", u"z", u"zoomAndPan",
    u"xml:space", u"xlink:href",
};

// Both tables are tied to counts declared elsewhere, so adding or removing a name without updating
// the matching count stops the build.
static_assert(std::size(k_element_names) == k_element_count + 1);
static_assert(std::size(k_attribute_names) == k_attribute_count + 1);

// The plain attribute names are 1..259; "xml:space" and "xlink:href" follow.
constexpr svg_attribute_id k_plain_attribute_count = 259;

// Starts at index 2 so the empty entry 0 is left out of the check. The comparison is the
// string_view operator<, which orders by code unit, so upper-case letters sort before lower-case
// ones and a prefix sorts before its extensions ("altGlyph" before "altGlyphDef").
constexpr bool element_names_sorted()
{
    for (std::size_t i = 2; i < std::size(k_element_names); ++i)
        if (!(k_element_names[i - 1] < k_element_names[i])) return false;
    return true;
}
// Element identifiers are sorted positions, so the table is its own index.
static_assert(element_names_sorted());

// Each value is a position in k_element_names. in_group scans these lists linearly, so their order
// does not matter.
constexpr svg_element_id k_animation_elements[] = {5, 6, 7, 8, 73};
constexpr svg_element_id k_transform_elements[] = {1, 11, 12, 16, 19, 51, 52, 57, 58, 65, 67, 68, 71, 78, 81, 87};
constexpr svg_element_id k_text_positioning_elements[] = {1, 2, 81, 82, 83, 85, 86};
constexpr svg_element_id k_text_shifting_elements[] = {2, 81, 85, 86};
constexpr svg_element_id k_light_or_glyph_ref_elements[] = {39, 41, 54};
constexpr svg_element_id k_single_length_shift_elements[] = {38, 54};

// A pointer and a length into one of the constant id arrays above.
struct group_members {
    const svg_element_id* ids;
    std::size_t count;
};

// N is deduced from the array reference, so the stored count always matches the array it points
// to.
template <std::size_t N>
constexpr group_members members(const svg_element_id (&ids)[N])
{
    return {ids, N};
}

// in_group indexes this array with the element_group value cast to size_t, so the entries must
// stay in the order of those values.
constexpr group_members k_groups[] = {
    members(k_animation_elements),          members(k_transform_elements),
    members(k_text_positioning_elements),   members(k_text_shifting_elements),
    members(k_light_or_glyph_ref_elements), members(k_single_length_shift_elements),
};

// The CSS property set: the presentation attributes.
constexpr svg_attribute_id k_presentation_attributes[] = {
    4,   14,  21,  22,  23,  25,  26,  27,  28,  29,  32,  38,  39,  41,  47,  51,  52,  53,  54,  57,
    58,  59,  60,  61,  62,  63,  64,  65,  73,  74,  84,  95,  101, 102, 105, 106, 107, 108, 112, 146,
    152, 161, 185, 196, 197, 200, 201, 202, 203, 204, 205, 206, 207, 215, 216, 217, 228, 241, 242, 244,
    247, 248};

// Starts with every flag false and sets only the listed ids, which makes the lookup a single index
// for every attribute parsed.
constexpr std::array<bool, k_attribute_count + 1> presentation_flags()
{
    std::array<bool, k_attribute_count + 1> flags{};
    for (svg_attribute_id id : k_presentation_attributes) flags[id] = true;
    return flags;
}
// Asked for every attribute parsed: an index, not a search.
constexpr auto k_is_presentation = presentation_flags();

// Enumerated attributes valid on any element.
struct attribute_keywords_entry {
    // Attribute this keyword table applies to, on whatever element it appears.
    svg_attribute_id attribute;
    keyword_table table;
};

// Searched linearly and after the per-element entries, so an attribute listed both here and in
// k_element_keywords takes the element-specific table on that element. Several units attributes
// share one keyword set.
constexpr attribute_keywords_entry k_any_element_keywords[] = {
    {attr::accumulate, make_table(k_accumulate_keywords)},
    {attr::attribute_type, make_table(k_attribute_type_keywords)},
    {attr::calc_mode, make_table(k_calc_mode_keywords)},
    {attr::clip_path_units, make_table(k_units_keywords)},
    {attr::edge_mode, make_table(k_edge_mode_keywords)},
    {attr::filter_units, make_table(k_units_keywords)},
    {attr::gradient_units, make_table(k_units_keywords)},
    {attr::length_adjust, make_table(k_length_adjust_keywords)},
    {attr::marker_units, make_table(k_marker_units_keywords)},
    {attr::mask_content_units, make_table(k_units_keywords)},
    {attr::mask_units, make_table(k_units_keywords)},
    {attr::method, make_table(k_method_keywords)},
    {attr::pattern_content_units, make_table(k_units_keywords)},
    {attr::pattern_units, make_table(k_units_keywords)},
    {attr::primitive_units, make_table(k_units_keywords)},
    {attr::rendering_intent, make_table(k_rendering_intent_keywords)},
    {attr::restart, make_table(k_restart_keywords)},
    {attr::spacing, make_table(k_spacing_keywords)},
    {attr::spread_method, make_table(k_spread_method_keywords)},
    {attr::x_channel_selector, make_table(k_channel_selector_keywords)},
    {attr::y_channel_selector, make_table(k_channel_selector_keywords)},
    {attr::zoom_and_pan, make_table(k_zoom_and_pan_keywords)},
    {attr::xml_space, make_table(k_xml_space_keywords)},
};

// Enumerated attributes that only some elements parse.
struct element_keywords_entry {
    // The same attribute may appear more than once here, paired with different elements, each
    // pairing with its own table.
    svg_attribute_id attribute;
    svg_element_id element;
    keyword_table table;
};

// Matched on both attribute and element, so an attribute listed here gets no table from this array
// on any other element.
constexpr element_keywords_entry k_element_keywords[] = {
    {attr::mode, elem::fe_blend, make_table(k_blend_mode_keywords)},
    {attr::operator_, elem::fe_composite, make_table(k_composite_operator_keywords)},
    {attr::operator_, elem::fe_morphology, make_table(k_morphology_operator_keywords)},
    {attr::stitch_tiles, elem::fe_turbulence, make_table(k_stitch_tiles_keywords)},
    {attr::type, elem::animate_transform, make_table(k_animate_transform_type_keywords)},
    {attr::type, elem::fe_color_matrix, make_table(k_color_matrix_type_keywords)},
    {attr::type, elem::fe_func_a, make_table(k_transfer_function_type_keywords)},
    {attr::type, elem::fe_func_b, make_table(k_transfer_function_type_keywords)},
    {attr::type, elem::fe_func_g, make_table(k_transfer_function_type_keywords)},
    {attr::type, elem::fe_func_r, make_table(k_transfer_function_type_keywords)},
    {attr::type, elem::fe_turbulence, make_table(k_turbulence_type_keywords)},
};

// Whether an attribute has a keyword table on any element: most attributes
// have none, and every attribute parsed asks.
constexpr std::array<bool, k_attribute_count + 1> keyword_attribute_flags()
{
    // A value-initialised array, so every attribute without an entry reads as false.
    std::array<bool, k_attribute_count + 1> flags{};
    for (const auto& e : k_element_keywords) flags[e.attribute] = true;
    for (const auto& e : k_any_element_keywords) flags[e.attribute] = true;
    // fill appears in neither array, but attribute_keywords handles it separately. Without this
    // flag it would return early, before ever reaching that branch.
    flags[attr::fill] = true;
    return flags;
}
constexpr auto k_has_keywords = keyword_attribute_flags();

// Folds ASCII letters only, 'A' + 32 giving 'a'. Every other code unit, including non-ASCII
// letters, is returned unchanged.
constexpr char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// The storage's tables are built from these entries; the names are views of
// the constant arrays above, which outlive every table.
template <std::size_t N>
constexpr std::array<name_entry, N> name_entries(const std::u16string_view* names)
{
    // Skips the empty entry 0, so entries[i] holds name i + 1 with id i + 1. For example,
    // entries[0] is {"a", 1}.
    std::array<name_entry, N> entries{};
    for (std::size_t i = 0; i < N; ++i) entries[i] = {names[i + 1], static_cast<std::uint16_t>(i + 1)};
    return entries;
}

constexpr auto k_element_entries = name_entries<k_element_count>(k_element_names);
// Only the first 259 names are included, so "xml:space" and "xlink:href" are not among the
// entries. Those two are reached through namespaced_attribute_id.
constexpr auto k_attribute_entries = name_entries<k_plain_attribute_count>(k_attribute_names);

} // namespace

svg_element_id element_id(std::u16string_view name) noexcept
{
    // Half-open range [1, size) that leaves out the empty entry 0. An empty or unknown name
    // therefore ends with lo == hi and returns 0. Matching is case-sensitive, so "Path" returns 0.
    std::size_t lo = 1, hi = std::size(k_element_names);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        // A negative result means the table entry sorts before the name, so the search moves to
        // the upper half.
        const int c = k_element_names[mid].compare(name);
        if (c == 0) return static_cast<svg_element_id>(mid);
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

std::u16string_view element_name(svg_element_id id) noexcept
{
    // An identifier past the table yields an empty view, the same result as identifier 0.
    return id <= k_element_count ? k_element_names[id] : std::u16string_view{};
}

svg_attribute_id attribute_id(std::u16string_view name) noexcept
{
    // The storage's hashed table of the same names (every style declaration asks).
    return svg_attribute_names().find(name);
}

std::u16string_view attribute_name(svg_attribute_id id) noexcept
{
    return id <= k_attribute_count ? k_attribute_names[id] : std::u16string_view{};
}

svg_attribute_id namespaced_attribute_id(std::uint8_t ns, std::uint16_t name_id) noexcept
{
    // With no namespace or the SVG namespace, the storage's name id is used directly as the
    // attribute id. This holds because register_svg_name_tables installs a table whose ids are the
    // array positions. Ids above 259 are rejected. For the xml and xlink namespaces, only the
    // single listed name id is accepted.
    if (ns == k_ns_none || ns == k_ns_svg) return name_id <= k_plain_attribute_count ? name_id : 0;
    if (ns == k_ns_xml && name_id == k_xml_space_name_id) return attr::xml_space;
    if (ns == k_ns_xlink && name_id == k_xlink_href_name_id) return attr::xlink_href;
    return 0;
}

const name_table& svg_element_names()
{
    // A function-local static, constructed once on first use (initialisation is thread-safe since
    // C++11). It keeps a pointer into k_element_entries, which has static storage.
    static const name_table table(k_element_entries.data(), k_element_entries.size());
    return table;
}

const name_table& svg_attribute_names()
{
    static const name_table table(k_attribute_entries.data(), k_attribute_entries.size());
    return table;
}

void register_svg_name_tables(storage_xml& storage)
{
    // Both tables are registered for the SVG namespace only. The storage keeps pointers to these
    // function statics, which live until the program exits.
    storage.set_name_tables(k_ns_svg, &svg_element_names(), &svg_attribute_names());
}

int property_index(const std::uint8_t* const* records, std::size_t count, std::u16string_view name) noexcept
{
    // An unknown name returns -1 at once, without scanning the records.
    const svg_attribute_id id = attribute_id(name);
    if (id == 0) return -1;
    // Each record starts with its attribute id as a 16-bit little-endian value: bytes 0x04, 0x01
    // read as 4 | 256 = 260. Null records are skipped, and the first match wins.
    for (std::size_t i = 0; i < count; ++i)
        if (records[i] && (records[i][0] | (records[i][1] << 8)) == id) return static_cast<int>(i);
    return -1;
}

bool in_group(element_group group, svg_element_id element) noexcept
{
    // No bounds check on group: any value outside the enumerators that k_groups covers indexes
    // past the array.
    const group_members& g = k_groups[static_cast<std::size_t>(group)];
    for (std::size_t i = 0; i < g.count; ++i)
        if (g.ids[i] == element) return true;
    return false;
}

bool is_presentation_attribute(svg_attribute_id id) noexcept
{
    // The range check must come first, because k_is_presentation has only k_attribute_count + 1
    // entries.
    return id <= k_attribute_count && k_is_presentation[id];
}

bool equals_ignoring_case(std::u16string_view a, std::u16string_view b) noexcept
{
    // Lengths are compared first, so the loop can index both views safely. Folding is ASCII-only,
    // as in fold.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

int find_keyword(keyword_table table, std::u16string_view value) noexcept
{
    // Returns the code of the first case-insensitive match, or -1. An empty table (count 0) always
    // gives -1.
    for (std::size_t i = 0; i < table.count; ++i)
        if (equals_ignoring_case(table.items[i].name, value)) return table.items[i].code;
    return -1;
}

keyword_table attribute_keywords(svg_element_id element, svg_attribute_id attribute) noexcept
{
    // The flag array rejects most attributes without any search, and out-of-range ids are rejected
    // before it is indexed.
    if (attribute > k_attribute_count || !k_has_keywords[attribute]) return {};
    for (const auto& e : k_element_keywords)
        if (e.attribute == attribute && e.element == element) return e.table;
    // fill has keywords only on elements in the animation group. On any other element it gets an
    // empty table, not the any-element search.
    if (attribute == attr::fill)
        return in_group(element_group::animation, element) ? make_table(k_animation_fill_keywords) : keyword_table{};
    for (const auto& e : k_any_element_keywords)
        if (e.attribute == attribute) return e.table;
    return {};
}

} // namespace morvane::svg
