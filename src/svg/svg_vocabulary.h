// The SVG vocabulary: identifiers of element and attribute names, the name
// tables that map them both ways, the element groups that change how an
// attribute is read, and the keyword tables of enumerated attributes.
// The tables are constant data, safe to use from any thread from the start;
// only the storage's form of the name tables is built, once, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane {
class name_table;
class storage_xml;
} // namespace morvane

namespace morvane::svg {

// 0 means "not an SVG element name" / "not in the attribute table".
using svg_element_id = std::uint16_t;
using svg_attribute_id = std::uint16_t;

constexpr svg_element_id k_element_count = 90;
// 1..259 are attribute names, 260 and 261 the two namespaced attributes;
// geometry records use 262..265.
constexpr svg_attribute_id k_attribute_count = 261;

// Element identifiers are positions of the names sorted by character code.
namespace elem {
constexpr svg_element_id a = 1;
constexpr svg_element_id alt_glyph = 2;
constexpr svg_element_id alt_glyph_def = 3;
constexpr svg_element_id alt_glyph_item = 4;
constexpr svg_element_id animate = 5;
constexpr svg_element_id animate_color = 6;
constexpr svg_element_id animate_motion = 7;
constexpr svg_element_id animate_transform = 8;
constexpr svg_element_id animation = 9;
constexpr svg_element_id audio = 10;
constexpr svg_element_id circle = 11;
constexpr svg_element_id clip_path = 12;
constexpr svg_element_id color_profile = 13;
constexpr svg_element_id cursor = 14;
constexpr svg_element_id definition_src = 15;
constexpr svg_element_id defs = 16;
constexpr svg_element_id desc = 17;
constexpr svg_element_id discard = 18;
constexpr svg_element_id ellipse = 19;
constexpr svg_element_id fe_blend = 20;
constexpr svg_element_id fe_color_matrix = 21;
constexpr svg_element_id fe_component_transfer = 22;
constexpr svg_element_id fe_composite = 23;
constexpr svg_element_id fe_convolve_matrix = 24;
constexpr svg_element_id fe_diffuse_lighting = 25;
constexpr svg_element_id fe_displacement_map = 26;
constexpr svg_element_id fe_distant_light = 27;
constexpr svg_element_id fe_flood = 28;
constexpr svg_element_id fe_func_a = 29;
constexpr svg_element_id fe_func_b = 30;
constexpr svg_element_id fe_func_g = 31;
constexpr svg_element_id fe_func_r = 32;
constexpr svg_element_id fe_gaussian_blur = 33;
constexpr svg_element_id fe_image = 34;
constexpr svg_element_id fe_merge = 35;
constexpr svg_element_id fe_merge_node = 36;
constexpr svg_element_id fe_morphology = 37;
constexpr svg_element_id fe_offset = 38;
constexpr svg_element_id fe_point_light = 39;
constexpr svg_element_id fe_specular_lighting = 40;
constexpr svg_element_id fe_spot_light = 41;
constexpr svg_element_id fe_tile = 42;
constexpr svg_element_id fe_turbulence = 43;
constexpr svg_element_id filter = 44;
constexpr svg_element_id font = 45;
constexpr svg_element_id font_face = 46;
constexpr svg_element_id font_face_format = 47;
constexpr svg_element_id font_face_name = 48;
constexpr svg_element_id font_face_src = 49;
constexpr svg_element_id font_face_uri = 50;
constexpr svg_element_id foreign_object = 51;
constexpr svg_element_id g = 52;
constexpr svg_element_id glyph = 53;
constexpr svg_element_id glyph_ref = 54;
constexpr svg_element_id handler = 55;
constexpr svg_element_id hkern = 56;
constexpr svg_element_id image = 57;
constexpr svg_element_id line = 58;
constexpr svg_element_id linear_gradient = 59;
constexpr svg_element_id marker = 60;
constexpr svg_element_id mask = 61;
constexpr svg_element_id metadata = 62;
constexpr svg_element_id missing_glyph = 63;
constexpr svg_element_id mpath = 64;
constexpr svg_element_id path = 65;
constexpr svg_element_id pattern = 66;
constexpr svg_element_id polygon = 67;
constexpr svg_element_id polyline = 68;
constexpr svg_element_id prefetch = 69;
constexpr svg_element_id radial_gradient = 70;
constexpr svg_element_id rect = 71;
constexpr svg_element_id script = 72;
constexpr svg_element_id set = 73;
constexpr svg_element_id solid_color = 74;
constexpr svg_element_id stop = 75;
constexpr svg_element_id style = 76;
constexpr svg_element_id svg = 77;
constexpr svg_element_id switch_ = 78;
constexpr svg_element_id symbol = 79;
constexpr svg_element_id t_break = 80;
constexpr svg_element_id text = 81;
constexpr svg_element_id text_area = 82;
constexpr svg_element_id text_path = 83;
constexpr svg_element_id title = 84;
constexpr svg_element_id tref = 85;
constexpr svg_element_id tspan = 86;
constexpr svg_element_id use = 87;
constexpr svg_element_id video = 88;
constexpr svg_element_id view = 89;
constexpr svg_element_id vkern = 90;
} // namespace elem

// Attribute identifiers 1..259 are positions in character-code order, except
// that the event attributes take 124..145 in their fixed order. The order of
// the fixed numbering is authoritative; lookups keep their own sorted index.
namespace attr {
constexpr svg_attribute_id accent_height = 1;
constexpr svg_attribute_id accumulate = 2;
constexpr svg_attribute_id additive = 3;
constexpr svg_attribute_id alignment_baseline = 4;
constexpr svg_attribute_id alphabetic = 5;
constexpr svg_attribute_id amplitude = 6;
constexpr svg_attribute_id arabic_form = 7;
constexpr svg_attribute_id ascent = 8;
constexpr svg_attribute_id attribute_name = 9;
constexpr svg_attribute_id attribute_type = 10;
constexpr svg_attribute_id azimuth = 11;
constexpr svg_attribute_id base_frequency = 12;
constexpr svg_attribute_id base_profile = 13;
constexpr svg_attribute_id baseline_shift = 14;
constexpr svg_attribute_id bbox = 15;
constexpr svg_attribute_id bias = 16;
constexpr svg_attribute_id by = 17;
constexpr svg_attribute_id calc_mode = 18;
constexpr svg_attribute_id cap_height = 19;
constexpr svg_attribute_id class_ = 20;
constexpr svg_attribute_id clip = 21;
constexpr svg_attribute_id clip_path = 22;
constexpr svg_attribute_id clip_rule = 23;
constexpr svg_attribute_id clip_path_units = 24;
constexpr svg_attribute_id color = 25;
constexpr svg_attribute_id color_interpolation = 26;
constexpr svg_attribute_id color_interpolation_filters = 27;
constexpr svg_attribute_id color_profile = 28;
constexpr svg_attribute_id color_rendering = 29;
constexpr svg_attribute_id content_script_type = 30;
constexpr svg_attribute_id content_style_type = 31;
constexpr svg_attribute_id cursor = 32;
constexpr svg_attribute_id cx = 33;
constexpr svg_attribute_id cy = 34;
constexpr svg_attribute_id d = 35;
constexpr svg_attribute_id descent = 36;
constexpr svg_attribute_id diffuse_constant = 37;
constexpr svg_attribute_id direction = 38;
constexpr svg_attribute_id display = 39;
constexpr svg_attribute_id divisor = 40;
constexpr svg_attribute_id dominant_baseline = 41;
constexpr svg_attribute_id dur = 42;
constexpr svg_attribute_id dx = 43;
constexpr svg_attribute_id dy = 44;
constexpr svg_attribute_id edge_mode = 45;
constexpr svg_attribute_id elevation = 46;
constexpr svg_attribute_id enable_background = 47;
constexpr svg_attribute_id end = 48;
constexpr svg_attribute_id exponent = 49;
constexpr svg_attribute_id external_resources_required = 50;
constexpr svg_attribute_id fill = 51;
constexpr svg_attribute_id fill_opacity = 52;
constexpr svg_attribute_id fill_rule = 53;
constexpr svg_attribute_id filter = 54;
constexpr svg_attribute_id filter_res = 55;
constexpr svg_attribute_id filter_units = 56;
constexpr svg_attribute_id flood_color = 57;
constexpr svg_attribute_id flood_opacity = 58;
constexpr svg_attribute_id font_family = 59;
constexpr svg_attribute_id font_size = 60;
constexpr svg_attribute_id font_size_adjust = 61;
constexpr svg_attribute_id font_stretch = 62;
constexpr svg_attribute_id font_style = 63;
constexpr svg_attribute_id font_variant = 64;
constexpr svg_attribute_id font_weight = 65;
constexpr svg_attribute_id format = 66;
constexpr svg_attribute_id from = 67;
constexpr svg_attribute_id fx = 68;
constexpr svg_attribute_id fy = 69;
constexpr svg_attribute_id g1 = 70;
constexpr svg_attribute_id g2 = 71;
constexpr svg_attribute_id glyph_name = 72;
constexpr svg_attribute_id glyph_orientation_horizontal = 73;
constexpr svg_attribute_id glyph_orientation_vertical = 74;
constexpr svg_attribute_id glyph_ref = 75;
constexpr svg_attribute_id gradient_transform = 76;
constexpr svg_attribute_id gradient_units = 77;
constexpr svg_attribute_id hanging = 78;
constexpr svg_attribute_id height = 79;
constexpr svg_attribute_id horiz_adv_x = 80;
constexpr svg_attribute_id horiz_origin_x = 81;
constexpr svg_attribute_id horiz_origin_y = 82;
constexpr svg_attribute_id ideographic = 83;
constexpr svg_attribute_id image_rendering = 84;
constexpr svg_attribute_id in = 85;
constexpr svg_attribute_id in2 = 86;
constexpr svg_attribute_id intercept = 87;
constexpr svg_attribute_id k = 88;
constexpr svg_attribute_id k1 = 89;
constexpr svg_attribute_id k2 = 90;
constexpr svg_attribute_id k3 = 91;
constexpr svg_attribute_id k4 = 92;
constexpr svg_attribute_id kernel_matrix = 93;
constexpr svg_attribute_id kernel_unit_length = 94;
constexpr svg_attribute_id kerning = 95;
constexpr svg_attribute_id key_points = 96;
constexpr svg_attribute_id key_splines = 97;
constexpr svg_attribute_id key_times = 98;
constexpr svg_attribute_id lang = 99;
constexpr svg_attribute_id length_adjust = 100;
constexpr svg_attribute_id letter_spacing = 101;
constexpr svg_attribute_id lighting_color = 102;
constexpr svg_attribute_id limiting_cone_angle = 103;
constexpr svg_attribute_id local = 104;
constexpr svg_attribute_id marker = 105;
constexpr svg_attribute_id marker_end = 106;
constexpr svg_attribute_id marker_mid = 107;
constexpr svg_attribute_id marker_start = 108;
constexpr svg_attribute_id marker_height = 109;
constexpr svg_attribute_id marker_units = 110;
constexpr svg_attribute_id marker_width = 111;
constexpr svg_attribute_id mask = 112;
constexpr svg_attribute_id mask_content_units = 113;
constexpr svg_attribute_id mask_units = 114;
constexpr svg_attribute_id mathematical = 115;
constexpr svg_attribute_id max = 116;
constexpr svg_attribute_id media = 117;
constexpr svg_attribute_id method = 118;
constexpr svg_attribute_id min = 119;
constexpr svg_attribute_id mode = 120;
constexpr svg_attribute_id name = 121;
constexpr svg_attribute_id num_octaves = 122;
constexpr svg_attribute_id offset = 123;
constexpr svg_attribute_id onfocusin = 124;
constexpr svg_attribute_id onfocusout = 125;
constexpr svg_attribute_id onactivate = 126;
constexpr svg_attribute_id onclick = 127;
constexpr svg_attribute_id onmousedown = 128;
constexpr svg_attribute_id onmouseup = 129;
constexpr svg_attribute_id onmouseover = 130;
constexpr svg_attribute_id onmousemove = 131;
constexpr svg_attribute_id onmouseout = 132;
constexpr svg_attribute_id onkeypress = 133;
constexpr svg_attribute_id onkeydown = 134;
constexpr svg_attribute_id onkeyup = 135;
constexpr svg_attribute_id onload = 136;
constexpr svg_attribute_id onunload = 137;
constexpr svg_attribute_id onabort = 138;
constexpr svg_attribute_id onerror = 139;
constexpr svg_attribute_id onresize = 140;
constexpr svg_attribute_id onscroll = 141;
constexpr svg_attribute_id onzoom = 142;
constexpr svg_attribute_id onbegin = 143;
constexpr svg_attribute_id onrepeat = 144;
constexpr svg_attribute_id onend = 145;
constexpr svg_attribute_id opacity = 146;
constexpr svg_attribute_id operator_ = 147;
constexpr svg_attribute_id order = 148;
constexpr svg_attribute_id orient = 149;
constexpr svg_attribute_id orientation = 150;
constexpr svg_attribute_id origin = 151;
constexpr svg_attribute_id overflow = 152;
constexpr svg_attribute_id overline_position = 153;
constexpr svg_attribute_id overline_thickness = 154;
constexpr svg_attribute_id panose_1 = 155;
constexpr svg_attribute_id path = 156;
constexpr svg_attribute_id path_length = 157;
constexpr svg_attribute_id pattern_content_units = 158;
constexpr svg_attribute_id pattern_transform = 159;
constexpr svg_attribute_id pattern_units = 160;
constexpr svg_attribute_id pointer_events = 161;
constexpr svg_attribute_id points = 162;
constexpr svg_attribute_id points_at_x = 163;
constexpr svg_attribute_id points_at_y = 164;
constexpr svg_attribute_id points_at_z = 165;
constexpr svg_attribute_id preserve_alpha = 166;
constexpr svg_attribute_id preserve_aspect_ratio = 167;
constexpr svg_attribute_id primitive_units = 168;
constexpr svg_attribute_id r = 169;
constexpr svg_attribute_id radius = 170;
constexpr svg_attribute_id ref_x = 171;
constexpr svg_attribute_id ref_y = 172;
constexpr svg_attribute_id rendering_intent = 173;
constexpr svg_attribute_id repeat_count = 174;
constexpr svg_attribute_id repeat_dur = 175;
constexpr svg_attribute_id required_features = 176;
constexpr svg_attribute_id required_extensions = 177;
constexpr svg_attribute_id restart = 178;
constexpr svg_attribute_id result = 179;
constexpr svg_attribute_id rotate = 180;
constexpr svg_attribute_id rx = 181;
constexpr svg_attribute_id ry = 182;
constexpr svg_attribute_id scale = 183;
constexpr svg_attribute_id seed = 184;
constexpr svg_attribute_id shape_rendering = 185;
constexpr svg_attribute_id slope = 186;
constexpr svg_attribute_id spacing = 187;
constexpr svg_attribute_id specular_constant = 188;
constexpr svg_attribute_id specular_exponent = 189;
constexpr svg_attribute_id spread_method = 190;
constexpr svg_attribute_id start_offset = 191;
constexpr svg_attribute_id std_deviation = 192;
constexpr svg_attribute_id stemh = 193;
constexpr svg_attribute_id stemv = 194;
constexpr svg_attribute_id stitch_tiles = 195;
constexpr svg_attribute_id stop_color = 196;
constexpr svg_attribute_id stop_opacity = 197;
constexpr svg_attribute_id strikethrough_position = 198;
constexpr svg_attribute_id strikethrough_thickness = 199;
constexpr svg_attribute_id stroke = 200;
constexpr svg_attribute_id stroke_dasharray = 201;
constexpr svg_attribute_id stroke_dashoffset = 202;
constexpr svg_attribute_id stroke_linecap = 203;
constexpr svg_attribute_id stroke_linejoin = 204;
constexpr svg_attribute_id stroke_miterlimit = 205;
constexpr svg_attribute_id stroke_opacity = 206;
constexpr svg_attribute_id stroke_width = 207;
constexpr svg_attribute_id style = 208;
constexpr svg_attribute_id surface_scale = 209;
constexpr svg_attribute_id system_language = 210;
constexpr svg_attribute_id table_values = 211;
constexpr svg_attribute_id target = 212;
constexpr svg_attribute_id target_x = 213;
constexpr svg_attribute_id target_y = 214;
constexpr svg_attribute_id text_anchor = 215;
constexpr svg_attribute_id text_decoration = 216;
constexpr svg_attribute_id text_rendering = 217;
constexpr svg_attribute_id text_length = 218;
constexpr svg_attribute_id title = 219;
constexpr svg_attribute_id to = 220;
constexpr svg_attribute_id transform = 221;
constexpr svg_attribute_id type = 222;
constexpr svg_attribute_id u1 = 223;
constexpr svg_attribute_id u2 = 224;
constexpr svg_attribute_id underline_position = 225;
constexpr svg_attribute_id underline_thickness = 226;
constexpr svg_attribute_id unicode = 227;
constexpr svg_attribute_id unicode_bidi = 228;
constexpr svg_attribute_id unicode_range = 229;
constexpr svg_attribute_id units_per_em = 230;
constexpr svg_attribute_id v_alphabetic = 231;
constexpr svg_attribute_id v_hanging = 232;
constexpr svg_attribute_id v_ideographic = 233;
constexpr svg_attribute_id v_mathematical = 234;
constexpr svg_attribute_id values = 235;
constexpr svg_attribute_id version = 236;
constexpr svg_attribute_id vert_adv_y = 237;
constexpr svg_attribute_id vert_origin_x = 238;
constexpr svg_attribute_id vert_origin_y = 239;
constexpr svg_attribute_id view_box = 240;
constexpr svg_attribute_id viewport_fill = 241;
constexpr svg_attribute_id viewport_fill_opacity = 242;
constexpr svg_attribute_id view_target = 243;
constexpr svg_attribute_id visibility = 244;
constexpr svg_attribute_id width = 245;
constexpr svg_attribute_id widths = 246;
constexpr svg_attribute_id word_spacing = 247;
constexpr svg_attribute_id writing_mode = 248;
constexpr svg_attribute_id x = 249;
constexpr svg_attribute_id x_height = 250;
constexpr svg_attribute_id x1 = 251;
constexpr svg_attribute_id x2 = 252;
constexpr svg_attribute_id x_channel_selector = 253;
constexpr svg_attribute_id y = 254;
constexpr svg_attribute_id y1 = 255;
constexpr svg_attribute_id y2 = 256;
constexpr svg_attribute_id y_channel_selector = 257;
constexpr svg_attribute_id z = 258;
constexpr svg_attribute_id zoom_and_pan = 259;
constexpr svg_attribute_id xml_space = 260;
constexpr svg_attribute_id xlink_href = 261;
} // namespace attr

// Style properties that style sheets and style attributes set but that have
// no attribute of their name: identifiers after the geometry records.
namespace style_prop {
constexpr svg_attribute_id font_variation_settings = 272;
constexpr svg_attribute_id font_kerning = 273;
} // namespace style_prop

// ---------------------------------------------------------------------------
// Name tables. Lookups compare the whole name, code unit by code unit
// (case-sensitive); an unknown name gives 0.

svg_element_id element_id(std::u16string_view name) noexcept;
// Empty view for 0 or an identifier without a name.
std::u16string_view element_name(svg_element_id id) noexcept;

// Looks up 1..259 only: "xml:space" and "xlink:href" are never plain local
// names (see namespaced_attribute_id).
svg_attribute_id attribute_id(std::u16string_view name) noexcept;
// 260 and 261 give their qualified names "xml:space" and "xlink:href"; an
// identifier without a name gives an empty view, which callers treat as failure.
std::u16string_view attribute_name(svg_attribute_id id) noexcept;

// Namespace indexes of the XML storage that the vocabulary refers to.
constexpr std::uint8_t k_ns_none = 0;
constexpr std::uint8_t k_ns_xml = 1;
constexpr std::uint8_t k_ns_xlink = 3;
constexpr std::uint8_t k_ns_svg = 5;
// Local-name ids the storage gives "space" in the XML namespace and "href"
// in the XLink namespace.
constexpr std::uint16_t k_xml_space_name_id = 3;
constexpr std::uint16_t k_xlink_href_name_id = 1;

// The SVG identifier of an attribute as the storage names it: attributes
// without namespace or in the SVG namespace carry their id already; XML
// "space" is 260, XLink "href" 261; every other namespaced attribute gives 0.
svg_attribute_id namespaced_attribute_id(std::uint8_t ns, std::uint16_t name_id) noexcept;

// The element-name and attribute-name tables of the SVG namespace in the
// storage's form (local names only: 1..90 and 1..259). Built on first use,
// safely from several threads at once, and kept for the life of the process.
const name_table& svg_element_names();
const name_table& svg_attribute_names();

// Hands both tables to the storage as those of namespace 5, so that SVG
// elements and their attributes without namespace get these identifiers.
void register_svg_name_tables(storage_xml& storage);

// Index of the first record in `records` (each starting with its 16-bit
// little-endian identifier) whose identifier is that of the property
// `name`; -1 when the name is unknown or no record matches.
int property_index(const std::uint8_t* const* records, std::size_t count, std::u16string_view name) noexcept;

// ---------------------------------------------------------------------------
// Element groups: attributes read differently depending on their element.

enum class element_group : std::uint8_t {
    animation,           // animate, animateColor, animateMotion, animateTransform, set
    takes_transform,     // elements whose "transform" is parsed
    text_positioning,    // "x", "y" are coordinate lists
    text_shifting,       // "dx", "dy" are length lists
    light_or_glyph_ref,  // "x", "y" are plain numbers
    single_length_shift, // "dx", "dy" are single lengths
};

bool in_group(element_group group, svg_element_id element) noexcept;

// Attributes that are also CSS properties (presentation attributes). They
// share their identifier with the property and go through the CSS value
// parser, not through the grammars of svg_values.h.
bool is_presentation_attribute(svg_attribute_id id) noexcept;

// ---------------------------------------------------------------------------
// Keyword tables. Keyword matching folds ASCII A-Z only.

bool equals_ignoring_case(std::u16string_view a, std::u16string_view b) noexcept;

struct keyword {
    std::u16string_view name;
    std::uint8_t code;
};

struct keyword_table {
    const keyword* items = nullptr;
    std::size_t count = 0;

    constexpr bool empty() const { return count == 0; }
};

template <std::size_t N>
constexpr keyword_table make_table(const keyword (&items)[N])
{
    return {items, N};
}

// Code of the keyword that equals the whole of `value` (ignoring case), or -1.
int find_keyword(keyword_table table, std::u16string_view value) noexcept;

// The keyword table of an enumerated attribute on `element`; empty when the
// attribute is not enumerated there (for example "type" on "style").
keyword_table attribute_keywords(svg_element_id element, svg_attribute_id attribute) noexcept;

inline constexpr keyword k_accumulate_keywords[] = {{u"none", 0}, {u"sum", 1}};
inline constexpr keyword k_attribute_type_keywords[] = {{u"auto", 0}, {u"xml", 1}, {u"css", 2}};
inline constexpr keyword k_calc_mode_keywords[] = {
    {u"discrete", 0}, {u"linear", 1}, {u"paced", 2}, {u"spline", 3}};

// clipPathUnits, filterUnits, gradientUnits, maskContentUnits, maskUnits,
// patternContentUnits, patternUnits, primitiveUnits; markerUnits has its own.
enum units_code : std::uint8_t { units_user_space_on_use = 0, units_object_bounding_box = 1, units_stroke_width = 2 };
inline constexpr keyword k_units_keywords[] = {{u"userSpaceOnUse", 0}, {u"objectBoundingBox", 1}};
inline constexpr keyword k_marker_units_keywords[] = {{u"userSpaceOnUse", 0}, {u"strokeWidth", 2}};

inline constexpr keyword k_edge_mode_keywords[] = {{u"duplicate", 0}, {u"wrap", 1}, {u"none", 2}};
// "fill" on animation elements only.
inline constexpr keyword k_animation_fill_keywords[] = {{u"freeze", 0}, {u"remove", 1}};
inline constexpr keyword k_length_adjust_keywords[] = {{u"spacing", 0}, {u"spacingAndGlyphs", 1}};
inline constexpr keyword k_method_keywords[] = {{u"align", 0}, {u"stretch", 1}};
inline constexpr keyword k_blend_mode_keywords[] = {
    {u"normal", 0}, {u"multiply", 1}, {u"screen", 2}, {u"darken", 3}, {u"lighten", 4}};
inline constexpr keyword k_composite_operator_keywords[] = {
    {u"over", 0}, {u"in", 1}, {u"out", 2}, {u"atop", 3}, {u"xor", 4}, {u"arithmetic", 5}};
inline constexpr keyword k_morphology_operator_keywords[] = {{u"erode", 0}, {u"dilate", 1}};
inline constexpr keyword k_rendering_intent_keywords[] = {{u"auto", 0},
                                                          {u"perceptual", 1},
                                                          {u"relative-colorimetric", 2},
                                                          {u"saturation", 3},
                                                          {u"absolute-colorimetric", 4}};
inline constexpr keyword k_restart_keywords[] = {{u"always", 0}, {u"never", 1}, {u"whenNotActive", 2}};
inline constexpr keyword k_spacing_keywords[] = {{u"auto", 0}, {u"exact", 1}};

enum spread_method_code : std::uint8_t { spread_pad = 0, spread_reflect = 1, spread_repeat = 2 };
inline constexpr keyword k_spread_method_keywords[] = {{u"pad", 0}, {u"reflect", 1}, {u"repeat", 2}};

inline constexpr keyword k_stitch_tiles_keywords[] = {{u"stitch", 0}, {u"noStitch", 1}};
inline constexpr keyword k_animate_transform_type_keywords[] = {
    {u"translate", 0}, {u"scale", 1}, {u"rotate", 2}, {u"skewX", 3}, {u"skewY", 4}};
inline constexpr keyword k_color_matrix_type_keywords[] = {
    {u"matrix", 0}, {u"saturate", 1}, {u"hueRotate", 2}, {u"luminanceToAlpha", 3}};
inline constexpr keyword k_transfer_function_type_keywords[] = {
    {u"identity", 0}, {u"table", 1}, {u"discrete", 2}, {u"linear", 3}, {u"gamma", 4}};
inline constexpr keyword k_turbulence_type_keywords[] = {{u"fractalNoise", 0}, {u"turbulence", 1}};
inline constexpr keyword k_channel_selector_keywords[] = {{u"R", 0}, {u"G", 1}, {u"B", 2}, {u"A", 3}};
inline constexpr keyword k_zoom_and_pan_keywords[] = {{u"magnify", 0}, {u"disable", 1}};

enum xml_space_code : std::uint8_t { xml_space_default = 0, xml_space_preserve = 1 };
inline constexpr keyword k_xml_space_keywords[] = {{u"default", 0}, {u"preserve", 1}};

// Keyword parts of mixed values (layouts in svg_values.h).
enum orient_kind : std::uint8_t { orient_auto = 0, orient_angle = 1 };
inline constexpr keyword k_orient_keywords[] = {{u"auto", 0}, {u"auto-start-reverse", 2}};
enum motion_rotate_kind : std::uint8_t { motion_rotate_auto = 0, motion_rotate_auto_reverse = 1, motion_rotate_angle = 2 };
inline constexpr keyword k_motion_rotate_keywords[] = {{u"auto", 0}, {u"auto-reverse", 1}};

// preserveAspectRatio: alignment and meet-or-slice.
enum align_code : std::uint8_t {
    align_none = 0,
    align_x_min_y_min = 1,
    align_x_mid_y_min = 2,
    align_x_max_y_min = 3,
    align_x_min_y_mid = 4,
    align_x_mid_y_mid = 5,
    align_x_max_y_mid = 6,
    align_x_min_y_max = 7,
    align_x_mid_y_max = 8,
    align_x_max_y_max = 9,
};
enum meet_or_slice_code : std::uint8_t { aspect_meet = 0, aspect_slice = 1 };
inline constexpr keyword k_align_keywords[] = {
    {u"none", 0},     {u"xMinYMin", 1}, {u"xMidYMin", 2}, {u"xMaxYMin", 3}, {u"xMinYMid", 4},
    {u"xMidYMid", 5}, {u"xMaxYMid", 6}, {u"xMinYMax", 7}, {u"xMidYMax", 8}, {u"xMaxYMax", 9}};
inline constexpr keyword k_meet_or_slice_keywords[] = {{u"meet", 0}, {u"slice", 1}};

} // namespace morvane::svg
