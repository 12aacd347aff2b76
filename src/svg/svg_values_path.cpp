// Path data and points: parsing into path_stream records with the bounding
// box in front, and reading the stored segments back.
#include "svg/svg_values.h"
#include "svg/svg_values_scan.h"

#include <algorithm>
#include <cmath>

namespace morvane::svg {
namespace {

using namespace scan;

constexpr double k_pi = 3.14159265358979323846;

// Command code of a path letter, 0 for anything else. Both "Z" and "z" are 19.
constexpr std::uint8_t command_code(char16_t c)
{
    switch (c) {
    case u'M': return path_M; case u'm': return path_m;
    case u'L': return path_L; case u'l': return path_l;
    case u'H': return path_H; case u'h': return path_h;
    case u'V': return path_V; case u'v': return path_v;
    case u'C': return path_C; case u'c': return path_c;
    case u'S': return path_S; case u's': return path_s;
    case u'Q': return path_Q; case u'q': return path_q;
    case u'T': return path_T; case u't': return path_t;
    case u'A': return path_A; case u'a': return path_a;
    case u'Z': case u'z': return path_Z;
    default: return 0;
    }
}

// Doubles per command, indexed by code (arcs listed with their 5 doubles).
constexpr std::uint8_t k_argument_count[] = {0, 2, 2, 2, 2, 1, 1, 1, 1, 6, 6, 4, 4, 4, 4, 2, 2, 5, 5, 0};

constexpr bool is_relative(std::uint8_t code) { return code != path_Z && (code % 2) == 0; }

// Grows the bounding box by points, curves and arcs in absolute coordinates.
class bbox_builder {
public:
    void add(double x, double y)
    {
        if (x < m_box.x1) m_box.x1 = x;
        if (x > m_box.x2) m_box.x2 = x;
        if (y < m_box.y1) m_box.y1 = y;
        if (y > m_box.y2) m_box.y2 = y;
        m_any = true;
    }

    // Cubic from (x0, y0) with controls 1, 2 to (x3, y3): the end point and
    // the extremes where a coordinate's derivative is zero.
    void add_cubic(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3)
    {
        add(x3, y3);
        add_cubic_extremes(x0, x1, x2, x3, y0, y1, y2, y3, true);
        add_cubic_extremes(y0, y1, y2, y3, x0, x1, x2, x3, false);
    }

    void add_quadratic(double x0, double y0, double x1, double y1, double x2, double y2)
    {
        add(x2, y2);
        add_quadratic_extreme(x0, x1, x2, y0, y1, y2, true);
        add_quadratic_extreme(y0, y1, y2, x0, x1, x2, false);
    }

    // Endpoint-parameterised arc from (x0, y0): the end point and the extremes
    // of the ellipse that lie on the swept part.
    void add_arc(double x0, double y0, double rx, double ry, double angle, bool large_arc, bool sweep, double x,
                 double y)
    {
        add(x, y);
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        if (rx == 0 || ry == 0 || (x0 == x && y0 == y)) return;
        const double cs = std::cos(angle), sn = std::sin(angle);
        const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
        const double x1p = cs * dx + sn * dy, y1p = -sn * dx + cs * dy;
        const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
        const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
        double coef = den > 0 && num > 0 ? std::sqrt(num / den) : 0;
        if (large_arc == sweep) coef = -coef;
        const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
        const double cx = cs * cxp - sn * cyp + (x0 + x) / 2;
        const double cy = sn * cxp + cs * cyp + (y0 + y) / 2;
        const double theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
        double delta = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx) - theta1;
        if (sweep && delta < 0) delta += 2 * k_pi;
        if (!sweep && delta > 0) delta -= 2 * k_pi;
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta)) return;
        // Parameters where x' or y' vanishes, and their opposites.
        const double tx = std::atan2(-ry * sn, rx * cs), ty = std::atan2(ry * cs, rx * sn);
        for (double t : {tx, tx + k_pi, ty, ty + k_pi}) {
            if (!on_arc(t, theta1, delta)) continue;
            add(cx + rx * cs * std::cos(t) - ry * sn * std::sin(t), cy + rx * sn * std::cos(t) + ry * cs * std::sin(t));
        }
    }

    bool empty() const { return !m_any; }
    const rect& box() const { return m_box; }

private:
    static bool on_arc(double t, double start, double delta)
    {
        double d = std::fmod(t - start, 2 * k_pi);
        if (delta >= 0) {
            if (d < 0) d += 2 * k_pi;
            return d <= delta;
        }
        if (d > 0) d -= 2 * k_pi;
        return d >= delta;
    }

    // Extremes of coordinate a (with companion b) of a cubic.
    void add_cubic_extremes(double a0, double a1, double a2, double a3, double b0, double b1, double b2, double b3,
                            bool a_is_x)
    {
        // Derivative / 3: qa t^2 + qb t + qc
        const double qa = -a0 + 3 * a1 - 3 * a2 + a3, qb = 2 * (a0 - 2 * a1 + a2), qc = a1 - a0;
        double roots[2];
        int n = 0;
        if (std::fabs(qa) < 1e-12) {
            if (std::fabs(qb) > 1e-12) roots[n++] = -qc / qb;
        } else {
            const double disc = qb * qb - 4 * qa * qc;
            if (disc >= 0) {
                const double sq = std::sqrt(disc);
                roots[n++] = (-qb + sq) / (2 * qa);
                roots[n++] = (-qb - sq) / (2 * qa);
            }
        }
        for (int i = 0; i < n; ++i) {
            const double t = roots[i];
            if (!(t > 0 && t < 1)) continue;
            const double u = 1 - t;
            const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            const double a = w0 * a0 + w1 * a1 + w2 * a2 + w3 * a3, b = w0 * b0 + w1 * b1 + w2 * b2 + w3 * b3;
            a_is_x ? add(a, b) : add(b, a);
        }
    }

    void add_quadratic_extreme(double a0, double a1, double a2, double b0, double b1, double b2, bool a_is_x)
    {
        const double den = a0 - 2 * a1 + a2;
        if (std::fabs(den) < 1e-12) return;
        const double t = (a0 - a1) / den;
        if (!(t > 0 && t < 1)) return;
        const double u = 1 - t;
        const double a = u * u * a0 + 2 * u * t * a1 + t * t * a2, b = u * u * b0 + 2 * u * t * b1 + t * t * b2;
        a_is_x ? add(a, b) : add(b, a);
    }

    rect m_box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    bool m_any = false;
};

// Writes the box in front of a stream that starts at `base`; a box that is
// not finite (coordinates that overflow when accumulated) rejects the value.
void write_bbox(byte_buffer& out, std::size_t base, const bbox_builder& b)
{
    const rect r = b.empty() ? rect{} : b.box();
    if (!std::isfinite(r.x1) || !std::isfinite(r.y1) || !std::isfinite(r.x2) || !std::isfinite(r.y2))
        fail(type_error::not_a_number);
    set_double(out, base, r.x1);
    set_double(out, base + 8, r.y1);
    set_double(out, base + 16, r.x2);
    set_double(out, base + 24, r.y2);
}

bool read_flag(const char16_t*& p, const char16_t* end)
{
    skip_separators(p, end);
    if (p >= end || (*p != u'0' && *p != u'1')) fail(type_error::bad_arc_flag);
    return *p++ == u'1';
}

// Appends to a buffer grown ahead of the writes: bytes past the written end
// are scratch, so a value costs a bounds check and plain stores rather than a
// push_back per byte. finish() cuts the buffer to what was written.
class record_writer {
public:
    record_writer(byte_buffer& out, std::size_t expected) : m_out(out), m_end(out.size())
    {
        m_out.resize(m_end + expected);
    }
    void put_u8(std::uint8_t v) { m_out[room(1)] = v; }
    void put_double(double v) { set_double(m_out, room(8), v); }
    std::size_t mark() const { return m_end; }
    void truncate(std::size_t mark) { m_end = mark; }
    void finish() { m_out.resize(m_end); }

private:
    // Where the next n bytes go.
    std::size_t room(std::size_t n)
    {
        if (m_out.size() - m_end < n) m_out.resize(std::max(m_out.size() * 2, m_end + n + 64));
        m_end += n;
        return m_end - n;
    }

    byte_buffer& m_out;
    std::size_t m_end;
};

// Restores the caller's buffer if parsing fails half way.
class rollback {
public:
    rollback(byte_buffer& out) : m_out(out), m_size(out.size()) {}
    ~rollback()
    {
        if (!m_done) m_out.resize(m_size);
    }
    void commit() { m_done = true; }

private:
    byte_buffer& m_out;
    std::size_t m_size;
    bool m_done = false;
};

} // namespace

void parse_path_data(const char16_t*& p, const char16_t* end, byte_buffer& out)
{
    rollback guard(out);
    const std::size_t base = out.size();
    out.resize(base + k_bbox_size);
    // A rough guess that avoids most regrowth: about one double per 4 characters.
    record_writer w(out, static_cast<std::size_t>(end - p) * 2 + 16);

    bbox_builder box;
    std::uint8_t previous = 0; // as written; 0 before the first command
    bool first = true;
    double cx = 0, cy = 0, start_x = 0, start_y = 0;
    double ctrl_x = 0, ctrl_y = 0; // last control point, for S/s and T/t
    std::uint8_t last_drawn = 0;   // command of the previous segment, absolute form
    double a[6];
    // Where the last complete segment ends: a fault keeps what comes before
    // it (drawn up to the segment that holds the error, as SVG requires).
    std::size_t kept = w.mark();

    try {
        for (;;) {
            kept = w.mark();
            skip_separators(p, end);
            if (p >= end) break;
            std::uint8_t code = command_code(*p);
            if (code) {
                ++p;
            } else {
                if (previous == 0) fail(type_error::path_number_first);
                // Implicit repetition: after a moveto it is a lineto of the same
                // relativity, after a closepath an absolute lineto.
                if (previous == path_M || previous == path_Z) code = path_L;
                else if (previous == path_m) code = path_l;
                else code = previous;
            }
            std::uint8_t stored = code;
            if (first) {
                if (code != path_M && code != path_m) fail(type_error::path_no_moveto);
                stored = path_M; // a first "m" is absolute
                first = false;
            }
            previous = code;

            w.put_u8(stored);
            const int count = k_argument_count[stored];
            if (stored == path_A || stored == path_a) {
                for (int i = 0; i < 3; ++i) {
                    skip_separators(p, end);
                    a[i] = parse_number(p, end);
                }
                if (a[0] < 0 || a[1] < 0) fail(type_error::negative_radius);
                const bool large_arc = read_flag(p, end), sweep = read_flag(p, end);
                for (int i = 3; i < 5; ++i) {
                    skip_separators(p, end);
                    a[i] = parse_number(p, end);
                }
                const double rotation = a[2] * (k_pi / 180.0);
                w.put_double(a[0]);
                w.put_double(a[1]);
                w.put_double(rotation);
                w.put_u8(large_arc ? 1 : 0);
                w.put_u8(sweep ? 1 : 0);
                w.put_double(a[3]);
                w.put_double(a[4]);
                const double x = stored == path_a ? cx + a[3] : a[3], y = stored == path_a ? cy + a[4] : a[4];
                box.add_arc(cx, cy, a[0], a[1], rotation, large_arc, sweep, x, y);
                cx = x;
                cy = y;
                last_drawn = path_A;
                continue;
            }
            for (int i = 0; i < count; ++i) {
                skip_separators(p, end);
                a[i] = parse_number(p, end);
                w.put_double(a[i]);
            }
            // Absolute coordinates for the bounding box.
            const bool rel = is_relative(stored);
            const double ox = rel ? cx : 0, oy = rel ? cy : 0;
            switch (stored) {
            case path_M: case path_m:
                cx = a[0] + ox, cy = a[1] + oy;
                start_x = cx, start_y = cy;
                box.add(cx, cy);
                break;
            case path_L: case path_l:
                cx = a[0] + ox, cy = a[1] + oy;
                box.add(cx, cy);
                break;
            case path_H: case path_h:
                cx = a[0] + ox;
                box.add(cx, cy);
                break;
            case path_V: case path_v:
                cy = a[0] + oy;
                box.add(cx, cy);
                break;
            case path_C: case path_c: {
                const double x1 = a[0] + ox, y1 = a[1] + oy, x2 = a[2] + ox, y2 = a[3] + oy;
                const double x = a[4] + ox, y = a[5] + oy;
                box.add_cubic(cx, cy, x1, y1, x2, y2, x, y);
                ctrl_x = x2, ctrl_y = y2, cx = x, cy = y;
                break;
            }
            case path_S: case path_s: {
                const bool smooth = last_drawn == path_C || last_drawn == path_S;
                const double x1 = smooth ? 2 * cx - ctrl_x : cx, y1 = smooth ? 2 * cy - ctrl_y : cy;
                const double x2 = a[0] + ox, y2 = a[1] + oy, x = a[2] + ox, y = a[3] + oy;
                box.add_cubic(cx, cy, x1, y1, x2, y2, x, y);
                ctrl_x = x2, ctrl_y = y2, cx = x, cy = y;
                break;
            }
            case path_Q: case path_q: {
                const double x1 = a[0] + ox, y1 = a[1] + oy, x = a[2] + ox, y = a[3] + oy;
                box.add_quadratic(cx, cy, x1, y1, x, y);
                ctrl_x = x1, ctrl_y = y1, cx = x, cy = y;
                break;
            }
            case path_T: case path_t: {
                const bool smooth = last_drawn == path_Q || last_drawn == path_T;
                const double x1 = smooth ? 2 * cx - ctrl_x : cx, y1 = smooth ? 2 * cy - ctrl_y : cy;
                const double x = a[0] + ox, y = a[1] + oy;
                box.add_quadratic(cx, cy, x1, y1, x, y);
                ctrl_x = x1, ctrl_y = y1, cx = x, cy = y;
                break;
            }
            case path_Z:
                cx = start_x, cy = start_y;
                break;
            default: break;
            }
            last_drawn = rel ? static_cast<std::uint8_t>(stored - 1) : stored;
        }
    } catch (const type_exception&) {
        // Nothing complete before the fault (not even the first moveto):
        // the value is rejected.
        if (kept == base + k_bbox_size) throw;
        w.truncate(kept);
        p = end;
    }
    if (first) fail(type_error::empty);
    w.finish();
    write_bbox(out, base, box);
    guard.commit();
}

void parse_points(const char16_t*& p, const char16_t* end, byte_buffer& out)
{
    rollback guard(out);
    const std::size_t base = out.size();
    out.resize(base + k_bbox_size);
    record_writer w(out, static_cast<std::size_t>(end - p) * 2 + 16);
    bbox_builder box;
    std::size_t count = 0;
    double x = 0;
    try {
        for (;;) {
            skip_separators(p, end);
            if (p >= end) break;
            const double v = parse_number(p, end);
            w.put_double(v);
            if (count++ % 2 == 0) x = v;
            else box.add(x, v);
        }
    } catch (const type_exception&) {
        // The points before the fault are kept, as for path data.
        if (count < 2) throw;
        p = end;
    }
    if (count == 0) fail(type_error::empty);
    if (count == 1) fail(type_error::odd_points);
    // A coordinate without its partner is dropped.
    if (count % 2) w.truncate(w.mark() - 8);
    w.finish();
    write_bbox(out, base, box);
    guard.commit();
}

std::size_t path_argument_bytes(std::uint8_t command) noexcept
{
    if (command == path_A || command == path_a) return 5 * 8 + 2; // 5 doubles, 2 flag bytes
    if (command == 0 || command > path_Z) return 0;
    return 8u * k_argument_count[command];
}

path_stream_reader::path_stream_reader(const std::uint8_t* data, std::size_t size) noexcept
    : m_data(data), m_size(size), m_pos(k_bbox_size)
{
}

rect path_stream_reader::bbox() const noexcept
{
    return m_size >= k_bbox_size ? get_bbox(m_data) : rect{};
}

bool path_stream_reader::next(path_segment& segment) noexcept
{
    if (m_pos >= m_size) return false;
    const std::uint8_t command = m_data[m_pos];
    const std::size_t bytes = path_argument_bytes(command);
    if ((bytes == 0 && command != path_Z) || m_size - m_pos - 1 < bytes) return false;
    const std::uint8_t* q = m_data + m_pos + 1;
    segment = path_segment{};
    segment.command = command;
    if (command == path_A || command == path_a) {
        segment.args[0] = get_double(q);
        segment.args[1] = get_double(q + 8);
        segment.args[2] = get_double(q + 16);
        segment.large_arc = q[24] != 0;
        segment.sweep = q[25] != 0;
        segment.args[3] = get_double(q + 26);
        segment.args[4] = get_double(q + 34);
    } else {
        for (std::size_t i = 0; i < bytes / 8; ++i) segment.args[i] = get_double(q + 8 * i);
    }
    m_pos += 1 + bytes;
    return true;
}

} // namespace morvane::svg
