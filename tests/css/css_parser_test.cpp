/*
 * Tests the CSS parser through the events it sends a recording handler and the error codes it
 * reports. It covers declaration lists with recovery, single property values turned into lexical
 * unit chains, whole style sheets with at-rules, error positions, bounded handling of hostile
 * input, and media and selector lists. describe_value flattens a value chain into compact text so
 * each expectation fits in one string. sheet and declarations each run a fresh parser, with one
 * recorder acting as both content and error handler, and return what it collected.
 */
#include "css_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace morvane;
using namespace morvane::css;
using css_test::recorder;
using css_test::u16;

namespace css_test {

// Compact text of a value chain: units separated by spaces, functions with
// their parameters in parentheses.
std::string describe_value(const lexical_unit* u)
{
    // Follows the next links and recurses into params for function-like units, printed as f
    // followed by the numeric type. Units not named in the switch print as type:real_value, so
    // '10px' appears as 18:10.
    std::string s;
    for (; u; u = u->next) {
        if (!s.empty()) s += ' ';
        char buf[64];
        switch (u->type) {
        case lu_operator_comma: s += ","; break;
        case lu_operator_slash: s += "/"; break;
        case lu_inherit: s += "inherit"; break;
        case lu_integer: std::snprintf(buf, sizeof buf, "int:%d", u->int_value); s += buf; break;
        case lu_ident: s += "id:" + u8(u->text()); break;
        case lu_string_value: s += "str:" + u8(u->text()); break;
        case lu_uri: s += "uri:" + u8(u->text()); break;
        case lu_dimension: std::snprintf(buf, sizeof buf, "dim:%g", u->real_value); s += buf + u8(u->text()); break;
        case lu_rgbcolor:
        case lu_function:
        case lu_attr:
        case lu_rect_function:
        case lu_counter_function:
        case lu_counters_function:
            std::snprintf(buf, sizeof buf, "f%d", u->type);
            s += buf;
            s += "(" + describe_value(u->params) + ")";
            break;
        default: std::snprintf(buf, sizeof buf, "%d:%g", u->type, u->real_value); s += buf; break;
        }
    }
    return s;
}

} // namespace css_test

namespace {

struct parsed {
    std::vector<std::string> events;
    std::vector<int> errors;
};

parsed sheet(const std::string& text)
{
    css_parser p;
    recorder r;
    p.set_handler(&r);
    p.set_error_handler(&r);
    p.parse_style_sheet(u16(text));
    return {r.events, r.errors};
}

parsed declarations(const std::string& text)
{
    css_parser p;
    recorder r;
    p.set_handler(&r);
    p.set_error_handler(&r);
    p.parse_style_declaration(u16(text));
    return {r.events, r.errors};
}

using strings = std::vector<std::string>;

TEST(CssParser, DeclarationListEventsAndRecovery)
{
    struct test_case {
        const char* text;
        strings events;
        std::vector<int> errors;
    } cases[] = {
        {"fill: red !important", {"fill=id:red !"}, {}},
        {"fill: red ! IMPORTANT", {"fill=id:red !"}, {}},
        {"fill: red; ; stroke: blue", {"fill=id:red", "stroke=id:blue"}, {}},
        {"fill red; stroke: blue", {}, {15}},
        {"fill: ; stroke: blue", {"stroke=id:blue"}, {17}},
        {"fill: #abcd; stroke: blue", {"stroke=id:blue"}, {20}},
        {"fill: rgb(10%, 0, 0); stroke: blue", {"stroke=id:blue"}, {30}},
        {"fill: red blue) ; x: 1", {"x=int:1"}, {14}},
        {"a: 99999999999; b: -2147483648", {"b=int:-2147483648"}, {18}},
        {"a: attr(1); b: attr(x)", {"b=f38(id:x)"}, {34}},
        {"a: 'unterminated", {}, {10}},
        {"a: 'line\nbreak; b: 1", {"b=int:1"}, {11}},
        {"a: {x;y} z; b: 1", {"b=int:1"}, {17}},
        {"a: 1 } b: 2", {}, {14, 13}},
        {"/* c */ a /* d */ : 1 /* e", {"a=int:1"}, {10}},
        // Each name stands alone, whatever the one before it; escapes split runs.
        {"stroke-dashoffset: 1; x: 2; st\\72 oke-w\\69 dth: 3",
         {"stroke-dashoffset=int:1", "x=int:2", "stroke-width=int:3"}, {}},
        // A decoded name stays intact while a decoded value is read after it.
        {"f\\69 ll: \\72 ed 'b\\6c ue'; stroke: u\\72l(#\\67)",
         {"fill=id:red str:blue", "stroke=uri:#g"}, {}},
    };
    // A bad value drops only its own declaration, but a missing colon loses the rest of the list
    // ('fill red; stroke: blue' yields nothing). A trailing '!' in an event marks the important
    // flag, whose keyword is matched without regard to case. An integer beyond int range is
    // refused, while -2147483648 fits.
    for (const auto& c : cases) {
        const parsed r = declarations(c.text);
        EXPECT_EQ(r.events, c.events) << c.text;
        EXPECT_EQ(r.errors, c.errors) << c.text;
    }
}

TEST(CssParser, ValueUnits)
{
    struct test_case {
        const char* text;
        const char* units;  // empty: no value
    } cases[] = {
        {"10px 20px", "18:10 18:20"},
        {"1px, 2px", "18:1 , 18:2"},
        {"1/2", "int:1 / int:2"},
        {"inherit", "inherit"},
        {"Inherit", "inherit"},
        {"inheritx", "id:inheritx"},
        {"-1.5em +2ex 50% .5", "16:-1.5 17:2 24:50 15:0.5"},
        {"1in 2cm 3mm 4pt 5pc", "19:1 20:2 21:3 22:4 23:5"},
        {"1DEG 2grad 3rad 4ms 5s 6Hz 7khz", "29:1 30:2 31:3 32:4 33:5 34:6 35:7"},
        {"3furlongs", "dim:3furlongs"},
        {"1.5e+2 1e5 1E-1px 2e1px 1em 12345678901234567890.5", "15:150 15:100000 18:0.1 18:20 16:1 15:1.23457e+19"},
        {"1e+999", ""},
        {"#abc", "f28(int:170 , int:187 , int:204)"},
        {"#A0b1C2", "f28(int:160 , int:177 , int:194)"},
        {"rgb(300, -5, 0)", "f28(int:255 , int:0 , int:0)"},
        {"RGB( 10% ,200%,0%)", "f28(24:10 , 24:100 , 24:0)"},
        {"url(#g) red", "uri:#g id:red"},
        {"url( 'a b.svg' )", "uri:a b.svg"},
        {"\"it\\'s\" 'x\\\ny'", "str:it's str:xy"},
        {"f(1, g(2)) counter(a) counters(a, '.') rect(1px 2px 3px 4px)",
         "f42(int:1 , f42(int:2)) f26(id:a) f27(id:a , str:.) f39(18:1 18:2 18:3 18:4)"},
        {"\\66 oo", "id:foo"},
        {"a\\62 c-d\\65 f g\\,h", "id:abc-def id:g,h"},
        {"url(a\\62 c) url(x\\29 y)", "uri:abc uri:x)y"},
        {"a-1 Func(2) URL(b) uRl( c )", "id:a-1 f42(int:2) uri:b uri:c"},
        {"u+20", ""}, // a unicode range is no value
        {"", ""},
        {"#ff00", ""},
        {"rgb(1, 2)", ""},
        {"rgb(1.5, 2, 3)", ""},
        {"red !important", ""},
    };
    css_parser p;
    // Hex colours become the rgb function with each digit doubled (#abc gives 0xaa=170, 0xbb=187,
    // 0xcc=204). Integer components clamp to 0..255 and percentages to 100. A non-integer
    // component, a two-argument rgb and 1e+999 yield no value at all, while a plain number too big
    // for an int becomes a real.
    for (const auto& c : cases) {
        const lexical_unit* v = p.parse_property_value(u16(c.text));
        EXPECT_EQ(css_test::describe_value(v), c.units) << c.text;
    }
}

TEST(CssParser, ValueUnitLimitAndNesting)
{
    css_parser p;
    recorder r;
    p.set_error_handler(&r);
    std::string v;
    // 128 units are accepted; one more makes 129, and the value is refused with one error.
    for (int i = 0; i < 128; ++i) v += "1 ";
    EXPECT_NE(p.parse_property_value(u16(v)), nullptr);
    v += "1";
    EXPECT_EQ(p.parse_property_value(u16(v)), nullptr);
    // The error list holds only that refusal, since the 128-unit value raised none.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], 101);

    std::string deep;
    // 10 000 nested function calls are refused with the same code as the unit limit, while bare
    // parentheses report a different one.
    for (int i = 0; i < 10000; ++i) deep += "f(";
    EXPECT_EQ(p.parse_property_value(u16(deep)), nullptr);
    EXPECT_EQ(r.errors.back(), 101);

    std::string parens(10000, '(');
    EXPECT_EQ(p.parse_property_value(u16(parens)), nullptr);
    EXPECT_EQ(r.errors.back(), 17);
}

TEST(CssParser, StyleSheetEvents)
{
    struct test_case {
        const char* text;
        strings events;
        std::vector<int> errors;
    } cases[] = {
        {"rect { fill: red } @media print { rect { fill: blue } } circle { fill: green }",
         {"start-doc", "rule [rect]", "fill=id:red", "end-rule", "media print", "rule [rect]", "fill=id:blue",
          "end-rule", "end-media", "rule [circle]", "fill=id:green", "end-rule"},
         {}},
        {"@charset \"utf-8\"; @import url(a.css); @import 'b.css' screen, print; a{}",
         {"start-doc", "import a.css all", "import b.css screen print", "rule [a]", "end-rule"},
         {}},
        {"a{} @import 'late.css'; b{}", {"start-doc", "rule [a]", "end-rule", "rule [b]", "end-rule"}, {13}},
        {"@charset; a{}", {"start-doc", "rule [a]", "end-rule"}, {45}},
        {"@charset 'x' a{} b{}", {"start-doc", "rule [b]", "end-rule"}, {16}},
        {"<!-- a { x: 1 } --> @foo bar; b{}",
         {"start-doc", "rule [a]", "x=int:1", "end-rule", "ignorable @foo bar;", "rule [b]", "end-rule"},
         {}},
        {"@unknown { x { y } } a{}", {"start-doc", "ignorable @unknown { x { y } }", "rule [a]", "end-rule"}, {}},
        {"@page :first { margin: 1in } @font-face { font-family: x }",
         {"start-doc", "page :first", "margin=19:1", "end-page", "font-face", "font-family=id:x", "end-font-face"},
         {}},
        // Selector errors drop the whole rule.
        {"a!b { fill: red } c { fill: blue }", {"start-doc", "rule [c]", "fill=id:blue", "end-rule"}, {11}},
        {"a, ::b { x: 1 } c{}", {"start-doc", "rule [c]", "end-rule"}, {13}},
        // A bad value drops one declaration; a missing colon ends the rule.
        {"a { x: ; y: 1 } b { p q; r: 2 } c { s: 3 }",
         {"start-doc", "rule [a]", "y=int:1", "end-rule", "rule [b]", "end-rule", "rule [c]", "s=int:3", "end-rule"},
         {17, 15}},
        {"@media print { a!b { x: 1 } c { y: 2 } } d { z: 3 }",
         {"start-doc", "media print", "rule [c]", "y=int:2", "end-rule", "end-media", "rule [d]", "z=int:3",
          "end-rule"},
         {11}},
        {"@media print a{}", {"start-doc"}, {21}},
        {"a { x: 1", {"start-doc", "rule [a]", "x=int:1", "end-rule"}, {10}},
        {"a { x: 'open", {"start-doc", "rule [a]", "end-rule"}, {10, 10}},
        {"/* open comment", {"start-doc"}, {10}},
        {"a[x=\"1\"] > b + c:first-child, d:lang(en) e:first-line { }",
         {"start-doc", "rule [a[x=\"1\"] > b + c:first-child] [d:lang(en) e:first-line]", "end-rule"},
         {}},
    };
    // @import is accepted only before rules, and its media default to all. Unknown at-rules arrive
    // as ignorable text. A selector error drops its whole rule, even inside @media, and a sheet
    // that ends inside a block still closes the open rule.
    for (const auto& c : cases) {
        const parsed r = sheet(c.text);
        EXPECT_EQ(r.events, c.events) << c.text;
        EXPECT_EQ(r.errors, c.errors) << c.text;
    }
}

TEST(CssParser, ErrorPositions)
{
    css_parser p;
    struct collect : css_error_handler {
        std::vector<css_parse_exception> errors;
        void error(const css_parse_exception& e) override { errors.push_back(e); }
    } errors;
    p.set_error_handler(&errors);
    p.parse_style_sheet(u"a{}\r\nb{}\rc {\n  x: ;}");
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.errors[0].code, 17);
    EXPECT_EQ(errors.errors[0].line, 4);
    EXPECT_EQ(errors.errors[0].column, 6);
    EXPECT_EQ(errors.errors[0].token, u";");
}

TEST(CssParser, HostileInputsStayBounded)
{
    recorder r;
    css_parser p;
    p.set_handler(&r);
    p.set_error_handler(&r);

    // 10 000 nested blocks and parentheses.
    p.parse_style_sheet(u16(std::string(10000, '{') + std::string(10000, '}') + " a { x: 1 }"));
    EXPECT_EQ(r.events.back(), "end-rule");
    // The recorder keeps events across parses, so each later check clears them first.
    r.events.clear();
    // An unclosed run of parentheses drops only x; y: 2 still arrives.
    p.parse_style_sheet(u16("a { x: " + std::string(10000, '(') + "; y: 2 }"));
    EXPECT_EQ(r.events, (strings{"start-doc", "rule [a]", "y=int:2", "end-rule"}));

    // A selector with 10 000 compound parts is dropped; the next rule survives.
    std::string sel;
    for (int i = 0; i < 10000; ++i) sel += "a ";
    r.events.clear();
    p.parse_style_sheet(u16(sel + "{ x: 1 } b { y: 2 }"));
    EXPECT_EQ(r.events, (strings{"start-doc", "rule [b]", "y=int:2", "end-rule"}));
    std::string conditions = "a";
    for (int i = 0; i < 10000; ++i) conditions += ".c";
    r.events.clear();
    p.parse_style_sheet(u16(conditions + "{ x: 1 } b { y: 2 }"));
    EXPECT_EQ(r.events, (strings{"start-doc", "rule [b]", "y=int:2", "end-rule"}));

    // A 1 MB declaration list.
    std::string big;
    while (big.size() < (1u << 20)) big += "fill: red; stroke-width: 2px; bad: ((; ";
    r.events.clear();
    p.parse_style_declaration(u16(big));
    // Each 39-character chunk yields two good declarations and loses the bad one, so the count is
    // even; 2^20/39 is about 26 887 chunks, or about 53 800 events, above the 40 000 floor.
    EXPECT_EQ(r.events.size() % 2, 0u);
    EXPECT_GT(r.events.size(), 40000u);
}

TEST(CssParser, StyleSheetFromACharacterReader)
{
    recorder r;
    css_parser p;
    p.set_handler(&r);
    p.set_error_handler(&r);
    const std::u16string text = u"a { x: 1 }\nb { y: }";
    // A memory reader over the same UTF-16 text must produce the same events as a string input.
    string_reader_memory reader(text.data(), text.size());
    p.parse_style_sheet(&reader);
    EXPECT_EQ(r.events, (strings{"start-doc", "rule [a]", "x=int:1", "end-rule", "rule [b]", "end-rule"}));
    EXPECT_EQ(r.errors, (std::vector<int>{17}));
    // A null reader fails at once with code 1, and that code also reaches the error handler.
    EXPECT_EQ(p.parse_style_sheet(nullptr).code, 1);
    EXPECT_EQ(r.errors.back(), 1);
}

TEST(CssParser, MediaListsAndSelectorText)
{
    css_parser p;
    // Entries are split on commas with surrounding spaces trimmed, and names keep their case.
    EXPECT_EQ(p.parse_media(u" screen , Print,tv"), (media_list{u"screen", u"Print", u"tv"}));
    // Without a comma the list stops after the first name.
    EXPECT_EQ(p.parse_media(u"screen print"), (media_list{u"screen"}));
    auto list = p.parse_selectors(u"*, .a, #b, [c], [d~='e'], [f|=g], p:first-line");
    ASSERT_TRUE(list);
    std::string text;
    // Selector text is regenerated, so attribute values print in double quotes whatever quotes the
    // source used.
    for (const auto& s : *list) text += css_test::u8(s->text()) + "|";
    EXPECT_EQ(text, "*|.a|#b|[c]|[d~=\"e\"]|[f|=\"g\"]|p:first-line|");
    // A dangling combinator makes the whole list fail.
    EXPECT_EQ(p.parse_selectors(u"a >"), nullptr);
}

} // namespace
