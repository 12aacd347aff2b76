// Attribute value grammars of the SVG document model and the binary value
// records they produce. A record is a 16-bit attribute identifier followed by
// its payload (little-endian, doubles for reals, no padding); the routines here
// write payloads only, the caller writes the identifier in front.
//
// Every grammar reads UTF-16 text in [p, end). White space is exactly TAB, LF,
// FF, CR and SPACE. Errors are thrown as type_exception; the attribute parser
// catches them so that a bad value counts as not specified. No record ever
// holds a NaN or an infinity: a value that would produce one is invalid.
#pragma once

#include "core/geometry.h"
#include "core/types_data.h"
#include "svg/svg_vocabulary.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A value error of the attribute grammar (and of colours, paints and
// references, which reuse it with their own codes).
class type_exception {
public:
    explicit type_exception(int code) noexcept : m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

namespace type_error {
constexpr int empty = 101;          // empty input, or no valid item where one is required
constexpr int not_a_number = 102;   // sign where none is allowed, no digits, out of double range
constexpr int unknown_unit = 103;   // "c", "e", "i", "m" or "p" that starts no unit
// 104-107 and 174-181: colour, paint and IRI faults (thrown by the colour code).
constexpr int transform_syntax = 110;    // parentheses, too many arguments, zero scale
constexpr int transform_keyword = 111;   // unknown transform keyword
constexpr int transform_arguments = 112; // wrong number of transform arguments
constexpr int path_number_first = 150;   // path data begins with a number
constexpr int path_no_moveto = 151;      // path data does not begin with a moveto
constexpr int odd_points = 161;          // odd number of coordinates in "points"
constexpr int negative_radius = 162;     // negative arc radius
constexpr int bad_arc_flag = 163;        // arc flag not "0" or "1"
constexpr int out_of_range = 192;        // view box count or sign; property ranges
} // namespace type_error

// ---------------------------------------------------------------------------
// Lengths: a double and a unit byte (9 bytes in a record).

enum length_unit : std::uint8_t {
    unit_none = 0, // plain number
    unit_px = 1,   // also the default when no unit is written
    unit_in = 2,
    unit_pt = 3,
    unit_pc = 4,
    unit_mm = 5,
    unit_cm = 6,
    unit_percent = 7,
    unit_em = 8,
    unit_ex = 9,
};

struct length_value {
    double value = 0;
    std::uint8_t unit = unit_px;
};

constexpr std::size_t k_length_size = 9;

inline void put_length(byte_buffer& out, const length_value& v)
{
    put_double(out, v.value);
    put_u8(out, v.unit);
}

inline length_value get_length(const std::uint8_t* p) { return {get_double(p), get_u8(p + 8)}; }

// Affine matrix record: a, b, c, d, e, f (48 bytes).
constexpr std::size_t k_matrix_size = 48;

inline void put_matrix(byte_buffer& out, const affine_matrix& m)
{
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) put_double(out, v);
}

inline affine_matrix get_matrix(const std::uint8_t* p)
{
    return {get_double(p), get_double(p + 8), get_double(p + 16),
            get_double(p + 24), get_double(p + 32), get_double(p + 40)};
}

// Bounding box in front of path and point streams: x1, y1, x2, y2 (32 bytes).
constexpr std::size_t k_bbox_size = 32;

inline rect get_bbox(const std::uint8_t* p)
{
    return {get_double(p), get_double(p + 8), get_double(p + 16), get_double(p + 24)};
}

namespace svg {

// Angle units as written; stored angles are always radians.
enum angle_unit : std::uint8_t { angle_deg = 1, angle_rad = 2, angle_grad = 3 };

struct angle_value {
    double value = 0;
    std::uint8_t unit = angle_deg;
};

double to_radians(const angle_value& a) noexcept;
double to_degrees(const angle_value& a) noexcept;

// ---------------------------------------------------------------------------
// Grammar routines. Each skips leading white space, reads one value at *p,
// advances p past it and leaves what follows for the caller.

struct number_options {
    bool sign = true;
    bool leading_point = true;
    bool exponent = true; // honoured only with the other two
};
constexpr number_options k_number_all{true, true, true};

// Number: [sign] digits ["." digits] [("e"|"E") ("+"|"-") digits]. An "e"
// without an explicit sign is not part of the number ("1em", "1e5" is 1).
// Correctly rounded (ties to even) for any length of mantissa, without the
// C library or allocation. Values below the smallest subnormal give 0. 101 at
// the end of input, 102 when no number starts here or the value is beyond
// the double range (no record may hold an infinity).
double parse_number(const char16_t*& p, const char16_t* end, number_options options = k_number_all);

// Optional sign, then at least one digit (else 102); saturates to 32 bits.
std::int32_t parse_integer(const char16_t*& p, const char16_t* end, bool sign_allowed = true);

// A number followed at once by an optional lower-case unit ("%", "cm", "em",
// "ex", "in", "mm", "pc", "pt", "px"); "c", "e", "i", "m", "p" starting no
// unit is 103; any other character ends the length with `default_unit`.
length_value parse_length(const char16_t*& p, const char16_t* end, std::uint8_t default_unit = unit_px);

// A number followed by an optional "deg", "grad" or "rad" (any case).
angle_value parse_angle(const char16_t*& p, const char16_t* end, std::uint8_t default_unit = angle_deg);

// "true" 1 / "false" 0 (any case), also "1" / "0" when digits are allowed.
bool parse_boolean(const char16_t*& p, const char16_t* end, bool digits_allowed);

// Lists: items separated by commas and/or white space; an empty list is 101.
// Results are appended to `out`.
void parse_number_list(const char16_t*& p, const char16_t* end, std::vector<double>& out);
void parse_length_list(const char16_t*& p, const char16_t* end, std::vector<length_value>& out,
                       std::uint8_t default_unit = unit_px);

// Transform list composed into one matrix (M1 * M2 * ... * Mn; Mn applies
// first). Errors 101, 102, 110, 111, 112.
affine_matrix parse_transform_list(const char16_t*& p, const char16_t* end);

// Path data: appends a path_stream (bounding box, then one command byte per
// segment with its arguments) to `out`. Implicit commands are stored as
// explicit segments; a fault anywhere rejects the whole value (out is left
// as it was). Errors 101, 102, 150, 151, 162, 163.
void parse_path_data(const char16_t*& p, const char16_t* end, byte_buffer& out);

// Points: appends the bounding box and the coordinates x0, y0, x1, y1, ...
// Errors 101, 102, 161.
void parse_points(const char16_t*& p, const char16_t* end, byte_buffer& out);

struct view_box {
    double x = 0, y = 0, width = 0, height = 0;
};
// Exactly four numbers, width and height not negative (else 192).
view_box parse_view_box(const char16_t*& p, const char16_t* end);

struct aspect_ratio {
    std::uint8_t align = align_x_mid_y_mid;
    std::uint8_t meet_or_slice = aspect_meet;
};
// Never fails: unknown words leave the defaults (xMidYMid, meet).
aspect_ratio parse_preserve_aspect_ratio(const char16_t* p, const char16_t* end) noexcept;

// ---------------------------------------------------------------------------
// Path streams. Command codes and their argument counts (doubles).

enum path_command : std::uint8_t {
    path_M = 1, path_m = 2, path_L = 3, path_l = 4, path_H = 5, path_h = 6, path_V = 7, path_v = 8,
    path_C = 9, path_c = 10, path_S = 11, path_s = 12, path_Q = 13, path_q = 14, path_T = 15,
    path_t = 16, path_A = 17, path_a = 18, path_Z = 19,
};

// Bytes of a segment's arguments after its command byte (arcs: 5 doubles and
// 2 flag bytes = 42); 0 for an unknown code.
std::size_t path_argument_bytes(std::uint8_t command) noexcept;

// One decoded segment. Arcs: args = rx, ry, rotation (radians), x, y and
// the two flags; other commands: args in written order.
struct path_segment {
    std::uint8_t command = 0;
    double args[6] = {};
    bool large_arc = false;
    bool sweep = false;
};

// Walks the segments of a stored path_stream (after its bounding box).
class path_stream_reader {
public:
    // `data` points at the bounding box of a path_stream of `size` bytes.
    path_stream_reader(const std::uint8_t* data, std::size_t size) noexcept;
    rect bbox() const noexcept;
    // False at the end, or at a truncated or unknown segment.
    bool next(path_segment& segment) noexcept;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos;
};

// ---------------------------------------------------------------------------
// Attribute dispatch.

enum class value_grammar : std::uint8_t {
    not_parsed,      // no record; the raw string is the only value
    number,          // double
    length,          // length_value
    length_list,     // length_value...
    offset,          // double in 0..1 ("stop" offset: number or percentage)
    angle_list,      // doubles in radians ("rotate" except on animateMotion)
    orient,          // kind byte (0 auto, 1 angle) [+ double radians]
    motion_rotate,   // kind byte (0 auto, 1 auto-reverse, 2 angle) [+ double radians]
    boolean,         // one byte 0/1 (keywords only)
    integer,         // signed 32-bit
    transform,       // affine_matrix
    path_data,       // path_stream
    points,          // bbox + doubles
    view_box,        // four doubles
    aspect_ratio,    // two bytes
    attribute_name,  // unsigned 16-bit svg_attribute_id
    code_units,      // unsigned 32-bit per UTF-16 unit
    keyword,         // one byte code of attribute_keywords()
    // Grammars served by the colour/paint/reference, conditional and CSS code:
    iri_reference,   // xlink:href on elements that take a reference
    test_result,     // requiredFeatures, requiredExtensions, systemLanguage
    presentation,    // CSS property value
    inline_style,    // "style" declarations
};

value_grammar attribute_grammar(svg_element_id element, svg_attribute_id attribute) noexcept;

// Parses `value` by the grammar of (element, attribute) and appends the
// payload to `out`. Handles every grammar above up to `keyword`; for the
// others, and for a keyword or attribute name that matches nothing, it
// appends nothing. Throws type_exception, possibly after appending part of a
// list payload: callers that keep `out` use parse_attribute.
void parse_attribute_value(svg_element_id element, svg_attribute_id attribute, std::u16string_view value,
                           byte_buffer& out);
// The same by a grammar the caller has already looked up with attribute_grammar.
void parse_attribute_value(value_grammar grammar, svg_element_id element, svg_attribute_id attribute,
                           std::u16string_view value, byte_buffer& out);

// The attribute parser: as parse_attribute_value, but catches every
// type_exception, restores `out` to its size on entry and returns false.
// True when a payload was appended.
bool parse_attribute(svg_element_id element, svg_attribute_id attribute, std::u16string_view value,
                     byte_buffer& out) noexcept;
bool parse_attribute(value_grammar grammar, svg_element_id element, svg_attribute_id attribute,
                     std::u16string_view value, byte_buffer& out) noexcept;

// The "font-family" attribute names one family unless it begins with a
// quote: the text handed to the CSS value parser ('value' quoted, or as is).
std::u16string font_family_attribute_text(std::u16string_view value);

// std::u16string_view conveniences for whole values.
inline double parse_number(std::u16string_view s, number_options o = k_number_all)
{
    const char16_t* p = s.data();
    return parse_number(p, s.data() + s.size(), o);
}
inline length_value parse_length(std::u16string_view s, std::uint8_t default_unit = unit_px)
{
    const char16_t* p = s.data();
    return parse_length(p, s.data() + s.size(), default_unit);
}
inline affine_matrix parse_transform_list(std::u16string_view s)
{
    const char16_t* p = s.data();
    return parse_transform_list(p, s.data() + s.size());
}

} // namespace svg
} // namespace morvane
