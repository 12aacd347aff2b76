/*
 * Tests parsed CSS selectors against a small hand-built element tree from css_test. It covers
 * specificity values, matching of type, class, id, attribute, combinator and pseudo-class tests,
 * the cost of long descendant chains, and the attribute names a selector reads. Each test parses
 * its text through one_selector and then calls the selector's own methods.
 */
#include "css_test_util.h"

#include <gtest/gtest.h>

using namespace morvane::css;
using css_test::element;
using css_test::u16;

namespace {

// Parses a list that must hold exactly one selector and moves that selector out; the list comes
// back const, hence the const_cast. Returns null if parsing failed, after the EXPECT has recorded
// a failure.
std::unique_ptr<css_selector> one_selector(const char* text)
{
    css_parser p;
    auto list = p.parse_selectors(u16(text));
    EXPECT_TRUE(list && list->size() == 1) << text;
    if (!list || list->empty()) return nullptr;
    return std::move(const_cast<selector_list&>(*list)[0]);
}

TEST(CssSelectors, Specificity)
{
    struct test_case {
        const char* selector;
        std::uint32_t specificity;
    } cases[] = {
        {"#a.b > c:first-child", 0x10201},
        {"*", 0},
        {"p:first-line", 1},
        {"a b c", 3},
        {"[x]:lang(en)", 0x200},
        {"#a #b", 0x20000},
        {"a + *.c", 0x101},
    };
    // Ids count in units of 0x10000, classes, attributes and pseudo-classes in units of 0x100, and
    // type names in units of 1. '#a.b > c:first-child' has one id, two class-level parts (.b and
    // :first-child) and one type (c), giving 0x10201; '*' and the pseudo-element in 'p:first-line'
    // add nothing.
    for (const auto& c : cases) {
        auto s = one_selector(c.selector);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->specificity(), c.specificity) << c.selector;
    }
}

TEST(CssSelectors, Matching)
{
    // <svg><g class="a b" id="G" xml:lang="EN-gb"><rect lang="en-US"/><circle class="ab b"/></g>
    //   <text class="ab" lang="english"/></svg>
    element root;
    root.name = "svg";
    element* g = root.add("g", {{"class", "a b"}, {"id", "G"}, {"xml:lang", "EN-gb"}});
    element* rect = g->add("rect", {{"lang", "en-US"}});
    element* circle = g->add("circle", {{"class", "ab b"}});
    element* text = root.add("text", {{"class", "ab"}, {"lang", "english"}});
    css_test::tree t;

    struct test_case {
        const char* selector;
        const element* e;
        bool expected;
    } cases[] = {
        {"[class~=b]", g, true},       {"[class~=b]", circle, true},  {"[class~=b]", text, false},
        {".b", circle, true},          {".a.b", g, true},             {".a.c", g, false},
        {"[lang|=en]", rect, true},    {"[lang|=en]", text, true},    {"[lang=en]", rect, false},
        {"[lang]", rect, true},        {"[lang]", circle, false},     {":lang(en)", g, true},
        {":lang(en)", rect, false},    {"#G", g, true},               {"#g", g, false},
        {"svg rect", rect, true},      {"svg > rect", rect, false},   {"g > rect", rect, true},
        {"rect + circle", circle, true}, {"rect + circle", rect, false}, {"g + text", text, true},
        {"circle + text", text, false}, {"rect:first-child", rect, true}, {"circle:first-child", circle, false},
        {"svg:first-child", &root, false}, {"*", &root, true},         {"RECT", rect, false},
        {":hover", rect, false},       {"svg g rect", rect, true},    {"svg svg rect", rect, false},
        {"g rect", circle, false},     {"svg > g > circle", circle, true},
        {"rect:first-line", rect, false},
    };
    // The cases show that type names and ids compare case-sensitively ('RECT', '#g'), that :lang
    // reads xml:lang and ignores case ('EN-gb' matches en), and that :hover never matches here.
    for (const auto& c : cases) {
        auto s = one_selector(c.selector);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->match(t, c.e), c.expected) << c.selector;
    }

    // Pseudo-elements match only when asked for, and test the parent.
    auto first_line = one_selector("g:first-line");
    // Pseudo-element names compare without regard to case. The compound before :first-line is
    // tested against the element's parent, so g:first-line matches rect but not g.
    EXPECT_TRUE(first_line->match(t, rect, u"First-Line"));
    EXPECT_FALSE(first_line->match(t, rect, u"before"));
    EXPECT_FALSE(first_line->match(t, g, u"first-line"));
}

TEST(CssSelectors, LongDescendantChainsMatchInLinearTime)
{
    // 200 nested "a" elements against "a a ... a b" (250 parts): naive
    // backtracking would explore an exponential number of ancestor choices.
    element root;
    root.name = "a";
    element* e = &root;
    for (int i = 0; i < 200; ++i) e = e->add("a");
    element* leaf = e->add("c");
    std::string sel;
    for (int i = 0; i < 250; ++i) sel += "a ";
    auto s = one_selector((sel + "c").c_str());
    ASSERT_TRUE(s);
    css_test::tree t;
    // Every ancestor is an a, so only a matcher that does not backtrack finishes quickly; 250 a
    // parts cannot fit in the 201 a ancestors, so the match fails.
    EXPECT_FALSE(s->match(t, leaf));
    // Here the a parts fit, but the leading b matches no ancestor.
    auto near = one_selector("b a a a a a a a a a a a a a a a a a a a a a a a a a a c");
    EXPECT_FALSE(near->match(t, leaf));
}

TEST(CssSelectors, CollectsTestedAttributes)
{
    auto s = one_selector("a#x.y[z]:lang(en) > b");
    std::vector<std::u16string> names;
    s->collect_attributes(names);
    // Type names add nothing. #x, .y and :lang report id, class and xml:lang, in selector order,
    // and the part after > adds no names.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"id", u"class", u"z", u"xml:lang"}));
}

} // namespace
