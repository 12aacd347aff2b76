/*
 * Tests the value parsers and record encoders for SVG attribute text: numbers with their grammar,
 * rounding and range, integers, lengths, angles, booleans, lists, transform lists, path data with
 * its bounding box, points, viewBox, preserveAspectRatio and the per-element grammar dispatch of
 * parse_attribute. Parsers signal failure by throwing type_exception with a numeric code. error_of
 * turns that into an int, so one table row can hold either a value or an expected code.
 * Record-level tests go through record(), which writes the attribute id first as the storage does
 * and strips it again, leaving only payload bytes to compare with doubles() and the other
 * builders.
 */
#include "svg/svg_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace morvane;
using namespace morvane::svg;

namespace {

constexpr double k_pi = 3.14159265358979323846;

// Both conversions map one unit to one char, so only ASCII survives. narrow is used only to label
// failure messages.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// Runs `f` and returns the type_exception code it throws, or 0.
template <typename F>
int error_of(F&& f)
{
    // Only type_exception is caught; any other exception propagates out of the test.
    try {
        f();
    } catch (const type_exception& e) {
        return e.code();
    }
    return 0;
}

// The payload of an attribute (identifier written in front, as the storage does).
byte_buffer record(svg_element_id element, svg_attribute_id attribute, std::u16string_view value)
{
    byte_buffer out;
    put_u16(out, attribute);
    // parse_attribute appends after the id. Dropping the first two bytes leaves the payload, and
    // an empty result is how the tests see a rejected value.
    parse_attribute(element, attribute, value, out);
    return byte_buffer(out.begin() + 2, out.end());
}

byte_buffer doubles(std::initializer_list<double> values)
{
    byte_buffer b;
    for (double v : values) put_double(b, v);
    return b;
}

// Compares representations, so -0 differs from 0 and every rounding bit counts, where EXPECT_EQ
// would accept either zero.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// ---------------------------------------------------------------------------
// Numbers

TEST(SvgNumber, GrammarAndRounding)
{
    struct number_case {
        const char16_t* text;
        double value;
        int consumed; // characters taken by the number, or -error
    };
    // Rows show an exponent with no digits ("1e", "1em") left unread, a second point ending the
    // number, and leading whitespace counted as consumed. 9007199254740993 is 2^53+1, exactly
    // halfway between 2^53 and 2^53+2, so it rounds to the even 2^53. Underflow gives 0 without
    // error, while overflow is error 102. Empty or all-whitespace text is 101, and any other text
    // without digits is 102.
    const number_case cases[] = {
        {u"1.5e+2", 150, 6},
        {u"1e2", 100, 3},
        {u"1E3,0", 1000, 3},
        {u".5e2", 50, 4},
        {u"1e", 1, 1},
        {u"1e+", 1, 1},
        {u"1em", 1, 1},
        {u"1ex", 1, 1},
        {u"1E-2x", 0.01, 4},
        {u"-.5", -0.5, 3},
        {u".5.5", 0.5, 2},
        {u"0.5.5", 0.5, 3},
        {u"5.", 5, 2},
        {u"  \t\n\r\f7", 7, 7},
        {u"+3", 3, 2},
        {u"007", 7, 3},
        {u"0.1", 0.1, 3},
        {u"0.30000000000000004", 0.30000000000000004, 19},
        {u"1e+23", 1e23, 5},
        {u"9007199254740993", 9007199254740992.0, 16}, // halfway: ties to even
        {u"1.7976931348623157e+308", DBL_MAX, 23},
        {u"2.2250738585072014e-308", DBL_MIN, 23},
        {u"4.9406564584124654e-324", 4.9406564584124654e-324, 23},
        {u"2e-324", 0.0, 6},
        {u"1e-999", 0.0, 6},
        {u"1e+99999999999999", 0, -102},
        {u"1e+309", 0, -102},
        {u"123456789012345678901234567890", 1.2345678901234568e29, 30},
        {u"0.000000000000000000000000000001234", 1.234e-30, 35},
        // Leading zeros on both sides of the point, and the 19-digit mantissa
        // filled in the integer part, across the point, or after zeros.
        {u"000.000123", 0.000123, 10},
        {u"1234567890123456789.5", 1234567890123456789.5, 21},
        {u"123456789012345.6789012", 123456789012345.6789012, 23},
        {u"0.001234567890123456789012", 0.001234567890123456789012, 26},
        {u"12345678901234567890e-10", 1234567890.123456789, 24},
        {u"", 0, -101},
        {u"   ", 0, -101},
        {u"+-3", 0, -102},
        {u".", 0, -102},
        {u"-", 0, -102},
        {u"e5", 0, -102},
        {u"NaN", 0, -102},
        {u"inf", 0, -102},
        {u"Infinity", 0, -102},
    };
    for (const auto& c : cases) {
        const std::u16string_view text(c.text);
        const char16_t* p = text.data();
        if (c.consumed < 0) {
            EXPECT_EQ(error_of([&] { parse_number(p, text.data() + text.size()); }), -c.consumed) << narrow(text);
            // On failure the cursor must sit at the first non-whitespace character, or at the end
            // when there is none. For example, "   " leaves it at 3 and "+-3" at 0.
            EXPECT_EQ(p - text.data(), static_cast<std::ptrdiff_t>(text.find_first_not_of(u" \t\n\r\f") ==
                                                                            std::u16string_view::npos
                                                                        ? text.size()
                                                                        : text.find_first_not_of(u" \t\n\r\f")))
                << "a failed number leaves the cursor at its start: " << narrow(text);
            continue;
        }
        double v = 0;
        EXPECT_EQ(error_of([&] { v = parse_number(p, text.data() + text.size()); }), 0) << narrow(text);
        EXPECT_TRUE(same_bits(v, c.value)) << narrow(text) << " gave " << v;
        EXPECT_EQ(p - text.data(), c.consumed) << narrow(text);
    }
}

TEST(SvgNumber, NegativeZeroKeepsItsSign)
{
    // The whole-string overload.
    const double v = parse_number(u"-0");
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(std::signbit(v));
}

TEST(SvgNumber, Options)
{
    const char16_t text[] = u"-1";
    const char16_t* p = text;
    // With the first option off, a leading sign is refused. With the second off, a leading point
    // is refused.
    EXPECT_EQ(error_of([&] { parse_number(p, text + 2, number_options{false, true, true}); }), 102);
    const char16_t dot[] = u".5";
    p = dot;
    EXPECT_EQ(error_of([&] { parse_number(p, dot + 2, number_options{true, false, true}); }), 102);
    // Without a leading point allowed, the exponent is not recognised either.
    const char16_t e[] = u"2e+1";
    p = e;
    // Only "2" is read, and the parse stops before "e+1".
    EXPECT_EQ(parse_number(p, e + 4, number_options{true, false, true}), 2);
}

TEST(SvgNumber, HugeMantissas)
{
    // 10 000 digits: the value is still found, in bounded time.
    std::u16string ones(10000, u'1');
    const char16_t* p = ones.data();
    // 10000 ones is about 1.1e9999, far beyond the double range, so the parse reports 102 rather
    // than returning infinity.
    EXPECT_EQ(error_of([&] { parse_number(p, ones.data() + ones.size()); }), 102); // 1.1e9999: out of range
    std::u16string small = u"0." + std::u16string(10000, u'0') + u"1";
    // 10000 zeros after the point push the value below the smallest subnormal, so it becomes 0.
    EXPECT_EQ(parse_number(small), 0.0);
    std::u16string pi = u"3." + std::u16string(u"14159265358979323846264338327950288") + std::u16string(5000, u'7');
    // The 5000 trailing sevens sit far below double precision and cannot move the result off k_pi.
    EXPECT_EQ(parse_number(pi), k_pi);
    std::u16string trailing = u"1" + std::u16string(400, u'0') + u"e-400";
    // 400 trailing zeros cancel against e-400, giving exactly 1.
    EXPECT_EQ(parse_number(trailing), 1.0);
}

TEST(SvgNumber, RoundTripsPrintedDoubles)
{
    // Any finite double printed with 17 significant digits (and short
    // ordinary numbers with 6) must come back bit for bit.
    std::mt19937_64 rng(12345);
    char buf[64];
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 5; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Non-finite patterns are skipped because %g would print inf or nan, which the grammar
        // rejects.
        if (!std::isfinite(d)) continue;
        // On odd iterations the random bits are replaced by m·2^-k, with m in [-1000000, 999999]
        // and k in 0..39, giving short values that are exact in binary.
        if (i % 2) d = std::ldexp(static_cast<double>(rng() % 2000000) - 1000000, -static_cast<int>(rng() % 40));
        // When i % 4 is 1 (half of the odd iterations), the value is printed with 6 digits, which
        // need not round-trip. The expected value is therefore strtod of the printed text, not d
        // itself.
        std::snprintf(buf, sizeof buf, (i % 4 == 1) ? "%.6g" : "%.17g", d);
        const double expected = std::strtod(buf, nullptr);
        std::u16string text = widen(buf);
        // The grammar's exponent needs an explicit sign, which %g always writes.
        double got = 0;
        if (error_of([&] { got = parse_number(text); }) != 0 || !same_bits(got, expected)) {
            ++mismatches;
            ADD_FAILURE() << buf << " gave " << got;
        }
    }
}

TEST(SvgNumber, LongMantissasMatchCorrectRounding)
{
    // Up to 45 significant digits with every exponent region: fast path,
    // 128-bit path and big-integer path all round like a correct strtod.
    std::mt19937_64 rng(99);
    char buf[64];
    int mismatches = 0;
    for (int i = 0; i < 100000 && mismatches < 5; ++i) {
        // Odd iterations use 1 to 19 digits and even ones 1 to 45. Exponents run from -350 to 349,
        // crossing the overflow and subnormal ranges.
        const int digits = 1 + static_cast<int>(rng() % (i % 2 ? 19 : 45));
        std::string m;
        for (int k = 0; k < digits; ++k) m += static_cast<char>('0' + rng() % 10);
        const int exponent = static_cast<int>(rng() % 700) - 350;
        std::snprintf(buf, sizeof buf, "%s.%se%+d", m.substr(0, 1).c_str(), m.substr(1).c_str(), exponent);
        const double expected = std::strtod(buf, nullptr);
        // Overflowing text is skipped, because parse_number reports an error there instead of
        // infinity.
        if (!std::isfinite(expected)) continue;
        double got = 0;
        if (error_of([&] { got = parse_number(widen(buf)); }) != 0 || !same_bits(got, expected)) {
            ++mismatches;
            ADD_FAILURE() << buf << " gave " << got << " expected " << expected;
        }
    }
}

TEST(SvgNumber, HalfwayCasesBeyondNineteenDigits)
{
    // 1 + 2^-53 is exactly halfway between 1 and the next double.
    const std::u16string half = u"1.00000000000000011102230246251565404236316680908203125";
    EXPECT_EQ(parse_number(half), 1.0); // tie to even
    // Any non-zero digit after the exact halfway point rounds up to the next double.
    EXPECT_EQ(parse_number(half + u"0000000000001"), std::nextafter(1.0, 2.0));
    // Just below halfway, truncated with 9s, the result rounds down to 1.
    EXPECT_EQ(parse_number(u"1.000000000000000111022302462515654042363166809082031249999"), 1.0);
    // Far beyond the exactly kept digits, a non-zero tail still breaks the tie.
    EXPECT_EQ(parse_number(half + std::u16string(900, u'0') + u"1"), std::nextafter(1.0, 2.0));
    EXPECT_EQ(parse_number(half + std::u16string(900, u'0')), 1.0);
}

TEST(SvgNumber, Integers)
{
    struct int_case {
        const char16_t* text;
        std::int32_t value;
        int error;
    };
    // The fraction stops the read ("1.9" gives 1), and out-of-range values clamp to the int32
    // limits instead of failing. Empty text is 101 and text without digits is 102.
    const int_case cases[] = {{u"3", 3, 0},         {u" -12x", -12, 0},          {u"+7", 7, 0},
                              {u"1.9", 1, 0},       {u"99999999999", INT32_MAX, 0}, {u"-99999999999", INT32_MIN, 0},
                              {u"", 0, 101},        {u"x", 0, 102},              {u"-", 0, 102}};
    for (const auto& c : cases) {
        const std::u16string_view t(c.text);
        const char16_t* p = t.data();
        std::int32_t v = 0;
        EXPECT_EQ(error_of([&] { v = parse_integer(p, t.data() + t.size()); }), c.error) << narrow(t);
        if (!c.error) {
            EXPECT_EQ(v, c.value) << narrow(t);
        }
    }
}

// ---------------------------------------------------------------------------
// Lengths, angles, booleans

TEST(SvgLength, UnitsAndErrors)
{
    struct length_case {
        const char16_t* text;
        double value;
        std::uint8_t unit;
        int error;
    };
    // "1e" fails with 103 because parse_number leaves the "e" unread and it is then taken as an
    // unknown unit. Text starting with no number is 102, and empty text is 101.
    const length_case cases[] = {
        {u"10", 10, unit_px, 0},     {u"10 px", 10, unit_px, 0}, {u"10pc", 10, unit_pc, 0},
        {u"10PT", 10, unit_px, 0},   {u"10pq", 0, 0, 103},       {u"1e3", 1000, unit_px, 0},
        {u"50%", 50, unit_percent, 0}, {u"1.5em", 1.5, unit_em, 0}, {u"2ex", 2, unit_ex, 0},
        {u"3in", 3, unit_in, 0},     {u"4mm", 4, unit_mm, 0},   {u"5cm", 5, unit_cm, 0},
        {u"6pt", 6, unit_pt, 0},     {u"7px", 7, unit_px, 0},   {u"8q", 8, unit_px, 0},
        {u"9c", 0, 0, 103},          {u"1i", 0, 0, 103},        {u"1e+1mm", 10, unit_mm, 0},
        {u"1e1mm", 10, unit_mm, 0},  {u"1e", 0, 0, 103},        {u"px", 0, 0, 102},
        {u"", 0, 0, 101},
    };
    for (const auto& c : cases) {
        const std::u16string_view t(c.text);
        length_value v;
        EXPECT_EQ(error_of([&] { v = parse_length(t); }), c.error) << narrow(t);
        if (c.error) continue;
        EXPECT_EQ(v.value, c.value) << narrow(t);
        EXPECT_EQ(v.unit, c.unit) << narrow(t);
    }
}

TEST(SvgLength, RecordLayout)
{
    // A length record is the value as a double followed by one unit byte.
    byte_buffer expected = doubles({50});
    expected.push_back(unit_percent);
    EXPECT_EQ(record(elem::rect, attr::width, u"50%"), expected);
    EXPECT_TRUE(record(elem::rect, attr::width, u"10pq").empty());
    const byte_buffer r = record(elem::circle, attr::r, u"2.5mm");
    // k_length_size is the full record size, so get_length can decode it directly.
    ASSERT_EQ(r.size(), k_length_size);
    const length_value v = get_length(r.data());
    EXPECT_EQ(v.value, 2.5);
    EXPECT_EQ(v.unit, unit_mm);
}

TEST(SvgAngle, OrientStoresRadians)
{
    // Every spelling, in any letter case, gives a 9-byte record: a kind byte, then the angle in
    // radians. For example, 100 grad is 90 degrees, which is pi/2.
    for (const char16_t* text : {u"90", u"90deg", u"90DEG", u"1.5707963rad", u"100grad", u"100gRaD"}) {
        const byte_buffer r = record(elem::marker, attr::orient, text);
        ASSERT_EQ(r.size(), 9u) << narrow(text);
        EXPECT_EQ(r[0], orient_angle);
        EXPECT_NEAR(get_double(r.data() + 1), k_pi / 2, 1e-7) << narrow(text);
    }
    EXPECT_EQ(record(elem::marker, attr::orient, u"auto"), byte_buffer{orient_auto});
    EXPECT_EQ(record(elem::marker, attr::orient, u"AUTO"), byte_buffer{orient_auto});
    EXPECT_TRUE(record(elem::marker, attr::orient, u"sideways").empty());
    EXPECT_TRUE(record(elem::rect, attr::orient, u"90").empty()); // only on marker

    // animateMotion's rotate uses the same kind-then-radians layout, so 180 becomes pi.
    byte_buffer expected{motion_rotate_angle};
    const byte_buffer angle = doubles({k_pi});
    expected.insert(expected.end(), angle.begin(), angle.end());
    EXPECT_EQ(record(elem::animate_motion, attr::rotate, u"180"), expected);
    EXPECT_EQ(record(elem::animate_motion, attr::rotate, u"auto-reverse"), byte_buffer{motion_rotate_auto_reverse});

    // 200 grad is 180 degrees, which is pi radians.
    const angle_value grad{200, angle_grad};
    EXPECT_DOUBLE_EQ(to_degrees(grad), 180);
    EXPECT_DOUBLE_EQ(to_radians(grad), k_pi);
}

TEST(SvgBoolean, KeywordsAndDigits)
{
    struct bool_case {
        const char16_t* text;
        bool digits;
        int expected; // 0, 1 or -error
    };
    // Keywords ignore letter case, leading spaces are skipped, and text after a complete keyword
    // is left alone ("True!"). Digits count only when the flag allows them. A partial keyword like
    // "tru" fails with 101.
    const bool_case cases[] = {{u"true", false, 1},   {u" FALSE", false, 0}, {u"True!", false, 1},
                               {u"1", true, 1},       {u"0", true, 0},       {u"1", false, -101},
                               {u"yes", false, -101}, {u"", false, -101},    {u"tru", false, -101}};
    for (const auto& c : cases) {
        const std::u16string_view t(c.text);
        const char16_t* p = t.data();
        bool v = false;
        const int error = error_of([&] { v = parse_boolean(p, t.data() + t.size(), c.digits); });
        if (c.expected < 0) {
            EXPECT_EQ(error, -c.expected) << narrow(t);
        } else {
            EXPECT_EQ(v, c.expected == 1) << narrow(t);
        }
    }
    // The attribute stores a single byte and does not take the digit form.
    EXPECT_EQ(record(elem::svg, attr::external_resources_required, u"true"), byte_buffer{1});
    EXPECT_TRUE(record(elem::svg, attr::external_resources_required, u"1").empty());
}

// ---------------------------------------------------------------------------
// Lists

TEST(SvgLists, NumberAndLengthLists)
{
    std::vector<double> numbers;
    // Whitespace and commas both separate, and an empty item between two commas is tolerated.
    const std::u16string_view text = u" 1,2 ,, 3\t-4e+1 ";
    const char16_t* p = text.data();
    parse_number_list(p, text.data() + text.size(), numbers);
    EXPECT_EQ(numbers, (std::vector<double>{1, 2, 3, -40}));

    // Text with no number at all is 101, while a non-number after valid ones is 102.
    for (const char16_t* bad : {u"", u" , "}) {
        std::vector<double> out;
        const std::u16string_view t(bad);
        const char16_t* q = t.data();
        EXPECT_EQ(error_of([&] { parse_number_list(q, t.data() + t.size(), out); }), 101);
    }
    std::vector<double> out;
    const std::u16string_view junk = u"1 2 x";
    const char16_t* q = junk.data();
    EXPECT_EQ(error_of([&] { parse_number_list(q, junk.data() + junk.size(), out); }), 102);

    std::vector<length_value> lengths;
    const std::u16string_view lt = u"10 20% 3em,4";
    q = lt.data();
    parse_length_list(q, lt.data() + lt.size(), lengths);
    ASSERT_EQ(lengths.size(), 4u);
    EXPECT_EQ(lengths[1].unit, unit_percent);
    EXPECT_EQ(lengths[2].unit, unit_em);
    // A unitless list item gets unit_px, like a single length.
    EXPECT_EQ(lengths[3].unit, unit_px);
}

TEST(SvgLists, AttributesByElement)
{
    // "x" on text is a coordinate list, on rect a single length, on
    // fePointLight a plain number.
    byte_buffer list = doubles({1});
    list.push_back(unit_px);
    byte_buffer second = doubles({2});
    second.push_back(unit_percent);
    list.insert(list.end(), second.begin(), second.end());
    EXPECT_EQ(record(elem::text, attr::x, u"1 2%"), list);
    EXPECT_EQ(record(elem::tspan, attr::dy, u"1,2%"), list);
    // On rect the same text yields a single length record.
    EXPECT_EQ(record(elem::rect, attr::x, u"1 2%").size(), k_length_size);
    EXPECT_EQ(record(elem::fe_point_light, attr::x, u"1.5"), doubles({1.5}));
    EXPECT_EQ(record(elem::fe_offset, attr::dx, u"3").size(), k_length_size);
    EXPECT_TRUE(record(elem::rect, attr::dx, u"3").empty()); // no value defined there
    EXPECT_TRUE(record(elem::text, attr::x, u"1 q").empty());

    // "rotate" elsewhere than animateMotion: degrees stored as radians.
    EXPECT_EQ(record(elem::text, attr::rotate, u"0 180,90"), doubles({0, k_pi, k_pi / 2}));
}

// ---------------------------------------------------------------------------
// Transforms

TEST(SvgTransform, ListsAndErrors)
{
    struct transform_case {
        const char16_t* text;
        affine_matrix m;
        int error;
    };
    // tan(45°) = 1, the c term of skewX(45).
    const double t45 = 1.0;
    // Matrices list a, b, c, d, e, f. In "scale(2),translate(10,0)" the translation is applied
    // inside the scaled frame, so e = 2·10 = 20. Error codes: 110 for malformed or degenerate
    // lists (zero scale, missing parenthesis, extra arguments, overflow to infinity), 112 for a
    // wrong argument count, 111 for an unknown name, 101 for empty text and 102 for a number with
    // a unit.
    const transform_case cases[] = {
        {u"translate(10)", {1, 0, 0, 1, 10, 0}, 0},
        {u"translate(10,20)", {1, 0, 0, 1, 10, 20}, 0},
        {u"scale(2)", {2, 0, 0, 2, 0, 0}, 0},
        {u"scale(2 3)", {2, 0, 0, 3, 0, 0}, 0},
        {u"rotate(90)", {0, 1, -1, 0, 0, 0}, 0},
        {u"skewX(45)", {1, 0, t45, 1, 0, 0}, 0},
        {u"skewY(-45)", {1, -1, 0, 1, 0, 0}, 0},
        {u"SKEWx(45)", {1, 0, t45, 1, 0, 0}, 0},
        {u"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}, 0},
        {u"matrix(1,2,3,4,5,6)", {1, 2, 3, 4, 5, 6}, 0},
        // M1 * M2: the translation is scaled by nothing, the scale applies first.
        {u"translate(10,0) scale(2)", {2, 0, 0, 2, 10, 0}, 0},
        {u"scale(2),translate(10,0)", {2, 0, 0, 2, 20, 0}, 0},
        {u"  translate ( 1 , 2 )  ", {1, 0, 0, 1, 1, 2}, 0},
        {u"scale(0)", {}, 110},
        {u"scale(1 0)", {}, 110},
        {u"translate(1,2", {}, 110},
        {u"translate 1 2", {}, 110},
        {u"translate(1 2 3)", {}, 110},
        {u"matrix(1 0 0 1 5)", {}, 112},
        {u"rotate(1 2)", {}, 112},
        {u"skewX()", {}, 112},
        {u"skewZ(1)", {}, 111},
        {u"translate(1) foo(2)", {}, 111},
        {u"", {}, 101},
        {u" , ", {}, 101},
        {u"translate(1px)", {}, 102},
        {u"scale(1e+200) scale(1e+200)", {}, 110}, // overflows to infinity
    };
    for (const auto& c : cases) {
        affine_matrix m;
        EXPECT_EQ(error_of([&] { m = parse_transform_list(std::u16string_view(c.text)); }), c.error)
            << narrow(c.text);
        if (c.error) continue;
        // Exact comparison is safe here because each expected value is exactly representable.
        EXPECT_EQ(m.a, c.m.a) << narrow(c.text);
        EXPECT_EQ(m.b, c.m.b) << narrow(c.text);
        EXPECT_EQ(m.c, c.m.c) << narrow(c.text);
        EXPECT_EQ(m.d, c.m.d) << narrow(c.text);
        EXPECT_EQ(m.e, c.m.e) << narrow(c.text);
        EXPECT_EQ(m.f, c.m.f) << narrow(c.text);
    }
}

TEST(SvgTransform, RotateAroundCentre)
{
    // (20,10) is 10 to the right of the centre (10,10). A 90° turn puts it 10 below, at (10,20).
    const affine_matrix m = parse_transform_list(std::u16string_view(u"rotate(90 10 10)"));
    double x = 20, y = 10;
    map_point(m, x, y);
    EXPECT_NEAR(x, 10, 1e-12);
    EXPECT_NEAR(y, 20, 1e-12);
    const affine_matrix r = parse_transform_list(std::u16string_view(u"rotate(30)"));
    // cos 30° = √3/2 and sin 30° = 0.5.
    EXPECT_NEAR(r.a, std::sqrt(3.0) / 2, 1e-15);
    EXPECT_NEAR(r.b, 0.5, 1e-15);
}

TEST(SvgTransform, RecordLayoutAndElements)
{
    // A transform record is the six matrix doubles, a to f.
    EXPECT_EQ(record(elem::g, attr::transform, u"matrix(1 2 3 4 5 6)"), doubles({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(record(elem::linear_gradient, attr::gradient_transform, u"translate(3)"), doubles({1, 0, 0, 1, 3, 0}));
    EXPECT_TRUE(record(elem::svg, attr::transform, u"translate(3)").empty()); // svg takes no transform
    // A degenerate matrix leaves no record.
    EXPECT_TRUE(record(elem::g, attr::transform, u"scale(0)").empty());
    const byte_buffer r = record(elem::g, attr::transform, u"translate(1,2)");
    ASSERT_EQ(r.size(), k_matrix_size);
    EXPECT_EQ(get_matrix(r.data()).f, 2);
}

// ---------------------------------------------------------------------------
// Path data

namespace {

std::vector<path_segment> segments_of(const byte_buffer& r)
{
    std::vector<path_segment> out;
    path_stream_reader reader(r.data(), r.size());
    path_segment s;
    while (reader.next(s)) out.push_back(s);
    return out;
}

std::string commands_of(const byte_buffer& r)
{
    // Maps each command code to its letter by position, so the codes must follow this order
    // starting at 1. Index 0 prints '?'.
    static const char letters[] = "?MmLlHhVvCcSsQqTtAaZ";
    std::string s;
    for (const auto& seg : segments_of(r)) s += letters[seg.command];
    return s;
}

} // namespace

TEST(SvgPath, EveryCommandRecordBytes)
{
    // A path record is a bounding box of k_bbox_size bytes, then per segment a code byte and its
    // argument doubles. The arc rotation 90 is stored as pi/2, and its two flags are single bytes
    // placed between the rotation and the endpoint. Lowercase z is stored as path_Z.
    const byte_buffer r = record(elem::path, attr::d,
                                 u"M1 2 m3 4 L5 6 l7 8 H9 h10 V11 v12 C1 2 3 4 5 6 c1 2 3 4 5 6 S1 2 3 4 s1 2 3 4 "
                                 u"Q1 2 3 4 q1 2 3 4 T1 2 t1 2 A1 2 90 1 0 3 4 a1 2 0 0 1 3 4 Z z");
    // The bbox bytes are zero placeholders; the comparison skips them.
    byte_buffer expected = doubles({0, 0, 0, 0}); // bounding box, checked below
    const auto seg = [&](std::uint8_t code, std::initializer_list<double> args) {
        expected.push_back(code);
        const byte_buffer b = doubles(args);
        expected.insert(expected.end(), b.begin(), b.end());
    };
    seg(path_M, {1, 2});
    seg(path_m, {3, 4});
    seg(path_L, {5, 6});
    seg(path_l, {7, 8});
    seg(path_H, {9});
    seg(path_h, {10});
    seg(path_V, {11});
    seg(path_v, {12});
    seg(path_C, {1, 2, 3, 4, 5, 6});
    seg(path_c, {1, 2, 3, 4, 5, 6});
    seg(path_S, {1, 2, 3, 4});
    seg(path_s, {1, 2, 3, 4});
    seg(path_Q, {1, 2, 3, 4});
    seg(path_q, {1, 2, 3, 4});
    seg(path_T, {1, 2});
    seg(path_t, {1, 2});
    seg(path_A, {1, 2, k_pi / 2});
    expected.push_back(1); // large arc
    expected.push_back(0); // sweep
    for (std::uint8_t b : doubles({3, 4})) expected.push_back(b);
    seg(path_a, {1, 2, 0});
    expected.push_back(0);
    expected.push_back(1);
    for (std::uint8_t b : doubles({3, 4})) expected.push_back(b);
    seg(path_Z, {});
    seg(path_Z, {});
    ASSERT_EQ(r.size(), expected.size());
    EXPECT_TRUE(std::equal(r.begin() + k_bbox_size, r.end(), expected.begin() + k_bbox_size));
    EXPECT_EQ(commands_of(r), "MmLlHhVvCcSsQqTtAaZZ");
}

TEST(SvgPath, ImplicitCommandsAndErrors)
{
    struct path_case {
        const char16_t* text;
        const char* commands; // stored commands, or empty when rejected
        int error;
    };
    // After M, extra coordinate pairs become L (l after m), and numbers after Z start an implicit
    // L. Error 151 means the data starts with a command other than moveto, and 150 means it has no
    // command letter. A fault after at least one complete segment is not an error; the segments
    // before it are kept.
    const path_case cases[] = {
        {u"M 10 10 20 20", "ML", 0},
        {u"m 10 10 20 20", "Ml", 0},
        {u"M0 0 M10 10 L20 20", "MML", 0},
        {u"M0 0 m1 1 2 2", "Mml", 0},
        {u"M0 0 L1 1 2 2 3 3", "MLLL", 0},
        {u"M0 0 Z 5 5", "MZL", 0},
        {u"M0 0 z l 5 5", "MZl", 0},
        {u"M0 0 A 10 10 0 1 0 20 20", "MA", 0},
        {u"M0 0a10,10,0,1,0,20,20", "Ma", 0},
        {u"M0 0a10 10 0 1020 20", "Ma", 0}, // flags need no separators
        {u"M0,0,L,1,1", "ML", 0},
        {u"M0.5.5", "M", 0}, // 0.5 and .5
        {u"M-1-2", "M", 0},
        {u"M1e3,0L2E2-1e1", "ML", 0}, // exponents with or without a sign
        {u"M0 0 A 0 0 0 0 0 10 10", "MA", 0}, // zero radii are kept (drawn as a line)
        {u"L 10 10", "", 151},
        {u"10 10", "", 150},
        // A fault keeps the segments before the one that holds it.
        {u"M0 0 A -1 1 0 0 0 1 1", "M", 0},
        {u"M0 0 A 1 1 0 2 0 1 1", "M", 0},
        {u"M0 0 A 1 1 0 1", "M", 0},
        {u"M 0 0 L 10 10 x", "ML", 0},
        {u"M 0 0 L 10 10 L 150#80", "ML", 0},
        {u"M 0 0 L 10", "M", 0},
        {u"M 0 0 L", "M", 0},
        {u"M 0 0 Z 5 5 Q 1", "MZL", 0},
        // Nothing complete before the fault: rejected.
        {u"M 0", "", 101},
        {u"M x", "", 102},
        {u"", "", 101},
        {u"  ", "", 101},
        {u"M 1e+400 0", "", 102},
        {u"M 1e+308 0 l 1e+308 0", "", 102}, // finite numbers, infinite extent
    };
    for (const auto& c : cases) {
        // The 0xAA sentinel checks that the parser appends after existing bytes and leaves the
        // buffer untouched when it throws.
        byte_buffer out{0xAA};
        const std::u16string_view t(c.text);
        const char16_t* p = t.data();
        EXPECT_EQ(error_of([&] { parse_path_data(p, t.data() + t.size(), out); }), c.error) << narrow(t);
        if (c.error) {
            EXPECT_EQ(out, byte_buffer{0xAA}) << "rejected data leaves the buffer as it was: " << narrow(t);
            EXPECT_TRUE(record(elem::path, attr::d, t).empty());
            continue;
        }
        // The sentinel is dropped before the record is read.
        const byte_buffer r(out.begin() + 1, out.end());
        EXPECT_EQ(commands_of(r), c.commands) << narrow(t);
    }
}

TEST(SvgPath, DenseDataOutgrowsTheFirstGuess)
{
    // One-character numbers make records several times longer than their
    // text: the output must grow on the way and match the same data spaced out.
    for (const bool points : {false, true}) {
        // The dense form is "M0,1,2,…" and the spaced form puts two spaces on each side of every
        // digit. Both must produce identical bytes.
        std::u16string dense = points ? u"" : u"M";
        std::u16string spaced = points ? u"" : u"M ";
        for (int i = 0; i < 3000; ++i) {
            const char16_t digit = static_cast<char16_t>(u'0' + i % 10);
            dense += i ? u"," : u"";
            dense += digit;
            spaced += u"  ";
            spaced += digit;
            spaced += u"  ";
        }
        byte_buffer a{0x55}, b{0x55};
        const char16_t* p = dense.data();
        const char16_t* q = spaced.data();
        if (points) {
            parse_points(p, dense.data() + dense.size(), a);
            parse_points(q, spaced.data() + spaced.size(), b);
        } else {
            parse_path_data(p, dense.data() + dense.size(), a);
            parse_path_data(q, spaced.data() + spaced.size(), b);
        }
        EXPECT_EQ(p, dense.data() + dense.size());
        // 3000 digits make 1500 pairs. In path mode each pair is one code byte plus two doubles
        // (17 bytes) for one implicit-L segment after the first M; points store the doubles alone.
        // The sentinel and bbox are added on top.
        const std::size_t expected = 1 + k_bbox_size + (points ? 0 : 1500) + 3000 * 8;
        EXPECT_EQ(a.size(), expected) << points;
        EXPECT_EQ(a, b) << points;
        if (!points) {
            EXPECT_EQ(segments_of(byte_buffer(a.begin() + 1, a.end())).size(), 1500u);
        }
    }
}

TEST(SvgPath, BoundingBox)
{
    struct bbox_case {
        const char16_t* text;
        rect box;
    };
    // Boxes are x1, y1, x2, y2. For the cubic, y = 30·t(1-t), which peaks at 7.5 at t = 0.5. For
    // the quadratic, y = 20·t(1-t), which peaks at 5. With radius 1 and a chord of 10, the arc
    // radii are scaled to 5, giving the same half circle as radius 5.
    const bbox_case cases[] = {
        {u"M10 20 L30 5", {10, 5, 30, 20}},
        {u"m10 20 l20 -15 h-25 v40", {5, 5, 30, 45}},
        {u"M0 0 C0 10 10 10 10 0", {0, 0, 10, 7.5}},       // cubic extreme at t = 0.5
        {u"M0 0 Q5 10 10 0", {0, 0, 10, 5}},               // quadratic extreme
        {u"M0 0 Q5 10 10 0 T20 0", {0, -5, 20, 5}},         // reflected control point
        {u"M0 0 A5 5 0 0 1 10 0", {0, -5, 10, 0}},          // upper half circle (y down)
        {u"M0 0 A5 5 0 0 0 10 0", {0, 0, 10, 5}},
        {u"M0 0 A1 1 0 0 1 10 0", {0, -5, 10, 0}},          // radii scaled up to reach
        {u"M0 0 A0 0 0 0 1 10 10", {0, 0, 10, 10}},
        {u"M5 5 z m1 1", {5, 5, 6, 6}},
    };
    for (const auto& c : cases) {
        const byte_buffer r = record(elem::path, attr::d, c.text);
        ASSERT_GE(r.size(), k_bbox_size) << narrow(c.text);
        const rect b = get_bbox(r.data());
        EXPECT_NEAR(b.x1, c.box.x1, 1e-9) << narrow(c.text);
        EXPECT_NEAR(b.y1, c.box.y1, 1e-9) << narrow(c.text);
        EXPECT_NEAR(b.x2, c.box.x2, 1e-9) << narrow(c.text);
        EXPECT_NEAR(b.y2, c.box.y2, 1e-9) << narrow(c.text);
    }
}

TEST(SvgPath, ReaderStopsAtTruncatedData)
{
    byte_buffer r = record(elem::path, attr::d, u"M1 2 L3 4");
    // Dropping the last byte truncates the L segment, so the reader keeps only M.
    r.pop_back();
    EXPECT_EQ(commands_of(r), "M");
    byte_buffer unknown = doubles({0, 0, 0, 0});
    unknown.push_back(42);
    // An unknown code 42 stops the reader before any segment.
    EXPECT_EQ(commands_of(unknown), "");
    // An arc holds five doubles and two flag bytes (5·8 + 2 = 42), while C holds six doubles (48).
    EXPECT_EQ(path_argument_bytes(path_A), 42u);
    EXPECT_EQ(path_argument_bytes(path_Z), 0u);
    EXPECT_EQ(path_argument_bytes(path_C), 48u);
}

// ---------------------------------------------------------------------------
// Points, viewBox, preserveAspectRatio

TEST(SvgPoints, RecordAndErrors)
{
    // The record starts with the bounding box as doubles (min x, min y, max x, max y = 0, -10, 20,
    // 5), then the coordinates.
    EXPECT_EQ(record(elem::polyline, attr::points, u"0,0 10,-10 20,5"),
              doubles({0, -10, 20, 5, 0, 0, 10, -10, 20, 5}));
    struct points_case {
        const char16_t* text;
        int error;
    };
    // A fault keeps the points before it, and a lone last coordinate is dropped.
    EXPECT_EQ(record(elem::polyline, attr::points, u"0,0 10,10 20"), doubles({0, 0, 10, 10, 0, 0, 10, 10}));
    EXPECT_EQ(record(elem::polyline, attr::points, u"1 2 x 3"), doubles({1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(record(elem::polyline, attr::points, u"1 2 3 4 5 x"), doubles({1, 2, 3, 4, 1, 2, 3, 4}));
    // A lone coordinate with nothing complete before it is 161. A fault before the first full pair
    // ("1 x 3") is 102. Either way, out stays empty.
    for (const auto& c : {points_case{u"20", 161}, points_case{u"", 101}, points_case{u" ,", 101},
                          points_case{u"1 x 3", 102}}) {
        byte_buffer out;
        const std::u16string_view t(c.text);
        const char16_t* p = t.data();
        EXPECT_EQ(error_of([&] { parse_points(p, t.data() + t.size(), out); }), c.error) << narrow(t);
        EXPECT_TRUE(out.empty());
    }
}

TEST(SvgViewBox, FourNumbers)
{
    // Zero width and height are accepted. Negative sizes, a count other than four and empty text
    // are all refused, each reported as 192.
    EXPECT_EQ(record(elem::svg, attr::view_box, u"0 0 100 50"), doubles({0, 0, 100, 50}));
    EXPECT_EQ(record(elem::svg, attr::view_box, u"0,0,0,0"), doubles({0, 0, 0, 0}));
    EXPECT_EQ(record(elem::svg, attr::view_box, u" -5,-5 10\t10 "), doubles({-5, -5, 10, 10}));
    for (const char16_t* bad : {u"0 0 100", u"0 0 -1 10", u"0 0 1 -1", u"0 0 1 1 1", u""}) {
        EXPECT_TRUE(record(elem::svg, attr::view_box, bad).empty()) << narrow(bad);
        const std::u16string_view t(bad);
        const char16_t* p = t.data();
        EXPECT_EQ(error_of([&] { parse_view_box(p, t.data() + t.size()); }), 192) << narrow(bad);
    }
}

TEST(SvgAspectRatio, Words)
{
    struct par_case {
        const char16_t* text;
        std::uint8_t align, meet;
    };
    // The first byte is the alignment and the second is 1 for slice. A leading "defer" is skipped.
    // An unknown or missing alignment gives the same 5 as empty text, and an unknown second word
    // counts as meet. ';' and ',' separate words. Words are cut at 31 characters, so the last row
    // reads 31 a's and then "slice".
    const par_case cases[] = {
        {u"defer xMinYMax slice", 7, 1},
        {u"XMINYMIN", 1, 0},
        {u"foo", 5, 0},
        {u"", 5, 0},
        {u"none slice", 0, 0},
        {u"xMaxYMax;slice", 9, 1},
        {u"xMidYMax,meet", 8, 0},
        {u"foo slice", 5, 1},
        {u"xMinYMid bogus", 4, 0},
        {u"defer", 5, 0},
        {u"xMinYMin slice extra words", 1, 1},
        // A 31-character cut: the rest of a long word is the next word.
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaslice", 5, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record(elem::svg, attr::preserve_aspect_ratio, c.text), (byte_buffer{c.align, c.meet}))
            << narrow(c.text);
    }
}

// ---------------------------------------------------------------------------
// Dispatch of the remaining layouts

TEST(SvgAttributes, SmallLayouts)
{
    // A percentage is divided by 100, and the stop offset is clamped to [0, 1]. feFuncR keeps 1.5
    // unclamped.
    EXPECT_EQ(record(elem::stop, attr::offset, u"50%"), doubles({0.5}));
    EXPECT_EQ(record(elem::stop, attr::offset, u"1.5"), doubles({1}));
    EXPECT_EQ(record(elem::stop, attr::offset, u"-3"), doubles({0}));
    EXPECT_EQ(record(elem::fe_func_r, attr::offset, u"1.5"), doubles({1.5}));
    // -3 is stored as a 32-bit little-endian two's complement value, FD FF FF FF.
    EXPECT_EQ(record(elem::fe_turbulence, attr::num_octaves, u"-3"), (byte_buffer{0xFD, 0xFF, 0xFF, 0xFF}));
    // attributeName stores the named attribute's 16-bit id. A prefixed name is refused.
    EXPECT_EQ(record(elem::animate, attr::attribute_name, u"stroke-width"), (byte_buffer{207, 0}));
    EXPECT_TRUE(record(elem::animate, attr::attribute_name, u"xlink:href").empty());
    // unicode stores each code point as 32 bits, so é becomes E9 00 00 00.
    EXPECT_EQ(record(elem::glyph, attr::unicode, u"f\u00e9"), (byte_buffer{'f', 0, 0, 0, 0xE9, 0, 0, 0}));
    EXPECT_EQ(record(elem::animate, attr::calc_mode, u"Spline"), byte_buffer{3});
    EXPECT_TRUE(record(elem::animate, attr::calc_mode, u"bogus").empty());
    EXPECT_EQ(record(elem::rect, attr::stroke_miterlimit, u"4").size(), 0u); // presentation: not handled here
    // The leading 2.5 is kept and the junk after it is dropped.
    EXPECT_EQ(record(elem::fe_gaussian_blur, attr::std_deviation, u"2.5 junk"), doubles({2.5}));
    EXPECT_TRUE(record(elem::rect, attr::class_, u"a b").empty());
}

TEST(SvgAttributes, GrammarDispatch)
{
    struct grammar_case {
        svg_element_id element;
        svg_attribute_id attribute;
        value_grammar grammar;
    };
    // The same attribute maps to different grammars depending on the element, and unknown ids (0,
    // 999) are not parsed.
    const grammar_case cases[] = {
        {elem::rect, attr::fill, value_grammar::presentation},
        {elem::animate, attr::fill, value_grammar::keyword},
        {elem::font_face, attr::font_weight, value_grammar::not_parsed},
        {elem::text, attr::font_weight, value_grammar::presentation},
        {elem::use, attr::xlink_href, value_grammar::iri_reference},
        {elem::a, attr::xlink_href, value_grammar::not_parsed},
        {elem::svg, attr::system_language, value_grammar::test_result},
        {elem::rect, attr::style, value_grammar::inline_style},
        {elem::rect, attr::onclick, value_grammar::not_parsed},
        {elem::style, attr::type, value_grammar::not_parsed},
        {elem::fe_color_matrix, attr::type, value_grammar::keyword},
        {elem::glyph_ref, attr::dx, value_grammar::length},
        {elem::a, attr::x, value_grammar::length_list},
        {elem::path, attr::d, value_grammar::path_data},
        {elem::rect, 0, value_grammar::not_parsed},
        {elem::rect, 999, value_grammar::not_parsed},
        {elem::rect, attr::xml_space, value_grammar::keyword},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attribute_grammar(c.element, c.attribute), c.grammar) << c.element << "/" << c.attribute;
}

TEST(SvgAttributes, FontFamilyText)
{
    // Unquoted text is wrapped whole in single quotes. Text that already starts with a quote is
    // returned unchanged. An apostrophe inside is escaped with a backslash.
    EXPECT_EQ(font_family_attribute_text(u"Arial, sans-serif"), u"'Arial, sans-serif'");
    EXPECT_EQ(font_family_attribute_text(u"'Arial', sans-serif"), u"'Arial', sans-serif");
    EXPECT_EQ(font_family_attribute_text(u"Bob's Font"), u"'Bob\\'s Font'");
}

TEST(SvgAttributes, NoRecordHoldsNanOrInfinity)
{
    // Random text over the characters the grammars care about: whatever is
    // stored must decode to finite doubles.
    const char16_t alphabet[] = u"0123456789+-.eE ,MmLlCcAaZzHhVvQqSsTt()%pxinmsctrolaeg";
    // The count excludes the string's terminating null.
    const std::size_t n = std::size(alphabet) - 1;
    std::mt19937 rng(7);
    const std::pair<svg_element_id, svg_attribute_id> targets[] = {
        {elem::path, attr::d}, {elem::polygon, attr::points}, {elem::g, attr::transform},
        {elem::svg, attr::view_box}, {elem::rect, attr::width}, {elem::text, attr::x}};
    for (int i = 0; i < 20000; ++i) {
        std::u16string text;
        const int len = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) text += alphabet[rng() % n];
        // Every third input is prefixed with a moveto near the top of the double range, so
        // relative segments can push coordinates or the box toward overflow.
        if (i % 3 == 0) text = u"M1e+307 1e+307" + text;
        const auto& t = targets[i % std::size(targets)];
        byte_buffer out;
        // Inputs that leave nothing stored are skipped. Only stored records are checked for finite
        // values.
        if (!parse_attribute(t.first, t.second, text, out)) continue;
        if (t.second == attr::d) {
            path_stream_reader reader(out.data(), out.size());
            const rect b = reader.bbox();
            ASSERT_TRUE(std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2))
                << narrow(text);
            path_segment s;
            while (reader.next(s))
                for (double v : s.args) ASSERT_TRUE(std::isfinite(v)) << narrow(text);
        } else if (t.second == attr::width || t.second == attr::x) {
            // Length records are read in k_length_size steps, checking the leading double of each.
            for (std::size_t k = 0; k + k_length_size <= out.size(); k += k_length_size)
                ASSERT_TRUE(std::isfinite(get_double(out.data() + k))) << narrow(text);
        } else {
            // viewBox, transform and points records are plain doubles, so they are read in 8-byte
            // steps.
            for (std::size_t k = 0; k + 8 <= out.size(); k += 8)
                ASSERT_TRUE(std::isfinite(get_double(out.data() + k))) << narrow(text);
        }
    }
}
