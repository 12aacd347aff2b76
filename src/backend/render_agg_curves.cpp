// Curve flattening: quadratic and cubic Bézier segments subdivided at their
// midpoints until each piece is flat within the distance tolerance (and,
// for wide pens, turns by less than the angle tolerance). The subdivision,
// its thresholds and the points it keeps are those of AGG's curve3_div and
// curve4_div, so fills and strokes cover the same pixels.
#include "backend/render_agg_impl.h"

#include <cmath>

namespace morvane {

namespace {

// Below these a cross product counts as zero (collinear points).
constexpr double k_collinearity_epsilon = 1e-30;
// Angle tolerances below this switch the angle test off.
constexpr double k_angle_tolerance_epsilon = 0.01;
// Deepest subdivision: at most 2^32 pieces of a curve in theory; real
// curves stop far earlier.
constexpr unsigned k_recursion_limit = 32;

double square_distance(double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    return dx * dx + dy * dy;
}

// The direction of a difference vector; a zero vector points along x, to
// the left for a negative zero x as atan2(0, -0) = pi has it.
void direction(double& x, double& y)
{
    if (x == 0 && y == 0) x = std::copysign(1.0, x);
}

} // namespace

void curve_flattener::angle_tolerance(double a)
{
    m_angle_tolerance = a;
    m_angle_test = !(a < k_angle_tolerance_epsilon);
    m_cos_tolerance = std::cos(a);
}

void curve_flattener::start()
{
    m_points.clear();
    m_count = 0;
    m_distance_tolerance_square = 0.5 / m_approximation_scale;
    m_distance_tolerance_square *= m_distance_tolerance_square;
}

// The angle between a and b is below the tolerance t when its cosine,
// a.b / (|a| |b|), exceeds cos t (t < pi/2 here). Vectors too small for
// their products (below 1e-77) count as straight: no turn seen at that
// scale is worth a point.
bool curve_flattener::turns_within(double ax, double ay, double bx, double by) const
{
    direction(ax, ay);
    direction(bx, by);
    const double norm = std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by));
    if (!(norm > 0)) return true;
    return ax * bx + ay * by > m_cos_tolerance * norm;
}

// Two turns, a to b and b to c, of angles p and q in [0, pi]: p + q < t
// (t < pi/2) holds when both are acute and cos(p + q) = cos p cos q -
// sin p sin q exceeds cos t, with cos and |sin| from the dot and cross
// products.
bool curve_flattener::turns_within(double ax, double ay, double bx, double by, double cx, double cy) const
{
    direction(ax, ay);
    direction(bx, by);
    direction(cx, cy);
    const double dot1 = ax * bx + ay * by, dot2 = bx * cx + by * cy;
    if (!(dot1 > 0 && dot2 > 0)) {
        const double n1 = (ax * ax + ay * ay) * (bx * bx + by * by);
        const double n2 = (bx * bx + by * by) * (cx * cx + cy * cy);
        return !(n1 > 0 && n2 > 0);
    }
    const double cross1 = std::fabs(ax * by - ay * bx), cross2 = std::fabs(bx * cy - by * cx);
    const double norm = std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by)) *
                        std::sqrt((bx * bx + by * by) * (cx * cx + cy * cy));
    if (!(norm > 0)) return true;
    return dot1 * dot2 - cross1 * cross2 > m_cos_tolerance * norm;
}

void curve3_flattener::init(double x1, double y1, double x2, double y2, double x3, double y3)
{
    start();
    add(x1, y1);
    subdivide(x1, y1, x2, y2, x3, y3, 0);
    add(x3, y3);
}

void curve3_flattener::subdivide(double x1, double y1, double x2, double y2, double x3, double y3,
                                 unsigned level)
{
    if (level > k_recursion_limit) return;

    const double dx = x3 - x1, dy = y3 - y1;
    double d = std::fabs((x2 - x3) * dy - (y2 - y3) * dx);
    if (d > k_collinearity_epsilon) {
        if (d * d <= m_distance_tolerance_square * (dx * dx + dy * dy)) {
            if (!m_angle_test || turns_within(x2 - x1, y2 - y1, x3 - x2, y3 - y2)) {
                add(((x1 + x2) / 2 + (x2 + x3) / 2) / 2, ((y1 + y2) / 2 + (y2 + y3) / 2) / 2);
                return;
            }
        }
    } else {
        // Collinear: the control point between the ends needs no point.
        const double da = dx * dx + dy * dy;
        if (da == 0) {
            d = square_distance(x1, y1, x2, y2);
        } else {
            d = ((x2 - x1) * dx + (y2 - y1) * dy) / da;
            if (d > 0 && d < 1) return;
            if (d <= 0)
                d = square_distance(x2, y2, x1, y1);
            else if (d >= 1)
                d = square_distance(x2, y2, x3, y3);
            else
                d = square_distance(x2, y2, x1 + d * dx, y1 + d * dy);
        }
        if (d < m_distance_tolerance_square) {
            add(x2, y2);
            return;
        }
    }
    const double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2;
    const double x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
    const double x123 = (x12 + x23) / 2, y123 = (y12 + y23) / 2;
    subdivide(x1, y1, x12, y12, x123, y123, level + 1);
    subdivide(x123, y123, x23, y23, x3, y3, level + 1);
}

void curve4_flattener::init(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                            double y4)
{
    start();
    add(x1, y1);
    subdivide(x1, y1, x2, y2, x3, y3, x4, y4, 0);
    add(x4, y4);
}

void curve4_flattener::subdivide(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                 double y4, unsigned level)
{
    if (level > k_recursion_limit) return;

    // The middle of the control polygon, where a flat piece ends; the other
    // midpoints only when it is split.
    const double x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;

    // Distances of the control points from the chord, times its length.
    const double dx = x4 - x1, dy = y4 - y1;
    double d2 = std::fabs((x2 - x4) * dy - (y2 - y4) * dx);
    double d3 = std::fabs((x3 - x4) * dy - (y3 - y4) * dx);

    switch ((int(d2 > k_collinearity_epsilon) << 1) + int(d3 > k_collinearity_epsilon)) {
    case 0: {
        // All four collinear, or the ends coincide.
        double k = dx * dx + dy * dy;
        if (k == 0) {
            d2 = square_distance(x1, y1, x2, y2);
            d3 = square_distance(x4, y4, x3, y3);
        } else {
            k = 1 / k;
            d2 = k * ((x2 - x1) * dx + (y2 - y1) * dy);
            d3 = k * ((x3 - x1) * dx + (y3 - y1) * dy);
            // 1---2---3---4: the ends alone draw it.
            if (d2 > 0 && d2 < 1 && d3 > 0 && d3 < 1) return;
            if (d2 <= 0)
                d2 = square_distance(x2, y2, x1, y1);
            else if (d2 >= 1)
                d2 = square_distance(x2, y2, x4, y4);
            else
                d2 = square_distance(x2, y2, x1 + d2 * dx, y1 + d2 * dy);
            if (d3 <= 0)
                d3 = square_distance(x3, y3, x1, y1);
            else if (d3 >= 1)
                d3 = square_distance(x3, y3, x4, y4);
            else
                d3 = square_distance(x3, y3, x1 + d3 * dx, y1 + d3 * dy);
        }
        if (d2 > d3) {
            if (d2 < m_distance_tolerance_square) {
                add(x2, y2);
                return;
            }
        } else if (d3 < m_distance_tolerance_square) {
            add(x3, y3);
            return;
        }
        break;
    }
    case 1:
    case 2: {
        // Three points on the chord; the fourth (3 in case 1, 2 in case 2)
        // off it, and the angle taken at that point.
        const bool second_off = d2 > k_collinearity_epsilon;
        const double d = second_off ? d2 : d3;
        if (d * d <= m_distance_tolerance_square * (dx * dx + dy * dy)) {
            if (!m_angle_test) {
                add(x23, y23);
                return;
            }
            if (second_off ? turns_within(x2 - x1, y2 - y1, x3 - x2, y3 - y2)
                           : turns_within(x3 - x2, y3 - y2, x4 - x3, y4 - y3)) {
                add(x2, y2);
                add(x3, y3);
                return;
            }
        }
        break;
    }
    case 3:
        if ((d2 + d3) * (d2 + d3) <= m_distance_tolerance_square * (dx * dx + dy * dy)) {
            if (!m_angle_test ||
                turns_within(x2 - x1, y2 - y1, x3 - x2, y3 - y2, x4 - x3, y4 - y3)) {
                add(x23, y23);
                return;
            }
        }
        break;
    }
    const double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2;
    const double x34 = (x3 + x4) / 2, y34 = (y3 + y4) / 2;
    const double x123 = (x12 + x23) / 2, y123 = (y12 + y23) / 2;
    const double x234 = (x23 + x34) / 2, y234 = (y23 + y34) / 2;
    const double x1234 = (x123 + x234) / 2, y1234 = (y123 + y234) / 2;
    subdivide(x1, y1, x12, y12, x123, y123, x1234, y1234, level + 1);
    subdivide(x1234, y1234, x234, y234, x34, y34, x4, y4, level + 1);
}

} // namespace morvane
