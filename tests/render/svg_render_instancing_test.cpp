// use, symbol, nested svg and switch through the engine: positions,
// inherited properties, viewports, cycles and the instance budget.
#include <gtest/gtest.h>

#include <string>

#include "render/render_test_util.h"

namespace morvane::test {
namespace {

// Wraps a fragment in a root svg that declares both the SVG and xlink namespaces, so bodies can
// use xlink:href as well as plain href. The width and height default to the 40 x 20 canvas that
// check renders onto.
std::string doc(const std::string& body, int width = 40, int height = 20)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" +
           std::to_string(width) + "' height='" + std::to_string(height) + "'>" + body + "</svg>";
}

// One probe: a body to wrap, a single pixel to read and the colour expected there, with name
// labelling any failure message.
struct pixel_case {
    const char* name;
    std::string body;
    int x, y;
    rgba expected; // alpha 0: nothing there
};

// Renders the wrapped body at the given size and compares one pixel. Alpha is always compared;
// colour channels only when both the expected and the actual alpha are non-zero, so a missing
// paint reports a single alpha failure instead of three colour failures as well.
void check(const pixel_case& c, int width = 40, int height = 20)
{
    engine_rendered out(doc(c.body, width, height), width, height);
    const rgba p = out.at(c.x, c.y);
    EXPECT_EQ(p.a, c.expected.a) << c.name;
    if (c.expected.a && p.a) {
        EXPECT_EQ(p.r, c.expected.r) << c.name;
        EXPECT_EQ(p.g, c.expected.g) << c.name;
        EXPECT_EQ(p.b, c.expected.b) << c.name;
    }
}

// With alpha 0, k_none also turns off the colour comparison in check. k_green uses 128 because
// that is the green channel of the named colour green used in the bodies.
constexpr rgba k_none{0, 0, 0, 0};
constexpr rgba k_red{255, 0, 0, 255};
constexpr rgba k_green{0, 128, 0, 255};
constexpr rgba k_blue{0, 0, 255, 255};

TEST(svg_render_instancing, use_places_and_styles_its_copy)
{
    // Most bodies place a 5 x 5 rect, and the probe sits two pixels inside it, e.g. 12,14 for a
    // copy at x 10, y 12. In "transform then x and y", x and y act inside the scale: the 2 x 2
    // rect moves to 5..7 and doubles to 10..14, so 11,11 is inside. "use of a use" adds x 10 from
    // the inner use to y 10 from the outer, giving 12,12. Under "unresolved reference", the later
    // rect at 30 still shows, so drawing goes on past the broken use.
    const pixel_case cases[] = {
        {"copy moved by x and y",
         "<defs><rect id='r' width='5' height='5' fill='green'/></defs><use xlink:href='#r' x='10' y='12'/>", 12, 14,
         k_green},
        {"referenced content in defs stays undrawn in place",
         "<defs><rect id='r' width='5' height='5' fill='green'/></defs><use xlink:href='#r' x='10' y='12'/>", 2, 2,
         k_none},
        {"fill given on the use is inherited",
         "<defs><rect id='r' width='5' height='5'/></defs><use xlink:href='#r' x='20' fill='blue'/>", 22, 2, k_blue},
        {"the copy's own fill wins",
         "<defs><rect id='r' width='5' height='5' fill='green'/></defs><use xlink:href='#r' fill='blue'/>", 2, 2,
         k_green},
        {"transform then x and y",
         "<defs><rect id='r' width='2' height='2' fill='green'/></defs>"
         "<use xlink:href='#r' transform='scale(2)' x='5' y='5'/>", 11, 11, k_green},
        {"display none on the referenced element",
         "<defs><rect id='r' width='5' height='5' fill='green' display='none'/></defs><use xlink:href='#r'/>", 2, 2,
         k_none},
        {"unresolved reference", "<use xlink:href='#nothing'/><rect x='30' width='5' height='5' fill='green'/>", 32,
         2, k_green},
        {"reference to a non-graphic element draws nothing",
         "<linearGradient id='g'/><use xlink:href='#g' fill='red'/>", 2, 2, k_none},
        {"plain href", "<defs><rect id='r' width='5' height='5' fill='green'/></defs><use href='#r' x='10'/>", 12, 2,
         k_green},
        {"plain href wins over xlink:href",
         "<defs><rect id='r' width='5' height='5' fill='green'/><rect id='q' width='5' height='5' fill='red'/></defs>"
         "<use href='#r' xlink:href='#q'/>", 2, 2, k_green},
        {"id beginning with a digit",
         "<defs><rect id='1' width='5' height='5' fill='green'/></defs><use xlink:href='#1' x='10'/>", 12, 2, k_green},
        {"use of a use", "<defs><rect id='r' width='5' height='5' fill='green'/><use id='u' xlink:href='#r' x='10'/>"
                         "</defs><use xlink:href='#u' y='10'/>", 12, 12, k_green},
        {"a referenced element whose conditions fail stays hidden",
         "<defs><rect id='r' width='5' height='5' fill='red' systemLanguage='xx'/></defs>"
         "<use xlink:href='#r' x='10'/>", 12, 2, k_none},
    };
    // Each case renders its own document on the default 40 x 20 canvas.
    for (const pixel_case& c : cases) check(c);
}

TEST(svg_render_instancing, symbols_and_nested_svg_take_the_use_size)
{
    // Worked sizes: a 10 x 10 viewBox shown at 20 x 20 doubles the rect to 20, so 18,18 is inside.
    // At 10 x 10 the scale is 1 and the 20-wide rect is cut at x 10, leaving 15,5 blank. With
    // width 5 and the height at 100%, i.e. 20, preserveAspectRatio none stretches the rect to 5 x
    // 20, covering 3,18. The nested svg's own 4 x 4 gives way to 16 x 16, so its unit viewBox
    // scales by 16 and 14,14 is inside.
    const pixel_case cases[] = {
        {"symbol drawn only through use",
         "<symbol id='s'><rect width='5' height='5' fill='green'/></symbol>", 2, 2, k_none},
        {"symbol viewBox scaled to the use width",
         "<symbol id='s' viewBox='0 0 10 10'><rect width='10' height='10' fill='green'/></symbol>"
         "<use xlink:href='#s' width='20' height='20'/>", 18, 18, k_green},
        {"symbol clips to its viewport",
         "<symbol id='s' viewBox='0 0 10 10'><rect width='20' height='10' fill='red'/></symbol>"
         "<use xlink:href='#s' width='10' height='10'/>", 15, 5, k_none},
        {"width alone: the height stays 100% of the viewport",
         "<symbol id='s' viewBox='0 0 10 10' preserveAspectRatio='none'>"
         "<rect width='10' height='10' fill='green'/></symbol><use xlink:href='#s' width='5'/>", 3, 18, k_green},
        {"nested svg takes the use size",
         "<defs><svg id='v' width='4' height='4' viewBox='0 0 1 1'><rect width='1' height='1' fill='green'/></svg>"
         "</defs><use xlink:href='#v' width='16' height='16'/>", 14, 14, k_green},
    };
    for (const pixel_case& c : cases) check(c);
}

TEST(svg_render_instancing, switch_draws_its_first_passing_child)
{
    // Each case draws 10 x 10 rects at the origin, probed at 5,5. In the first case the second
    // rect is drawn and the third red one is never reached. In the display case the first child is
    // still the chosen one, so the second red rect stays undrawn even though it passes.
    const pixel_case cases[] = {
        {"failing language, then a child without conditions",
         "<switch><rect width='10' height='10' fill='red' systemLanguage='xx-YY'/>"
         "<rect width='10' height='10' fill='green'/><rect width='10' height='10' fill='red'/></switch>", 5, 5,
         k_green},
        {"all children fail",
         "<switch><rect width='10' height='10' fill='red' requiredExtensions='http://example.org/x'/></switch>", 5, 5,
         k_none},
        {"unsupported feature skips a child",
         "<switch><rect width='10' height='10' fill='red' "
         "requiredFeatures='http://www.w3.org/TR/SVG11/feature#Filter'/>"
         "<rect width='10' height='10' fill='green' "
         "requiredFeatures='http://www.w3.org/TR/SVG11/feature#Shape'/></switch>", 5, 5, k_green},
        {"a chosen child with display none draws nothing",
         "<switch><rect width='10' height='10' fill='red' display='none'/><rect width='10' height='10' "
         "fill='red'/></switch>", 5, 5, k_none},
        {"properties of the switch are inherited",
         "<switch fill='blue'><g><rect width='10' height='10'/></g></switch>", 5, 5, k_blue},
        {"conditions outside a switch hide the element",
         "<rect width='10' height='10' fill='red' systemLanguage='xx'/>", 5, 5, k_none},
    };
    // Each case renders its own document on the default 40 x 20 canvas.
    for (const pixel_case& c : cases) check(c);
}

TEST(svg_render_instancing, reference_cycles_draw_one_level)
{
    // In the mutual case, the root use of a at x 20 draws a's rect at 20..25, so 22,2 is green.
    // Following b back into a does not stop that first copy. The self-referencing use still lets
    // the rect after it appear at 30.
    const pixel_case cases[] = {
        {"use referencing itself", "<use id='u' xlink:href='#u'/><rect x='30' width='5' height='5' fill='green'/>",
         32, 2, k_green},
        {"use referencing its own group draws nothing",
         "<g id='g'><rect width='5' height='5' fill='green'/><use xlink:href='#g' x='10'/></g>", 12, 2, k_none},
        {"the group itself is still drawn",
         "<g id='g'><rect width='5' height='5' fill='green'/><use xlink:href='#g' x='10'/></g>", 2, 2, k_green},
        {"two uses referencing each other",
         "<defs><g id='a'><rect width='5' height='5' fill='green'/><use xlink:href='#b'/></g>"
         "<g id='b'><use xlink:href='#a' x='10'/></g></defs><use xlink:href='#a' x='20'/>", 22, 2, k_green},
    };
    // Each case renders its own document on the default 40 x 20 canvas.
    for (const pixel_case& c : cases) check(c);
}

// 18 doubling levels make 2^18 uses and 2^17 one-pixel copies at distinct
// places; the budget stops drawing after 100 000 instances, quickly.
TEST(svg_render_instancing, doubling_use_chain_stops_at_the_budget)
{
    // Level 0 is a single green pixel at the origin. Each later level is a group holding two uses
    // of the level below, the second one shifted.
    std::string body = "<defs><rect id='l0' width='1' height='1' fill='green'/>";
    for (int i = 1; i <= 17; ++i) {
        const int shift = i - 1;
        // Offsets double. Levels 1 to 9 shift by x 1, 2, ..., 256, and levels 10 to 17 shift by y
        // 1, ..., 128; e.g. level 10 has shift 9 and gets y='1'. The copies of level 17 therefore
        // cover x 0..511 and y 0..255, one pixel each.
        const std::string offset = shift < 9 ? "x='" + std::to_string(1 << shift) + "'"
                                             : "y='" + std::to_string(1 << (shift - 9)) + "'";
        body += "<g id='l" + std::to_string(i) + "'><use xlink:href='#l" + std::to_string(i - 1) +
                "'/><use xlink:href='#l" + std::to_string(i - 1) + "' " + offset + "/></g>";
    }
    // Only level 17 is instantiated outside defs. The 512 x 256 canvas matches the span the
    // offsets reach.
    body += "</defs><use xlink:href='#l17'/>";
    engine_rendered out(doc(body, 512, 256), 512, 256);
    int painted = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) painted += out.at(x, y).a != 0;
    // 512 x 256 is exactly 1 << 17 pixels. A count below that shows the budget stopped drawing
    // before every copy landed, and a count above 10000 shows it did not stop at once.
    EXPECT_GT(painted, 10000);
    EXPECT_LT(painted, 1 << 17);
    EXPECT_EQ(out.at(0, 0).a, 255); // the first copies are drawn
}

} // namespace
} // namespace morvane::test
