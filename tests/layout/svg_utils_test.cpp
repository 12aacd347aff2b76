/*
 * Checks how SVG layout computes element boxes, both the fill box in an element's own user space
 * and the device box after the view and every transform are applied. Each test builds a document
 * string with doc, loads it into an svg_fixture, runs layout_all or layout, and then reads stored
 * boxes with box or records with find_record. Some tests change an attribute, drop stored geometry
 * with remove_geometry and lay out again to check that ancestors are updated. Others cover nesting
 * and use-chain bounds, cycles, and on-the-fly measuring with compute_fill_box.
 */
#include "layout/svg_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/check.h"
#include "layout_test_util.h"

using namespace morvane;
using namespace morvane::svg;
using morvane::svg::test::svg_fixture;

namespace {

// Compares all four corners with a 1e-9 tolerance, so boxes derived from scaled or percentage
// lengths are not held to exact floating-point equality.
void expect_rect(const rect& r, double x1, double y1, double x2, double y2)
{
    EXPECT_NEAR(r.x1, x1, 1e-9);
    EXPECT_NEAR(r.y1, y1, 1e-9);
    EXPECT_NEAR(r.x2, x2, 1e-9);
    EXPECT_NEAR(r.y2, y2, 1e-9);
}

// Reports whether the element has a geometry-layer record for the given id, without computing
// anything.
bool has_record(const svg_fixture& f, node_handle el, svg_attribute_id id)
{
    return f.s.find_record(el, layer_geometry, id).is_valid();
}

// The root start tag is left open so that doc can add the root's own attributes before closing it.
constexpr const char* k_head = R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )x";

// With an empty root_attributes the root carries only the namespace declarations, so its size
// comes from the fixture's surface.
std::string doc(const char* root_attributes, const char* body)
{
    return std::string(k_head) + root_attributes + ">" + body + "</svg>";
}

} // namespace

// Percentages resolve per axis against the 200 x 100 root. For the ellipse, rx 10% of 200 is 20
// and ry 10% of 100 is 10, giving 30..70 by 30..50. For the line, the endpoints are reversed but
// the box is normalised to 10..30 by 5..40. For the last rect, 1in is 96 and 2em at font-size 10
// is 20.
TEST(BoxComputation, ShapeFillBoxesPerElementKind)
{
    struct row {
        const char* element;
        rect expected;
    };
    // The root is 200 x 100, so percentages differ per axis.
    const row rows[] = {
        {R"x(<circle id="e" cx="50" cy="40" r="10"/>)x", {40, 30, 60, 50}},
        {R"x(<ellipse id="e" cx="50" cy="40" rx="10%" ry="10%"/>)x", {30, 30, 70, 50}},
        {R"x(<rect id="e" x="1" y="2" width="30" height="40"/>)x", {1, 2, 31, 42}},
        {R"x(<rect id="e" x="10%" y="10%" width="50%" height="50%"/>)x", {20, 10, 120, 60}},
        {R"x(<image id="e" x="5" y="6" width="7" height="8"/>)x", {5, 6, 12, 14}},
        {R"x(<line id="e" x1="30" y1="40" x2="10" y2="5"/>)x", {10, 5, 30, 40}},
        {R"x(<path id="e" d="M 10 20 L 50 5 L 30 60 Z"/>)x", {10, 5, 50, 60}},
        {R"x(<polygon id="e" points="3,4 9,1 6,8"/>)x", {3, 1, 9, 8}},
        {R"x(<polyline id="e" points="3,4 9,1 6,8"/>)x", {3, 1, 9, 8}},
        {R"x(<rect id="e" width="1in" height="2em" font-size="10"/>)x", {0, 0, 96, 20}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.element);
        // Each row gets a fresh fixture whose surface matches the root size, so no scaling
        // separates user units from device pixels.
        svg_fixture f(doc(R"x(width="200" height="100")x", r.element), 200, 100);
        ASSERT_TRUE(f.layout_all());
        rect box;
        // The false argument asks for the fill box in the element's own user space, and true asks
        // for the device box.
        ASSERT_TRUE(f.box(f.by_id(u"e"), false, box));
        expect_rect(box, r.expected.x1, r.expected.y1, r.expected.x2, r.expected.y2);
        // Identity view and no transform: the device box is the fill box.
        ASSERT_TRUE(f.box(f.by_id(u"e"), true, box));
        expect_rect(box, r.expected.x1, r.expected.y1, r.expected.x2, r.expected.y2);
    }
}

// Every case must give no box in either space, and a direct layout must also fail. The cases cover
// missing or invalid path data, hidden elements, non-rendered containers, elements with no
// geometry, a broken use, and a zero-sized viewport.
TEST(BoxComputation, ElementsWithoutGeometry)
{
    const char* cases[] = {
        R"x(<path id="e"/>)x",                              // no path data
        R"x(<path id="e" d="M 10"/>)x",                     // invalid data stores nothing
        R"x(<rect id="e" width="10" height="10" display="none"/>)x",
        R"x(<g display="none"><rect id="e" width="10" height="10"/></g>)x",
        R"x(<defs><rect id="e" width="10" height="10"/></defs>)x",
        R"x(<symbol><rect id="e" width="10" height="10"/></symbol>)x",
        R"x(<foreignObject id="e" width="10" height="10"/>)x",
        R"x(<text id="e" x="5" y="5">text has no layout yet</text>)x",
        R"x(<use id="e" xlink:href="#missing"/>)x",
        R"x(<svg id="e" width="0" height="10"><rect width="10" height="10"/></svg>)x",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        svg_fixture f(doc(R"x(width="200" height="100")x", c), 200, 100);
        // The overall result is not checked here, because only the element's own boxes matter in
        // these cases.
        f.layout_all();
        const node_handle e = f.by_id(u"e");
        // Confirms that the element exists, so a false box comes from missing geometry and not
        // from a failed id lookup.
        ASSERT_TRUE(e.is_valid());
        rect box;
        EXPECT_FALSE(f.box(e, false, box));
        EXPECT_FALSE(f.box(e, true, box));
        // A direct layout of the element gives nothing either.
        EXPECT_FALSE(f.layout(e));
    }
}

// The r=0 circle and the zero-length line are single points and do not widen "points", which stays
// 10..20. In "thin", the zero-width rect at x=100, y 0..10 is kept, so the union is x 10..100 and
// y 0..20.
TEST(BoxComputation, GroupsSkipSinglePointShapesButKeepZeroWidthRects)
{
    svg_fixture f(doc("", R"x(
        <g id="points"><circle cx="500" cy="500" r="0"/><line x1="-50" y1="-50" x2="-50" y2="-50"/>
            <rect x="10" y="10" width="10" height="10"/></g>
        <g id="thin"><rect x="100" y="0" width="0" height="10"/><rect x="10" y="10" width="10" height="10"/></g>
        <switch id="sw"><rect width="10" height="10"/><rect x="1000" y="1000" width="10" height="10"/></switch>)x"));
    ASSERT_TRUE(f.layout_all());
    rect box;
    ASSERT_TRUE(f.box(f.by_id(u"points"), false, box));
    expect_rect(box, 10, 10, 20, 20);
    ASSERT_TRUE(f.box(f.by_id(u"thin"), false, box));
    expect_rect(box, 10, 0, 100, 20);
    // A switch unites all its children, not only the one it draws.
    ASSERT_TRUE(f.box(f.by_id(u"sw"), true, box));
    expect_rect(box, 0, 0, 1010, 1010);
}

// The stroke margin is half the stroke width. The path at 10..50 with width 4 gets 8..52. The
// inherited width 6 gives a margin of 3. stroke="none" and a width without any stroke paint add
// nothing. A stroke with no width uses a margin of 0.5. For "scaled", the margin of 1 is added in
// user units, giving 9..21, and scale(2) then maps that to 18..42.
TEST(BoxComputation, StrokeWidensTheDeviceBoxByHalfItsWidth)
{
    svg_fixture f(doc("", R"x(
        <path id="p" d="M 10 10 L 50 50" stroke="black" stroke-width="4"/>
        <g stroke="black" stroke-width="6"><rect id="inherited" x="10" y="10" width="10" height="10"/></g>
        <rect id="none" x="10" y="10" width="10" height="10" stroke="none" stroke-width="4"/>
        <rect id="unstroked" x="10" y="10" width="10" height="10" stroke-width="4"/>
        <rect id="default" x="10" y="10" width="10" height="10" stroke="red"/>
        <g transform="scale(2)"><rect id="scaled" x="10" y="10" width="10" height="10" stroke="red" stroke-width="2"/></g>)x"));
    ASSERT_TRUE(f.layout_all());
    struct row {
        const char16_t* id;
        rect device;
    };
    const row rows[] = {
        {u"p", {8, 8, 52, 52}},           {u"inherited", {7, 7, 23, 23}}, {u"none", {10, 10, 20, 20}},
        {u"unstroked", {10, 10, 20, 20}}, {u"default", {9.5, 9.5, 20.5, 20.5}},
        {u"scaled", {18, 18, 42, 42}}, // margin in user units, before mapping
    };
    for (const row& r : rows) {
        rect box;
        ASSERT_TRUE(f.box(f.by_id(r.id), true, box));
        expect_rect(box, r.device.x1, r.device.y1, r.device.x2, r.device.y2);
    }
    // The fill box ignores both the stroke and the group's scale.
    rect fill;
    ASSERT_TRUE(f.box(f.by_id(u"scaled"), false, fill));
    expect_rect(fill, 10, 10, 20, 20);
}

// In the root, the 100 x 50 viewBox fits a 200 x 200 viewport at scale 2, leaving 100 spare device
// pixels vertically, so the content is offset by 50. For the nested svg, the 4-unit view box in 40
// units gives scale 10 at offset 10.
TEST(BoxComputation, MatricesAndViewportsAreRecorded)
{
    svg_fixture f(doc(R"x(width="200" height="200" viewBox="0 0 100 50")x", R"x(
        <g id="g" transform="translate(10,20)"><rect id="r" width="10" height="10"/></g>
        <svg id="inner" x="10" y="10" width="40" height="40" viewBox="0 0 4 4">
            <rect id="ir" width="50%" height="1" x="1"/></svg>)x"));
    ASSERT_TRUE(f.layout_all());
    // Root: viewBox 0 0 100 50 in 200 x 200 maps with scale 2 and (0, 50).
    viewport_record v;
    ASSERT_TRUE(get_viewport_record(f.s, f.root, v));
    EXPECT_DOUBLE_EQ(v.matrix.a, 2);
    EXPECT_DOUBLE_EQ(v.matrix.f, 50);
    // percent_x and percent_y are one hundredth of the viewport's size in user units, here 100 /
    // 100 and (200 / 2) / 100.
    EXPECT_DOUBLE_EQ(v.percent_x, 1);   // 100 user units wide
    EXPECT_DOUBLE_EQ(v.percent_y, 1);   // 200 / 2
    EXPECT_FALSE(has_record(f, f.root, geom_matrix)); // identity view: no matrix
    // The root's content matrix includes its viewport mapping even though no geom_matrix record is
    // stored.
    const affine_matrix root_content = get_content_matrix(f.s, f.root);
    EXPECT_DOUBLE_EQ(root_content.a, 2);
    EXPECT_DOUBLE_EQ(root_content.f, 50);

    // translate(10,20) is composed under the root mapping: e is 2 * 10 = 20 and f is 2 * 20 + 50 =
    // 90.
    const affine_matrix g = get_content_matrix(f.s, f.by_id(u"g"));
    EXPECT_DOUBLE_EQ(g.a, 2);
    EXPECT_DOUBLE_EQ(g.e, 20);
    EXPECT_DOUBLE_EQ(g.f, 90);
    rect box;
    ASSERT_TRUE(f.box(f.by_id(u"r"), true, box));
    expect_rect(box, 20, 90, 40, 110);
    ASSERT_TRUE(f.box(f.by_id(u"g"), false, box)); // group box in its own space
    expect_rect(box, 0, 0, 10, 10);

    // Nested svg: 4 x 4 view box in a 40 x 40 viewport at (10, 10).
    ASSERT_TRUE(get_viewport_record(f.s, f.by_id(u"inner"), v));
    EXPECT_DOUBLE_EQ(v.matrix.a, 10);
    EXPECT_DOUBLE_EQ(v.matrix.e, 10);
    EXPECT_DOUBLE_EQ(v.percent_x, 0.04);
    ASSERT_TRUE(f.box(f.by_id(u"ir"), false, box));
    // In the nested view box, 50% of the 4-unit width is 2, so x=1 gives 1..3, and the height of 1
    // gives 0..1.
    expect_rect(box, 1, 0, 3, 1);
    ASSERT_TRUE(f.box(f.by_id(u"ir"), true, box)); // (1..3, 0..1) -> x 20..40, y 10..20 -> root scale 2, +50
    expect_rect(box, 40, 70, 80, 90);
    ASSERT_TRUE(f.box(f.by_id(u"inner"), false, box)); // content space of the nested svg
    expect_rect(box, 1, 0, 3, 1);
    // The root's fill box takes the nested content in root user space.
    ASSERT_TRUE(f.box(f.root, false, box));
    // The union is g's box moved by translate(10,20), which is 10..20 by 20..30, together with the
    // nested content mapped to 20..40 by 10..20. This gives 10..40 by 10..30.
    expect_rect(box, 10, 10, 40, 30);
}

// Without its own size, the root takes the 300 x 100 surface, so 50% by 25% is 150 by 25. The view
// matrix then doubles it and adds 5, giving 5..305 by 5..55.
TEST(BoxComputation, ViewMatrixAndSurfaceSizedRoot)
{
    svg_fixture f(doc("", R"x(<rect id="r" width="50%" height="25%"/>)x"), 300, 100);
    f.view.m_matrix = affine_matrix{2, 0, 0, 2, 5, 5};
    ASSERT_TRUE(f.layout_all());
    rect box;
    ASSERT_TRUE(f.box(f.by_id(u"r"), false, box));
    expect_rect(box, 0, 0, 150, 25); // root without size: the surface
    ASSERT_TRUE(f.box(f.by_id(u"r"), true, box));
    expect_rect(box, 5, 5, 305, 55);
    // A view matrix other than the identity makes the root store a geom_matrix record.
    EXPECT_TRUE(has_record(f, f.root, geom_matrix));
}

// The cases cover a symbol instanced in its own viewport, a plain element moved and scaled, a use
// referencing its own ancestor, two groups that use each other, and a reference to an element that
// cannot be a target.
TEST(BoxComputation, UseInstancesSymbolsAndCycles)
{
    svg_fixture f(doc("", R"x(
        <defs><symbol id="sym" viewBox="0 0 10 10"><rect width="10" height="10"/></symbol>
              <rect id="base" width="10" height="5"/></defs>
        <use id="u1" xlink:href="#sym" width="50" height="20"/>
        <use id="u2" xlink:href="#base" x="100" y="10" transform="scale(2)"/>
        <g id="self"><use id="u3" xlink:href="#self"/></g>
        <g id="ga"><use id="ua" xlink:href="#gb"/></g>
        <g id="gb"><use id="ub" xlink:href="#ga"/></g>
        <use id="bad" xlink:href="#sym2"/><title id="sym2">not a target</title>)x"));
    ASSERT_TRUE(f.layout_all());
    rect box;
    // The symbol is measured in the use's 50 x 20 viewport: scale 2, centred.
    ASSERT_TRUE(f.box(f.by_id(u"u1"), true, box));
    // The 10 x 10 symbol in a 50 x 20 viewport scales by min(5, 2) = 2 to 20 x 20, and centring
    // leaves (50 - 20) / 2 = 15 on each side.
    expect_rect(box, 15, 0, 35, 20);
    ASSERT_TRUE(f.box(f.by_id(u"u2"), false, box));
    expect_rect(box, 100, 10, 110, 15); // moved by x, y; own transform not applied
    ASSERT_TRUE(f.box(f.by_id(u"u2"), true, box));
    // scale(2) applied to 100..110 by 10..15 gives 200..220 by 20..30.
    expect_rect(box, 200, 20, 220, 30);
    // Instances are measured without storing on their target.
    EXPECT_FALSE(has_record(f, f.by_id(u"base"), geom_fill_box));
    // Self-reference, mutual reference and an invalid target all leave the use and its containing
    // groups without a box.
    for (const char16_t* id : {u"self", u"u3", u"ga", u"gb", u"bad"}) EXPECT_FALSE(f.box(f.by_id(id), true, box));
}

// At first a spans 0..10 and b spans 20..30, so g spans 0..30, and translate(5,0) gives 5..35 on
// the device.
TEST(BoxComputation, AncestorsFollowAChangedElement)
{
    svg_fixture f(doc("", R"x(<g id="g" transform="translate(5,0)"><rect id="a" width="10" height="10"/>
        <rect id="b" x="20" width="10" height="10"/></g>)x"));
    ASSERT_TRUE(f.layout_all());
    rect box;
    ASSERT_TRUE(f.box(f.root, true, box));
    expect_rect(box, 5, 0, 35, 10);

    f.set_attribute(f.by_id(u"b"), u"width", u"100");
    // Stored geometry is dropped after the attribute change so that the next layout recomputes b
    // instead of reading its old box.
    remove_geometry(f.s, f.by_id(u"b"), geom_bits_all, true);
    // Through the out-pointer, layout returns b's new device box: 20..120 shifted by the group's
    // translate gives 25..125.
    ASSERT_TRUE(f.layout(f.by_id(u"b"), &box));
    expect_rect(box, 25, 0, 125, 10);
    ASSERT_TRUE(f.box(f.by_id(u"g"), false, box));
    expect_rect(box, 0, 0, 120, 10);
    ASSERT_TRUE(f.box(f.root, true, box));
    expect_rect(box, 5, 0, 125, 10);
    ASSERT_TRUE(f.box(f.root, false, box)); // g's box through its transform
    expect_rect(box, 5, 0, 125, 10);

    // Hiding both children leaves the group without boxes.
    for (const char16_t* id : {u"a", u"b"}) {
        f.set_attribute(f.by_id(id), u"display", u"none");
        remove_geometry(f.s, f.by_id(id), geom_bits_all, true);
        EXPECT_FALSE(f.layout(f.by_id(id)));
    }
    // The last relayout was not stored (display none), so update explicitly
    // through a layout of the whole document.
    ASSERT_FALSE(f.layout_all());
    EXPECT_FALSE(f.box(f.by_id(u"g"), true, box));
    EXPECT_FALSE(f.box(f.root, true, box));
}

// The em size builds up along the chain: the root has 10, 2em makes 20, and 150% makes 30. So 1em
// is 30, and 1ex comes out as half of that, 15.
TEST(BoxComputation, EmLengthsFollowTheFontChain)
{
    svg_fixture f(doc(R"x(font-size="10")x", R"x(<g font-size="2em"><g font-size="150%">
        <rect id="r" width="1em" height="1ex"/></g></g>)x"));
    ASSERT_TRUE(f.layout_all());
    rect box;
    ASSERT_TRUE(f.box(f.by_id(u"r"), false, box));
    expect_rect(box, 0, 0, 30, 15);
    // A top call on the element alone resolves the same chain.
    remove_geometry(f.s, f.by_id(u"r"), geom_bits_all, false);
    ASSERT_TRUE(f.layout(f.by_id(u"r")));
    ASSERT_TRUE(f.box(f.by_id(u"r"), false, box));
    expect_rect(box, 0, 0, 30, 15);
}

TEST(BoxComputation, DeepNestingStopsAtTheBound)
{
    std::string body;
    // The nesting is three times the bound, so the deep rect lies well past the point where layout
    // stops descending.
    const int depth = 3 * k_max_nesting_depth;
    for (int i = 0; i < depth; ++i) body += "<g>";
    body += R"x(<rect id="deep" width="10" height="10"/>)x";
    for (int i = 0; i < depth; ++i) body += "</g>";
    body += R"x(<rect id="shallow" width="5" height="5"/>)x";
    svg_fixture f(doc("", body.c_str()));
    ASSERT_TRUE(f.layout_all());
    rect box;
    EXPECT_FALSE(f.box(f.by_id(u"deep"), true, box));
    EXPECT_FALSE(f.layout(f.by_id(u"deep")));
    ASSERT_TRUE(f.box(f.root, true, box));
    // Only the shallow rect, 0..5, contributes to the root's box.
    expect_rect(box, 0, 0, 5, 5);
    remove_geometry(f.s, f.root, geom_bits_all, true); // iterative over the whole depth
    EXPECT_FALSE(f.box(f.root, true, box));
}

TEST(BoxComputation, UseChainsStopAtTheBound)
{
    std::string body = R"x(<defs><rect id="u0" width="10" height="10"/>)x";
    // Each use refers to the previous one, from u1 down to the rect u0. "near" enters the chain 11
    // elements from the rect, while "far" enters at its end, twice the bound away.
    const int count = 2 * k_max_nesting_depth;
    for (int i = 1; i <= count; ++i)
        body += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#u" + std::to_string(i - 1) + "\"/>";
    body += "</defs><use id=\"near\" xlink:href=\"#u10\"/><use id=\"far\" xlink:href=\"#u" + std::to_string(count) +
            "\"/>";
    svg_fixture f(doc("", body.c_str()));
    // The result is not checked, because only the two entry uses are examined.
    f.layout_all();
    rect box;
    EXPECT_TRUE(f.box(f.by_id(u"near"), true, box));
    EXPECT_FALSE(f.box(f.by_id(u"far"), true, box));
}

TEST(BoxComputation, FillBoxOnTheFlyWithTheCallersLengths)
{
    // The rect sits in defs, so it is never laid out and has no stored geometry for
    // compute_fill_box to reuse.
    svg_fixture f(doc("", R"x(<defs><rect id="r" width="50%" height="10" transform="scale(3)"/></defs>)x"));
    length_context lengths;
    // Percentages resolve against the caller's 40 x 40 bases, so 50% width gives 20.
    set_percent_bases(lengths, 40, 40);
    rect box;
    ASSERT_TRUE(compute_fill_box(f.s, nullptr, nullptr, &f.view, f.by_id(u"r"), &lengths, box));
    expect_rect(box, 0, 0, 20, 10); // own user space: transform not applied
    // Measuring on the fly stores nothing on the element.
    EXPECT_FALSE(has_record(f, f.by_id(u"r"), geom_fill_box));
}
