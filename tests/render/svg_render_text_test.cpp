// Text through the whole engine: glyphs painted with fill, stroke and paint
// servers, and text as the content of clip paths, masks and patterns. The
// glyph is the full block U+2588 of DejaVu Sans (installed by
// scripts/deps.sh): a solid box from below the baseline to above the
// x-height, so that pixels well inside and well outside it are certain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_test_util.h"

namespace morvane::test {
namespace {

std::string doc(const std::string& body, int width = 100, int height = 60)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" +
           std::to_string(width) + "' height='" + std::to_string(height) +
           "' font-family='DejaVu Sans' font-size='40'>" + body + "</svg>";
}

// A block at x 10 on baseline 45 covers about x 10..34 and y 15..54 (em 40).
const std::string k_block = "&#x2588;";

bool red(const rgba& p) { return p.a > 200 && p.r > 200 && p.g < 60 && p.b < 60; }
bool blank(const rgba& p) { return p.a == 0; }

struct pixel_case {
    const char* name;
    std::string body;
    int x, y;
    bool (*expect)(const rgba&);
};

class svg_render_text_pixels : public ::testing::TestWithParam<pixel_case> {};

TEST_P(svg_render_text_pixels, pixel)
{
    const pixel_case& c = GetParam();
    engine_rendered out(doc(c.body), 100, 60);
    const rgba p = out.at(c.x, c.y);
    EXPECT_TRUE(c.expect(p)) << c.name << ": " << p.r << "," << p.g << "," << p.b << "," << p.a;
}

INSTANTIATE_TEST_SUITE_P(
    cases, svg_render_text_pixels,
    ::testing::Values(
        pixel_case{"glyph_filled", "<text x='10' y='45' fill='red'>" + k_block + "</text>", 22, 35, red},
        pixel_case{"right_of_glyph_blank", "<text x='10' y='45' fill='red'>" + k_block + "</text>", 45, 35, blank},
        pixel_case{"below_descent_blank", "<text x='10' y='45' fill='red'>" + k_block + "</text>", 22, 58, blank},
        pixel_case{"anchor_end_left_of_x", "<text x='60' y='45' fill='red' text-anchor='end'>" + k_block + "</text>",
                   48, 35, red},
        pixel_case{"anchor_end_right_of_x", "<text x='60' y='45' fill='red' text-anchor='end'>" + k_block + "</text>",
                   64, 35, blank},
        pixel_case{"anchor_middle", "<text x='50' y='45' fill='red' text-anchor='middle'>" + k_block + "</text>", 50,
                   35, red},
        pixel_case{"tspan_own_fill", "<text x='10' y='45' fill='blue'><tspan fill='red'>" + k_block + "</tspan></text>",
                   22, 35, red},
        pixel_case{"hidden_tspan", "<text x='10' y='45' fill='red'><tspan visibility='hidden'>" + k_block +
                                        "</tspan></text>", 22, 35, blank},
        pixel_case{"stroke_only_inside_blank", "<text x='10' y='45' fill='none' stroke='red'>" + k_block + "</text>",
                   22, 35, blank},
        pixel_case{"transform", "<text x='10' y='45' fill='red' transform='translate(50 0)'>" + k_block + "</text>",
                   72, 35, red},
        pixel_case{"gradient_left", "<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' "
                                    "stop-color='blue'/></linearGradient><text x='10' y='45' fill='url(#g)'>" +
                                        k_block + "</text>", 12, 35, red},
        // Bounding-box units measure the characters' cells (ascent 37 to
        // descent 9 around the baseline), not the glyph's own box: a full
        // stop (y 40..45) is red below the cells' middle (31), where its own
        // box would make its upper half blue.
        pixel_case{"gradient_over_the_cells",
                   "<linearGradient id='g' x2='0' y2='1'><stop offset='0.5' stop-color='blue'/><stop offset='0.5' "
                   "stop-color='red'/></linearGradient><text x='10' y='45' fill='url(#g)'>.</text>",
                   16, 41, red},
        // em of a shape is its own font size (5em of 10 is 50, not 200).
        pixel_case{"shape_em_of_its_own_font_size", "<rect font-size='10' width='5em' height='10' fill='red'/>", 40, 5,
                   red},
        pixel_case{"shape_em_ends_there", "<rect font-size='10' width='5em' height='10' fill='red'/>", 60, 5, blank},
        // Even-odd holds inside each glyph: two blocks drawn over each other
        // leave no hole where they overlap.
        pixel_case{"even_odd_per_glyph",
                   "<text x='10' y='45' fill='red' fill-rule='evenodd' dx='0 -12'>" + k_block + k_block + "</text>", 28,
                   35, red},
        pixel_case{"text_path_to_nothing", "<text fill='red'><textPath xlink:href='#none'>" + k_block +
                                               "</textPath></text>", 22, 35, blank},
        pixel_case{"clip_inside_glyph", "<clipPath id='c'><text x='10' y='45'>" + k_block +
                                            "</text></clipPath><rect width='100' height='60' fill='red' "
                                            "clip-path='url(#c)'/>", 22, 35, red},
        pixel_case{"clip_outside_glyph", "<clipPath id='c'><text x='10' y='45'>" + k_block +
                                             "</text></clipPath><rect width='100' height='60' fill='red' "
                                             "clip-path='url(#c)'/>", 70, 35, blank},
        pixel_case{"mask_inside_glyph", "<mask id='m'><text x='10' y='45' fill='white'>" + k_block +
                                            "</text></mask><rect width='100' height='60' fill='red' mask='url(#m)'/>",
                   22, 35, red},
        pixel_case{"mask_outside_glyph", "<mask id='m'><text x='10' y='45' fill='white'>" + k_block +
                                             "</text></mask><rect width='100' height='60' fill='red' "
                                             "mask='url(#m)'/>", 70, 35, blank},
        pixel_case{"pattern_of_text", "<pattern id='p' width='100' height='60' patternUnits='userSpaceOnUse'>"
                                      "<text x='10' y='45' fill='red'>" + k_block +
                                          "</text></pattern><rect width='100' height='60' fill='url(#p)'/>",
                   22, 35, red}),
    [](const ::testing::TestParamInfo<pixel_case>& info) { return std::string(info.param.name); });

// Hostile text renders what it can and returns.
TEST(svg_render_text, hostile_text_draws_in_bounded_time)
{
    std::string nested;
    for (int i = 0; i < 20000; ++i) nested += "<tspan>a";
    for (int i = 0; i < 20000; ++i) nested += "</tspan>";
    const std::string zeros(300, '0');
    const std::vector<std::string> bodies = {"<text>" + nested + "</text>",
          "<text style='font-size:1" + zeros + "px' fill='red'>ab</text>",
          "<text style='font-size:0." + zeros + "1px'>ab</text>",
          std::string("<path id='p' d='M10 10'/><text><textPath xlink:href='#p'>abc</textPath></text>"),
          "<text id='t'>a<tref xlink:href='#t'/></text>",
          "<text>&#x1F600;&#x10FFFF;&#xFFFD;</text>"};
    for (const std::string& body : bodies) {
        engine_rendered out(doc(body), 100, 60);
        (void)out.at(0, 0);
    }
}

} // namespace
} // namespace morvane::test
