#include "backend/render_agg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/types_data.h"

namespace morvane {
namespace {

using pixel = std::array<int, 4>; // memory order: blue, green, red, alpha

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
    void set(int x, int y, pixel v) const
    {
        std::uint8_t* p = surface->row(y) + x * 4;
        for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v[i]);
    }
    rcontext_agg& ctx() const { return *context; }
};

TEST(rsurface_agg, layout_is_bottom_up_and_zero_sizes_are_refused)
{
    std::unique_ptr<rsurface_agg> s(rsurface_agg_new(3, 2, true));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->flipped());
    EXPECT_EQ(s->row(0), s->pixels() + 1 * 3 * 4);
    EXPECT_EQ(s->row(1), s->pixels());
    EXPECT_EQ(s->stride(), -12);
    EXPECT_EQ(s->row(2), nullptr);

    struct size_case {
        int w, h;
    };
    for (auto c : {size_case{0, 5}, size_case{5, 0}, size_case{-1, 4}, size_case{k_surface_max_side + 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(rsurface_agg_new(c.w, c.h, true), nullptr);
        std::unique_ptr<rsurface_agg> lazy(rsurface_agg_new(c.w, c.h, false));
        ASSERT_TRUE(lazy);
        EXPECT_FALSE(lazy->allocate());
        EXPECT_EQ(lazy->pixels(), nullptr);
    }
    EXPECT_EQ(rcontext_agg_new(nullptr), nullptr);
    clear_surface(nullptr);
}

TEST(rcontext_agg, filled_rectangle_has_exact_bytes)
{
    canvas c(10, 10);
    c.ctx().set_color(255, 0, 0);
    c.ctx().set_opacity(255);
    c.ctx().add_rect(2, 2, 4, 4, 0, 0);
    c.ctx().fill();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 5;
            EXPECT_EQ(c.at(x, y), (inside ? pixel{0, 0, 255, 255} : pixel{0, 0, 0, 0})) << x << "," << y;
        }
}

TEST(rcontext_agg, clear_writes_the_colour_or_black)
{
    struct clear_case {
        int paint; // 0 none, 1 colour, 2 pattern
        bool replace;
        pixel expected;
    };
    const clear_case cases[] = {
        {1, true, {255, 255, 255, 0}},  // white at opacity 0, replaced exactly
        {0, true, {0, 0, 0, 255}},      // no paint: opaque black
        {2, true, {9, 9, 9, 9}},        // pattern: nothing
        {1, false, {9, 9, 9, 9}},       // blending at alpha 0 changes nothing
    };
    for (const auto& k : cases) {
        canvas c(3, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) c.set(x, y, {9, 9, 9, 9});
        c.ctx().set_color(255, 255, 255);
        c.ctx().set_opacity(0);
        if (k.paint == 0) c.ctx().set_no_paint();
        if (k.paint == 2) c.ctx().set_pattern(nullptr);
        c.ctx().clear(k.replace);
        EXPECT_EQ(c.at(1, 1), k.expected) << k.paint << " " << k.replace;
    }
}

TEST(rcontext_agg, clear_is_limited_to_the_update_rectangles)
{
    canvas c(6, 6);
    const update_rect rects[] = {{1, 1, 2, 2}, {2, 2, 3, 3}};
    const update_rect_list list{rects, 2};
    c.ctx().set_update_rects(&list);
    c.ctx().set_color(0, 0, 255);
    c.ctx().set_opacity(128);
    c.ctx().clear(false);
    EXPECT_EQ(c.at(0, 0), (pixel{0, 0, 0, 0}));
    EXPECT_EQ(c.at(1, 1)[3], 128);
    // Overlapping rectangles blend twice.
    EXPECT_EQ(c.at(2, 2)[3], 128 + 128 - (128 * 128 + 255) / 256);
    EXPECT_EQ(c.at(4, 4), (pixel{0, 0, 0, 0}));
}

TEST(rcontext_agg, plain_blend_follows_the_integer_formula)
{
    // Source (r 200, g 100, b 50) at opacity 128 over one pixel (memory order b, g, r, a).
    const int alpha = 128 * 256 / 256;
    auto mix = [&](int s, int d) { return (alpha * (s - d) + 256 * d) / 256; };
    auto over = [&](int s, int d, int da) {
        const int ws = alpha * 255, wd = da * (255 - alpha);
        return (ws * s + wd * d + (ws + wd) / 2) / (ws + wd);
    };
    auto new_alpha = [&](int da) { return alpha + da - (alpha * da + 255) / 256; };
    struct blend_case {
        const char* what;
        pixel before, after;
        std::uint8_t opacity = 128;
    } cases[] = {
        {"opaque destination: the integer formula", {10, 20, 30, 255}, {mix(50, 10), mix(100, 20), mix(200, 30), 255}},
        {"transparent destination: the source colour, its alpha", {255, 255, 255, 0}, {50, 100, 200, alpha}},
        {"transparent black destination: the same", {0, 0, 0, 0}, {50, 100, 200, alpha}},
        {"partly transparent destination: alpha-weighted colour",
         {10, 20, 30, 100},
         {over(50, 10, 100), over(100, 20, 100), over(200, 30, 100), new_alpha(100)}},
        {"opaque source over a partly transparent pixel: the source", {10, 20, 30, 100}, {50, 100, 200, 255}, 255},
        {"opaque source over a transparent pixel: the source", {255, 255, 255, 0}, {50, 100, 200, 255}, 255},
    };
    for (const blend_case& k : cases) {
        SCOPED_TRACE(k.what);
        canvas c(4, 1);
        c.set(0, 0, k.before);
        c.ctx().set_color(200, 100, 50);
        c.ctx().set_opacity(k.opacity);
        c.ctx().add_rect(0, 0, 1, 1, 0, 0);
        c.ctx().fill();
        EXPECT_EQ(c.at(0, 0), k.after);
    }
}

// Spans are blended several pixels at a time where the destination pixels
// agree (all opaque, all transparent); every pixel must still get exactly
// what the one-pixel formula gives, for a solid colour and for a gradient,
// over rows that mix opaque, transparent and partly transparent pixels, and
// over a flat partly transparent area (a shape over its own shadow), where
// equal pixels at unequal coverage must not share a result.
TEST(rcontext_agg, plain_blend_over_runs_matches_the_pixel_formula)
{
    constexpr int w = 52, h = 9;
    // A slanted quadrilateral: its coverage changes from pixel to pixel along the edges.
    auto shape = [](rcontext_agg& ctx) {
        ctx.new_path();
        ctx.move_to(1.3, 0.2, false);
        ctx.line_to(50.6, 1.7, false);
        ctx.line_to(43.2, 8.9, false);
        ctx.line_to(4.4, 7.1, false);
        ctx.close_path();
        ctx.transform_path(0);
    };
    // The coverage of every pixel: opaque paint over transparent black keeps it as the alpha.
    canvas coverage(w, h);
    coverage.ctx().set_color(0, 0, 0);
    coverage.ctx().set_opacity(255);
    shape(coverage.ctx());
    coverage.ctx().fill();

    // Columns 0-11 opaque, 12-23 transparent, 24-29 opaque and transparent
    // pixels mixed, 30-39 a mixture with partly transparent pixels changing
    // every pixel, 40-51 one partly transparent pixel throughout.
    auto destination = [](int x, int y) -> pixel {
        if (x < 12) return {(x * 37 + y) % 256, (x * 11) % 256, 200 - x, 255};
        if (x < 24) return x % 2 ? pixel{255, 255, 255, 0} : pixel{0, 0, 0, 0};
        if (x < 30) return (x + y) % 3 ? pixel{(x * 9) % 256, 40, y * 25, 255} : pixel{0, 0, 0, 0};
        if (x >= 40) return {30, 60, 90, 100};
        const int kinds[] = {255, 0, 100, 255, 1, 254};
        return {(x * 5) % 256, y * 20, 90, kinds[(x + y) % 6]};
    };
    auto expected = [](pixel d, int r, int g, int b, int a, int cover) -> pixel {
        const int alpha = a * (cover + 1) / 256;
        const int src[3] = {b, g, r};
        if (alpha == 255) return {b, g, r, 255};
        if (alpha == 0) return d;
        if (d[3] == 0) return {b, g, r, alpha};
        pixel out = d;
        if (d[3] == 255) {
            for (int i = 0; i < 3; ++i) out[i] = (alpha * src[i] + (256 - alpha) * d[i]) >> 8;
            return out;
        }
        const int ws = alpha * 255, wd = d[3] * (255 - alpha);
        for (int i = 0; i < 3; ++i) out[i] = (ws * src[i] + wd * d[i] + (ws + wd) / 2) / (ws + wd);
        out[3] = alpha + d[3] - (alpha * d[3] + 255) / 256;
        return out;
    };
    struct paint_case {
        const char* what;
        bool gradient;
        std::uint8_t opacity;
        int source_alpha; // the alpha the paint reaches the blend with
        int odd_alpha = -1; // on odd columns, when it differs there
    } cases[] = {
        {"opaque colour", false, 255, 255},
        {"translucent colour", false, 160, 160},
        {"nearly opaque colour", false, 254, 254},
        {"invisible colour", false, 0, 0},
        {"opaque gradient", true, 255, 255},
        {"translucent gradient", true, 160, 255 * 160 / 256},
        {"gradient alternating opaque and translucent", true, 255, 255, 100},
    };
    for (const paint_case& k : cases) {
        SCOPED_TRACE(k.what);
        canvas c(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) c.set(x, y, destination(x, y));
        // All stops the same colour: the gradient's span is that colour
        // throughout. Alternating: the alpha changes at every pixel (a
        // repeated gradient two pixels long, with a hard stop half-way).
        rpattern_linearGradient_agg g;
        const bool alternating = k.odd_alpha >= 0;
        g.spread = alternating ? 2 : 0;
        g.set_geometry(0, 0, alternating ? 2 : w, 0, nullptr);
        g.add_stop(0, 200, 100, 50, 255);
        if (alternating) {
            g.add_stop(0.5, 200, 100, 50, 255);
            g.add_stop(0.5, 200, 100, 50, std::uint8_t(k.odd_alpha));
        }
        g.add_stop(1, 200, 100, 50, std::uint8_t(alternating ? k.odd_alpha : 255));
        g.build_color_table();
        c.ctx().set_color(200, 100, 50);
        if (k.gradient) c.ctx().set_pattern(&g);
        c.ctx().set_opacity(k.opacity);
        shape(c.ctx());
        c.ctx().fill();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(c.at(x, y), expected(destination(x, y), 200, 100, 50,
                                               x % 2 && k.odd_alpha >= 0 ? k.odd_alpha : k.source_alpha,
                                               coverage.at(x, y)[3]))
                    << x << "," << y;
    }
}

TEST(rcontext_agg, aliased_line_snaps_to_pixel_centres)
{
    canvas c(12, 3);
    c.ctx().set_antialias(false);
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_opacity(255);
    c.ctx().add_line(0.2, 0.3, 9.7, 0.3);
    c.ctx().transform_path(0);
    c.ctx().stroke();
    EXPECT_LT(std::abs(c.at(0, 0)[3] - 128), 2);
    EXPECT_LT(std::abs(c.at(9, 0)[3] - 128), 2);
    for (int x = 1; x <= 8; ++x) EXPECT_EQ(c.at(x, 0)[3], 255) << x;
    EXPECT_EQ(c.at(10, 0)[3], 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(c.at(x, 1)[3], 0) << x;
}

// Which pixels of row 5 a dashed horizontal line covers.
std::vector<int> dashed_row(const std::vector<double>& dashes, double offset, double scale = 1)
{
    canvas c(40, 12);
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_opacity(255);
    c.ctx().scale(scale, scale);
    c.ctx().set_dash(dashes.data(), std::int32_t(dashes.size()), offset);
    c.ctx().add_line(0, 5.5 / scale, 40, 5.5 / scale);
    c.ctx().transform_path(0);
    c.ctx().stroke();
    std::vector<int> on;
    for (int x = 0; x < 40; ++x) on.push_back(c.at(x, 5)[3] > 127 ? 1 : 0);
    return on;
}

std::vector<int> pattern_row(const std::vector<double>& on_off, double start)
{
    double period = 0;
    for (double v : on_off) period += v;
    std::vector<int> on;
    for (int x = 0; x < 40; ++x) {
        double p = std::fmod(x + 0.5 + start, period);
        bool dash = true;
        for (double v : on_off) {
            if (p < v) break;
            p -= v;
            dash = !dash;
        }
        on.push_back(dash ? 1 : 0);
    }
    return on;
}

TEST(rcontext_agg, dash_patterns_and_offsets)
{
    EXPECT_EQ(dashed_row({5}, 0), pattern_row({5, 5}, 0));
    EXPECT_EQ(dashed_row({1, 2, 3}, 0), pattern_row({1, 2, 3, 1, 2, 3}, 0));
    EXPECT_EQ(dashed_row({5, 5}, -3), pattern_row({5, 5}, 7));
    EXPECT_EQ(dashed_row({5, 5}, 13), pattern_row({5, 5}, 3));
    // Dashes scale with the device: 2.5 user units under scale 2.
    EXPECT_EQ(dashed_row({2.5}, 0, 2), pattern_row({5, 5}, 0));
    // Patterns that cannot advance draw a solid line.
    const std::vector<int> solid(40, 1);
    EXPECT_EQ(dashed_row({0, 0}, 0), solid);
    EXPECT_EQ(dashed_row({3, -1}, 0), solid);
    EXPECT_EQ(dashed_row({}, 0), solid);
    // A huge offset is reduced, not walked.
    const std::vector<int> far = dashed_row({5, 5}, 1e300);
    EXPECT_NEAR(std::count(far.begin(), far.end(), 1), 20, 1);
}

TEST(rcontext_agg, device_stroke_width_follows_scale_only)
{
    canvas c(4, 4);
    rcontext_agg& ctx = c.ctx();
    ctx.scale(2, 2);
    EXPECT_DOUBLE_EQ(ctx.device_stroke_width(), 2.0 * 0.707106781 * std::sqrt(8.0) / 2.0);
    const double two = ctx.device_stroke_width();
    EXPECT_NEAR(two, 2.0, 1e-8);
    ctx.rotate(0.7);
    ctx.translate(5, 9);
    EXPECT_EQ(ctx.device_stroke_width(), two);
    ctx.reset_transform();
    ctx.set_stroke_width(0.01);
    EXPECT_DOUBLE_EQ(ctx.device_stroke_width(), 0.05);
    ctx.set_stroke_width(0);
    EXPECT_DOUBLE_EQ(ctx.device_stroke_width(), 0);
}

TEST(rcontext_agg, stroke_width_is_uniform_in_device_space)
{
    canvas c(20, 20);
    c.ctx().scale(2, 2);
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_opacity(255);
    c.ctx().set_stroke_width(2); // 4 device pixels
    c.ctx().add_line(0, 5, 10, 5);
    c.ctx().transform_path(0);
    c.ctx().stroke();
    for (int y = 6; y <= 13; ++y) EXPECT_EQ(c.at(5, y)[3], (y >= 8 && y <= 11) ? 255 : 0) << y;
}

TEST(rcontext_agg, caps_and_joins_ignore_unknown_codes)
{
    // A square cap extends a horizontal line by half its width; butt does not.
    for (int code : {2, 7}) {
        canvas c(20, 10);
        c.ctx().set_line_cap(2);
        c.ctx().set_line_cap(code);
        c.ctx().set_stroke_width(4);
        c.ctx().set_color(0, 0, 0);
        c.ctx().add_line(5, 5, 15, 5);
        c.ctx().stroke();
        EXPECT_EQ(c.at(3, 5)[3], 255);
        EXPECT_EQ(c.at(16, 5)[3], 255);
    }
}

TEST(rcontext_agg, miter_beyond_the_limit_becomes_a_bevel)
{
    // The apex of this chevron needs a miter ratio of about 2.24: limit 4 keeps
    // the pointed tip above y = 2, limit 2 cuts it back to a bevel below y = 1.
    struct miter_case {
        double limit;
        bool tip_painted;
    } cases[] = {{4, true}, {2, false}};
    for (const miter_case& k : cases) {
        SCOPED_TRACE(k.limit);
        canvas c(20, 20);
        c.ctx().set_color(0, 0, 0);
        c.ctx().set_stroke_width(4);
        c.ctx().set_miter_limit(k.limit);
        c.ctx().move_to(2, 18, false);
        c.ctx().line_to(10, 2, false);
        c.ctx().line_to(18, 18, false);
        c.ctx().stroke();
        EXPECT_EQ(c.at(10, 0)[3] > 0, k.tip_painted);
    }
}

TEST(rcontext_agg, strokes_ignore_the_even_odd_fill_rule)
{
    // Two crossing strokes overlap at the centre; even-odd would leave a hole.
    canvas c(20, 20);
    c.ctx().set_fill_rule(1);
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_stroke_width(4);
    c.ctx().move_to(2, 10, false);
    c.ctx().line_to(18, 10, false);
    c.ctx().move_to(10, 2, false);
    c.ctx().line_to(10, 18, false);
    c.ctx().stroke();
    EXPECT_EQ(c.at(10, 10)[3], 255);
}

struct vector_reader : path_data_reader {
    std::vector<path_segment> segs;
    std::size_t pos = 0;
    bool next(path_segment& out) override
    {
        if (pos >= segs.size()) return false;
        out = segs[pos++];
        return true;
    }
};

path_segment seg(std::uint8_t code, std::initializer_list<double> args)
{
    path_segment s;
    s.code = code;
    int i = 0;
    for (double v : args) s.args[i++] = v;
    return s;
}

TEST(rcontext_agg, path_data_segments_and_smooth_mirroring)
{
    struct case_t {
        std::vector<path_segment> segs;
        bool straight;
    };
    const case_t cases[] = {
        {{seg(1, {0, 0}), seg(4, {10, 0}), seg(8, {10}), seg(5, {0}), seg(19, {})}, true},
        {{seg(1, {0, 0}), seg(13, {5, 10, 10, 0}), seg(11, {15, -10, 20, 0})}, false},
        {{seg(1, {0, 0}), seg(17, {5, 5, 0, 0, 1, 10, 0})}, false},
    };
    for (const auto& k : cases) {
        canvas c(4, 4);
        vector_reader r;
        r.segs = k.segs;
        EXPECT_EQ(c.ctx().add_path_data(r), k.straight);
        EXPECT_GT(c.ctx().path_vertex_count(), 0u);
    }
}

// Coverage of a shape drawn by path data into a 24x24 canvas at scale 1.
std::vector<int> coverage_of(std::vector<path_segment> segs, bool stroke = false)
{
    canvas c(24, 24);
    vector_reader r;
    r.segs = std::move(segs);
    c.ctx().add_path_data(r);
    c.ctx().set_color(0, 0, 0);
    if (stroke)
        c.ctx().stroke();
    else
        c.ctx().fill();
    std::vector<int> a;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) a.push_back(c.at(x, y)[3]);
    return a;
}

// A cubic with a tight turn: flattened by distance alone it keeps few,
// sharply turning segments there.
constexpr double k_turn[8] = {10, 20, 50, 60, 14, 60, 54, 20};
std::vector<path_segment> tight_turn()
{
    const double* c = k_turn;
    return {seg(1, {c[0], c[1]}), seg(9, {c[2], c[3], c[4], c[5], c[6], c[7]})};
}

std::vector<int> alphas(const canvas& c, int w, int h)
{
    std::vector<int> a;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a.push_back(c.at(x, y)[3]);
    return a;
}

// The angle tolerance belongs to wide pens: a fill does not depend on the
// stroke width nor on a stroke drawn before it, while a wide stroke follows
// the curve's direction as closely as a finely divided copy of the curve.
TEST(rcontext_agg, curve_flattening_follows_the_pen)
{
    auto draw = [](canvas& c, double width, bool stroke_first, bool stroke) {
        vector_reader r;
        r.segs = tight_turn();
        c.ctx().set_stroke_width(width);
        c.ctx().set_color(0, 0, 0);
        c.ctx().add_path_data(r);
        if (stroke_first) {
            c.ctx().set_opacity(0); // rasterised, blends nothing
            c.ctx().stroke();
            c.ctx().set_opacity(255);
        }
        if (stroke)
            c.ctx().stroke();
        else
            c.ctx().fill();
    };
    canvas thin(64, 80), wide(64, 80), after(64, 80);
    draw(thin, 0.5, false, false);
    draw(wide, 12, false, false);
    draw(after, 12, true, false);
    EXPECT_EQ(alphas(wide, 64, 80), alphas(thin, 64, 80));
    EXPECT_EQ(alphas(after, 64, 80), alphas(thin, 64, 80));

    canvas curve(64, 80), fine(64, 80);
    draw(curve, 12, false, true);
    fine.ctx().set_stroke_width(12);
    fine.ctx().set_color(0, 0, 0);
    fine.ctx().set_line_join(1);
    const double* k = k_turn;
    fine.ctx().move_to(k[0], k[1], false);
    for (int i = 1; i <= 4000; ++i) {
        const double t = i / 4000.0, u = 1 - t;
        const double x = u * u * u * k[0] + 3 * u * u * t * k[2] + 3 * u * t * t * k[4] + t * t * t * k[6];
        const double y = u * u * u * k[1] + 3 * u * u * t * k[3] + 3 * u * t * t * k[5] + t * t * t * k[7];
        fine.ctx().line_to(x, y, false);
    }
    fine.ctx().stroke();
    int worst = 0;
    const std::vector<int> a = alphas(curve, 64, 80), b = alphas(fine, 64, 80);
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    // Divided by distance alone the turn shows facets off by more than 120.
    EXPECT_LE(worst, 24);
}

TEST(rcontext_agg, smooth_segments_equal_their_explicit_forms)
{
    // Q then T equals Q then Q with the mirrored control point.
    EXPECT_EQ(coverage_of({seg(1, {2, 12}), seg(13, {7, 2, 12, 12}), seg(15, {22, 12}), seg(19, {})}),
              coverage_of({seg(1, {2, 12}), seg(13, {7, 2, 12, 12}), seg(13, {17, 22, 22, 12}), seg(19, {})}));
    // Smooth segments mirror only a curve of their own family right before
    // them; otherwise the first control point is the current point.
    struct smooth_case {
        const char* name;
        std::vector<path_segment> smooth, explicit_form;
    };
    const smooth_case cases[] = {
        {"S after C mirrors the second control point",
         {seg(1, {2, 12}), seg(9, {2, 2, 7, 2, 12, 12}), seg(11, {20, 20, 22, 12}), seg(19, {})},
         {seg(1, {2, 12}), seg(9, {2, 2, 7, 2, 12, 12}), seg(9, {17, 22, 20, 20, 22, 12}), seg(19, {})}},
        {"s after s keeps mirroring",
         {seg(1, {2, 12}), seg(10, {0, -10, 3, -10, 5, 0}), seg(12, {3, 10, 5, 0}), seg(12, {3, -10, 5, 0}),
          seg(19, {})},
         {seg(1, {2, 12}), seg(9, {2, 2, 5, 2, 7, 12}), seg(9, {9, 22, 10, 22, 12, 12}),
          seg(9, {14, 2, 15, 2, 17, 12}), seg(19, {})}},
        {"S after Q uses the current point",
         {seg(1, {2, 12}), seg(13, {7, 2, 12, 12}), seg(11, {20, 20, 22, 12}), seg(19, {})},
         {seg(1, {2, 12}), seg(13, {7, 2, 12, 12}), seg(9, {12, 12, 20, 20, 22, 12}), seg(19, {})}},
        {"S after a line uses the current point",
         {seg(1, {2, 2}), seg(3, {2, 12}), seg(11, {20, 20, 22, 12}), seg(19, {})},
         {seg(1, {2, 2}), seg(3, {2, 12}), seg(9, {2, 12, 20, 20, 22, 12}), seg(19, {})}},
        // c, then v, then s: the line in between breaks the chain.
        {"s after c and v uses the current point",
         {seg(1, {2, 4}), seg(10, {0, 6, 10, 6, 10, 0}), seg(8, {6}), seg(12, {10, 8, 10, 0}), seg(19, {})},
         {seg(1, {2, 4}), seg(9, {2, 10, 12, 10, 12, 4}), seg(3, {12, 10}), seg(9, {12, 10, 22, 18, 22, 10}),
          seg(19, {})}},
        {"T after C uses the current point",
         {seg(1, {2, 12}), seg(9, {2, 2, 7, 2, 12, 12}), seg(15, {22, 12}), seg(19, {})},
         {seg(1, {2, 12}), seg(9, {2, 2, 7, 2, 12, 12}), seg(13, {12, 12, 22, 12}), seg(19, {})}},
        {"T after T mirrors the mirrored point",
         {seg(1, {2, 12}), seg(13, {4, 4, 6, 12}), seg(15, {10, 12}), seg(15, {14, 12}), seg(19, {})},
         {seg(1, {2, 12}), seg(13, {4, 4, 6, 12}), seg(13, {8, 20, 10, 12}), seg(13, {12, 4, 14, 12}),
          seg(19, {})}},
        {"S after an arc uses the current point",
         {seg(1, {2, 12}), seg(17, {5, 5, 0, 0, 1, 12, 12}), seg(11, {20, 20, 22, 12}), seg(19, {})},
         {seg(1, {2, 12}), seg(17, {5, 5, 0, 0, 1, 12, 12}), seg(9, {12, 12, 20, 20, 22, 12}), seg(19, {})}},
    };
    for (const smooth_case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(coverage_of(k.smooth), coverage_of(k.explicit_form));
        EXPECT_EQ(coverage_of(k.smooth, true), coverage_of(k.explicit_form, true));
    }
    // Relative forms add the current point; h and v keep the other axis.
    EXPECT_EQ(coverage_of({seg(1, {2, 2}), seg(6, {10}), seg(8, {10}), seg(4, {-10, 0}), seg(19, {})}),
              coverage_of({seg(1, {2, 2}), seg(3, {12, 2}), seg(3, {12, 12}), seg(3, {2, 12}), seg(19, {})}));
    // An arc with a zero radius is a line; one ending where it starts is nothing.
    EXPECT_EQ(coverage_of({seg(1, {2, 2}), seg(17, {0, 5, 0, 0, 1, 12, 12}), seg(3, {2, 12}), seg(19, {})}),
              coverage_of({seg(1, {2, 2}), seg(3, {12, 12}), seg(3, {2, 12}), seg(19, {})}));
}

TEST(rcontext_agg, rounded_rect_limits_and_borrows_radii)
{
    // rx 20, ry 0 on a 10 x 10 rect gives rx = ry = 5: a circle of radius 5.
    EXPECT_EQ(
        [] {
            canvas c(12, 12);
            c.ctx().add_rect(1, 1, 10, 10, 20, 0);
            c.ctx().set_color(0, 0, 0);
            c.ctx().fill();
            std::vector<int> a;
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) a.push_back(c.at(x, y)[3]);
            return a;
        }(),
        [] {
            canvas c(12, 12);
            c.ctx().add_circle(6, 6, 5);
            c.ctx().set_color(0, 0, 0);
            c.ctx().fill();
            std::vector<int> a;
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) a.push_back(c.at(x, y)[3]);
            return a;
        }()) ;
}

TEST(rcontext_agg, degenerate_shapes_append_nothing)
{
    canvas c(4, 4);
    c.ctx().add_rect(0, 0, 0, 5, 0, 0);
    c.ctx().add_rect(0, 0, 5, -1, 0, 0);
    c.ctx().add_circle(1, 1, 0);
    c.ctx().add_ellipse(1, 1, 2, 0);
    EXPECT_EQ(c.ctx().path_vertex_count(), 0u);
    c.ctx().add_line(1, 1, 1, 1);
    EXPECT_EQ(c.ctx().path_vertex_count(), 2u);
}

TEST(rcontext_agg, clip_stack_intersects_coverage)
{
    canvas c(10, 4);
    rcontext_agg& ctx = c.ctx();
    EXPECT_FALSE(ctx.push_clip_path(0)); // empty path
    EXPECT_FALSE(ctx.pop_clip());
    EXPECT_FALSE(ctx.push_clip(nullptr));

    // Half-covered column 2 (x in [0, 2.5)) and half-covered column 2 from
    // the other side (x in [2.5, 10)) ... plus a full overlap at columns 3..5.
    ctx.add_rect(0, 0, 6, 4, 0, 0);
    ctx.add_rect(0, 0, 0.5, 4, 0, 0); // union: column 0 stays full
    ASSERT_TRUE(ctx.push_clip_path(0));
    EXPECT_EQ(ctx.path_vertex_count(), 0u);
    ctx.add_rect(3.5, 0, 10, 4, 0, 0);
    ASSERT_TRUE(ctx.push_clip_path(0));
    EXPECT_EQ(ctx.clip_depth(), 2u);

    ctx.set_color(255, 255, 255);
    ctx.add_rect(0, 0, 10, 4, 0, 0);
    ctx.fill();
    EXPECT_EQ(c.at(2, 1)[3], 0);
    EXPECT_NEAR(c.at(3, 1)[3], 127, 3);
    EXPECT_EQ(c.at(4, 1)[3], 255);
    EXPECT_EQ(c.at(5, 1)[3], 255);
    EXPECT_EQ(c.at(6, 1)[3], 0);

    // Anti-aliased intersection: two half covers give about a quarter.
    EXPECT_TRUE(ctx.pop_clip());
    EXPECT_TRUE(ctx.pop_clip());
    EXPECT_FALSE(ctx.pop_clip());
    canvas d(4, 1);
    d.ctx().add_rect(0, 0, 1.5, 1, 0, 0);
    ASSERT_TRUE(d.ctx().push_clip_path(0));
    d.ctx().add_rect(1.5, 0, 3, 1, 0, 0);
    d.ctx().add_rect(0, 0, 3, 1, 0, 0);
    ASSERT_TRUE(d.ctx().push_clip_path(1)); // even-odd: only x < 1.5 remains... column 1 half
    d.ctx().set_color(0, 0, 0);
    d.ctx().add_rect(0, 0, 4, 1, 0, 0);
    d.ctx().fill();
    EXPECT_EQ(d.at(0, 0)[3], 255);
    const int half = d.at(1, 0)[3];
    EXPECT_NEAR(half, 128 * 128 / 256, 2);
    EXPECT_EQ(d.at(2, 0)[3], 0);
}

TEST(rclip_path_agg, union_and_reset)
{
    canvas c(4, 1);
    rclip_path_agg clip;
    EXPECT_FALSE(clip.is_reset());
    clip.reset_coverage();
    EXPECT_TRUE(clip.is_reset());
    EXPECT_FALSE(c.ctx().push_clip(&clip)); // reset and never filled
    c.ctx().add_rect(0, 0, 1.5, 1, 0, 0);
    clip.add_path(&c.ctx(), 0);
    EXPECT_FALSE(clip.is_reset());
    c.ctx().new_path();
    c.ctx().add_rect(1.5, 0, 1.5, 1, 0, 0);
    clip.add_path(&c.ctx(), 0); // united: column 1 gets two half covers
    c.ctx().new_path();
    ASSERT_TRUE(c.ctx().push_clip(&clip));
    c.ctx().set_color(0, 0, 0);
    c.ctx().add_rect(0, 0, 4, 1, 0, 0);
    c.ctx().fill();
    EXPECT_EQ(c.at(0, 0)[3], 255);
    EXPECT_NEAR(c.at(1, 0)[3], (65025 - 127 * 127) / 256, 2);
    EXPECT_EQ(c.at(2, 0)[3], 255);
    EXPECT_EQ(c.at(3, 0)[3], 0);
    EXPECT_TRUE(c.ctx().pop_clip()); // caller-owned: not deleted
    EXPECT_FALSE(clip.is_reset());
}

TEST(rcontext_agg, draw_surface_reproduces_pixels_under_identity)
{
    std::unique_ptr<rsurface_agg> img(rsurface_agg_new(5, 4, true));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = img->row(y) + x * 4;
            p[0] = std::uint8_t(x * 40);
            p[1] = std::uint8_t(y * 60);
            p[2] = std::uint8_t(x * y * 10);
            p[3] = 255;
        }
    canvas c(8, 8);
    c.ctx().add_rect(0, 0, 5, 4, 0, 0);
    c.ctx().draw_surface(img.get());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* p = img->row(y) + x * 4;
            EXPECT_EQ(c.at(x, y), (pixel{p[0], p[1], p[2], p[3]})) << x << "," << y;
        }
    EXPECT_EQ(c.at(5, 0), (pixel{0, 0, 0, 0}));

    // Translated by half a pixel the samples mix neighbours and fade at the edge.
    canvas d(8, 8);
    d.ctx().translate(1.5, 0);
    d.ctx().add_rect(0, 0, 8, 4, 0, 0);
    d.ctx().draw_surface(img.get());
    EXPECT_NEAR(d.at(1, 0)[3], 127, 1);
    EXPECT_EQ(d.at(2, 0)[3], 255);
    EXPECT_NEAR(d.at(2, 0)[0], 20, 1);

    // Opacity scales the sampled alpha.
    canvas e(8, 8);
    e.ctx().set_opacity(128);
    e.ctx().add_rect(0, 0, 5, 4, 0, 0);
    e.ctx().draw_surface(img.get());
    EXPECT_EQ(e.at(1, 1)[3], 127);
    e.ctx().draw_surface(nullptr);
}

TEST(rcontext_agg, singular_transforms_write_nothing_outside)
{
    std::unique_ptr<rsurface_agg> img(rsurface_agg_new(2, 2, true));
    std::memset(img->pixels(), 200, 16);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double matrices[][6] = {{0, 0, 0, 0, 0, 0},     {1e300, 0, 0, 1e300, 0, 0}, {nan, 0, 0, 1, 0, 0},
                                  {inf, 0, 0, -inf, 3, 3}, {1, 2, 2, 4, 0, 0}};
    for (const auto& m : matrices) {
        canvas c(6, 6);
        c.ctx().set_transform(m);
        c.ctx().set_color(0, 0, 0);
        c.ctx().add_rect(0, 0, 4, 4, 0, 0);
        c.ctx().add_circle(1, 1, 3);
        c.ctx().transform_path(0);
        c.ctx().fill();
        c.ctx().set_stroke_width(3);
        c.ctx().set_line_join(1);
        c.ctx().set_line_cap(1);
        c.ctx().stroke();
        c.ctx().draw_surface(img.get());
        double x = 1, y = 1;
        c.ctx().inverse_transform_point(&x, &y);
    }
}

TEST(rcontext_agg, compositing_operators_include_minus_and_contrast)
{
    struct op_case {
        int code;
        pixel dst;
        int r, g, b, a;
        pixel expected;
    };
    const op_case cases[] = {
        {2, {10, 20, 30, 40}, 200, 100, 50, 255, {50, 100, 200, 255}},       // src
        {3, {10, 20, 30, 40}, 200, 100, 50, 255, {10, 20, 30, 40}},          // dst
        {1, {10, 20, 30, 40}, 200, 100, 50, 255, {0, 0, 0, 0}},              // clear
        {14, {100, 100, 100, 255}, 200, 50, 30, 255, {70, 50, 0, 255}},      // minus
        {13, {100, 100, 100, 200}, 200, 250, 30, 255, {130, 255, 255, 255}}, // plus
    };
    for (const auto& k : cases) {
        canvas c(1, 1);
        c.set(0, 0, k.dst);
        c.ctx().set_comp_op(k.code);
        c.ctx().set_color(std::uint8_t(k.r), std::uint8_t(k.g), std::uint8_t(k.b));
        c.ctx().set_opacity(std::uint8_t(k.a));
        c.ctx().add_rect(0, 0, 1, 1, 0, 0);
        c.ctx().fill();
        const pixel got = c.at(0, 0);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], k.expected[i], 1) << "op " << k.code << " byte " << i;
    }
    // Contrast keeps the alpha and pushes colour away from the middle.
    canvas c(1, 1);
    c.set(0, 0, {200, 60, 128, 255});
    c.ctx().set_comp_op(26);
    c.ctx().set_color(255, 255, 255);
    c.ctx().add_rect(0, 0, 1, 1, 0, 0);
    c.ctx().fill();
    EXPECT_EQ(c.at(0, 0)[3], 255);
    EXPECT_GT(c.at(0, 0)[0], 200);
    EXPECT_LT(c.at(0, 0)[1], 60);
}

TEST(rcontext_agg, raster_operations_touch_colour_bytes_only)
{
    struct rop_case {
        int op;
        pixel expected;
    };
    // Pixel bytes B G R A = 0x0F 0xF0 0x55 0x80; current colour r 0x33 g 0xCC b 0xFF.
    const rop_case cases[] = {
        {1, {0x0F & 0xFF, 0xF0 & 0xCC, 0x55 & 0x33, 0x80}},
        {2, {255, 255, 255, 0x80}},
        {3, {0x0F ^ 0x00, 0xF0 ^ 0x33, 0x55 ^ 0xCC, 0x80}},
        {4, {0x8F, 0x70, 0xD5, 0x80}},
    };
    for (const auto& k : cases) {
        canvas c(3, 1);
        for (int x = 0; x < 3; ++x) c.set(x, 0, {0x0F, 0xF0, 0x55, 0x80});
        c.ctx().set_color(0x33, 0xCC, 0xFF);
        c.ctx().set_raster_op(k.op);
        c.ctx().add_rect(0, 0, 1.4, 1, 0, 0); // 0.4 of column 1: below the threshold
        c.ctx().fill();
        EXPECT_EQ(c.at(0, 0), k.expected) << k.op;
        EXPECT_EQ(c.at(1, 0), (pixel{0x0F, 0xF0, 0x55, 0x80})) << k.op;
    }
}

TEST(rcontext_agg, reset_state_restores_defaults_but_not_the_paint_kind)
{
    canvas c(4, 4);
    rcontext_agg& ctx = c.ctx();
    ctx.set_color(1, 2, 3);
    ctx.scale(3, 3);
    ctx.add_rect(0, 0, 1, 1, 0, 0);
    ctx.add_rect(0, 0, 4, 4, 0, 0);
    ASSERT_TRUE(ctx.push_clip_path(0));
    ctx.add_line(0, 0, 1, 1);
    ctx.reset_state();
    EXPECT_EQ(ctx.clip_depth(), 0u);
    EXPECT_EQ(ctx.path_vertex_count(), 0u);
    EXPECT_DOUBLE_EQ(ctx.device_scale(), 0.707106781 * std::sqrt(2.0));
    double m[6];
    ctx.get_transform(m);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[3], 1);
    // Paint kind stays colour; the colour is back to opaque black.
    ctx.clear(true);
    EXPECT_EQ(c.at(0, 0), (pixel{0, 0, 0, 255}));
}

TEST(rcontext_agg, path_building_relative_points_and_transforms)
{
    canvas c(4, 4);
    rcontext_agg& ctx = c.ctx();
    ctx.move_to(1, 1, true); // empty path: absolute
    ctx.line_to(2, 0, true); // (3, 1)
    ctx.close_path();
    ctx.close_path(); // only once
    ctx.move_to(1, 1, true); // after a close: absolute again
    EXPECT_EQ(ctx.path_vertex_count(), 4u);

    const double m[6] = {2, 0, 0, 3, 1, 1};
    ctx.set_transform(m);
    double x = 1, y = 2;
    ctx.transform_point(&x, &y);
    EXPECT_DOUBLE_EQ(x, 3);
    EXPECT_DOUBLE_EQ(y, 7);
    ctx.inverse_transform_point(&x, &y);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 2);

    // points records: a bounding box, then coordinate pairs.
    byte_buffer rec;
    for (double v : {0.0, 0.0, 3.0, 3.0, 0.0, 0.0, 3.0, 0.0, 3.0, 3.0}) put_double(rec, v);
    rec.push_back(7); // trailing garbage is ignored
    points_record_reader pts(rec.data(), rec.size(), true);
    canvas d(4, 4);
    d.ctx().add_polyline(pts);
    EXPECT_EQ(d.ctx().path_vertex_count(), 4u);

    // Path records: truncated arguments end the reader.
    byte_buffer path;
    for (int i = 0; i < 4; ++i) put_double(path, 0);
    path.push_back(1);
    put_double(path, 1);
    put_double(path, 1);
    path.push_back(3);
    put_double(path, 2);
    path_stream_reader rd(path.data(), path.size());
    path_segment s;
    ASSERT_TRUE(rd.next(s));
    EXPECT_EQ(s.code, 1);
    EXPECT_FALSE(rd.next(s));
}

TEST(rcontext_agg, tiny_dashes_and_huge_widths_finish)
{
    canvas c(64, 64);
    const double tiny[] = {1e-6, 1e-6};
    c.ctx().set_dash(tiny, 2, 0);
    c.ctx().set_color(0, 0, 0);
    c.ctx().add_line(-1e6, 10, 1e6, 10);
    c.ctx().stroke();
    c.ctx().set_dash(nullptr, 0, 0);
    c.ctx().set_stroke_width(1e12);
    c.ctx().set_line_join(1);
    c.ctx().set_line_cap(1);
    c.ctx().new_path();
    c.ctx().add_line(10, 10, 20, 12);
    c.ctx().stroke();
    EXPECT_EQ(c.at(0, 0)[3], 255);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

TEST(rcontext_agg, clip_box_limits_the_rasteriser)
{
    struct box_case {
        double x1, y1, x2, y2;
        bool clipped;
    };
    const box_case cases[] = {{0, 0, 3, 10, true}, {3, 0, 0, 10, true}, {3, 0, 3, 10, false}, {0, 5, 10, 5, false}};
    for (const auto& k : cases) {
        canvas c(10, 10);
        c.ctx().set_clip_box(0, 0, 1, 1); // replaced by the next call
        c.ctx().set_clip_box(k.x1, k.y1, k.x2, k.y2);
        c.ctx().set_color(0, 0, 0);
        c.ctx().add_rect(0, 0, 10, 10, 0, 0);
        c.ctx().fill();
        EXPECT_EQ(c.at(1, 1)[3], 255);
        EXPECT_EQ(c.at(6, 6)[3], k.clipped ? 0 : 255);
    }
    // A box far larger than the surface behaves like the surface.
    canvas big(10, 10);
    big.ctx().set_clip_box(-1e12, -1e12, 1e12, 1e12);
    big.ctx().set_color(0, 0, 0);
    big.ctx().add_rect(-1e9, -1e9, 2e9, 2e9, 0, 0);
    big.ctx().fill();
    EXPECT_EQ(big.at(9, 9)[3], 255);

    canvas c(10, 10);
    c.ctx().set_clip_box(0, 0, 3, 3);
    c.ctx().reset_clip_box();
    c.ctx().set_color(0, 0, 0);
    c.ctx().add_rect(0, 0, 10, 10, 0, 0);
    c.ctx().fill();
    EXPECT_EQ(c.at(9, 9)[3], 255);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// Primitives inside the clip box skip the rasteriser's clipping; whatever
// came before, one that reaches outside the box (by its points, its pen or
// a miter tip) is still cut to it.
TEST(rcontext_agg, clip_box_cuts_every_primitive_that_leaves_it)
{
    struct primitive_case {
        const char* what;
        void (*draw)(rcontext_agg&);
        int inside_x, inside_y, outside_x, outside_y;
    } cases[] = {
        {"fill across the box",
         [](rcontext_agg& ctx) {
             ctx.add_rect(0, 20, 40, 2, 0, 0);
             ctx.fill();
         },
         6, 20, 2, 20},
        {"pen wider than the box",
         [](rcontext_agg& ctx) {
             ctx.set_stroke_width(34);
             ctx.add_line(10, 20, 30, 20, 0);
             ctx.stroke();
         },
         20, 34, 20, 36},
        {"miter tip beyond the box",
         [](rcontext_agg& ctx) {
             ctx.set_stroke_width(4);
             ctx.set_miter_limit(10);
             ctx.move_to(15, 10, false);
             ctx.line_to(20, 30, false);
             ctx.line_to(25, 10, false);
             ctx.stroke();
         },
         20, 33, 20, 36},
    };
    for (const primitive_case& k : cases) {
        SCOPED_TRACE(k.what);
        canvas c(40, 40);
        c.ctx().set_clip_box(5, 5, 35, 35);
        c.ctx().set_color(0, 0, 0);
        c.ctx().add_rect(10, 10, 5, 5, 0, 0); // inside: drawn unclipped
        c.ctx().fill();
        EXPECT_EQ(c.at(12, 12)[3], 255);
        c.ctx().new_path();
        k.draw(c.ctx());
        EXPECT_GT(c.at(k.inside_x, k.inside_y)[3], 0);
        EXPECT_EQ(c.at(k.outside_x, k.outside_y)[3], 0);
    }
}

TEST(rcontext_agg, segments_after_close_start_at_the_closed_start)
{
    // "M 2 2 H 12 V 12 Z L 2 20 H 12 Z" strokes like the same path with an
    // explicit "M 2 2" after the first close.
    EXPECT_EQ(coverage_of({seg(1, {2, 2}), seg(5, {12}), seg(7, {12}), seg(19, {}), seg(3, {2, 20}),
                           seg(5, {12}), seg(19, {})},
                          true),
              coverage_of({seg(1, {2, 2}), seg(5, {12}), seg(7, {12}), seg(19, {}), seg(1, {2, 2}),
                           seg(3, {2, 20}), seg(5, {12}), seg(19, {})},
                          true));
    // An arc right after a close starts there too.
    EXPECT_EQ(coverage_of({seg(1, {2, 12}), seg(3, {2, 2}), seg(3, {12, 2}), seg(19, {}),
                           seg(17, {5, 5, 0, 0, 1, 20, 20})}),
              coverage_of({seg(1, {2, 12}), seg(3, {2, 2}), seg(3, {12, 2}), seg(19, {}), seg(1, {2, 12}),
                           seg(17, {5, 5, 0, 0, 1, 20, 20})}));
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

TEST(rcontext_agg, fills_repeat_per_update_rectangle)
{
    canvas c(8, 8);
    const update_rect rects[] = {{0, 0, 3, 3}, {2, 2, 5, 5}};
    const update_rect_list list{rects, 2};
    c.ctx().set_update_rects(&list);
    c.ctx().set_color(255, 0, 0);
    c.ctx().set_opacity(128);
    c.ctx().add_rect(0, 0, 8, 8, 0, 0);
    c.ctx().fill();
    const int once = 128 * 256 / 256;
    EXPECT_EQ(c.at(0, 0)[3], once);
    EXPECT_EQ(c.at(3, 3)[3], once + once - (once * once + 255) / 256); // blended twice
    EXPECT_EQ(c.at(5, 5)[3], once);
    EXPECT_EQ(c.at(6, 6)[3], 0);
    EXPECT_EQ(c.at(4, 0)[3], 0);
    // An empty list means the whole surface.
    const update_rect_list none{rects, 0};
    c.ctx().set_update_rects(&none);
    c.ctx().set_opacity(255);
    c.ctx().fill();
    EXPECT_EQ(c.at(7, 7), (pixel{0, 0, 255, 255}));
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// Alpha of every pixel of a w x h canvas after `draw` ran on it.
template <class Draw>
std::vector<int> alphas(int w, int h, Draw&& draw)
{
    canvas c(w, h);
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_opacity(255);
    draw(c.ctx());
    std::vector<int> a;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a.push_back(c.at(x, y)[3]);
    return a;
}

TEST(rcontext_agg, pens_wider_than_the_shape_cover_all_they_reach)
{
    // Each closed shape, stroked, must cover exactly what lies within half
    // the pen of its outline: probes at distance `inside` from the centre are
    // fully covered, at `outside` untouched.
    struct wide_case {
        const char* name;
        void (*shape)(rcontext_agg&);
        double width;
        int join;
        double cx, cy, inside, outside;
    };
    const wide_case cases[] = {
        {"circle r 10, pen 40: a disc of radius 30", [](rcontext_agg& x) { x.add_circle(40, 40, 10); }, 40, 0, 40, 40,
         29, 31.5},
        {"circle r 10, pen 40, round joins", [](rcontext_agg& x) { x.add_circle(40, 40, 10); }, 40, 1, 40, 40, 29,
         31.5},
        {"square 20, pen 30: a square of 50", [](rcontext_agg& x) { x.add_rect(30, 30, 20, 20, 0, 0); }, 30, 0, 40, 40,
         24, 35.5},
        {"ellipse 12 x 4, pen 12", [](rcontext_agg& x) { x.add_ellipse(40, 40, 12, 4); }, 12, 1, 40, 40, 9.5, 19},
        {"rounded square, pen 36", [](rcontext_agg& x) { x.add_rect(30, 30, 20, 20, 4, 4); }, 36, 1, 40, 40, 27,
         37},
    };
    for (const wide_case& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c(80, 80);
        c.ctx().set_color(0, 0, 0);
        c.ctx().set_stroke_width(k.width);
        c.ctx().set_line_join(k.join);
        k.shape(c.ctx());
        c.ctx().stroke();
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                const double d = std::hypot(x + 0.5 - k.cx, y + 0.5 - k.cy);
                const bool far = d >= k.outside &&
                                 std::max(std::fabs(x + 0.5 - k.cx), std::fabs(y + 0.5 - k.cy)) >= k.outside;
                if (d <= k.inside) {
                    ASSERT_EQ(c.at(x, y)[3], 255) << x << "," << y;
                } else if (far) {
                    ASSERT_EQ(c.at(x, y)[3], 0) << x << "," << y;
                }
            }
    }
}

TEST(rcontext_agg, ordinary_strokes_keep_exact_edges)
{
    // A ring stroked with a pen narrower than its radius has the coverage of
    // the annulus filled even-odd: the bands meet without overlapping, so
    // the anti-aliased inner edge is not darkened.
    const std::vector<int> stroked = alphas(64, 64, [](rcontext_agg& x) {
        x.set_stroke_width(10);
        x.add_circle(32, 32, 20);
        x.stroke();
    });
    const std::vector<int> filled = alphas(64, 64, [](rcontext_agg& x) {
        x.set_fill_rule(1);
        x.add_circle(32, 32, 25);
        x.add_circle(32, 32, 15);
        x.fill();
    });
    int worst = 0;
    for (std::size_t i = 0; i < stroked.size(); ++i) worst = std::max(worst, std::abs(stroked[i] - filled[i]));
    EXPECT_LE(worst, 24);
    EXPECT_EQ(stroked[32 * 64 + 32], 0); // the hole stays open
    // A straight band is exact: half-covered rows at both edges.
    const std::vector<int> band = alphas(20, 10, [](rcontext_agg& x) {
        x.set_stroke_width(3);
        x.move_to(2, 5, false);
        x.line_to(10, 5, false);
        x.line_to(18, 5, false);
        x.stroke();
    });
    for (int xx = 3; xx < 17; ++xx) {
        EXPECT_EQ(band[3 * 20 + xx], 128) << xx;
        EXPECT_EQ(band[4 * 20 + xx], 255) << xx;
        EXPECT_EQ(band[6 * 20 + xx], 128) << xx;
    }
}

TEST(rcontext_agg, zero_length_dashes_and_sub_paths_draw_their_caps)
{
    // "0 8" along a horizontal line: a dot (or square) every 8 pixels.
    for (int cap : {0, 1, 2}) {
        SCOPED_TRACE(cap);
        canvas c(40, 10);
        const double dots[] = {0, 8};
        c.ctx().set_color(0, 0, 0);
        c.ctx().set_stroke_width(4);
        c.ctx().set_line_cap(cap);
        c.ctx().set_dash(dots, 2, 0);
        c.ctx().add_line(4, 5, 36, 5);
        c.ctx().stroke();
        for (int x = 0; x < 40; ++x) {
            const int at = c.at(x, 5)[3];
            const bool centre = x >= 4 && (x - 4) % 8 == 0 && x < 36; // no dot where the line ends
            const bool gap = x >= 4 && (x - 4) % 8 >= 3 && (x - 4) % 8 <= 4;
            if (cap == 0 || (!centre && (gap || x >= 37))) {
                EXPECT_EQ(at, 0) << x;
            } else if (centre) {
                EXPECT_EQ(at, 255) << x;
            }
        }
    }
    // Squares turn with the path: along a 45 degree line a square of side 8
    // reaches 5 pixels along the axes but not 3.5 along both.
    canvas d(60, 60);
    const double spaced[] = {0, 20};
    d.ctx().set_color(0, 0, 0);
    d.ctx().set_stroke_width(8);
    d.ctx().set_line_cap(2);
    d.ctx().set_dash(spaced, 2, 0);
    d.ctx().add_line(10, 10, 50, 50);
    d.ctx().stroke();
    const int cx = 10 + 14, cy = 10 + 14; // the dot at 20 along the line, (24.14, 24.14)
    EXPECT_EQ(d.at(cx + 4, cy)[3], 255);
    EXPECT_EQ(d.at(cx - 4, cy)[3], 255);
    EXPECT_EQ(d.at(cx + 3, cy + 3)[3], 0);
    EXPECT_EQ(d.at(cx - 4, cy - 4)[3], 0);

    // Sub-paths without length: caps along the x axis; a lone move draws nothing.
    struct point_case {
        const char* name;
        std::vector<path_segment> segs;
        int cap;
        bool centre, corner; // (20, 10) and (23, 13) inked
    };
    const point_case points[] = {
        {"M L round", {seg(1, {20.5, 10.5}), seg(3, {20.5, 10.5})}, 1, true, false},
        {"M z square", {seg(1, {20.5, 10.5}), seg(19, {})}, 2, true, true},
        {"M h0 butt", {seg(1, {20.5, 10.5}), seg(6, {0})}, 0, false, false},
        {"lone M", {seg(1, {20.5, 10.5})}, 1, false, false},
    };
    for (const point_case& k : points) {
        SCOPED_TRACE(k.name);
        canvas c(40, 20);
        vector_reader r;
        r.segs = k.segs;
        c.ctx().add_path_data(r);
        c.ctx().set_color(0, 0, 0);
        c.ctx().set_stroke_width(8);
        c.ctx().set_line_cap(k.cap);
        c.ctx().stroke();
        EXPECT_EQ(c.at(20, 10)[3] > 127, k.centre);
        EXPECT_EQ(c.at(23, 13)[3] > 127, k.corner);
    }
}

TEST(rcontext_agg, dashes_on_closed_paths_join_over_the_start)
{
    // Dots at the four corners of a closed square: the one at the start is
    // drawn once, so all four look alike.
    canvas c(60, 60);
    const double dots[] = {0, 30};
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_stroke_width(9);
    c.ctx().set_line_cap(1);
    c.ctx().set_dash(dots, 2, 0);
    c.ctx().add_rect(15, 15, 30, 30, 0, 0);
    c.ctx().stroke();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const int a = c.at(15 - 5 + i, 15)[3];
        EXPECT_NEAR(c.at(45 - 5 + i, 15)[3], a, 3);
        EXPECT_NEAR(c.at(45 - 5 + i, 45)[3], a, 3);
        EXPECT_NEAR(c.at(15 - 5 + i, 45)[3], a, 3);
    }
    // A dash running over the start continues round the corner with its
    // miter; the whole square in one dash is the undashed square.
    struct run_case {
        double on, off, offset;
    };
    for (const run_case& k : {run_case{100, 20, 10}, run_case{500, 20, 0}}) {
        SCOPED_TRACE(k.on);
        const std::vector<int> dashed = alphas(60, 60, [&](rcontext_agg& x) {
            const double pattern[] = {k.on, k.off};
            x.set_stroke_width(6);
            x.set_dash(pattern, 2, k.offset);
            x.add_rect(15, 15, 30, 30, 0, 0);
            x.stroke();
        });
        EXPECT_EQ(dashed[12 * 60 + 12], 255); // the start corner's miter
        EXPECT_EQ(dashed[12 * 60 + 30], 255); // the top side near the start
    }
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

TEST(rcontext_agg, non_uniform_transforms_distort_the_pen)
{
    // Under scale(4, 1) a pen 2 wide is 8 pixels across a vertical line and
    // 2 pixels across a horizontal one.
    canvas c(40, 20);
    c.ctx().scale(4, 1);
    c.ctx().set_color(0, 0, 0);
    c.ctx().set_stroke_width(2);
    c.ctx().add_line(5, 2, 5, 8);
    c.ctx().add_line(7, 15, 9, 15);
    c.ctx().transform_path(0);
    c.ctx().stroke();
    for (int x = 12; x < 28; ++x) EXPECT_EQ(c.at(x, 5)[3], (x >= 16 && x < 24) ? 255 : 0) << x;
    for (int y = 11; y < 19; ++y) EXPECT_EQ(c.at(32, y)[3], (y >= 14 && y < 16) ? 255 : 0) << y;
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// The rasteriser sorts the cells by row and x: counted into place where the
// outline is about as wide as its number of cells, row by row where it is
// wide and sparse. Bars drawn as one path in a scrambled order reach every
// row as cells out of order (few, several, and more than the short-row sort
// takes); the coverage must equal that of the bars drawn one by one.
TEST(rcontext_agg, rows_crossing_many_edges_in_any_order)
{
    struct layout {
        int bars;
        double pitch; // from one bar to the next
        double top;   // the bars run from here down to row 22
    };
    // Dense bars, then a few far apart and short (a wide sparse outline).
    constexpr layout k_layouts[] = {{2, 8, 2}, {4, 8, 2}, {12, 8, 2}, {3, 140, 19}, {6, 70, 20}};
    constexpr int w = 440, h = 24;
    for (const layout& l : k_layouts) {
        SCOPED_TRACE(testing::Message() << l.bars << " bars, pitch " << l.pitch);
        // Odd bars run the other way round (the same way in both drawings:
        // the rasteriser rounds the two orientations' edge coverage
        // differently).
        auto bar = [&l](rcontext_agg& ctx, int i) {
            const bool reversed = i % 2 == 1;
            const double x = 2 + i * l.pitch + 0.3 * (i % 3), width = 2.4 + 0.2 * (i % 4), slant = 3;
            const double pts[4][2] = {{x, l.top}, {x + width, l.top}, {x + width + slant, 22}, {x + slant, 22}};
            for (int k = 0; k < 4; ++k) {
                const double* p = pts[reversed ? 3 - k : k];
                if (k == 0)
                    ctx.move_to(p[0], p[1], false);
                else
                    ctx.line_to(p[0], p[1], false);
            }
            ctx.close_path();
        };
        canvas together(w, h), apart(w, h);
        together.ctx().set_color(0, 0, 0);
        apart.ctx().set_color(0, 0, 0);
        together.ctx().new_path();
        for (int k = 0; k < l.bars; ++k) bar(together.ctx(), k * 7 % l.bars);
        together.ctx().fill();
        for (int i = 0; i < l.bars; ++i) {
            apart.ctx().new_path();
            bar(apart.ctx(), i);
            apart.ctx().fill();
        }
        EXPECT_EQ(alphas(together, w, h), alphas(apart, w, h));
        EXPECT_GT(together.at(int(2 + (l.bars - 1) * l.pitch + 4), 21)[3], 0);
    }
}

// A round join is approximated by arc steps that keep the outline within
// 1/8 pixel of the circle; a turn within one step has no point between the
// two band ends, so it draws what a bevel join draws, and a wider turn does
// not. Turns around one step of a 40-pixel pen, at a slant.
TEST(rcontext_agg, round_joins_within_one_arc_step_draw_a_bevel)
{
    const double step = 2 * std::acos(20 / 20.125);
    struct turn_case {
        double steps; // the turn in arc steps
        bool bevel;   // drawn as a bevel join is
    };
    constexpr turn_case k_turns[] = {{0.3, true}, {0.9, true}, {0.999, true}, {1.3, false}, {2.5, false}};
    constexpr int w = 150, h = 120;
    for (const turn_case& t : k_turns) {
        SCOPED_TRACE(t.steps);
        auto draw = [&](int join) {
            canvas c(w, h);
            c.ctx().set_color(0, 0, 0);
            c.ctx().set_stroke_width(40);
            c.ctx().set_line_join(join);
            const double in = 0.2, out = in + t.steps * step;
            c.ctx().new_path();
            c.ctx().move_to(75 - 50 * std::cos(in), 60 - 50 * std::sin(in), false);
            c.ctx().line_to(75, 60, false);
            c.ctx().line_to(75 + 50 * std::cos(out), 60 + 50 * std::sin(out), false);
            c.ctx().stroke();
            return alphas(c, w, h);
        };
        EXPECT_EQ(draw(1) == draw(2), t.bevel);
    }
}

} // namespace
} // namespace morvane
