/*
 * Checks the renderer pixel by pixel. Most tests build a document node by node through svg_doc,
 * setting attributes as typed records (lengths, colours, bytes, raw paint buffers) in a given
 * cascade layer; others load SVG text or go through engine_rendered. Each renders onto a small
 * canvas with rendered, optionally passing a transform, update rectangles and root clipping. It
 * then reads single pixels with at and blank, or the list of fill values with fills. Cases cover
 * geometry, opacity arithmetic, visibility and conditions, inheritance and the cascade, dashes,
 * culling, viewports, depth limits, state restoration, filters and the style-sheet layer.
 */
#include <gtest/gtest.h>

#include "render_test_util.h"

namespace morvane::test {
namespace {

TEST(svg_render, shapes_fill_their_geometry)
{
    // build fills a fresh document under its 40 x 40 root. in is a pixel that must be full red,
    // and out one that must stay blank.
    struct shape_case {
        const char* name;
        void (*build)(svg_doc& doc, node_handle root);
        int in_x, in_y;   // painted
        int out_x, out_y; // not painted
    };
    // Every case is checked for red at full alpha, so each builder, the rect_el ones without
    // colour arguments included, must end with a red paint. The circle of radius 8 at 20,20 leaves
    // 10,10, about 14 away, blank.
    const shape_case cases[] = {
        {"rect", [](svg_doc& d, node_handle r) { d.rect_el(r, 10, 10, 20, 10); }, 15, 15, 15, 25},
        {"circle",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.el(r, u"circle");
             d.len(e, attr::cx, 20);
             d.len(e, attr::cy, 20);
             d.len(e, attr::r, 8);
             d.color(e, attr::fill, 255, 0, 0);
         },
         20, 20, 10, 10},
        {"ellipse in percentages",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.el(r, u"ellipse");
             // In the 40 x 40 viewport, 50% puts the centre at 20,20, and rx 10% and ry 5% give 4
             // and 2. So 22,20 is inside and 20,16, four above the centre, is outside.
             d.len(e, attr::cx, 50, unit_percent);
             d.len(e, attr::cy, 50, unit_percent);
             d.len(e, attr::rx, 10, unit_percent);
             d.len(e, attr::ry, 5, unit_percent);
             d.color(e, attr::fill, 255, 0, 0);
         },
         22, 20, 20, 16},
        {"path",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.el(r, u"path");
             d.path(e, u"M 5 5 h 10 v 10 h -10 z");
             d.color(e, attr::fill, 255, 0, 0);
         },
         10, 10, 20, 20},
        {"polygon",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.el(r, u"polygon");
             // The triangle lies above the diagonal from 5,5 to 30,30: 25,10 is inside and 10,25
             // is on the other side.
             d.points(e, u"5,5 30,5 30,30");
             d.color(e, attr::fill, 255, 0, 0);
         },
         25, 10, 10, 25},
        {"polyline stroke",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.el(r, u"polyline");
             d.points(e, u"5,20 35,20");
             d.byte(e, attr::fill, paint_none);
             d.color(e, attr::stroke, 255, 0, 0);
             // A 4-wide stroke around y 20 spans 18..22, so y 25 is outside. Fill none leaves the
             // two-point polyline with only its stroke.
             d.len(e, attr::stroke_width, 4);
         },
         20, 20, 20, 25},
        {"line stroked, never filled",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.el(r, u"line");
             d.len(e, attr::x1, 5);
             d.len(e, attr::y1, 5);
             d.len(e, attr::x2, 35);
             d.len(e, attr::y2, 5);
             d.color(e, attr::stroke, 255, 0, 0);
             // A 2-wide stroke around y 5 covers 4..6, leaving y 10 blank.
             d.len(e, attr::stroke_width, 2);
         },
         20, 5, 20, 10},
        {"transform",
         [](svg_doc& d, node_handle r) {
             node_handle e = d.rect_el(r, 0, 0, 5, 5);
             // The scale applies before the translation: the 5 x 5 rect grows to 10 x 10 and then
             // moves to 20..30. So 25,25 is inside, and 3,3, where the untransformed rect would
             // be, is blank.
             d.transform(e, u"translate(20 20) scale(2)");
         },
         25, 25, 3, 3},
    };
    for (const shape_case& c : cases) {
        svg_doc doc;
        c.build(doc, doc.root(40, 40));
        rendered out(doc, 40, 40);
        const rgba in = out.at(c.in_x, c.in_y);
        EXPECT_EQ(in.r, 255) << c.name;
        EXPECT_EQ(in.a, 255) << c.name;
        EXPECT_TRUE(out.blank(c.out_x, c.out_y)) << c.name;
    }
}

TEST(svg_render, degenerate_shapes_draw_nothing)
{
    svg_doc doc;
    node_handle root = doc.root(20, 20);
    // Every element here has a zero or negative extent or nothing to draw: zero width, negative
    // height, zero radius, a line whose ends coincide, a path without data and a one-point
    // polyline.
    doc.rect_el(root, 0, 0, 0, 20);
    doc.rect_el(root, 0, 0, 20, -3);
    node_handle c = doc.el(root, u"circle");
    doc.len(c, attr::r, 0);
    doc.color(c, attr::fill, 255, 0, 0);
    node_handle l = doc.el(root, u"line");
    doc.len(l, attr::x1, 5);
    doc.len(l, attr::x2, 5);
    doc.color(l, attr::stroke, 255, 0, 0);
    node_handle p = doc.el(root, u"path"); // no data
    doc.color(p, attr::fill, 255, 0, 0);
    node_handle pl = doc.el(root, u"polyline");
    doc.points(pl, u"3,3");
    doc.color(pl, attr::stroke, 255, 0, 0);
    rendered out(doc, 20, 20);
    // Every second pixel on both axes is sampled, and ASSERT stops at the first painted one.
    for (int y = 0; y < 20; y += 2)
        for (int x = 0; x < 20; x += 2) ASSERT_TRUE(out.blank(x, y)) << x << "," << y;
}

// Group opacity multiplies into one byte that scales each fill; nothing is
// composited off-screen, so overlaps inside the group are darker.
TEST(svg_render, opacity_bytes_multiply)
{
    svg_doc doc;
    node_handle root = doc.root(40, 20);
    node_handle g = doc.el(root, u"g");
    doc.opacity(g, attr::opacity, 127);
    node_handle a = doc.rect_el(g, 0, 0, 10, 10);
    // Rect a carries fill-opacity 127 under the group's 127, which gives the first fill value. The
    // other two rects overlap on x 25..30.
    doc.opacity(a, attr::fill_opacity, 127);
    doc.rect_el(g, 20, 0, 10, 10);
    doc.rect_el(g, 25, 0, 10, 10);
    rendered out(doc, 40, 20);
    // (127 * 127) >> 8, then (127 * 255) >> 8 for the plain fills.
    EXPECT_EQ(out.fills(), (std::vector<int>{63, 126, 126}));
    // Pixel 27 lies in both the 20..30 and the 25..35 rects, while 22 lies only in the first. So
    // the overlap must carry clearly more alpha than a single layer.
    EXPECT_GT(out.at(27, 5).a, out.at(22, 5).a + 40); // overlap drawn twice
}

TEST(svg_render, nested_opacity_uses_integer_products)
{
    svg_doc doc;
    node_handle root = doc.root(20, 20);
    node_handle g1 = doc.el(root, u"g");
    doc.opacity(g1, attr::opacity, 200);
    node_handle g2 = doc.el(g1, u"g");
    doc.opacity(g2, attr::opacity, 100);
    node_handle r = doc.rect_el(g2, 0, 0, 10, 10);
    doc.opacity(r, attr::opacity, 255);
    rendered out(doc, 20, 20);
    // 255 -> 200 -> (100*200)>>8 = 78 -> (255*78)>>8 = 77; fill (77*255)>>8 = 76
    EXPECT_EQ(out.fills(), std::vector<int>{76});
}

TEST(svg_render, display_visibility_and_conditions)
{
    svg_doc doc;
    node_handle root = doc.root(60, 10);
    // The five rects sit in 10-wide columns from x 0 to 50, and each is probed at its middle.
    node_handle none = doc.el(root, u"g");
    doc.byte(none, attr::display, 16);
    doc.rect_el(none, 0, 0, 10, 10);
    node_handle hidden = doc.el(root, u"g");
    doc.byte(hidden, attr::visibility, 1);
    doc.rect_el(hidden, 10, 0, 10, 10); // inherits hidden
    // Its own visibility record overrides the one inherited from hidden, so 25,5 is painted.
    node_handle shown = doc.rect_el(hidden, 20, 0, 10, 10);
    doc.byte(shown, attr::visibility, 0);
    node_handle failed = doc.rect_el(root, 30, 0, 10, 10);
    // The expectations need this system_language record to fail, hiding the rect, and the
    // required_features record below to pass.
    doc.byte(failed, attr::system_language, 0);
    node_handle passed = doc.rect_el(root, 40, 0, 10, 10);
    doc.byte(passed, attr::required_features, 1);
    node_handle inherit_display = doc.el(none, u"rect"); // inside display none anyway
    (void)inherit_display;
    rendered out(doc, 60, 10);
    EXPECT_TRUE(out.blank(5, 5));
    EXPECT_TRUE(out.blank(15, 5));
    EXPECT_EQ(out.at(25, 5).a, 255);
    EXPECT_TRUE(out.blank(35, 5));
    EXPECT_EQ(out.at(45, 5).a, 255);
}

TEST(svg_render, non_rendering_elements_draw_nothing)
{
    svg_doc doc;
    node_handle root = doc.root(50, 10);
    // Each parent holds a 10 x 10 rect in its own column. Only the one under a, at 40..50, must
    // appear.
    doc.rect_el(doc.el(root, u"defs"), 0, 0, 10, 10);
    node_handle gradient = doc.el(root, u"linearGradient");
    doc.rect_el(gradient, 10, 0, 10, 10);
    node_handle filter = doc.el(root, u"filter");
    doc.rect_el(filter, 20, 0, 10, 10);
    doc.rect_el(doc.el(root, u"symbol"), 30, 0, 10, 10);
    doc.rect_el(doc.el(root, u"a"), 40, 0, 10, 10); // a link is a group
    rendered out(doc, 50, 10);
    EXPECT_TRUE(out.blank(5, 5));
    EXPECT_TRUE(out.blank(15, 5));
    EXPECT_TRUE(out.blank(25, 5));
    EXPECT_TRUE(out.blank(35, 5));
    EXPECT_EQ(out.at(45, 5).a, 255);
}

TEST(svg_render, paints_and_inheritance)
{
    svg_doc doc;
    node_handle root = doc.root(40, 10);
    node_handle g = doc.el(root, u"g");
    doc.color(g, attr::fill, 0, 0, 255);
    doc.color(g, attr::color, 0, 128, 0);
    node_handle inherits = doc.el(g, u"rect");
    // Only lengths are set and no fill, so the colour can come only from the group's blue fill.
    for (auto [id, v] : {std::pair{attr::x, 0.0}, {attr::y, 0.0}, {attr::width, 10.0}, {attr::height, 10.0}})
        doc.len(inherits, id, v);
    node_handle current = doc.rect_el(g, 10, 0, 10, 10);
    // currentColor takes the group's color 0,128,0 rather than its fill, so 15,5 has green 128.
    doc.byte(current, attr::fill, paint_current_color);
    node_handle plain = doc.el(root, u"rect"); // no fill: black
    for (auto [id, v] : {std::pair{attr::x, 20.0}, {attr::y, 0.0}, {attr::width, 10.0}, {attr::height, 10.0}})
        doc.len(plain, id, v);
    node_handle fallback = doc.rect_el(root, 30, 0, 10, 10);
    // A reference that resolves to nothing falls back to the colour after it.
    byte_buffer paint{paint_iri, iri_fragment};
    put_u32(paint, 0);
    put_u32(paint, 4);
    put_string16(paint, u"nope");
    const std::uint8_t green[] = {paint_color, 0, 255, 0};
    paint.insert(paint.end(), green, green + 4);
    doc.record(fallback, attr::fill, paint);
    rendered out(doc, 40, 10);
    const rgba a = out.at(5, 5), b = out.at(15, 5), c = out.at(25, 5), d = out.at(35, 5);
    EXPECT_EQ(a.b, 255);
    EXPECT_EQ(b.g, 128);
    // The default black fill must still be opaque, not missing.
    EXPECT_EQ(c.r + c.g + c.b, 0);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(d.g, 255);
}

TEST(svg_render, inline_style_wins_over_attribute)
{
    svg_doc doc;
    node_handle root = doc.root(10, 10);
    node_handle r = doc.rect_el(root, 0, 0, 10, 10, 255, 0, 0);
    // The same attribute is recorded twice, red as a presentation attribute by rect_el and blue in
    // the inline layer; blue must show.
    doc.record(r, attr::fill, {paint_color, 0, 0, 255}, layer_inline);
    rendered out(doc, 10, 10);
    EXPECT_EQ(out.at(5, 5).b, 255);
    EXPECT_EQ(out.at(5, 5).r, 0);
}

TEST(svg_render, dashes_start_with_a_full_dash)
{
    svg_doc doc;
    node_handle root = doc.root(40, 10);
    node_handle l = doc.el(root, u"line");
    doc.len(l, attr::x1, 0);
    doc.len(l, attr::y1, 5);
    doc.len(l, attr::x2, 40);
    doc.len(l, attr::y2, 5);
    doc.color(l, attr::stroke, 255, 0, 0);
    doc.len(l, attr::stroke_width, 2);
    byte_buffer dashes;
    // A single 5 px entry makes dash 0..5, gap 5..10 and dash 10..15 along the line, so x 2 and 12
    // are painted and x 7 is blank.
    put_length(dashes, {5, unit_px});
    doc.record(l, attr::stroke_dasharray, dashes);
    rendered out(doc, 40, 10);
    EXPECT_EQ(out.at(2, 5).a, 255);
    EXPECT_TRUE(out.blank(7, 5));
    EXPECT_EQ(out.at(12, 5).a, 255);
    EXPECT_TRUE(out.blank(5, 2)); // no outline outside the stroke
}

TEST(svg_render, cached_device_box_culls_against_update_rects)
{
    svg_doc doc;
    node_handle root = doc.root(40, 10);
    node_handle culled = doc.rect_el(root, 0, 0, 10, 10);
    // Device boxes read as left, top, right, bottom: the kept rect starts at 12 and is 8 wide, so
    // its box ends at 20. The culled box 0..10 misses the update rect 15..30, and the kept box
    // meets it at 16,5.
    doc.box(culled, geom_device_box, {0, 0, 10, 10});
    node_handle kept = doc.rect_el(root, 12, 0, 8, 10);
    doc.box(kept, geom_device_box, {12, 0, 20, 10});
    const device_rect_list rects{{15, 0, 30, 10}};
    rendered out(doc, 40, 10, {}, &rects);
    EXPECT_TRUE(out.blank(5, 5));
    EXPECT_EQ(out.at(16, 5).a, 255);
}

// One nested-svg setup per case. clipped says whether content past the inner viewport must be
// blank.
struct viewport_case {
    const char* name;
    bool view_box;
    int aspect;   // -1: none; else align code with meet
    int overflow; // -1: none
    bool clipped;
};

TEST(svg_render, nested_viewports_clip_by_overflow_and_aspect)
{
    const viewport_case cases[] = {
        {"plain nested svg clips", false, -1, -1, true},
        {"overflow visible", false, -1, 0, false},
        {"overflow auto", false, -1, 3, false},
        {"overflow hidden", true, 5, 1, true},
        {"meet aspect does not clip", true, 5, -1, false},
        {"aspect without view box is ignored", false, 5, -1, true},
    };
    // The inner viewport at 10,10 is 10 x 10 and holds a 20 x 20 rect reaching to 30,30. So 15,15
    // is always inside, and 25,25 lies only beyond the viewport.
    for (const viewport_case& c : cases) {
        svg_doc doc;
        node_handle root = doc.root(40, 40);
        node_handle inner = doc.el(root, u"svg");
        doc.len(inner, attr::x, 10);
        doc.len(inner, attr::y, 10);
        doc.len(inner, attr::width, 10);
        doc.len(inner, attr::height, 10);
        if (c.view_box) doc.view_box(inner, 0, 0, 10, 10);
        if (c.aspect >= 0) doc.record(inner, attr::preserve_aspect_ratio, {std::uint8_t(c.aspect), 0});
        if (c.overflow >= 0) doc.byte(inner, attr::overflow, std::uint8_t(c.overflow));
        doc.rect_el(inner, 0, 0, 20, 20);
        rendered out(doc, 40, 40);
        EXPECT_EQ(out.at(15, 15).a, 255) << c.name;
        EXPECT_EQ(out.blank(25, 25), c.clipped) << c.name;
    }
}

TEST(svg_render, view_box_maps_content_and_percentages)
{
    svg_doc doc;
    node_handle root = doc.root(200, 200);
    doc.view_box(root, 0, 0, 100, 50); // scale 2, centred: translation (0, 50)
    doc.rect_el(root, 0, 0, 10, 10);
    node_handle pc = doc.rect_el(root, 0, 0, 10, 10, 0, 0, 255);
    doc.len(pc, attr::x, 50, unit_percent); // 50% of the view box width
    // The red 10 x 10 rect doubles and shifts down 50, so 5,55 and 19,69 are inside while 5,45 and
    // 21,71 are outside. The blue rect's x of 50 view units becomes 100 pixels, hence 105,55.
    rendered out(doc, 200, 200);
    EXPECT_TRUE(out.blank(5, 45));
    EXPECT_EQ(out.at(5, 55).r, 255);
    EXPECT_EQ(out.at(19, 69).r, 255);
    EXPECT_TRUE(out.blank(21, 71));
    EXPECT_EQ(out.at(105, 55).b, 255);
}

TEST(svg_render, root_viewport_clips_only_when_asked)
{
    for (bool clip_root : {true, false}) {
        svg_doc doc;
        doc.rect_el(doc.root(10, 10), 0, 0, 30, 30);
        // The 10 x 10 root is drawn with a 5,5 translation on a 30 x 30 canvas. Its viewport
        // covers 5..15 and the rect 5..35. 8,8 lies in both, and 20,20 only in the rect, so it is
        // blank exactly when clip_root is set.
        rendered out(doc, 30, 30, affine_matrix::translation(5, 5), nullptr, clip_root);
        EXPECT_EQ(out.at(8, 8).a, 255);
        EXPECT_TRUE(out.blank(2, 2)); // the rect starts at the translated origin
        EXPECT_EQ(out.blank(20, 20), clip_root);
    }
}

TEST(svg_render, zero_sized_viewport_skips_its_content)
{
    svg_doc doc;
    node_handle root = doc.root(20, 20);
    node_handle inner = doc.el(root, u"svg");
    // Only the width is zero and the height stays unset, yet the viewport counts as empty and its
    // rect must not show.
    doc.len(inner, attr::width, 0);
    doc.rect_el(inner, 0, 0, 20, 20);
    rendered out(doc, 20, 20);
    EXPECT_TRUE(out.blank(5, 5));
}

// Nesting far beyond the walk's limit draws the first levels and returns.
TEST(svg_render, deep_nesting_is_bounded)
{
    svg_doc doc;
    node_handle parent = doc.root(20, 20);
    doc.rect_el(parent, 0, 0, 10, 10);
    // 200000 groups are nested one inside the next, with the deepest rect at 10,10. Only the
    // top-level rect may show.
    for (int i = 0; i < 200000; ++i) parent = doc.el(parent, u"g");
    doc.rect_el(parent, 10, 10, 10, 10);
    rendered out(doc, 20, 20);
    EXPECT_EQ(out.at(5, 5).a, 255);
    EXPECT_TRUE(out.blank(15, 15));
}

TEST(svg_render, state_is_restored_after_each_element)
{
    svg_doc doc;
    node_handle root = doc.root(30, 10);
    node_handle g = doc.el(root, u"g");
    doc.transform(g, u"translate(10 0)");
    doc.color(g, attr::fill, 0, 0, 255);
    doc.rect_el(g, 0, 0, 5, 5); // red, at 10
    node_handle inner = doc.el(g, u"rect");
    for (auto [id, v] : {std::pair{attr::x, 0.0}, {attr::y, 5.0}, {attr::width, 5.0}, {attr::height, 5.0}})
        doc.len(inner, id, v); // blue from the group, at 10
    node_handle after = doc.el(root, u"rect");
    for (auto [id, v] : {std::pair{attr::x, 0.0}, {attr::y, 0.0}, {attr::width, 5.0}, {attr::height, 5.0}})
        doc.len(after, id, v); // black, untranslated
    rendered out(doc, 30, 10);
    // The red rect inside the group lands at 10..15 through the translation, and the lengths-only
    // rect below it takes blue from the group. After the group, neither the transform nor the fill
    // carries over, so 2,2 is opaque with no blue.
    EXPECT_EQ(out.at(12, 2).r, 255);
    EXPECT_EQ(out.at(12, 7).b, 255);
    EXPECT_EQ(out.at(2, 2).a, 255);
    EXPECT_EQ(out.at(2, 2).b, 0);
}

// Documents parsed from text through the document model.
TEST(svg_render, parsed_documents)
{
    struct text_case {
        const char* name;
        const char* svg;
        int x, y;
        rgba expected;
    };
    // The lime stroke, 4 wide around the left edge at x 4, spans 2..6 and covers 4,10. Font size 5
    // makes 2em by 1em a 10 x 5 rect, covering 9,4. The unit viewBox at x 10 fills 10..20 in
    // default black. The evenodd inner square 5..15 leaves 10,10 as a hole.
    const text_case cases[] = {
        {"style attribute beats presentation attribute",
         "<rect width='20' height='20' fill='red' style='fill: #0000ff'/>", 10, 10, {0, 0, 255, 255}},
        {"inherited stroke, own fill none",
         "<g stroke='lime' stroke-width='4'><rect x='4' y='4' width='12' height='12' fill='none'/></g>", 4, 10,
         {0, 255, 0, 255}},
        {"currentColor from an ancestor", "<g color='#008000'><circle cx='10' cy='10' r='5' fill='currentColor'/></g>",
         10, 10, {0, 128, 0, 255}},
        {"nested viewBox", "<svg x='10' width='10' height='10' viewBox='0 0 1 1'><rect width='1' height='1'/></svg>",
         15, 5, {0, 0, 0, 255}},
        {"em lengths", "<g font-size='5'><rect width='2em' height='1em' fill='red'/></g>", 9, 4, {255, 0, 0, 255}},
        {"evenodd hole", "<path d='M0 0h20v20h-20z M5 5h10v10h-10z' fill-rule='evenodd'/>", 10, 10, {0, 0, 0, 0}},
    };
    for (const text_case& c : cases) {
        svg_doc doc;
        doc.load(std::string("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>") + c.svg + "</svg>");
        rendered out(doc, 20, 20);
        const rgba p = out.at(c.x, c.y);
        EXPECT_EQ(p.a, c.expected.a) << c.name;
        // Colour is compared only when a paint is expected at the probe.
        if (c.expected.a) {
            EXPECT_EQ(p.r, c.expected.r) << c.name;
            EXPECT_EQ(p.g, c.expected.g) << c.name;
            EXPECT_EQ(p.b, c.expected.b) << c.name;
        }
    }
}

// Through the engine (document model, layout with its cached boxes, view):
// inline style, group transforms and nested viewports.
TEST(svg_render, engine_paints_a_loaded_document)
{
    engine_rendered out("<svg xmlns='http://www.w3.org/2000/svg' width='30' height='10'>"
                        "<rect width='10' height='10' fill='red' style='fill: #0000ff'/>"
                        "<g transform='translate(10 0)'><rect width='10' height='10' fill='red'/></g>"
                        "<svg x='20' width='10' height='10' viewBox='0 0 1 1'><rect width='1' height='1'/></svg>"
                        "</svg>",
                        30, 10);
    // The three 10-wide columns are probed at their middles.
    const rgba a = out.at(5, 5), b = out.at(15, 5), c = out.at(25, 5);
    EXPECT_EQ(a.b, 255);
    EXPECT_EQ(a.r, 0);
    EXPECT_EQ(b.r, 255);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(c.r + c.g + c.b, 0);
}

// Filter effects are not drawn: an element with a filter is painted as if it
// had none, unless nothing of its own picture could come out of the filter
// (a shadow made from its alpha alone, a flood), when painting it plainly
// would cover the drawing with a silhouette: then it is not painted. A red
// square with the filter lies over a blue one.
TEST(svg_render, filtered_elements_are_painted_unfiltered_unless_the_filter_hides_them)
{
    struct filter_case {
        const char* name;
        const char* filter; // the content of <filter id='f'>, or a whole element when `whole`
        bool painted;
        bool whole = false;
    };
    const filter_case cases[] = {
        {"drop shadow merged under the source",
         "<feGaussianBlur in='SourceAlpha' stdDeviation='1' result='blur'/><feOffset in='blur' dy='1' result='o'/>"
         "<feMerge><feMergeNode in='o'/><feMergeNode in='SourceGraphic'/></feMerge>",
         true},
        {"blur of the source (the input left out)", "<feGaussianBlur stdDeviation='2'/>", true},
        {"named result of the source, merged later",
         "<feColorMatrix in='SourceGraphic' type='saturate' values='0' result='grey'/>"
         "<feOffset in='SourceAlpha' dx='1'/><feMerge><feMergeNode/><feMergeNode in='grey'/></feMerge>",
         true},
        {"composite of the source with its alpha",
         "<feComposite in='SourceAlpha' in2='SourceGraphic' operator='over'/>", true},
        {"inner shadow from the alpha alone",
         "<feOffset in='SourceAlpha' dy='-2' result='o'/>"
         "<feComposite in='o' in2='SourceAlpha' operator='arithmetic' k2='-1' k3='1' result='inner'/>"
         "<feColorMatrix in='inner' values='0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 0.2 0'/>",
         false},
        {"a flood", "<feFlood flood-color='lime'/>", false},
        {"lighting from the alpha", "<feDiffuseLighting in='SourceAlpha'><feDistantLight/></feDiffuseLighting>", false},
        {"a filter without primitives", "", true},
        {"a reference to a gradient", "<linearGradient id='f'/>", true, true},
        {"a reference to nothing", "", true, true},
    };
    for (const filter_case& c : cases) {
        // whole cases give the element with id f directly: a gradient, or, with the empty string,
        // no element with that id at all.
        const std::string defs = c.whole ? std::string(c.filter) : std::string("<filter id='f'>") + c.filter + "</filter>";
        // Each filter is applied three ways, as an attribute, as inline style and through a class
        // matched by the style sheet, and all three must give the same result.
        for (const char* how : {"filter='url(#f)'", "style='filter: url(#f)'", "class='filtered'"}) {
            engine_rendered out("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                                "<style>.filtered { filter: url(#f) }</style>" +
                                    defs +
                                    "<rect width='20' height='20' fill='blue'/>"
                                    "<g " +
                                    how + "><rect x='5' y='5' width='10' height='10' fill='red'/></g></svg>",
                                20, 20);
            // 10,10 lies in both squares: it is red if the group is painted and the blue below
            // otherwise.
            const rgba p = out.at(10, 10);
            EXPECT_EQ(p.r, c.painted ? 255 : 0) << c.name << ", " << how;
            EXPECT_EQ(p.b, c.painted ? 0 : 255) << c.name << ", " << how;
        }
    }
}

// Style-sheet declarations rank above presentation attributes and below
// inline style.
TEST(svg_render, style_sheet_layer_joins_the_cascade)
{
    svg_doc doc;
    // Wraps the same storage as doc to set and remove style-sheet layers on its nodes.
    svg_storage model(doc.storage);
    node_handle root = doc.root(20, 10);
    node_handle plain = doc.rect_el(root, 0, 0, 10, 10, 255, 0, 0);
    node_handle styled = doc.rect_el(root, 10, 0, 10, 10, 255, 0, 0);
    doc.record(styled, attr::fill, {paint_color, 0, 0, 255}, layer_inline);
    byte_buffer declaration;
    // A declaration is an attribute id as u16 followed by its value record, here the colour green.
    put_u16(declaration, attr::fill);
    for (std::uint8_t v : {std::uint8_t(paint_color), std::uint8_t(0), std::uint8_t(255), std::uint8_t(0)})
        declaration.push_back(v);
    // The reference holds a pointer into declaration and its size.
    const std::vector<declaration_ref> sheet{{declaration.data(), static_cast<std::uint32_t>(declaration.size())}};
    model.set_style_sheet_layer(plain.node, sheet);
    model.set_style_sheet_layer(styled.node, sheet);
    rendered out(doc, 20, 10);
    // For plain, the sheet's green beats the red presentation attribute; for styled, the inline
    // blue beats the sheet's green.
    EXPECT_EQ(out.at(5, 5).g, 255);
    EXPECT_EQ(out.at(5, 5).r, 0);
    EXPECT_EQ(out.at(15, 5).b, 255);
    // Both layers are removed again after the checks.
    model.remove_style_sheet_layer(plain.node);
    model.remove_style_sheet_layer(styled.node);
}

} // namespace
} // namespace morvane::test
