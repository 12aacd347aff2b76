/*
 * Checks the affine helpers: composition order, inversion, scale_of, growing a rectangle from an
 * empty marker, and mapping a rectangle with a margin.
 */
#include "core/geometry.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(Geometry, MultiplyAppliesFirstThenSecond)
{
    const affine_matrix scale = affine_matrix::scaling(2, 3);
    const affine_matrix move = affine_matrix::translation(10, 20);
    double x = 1, y = 1;
    // (1,1) is scaled to (2,3) and then moved to (12,23), which shows that the first argument
    // applies first.
    map_point(multiply(scale, move), x, y);
    EXPECT_DOUBLE_EQ(x, 12);
    EXPECT_DOUBLE_EQ(y, 23);
}

TEST(Geometry, InvertRoundTrips)
{
    const affine_matrix m{2, 0.5, -1, 3, 7, -4};
    EXPECT_TRUE(is_identity(multiply(m, invert(m)), 1e-12));
}

TEST(Geometry, ScaleOfUsesDiagonalForNonUniformMatrices)
{
    EXPECT_DOUBLE_EQ(scale_of(affine_matrix::scaling(4, 4)), 4);
    EXPECT_NEAR(scale_of(affine_matrix::scaling(2, 0)), 1.41421356, 1e-6);
}

TEST(Geometry, UniteReplacesEmptyWithMarker)
{
    rect r = rect::empty(-1);
    // The first unite replaces the empty marker outright instead of merging with it.
    unite(r, {1, 2, 3, 4}, -1);
    unite(r, {0, 5, 2, 6}, -1);
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.y1, 2);
    EXPECT_EQ(r.x2, 3);
    EXPECT_EQ(r.y2, 6);
}

TEST(Geometry, MapRectWithMarginBoundsRotatedCorners)
{
    // This matrix turns (x,y) into (−y,x), so the box maps to x in [−10,0] and y in [0,10]. The
    // margin of 1 then widens it to −11..1 by −1..11.
    const rect r = map_rect({0, 0, 10, 10}, {0, 1, -1, 0, 0, 0}, 1);
    EXPECT_DOUBLE_EQ(r.x1, -11);
    EXPECT_DOUBLE_EQ(r.y1, -1);
    EXPECT_DOUBLE_EQ(r.x2, 1);
    EXPECT_DOUBLE_EQ(r.y2, 11);
}
