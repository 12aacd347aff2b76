#include "backend/render_agg_impl.h"

#include <gtest/gtest.h>

#include <agg_curves.h>

#include <cstdint>
#include <vector>

namespace morvane {
namespace {

using points = std::vector<std::pair<double, double>>;

template <class Curve>
points drain(Curve& curve)
{
    points out;
    double x, y;
    curve.rewind(0);
    while (!agg::is_stop(curve.vertex(&x, &y))) out.emplace_back(x, y);
    return out;
}

struct settings {
    double scale, angle;
};

// Fills (no angle test), thin and wide pens at thumbnail and large scales.
constexpr settings k_settings[] = {{0.25, 0}, {4, 0}, {40, 0}, {4, 0.17453292519943295}, {40, 0.17453292519943295},
                                   {4, 0.6}};

points flatten4(const double* c, settings s)
{
    curve4_flattener curve;
    curve.approximation_scale(s.scale);
    curve.angle_tolerance(s.angle);
    curve.init(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    return drain(curve);
}

points reference4(const double* c, settings s)
{
    agg::curve4_div curve;
    curve.approximation_scale(s.scale);
    curve.angle_tolerance(s.angle);
    curve.init(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    return drain(curve);
}

points flatten3(const double* c, settings s)
{
    curve3_flattener curve;
    curve.approximation_scale(s.scale);
    curve.angle_tolerance(s.angle);
    curve.init(c[0], c[1], c[2], c[3], c[4], c[5]);
    return drain(curve);
}

points reference3(const double* c, settings s)
{
    agg::curve3_div curve;
    curve.approximation_scale(s.scale);
    curve.angle_tolerance(s.angle);
    curve.init(c[0], c[1], c[2], c[3], c[4], c[5]);
    return drain(curve);
}

// The flattener keeps AGG's points exactly (pictures must not move): the
// same subdivisions, the same thresholds, and angle tests that decide as
// the atan2 ones do, zero-length directions included.
TEST(curve_flattener, points_equal_the_agg_subdivision)
{
    struct curve_case {
        const char* what;
        double c[8];
    };
    const curve_case cubics[] = {
        {"plain arc", {10, 10, 20, 60, 70, 60, 80, 10}},
        {"s bend", {0, 0, 100, 0, 0, 100, 100, 100}},
        {"loop", {0, 0, 120, 80, -20, 80, 100, 0}},
        {"cusp", {0, 0, 100, 100, 0, 100, 100, 0}},
        {"closed", {50, 50, 0, 100, 100, 100, 50, 50}},
        {"collinear in order", {0, 0, 10, 10, 20, 20, 30, 30}},
        {"collinear folded back", {0, 0, 40, 40, -10, -10, 30, 30}},
        {"third control point on the chord", {0, 0, 30, 40, 60, 0, 90, 0}},
        {"second control point on the chord", {0, 0, 30, 0, 60, 40, 90, 0}},
        {"control points coincide off the chord", {0, 0, 40, 50, 40, 50, 80, 0}},
        {"control points coincide, one x a negative zero", {-20, 0, 0, 5, -0.0, 5, 20, 0}},
        // Small enough to be flat at once: the angle test meets the zero
        // middle direction itself.
        {"small, control points coincide", {0, 0, 0.04, 0.05, 0.04, 0.05, 0.08, 0}},
        {"small, control points coincide, one x a negative zero", {-0.02, 0, 0, 0.001, -0.0, 0.001, 0.02, 0}},
        {"first control point on the start", {5, 5, 5, 5, 60, 90, 90, 5}},
        {"last control point on the end", {5, 5, 30, 90, 90, 5, 90, 5}},
        {"a point", {7, 7, 7, 7, 7, 7, 7, 7}},
        {"tiny", {1e-3, 0, 2e-3, 1e-3, 3e-3, 0, 4e-3, 1e-3}},
        {"huge", {-1e7, -1e7, 1e7, -1e7, -1e7, 1e7, 1e7, 1e7}},
    };
    for (const settings& s : k_settings) {
        for (const curve_case& k : cubics) {
            SCOPED_TRACE(testing::Message() << k.what << " at scale " << s.scale << ", angle " << s.angle);
            EXPECT_EQ(flatten4(k.c, s), reference4(k.c, s));
            EXPECT_EQ(flatten3(k.c, s), reference3(k.c, s));
            // Reversed, the directions of every piece flip.
            const double r[8] = {k.c[6], k.c[7], k.c[4], k.c[5], k.c[2], k.c[3], k.c[0], k.c[1]};
            EXPECT_EQ(flatten4(r, s), reference4(r, s));
        }
    }
    // Curves of every shape and size.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
        const double size = i % 3 == 0 ? 2 : (i % 3 == 1 ? 40 : 600);
        double c[8];
        for (double& v : c) v = (next() - 0.5) * size;
        const settings& s = k_settings[i % std::size(k_settings)];
        mismatches += flatten4(c, s) != reference4(c, s);
        mismatches += flatten3(c, s) != reference3(c, s);
    }
    EXPECT_EQ(mismatches, 0);
}

// Control points that differ by less than the products of the angle test
// can hold still make a finite, short list of points.
TEST(curve_flattener, vanishing_directions_end_the_subdivision)
{
    const double cases[][8] = {
        {0, 0, 1e-160, 1e-160, 2e-160, 0, 3e-160, 1e-160},
        {1e-300, 0, 0, 1e-300, -1e-300, 0, 0, -1e-300},
        {0, 0, 5e-324, 0, 0, 5e-324, 5e-324, 5e-324},
    };
    for (const auto& c : cases) {
        for (const settings& s : k_settings) {
            EXPECT_LT(flatten4(c, s).size(), 100u);
            EXPECT_LT(flatten3(c, s).size(), 100u);
        }
    }
}

} // namespace
} // namespace morvane
