#include "render/svg_resources.h"

#include <gtest/gtest.h>

#include <string>

#include "render_test_util.h"

namespace morvane::test {
namespace {

std::string doc(int w, int h, const std::string& body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" +
           std::to_string(w) + "' height='" + std::to_string(h) + "'>" + body + "</svg>";
}

const std::string k_red_blue = "<stop offset='0' stop-color='#f00'/><stop offset='1' stop-color='#00f'/>";

TEST(svg_resources_gradient, geometry_units_and_href_chain)
{
    struct gradient_case {
        const char* name;
        std::string body;
        int x;       // probe column (row 5)
        rgba expected;
        int tolerance;
    };
    const gradient_case cases[] = {
        // No attributes: left to right across the box.
        {"defaults left", "<linearGradient id='g'>" + k_red_blue + "</linearGradient>"
                          "<rect x='100' width='100' height='10' fill='url(#g)'/>", 100, {253, 0, 2, 255}, 3},
        {"defaults right", "<linearGradient id='g'>" + k_red_blue + "</linearGradient>"
                           "<rect x='100' width='100' height='10' fill='url(#g)'/>", 199, {2, 0, 253, 255}, 3},
        // userSpaceOnUse with x2 50% of a 200 wide viewport ends at x = 100.
        {"user space", "<linearGradient id='g' gradientUnits='userSpaceOnUse' x2='50%'>" + k_red_blue +
                       "</linearGradient><rect width='200' height='10' fill='url(#g)'/>", 150, {2, 0, 253, 255}, 3},
        // Own x1 kept, stops from the referenced gradient.
        {"href stops", "<linearGradient id='a'>" + k_red_blue + "</linearGradient>"
                       "<linearGradient id='g' xlink:href='#a' x1='0.5'/>"
                       "<rect width='200' height='10' fill='url(#g)'/>", 50, {255, 0, 0, 255}, 0},
        // Stops of its own win over the referenced ones.
        {"own stops", "<linearGradient id='a'>" + k_red_blue + "</linearGradient>"
                      "<linearGradient id='g' xlink:href='#a'><stop offset='0' stop-color='#0f0'/></linearGradient>"
                      "<rect width='200' height='10' fill='url(#g)'/>", 150, {0, 255, 0, 255}, 0},
        // A cycle fails: the fallback colour is used.
        {"cycle", "<linearGradient id='a' xlink:href='#b'>" + k_red_blue + "</linearGradient>"
                  "<linearGradient id='b' xlink:href='#a'/>"
                  "<rect width='200' height='10' fill='url(#a) #0f0'/>", 100, {0, 255, 0, 255}, 0},
        // "inherit" takes the gradient's stop colour; the offset-less red stop
        // sits at 0, under the blue one.
        {"stop inherit", "<linearGradient id='g' style='stop-color:#00f'><stop stop-color='#f00'/>"
                         "<stop offset='0' stop-color='inherit'/></linearGradient>"
                         "<rect width='200' height='10' fill='url(#g)'/>", 100, {0, 0, 255, 255}, 0},
        // A stop without offset, as optimisers write the first one, or with an
        // unreadable one, is at 0: the gradient still runs red to blue.
        {"no offset start", "<linearGradient id='g'><stop stop-color='#f00'/>"
                            "<stop offset='1' stop-color='#00f'/></linearGradient>"
                            "<rect width='200' height='10' fill='url(#g)'/>", 0, {254, 0, 1, 255}, 3},
        {"no offset middle", "<linearGradient id='g'><stop stop-color='#f00'/>"
                             "<stop offset='1' stop-color='#00f'/></linearGradient>"
                             "<rect width='200' height='10' fill='url(#g)'/>", 100, {127, 0, 128, 255}, 3},
        {"bad offset", "<linearGradient id='g'><stop offset='half' stop-color='#f00'/>"
                       "<stop offset='1' stop-color='#00f'/></linearGradient>"
                       "<rect width='200' height='10' fill='url(#g)'/>", 100, {127, 0, 128, 255}, 3},
        // Later stops without offset are raised to the previous one.
        {"no offset later", "<linearGradient id='g'><stop offset='0.5' stop-color='#f00'/>"
                            "<stop stop-color='#00f'/></linearGradient>"
                            "<rect width='200' height='10' fill='url(#g)'/>", 150, {0, 0, 255, 255}, 0},
        // Ids that begin with a digit, as icon optimisers write them, are
        // found by paint and by href.
        {"digit ids", "<linearGradient id='1' x1='0.5'>" + k_red_blue + "</linearGradient>"
                      "<linearGradient id='2' xlink:href='#1'/>"
                      "<rect width='200' height='10' fill='url(#2) #0f0'/>", 50, {255, 0, 0, 255}, 0},
        // A radial gradient with only cx has its focus there.
        {"radial cx", "<radialGradient id='g' cx='0.25'>" + k_red_blue + "</radialGradient>"
                      "<rect width='200' height='10' fill='url(#g)'/>", 50, {230, 0, 24, 255}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_rendered out(doc(200, 10, c.body), 200, 10);
        const rgba p = out.at(c.x, 5);
        EXPECT_NEAR(p.r, c.expected.r, c.tolerance);
        EXPECT_NEAR(p.g, c.expected.g, c.tolerance);
        EXPECT_NEAR(p.b, c.expected.b, c.tolerance);
        EXPECT_EQ(p.a, c.expected.a);
    }
}

TEST(svg_resources_pattern, bounding_box_tile_repeats_and_self_reference_fails)
{
    // 0.5 x 0.5 of a 100 x 40 box: a 50 x 20 tile whose left half is green.
    engine_rendered out(doc(100, 40,
                            "<pattern id='p' width='0.5' height='0.5'>"
                            "<rect width='25' height='20' fill='#0f0'/></pattern>"
                            "<rect width='100' height='40' fill='url(#p)'/>"),
                        100, 40);
    for (int x : {5, 55})
        for (int y : {5, 25}) EXPECT_EQ(out.at(x, y).g, 255) << x << "," << y;
    for (int x : {30, 80}) EXPECT_EQ(out.at(x, 25).a, 0) << x;

    // The content paints with the pattern itself: that inner fill fails and
    // uses its fallback; nothing loops.
    engine_rendered self(doc(20, 20,
                             "<pattern id='p' width='10' height='10' patternUnits='userSpaceOnUse'>"
                             "<rect width='10' height='10' fill='url(#p) #00f'/></pattern>"
                             "<rect width='20' height='20' fill='url(#p)'/>"),
                         20, 20);
    EXPECT_EQ(self.at(15, 15).b, 255);
}

TEST(svg_resources_clip, shapes_unite_and_a_clip_without_shapes_hides)
{
    engine_rendered out(doc(40, 20,
                            "<clipPath id='c'><rect width='5' height='5'/><circle cx='15' cy='10' r='3'/></clipPath>"
                            "<clipPath id='g'><g><rect width='40' height='20'/></g></clipPath>"
                            "<clipPath id='b' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/></clipPath>"
                            "<rect width='20' height='20' fill='#0f0' clip-path='url(#c)'/>"
                            "<rect x='20' width='10' height='20' fill='#f00' clip-path='url(#g)'/>"
                            "<rect x='30' width='10' height='20' fill='#00f' clip-path='url(#b)'/>"),
                        40, 20);
    EXPECT_EQ(out.at(2, 2).g, 255);   // first rect of the clip
    EXPECT_EQ(out.at(15, 10).g, 255); // the circle
    EXPECT_EQ(out.at(8, 15).a, 0);    // outside both
    EXPECT_EQ(out.at(25, 10).a, 0);   // a group contributes nothing: all clipped
    EXPECT_EQ(out.at(32, 10).b, 255); // left half of the bounding box
    EXPECT_EQ(out.at(37, 10).a, 0);
}

TEST(svg_resources_mask, luminance_falls_off_with_content_opacity)
{
    engine_rendered out(doc(30, 10,
                            "<mask id='m'><rect width='30' height='10' fill='#fff' fill-opacity='0.5'/></mask>"
                            "<mask id='r'><rect width='30' height='10' fill='#fff' mask='url(#r)'/></mask>"
                            "<rect width='10' height='10' fill='#0f0' mask='url(#m)'/>"
                            "<rect x='20' width='10' height='10' fill='#0f0' mask='url(#r)'/>"),
                        30, 10);
    const rgba half = out.at(5, 5);
    EXPECT_EQ(half.g, 255);
    EXPECT_NEAR(half.a, 128, 2);
    EXPECT_EQ(out.at(25, 5).a, 0); // a mask inside its own content masks everything
}

TEST(svg_resources_mask, an_inner_mask_ends_with_its_element)
{
    // The group's mask (right half hidden) applies again to the sibling
    // after the inner masked rectangle.
    engine_rendered out(doc(40, 20,
                            "<mask id='left' maskUnits='userSpaceOnUse' x='0' y='0' width='40' height='20'>"
                            "<rect width='20' height='20' fill='#fff'/></mask>"
                            "<mask id='all' maskUnits='userSpaceOnUse' x='0' y='0' width='40' height='20'>"
                            "<rect width='40' height='20' fill='#fff'/></mask>"
                            "<g mask='url(#left)'><rect width='40' height='10' fill='#0f0' mask='url(#all)'/>"
                            "<rect y='10' width='40' height='10' fill='#00f'/></g>"),
                        40, 20);
    EXPECT_EQ(out.at(10, 15).b, 255);
    EXPECT_EQ(out.at(30, 15).a, 0); // the group's mask is back
}

// Found by fuzzing: a masked element 1e70 units off the surface made its
// mask region's device bounds overflow an int (undefined behaviour).
TEST(svg_resources_mask, regions_far_off_the_surface_mask_everything_there)
{
    const std::string mask = "<mask id='m'><rect x='-1e72' y='-1e72' width='2e72' height='2e72' fill='#fff'/></mask>";
    for (const char* far : {"y='-1e70'", "y='1e70'", "x='-1e70'", "x='1e70'"}) {
        SCOPED_TRACE(far);
        engine_rendered out(doc(20, 10, mask + "<rect " + std::string(far) + " width='20' height='10' mask='url(#m)'/>"
                                        "<rect x='10' width='10' height='10' fill='#00f'/>"),
                            20, 10);
        EXPECT_EQ(out.at(15, 5).b, 255);
        EXPECT_EQ(out.at(5, 5).a, 0);
    }
}

} // namespace
} // namespace morvane::test
