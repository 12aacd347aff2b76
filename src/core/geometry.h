// Small geometric value types shared by layout, rendering, the view and the
// backend: the affine matrix and the rectangle with its "empty marker".
#pragma once

#include <algorithm>
#include <cmath>

namespace morvane {

// Tolerance for comparisons against zero and identity tests.
constexpr double k_epsilon = 1e-14;

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
struct affine_matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static constexpr affine_matrix identity() { return {}; }
    static constexpr affine_matrix translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static constexpr affine_matrix scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
};

// "first then second": applies `first`, then `second`.
constexpr affine_matrix multiply(const affine_matrix& first, const affine_matrix& second)
{
    return {first.a * second.a + first.b * second.c,
            first.a * second.b + first.b * second.d,
            first.c * second.a + first.d * second.c,
            first.c * second.b + first.d * second.d,
            first.e * second.a + first.f * second.c + second.e,
            first.e * second.b + first.f * second.d + second.f};
}

// The determinant is deliberately not checked; callers guard singular matrices.
inline affine_matrix invert(const affine_matrix& m)
{
    const double det = m.a * m.d - m.b * m.c;
    const double id = 1.0 / det;
    return {m.d * id, -m.b * id, -m.c * id, m.a * id,
            (m.c * m.f - m.d * m.e) * id, (m.b * m.e - m.a * m.f) * id};
}

constexpr void map_point(const affine_matrix& m, double& x, double& y)
{
    const double nx = m.a * x + m.c * y + m.e;
    y = m.b * x + m.d * y + m.f;
    x = nx;
}

inline void unmap_point(const affine_matrix& m, double& x, double& y) { map_point(invert(m), x, y); }

inline double scale_of(const affine_matrix& m)
{
    if (m.b == 0 && m.c == 0 && m.a == m.d) return m.a;
    const double vx = (m.a + m.c) * 0.707106781, vy = (m.b + m.d) * 0.707106781;
    return std::sqrt(vx * vx + vy * vy);
}

inline bool is_identity(const affine_matrix& m, double eps = k_epsilon)
{
    return std::fabs(m.a - 1) <= eps && std::fabs(m.b) <= eps && std::fabs(m.c) <= eps &&
           std::fabs(m.d - 1) <= eps && std::fabs(m.e) <= eps && std::fabs(m.f) <= eps;
}

// Left, top, right, bottom. A rectangle whose four values all equal v is
// "empty with marker v" (-1 during box computation, 0 for zeroed outputs).
struct rect {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;

    constexpr bool is_empty(double marker) const
    {
        return x1 == marker && y1 == marker && x2 == marker && y2 == marker;
    }
    static constexpr rect empty(double marker) { return {marker, marker, marker, marker}; }
    constexpr double width() const { return x2 - x1; }
    constexpr double height() const { return y2 - y1; }
};

inline void normalize(rect& r)
{
    if (r.x1 > r.x2) std::swap(r.x1, r.x2);
    if (r.y1 > r.y2) std::swap(r.y1, r.y2);
}

inline void unite(rect& target, const rect& r, double marker)
{
    if (target.is_empty(marker)) {
        target = r;
        return;
    }
    target.x1 = std::min(target.x1, r.x1);
    target.y1 = std::min(target.y1, r.y1);
    target.x2 = std::max(target.x2, r.x2);
    target.y2 = std::max(target.y2, r.y2);
}

// Smallest axis-aligned rectangle holding the four corners of r, grown by
// `margin`, mapped through m.
inline rect map_rect(const rect& r, const affine_matrix& m, double margin = 0)
{
    double xs[4] = {r.x1 - margin, r.x2 + margin, r.x2 + margin, r.x1 - margin};
    double ys[4] = {r.y1 - margin, r.y1 - margin, r.y2 + margin, r.y2 + margin};
    for (int i = 0; i < 4; ++i) map_point(m, xs[i], ys[i]);
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
            *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)};
}

} // namespace morvane
