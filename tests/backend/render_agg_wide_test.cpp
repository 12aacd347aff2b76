// The span loops of filling take eight pixels at a time with AVX2 where the
// processor has it, four with SSE2 otherwise: both must give the same bytes.
// The scene layers what the loops tell apart: opaque and translucent
// colours and gradients, over the empty background, over opaque paint and
// over partly transparent edges, in spans of every length and offset.
#include "backend/render_agg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace morvane {
namespace {

// With `with_mask`, everything is drawn through an alpha mask of long empty
// and full column runs and uneven factors: the only source of uncovered
// pixels inside a span.
std::vector<std::uint8_t> draw_scene(int w, int h, bool with_mask)
{
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(w, h, true));
    clear_surface(surface.get());
    std::unique_ptr<rcontext_agg> cx(rcontext_agg_new(surface.get()));
    rmask_agg mask;
    if (with_mask) {
        rsurface_agg* m = rsurface_agg_new(w, h, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool empty = x >= w / 7 && x < w / 7 + 45, whole = x >= w / 2 && x < w / 2 + 40;
                std::uint8_t* px = m->row(y) + x * 4;
                px[0] = px[1] = px[2] = 255;
                px[3] = std::uint8_t(empty ? 0 : whole ? 255 : (x * 37 + y * 11) & 255);
            }
        mask.configure(0, 0, m, rcontext_agg_new(m));
        mask.mask_channel = 3;
        cx->set_mask(&mask);
    }

    rpattern_linearGradient_agg linear;
    linear.set_geometry(0, 0, w, h / 3.0, nullptr);
    linear.add_stop(0, 250, 20, 10, 255);
    linear.add_stop(0.5, 30, 200, 90, 120);
    linear.add_stop(1, 10, 40, 240, 255);
    linear.build_color_table();
    rpattern_linearGradient_agg opaque_linear;
    opaque_linear.spread = 1;
    opaque_linear.set_geometry(w / 4.0, 0, w / 2.0, h, nullptr);
    opaque_linear.add_stop(0, 255, 255, 255, 255);
    opaque_linear.add_stop(1, 0, 0, 0, 255);
    opaque_linear.build_color_table();
    rpattern_radialGradient_agg radial;
    radial.set_geometry(w / 2.0, h / 2.0, w / 3.0, w / 2.5, h / 2.2, nullptr);
    radial.add_stop(0, 255, 255, 255, 0);
    radial.add_stop(1, 90, 10, 160, 200);
    radial.build_color_table();

    struct layer {
        double cx, cy, rx, ry;
        rpattern_base* pattern;  // null: the colour below
        std::uint8_t r, g, b, opacity;
    };
    const layer layers[] = {
        {0.50, 0.50, 0.45, 0.30, nullptr, 40, 90, 200, 255},        // opaque colour over nothing
        {0.30, 0.40, 0.25, 0.35, nullptr, 250, 250, 0, 100},       // translucent over opaque and empty
        {0.70, 0.60, 0.28, 0.20, &linear, 0, 0, 0, 255},           // gradient with translucent stops
        {0.45, 0.55, 0.33, 0.12, &opaque_linear, 0, 0, 0, 255},    // opaque gradient: copied
        {0.55, 0.35, 0.20, 0.40, &radial, 0, 0, 0, 180},           // translucent gradient, faded
        {0.50, 0.50, 0.49, 0.49, nullptr, 200, 30, 30, 60},        // faint colour over everything
        {0.20, 0.80, 0.15, 0.15, &opaque_linear, 0, 0, 0, 90},     // opaque gradient at an opacity
        {0.80, 0.20, 0.10, 0.25, nullptr, 10, 200, 10, 255},       // opaque colour over edges
    };
    for (const layer& l : layers) {
        if (l.pattern)
            cx->set_pattern(l.pattern);
        else
            cx->set_color(l.r, l.g, l.b);
        cx->set_opacity(l.opacity);
        cx->new_path();
        cx->add_ellipse(l.cx * w, l.cy * h, l.rx * w, l.ry * h, 0);
        // A thin ring inside: spans with a gap between their parts.
        cx->add_ellipse(l.cx * w + 0.3, l.cy * h, l.rx * w * 0.6, l.ry * h * 0.6, 0);
        cx->set_fill_rule(1);
        cx->transform_path(0);
        cx->fill();
    }
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < h; ++y) bytes.insert(bytes.end(), surface->row(y), surface->row(y) + w * 4);
    return bytes;
}

TEST(rcontext_agg_paint, wide_and_baseline_loops_give_the_same_pixels)
{
    for (const int side : {1, 7, 16, 33, 61, 128, 203}) {
        for (const int height : {side, 9}) {
            for (const bool with_mask : {false, true}) {
                SCOPED_TRACE(testing::Message() << side << " x " << height << (with_mask ? " masked" : ""));
                const bool before = use_wide_paint_vectors(true);
                const std::vector<std::uint8_t> wide = draw_scene(side, height, with_mask);
                use_wide_paint_vectors(false);
                const std::vector<std::uint8_t> baseline = draw_scene(side, height, with_mask);
                use_wide_paint_vectors(before);
                EXPECT_TRUE(wide == baseline);
            }
        }
    }
}

// What the gradient loops tell apart: function (linear, radial, radial
// with a focus), spread, and matrices that step both coordinates along a
// span. Periods far below a pixel give values in the tens of millions, of
// both signs, where every pixel takes an unrelated table entry.
struct gradient_case {
    const char* name;
    bool radial;
    int spread;           // 0 pad, 1 reflect, 2 repeat
    double geometry[5];   // x1 y1 x2 y2, or cx cy r fx fy
    const double* matrix; // pattern_transform
};

constexpr double k_identity[6] = {1, 0, 0, 1, 0, 0};
constexpr double k_skewed[6] = {0.8, 0.45, -0.6, 1.1, 9.5, -4.25};

const gradient_case k_gradient_cases[] = {
    {"linear pad", false, 0, {12, 0, 50, 0}, k_identity},
    {"linear pad, skewed", false, 0, {5, 5, 40, 30}, k_skewed},
    {"linear reflect", false, 1, {20, 3, 27, 0}, k_identity},
    {"linear reflect, skewed", false, 1, {20, 3, 27, 0}, k_skewed},
    {"linear repeat", false, 2, {31, 0, 23, 9}, k_identity},
    // Pixel centres exactly halfway between fixed-point steps, below zero
    // too: rounding goes away from zero.
    {"linear repeat, centres on halves", false, 2, {40.000244140625, 0, 52.500244140625, 0}, k_identity},
    // Values 1602 apart; at x = 20 one is just below a multiple of the
    // period beyond 2^25, where single precision rounds it up to the
    // multiple.
    {"linear repeat, just below a period", false, 2, {-40000758.0 / 1602, 0, -40000758.0 / 1602 + 100 / 100.125, 0},
     k_identity},
    {"linear repeat, sub-pixel period", false, 2, {30, 0, 30.0029, 0.0013}, k_identity},
    {"radial pad", true, 0, {30, 20, 25, 30, 20}, k_identity},
    // Values past 2^16 where the table index is taken in 16 bits.
    {"radial pad, mostly beyond the rim", true, 0, {30.5, 20.5, 0.5, 30.5, 20.5}, k_skewed},
    {"radial reflect", true, 1, {30, 20, 6, 30, 20}, k_skewed},
    {"radial repeat", true, 2, {10, 40, 7, 10, 40}, k_identity},
    {"radial repeat, sub-pixel period", true, 2, {30, 20, 0.003, 30, 20}, k_identity},
    {"focal pad, a pixel centre on the focus", true, 0, {30, 20, 25, 33.5, 24.5}, k_identity},
    {"focal reflect, skewed", true, 1, {30, 20, 9, 33, 24}, k_skewed},
    {"focal repeat", true, 2, {25, 30, 8, 21, 29}, k_identity},
    {"focal repeat, sub-pixel period", true, 2, {30, 20, 0.004, 30.001, 20.001}, k_identity},
};

// One span per row, of length row + 1, starting at varied even and odd x.
constexpr int k_span_rows = 48, k_span_width = 19 + k_span_rows;

std::vector<std::uint8_t> draw_spans(const gradient_case& c)
{
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(k_span_width, k_span_rows, true));
    clear_surface(surface.get());
    std::unique_ptr<rcontext_agg> cx(rcontext_agg_new(surface.get()));
    rpattern_linearGradient_agg linear;
    rpattern_radialGradient_agg radial;
    auto setup = [&c](auto& gradient) {
        gradient.spread = c.spread;
        std::copy(c.matrix, c.matrix + 6, gradient.pattern_transform);
        // Unlike neighbours in every channel: an entry off by one shows.
        gradient.add_stop(0, 250, 0, 40, 255);
        gradient.add_stop(0.5, 0, 255, 170, 255);
        gradient.add_stop(1, 120, 10, 255, 255);
        gradient.build_color_table();
    };
    const double* g = c.geometry;
    if (c.radial) {
        setup(radial);
        radial.set_geometry(g[0], g[1], g[2], g[3], g[4], nullptr);
        cx->set_pattern(&radial);
    } else {
        setup(linear);
        linear.set_geometry(g[0], g[1], g[2], g[3], nullptr);
        cx->set_pattern(&linear);
    }
    cx->new_path();
    for (int row = 0; row < k_span_rows; ++row) {
        const double x = row * 7 % 19, len = row + 1;
        cx->move_to(x, row, false);
        cx->line_to(x + len, row, false);
        cx->line_to(x + len, row + 1, false);
        cx->line_to(x, row + 1, false);
        cx->close_path();
    }
    cx->transform_path(0);
    cx->fill();
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < k_span_rows; ++y)
        bytes.insert(bytes.end(), surface->row(y), surface->row(y) + k_span_width * 4);
    return bytes;
}

TEST(rcontext_agg_paint, wide_and_baseline_gradient_loops_give_the_same_pixels)
{
    for (const gradient_case& c : k_gradient_cases) {
        SCOPED_TRACE(c.name);
        const bool before = use_wide_paint_vectors(true);
        const std::vector<std::uint8_t> wide = draw_spans(c);
        use_wide_paint_vectors(false);
        const std::vector<std::uint8_t> baseline = draw_spans(c);
        use_wide_paint_vectors(before);
        // A gradient was drawn: not nothing, nor one colour on the background.
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < baseline.size(); i += 4)
            colours.insert(std::uint32_t(baseline[i]) | baseline[i + 1] << 8 | baseline[i + 2] << 16);
        EXPECT_GT(colours.size(), 2u);
        EXPECT_TRUE(wide == baseline);
    }
}

} // namespace
} // namespace morvane
