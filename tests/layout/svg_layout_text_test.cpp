// Text layout arithmetic with a font of boxes (text_test_font.h): at
// font-size 20.48 a font unit is 0.01 user units, an advance 10.24.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "layout/svg_layout_text.h"
#include "layout/text_test_font.h"
#include "layout_test_util.h"

namespace morvane::svg::test {
namespace {

constexpr double k_adv = 10.24; // advance at font-size 20.48
constexpr double k_eps = 1e-9;

struct text_fixture {
    morvane::test::box_fonts fonts;
    storage_xml s;
    std::unique_ptr<xml_storage_consumer> model;
    std::unique_ptr<svg_layouter> layouter;
    node_handle doc;

    explicit text_fixture(const std::string& body)
    {
        s.register_namespace(ns_uri_svg, ns_svg);
        model = make_document_model(s, nullptr, &fonts.manager, nullptr);
        layouter = std::make_unique<svg_layouter>(&s, nullptr, &fonts.manager, u"");
        s.add_consumer(layouter.get());
        const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
                                 " width='200' height='200' font-size='20.48'>" + body + "</svg>";
        std::istringstream in(text);
        io_bin_istream stream(in);
        doc = s.create_document(u"file:///t/a.svg");
        s.set_current_document(doc);
        xml_parser_handler_storage handler(s, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
    }
    ~text_fixture()
    {
        s.remove_consumer(layouter.get());
    }

    node_handle by_id(std::u16string_view id) const
    {
        const node_handle a = s.get_element_by_id(doc, id);
        return a.is_valid() ? a.parent() : node_handle();
    }

    // The layout of element `id`, with the lengths a caller hands over (the
    // text's own font size applied).
    svg_text_layout* layout(std::u16string_view id = u"t")
    {
        const node_handle e = by_id(id);
        length_context l;
        set_percent_bases(l, 200, 200);
        const property_value size = get_property(s, e, attr::font_size, true);
        if (size) resolve_font_size(size.data, size.size, l);
        layouter->m_lengths = l;
        return layouter->get_layout(e, svg_element_of(e));
    }

    std::u32string codes()
    {
        std::u32string out;
        for (const text_char& c : layout()->characters()) out.push_back(c.code);
        return out;
    }
};

TEST(svg_layout_text, white_space_collapses_unless_preserved)
{
    EXPECT_EQ(text_fixture("<text id='t'>  a   b  </text>").codes(), U"a b");
    EXPECT_EQ(text_fixture("<text id='t' xml:space='preserve'>  a   b  </text>").codes(), U"  a   b  ");
    EXPECT_EQ(text_fixture("<text id='t'>a\n\tb</text>").codes(), U"a b");
    EXPECT_EQ(text_fixture("<text id='t'>a <tspan> b</tspan></text>").codes(), U"a b");
    // Characters without a glyph are dropped; pairs of surrogates make one character.
    EXPECT_EQ(text_fixture("<text id='t'>a&#xE000;b&#x1F600;</text>").codes(), U"ab\U0001F600");
}

struct position_case {
    const char* name;
    std::string body;
    std::vector<double> x;
    std::vector<double> y = {}; // empty: the y positions are not checked
};

class svg_layout_text_positions : public ::testing::TestWithParam<position_case> {};

TEST_P(svg_layout_text_positions, glyph_origins)
{
    const position_case& c = GetParam();
    text_fixture f(c.body);
    const svg_text_layout* l = f.layout();
    ASSERT_TRUE(l);
    const auto& chars = l->characters();
    ASSERT_EQ(chars.size(), c.x.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        EXPECT_NEAR(chars[i].x, c.x[i], 1e-9) << c.name << " x of " << i;
        if (i < c.y.size()) {
            EXPECT_NEAR(chars[i].y, c.y[i], 1e-9) << c.name << " y of " << i;
        }
    }
}

const double A = k_adv;
INSTANTIATE_TEST_SUITE_P(
    cases, svg_layout_text_positions,
    ::testing::Values(
        position_case{"plain", "<text id='t' x='10' y='50'>abc</text>", {10, 10 + A, 10 + 2 * A}, {50, 50, 50}},
        position_case{"x_list", "<text id='t' x='10 20 30' y='5'>abcd</text>", {10, 20, 30, 30 + A}, {5, 5, 5, 5}},
        position_case{"dx_dy", "<text id='t' x='10' y='50' dx='1 2' dy='3 4'>abc</text>",
                      {11, 13 + A, 13 + 2 * A}, {53, 57, 57}},
        position_case{"tspan_continues", "<text id='t' x='10' y='50'>a<tspan dy='5'>b</tspan>c</text>",
                      {10, 10 + A, 10 + 2 * A}, {50, 55, 55}},
        position_case{"tspan_x_restarts", "<text id='t' x='10' y='50'>a<tspan x='100'>b</tspan>c</text>",
                      {10, 100, 100 + A}, {50, 50, 50}},
        position_case{"anchor_middle", "<text id='t' x='100' y='50' text-anchor='middle'>abc</text>",
                      {100 - 1.5 * A, 100 - 0.5 * A, 100 + 0.5 * A}},
        position_case{"anchor_end", "<text id='t' x='100' y='50' text-anchor='end'>abc</text>",
                      {100 - 3 * A, 100 - 2 * A, 100 - A}},
        position_case{"anchor_per_chunk", "<text id='t' x='100 50' y='50' text-anchor='end'>ab</text>",
                      {100 - A, 50 - A}},
        position_case{"letter_spacing", "<text id='t' x='0' y='0' letter-spacing='5'>abc</text>",
                      {0, A + 5, 2 * A + 10}},
        position_case{"anchor_ignores_trailing_spacing",
                      "<text id='t' x='100' text-anchor='end' letter-spacing='5'>ab</text>", {100 - 2 * A - 5, 100 - A}},
        position_case{"word_spacing", "<text id='t' x='0' y='0' word-spacing='7'>a b</text>", {0, A, 2 * A + 7}},
        position_case{"kerning_pair", "<text id='t' x='0'>AVA</text>", {0, A - 2, 2 * A - 2}},
        position_case{"kerning_length", "<text id='t' x='0' kerning='3'>AVA</text>", {0, A + 3, 2 * A + 6}},
        position_case{"font_kerning_none", "<text id='t' x='0' style='font-kerning:none'>AVA</text>", {0, A, 2 * A}},
        position_case{"font_kerning_none_keeps_length",
                      "<text id='t' x='0' kerning='3' style='font-kerning:none'>AVA</text>", {0, A + 3, 2 * A + 6}},
        position_case{"font_kerning_back_on",
                      "<text id='t' x='0' style='font-kerning:none'>A<tspan style='font-kerning:normal'>VA</tspan></text>",
                      {0, A - 2, 2 * A - 2}},
        position_case{"font_shorthand_resets_kerning",
                      "<g style='font-kerning:none'><text id='t' x='0' style='font: 20.48px Box'>AVA</text></g>",
                      {0, A - 2, 2 * A - 2}},
        position_case{"narrow_and_wide", "<text id='t' x='0'>iWa</text>", {0, A / 2, A / 2 + 2 * A}},
        position_case{"baseline_super", "<text id='t' x='0' y='50'>a<tspan baseline-shift='super'>b</tspan></text>",
                      {0, A}, {50, 50 - 7}},
        position_case{"baseline_sub", "<text id='t' x='0' y='50'>a<tspan baseline-shift='sub'>b</tspan></text>",
                      {0, A}, {50, 50 + 3}},
        position_case{"baseline_length", "<text id='t' y='50'><tspan baseline-shift='4'>a</tspan></text>", {0},
                      {46}},
        position_case{"baseline_percent", "<text id='t' y='50'><tspan baseline-shift='50%'>a</tspan></text>", {0},
                      {50 - 10.24}},
        position_case{"baseline_shifts_add_up",
                      "<text id='t' y='50'><tspan baseline-shift='4'>a<tspan baseline-shift='4'>b</tspan></tspan></text>",
                      {0, A}, {46, 42}},
        position_case{"text_length_spacing", "<text id='t' x='0' textLength='50' lengthAdjust='spacing'>abc</text>",
                      {0, A + (50 - 3 * A) / 2, 2 * A + (50 - 3 * A)}},
        position_case{"text_length_glyphs",
                      "<text id='t' x='0' textLength='61.44' lengthAdjust='spacingAndGlyphs'>abc</text>",
                      {0, 2 * A, 4 * A}},
        position_case{"text_length_moves_what_follows",
                      "<text id='t' x='0'><tspan textLength='40'>ab</tspan>c</text>", {0, 40 - A, 40}},
        // Each character follows its nearest textLength: the text's own one
        // has no characters left to stretch.
        position_case{"text_length_of_the_nearest_element",
                      "<text id='t' textLength='500'><tspan x='0' y='10' textLength='40'>ab</tspan>"
                      "<tspan x='0' y='30' textLength='60'>ab</tspan></text>",
                      {0, 40 - A, 0, 60 - A}, {10, 10, 30, 30}},
        // A pair's kerning belongs to the first glyph: a size change between
        // them kerns at the first size (A V: -200 units, -2 at 20.48).
        position_case{"kerning_across_a_size_change",
                      "<text id='t' x='0'>A<tspan font-size='40.96'>V</tspan>A</text>", {0, A - 2, 3 * A - 2}},
        position_case{"size_of_a_part_under_a_zero_size",
                      "<text id='t' x='0' font-size='0'><tspan font-size='20.48'>ab</tspan></text>", {0, A}},
        // A chunk started by y alone goes on from where the anchored chunk
        // before it ends (a at 100 - A/2, so b c start at 100 + A/2 - A).
        position_case{"chunk_started_by_y_goes_on_from_the_moved_chunk",
                      "<text id='t' x='100' y='50' text-anchor='middle'>a<tspan y='70'>bc</tspan></text>",
                      {100 - A / 2, 100 - A / 2, 100 + A / 2}, {50, 70, 70}},
        position_case{"chunk_started_by_x_is_anchored_on_its_own",
                      "<text id='t' x='100' y='50' text-anchor='middle'>a<tspan x='100' y='70'>bc</tspan></text>",
                      {100 - A / 2, 100 - A, 100}, {50, 70, 70}},
        // A text path naming no path is left out; the text runs on.
        position_case{"text_after_a_text_path_without_path",
                      "<text id='t' x='0' y='50'>a<textPath>bb</textPath>c</text>", {0, A}, {50, 50}},
        position_case{"text_after_a_text_path_to_a_rect",
                      "<rect id='r' width='5' height='5'/><text id='t' x='0' y='50'>a<textPath xlink:href='#r'>bb"
                      "</textPath>c</text>",
                      {0, A}, {50, 50}},
        // "no-change" keeps the parent's central baseline (ascent 16,
        // descent 4.48: 5.76 below), another value sets its own.
        position_case{"dominant_baseline_no_change",
                      "<text id='t' x='0' y='50' dominant-baseline='central'>a<tspan dominant-baseline='no-change'>b"
                      "</tspan><tspan dominant-baseline='alphabetic'>c</tspan></text>",
                      {0, A, 2 * A}, {55.76, 55.76, 50}}),
    [](const ::testing::TestParamInfo<position_case>& info) { return std::string(info.param.name); });

TEST(svg_layout_text, rotate_list_last_value_repeats)
{
    text_fixture f("<text id='t' rotate='30 60'>abcd</text>");
    const auto& chars = f.layout()->characters();
    ASSERT_EQ(chars.size(), 4u);
    const double deg = 3.141592653589793 / 180;
    EXPECT_NEAR(chars[0].rotation, 30 * deg, k_eps);
    EXPECT_NEAR(chars[1].rotation, 60 * deg, k_eps);
    EXPECT_NEAR(chars[3].rotation, 60 * deg, k_eps);
}

TEST(svg_layout_text, text_path_places_glyph_centres_along_the_path)
{
    text_fixture f("<path id='p' d='M0 100 L200 100'/>"
                   "<text id='t'><textPath xlink:href='#p' startOffset='50%'>abcdefghijklmnopqrstuvwxyz</textPath></text>");
    const auto& chars = f.layout()->characters();
    ASSERT_EQ(chars.size(), 26u);
    // The first glyph starts at distance 100, its middle is placed on the path.
    EXPECT_NEAR(chars[0].x, 100, 1e-9);
    EXPECT_NEAR(chars[0].y, 100, 1e-9);
    EXPECT_TRUE(chars[0].drawn);
    // Glyphs whose middle falls beyond the end are not drawn: 100 + 9.5 A < 200 < 100 + 10.5 A.
    EXPECT_TRUE(chars[9].drawn);
    EXPECT_FALSE(chars[10].drawn);
}

TEST(svg_layout_text, text_path_follows_direction_and_transform)
{
    text_fixture f("<path id='p' d='M50 0 V200' transform='translate(10 0)'/>"
                   "<text id='t'><textPath xlink:href='#p'>ab</textPath></text>");
    const auto& chars = f.layout()->characters();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_NEAR(chars[0].x, 60, 1e-9);
    EXPECT_NEAR(chars[0].y, 0, 1e-9);
    EXPECT_NEAR(chars[1].y, A, 1e-9);
    EXPECT_NEAR(chars[1].rotation, 3.141592653589793 / 2, 1e-12);
}

TEST(svg_layout_text, text_path_without_usable_path_draws_nothing)
{
    for (const char* body :
         {"<text id='t'><textPath xlink:href='#missing'>ab</textPath></text>",
          "<path id='p' d='M5 5'/><text id='t'><textPath xlink:href='#p'>ab</textPath></text>",
          "<path id='p' d='M5 5 L5 5'/><text id='t'><textPath xlink:href='#p'>ab</textPath></text>",
          "<rect id='p' width='5' height='5'/><text id='t'><textPath xlink:href='#p'>ab</textPath></text>"}) {
        text_fixture f(body);
        const svg_text_layout* l = f.layout();
        ASSERT_TRUE(l) << body;
        for (const text_char& c : l->characters()) EXPECT_FALSE(c.drawn && c.visible) << body;
    }
}

TEST(svg_layout_text, boxes_of_the_text_and_its_parts)
{
    text_fixture f("<text id='t' x='10' y='50'>a<tspan id='s'>b</tspan></text>");
    const svg_text_layout* l = f.layout();
    ASSERT_TRUE(l && l->has_box());
    // Black boxes: x from 1.12 past the origin, 8 wide; 14 tall above the baseline.
    EXPECT_NEAR(l->box().x1, 11.12, 1e-9);
    EXPECT_NEAR(l->box().x2, 10 + A + 9.12, 1e-9);
    EXPECT_NEAR(l->box().y1, 36, 1e-9);
    EXPECT_NEAR(l->box().y2, 50, 1e-9);
    const text_span* s = l->get_part(f.by_id(u"s").node);
    ASSERT_TRUE(s && s->has_box);
    EXPECT_NEAR(s->box.x1, 10 + A + 1.12, 1e-9);
    // The cells: advances by ascent 16 and descent 4.48.
    EXPECT_NEAR(l->cell_box().x1, 10, 1e-9);
    EXPECT_NEAR(l->cell_box().x2, 10 + 2 * A, 1e-9);
    EXPECT_NEAR(l->cell_box().y1, 50 - 16, 1e-9);
    EXPECT_NEAR(l->cell_box().y2, 50 + 4.48, 1e-9);
}

TEST(svg_layout_text, decoration_runs_span_the_decorated_glyphs)
{
    text_fixture f("<text id='t' x='10' y='50' text-decoration='underline'>ab<tspan x='100'>c</tspan></text>");
    const svg_text_layout* l = f.layout();
    text_decorations d;
    ASSERT_TRUE(l->get_decorations(f.by_id(u"t").node, d));
    ASSERT_EQ(d.runs->size(), 2u);
    EXPECT_NEAR((*d.runs)[0].x1, 10, 1e-9);
    EXPECT_NEAR((*d.runs)[0].x2, 10 + 2 * A, 1e-9);
    EXPECT_NEAR((*d.runs)[0].baseline, 50, 1e-9);
    EXPECT_NEAR((*d.runs)[1].x1, 100, 1e-9);
    EXPECT_NEAR(d.position[0], -2, 1e-9);
    EXPECT_NEAR(d.thickness[0], 1, 1e-9);
}

TEST(svg_layout_text, decoration_runs_meet_the_next_characters_pen)
{
    // The run of A ends where V's pen starts (kerned), not at A's advance.
    text_fixture f("<text id='t' x='0' y='50' text-decoration='underline'>A<tspan dy='5'>V</tspan></text>");
    const svg_text_layout* l = f.layout();
    text_decorations d;
    ASSERT_TRUE(l->get_decorations(f.by_id(u"t").node, d));
    ASSERT_EQ(d.runs->size(), 2u);
    EXPECT_NEAR((*d.runs)[0].x2, A - 2, 1e-9);
    EXPECT_NEAR((*d.runs)[1].x1, A - 2, 1e-9);
    EXPECT_NEAR((*d.runs)[1].x2, 2 * A - 2, 1e-9); // the end of the chunk: the last advance
    EXPECT_NEAR((*d.runs)[1].baseline, 55, 1e-9);
}

// A turned glyph carries its own piece of the line, turned with it, from
// its origin to the next character's pen; on a path as well.
TEST(svg_layout_text, decoration_runs_of_turned_glyphs)
{
    const double pi = 3.141592653589793;
    struct run_case {
        const char* body;
        std::vector<decoration_run> runs;
    } cases[] = {
        {"<text id='t' x='10' y='50' rotate='30' text-decoration='underline'>AVa</text>",
         {{10, 10 + A - 2, 50, pi / 6}, {10 + A - 2, 10 + 2 * A - 2, 50, pi / 6}, {10 + 2 * A - 2, 10 + 3 * A - 2, 50, pi / 6}}},
        // Only the turned one stands alone; the straight ones around it keep
        // one run each side.
        {"<text id='t' x='0' y='50' rotate='0 0 90 0' text-decoration='underline'>abcd</text>",
         {{0, 2 * A, 50, 0}, {2 * A, 3 * A, 50, pi / 2}, {3 * A, 4 * A, 50, 0}}},
        {"<path id='p' d='M50 0 V200'/><text id='t' text-decoration='underline'><textPath xlink:href='#p'>ab"
         "</textPath></text>",
         {{50, 50 + A, 0, pi / 2}, {50, 50 + A, A, pi / 2}}},
    };
    for (const run_case& c : cases) {
        text_fixture f(c.body);
        text_decorations d;
        ASSERT_TRUE(f.layout()->get_decorations(f.by_id(u"t").node, d)) << c.body;
        ASSERT_EQ(d.runs->size(), c.runs.size()) << c.body;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const decoration_run& r = (*d.runs)[i];
            EXPECT_NEAR(r.x1, c.runs[i].x1, 1e-9) << c.body << " run " << i;
            EXPECT_NEAR(r.x2, c.runs[i].x2, 1e-9) << c.body << " run " << i;
            EXPECT_NEAR(r.baseline, c.runs[i].baseline, 1e-9) << c.body << " run " << i;
            EXPECT_NEAR(r.angle, c.runs[i].angle, 1e-12) << c.body << " run " << i;
        }
    }
}

// Text after a text path goes on from the end of the last glyph on the
// path, on its baseline, until an absolute position.
TEST(svg_layout_text, text_after_a_text_path_goes_on_from_its_end)
{
    struct after_case {
        const char* body;
        double x, y; // of the last character
    } cases[] = {
        {"<path id='p' d='M0 100 L100 100'/><text id='t'><textPath xlink:href='#p'>ab</textPath>c</text>", 2 * A, 100},
        {"<path id='p' d='M50 0 V200'/><text id='t'><textPath xlink:href='#p'>ab</textPath>c</text>", 50, 2 * A},
        {"<path id='p' d='M50 0 V200'/><text id='t'><textPath xlink:href='#p'>ab</textPath>"
         "<tspan x='5' y='7'>c</tspan></text>",
         5, 7},
    };
    for (const after_case& c : cases) {
        text_fixture f(c.body);
        const auto& chars = f.layout()->characters();
        ASSERT_EQ(chars.size(), 3u) << c.body;
        EXPECT_NEAR(chars[2].x, c.x, 1e-9) << c.body;
        EXPECT_NEAR(chars[2].y, c.y, 1e-9) << c.body;
        EXPECT_NEAR(chars[2].rotation, 0, 1e-12) << c.body;
    }
}

// spacingAndGlyphs stretches each glyph along the line: in vertical text a
// sideways glyph along its width, an upright one along its height.
TEST(svg_layout_text, stretched_glyphs_grow_along_the_line)
{
    const double s = 0.01 / 64; // user units per outline unit at 20.48
    text_fixture sideways("<text id='t' writing-mode='tb' textLength='40.96' lengthAdjust='spacingAndGlyphs'>ab</text>");
    const text_char& a = sideways.layout()->characters()[0];
    // Turned a quarter: the glyph's x axis runs down the line.
    EXPECT_NEAR(a.matrix.b, 2 * s, 1e-12);
    EXPECT_NEAR(a.matrix.c, -s, 1e-12);
    text_fixture upright("<text id='t' writing-mode='tb' textLength='81.92' lengthAdjust='spacingAndGlyphs'>"
                         "&#x65E5;&#x672C;</text>");
    const auto& chars = upright.layout()->characters();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_NEAR(chars[0].matrix.a, s, 1e-12);
    EXPECT_NEAR(chars[0].matrix.d, 2 * s, 1e-12);
}

// A second family, "Wide": the box font with every advance doubled.
class wide_font : public morvane::test::box_font {
public:
    using box_font::box_font;
    glyph_record* create_glyph(std::uint32_t code) override
    {
        glyph_record* g = box_font::create_glyph(code);
        if (g) g->m_advance_x *= 2;
        return g;
    }
};
class wide_face : public base_font_face {
public:
    using base_font_face::base_font_face;
    base_font* get_font(const font_request& request) override
    {
        if (base_font* f = base_font_face::get_font(request)) return f;
        return add_font(std::make_unique<wide_font>(m_manager, this, request));
    }
};
class wide_resolver : public base_font_resolver {
public:
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        return new wide_face(manager, this, handle);
    }
};

// A third family, "Shaper": box glyphs through a shaper that puts U+0301 on
// the glyph before it (no advance, moved left and up) and writes right to
// left runs backwards.
class shaper_font : public morvane::test::box_font {
public:
    using box_font::box_font;
    bool shape(const std::uint32_t* codes, std::size_t count, bool rtl, std::vector<shaped_glyph>& out) override
    {
        out.clear();
        for (std::size_t i = 0; i < count; ++i) {
            shaped_glyph g;
            g.glyph = get_glyph(codes[i]);
            g.cluster = static_cast<std::uint32_t>(i);
            g.advance = g.glyph->m_advance_x;
            if (codes[i] == 0x0301 && i > 0) {
                g.cluster = out.back().cluster;
                g.advance = 0;
                g.x_offset = -600;
                g.y_offset = 1500;
            }
            out.push_back(g);
        }
        if (rtl) std::reverse(out.begin(), out.end());
        ++calls;
        return true;
    }
    int calls = 0;
};
class shaper_face : public base_font_face {
public:
    using base_font_face::base_font_face;
    base_font* get_font(const font_request& request) override
    {
        if (base_font* f = base_font_face::get_font(request)) return f;
        return add_font(std::make_unique<shaper_font>(m_manager, this, request));
    }
};
class shaper_resolver : public base_font_resolver {
public:
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        return new shaper_face(manager, this, handle);
    }
};

// Shaped runs: a cluster of a letter and its mark is one glyph on the
// letter's character; right-to-left runs stand from their right end; plain
// words are not shaped.
TEST(svg_layout_text, shaped_runs_make_clusters_and_mirror_right_to_left)
{
    struct shape_case {
        const char* body;
        std::vector<double> x;
        int blank; // the character that draws nothing of its own (the mark), or -1
        int shaped; // runs shaped
    } cases[] = {
        {"<text id='t' x='0' y='50' font-family='Shaper'>a&#x301;b cd</text>", {0, A, A, 2 * A, 3 * A, 4 * A}, 1, 1},
        // Hebrew letters with the space between them, then a Latin letter.
        {"<text id='t' x='0' y='50' font-family='Shaper'>&#x5D0;&#x5D1; &#x5D2;c</text>", {3 * A, 2 * A, A, 0, 4 * A},
         -1, 1},
        {"<text id='t' x='100' y='50' text-anchor='end' font-family='Shaper'>&#x5D0;&#x5D1;</text>",
         {100 - A, 100 - 2 * A}, -1, 1},
        // A run broken by an absolute position keeps its order.
        {"<text id='t' x='0 50' y='50' font-family='Shaper'>&#x5D0;&#x5D1;</text>", {0, 50}, -1, 1},
        {"<text id='t' x='0' y='50' font-family='Shaper'>ab cd</text>", {0, A, 2 * A, 3 * A, 4 * A}, -1, 0},
        // No letter spacing after the letters of a cursive script (Arabic);
        // the space between the words takes it.
        {"<text id='t' x='0' y='50' font-family='Shaper' letter-spacing='5'>&#x628;&#x628; &#x628;</text>",
         {3 * A + 5, 2 * A + 5, A, 0}, -1, 1},
        // textLength spreads the run in logical order before it is turned round.
        {"<text id='t' x='0' y='50' font-family='Shaper' textLength='40.96'>&#x5D0;&#x5D1;</text>", {3 * A, 0}, -1, 1},
        // An element placed anew starts a text of its own for shaping.
        {"<text id='t' x='0' y='50' font-family='Shaper'>&#x5D0;<tspan x='100'>&#x5D1;</tspan></text>", {0, 100}, -1,
         2},
    };
    for (const shape_case& c : cases) {
        shaper_resolver shaper;
        text_fixture f(c.body);
        f.fonts.manager.associate_resolver(f.fonts.manager.register_family(u"Shaper", true, true), &shaper);
        const auto& chars = f.layout()->characters();
        ASSERT_EQ(chars.size(), c.x.size()) << c.body;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            EXPECT_NEAR(chars[i].x, c.x[i], 1e-9) << c.body << " x of " << i;
            if (int(i) == c.blank) {
                EXPECT_TRUE(chars[i].glyph->m_outline.empty()) << c.body;
            }
        }
        auto* font = static_cast<shaper_font*>(chars[0].span->font);
        EXPECT_EQ(font->calls, c.shaped) << c.body;
    }
    // The letter with its mark: both outlines, the mark's box above the
    // letter's, one advance.
    shaper_resolver shaper;
    text_fixture f("<text id='t' x='0' y='50' font-family='Shaper'>a&#x301;</text>");
    f.fonts.manager.associate_resolver(f.fonts.manager.register_family(u"Shaper", true, true), &shaper);
    const auto& chars = f.layout()->characters();
    ASSERT_EQ(chars.size(), 2u);
    const glyph_record& g = *chars[0].glyph;
    EXPECT_EQ(g.m_advance_x, 1024);
    EXPECT_EQ(g.m_origin_y, 1400 + 1500);
    EXPECT_EQ(g.m_origin_x, 112); // the mark sits at the pen after the letter, 600 back
    EXPECT_EQ(g.m_black_box_x, 1024u - 600u + 912u - 112u);
    const glyph_record* plain = chars[0].span->font->get_glyph('a');
    EXPECT_EQ(g.m_outline.size(), 2 * plain->m_outline.size());
}

TEST(svg_layout_text, parts_under_a_zero_size_keep_the_family)
{
    wide_resolver wide;
    // The text itself has no font at size 0; its part still takes "Wide",
    // not the default face.
    text_fixture f("<text id='t' x='0' font-family='Wide' font-size='0'><tspan font-size='20.48'>ab</tspan></text>");
    f.fonts.manager.associate_resolver(f.fonts.manager.register_family(u"Wide", true, true), &wide);
    const auto& chars = f.layout()->characters();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_NEAR(chars[1].x, 2 * A, 1e-9);
}

TEST(svg_layout_text, relative_sizes_under_a_zero_size_draw_nothing)
{
    // 50 % of 0 is 0, not half of the 12 that lengths fall back to.
    EXPECT_TRUE(text_fixture("<g font-size='0'><text id='t' font-size='50%'>ab</text></g>").codes().empty());
    EXPECT_TRUE(text_fixture("<text id='t' font-size='0'><tspan font-size='2em'>ab</tspan></text>").codes().empty());
}

TEST(svg_layout_text, font_family_list_takes_the_first_served_family)
{
    text_fixture f("<text id='t' font-family='Nothing, Box' x='0'>ab</text>");
    ASSERT_EQ(f.layout()->characters().size(), 2u);
    text_fixture g("<text id='t' font-family='Nothing' x='0'>ab</text>");
    ASSERT_EQ(g.layout()->characters().size(), 2u); // the default face
}

// "bolder" and "lighter" step from the weight of the element around them.
TEST(svg_layout_text, relative_font_weights_step_from_the_parent)
{
    struct weight_case {
        const char* body;
        int weight; // of the span of the character with id 'c'... the last character
    } cases[] = {
        {"<g font-weight='500'><text id='t' font-weight='bolder'>a</text></g>", 700},
        {"<text id='t' font-weight='bolder'>a</text>", 700},
        {"<g font-weight='900'><text id='t' font-weight='bolder'>a</text></g>", 900},
        {"<g font-weight='300'><text id='t' font-weight='bolder'>a</text></g>", 400},
        {"<g font-weight='600'><text id='t' font-weight='bolder'>a</text></g>", 900},
        {"<text id='t' font-weight='lighter'>a</text>", 100},
        {"<g font-weight='100'><text id='t' font-weight='lighter'>a</text></g>", 100},
        {"<g font-weight='800'><text id='t' font-weight='lighter'>a</text></g>", 700},
        {"<g font-weight='600'><text id='t' font-weight='lighter'>a</text></g>", 400},
        {"<g font-weight='bolder'><text id='t' font-weight='bolder'>a</text></g>", 900},
        {"<text id='t' font-weight='300'>a<tspan font-weight='bolder'>b<tspan font-weight='bolder'>c</tspan></tspan></text>",
         700},
        {"<text id='t' font-weight='800'>a<tspan font-weight='lighter'>b</tspan></text>", 700},
        {"<g font-weight='800'><text id='t'>a<tspan font-weight='inherit'>b</tspan></text></g>", 800},
    };
    for (const weight_case& c : cases) {
        text_fixture f(c.body);
        const auto& chars = f.layout()->characters();
        ASSERT_FALSE(chars.empty()) << c.body;
        ASSERT_TRUE(chars.back().span->font) << c.body;
        EXPECT_EQ(chars.back().span->font->m_request.weight, c.weight) << c.body;
    }
}

// Width, slant, small capitals and axis settings reach the font request,
// so that a face can choose the instance.
TEST(svg_layout_text, font_request_carries_the_instance)
{
    text_fixture f("<text id='t' font-stretch='condensed' font-style='oblique' font-variant='small-caps'"
                   " style=\"font-variation-settings: 'wght' 650, 'XTRA' 500\">a<tspan"
                   " style='font-variation-settings: normal' font-variant='normal' font-style='italic'>b</tspan></text>");
    const auto& chars = f.layout()->characters();
    ASSERT_EQ(chars.size(), 2u);
    const font_request& a = chars[0].span->font->m_request;
    EXPECT_EQ(a.stretch, 750);
    EXPECT_EQ(a.italic, 1);
    EXPECT_EQ(a.oblique, 1);
    EXPECT_EQ(a.small_caps, 1);
    ASSERT_EQ(a.variation_count, 2);
    EXPECT_EQ(a.variations[0].tag, font_tag('w', 'g', 'h', 't'));
    EXPECT_EQ(a.variations[0].value, 650.0f);
    EXPECT_EQ(a.variations[1].tag, font_tag('X', 'T', 'R', 'A'));
    const font_request& b = chars[1].span->font->m_request;
    EXPECT_EQ(b.variation_count, 0);
    EXPECT_EQ(b.small_caps, 0);
    EXPECT_EQ(b.oblique, 0);
    EXPECT_EQ(b.stretch, 750);
    EXPECT_NE(chars[0].span->font, chars[1].span->font);
}

TEST(svg_layout_text, change_lays_out_again)
{
    text_fixture f("<text id='t' x='10'>ab</text>");
    EXPECT_NEAR(f.layout()->characters()[0].x, 10, k_eps);
    node_handle a = f.s.find_attribute(f.by_id(u"t"), u"x", true);
    f.s.set_attribute_value(a, u"30");
    EXPECT_NEAR(f.layout()->characters()[0].x, 30, k_eps);
}

// Hostile input: each lays out what it can, in bounded time and memory.
TEST(svg_layout_text, hostile_input_is_bounded)
{
    // Font sizes far beyond any display, and vanishing ones.
    const std::string zeros(300, '0');
    for (const std::string& size : {"1" + zeros, "0." + zeros + "1", std::string("0")}) {
        text_fixture f("<text id='t'><tspan style='font-size:" + size + "px'>ab</tspan></text>");
        const svg_text_layout* l = f.layout();
        for (const text_char& c : l->characters()) EXPECT_LE(c.span->font_size, 1e6) << size;
    }
    // Deep tspan nesting stops collecting below its bound.
    std::string deep = "<text id='t'>";
    for (int i = 0; i < 5000; ++i) deep += "<tspan>a";
    for (int i = 0; i < 5000; ++i) deep += "</tspan>";
    text_fixture nested(deep + "</text>");
    EXPECT_LE(nested.layout()->characters().size(), std::size_t(k_max_text_nesting) + 1);
    // A huge text is cut at the character bound; trefs of it share the document's budget.
    std::string huge(k_max_text_characters + 1000, 'a');
    std::string trefs;
    for (int i = 0; i < 10; ++i) trefs += "<text id='r" + std::to_string(i) + "'><tref xlink:href='#t'/></text>";
    text_fixture big("<text id='t'>" + huge + "</text>" + trefs);
    EXPECT_EQ(big.layout()->characters().size(), k_max_text_characters);
    std::size_t total = 0;
    for (int i = 0; i < 10; ++i) total += big.layout(u"r" + std::u16string(1, char16_t(u'0' + i % 10)))->characters().size();
    EXPECT_LE(total + k_max_text_characters, std::size_t(1000000));
    // A tref to itself or to its own text contributes nothing of its own.
    text_fixture self("<text id='t'>a<tref id='r' xlink:href='#r'/>b</text>");
    EXPECT_EQ(self.codes(), U"ab");
}

} // namespace
} // namespace morvane::svg::test
