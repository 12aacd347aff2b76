#include "backend/render_agg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace morvane {
namespace {

using pixel = std::array<int, 4>; // memory order: blue, green, red, alpha
using entry = std::array<int, 4>; // table order: red, green, blue, alpha

struct canvas {
    std::unique_ptr<rsurface_agg> surface;
    std::unique_ptr<rcontext_agg> context;

    canvas(int w, int h) : surface(rsurface_agg_new(w, h, true))
    {
        clear_surface(surface.get());
        context.reset(rcontext_agg_new(surface.get()));
    }
    pixel at(int x, int y) const
    {
        const std::uint8_t* p = surface->row(y) + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    void fill_rect(double x, double y, double w, double h)
    {
        context->new_path();
        context->add_rect(x, y, w, h, 0, 0);
        context->transform_path(0);
        context->fill();
    }
};

// A row painted with `pattern` as one span (whole) and as a span per pixel
// (single).
struct painted_row {
    canvas whole, single;
    painted_row(rpattern_base& pattern, int w) : whole(w, 1), single(w, 1)
    {
        for (canvas* cv : {&whole, &single}) cv->context->set_pattern(&pattern);
        whole.fill_rect(0, 0, w, 1);
        for (int x = 0; x < w; ++x) single.fill_rect(x, 0, 1, 1);
    }
};

// Stops from opaque black to opaque white, and the table built.
template <class Gradient>
void black_to_white(Gradient& g)
{
    g.add_stop(0, 0, 0, 0, 255);
    g.add_stop(1, 255, 255, 255, 255);
    g.build_color_table();
}

// The table index of a gradient value v (1/16 units, 1600 across) under a
// spread (0 pad, 1 reflect, 2 repeat), by the definition.
int spread_index(long long v, int spread)
{
    if (spread == 2) v = ((v % 1600) + 1600) % 1600;
    if (spread == 1) {
        v = ((v % 3200) + 3200) % 3200;
        if (v >= 1600) v = 3200 - v;
    }
    return int(std::clamp(v * 256 / 1600, 0LL, 255LL));
}

entry table_at(const agg_gradient_base& g, int i)
{
    return {g.color_table[i][0], g.color_table[i][1], g.color_table[i][2], g.color_table[i][3]};
}

TEST(rpattern_gradient_agg, colour_table_ramps_hard_stops_and_backward_offsets)
{
    {
        rpattern_linearGradient_agg g;
        g.add_stop(0, 0, 0, 0, 255);
        g.add_stop(1, 255, 255, 255, 255);
        g.build_color_table();
        EXPECT_EQ(table_at(g, 0), (entry{0, 0, 0, 255}));
        EXPECT_EQ(table_at(g, 128), (entry{127, 127, 127, 255}));
        EXPECT_EQ(table_at(g, 255), (entry{253, 253, 253, 255}));
        for (int i = 0; i < 256; ++i) EXPECT_LT(g.color_table[i][0], 255) << i;
    }
    struct hard_case {
        double first, second;
        int split; // first entry of the second colour
    };
    for (auto c : {hard_case{0.5, 0.5, 128}, hard_case{0.3, 0.2, 77}}) {
        SCOPED_TRACE(c.first);
        rpattern_linearGradient_agg g;
        g.add_stop(c.first, 255, 0, 0, 255);
        g.add_stop(c.second, 0, 0, 255, 255);
        g.build_color_table();
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(table_at(g, i), i < c.split ? (entry{255, 0, 0, 255}) : (entry{0, 0, 255, 255})) << i;
    }
    {
        // Equal stops at the end: the later one owns the last entry, which
        // also pads beyond the end (a hard edge into transparency).
        rpattern_linearGradient_agg g;
        g.add_stop(0, 255, 0, 0, 255);
        g.add_stop(1, 0, 0, 255, 255);
        g.add_stop(1, 0, 255, 0, 0);
        g.build_color_table();
        EXPECT_EQ(table_at(g, 0), (entry{255, 0, 0, 255}));
        EXPECT_EQ(table_at(g, 254), (entry{2, 0, 252, 255}));
        EXPECT_EQ(table_at(g, 255), (entry{0, 255, 0, 0}));
    }
    {
        // Equal stops at the start: the table ramps from the later one; the
        // first is kept apart for padding before the start.
        rpattern_linearGradient_agg g;
        g.add_stop(0, 0, 0, 0, 255);
        g.add_stop(0, 128, 128, 128, 255);
        g.add_stop(1, 255, 255, 255, 255);
        g.build_color_table();
        EXPECT_EQ(table_at(g, 0), (entry{128, 128, 128, 255}));
        EXPECT_EQ(table_at(g, 128), (entry{191, 191, 191, 255}));
        EXPECT_TRUE(g.hard_start);
        EXPECT_EQ((entry{g.before_start[0], g.before_start[1], g.before_start[2], g.before_start[3]}),
                  (entry{0, 0, 0, 255}));
        // Rebuilt without the edge, the mark goes.
        g.clear_stops();
        black_to_white(g);
        EXPECT_FALSE(g.hard_start);
    }
    {
        // Every stop at the start: the last colour from it on, the first before.
        rpattern_linearGradient_agg g;
        g.add_stop(0, 255, 0, 0, 255);
        g.add_stop(0, 0, 0, 255, 255);
        g.build_color_table();
        for (int i = 0; i < 256; ++i) EXPECT_EQ(table_at(g, i), (entry{0, 0, 255, 255})) << i;
        EXPECT_TRUE(g.hard_start);
        EXPECT_EQ(g.before_start[0], 255);
    }
    {
        // Every stop at the end: the first colour up to it, the last beyond.
        rpattern_linearGradient_agg g;
        g.add_stop(1, 255, 0, 0, 255);
        g.add_stop(0.5, 0, 0, 255, 255); // raised to 1
        g.build_color_table();
        for (int i = 0; i < 255; ++i) EXPECT_EQ(table_at(g, i), (entry{255, 0, 0, 255})) << i;
        EXPECT_EQ(table_at(g, 255), (entry{0, 0, 255, 255}));
    }
    {
        // Falling channels ramp downwards too; offsets are clamped.
        rpattern_linearGradient_agg g;
        g.add_stop(-3, 255, 0, 0, 200);
        g.add_stop(7, 0, 0, 0, 0);
        g.build_color_table();
        EXPECT_EQ(g.stops[0].offset, 0);
        EXPECT_EQ(g.stops[1].offset, 1);
        EXPECT_EQ(table_at(g, 0), (entry{255, 0, 0, 200}));
        EXPECT_EQ(table_at(g, 128), (entry{128, 0, 0, 100}));
        EXPECT_EQ(table_at(g, 255), (entry{1, 0, 0, 1})); // floor of a falling ramp
    }
}

TEST(rpattern_gradient_agg, paint_modes)
{
    rpattern_linearGradient_agg lin;
    lin.set_geometry(0, 0, 100, 0, nullptr);
    EXPECT_EQ(lin.paint_mode(), 0);
    lin.add_stop(0, 1, 2, 3, 4);
    EXPECT_EQ(lin.paint_mode(), 1);
    lin.add_stop(1, 5, 6, 7, 8);
    EXPECT_EQ(lin.paint_mode(), 3);
    lin.set_geometry(5, 5, 5, 5, nullptr);
    EXPECT_EQ(lin.paint_mode(), 2);
    std::uint8_t c[4];
    lin.last_stop_color(&c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c[0], 5);
    EXPECT_EQ(c[3], 8);

    rpattern_radialGradient_agg rad;
    rad.add_stop(0, 0, 0, 0, 255);
    rad.add_stop(1, 0, 0, 0, 255);
    rad.set_geometry(0, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(rad.paint_mode(), 2);
    rad.set_geometry(0, 0, 10, 0, 0, nullptr);
    EXPECT_EQ(rad.paint_mode(), 3);
    rad.clear_stops();
    EXPECT_EQ(rad.stop_count(), 0);
    EXPECT_EQ(rad.paint_mode(), 0);
}

TEST(rpattern_gradient_agg, radial_focus_and_kinds)
{
    rpattern_radialGradient_agg g;
    g.set_geometry(50, 50, 50, 150, 50, nullptr);
    EXPECT_NEAR(g.fx, 50 + 50 / 1.02, 1e-9);
    EXPECT_EQ(g.fy, 50);
    EXPECT_EQ(g.gradient_kind, 2);

    struct kind_case {
        int spread;
        double fx;
        int kind;
    };
    for (auto c : {kind_case{0, 50, 1}, kind_case{1, 50, 5}, kind_case{2, 50, 9}, kind_case{1, 60, 6},
                   kind_case{2, 60, 10}}) {
        rpattern_radialGradient_agg r;
        r.spread = c.spread;
        r.set_geometry(50, 50, 50, c.fx, 50, nullptr);
        EXPECT_EQ(r.gradient_kind, c.kind) << c.spread << " " << c.fx;
    }
}

TEST(rpattern_gradient_agg, pattern_transform_then_bounding_box)
{
    // Rotation by 90 degrees: (x, y) -> (-y, x). With bounding-box units it
    // turns the gradient inside the unit square, which the box then maps
    // (as every SVG reader does); with user units it acts on user space.
    const double rot[6] = {0, 1, -1, 0, 0, 0};
    const gradient_box box{10, 10, 30, 20};
    struct map_case {
        const gradient_box* box;
        std::array<double, 2> start, end; // where paint (0, 0) and (100, 0) land
    };
    // Box: (0, 0) -> (0, 0) -> (10, 10); (1, 0) -> (0, 1) -> (10, 20).
    // User: (0, 0) -> (0, 0); (1, 0) -> (0, 1).
    for (const map_case& c : {map_case{&box, {10, 10}, {10, 20}}, map_case{nullptr, {0, 0}, {0, 1}}}) {
        rpattern_linearGradient_agg g;
        std::copy(rot, rot + 6, g.pattern_transform);
        g.set_geometry(0, 0, 1, 0, c.box);
        const double* m = g.gradient_matrix;
        auto map = [m](double x, double y) { return std::array<double, 2>{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}; };
        auto a = map(0, 0), b = map(100, 0);
        EXPECT_NEAR(a[0], c.start[0], 1e-9);
        EXPECT_NEAR(a[1], c.start[1], 1e-9);
        EXPECT_NEAR(b[0], c.end[0], 1e-9);
        EXPECT_NEAR(b[1], c.end[1], 1e-9);
    }
}

// Black to white along x from 0 to 100; the pixel's table entry is read
// back through its red byte.
TEST(rcontext_agg_paint, linear_gradient_pixels_follow_spread)
{
    struct spread_case {
        int spread;
        int x;
        int index;
    };
    const spread_case cases[] = {
        {0, 10, 26}, {0, 0, 1}, {0, 99, 254}, {0, 130, 255}, {2, 110, 26}, {1, 110, 229}, {2, 130, 78},
        {1, 130, 177},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "spread " << c.spread << " x " << c.x);
        rpattern_linearGradient_agg g;
        g.spread = c.spread;
        g.set_geometry(0, 0, 100, 0, nullptr);
        g.add_stop(0, 0, 0, 0, 255);
        g.add_stop(1, 255, 255, 255, 255);
        g.build_color_table();
        canvas cv(140, 2);
        cv.context->set_pattern(&g);
        cv.fill_rect(0, 0, 140, 2);
        EXPECT_EQ(cv.at(c.x, 0)[2], g.color_table[c.index][0]);
        EXPECT_EQ(cv.at(c.x, 0)[3], 255);
    }
}

TEST(rcontext_agg_paint, hard_edge_at_the_start_pads_with_the_first_stop)
{
    // Black, then red and blue from 0 on, over x = 40 to 140; the row starts
    // 40 pixels before the gradient. Pad: black before it, red from it on.
    // Repeat: no before, the end's blue wraps to red.
    for (const int spread : {0, 2}) {
        SCOPED_TRACE(spread);
        rpattern_linearGradient_agg g;
        g.spread = spread;
        g.set_geometry(40, 0, 140, 0, nullptr);
        g.add_stop(0, 0, 0, 0, 255);
        g.add_stop(0, 255, 0, 0, 255);
        g.add_stop(1, 0, 0, 255, 255);
        g.build_color_table();
        painted_row row(g, 180);
        for (const canvas* cv : {&row.whole, &row.single}) {
            EXPECT_EQ(cv->at(10, 0), spread == 0 ? (pixel{0, 0, 0, 255}) : cv->at(110, 0));
            EXPECT_EQ(cv->at(39, 0), spread == 0 ? (pixel{0, 0, 0, 255}) : cv->at(139, 0));
            EXPECT_GT(cv->at(40, 0)[2], 250); // red, just after the edge
            const pixel end{g.color_table[255][2], 0, g.color_table[255][0], 255};
            EXPECT_EQ(cv->at(170, 0), spread == 0 ? end : cv->at(70, 0));
        }
    }
}

TEST(rcontext_agg_paint, radial_gradient_centre_and_rim_and_opacity)
{
    rpattern_radialGradient_agg g;
    g.set_geometry(20, 20, 20, 20, 20, nullptr);
    g.add_stop(0, 255, 0, 0, 255);
    g.add_stop(1, 0, 0, 255, 255);
    g.build_color_table();
    canvas cv(40, 40);
    cv.context->set_pattern(&g);
    cv.context->set_opacity(128);
    cv.fill_rect(0, 0, 40, 40);
    // Centre pixel: distance 0.5 * sqrt 2 -> entry 9 of 256, mostly red.
    const pixel centre = cv.at(20, 20);
    EXPECT_GT(centre[2], 240);
    EXPECT_EQ(centre[3], 255 * 128 / 256);
    // Corner lies beyond the circle: padded with the last colour.
    EXPECT_EQ(cv.at(0, 0), (pixel{g.color_table[255][2], 0, g.color_table[255][0], 127}));

    // With a focus the value is 0 at the focus and full at the rim.
    rpattern_radialGradient_agg f;
    f.set_geometry(20, 20, 20, 30, 20, nullptr);
    f.add_stop(0, 255, 0, 0, 255);
    f.add_stop(1, 0, 0, 255, 255);
    f.build_color_table();
    canvas fc(40, 40);
    fc.context->set_pattern(&f);
    fc.fill_rect(0, 0, 40, 40);
    EXPECT_GE(fc.at(30, 20)[2], 230); // at the focus: red
    EXPECT_LT(fc.at(25, 20)[0], fc.at(15, 20)[0]);      // nearer the focus: less blue
}

// A gradient span is computed several pixels at a time; every pixel must be
// the one a span of that pixel alone gets, whatever the kind, spread and
// matrix.
TEST(rcontext_agg_paint, gradient_spans_match_single_pixels)
{
    constexpr int w = 37, h = 5;
    struct gradient_case {
        const char* what;
        bool radial;
        int spread;
        double transform[6];
        bool focus = false;
    } cases[] = {
        {"linear pad", false, 0, {1, 0, 0, 1, 0, 0}},
        {"linear reflect, rotated", false, 1, {0.8, 0.6, -0.6, 0.8, 3.25, -1.5}},
        {"linear repeat, sheared", false, 2, {0.37, 0.11, 0.5, 1.3, 0.125, 0}},
        {"radial pad, scaled", true, 0, {1.7, 0, 0, 0.6, 0.5, 0.5}},
        {"radial repeat, rotated", true, 2, {0.6, -0.8, 0.8, 0.6, 10, 2}},
        {"radial reflect, mirrored", true, 1, {-1, 0, 0, 1, 31, 0}},
        {"radial reflect with a focus", true, 1, {1, 0, 0, 1, 0, 0}, true},
    };
    for (const gradient_case& c : cases) {
        SCOPED_TRACE(c.what);
        rpattern_linearGradient_agg lin;
        rpattern_radialGradient_agg rad;
        auto build = [&](auto& g) {
            g.spread = c.spread;
            std::copy(std::begin(c.transform), std::end(c.transform), g.pattern_transform);
            g.add_stop(0, 255, 0, 30, 255);
            g.add_stop(0.4, 10, 200, 90, 128);
            g.add_stop(1, 0, 40, 255, 255);
            g.build_color_table();
        };
        build(lin);
        build(rad);
        lin.set_geometry(2, 1, 13, 4, nullptr);
        rad.set_geometry(15, 2, 6, c.focus ? 18 : 15, c.focus ? 3 : 2, nullptr);
        rpattern_base* pattern = c.radial ? static_cast<rpattern_base*>(&rad) : &lin;
        canvas whole(w, h), single(w, h);
        for (canvas* cv : {&whole, &single}) {
            cv->context->set_pattern(pattern);
            cv->context->set_opacity(200);
        }
        whole.fill_rect(0, 0, w, h);
        for (int x = 0; x < w; ++x) single.fill_rect(x, 0, 1, h);
        int distinct = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(whole.at(x, y), single.at(x, y)) << x << "," << y;
                distinct += x > 0 && whole.at(x, y) != whole.at(x - 1, y);
            }
        EXPECT_GT(distinct, w); // the gradient really changes along the rows
    }
}

// Paint-space positions that fall exactly half-way between two 1/256 steps
// round away from zero, and positions far outside the paint space are
// clamped, whether the span is long or a single pixel.
TEST(rcontext_agg_paint, gradient_positions_round_and_clamp)
{
    // Long enough for whole groups of pixels and a tail.
    constexpr int w = 21;
    struct position_case {
        const char* what;
        double x1, length; // a horizontal linear gradient
        int spread;
    } cases[] = {
        // 256 units of 1/256 per pixel: every pixel centre is a tie.
        {"ties below zero", 401, 25600, 2},
        {"ties above zero", -399, 25600, 2},
        {"ties reflected", 401, 25600, 1},
        // 128 units of 1/256 per pixel, every centre a tie; at x = 10 the
        // rounding decides the entry (399.5 / 256 gives entry 4, not 3;
        // 25503.5 / 256 entry 255, not 254).
        {"ties padded, from below zero", 7.37890625, 200, 0},
        {"ties padded, to the end", -188.74609375, 200, 0},
        {"far beyond the end", 3, 1e-6, 0},
        {"far before the start", 3, -1e-6, 2},
        {"into the range and out again", 3.5, 2e-5, 2},
        {"out of the range", 0, 2e-5, 2},
    };
    // The index by the formula: 1/256 rounded half away from zero and
    // clamped, down to 1/16, spread, table index.
    auto index_at = [](const position_case& c, int x) {
        double r = std::round((x + 0.5 - c.x1) * 100 / c.length * 256);
        r = std::clamp(r, -1e9, 1e9);
        return spread_index((long long)std::floor(r / 16), c.spread);
    };
    for (const position_case& c : cases) {
        SCOPED_TRACE(c.what);
        rpattern_linearGradient_agg g;
        g.spread = c.spread;
        g.set_geometry(c.x1, 0, c.x1 + c.length, 0, nullptr);
        black_to_white(g);
        const painted_row row(g, w);
        const canvas &whole = row.whole, &single = row.single;
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(whole.at(x, 0)[2], g.color_table[index_at(c, x)][0]) << x;
            EXPECT_EQ(single.at(x, 0), whole.at(x, 0)) << x;
        }
    }
}

// Radial values run from 0 at the centre to far beyond the circle (tens of
// thousands of 1/16 units at the right end of the row), and positions on
// ties round away from zero on both sides of the centre: the span gives
// every pixel the entry a span of that pixel alone gives, and the value the
// distance makes.
TEST(rcontext_agg_paint, radial_values_far_beyond_the_circle)
{
    constexpr int w = 70;
    struct radial_case {
        const char* what;
        double cx, r; // the row runs through the centre
    } cases[] = {
        {"far beyond", 2, 1},
        // 128 units of 1/256 per pixel and every centre a tie: at x = 5 the
        // rounding decides the entry (-384.5 / 256 gives entry 4, not 3),
        // at x = 12 too (511.5 / 256 gives entry 5, not 4).
        {"ties", 8.50390625, 200},
    };
    for (const radial_case& c : cases)
        for (int spread : {0, 1, 2}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(spread);
            rpattern_radialGradient_agg g;
            g.spread = spread;
            g.set_geometry(c.cx, 0.5, c.r, c.cx, 0.5, nullptr);
            black_to_white(g);
            const painted_row row(g, w);
            const canvas &whole = row.whole, &single = row.single;
            for (int x = 0; x < w; ++x) {
                // Paint space is 100 across the radius: 1/256 units rounded
                // half away from zero, down to 1/16, the distance from the centre.
                const double pos = std::round((x + 0.5 - c.cx) * 25600 / c.r);
                const double v = std::fabs(std::floor(pos / 16));
                const int index = spread_index((long long)v, spread);
                EXPECT_EQ(whole.at(x, 0)[2], g.color_table[index][0]) << x;
                EXPECT_EQ(single.at(x, 0), whole.at(x, 0)) << x;
            }
        }
}

// A gradient so short that neighbouring pixels lie almost the whole fixed
// range apart: positions stepped past the end of a two-pixel span leave
// the 64-bit range and must not be computed as signed overflow (the
// sanitizer build stops on it); every pixel is still the one it gets alone.
TEST(rcontext_agg_paint, gradients_a_whole_paint_space_per_pixel)
{
    constexpr int w = 2;
    for (double length : {1.6e-5, 2.2e-5})
        for (int spread : {0, 1, 2}) {
            SCOPED_TRACE(length);
            SCOPED_TRACE(spread);
            // Centred between the two pixels: about -8e8 and +8e8 units of 1/256.
            rpattern_linearGradient_agg lin;
            lin.spread = spread;
            lin.set_geometry(1 - length / 2, 0, 1 + length / 2, 0, nullptr);
            black_to_white(lin);
            rpattern_radialGradient_agg rad;
            rad.spread = spread;
            rad.set_geometry(1, 0.5, length, 1, 0.5, nullptr);
            black_to_white(rad);
            for (rpattern_base* g : {static_cast<rpattern_base*>(&lin), static_cast<rpattern_base*>(&rad)}) {
                const painted_row row(*g, w);
                for (int x = 0; x < w; ++x) EXPECT_EQ(row.whole.at(x, 0), row.single.at(x, 0)) << x;
            }
            const double first = std::round((0.5 - (1 - length / 2)) * 100 / length * 256);
            EXPECT_EQ(painted_row(lin, w).whole.at(0, 0)[2],
                      lin.color_table[spread_index((long long)std::floor(first / 16), spread)][0]);
        }
}

TEST(rcontext_agg_paint, single_colour_modes_and_no_stops)
{
    canvas cv(4, 4);
    rpattern_linearGradient_agg g;
    g.set_geometry(0, 0, 10, 0, nullptr);
    cv.context->set_pattern(&g);
    cv.fill_rect(0, 0, 4, 4);
    EXPECT_EQ(cv.at(1, 1), (pixel{0, 0, 0, 0}));

    g.add_stop(0.5, 0, 255, 0, 255);
    cv.context->set_pattern(&g);
    cv.fill_rect(0, 0, 4, 4);
    EXPECT_EQ(cv.at(1, 1), (pixel{0, 255, 0, 255}));

    g.add_stop(1, 0, 0, 255, 255);
    g.set_geometry(3, 3, 3, 3, nullptr); // zero length: last stop
    cv.context->set_pattern(&g);
    cv.fill_rect(0, 0, 4, 4);
    EXPECT_EQ(cv.at(1, 1), (pixel{255, 0, 0, 255}));
}

TEST(rcontext_agg_paint, tile_repeats_in_both_directions)
{
    // A 2 x 2 tile: red, green / blue, white; placed at (1, 1).
    rsurface_agg* tile = rsurface_agg_new(2, 2, true);
    const pixel colours[4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) tile->row(i >> 1)[(i & 1) * 4 + k] = std::uint8_t(colours[i][k]);
    rpattern_surface_agg p;
    p.configure(1, 1, tile, rcontext_agg_new(tile));
    canvas cv(8, 8);
    cv.context->set_pattern(&p);
    cv.fill_rect(0, 0, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int i = ((y - 1 + 8) % 2) * 2 + (x - 1 + 8) % 2;
            EXPECT_EQ(cv.at(x, y), colours[i]) << x << "," << y;
        }

    rpattern_surface_agg empty;
    canvas none(4, 4);
    none.context->set_pattern(&empty);
    none.fill_rect(0, 0, 4, 4);
    EXPECT_EQ(none.at(1, 1), (pixel{0, 0, 0, 0}));
}

// A mask over device pixels (2..5, 0..1) whose pixels are set directly.
struct masked {
    rmask_agg mask;
    canvas cv{8, 2};

    explicit masked(pixel value, double origin_x = 2)
    {
        rsurface_agg* m = rsurface_agg_new(4, 2, true);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < 4; ++k) m->row(y)[x * 4 + k] = std::uint8_t(value[k]);
        mask.configure(origin_x, 0, m, rcontext_agg_new(m));
        cv.context->set_mask(&mask);
        cv.context->set_color(255, 255, 255);
        cv.context->set_opacity(255);
    }
};

TEST(rmask_agg, factor_by_channel_and_cut_at_the_surface_edge)
{
    struct factor_case {
        pixel mask_pixel;
        int channel;
        int expected; // drawn white on black: every colour byte
    };
    const factor_case cases[] = {
        {{255, 255, 255, 255}, 5, 255},
        {{0, 0, 255, 255}, 5, 76},        // pure red: 77 * 255 / 256
        {{255, 255, 255, 128}, 5, 128},   // luminance 255 weighted by alpha 128
        {{0, 0, 0, 255}, 5, 0},
        {{10, 20, 30, 40}, 0, 30},
        {{10, 20, 30, 40}, 1, 20},
        {{10, 20, 30, 40}, 2, 10},
        {{10, 20, 30, 40}, 3, 40},
        {{255, 255, 255, 255}, 4, -1},    // not a channel: nothing drawn
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel);
        masked m(c.mask_pixel);
        m.mask.mask_channel = c.channel;
        m.cv.context->set_color(255, 255, 255);
        m.cv.fill_rect(0, 0, 8, 2);
        // Drawn onto transparent pixels the colour stays white and the alpha
        // carries the factor.
        if (c.expected <= 0) {
            EXPECT_EQ(m.cv.at(3, 1)[3], 0);
        } else {
            EXPECT_EQ(m.cv.at(3, 1)[3], (c.expected * 255 + 255) / 256);
        }
        EXPECT_EQ(m.cv.at(1, 0), (pixel{0, 0, 0, 0})); // left of the mask surface
        EXPECT_EQ(m.cv.at(6, 0), (pixel{0, 0, 0, 0})); // right of it
    }
}

TEST(rmask_agg, configure_rounds_the_origin)
{
    struct origin_case {
        double x;
        int offset;
    };
    for (auto c : {origin_case{10.5, 10}, origin_case{10.6, 11}, origin_case{10.4, 10}, origin_case{-0.5, -1}}) {
        rmask_agg m;
        m.configure(c.x, c.x, nullptr, nullptr);
        EXPECT_EQ(m.offset_x, c.offset) << c.x;
        EXPECT_EQ(m.offset_y, c.offset) << c.x;
    }
    masked half(pixel{255, 255, 255, 255}, 2.6); // offset 3: covers 3..6
    half.cv.fill_rect(0, 0, 8, 2);
    EXPECT_EQ(half.cv.at(2, 0)[3], 0);
    EXPECT_EQ(half.cv.at(3, 0)[3], 255);
    EXPECT_EQ(half.cv.at(6, 0)[3], 255);
    EXPECT_EQ(half.cv.at(7, 0)[3], 0);
    half.cv.context->set_mask(nullptr);
    half.cv.fill_rect(0, 0, 8, 2);
    EXPECT_EQ(half.cv.at(0, 0)[3], 255);
}

} // namespace
} // namespace morvane
