// Markers through the engine: placement at start, middle and end vertices,
// orientation, marker units, view boxes, clipping and recursion.
#include <gtest/gtest.h>

#include <string>

#include "render/render_test_util.h"

namespace morvane::test {
namespace {

// Wraps defs and a body in a 40 x 40 root; every case in this file renders onto that canvas.
std::string doc(const std::string& defs, const std::string& body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' "
           "height='40'><defs>" + defs + "</defs>" + body + "</svg>";
}

// A 4 x 4 marker centred on its vertex: red, or green (`id` "g").
const std::string k_markers =
    "<marker id='r' markerWidth='4' markerHeight='4' refX='2' refY='2' markerUnits='userSpaceOnUse'>"
    "<rect width='4' height='4' fill='#ff0000'/></marker>"
    "<marker id='g' markerWidth='4' markerHeight='4' refX='2' refY='2' markerUnits='userSpaceOnUse'>"
    "<rect width='4' height='4' fill='#00ff00'/></marker>"
    "<marker id='b' markerWidth='4' markerHeight='4' refX='2' refY='2' markerUnits='userSpaceOnUse'>"
    "<rect width='4' height='4' fill='#0000ff'/></marker>";

// True only for a fully opaque pixel of exactly that colour. The markers paint pure #ff0000,
// #00ff00 and #0000ff, so exact matches are expected inside them.
bool is(rgba p, int r, int g, int b) { return p.a == 255 && p.r == r && p.g == g && p.b == b; }

TEST(svg_render_markers, start_mid_and_end_vertices)
{
    // Each expected entry is a pixel and the colour of the marker that must cover it.
    struct placement_case {
        const char* name;
        std::string shape;
        struct at { int x, y, r, g, b; };
        std::vector<at> expected;
    };
    // Start is red, mid is green and end is blue. With fill none and no stroke set, the markers
    // are the only paint.
    const std::string all = " marker-start='url(#r)' marker-mid='url(#g)' marker-end='url(#b)' fill='none'";
    // Each 4 x 4 marker is centred on its vertex by refX/refY 2, so it covers the vertex plus or
    // minus 2. A closed polygon ends back at 10,10, so the start and end markers both sit there;
    // 11,11 must be blue, meaning the end marker covers the start. Where subpaths meet, at 30,10
    // and 10,30, the vertices count as middle ones. With the shorthand, start and mid take green
    // while the end stays blue from marker-end.
    const placement_case cases[] = {
        {"polygon: start and end on the first point, mids between",
         "<polygon points='10,10 30,10 30,30'" + all + "/>",
         {{11, 11, 0, 0, 255}, {29, 11, 0, 255, 0}, {29, 29, 0, 255, 0}}},
        {"polyline", "<polyline points='10,10 30,10 30,30'" + all + "/>",
         {{10, 10, 255, 0, 0}, {30, 10, 0, 255, 0}, {30, 30, 0, 0, 255}}},
        {"line", "<line x1='10' y1='20' x2='30' y2='20'" + all + "/>", {{10, 20, 255, 0, 0}, {30, 20, 0, 0, 255}}},
        {"path with a second subpath",
         "<path d='M10 10 L30 10 M10 30 L30 30'" + all + "/>",
         {{10, 10, 255, 0, 0}, {30, 10, 0, 255, 0}, {10, 30, 0, 255, 0}, {30, 30, 0, 0, 255}}},
        {"relative commands and H / V", "<path d='m10 10 h20 v20'" + all + "/>",
         {{10, 10, 255, 0, 0}, {30, 10, 0, 255, 0}, {30, 30, 0, 0, 255}}},
        {"the marker shorthand fills what is missing",
         "<path d='M10 10 L30 10 L30 30' style='marker: url(#g)' marker-end='url(#b)' fill='none'/>",
         {{10, 10, 0, 255, 0}, {30, 10, 0, 255, 0}, {30, 30, 0, 0, 255}}},
    };
    // Each case renders separately, and a failure prints the actual channels and alpha found.
    for (const placement_case& c : cases) {
        engine_rendered out(doc(k_markers, c.shape), 40, 40);
        for (const auto& e : c.expected)
            EXPECT_TRUE(is(out.at(e.x, e.y), e.r, e.g, e.b))
                << c.name << " at " << e.x << "," << e.y << ": " << out.at(e.x, e.y).r << " " << out.at(e.x, e.y).g
                << " " << out.at(e.x, e.y).b << " " << out.at(e.x, e.y).a;
    }
}

// An arrow 8 long pointing along +x from its reference point: where the
// tip lands shows the orientation.
TEST(svg_render_markers, orientation)
{
    // Arrow a turns with the path (orient auto), and t is fixed at 90 degrees. Both are 8 x 2 with
    // the reference at the left middle, so unrotated the bar covers x +0..8 and y -1..1 from the
    // vertex.
    const std::string arrow = "<marker id='a' markerWidth='8' markerHeight='2' refX='0' refY='1' "
                              "markerUnits='userSpaceOnUse' orient='auto'><rect width='8' height='2' fill='#00ff00'/>"
                              "</marker>"
                              "<marker id='t' markerWidth='8' markerHeight='2' refX='0' refY='1' "
                              "markerUnits='userSpaceOnUse' orient='90'><rect width='8' height='2' fill='#00ff00'/>"
                              "</marker>";
    struct orient_case {
        const char* name;
        std::string shape;
        // tip is a pixel the turned arrow must cover; off is one it would cover if turned the
        // other way, so it must stay blank.
        int tip_x, tip_y, off_x, off_y;
    };
    // An end at 20,20 heading +x puts the bar on 20..28, so 26,20 is green and 20,26 blank. For
    // the curve, the last control point 5,20 to the end 20,20 gives +x; the chord from 5,5 would
    // point at 45 degrees. In the mid case, the incoming direction -14.8,+2.6 is about 170 degrees
    // and the outgoing -14.8,-2.6 is about -170. They bisect to 180, not the 0 a plain average
    // gives, so the tip lands at 14,20.
    const orient_case cases[] = {
        {"auto along +x", "<path d='M5 20 L20 20' marker-end='url(#a)'/>", 26, 20, 20, 26},
        {"auto along +y", "<path d='M20 5 L20 20' marker-end='url(#a)'/>", 20, 26, 26, 20},
        {"fixed 90 degrees", "<path d='M5 20 L20 20' marker-end='url(#t)'/>", 20, 26, 26, 20},
        {"curve end follows its tangent, not the chord", "<path d='M5 5 C5 20 5 20 20 20' marker-end='url(#a)'/>", 26,
         20, 20, 26},
        {"middle vertex bisects 170 and -170 degrees: 180",
         "<path d='M34.8 17.4 L20 20 L5.2 17.4' marker-mid='url(#a)' fill='none'/>", 14, 20, 26, 20},
    };
    for (const orient_case& c : cases) {
        engine_rendered out(doc(arrow, c.shape), 40, 40);
        EXPECT_TRUE(is(out.at(c.tip_x, c.tip_y), 0, 255, 0)) << c.name << " tip";
        EXPECT_EQ(out.at(c.off_x, c.off_y).a, 0) << c.name << " off";
    }
}

TEST(svg_render_markers, units_view_box_and_clipping)
{
    struct marker_case {
        const char* name;
        std::string defs, shape;
        int in_x, in_y, out_x, out_y;
    };
    // A 2-wide stroke ends at 30,20. The markers below set no refX/refY, so each marker's origin
    // sits on that end point.
    const std::string line = "<path d='M10 20 L30 20' stroke='black' stroke-width='2' marker-end='url(#m)'/>";
    // Default strokeWidth units scale the 3 x 3 marker by 2 to cover 30..36 and 20..26, so 35,25
    // is in and 37,27 is out. userSpaceOnUse keeps it at 30..33. A 9 x 9 rect clipped to 3 x 3
    // leaves 35,25 blank; with overflow visible it reaches 39,29, so 39,39 is still blank. A unit
    // viewBox on 6 x 6 scales the rect to 30..36.
    const marker_case cases[] = {
        {"strokeWidth units scale by the stroke width",
         "<marker id='m' markerWidth='3' markerHeight='3' overflow='visible'>"
         "<rect width='3' height='3' fill='#00ff00'/></marker>", line, 35, 25, 37, 27},
        {"userSpaceOnUse does not",
         "<marker id='m' markerWidth='3' markerHeight='3' markerUnits='userSpaceOnUse' overflow='visible'>"
         "<rect width='3' height='3' fill='#00ff00'/></marker>", line, 32, 22, 34, 24},
        {"content beyond the marker viewport is clipped",
         "<marker id='m' markerWidth='3' markerHeight='3' markerUnits='userSpaceOnUse'>"
         "<rect width='9' height='9' fill='#00ff00'/></marker>", line, 31, 21, 35, 25},
        {"overflow visible shows it",
         "<marker id='m' markerWidth='3' markerHeight='3' markerUnits='userSpaceOnUse' overflow='visible'>"
         "<rect width='9' height='9' fill='#00ff00'/></marker>", line, 35, 25, 39, 39},
        {"viewBox maps its content onto the marker size",
         "<marker id='m' markerWidth='6' markerHeight='6' markerUnits='userSpaceOnUse' viewBox='0 0 1 1'>"
         "<rect width='1' height='1' fill='#00ff00'/></marker>", line, 35, 25, 37, 27},
        {"a marker with zero width draws nothing",
         "<marker id='m' markerWidth='0' markerHeight='3' markerUnits='userSpaceOnUse'>"
         "<rect width='3' height='3' fill='#00ff00'/></marker>", line, -1, -1, 31, 21},
    };
    for (const marker_case& c : cases) {
        engine_rendered out(doc(c.defs, c.shape), 40, 40);
        // An in_x of -1 marks a case where no pixel must be painted, so only the outside probe
        // runs.
        if (c.in_x >= 0) {
            EXPECT_TRUE(is(out.at(c.in_x, c.in_y), 0, 255, 0)) << c.name << " inside";
        }
        EXPECT_EQ(out.at(c.out_x, c.out_y).a, 0) << c.name << " outside";
    }
}

// A marker whose content carries the same marker draws it once per vertex.
TEST(svg_render_markers, marker_inside_its_own_content_stops)
{
    // The content is a green bar 5 long and 4 wide starting at the marker origin, and it asks for
    // m again at both of its ends.
    const std::string defs =
        "<marker id='m' markerWidth='10' markerHeight='10' markerUnits='userSpaceOnUse' overflow='visible'>"
        "<path d='M0 0 L5 0' stroke='#00ff00' stroke-width='4' marker-start='url(#m)' marker-end='url(#m)'/></marker>";
    // The outer path has two vertices, and one copy at each is expected: bars on 10..15 and 30..35
    // at y 18..22, hence the probes at 12,20 and 32,20.
    engine_rendered out(doc(defs, "<path d='M10 20 L30 20' marker-start='url(#m)' marker-mid='url(#m)' "
                                  "marker-end='url(#m)'/>"),
                        40, 40);
    EXPECT_TRUE(is(out.at(12, 20), 0, 255, 0));
    EXPECT_TRUE(is(out.at(32, 20), 0, 255, 0));
}

} // namespace
} // namespace morvane::test
