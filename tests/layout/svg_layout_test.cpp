/*
 * Checks the SVG layout arithmetic. It covers how a view box maps into a viewport under each
 * alignment and meet or slice mode, how lengths in each unit resolve along each axis and convert
 * back, and how font sizes resolve against an enclosing font. Table-driven cases give their
 * expected numbers, with SCOPED_TRACE naming each failing row.
 */
#include "layout/svg_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "layout_test_util.h"

using namespace morvane;
using namespace morvane::svg;

namespace {

// Only axis-aligned results are expected, so b and c must be exactly zero.
void expect_matrix(const affine_matrix& m, double a, double d, double e, double f)
{
    EXPECT_DOUBLE_EQ(m.a, a);
    EXPECT_DOUBLE_EQ(m.b, 0);
    EXPECT_DOUBLE_EQ(m.c, 0);
    EXPECT_DOUBLE_EQ(m.d, d);
    EXPECT_DOUBLE_EQ(m.e, e);
    EXPECT_DOUBLE_EQ(m.f, f);
}

} // namespace

// Meet scales by min(200/100, 200/50) = 2, leaving 100 units spare vertically, so mid gives f = 50
// and max gives f = 100. Slice scales by 4, making the content 400 wide, so mid gives e = -100 and
// max gives e = -200. None scales each axis on its own, by 2 and by 4.
TEST(ViewportTransform, ViewBoxOntoSquareViewportByAlignmentAndMode)
{
    struct row {
        std::uint8_t align, mode;
        double a, d, e, f;
    };
    // viewBox 0 0 100 50 in a 200 x 200 viewport.
    const row rows[] = {
        {align_x_mid_y_mid, aspect_meet, 2, 2, 0, 50},
        {align_x_min_y_min, aspect_meet, 2, 2, 0, 0},
        {align_x_max_y_max, aspect_meet, 2, 2, 0, 100},
        {align_x_min_y_min, aspect_slice, 4, 4, 0, 0},
        {align_x_mid_y_mid, aspect_slice, 4, 4, -100, 0},
        {align_x_max_y_mid, aspect_slice, 4, 4, -200, 0},
        {align_none, aspect_meet, 2, 4, 0, 0},
        {align_none, aspect_slice, 2, 4, 0, 0},
    };
    const view_box box{0, 0, 100, 50};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.align) << " " << int(r.mode));
        const aspect_ratio ar{r.align, r.mode};
        expect_matrix(viewport_transform(&box, &ar, 0, 0, 200, 200), r.a, r.d, r.e, r.f);
    }
    // Default preserveAspectRatio is xMidYMid meet.
    expect_matrix(viewport_transform(&box, nullptr, 0, 0, 200, 200), 2, 2, 0, 50);
}

TEST(ViewportTransform, OffsetsAndDegenerateSizes)
{
    // The scale is 50/100 = 0.5. Translation is the viewport origin minus the scaled view box
    // origin: e = 5 - 10 × 0.5 = 0 and f = 7 - 20 × 0.5 = -3.
    const view_box box{10, 20, 100, 100};
    // Translation accounts for the viewport origin and the view box origin.
    expect_matrix(viewport_transform(&box, nullptr, 5, 7, 50, 50), 0.5, 0.5, 0, -3);
    // Without a view box the viewport maps onto itself at its origin.
    expect_matrix(viewport_transform(nullptr, nullptr, 5, 7, 50, 80), 1, 1, 5, 7);
    // A zero or 1e-31 view box width, or a zero viewport width, yields the identity.
    const view_box zero_w{0, 0, 0, 10};
    EXPECT_TRUE(is_identity(viewport_transform(&zero_w, nullptr, 0, 0, 100, 100)));
    const view_box tiny{0, 0, 1e-31, 10};
    EXPECT_TRUE(is_identity(viewport_transform(&tiny, nullptr, 0, 0, 100, 100)));
    EXPECT_TRUE(is_identity(viewport_transform(&box, nullptr, 0, 0, 0, 100)));
    // A mode code outside meet / slice keeps the default mode.
    const aspect_ratio odd{align_x_min_y_min, 7};
    // The odd mode falls back to the last argument, slice. That gives scale max(200/100, 100/100)
    // = 2 with xMinYMin alignment, so e = -10 × 2 = -20 and f = -20 × 2 = -40.
    expect_matrix(viewport_transform(&box, &odd, 0, 0, 200, 100, 0.5, 0.5, mode_slice), 2, 2, -20, -40);
}

TEST(Lengths, UnitsResolvePerAxis)
{
    length_context c;
    set_percent_bases(c, 200, 100);
    c.resolution_x = 100; // distinct per axis so the axis choice shows
    c.resolution_y = 50;
    struct row {
        double n;
        std::uint8_t unit;
        length_axis axis;
        double expected;
    };
    // 0.007071067811865475 is 1/(100 × √2). So diag is one percent of √(200² + 100²) / √2 ≈ 158.1,
    // that is about 1.581 per percent.
    const double diag = std::sqrt(200.0 * 200 + 100 * 100) * 0.007071067811865475;
    // Horizontal and vertical inches use the context's 100 and 50 per inch, while diagonal lengths
    // use 96 per inch. Percents use bases 200 and 100. em and ex come out as 12 and 6 from the
    // context's defaults.
    const row rows[] = {
        {3, unit_none, axis_horizontal, 3},
        {3, unit_px, axis_vertical, 3},
        {3, 42, axis_horizontal, 3}, // unknown code: plain number
        {2, unit_in, axis_horizontal, 200},
        {2, unit_in, axis_vertical, 100},
        {2, unit_in, axis_diagonal, 192},
        {72, unit_pt, axis_diagonal, 96},
        {6, unit_pc, axis_diagonal, 96},
        {25.4, unit_mm, axis_diagonal, 96},
        {2.54, unit_cm, axis_diagonal, 96},
        {10, unit_percent, axis_horizontal, 20},
        {10, unit_percent, axis_vertical, 10},
        {10, unit_percent, axis_diagonal, 10 * diag},
        {2, unit_em, axis_vertical, 24},
        {2, unit_ex, axis_horizontal, 12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.n << " unit " << int(r.unit) << " axis " << int(r.axis));
        const length_value v{r.n, r.unit};
        EXPECT_NEAR(resolve_length(&v, 0, unit_px, r.axis, c), r.expected, 1e-9);
        // convert_length must invert resolve_length, returning each row's number from its pixel
        // result.
        EXPECT_NEAR(convert_length(r.expected, r.unit, r.axis, c, 0, 1), r.n, 1e-9);
    }
    // No value: the default in its unit.
    EXPECT_DOUBLE_EQ(resolve_length(nullptr, 50, unit_percent, axis_horizontal, c), 100);
    // A percent override multiplies in both directions.
    EXPECT_DOUBLE_EQ(convert_length(10, unit_percent, axis_horizontal, c, 0.5, 0), 5);
    EXPECT_DOUBLE_EQ(convert_length(10, unit_percent, axis_horizontal, c, 0.5, 1), 5);
}

// Kinds 0 to 8 put nothing after the kind byte; only kind 9 carries a length. For kind 9, em and
// percent come from the enclosing 20 and ex from its x-height of 10. Every case must set x_height
// to half the result and keep the enclosing values.
TEST(Lengths, FontSizes)
{
    struct row {
        std::uint8_t kind;
        length_value length;
        double expected;
    };
    // Enclosing font 20 (x-height 10).
    const row rows[] = {
        {0, {}, 3},          {3, {}, 12},          {6, {}, 21},
        {7, {}, 24},         {8, {}, 20 * 0.8333333333333334},
        {9, {2, unit_em}, 40}, {9, {2, unit_ex}, 20}, {9, {150, unit_percent}, 30},
        {9, {1, unit_in}, 96}, {9, {14, unit_none}, 14},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        length_context c;
        set_font_size(c, 20);
        byte_buffer b;
        put_u8(b, r.kind);
        if (r.kind == 9) put_length(b, r.length);
        EXPECT_DOUBLE_EQ(resolve_font_size(b.data(), b.size(), c), r.expected);
        EXPECT_DOUBLE_EQ(c.x_height, r.expected / 2);
        EXPECT_DOUBLE_EQ(c.enclosing_font_size, 20);
        EXPECT_DOUBLE_EQ(c.enclosing_x_height, 10);
    }
    length_context c;
    // Without data the size is 12. A font size of 0 also falls back to 12, with an x-height of 6.
    EXPECT_DOUBLE_EQ(resolve_font_size(nullptr, 0, c), 12);
    set_font_size(c, 0);
    EXPECT_DOUBLE_EQ(c.font_size, 12);
    EXPECT_DOUBLE_EQ(c.x_height, 6);
}
