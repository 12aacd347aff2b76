// Value grammars other than numbers and path data, and the dispatch from an
// (element, attribute) pair to its grammar and record layout.
#include "svg/svg_values.h"
#include "svg/svg_values_scan.h"

#include <array>
#include <cmath>
#include <new>

namespace morvane::svg {
namespace {

using namespace scan;

constexpr double k_pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Grammar of each attribute where the element does not matter.

constexpr svg_attribute_id k_not_parsed[] = {
    3,   7,   13,  15,  17,  20,  30,  31,  42,  48,  66,  67,  70,  71,  72,  75,  85,  86,  93,  96,
    97,  98,  99,  104, 116, 117, 119, 121, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,
    136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 150, 151, 155, 156, 174, 175, 179, 211, 212, 219,
    220, 223, 224, 229, 235, 243, 246};

// Attribute ids whose default grammar is number. make_default_grammars writes these before
// k_lengths, so an id listed in both lists ends up as length.
constexpr svg_attribute_id k_numbers[] = {
    1,   5,   6,   8,   11,  12,  16,  19,  36,  37,  40,  46,  49,  55,  78,  80,  81,  82,  83,  87,
    88,  89,  90,  91,  92,  94,  103, 115, 148, 153, 154, 157, 163, 164, 165, 170, 183, 184, 186, 188,
    189, 192, 193, 194, 198, 199, 209, 213, 214, 225, 226, 230, 231, 232, 233, 234, 236, 237, 238, 239,
    250, 258};

// Attribute ids whose default grammar is length. They are written after k_numbers and before
// k_fixed, so only a k_fixed entry can replace them.
constexpr svg_attribute_id k_lengths[] = {33,  34,  68,  69,  79,  109, 111, 169, 171, 172,
                                          181, 182, 191, 218, 245, 251, 252, 255, 256};

// Pairs an attribute with a grammar that replaces whatever the two id lists above gave it.
struct fixed_grammar {
    svg_attribute_id attribute;
    value_grammar grammar;
};

// Applied last in make_default_grammars. attribute_grammar runs its per-element cases and its
// presentation and keyword tests before it reads the defaults, so an entry here takes effect only
// for attributes those checks pass over.
constexpr fixed_grammar k_fixed[] = {
    {attr::attribute_name, value_grammar::attribute_name},
    {attr::d, value_grammar::path_data},
    {attr::external_resources_required, value_grammar::boolean},
    {attr::gradient_transform, value_grammar::transform},
    {attr::num_octaves, value_grammar::integer},
    {attr::pattern_transform, value_grammar::transform},
    {attr::points, value_grammar::points},
    {attr::preserve_alpha, value_grammar::boolean},
    {attr::preserve_aspect_ratio, value_grammar::aspect_ratio},
    {attr::required_features, value_grammar::test_result},
    {attr::required_extensions, value_grammar::test_result},
    {attr::style, value_grammar::inline_style},
    {attr::system_language, value_grammar::test_result},
    {attr::unicode, value_grammar::code_units},
    {attr::view_box, value_grammar::view_box},
};

// Builds, at compile time, a table indexed directly by attribute id. It has k_attribute_count + 1
// slots so the largest id fits, and slot 0 stays not_parsed. Every slot starts as not_parsed, then
// the number list, the length list and k_fixed are written in that order. Each later write
// replaces an earlier one for the same id.
constexpr std::array<value_grammar, k_attribute_count + 1> make_default_grammars()
{
    std::array<value_grammar, k_attribute_count + 1> g{};
    for (auto& v : g) v = value_grammar::not_parsed;
    for (svg_attribute_id id : k_numbers) g[id] = value_grammar::number;
    for (svg_attribute_id id : k_lengths) g[id] = value_grammar::length;
    for (const auto& f : k_fixed) g[f.attribute] = f.grammar;
    return g;
}

constexpr auto k_default_grammars = make_default_grammars();

// Elements whose xlink:href is a reference the model resolves.
constexpr svg_element_id k_href_elements[] = {elem::image,   elem::linear_gradient, elem::radial_gradient,
                                              elem::pattern, elem::text_path,       elem::tref,
                                              elem::use};

// Strips is_space characters from both ends by narrowing the view, so no text is copied. An input
// made only of spaces becomes empty.
constexpr std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// sin and cos of an angle in degrees, exact at multiples of 90 so that
// rotate(90) gives a clean matrix.
void sin_cos_degrees(double degrees, double& s, double& c)
{
    // fmod keeps the sign of degrees, so r lies in (-360, 360). The table path is taken only for
    // whole multiples of 90. For -90, r / 90 is -1, plus 4 is 3, and index 3 gives sin -1 and cos
    // 0. Adding 4 before the % keeps the index non-negative for negative angles.
    const double r = std::fmod(degrees, 360.0);
    if (r == std::floor(r) && std::fmod(r, 90.0) == 0) {
        const int q = (static_cast<int>(r / 90.0) + 4) % 4;
        constexpr double k_sin[] = {0, 1, 0, -1}, k_cos[] = {1, 0, -1, 0};
        s = k_sin[q];
        c = k_cos[q];
        return;
    }
    // Any other angle goes through radians, after reduction keeps the argument below 360 in size.
    s = std::sin(r * k_pi / 180.0);
    c = std::cos(r * k_pi / 180.0);
}

// tan of an angle in degrees, exact at multiples of 45 that have a finite tangent.
double tan_degrees(double degrees)
{
    // Tangent repeats every 180 degrees, so the angle is reduced modulo 180. r keeps the sign of
    // the input, which is why 135 and -45 both map to -1. Angles such as 90 fall through to
    // std::tan.
    const double r = std::fmod(degrees, 180.0);
    if (r == 0) return 0;
    if (r == 45 || r == -135) return 1;
    if (r == -45 || r == 135) return -1;
    return std::tan(r * k_pi / 180.0);
}

enum transform_kind { t_matrix, t_translate, t_rotate, t_scale, t_skew_x, t_skew_y };

// min_args and max_args bound how many numbers may sit between the parentheses.
// parse_transform_list also rejects rotate with exactly two.
struct transform_keyword {
    std::u16string_view name; // lower case
    transform_kind kind;
    int min_args, max_args;
};

// Tried in this order; "skewx"/"skewy" compare their last letter too.
constexpr transform_keyword k_transform_keywords[] = {
    {u"matrix", t_matrix, 6, 6}, {u"translate", t_translate, 1, 2}, {u"rotate", t_rotate, 1, 3},
    {u"scale", t_scale, 1, 2},   {u"skewx", t_skew_x, 1, 1},        {u"skewy", t_skew_y, 1, 1},
};

// Turns one parsed item into a matrix. v holds n numbers, and n has already been checked against
// the keyword's bounds, so v[1] and v[2] are read only when n says they exist. Missing values take
// defaults: translate(5) gives a y offset of 0, and scale(3) gives a y factor of 3.
affine_matrix transform_item(transform_kind kind, const double* v, int n)
{
    switch (kind) {
    case t_matrix: return {v[0], v[1], v[2], v[3], v[4], v[5]};
    case t_translate: return affine_matrix::translation(v[0], n > 1 ? v[1] : 0.0);
    case t_scale: {
        const double sy = n > 1 ? v[1] : v[0];
        // A zero factor makes the matrix singular, so scale(0) or scale(2, 0) throws instead of
        // returning.
        if (v[0] == 0 || sy == 0) fail(type_error::transform_syntax);
        return affine_matrix::scaling(v[0], sy);
    }
    case t_rotate: {
        double s, c;
        sin_cos_degrees(v[0], s, c);
        // Fields are in a, b, c, d, e, f order. For 90 degrees this gives {0, 1, -1, 0, 0, 0}.
        const affine_matrix r{c, s, -s, c, 0, 0};
        if (n == 1) return r;
        // translate(cx, cy) * rotate(a) * translate(-cx, -cy)
        return multiply(multiply(affine_matrix::translation(-v[1], -v[2]), r),
                        affine_matrix::translation(v[1], v[2]));
    }
    // skewX puts the tangent in c and skewY puts it in b. Both leave the translation at zero.
    case t_skew_x: return {1, 0, tan_degrees(v[0]), 1, 0, 0};
    case t_skew_y: return {1, tan_degrees(v[0]), 0, 1, 0, 0};
    }
    // Reached only for a kind outside the enum, and returns a default-constructed matrix.
    return {};
}

// True only if none of the six coefficients is infinite or NaN.
bool finite(const affine_matrix& m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// Payload writers of the grammars owned here.

void write_offset(const char16_t* p, const char16_t* end, byte_buffer& out)
{
    // A percent sign divides by 100, so "50%" gives 0.5. The result is then clamped to [0, 1]:
    // "1.5" writes 1 and "-3" writes 0.
    double v = parse_number(p, end);
    if (p < end && *p == u'%') v /= 100.0;
    put_double(out, v < 0 ? 0.0 : (v > 1 ? 1.0 : v));
}

void write_angle_list(const char16_t* p, const char16_t* end, byte_buffer& out)
{
    // Each number is read as degrees and stored as one double in radians, so "90 180" writes pi/2
    // then pi. Input holding only separators throws empty, so success always writes at least one
    // double.
    std::size_t count = 0;
    for (;;) {
        skip_separators(p, end);
        if (p >= end) break;
        put_double(out, parse_number(p, end) * (k_pi / 180.0));
        ++count;
    }
    if (count == 0) fail(type_error::empty);
}

// "orient" on marker, "rotate" on animateMotion: a keyword or an angle.
void write_keyword_or_angle(keyword_table keywords, std::uint8_t angle_kind, std::u16string_view value,
                            byte_buffer& out)
{
    // Keywords are matched against the trimmed text, so surrounding spaces do not prevent a match.
    // A match writes only its code as one byte. Otherwise the record is angle_kind as one byte,
    // followed by the angle as a double in radians.
    const int code = find_keyword(keywords, trim(value));
    if (code >= 0) {
        put_u8(out, static_cast<std::uint8_t>(code));
        return;
    }
    const char16_t* p = value.data();
    const double radians = to_radians(parse_angle(p, value.data() + value.size()));
    put_u8(out, angle_kind);
    put_double(out, radians);
}

} // namespace

// ---------------------------------------------------------------------------

double to_radians(const angle_value& a) noexcept
{
    // Any unit other than rad and grad is treated as degrees. A grad is pi/200 radians, so 200
    // grad gives pi.
    switch (a.unit) {
    case angle_rad: return a.value;
    case angle_grad: return a.value * (k_pi / 200.0);
    default: return a.value * (k_pi / 180.0);
    }
}

double to_degrees(const angle_value& a) noexcept
{
    switch (a.unit) {
    case angle_rad: return a.value * (180.0 / k_pi);
    // 400 grad make a full turn, so one grad is 360 / 400 = 0.9 degrees, and 100 grad gives 90.
    case angle_grad: return a.value * 0.9;
    default: return a.value;
    }
}

// Reads a number and at most a two-letter unit directly after it, with no space allowed between
// them. A character that cannot start a unit ends the length with default_unit and leaves p on
// that character, so "5 6" stops at the space and "5x" stops at x. A letter that can start a unit
// but is not completed throws unknown_unit, so "5cx" fails. Unit letters are matched
// case-sensitively.
length_value parse_length(const char16_t*& p, const char16_t* end, std::uint8_t default_unit)
{
    const double v = parse_number(p, end);
    if (p >= end) return {v, default_unit};
    const char16_t c = *p;
    const char16_t next = p + 1 < end ? p[1] : u'\0';
    std::uint8_t unit = 0;
    // Every unit consumes two characters except %, which consumes one.
    int width = 2;
    switch (c) {
    case u'%': unit = unit_percent, width = 1; break;
    case u'c': unit = next == u'm' ? unit_cm : 0; break;
    case u'e': unit = next == u'm' ? unit_em : (next == u'x' ? unit_ex : 0); break;
    case u'i': unit = next == u'n' ? unit_in : 0; break;
    case u'm': unit = next == u'm' ? unit_mm : 0; break;
    case u'p': unit = next == u'c' ? unit_pc : (next == u't' ? unit_pt : (next == u'x' ? unit_px : 0)); break;
    default: return {v, default_unit}; // anything else ends the length
    }
    if (unit == 0) fail(type_error::unknown_unit);
    p += width;
    return {v, unit};
}

angle_value parse_angle(const char16_t*& p, const char16_t* end, std::uint8_t default_unit)
{
    const double v = parse_number(p, end);
    // Suffixes are compared without regard to case. With no suffix, default_unit applies and p
    // stays just after the number.
    if (starts_with_folded(p, end, u"deg")) {
        p += 3;
        return {v, angle_deg};
    }
    if (starts_with_folded(p, end, u"grad")) {
        p += 4;
        return {v, angle_grad};
    }
    if (starts_with_folded(p, end, u"rad")) {
        p += 3;
        return {v, angle_rad};
    }
    return {v, default_unit};
}

// Leading spaces are skipped. "true" and "false" match in any case, and p is left just after the
// word without checking what follows, so "TRUE" gives true. With digits_allowed, a single 0 or 1
// is also accepted. Anything else throws empty.
bool parse_boolean(const char16_t*& p, const char16_t* end, bool digits_allowed)
{
    skip_spaces(p, end);
    if (starts_with_folded(p, end, u"false")) {
        p += 5;
        return false;
    }
    if (starts_with_folded(p, end, u"true")) {
        p += 4;
        return true;
    }
    if (digits_allowed && p < end && (*p == u'0' || *p == u'1')) return *p++ == u'1';
    fail(type_error::empty);
}

// Appends to out without clearing it, so earlier contents stay. count makes input holding only
// separators throw empty.
void parse_number_list(const char16_t*& p, const char16_t* end, std::vector<double>& out)
{
    std::size_t count = 0;
    for (;;) {
        skip_separators(p, end);
        if (p >= end) break;
        out.push_back(parse_number(p, end));
        ++count;
    }
    if (count == 0) fail(type_error::empty);
}

// Same shape as parse_number_list, using parse_length for each item. default_unit applies to items
// written without a unit.
void parse_length_list(const char16_t*& p, const char16_t* end, std::vector<length_value>& out,
                       std::uint8_t default_unit)
{
    std::size_t count = 0;
    for (;;) {
        skip_separators(p, end);
        if (p >= end) break;
        out.push_back(parse_length(p, end, default_unit));
        ++count;
    }
    if (count == 0) fail(type_error::empty);
}

// Reads items one at a time. The keyword is matched from p without regard to case, trying
// k_transform_keywords in order. The first ( and the first ) after the keyword then bound the
// arguments, and separators are skipped only inside those bounds. The count must fit the keyword's
// range, and rotate with exactly two numbers is refused because a centre needs both cx and cy.
affine_matrix parse_transform_list(const char16_t*& p, const char16_t* end)
{
    affine_matrix result;
    bool any = false;
    for (;;) {
        skip_separators(p, end);
        if (p >= end) break;
        const transform_keyword* kw = nullptr;
        for (const auto& k : k_transform_keywords)
            if (starts_with_folded(p, end, k.name)) {
                kw = &k;
                break;
            }
        if (!kw) fail(type_error::transform_keyword);
        const char16_t* open = p + kw->name.size();
        while (open < end && *open != u'(') ++open;
        const char16_t* close = open;
        while (close < end && *close != u')') ++close;
        if (open >= end || close >= end) fail(type_error::transform_syntax);
        // Six slots is the largest max_args in the table. The n == max_args check throws before
        // anything is written past the end.
        double v[6];
        int n = 0;
        for (const char16_t* a = open + 1;;) {
            skip_separators(a, close);
            if (a >= close) break;
            if (n == kw->max_args) fail(type_error::transform_syntax);
            v[n++] = parse_number(a, close);
        }
        if (n < kw->min_args || (kw->kind == t_rotate && n == 2)) fail(type_error::transform_arguments);
        // Mn applies first: the new item goes on the right of the product.
        result = multiply(transform_item(kw->kind, v, n), result);
        any = true;
        // Parsing resumes after the closing parenthesis, so only separators or another keyword may
        // follow it.
        p = close + 1;
    }
    // An empty value, or one of separators only, throws empty.
    if (!any) fail(type_error::empty);
    // Finite factors can still overflow when composed.
    if (!finite(result)) fail(type_error::transform_syntax);
    return result;
}

// Needs exactly four numbers. A fifth throws before it could overrun v, and three or fewer throw
// after the loop. Negative width or height throws out_of_range, while zero passes. "0 0 100 50"
// gives x 0, y 0, width 100 and height 50.
view_box parse_view_box(const char16_t*& p, const char16_t* end)
{
    double v[4];
    int n = 0;
    for (;;) {
        skip_separators(p, end);
        if (p >= end) break;
        if (n == 4) fail(type_error::out_of_range);
        v[n++] = parse_number(p, end);
    }
    if (n != 4 || v[2] < 0 || v[3] < 0) fail(type_error::out_of_range);
    return {v[0], v[1], v[2], v[3]};
}

// Never throws, and words that match nothing keep the defaults of aspect_ratio. At most three
// words are split on spaces, commas and semicolons, each cut at 31 characters. When a word is cut,
// the rest of it is read as the next word.
aspect_ratio parse_preserve_aspect_ratio(const char16_t* p, const char16_t* end) noexcept
{
    constexpr std::ptrdiff_t k_max_word = 31;
    const auto is_delimiter = [](char16_t c) { return is_space(c) || c == u',' || c == u';'; };
    std::u16string_view words[3];
    int n = 0;
    while (n < 3) {
        while (p < end && is_delimiter(*p)) ++p;
        if (p >= end) break;
        const char16_t* start = p;
        while (p < end && !is_delimiter(*p) && p - start < k_max_word) ++p;
        words[n++] = std::u16string_view(start, static_cast<std::size_t>(p - start));
    }
    aspect_ratio r;
    int i = 0;
    // A leading "defer" is skipped and not recorded. The next word is looked up as an alignment:
    // none returns at once with meet, and a positive code is stored. A word that matches nothing
    // still uses its slot, so in "defer foo slice" the slice is still read.
    if (n > 0 && equals_ignoring_case(words[0], u"defer")) i = 1;
    if (i < n) {
        const int align = find_keyword(make_table(k_align_keywords), words[i]);
        if (align == align_none) return {align_none, aspect_meet};
        if (align > 0) r.align = static_cast<std::uint8_t>(align);
        ++i;
    }
    if (i < n && find_keyword(make_table(k_meet_or_slice_keywords), words[i]) == aspect_slice)
        r.meet_or_slice = aspect_slice;
    return r;
}

// ---------------------------------------------------------------------------

value_grammar attribute_grammar(svg_element_id element, svg_attribute_id attribute) noexcept
{
    // The same attribute takes a different grammar on different elements. These cases return
    // before the generic checks below run.
    switch (attribute) {
    case attr::fill:
        // On animation elements fill takes a keyword; elsewhere it is the presentation property.
        return in_group(element_group::animation, element) ? value_grammar::keyword : value_grammar::presentation;
    case attr::font_size:
    case attr::font_style:
    case attr::font_variant:
    case attr::font_weight:
        // Descriptors of font-face, not properties.
        return element == elem::font_face ? value_grammar::not_parsed : value_grammar::presentation;
    // Only on stop is offset percent-aware and clamped; on other elements it is a plain number.
    case attr::offset: return element == elem::stop ? value_grammar::offset : value_grammar::number;
    case attr::x:
    case attr::y:
        // Text positioning elements take a list, the light_or_glyph_ref group takes a bare number,
        // and all other elements take one length.
        if (in_group(element_group::text_positioning, element)) return value_grammar::length_list;
        if (in_group(element_group::light_or_glyph_ref, element)) return value_grammar::number;
        return value_grammar::length;
    case attr::dx:
    case attr::dy:
        if (in_group(element_group::text_shifting, element)) return value_grammar::length_list;
        if (in_group(element_group::single_length_shift, element)) return value_grammar::length;
        return value_grammar::not_parsed;
    case attr::rotate:
        // On animateMotion, rotate may be a keyword. Elsewhere it is a list of angles stored in
        // radians.
        return element == elem::animate_motion ? value_grammar::motion_rotate : value_grammar::angle_list;
    case attr::orient: return element == elem::marker ? value_grammar::orient : value_grammar::not_parsed;
    // The marker shorthand exists in style sheets only: as an attribute it means nothing.
    case attr::marker: return value_grammar::not_parsed;
    case attr::transform:
        return in_group(element_group::takes_transform, element) ? value_grammar::transform
                                                                 : value_grammar::not_parsed;
    // Parsed as a reference only on the elements in k_href_elements, found by a linear scan.
    case attr::xlink_href:
        for (svg_element_id e : k_href_elements)
            if (e == element) return value_grammar::iri_reference;
        return value_grammar::not_parsed;
    default: break;
    }
    // Ids out of range are not parsed. Presentation attributes are checked next, then any
    // element-specific keyword table, and only then the default table. So k_fixed never overrides
    // a presentation or keyword attribute.
    if (attribute == 0 || attribute > k_attribute_count) return value_grammar::not_parsed;
    if (is_presentation_attribute(attribute)) return value_grammar::presentation;
    if (!attribute_keywords(element, attribute).empty()) return value_grammar::keyword;
    return k_default_grammars[attribute];
}

// Writes the record for one value into out and throws a type exception on bad input. Some grammars
// can finish without writing anything: an unknown name for attribute_name, an unmatched keyword,
// and the grammars served elsewhere. parse_attribute treats that empty result as failure.
void parse_attribute_value(value_grammar grammar, svg_element_id element, svg_attribute_id attribute,
                           std::u16string_view value, byte_buffer& out)
{
    const char16_t* p = value.data();
    const char16_t* end = p + value.size();
    switch (grammar) {
    case value_grammar::number: put_double(out, parse_number(p, end)); break;
    case value_grammar::length: put_length(out, parse_length(p, end)); break;
    // Each length is written as its own record, back to back. The count is not stored.
    case value_grammar::length_list: {
        std::size_t count = 0;
        for (;;) {
            skip_separators(p, end);
            if (p >= end) break;
            put_length(out, parse_length(p, end));
            ++count;
        }
        if (count == 0) fail(type_error::empty);
        break;
    }
    case value_grammar::offset: write_offset(p, end, out); break;
    case value_grammar::angle_list: write_angle_list(p, end, out); break;
    case value_grammar::orient: write_keyword_or_angle(make_table(k_orient_keywords), orient_angle, value, out); break;
    case value_grammar::motion_rotate:
        write_keyword_or_angle(make_table(k_motion_rotate_keywords), motion_rotate_angle, value, out);
        break;
    // Digits are refused here, so only true or false, in any case, is valid.
    case value_grammar::boolean: put_u8(out, parse_boolean(p, end, false) ? 1 : 0); break;
    case value_grammar::integer: put_i32(out, parse_integer(p, end)); break;
    case value_grammar::transform: put_matrix(out, parse_transform_list(p, end)); break;
    case value_grammar::path_data: parse_path_data(p, end, out); break;
    case value_grammar::points: parse_points(p, end, out); break;
    case value_grammar::view_box: {
        const view_box vb = parse_view_box(p, end);
        // Written as four doubles in x, y, width, height order.
        for (double v : {vb.x, vb.y, vb.width, vb.height}) put_double(out, v);
        break;
    }
    case value_grammar::aspect_ratio: {
        const aspect_ratio ar = parse_preserve_aspect_ratio(p, end);
        put_u8(out, ar.align);
        put_u8(out, ar.meet_or_slice);
        break;
    }
    case value_grammar::attribute_name:
        if (const svg_attribute_id id = attribute_id(value)) put_u16(out, id);
        break;
    case value_grammar::code_units:
        // Each UTF-16 code unit is widened to 32 bits. Surrogate pairs are not combined, so a
        // character outside the basic plane yields two values.
        for (char16_t c : value) put_u32(out, c);
        break;
    case value_grammar::keyword: {
        // The keyword must match the whole untrimmed value, unlike write_keyword_or_angle, which
        // trims first.
        const int code = find_keyword(attribute_keywords(element, attribute), value);
        if (code >= 0) put_u8(out, static_cast<std::uint8_t>(code));
        break;
    }
    default: break; // not parsed, or served by the colour, condition and CSS code
    }
}

// Looks up the grammar first, then parses. Errors propagate as exceptions.
void parse_attribute_value(svg_element_id element, svg_attribute_id attribute, std::u16string_view value,
                           byte_buffer& out)
{
    parse_attribute_value(attribute_grammar(element, attribute), element, attribute, value, out);
}

// Non-throwing form of the same lookup. The overload below defines the result.
bool parse_attribute(svg_element_id element, svg_attribute_id attribute, std::u16string_view value,
                     byte_buffer& out) noexcept
{
    return parse_attribute(attribute_grammar(element, attribute), element, attribute, value, out);
}

bool parse_attribute(value_grammar grammar, svg_element_id element, svg_attribute_id attribute,
                     std::u16string_view value, byte_buffer& out) noexcept
{
    // The size before parsing marks where this value's record starts. On a type error or an
    // allocation failure, out is cut back to that size, so no half-written record remains. The
    // result is true only when bytes were appended, so a not_parsed attribute returns false with
    // out unchanged.
    const std::size_t size = out.size();
    try {
        parse_attribute_value(grammar, element, attribute, value, out);
    } catch (const type_exception&) {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        // A value too large to hold counts as not specified, like any bad value.
        out.resize(size);
    }
    return out.size() > size;
}

std::u16string font_family_attribute_text(std::u16string_view value)
{
    if (!value.empty() && (value.front() == u'\'' || value.front() == u'"')) return std::u16string(value);
    std::u16string text;
    // Reserves room for the two quotes. Each escape can still grow the string past this.
    text.reserve(value.size() + 2);
    text += u'\'';
    for (char16_t c : value) {
        // Escaped so that a quote or backslash inside the name cannot end the string early.
        if (c == u'\'' || c == u'\\') text += u'\\';
        text += c;
    }
    text += u'\'';
    return text;
}

} // namespace morvane::svg
