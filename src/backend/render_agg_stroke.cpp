// Stroke outlines: the flattened device-space path, dashed when a pattern is
// set, becomes closed contours that the rasteriser fills non-zero.
//
// Every contour is built so that, as a sum of edges, it equals a union of
// pieces of one orientation: a band per segment, a join piece per vertex, a
// cap per open end. The winding number at a point is then the number of
// pieces covering it, never zero inside the pen's reach and zero outside, so
// a pen wider than the shape it strokes fills it instead of opening a hole.
// Where a band is long enough, its inner corner is cut at the point where
// the inner offset lines meet, so neighbouring bands share an edge instead of
// overlapping: that keeps anti-aliased edges exact in the ordinary case.
#include "backend/render_agg_impl.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

// Points closer than this (device pixels) are one point.
constexpr double k_same_point = 1e-6;
// A turn smaller than this (sine of the angle) is no turn.
constexpr double k_straight = 1e-12;
constexpr double k_pi = 3.14159265358979323846;
// Most steps one round join, cap or dot is approximated with.
constexpr int k_max_arc_steps = 4096;

using vec = stroke_outliner::vec;

inline vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y}; }
inline vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y}; }
inline vec operator*(vec a, double k) { return {a.x * k, a.y * k}; }
inline double cross(vec a, vec b) { return a.x * b.y - a.y * b.x; }
inline double dot(vec a, vec b) { return a.x * b.x + a.y * b.y; }
// The left normal: the direction turned by +90 degrees.
inline vec perp(vec d) { return {-d.y, d.x}; }
inline vec rotate(vec v, double c, double s) { return {v.x * c - v.y * s, v.x * s + v.y * c}; }
// i modulo n for i < 2n, without a division (joins look their neighbours up
// several times per vertex).
inline std::size_t wrap(std::size_t i, std::size_t n) { return i >= n ? i - n : i; }

bool same_point(vec a, vec b) { return std::fabs(a.x - b.x) <= k_same_point && std::fabs(a.y - b.y) <= k_same_point; }

void push_distinct(std::vector<vec>& points, vec p)
{
    if (points.empty() || !same_point(points.back(), p)) points.push_back(p);
}

} // namespace

void stroke_outliner::set_pen(double width, std::int32_t cap, std::int32_t join, double miter_limit,
                              double approximation_scale, vec axis)
{
    m_half = width / 2;
    m_cap = cap;
    m_join_kind = join;
    m_miter_limit = miter_limit;
    // The angle step that keeps a round outline within 1/8 pixel (over the
    // approximation scale) of the true circle.
    const double scale = approximation_scale > 1e-6 ? approximation_scale : 1e-6;
    m_arc_step = m_half > 0 ? 2 * std::acos(m_half / (m_half + 0.125 / scale)) : k_pi;
    if (!(m_arc_step > 0)) m_arc_step = k_pi / k_max_arc_steps;
    // Turns whose tangent stays below this are within one step, with a
    // margin far above the rounding of atan2.
    m_arc_tan = m_arc_step < 1.5 ? std::tan(m_arc_step) * (1 - 1e-9) : 0;
    const double len = std::hypot(axis.x, axis.y);
    m_axis = len > 0 && std::isfinite(len) ? vec{axis.x / len, axis.y / len} : vec{1, 0};
    m_dashes.clear();
}

void stroke_outliner::set_space(const agg::trans_affine* to_device)
{
    m_mapped = to_device != nullptr;
    if (!m_mapped) return;
    m_to_device = *to_device;
    m_from_device = *to_device;
    m_from_device.invert();
}

void stroke_outliner::set_dashes(const std::vector<double>& dashes, double start)
{
    m_dashes = dashes;
    m_dash_start = start;
}

void stroke_outliner::outline(curve_guard& source, rasterizer& ras, std::size_t& budget)
{
    m_ras = &ras;
    m_budget = &budget;
    if (!(m_half > 0)) return;
    source.rewind(0);
    m_path.clear();
    bool has_segment = false, closed = false;
    vec start{0, 0};
    auto flush = [&] {
        if (!m_path.empty() && has_segment) {
            if (closed)
                while (m_path.size() > 1 && same_point(m_path.back(), m_path.front())) m_path.pop_back();
            if (m_dashes.empty())
                stroke_polyline(m_path, closed, m_axis);
            else
                dash_subpath(closed);
        }
        m_path.clear();
        has_segment = closed = false;
    };
    double x, y;
    for (;;) {
        const unsigned cmd = source.vertex(&x, &y);
        if (agg::is_stop(cmd) || *m_budget == 0) break;
        if (m_mapped && agg::is_vertex(cmd)) m_from_device.transform(&x, &y);
        if (agg::is_move_to(cmd)) {
            flush();
            start = {x, y};
            m_path.push_back(start);
        } else if (agg::is_vertex(cmd)) {
            // A segment right after a close starts from the closed start.
            if (m_path.empty()) m_path.push_back(start);
            push_distinct(m_path, {x, y});
            has_segment = true;
        } else if (agg::is_end_poly(cmd)) {
            closed = agg::is_closed(cmd);
            has_segment = has_segment || closed;
            flush();
        }
    }
    flush();
}

// --- output ------------------------------------------------------------------

void stroke_outliner::point(vec p)
{
    if (!spend()) return;
    if (m_mapped) m_to_device.transform(&p.x, &p.y);
    if (m_open) {
        m_ras->line_to_d(p.x, p.y);
    } else {
        m_ras->move_to_d(p.x, p.y);
        m_open = true;
    }
}

void stroke_outliner::close_contour()
{
    if (m_open) m_ras->close_polygon();
    m_open = false;
}

// Points strictly between centre + r and the end of a turn by `sweep`
// radians around `centre`.
template <class Out>
void stroke_outliner::arc(vec centre, vec r, double sweep, Out&& out) const
{
    int steps = int(std::ceil(std::fabs(sweep) / m_arc_step));
    steps = std::clamp(steps, 1, k_max_arc_steps);
    const double step = sweep / steps;
    const double c = std::cos(step), s = std::sin(step);
    for (int i = 1; i < steps; ++i) {
        r = rotate(r, c, s);
        out(centre + r);
    }
}

// --- one polyline -----------------------------------------------------------

// A cap or dot where the path has no length: a circle or a square along
// `dir`; butt caps draw nothing.
void stroke_outliner::point_cap(vec p, vec dir)
{
    if (m_cap == 0) return;
    const vec d = dir * m_half, l = perp(dir) * m_half;
    if (m_cap == 1) {
        point(p + l);
        arc(p, l, -2 * k_pi, [this](vec q) { point(q); });
    } else {
        // The band of a segment from p - d to p + d, oriented as bands are.
        for (const vec& q : {p - d + l, p + d + l, p + d - l, p - d - l}) point(q);
    }
    close_contour();
}

// The join at vertex k: whether it turns, which side is outer, and how far
// along each segment the inner offset lines meet.
stroke_outliner::join_info stroke_outliner::join_at(std::size_t k) const
{
    join_info j;
    const std::size_t segments = m_dir.size();
    if (!m_closed && (k == 0 || k >= segments)) return j; // the ends of an open polyline
    const vec din = m_dir[wrap(k + segments - 1, segments)], dout = m_dir[wrap(k, segments)];
    j.cross = cross(din, dout);
    j.dot = dot(din, dout);
    if (std::fabs(j.cross) <= k_straight) {
        if (j.dot > 0) return j; // straight on: no join
        j.cross = -0.0;          // a reversal turns one fixed way
    }
    j.turn = true;
    // Turning towards the left normal puts the outer side on the right.
    j.outer = j.cross > 0 ? -1 : 1;
    j.cut = 1 + j.dot > 1e-12 ? m_half * std::fabs(j.cross) / (1 + j.dot) : HUGE_VAL;
    return j;
}

// The points of side `s` (+1 left, -1 right) at vertex k, in path order:
// the end of the band before it, the join, the start of the band after it.
template <class Out>
void stroke_outliner::join_points(const std::vector<vec>& points, std::size_t k, int s, Out&& emit) const
{
    const std::size_t n = points.size(), segments = m_dir.size();
    const vec v = points[k];
    const std::size_t in = wrap(k + segments - 1, segments), out = wrap(k, segments);
    const vec nin = perp(m_dir[in]), nout = perp(m_dir[out]);
    const vec a = v + nin * (s * m_half), b = v + nout * (s * m_half);
    const join_info& j = m_joins[k];
    if (!j.turn) {
        emit(a);
        return;
    }
    if (s != j.outer) {
        // The inner corner may be cut where the offset lines meet only when
        // both bands stay long enough for the cuts at both of their ends;
        // otherwise each band keeps its square end and they overlap.
        auto other_cut = [&](std::size_t v) {
            const join_info& o = m_joins[v];
            return (o.turn && o.outer == j.outer && o.cut < HUGE_VAL) ? o.cut : 0.0;
        };
        const bool cut = j.cut < HUGE_VAL && j.cut + other_cut(wrap(k + n - 1, n)) <= m_len[in] &&
                         j.cut + other_cut(wrap(k + 1, n)) <= m_len[out];
        if (cut) {
            emit(v + (nin + nout) * (s * m_half / (1 + j.dot)));
        } else {
            // Through the vertex.
            emit(a);
            emit(v);
            emit(b);
        }
        return;
    }
    emit(a);
    if (m_join_kind == 1) {
        // A turn within one arc step adds no points between a and b; most
        // joins along a flattened curve are such turns, and need no angle.
        if (!(j.dot > 0 && std::fabs(j.cross) <= j.dot * m_arc_tan))
            arc(v, a - v, j.cross == 0 ? -k_pi : std::atan2(j.cross, j.dot), emit);
    } else if (m_join_kind == 0 && 1 + j.dot > 1e-12) {
        const double half_cos = std::sqrt(std::max(0.0, (1 + j.dot) / 2)); // cos of half the turn
        if (half_cos * m_miter_limit >= 1) emit(v + (nin + nout) * (s * m_half / (1 + j.dot)));
    }
    emit(b);
}

void stroke_outliner::stroke_polyline(const std::vector<vec>& points, bool closed, vec zero_dir)
{
    const std::size_t n = points.size();
    if (n == 0) return;
    if (n == 1) {
        point_cap(points[0], zero_dir);
        return;
    }
    std::int32_t cap = m_cap;
    if (closed && n == 2) {
        // There and back: the two turns are ends; a round join rounds them,
        // miter and bevel joins cut them square. Stroked open, the band is
        // not laid twice (which would double its anti-aliased edges).
        closed = false;
        cap = m_join_kind == 1 ? 1 : 0;
    }
    m_closed = closed;
    const std::size_t segments = closed ? n : n - 1;
    m_dir.resize(segments);
    m_len.resize(segments);
    for (std::size_t k = 0; k < segments; ++k) {
        const vec v = points[wrap(k + 1, n)] - points[k];
        const double len = std::hypot(v.x, v.y);
        m_len[k] = len;
        m_dir[k] = len > 0 ? vec{v.x / len, v.y / len} : vec{1, 0};
    }
    // Each join is looked at from both sides and from both neighbours' inner corners.
    m_joins.resize(n);
    for (std::size_t k = 0; k < n; ++k) m_joins[k] = join_at(k);
    // Forwards the points go straight out; backwards they are gathered first.
    auto forward = [&](std::size_t k, int s) { join_points(points, k, s, [this](vec p) { point(p); }); };
    auto backward = [&](std::size_t k, int s) {
        m_join.clear();
        join_points(points, k, s, [this](vec p) { m_join.push_back(p); });
        for (std::size_t i = m_join.size(); i-- > 0;) point(m_join[i]);
    };
    if (closed) {
        for (std::size_t k = 0; k < n; ++k) forward(k, 1);
        close_contour();
        for (std::size_t k = n; k-- > 0;) backward(k, -1);
        close_contour();
        return;
    }
    // One contour: the left side, the end cap, the right side backwards and
    // the start cap.
    const vec begin = points[0], db = m_dir[0], lb = perp(db) * m_half;
    const vec end = points[n - 1], de = m_dir[segments - 1], le = perp(de) * m_half;
    point(begin + lb);
    for (std::size_t k = 1; k + 1 < n; ++k) forward(k, 1);
    point(end + le);
    if (cap == 1) arc(end, le, -k_pi, [this](vec q) { point(q); });
    else if (cap == 2) {
        point(end + le + de * m_half);
        point(end - le + de * m_half);
    }
    point(end - le);
    for (std::size_t k = n - 1; k-- > 1;) backward(k, -1);
    point(begin - lb);
    if (cap == 1) arc(begin, lb * -1, -k_pi, [this](vec q) { point(q); });
    else if (cap == 2) {
        point(begin - lb - db * m_half);
        point(begin + lb - db * m_half);
    }
    close_contour();
}

// --- dashes -------------------------------------------------------------------

void stroke_outliner::finish_dash(vec dir)
{
    if (m_dash.size() == 1) point_cap(m_dash[0], dir);
    else stroke_polyline(m_dash, false, dir);
    m_dash.clear();
}

// Walks the sub-path in m_path through the dash pattern. A dash is cut out
// with the path's vertices inside it (joined there) and capped at both ends;
// a dash of length zero still draws its cap, along the path. On a closed
// path the dash running over the end continues into the first one.
void stroke_outliner::dash_subpath(bool closed)
{
    const std::size_t n = m_path.size();
    const std::size_t count = m_dashes.size();
    // Where the pattern stands at the start of the path.
    std::size_t index = 0;
    double remain = m_dashes[0];
    for (double start = m_dash_start; start > 0;) {
        if (start >= remain) {
            start -= remain;
            index = (index + 1) % count;
            remain = m_dashes[index];
            if (!spend()) return;
        } else {
            remain -= start;
            start = 0;
        }
    }
    bool on = index % 2 == 0;
    if (n == 1) {
        if (on) point_cap(m_path[0], m_axis);
        return;
    }
    const std::size_t segments = closed ? n : n - 1;
    m_dash.clear();
    m_first_dash.clear();
    bool in_first = closed && on, first_kept = false;
    vec first_dir{1, 0}, dash_dir{1, 0};
    auto seg_dir = [&](std::size_t k, double& len) {
        const vec v = m_path[wrap(k + 1, n)] - m_path[k];
        len = std::hypot(v.x, v.y);
        return len > 0 ? vec{v.x / len, v.y / len} : vec{1, 0};
    };
    double len0;
    dash_dir = first_dir = seg_dir(0, len0);
    if (on) m_dash.push_back(m_path[0]);
    bool done = false;
    for (std::size_t k = 0; k < segments && !done; ++k) {
        double len;
        const vec d = seg_dir(k, len);
        const vec a = m_path[k], b = m_path[wrap(k + 1, n)];
        const bool last = k + 1 == segments;
        double pos = 0;
        for (;;) {
            if (*m_budget == 0) return;
            const double left = len - pos;
            if (remain > left) {
                remain -= left;
                if (on) push_distinct(m_dash, b);
                break;
            }
            // A dash that would start where the path ends is the next
            // period's: on a closed path it is the first dash again.
            if (!on && last && remain >= left - k_same_point) {
                done = true;
                break;
            }
            pos += remain;
            const vec p = pos >= len ? b : a + d * pos;
            if (on) {
                push_distinct(m_dash, p);
                if (in_first) {
                    m_first_dash.swap(m_dash);
                    m_dash.clear();
                    in_first = false;
                    first_kept = true;
                } else {
                    finish_dash(dash_dir);
                }
            } else {
                m_dash.push_back(p);
                dash_dir = d;
            }
            on = !on;
            index = (index + 1) % count;
            remain = m_dashes[index];
            if (!spend()) return;
        }
    }
    if (on && !m_dash.empty()) {
        if (in_first) {
            // The whole path lies in one dash: it is stroked closed.
            stroke_polyline(m_path, true, first_dir);
            return;
        }
        if (first_kept) {
            for (const vec& p : m_first_dash) push_distinct(m_dash, p);
            first_kept = false;
        }
        finish_dash(dash_dir);
    }
    if (first_kept) {
        m_dash.swap(m_first_dash);
        finish_dash(first_dir);
    }
}

} // namespace morvane
