// Fill and stroke a complex path (10 000 segments crossing a 1024 x 1024
// surface) with the drawing context.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "backend/render_agg.h"

namespace {

using namespace morvane;

constexpr int k_side = 1024;
constexpr int k_segments = 10000;

// Shape 0: a wobbly outline of short segments (a map border, a glyph run).
// Shape 1: a closed star whose every segment crosses much of the surface.
void build_path(rcontext_agg& ctx, int shape)
{
    ctx.new_path();
    for (int i = 0; i <= k_segments; ++i) {
        double t, r;
        if (shape == 0) {
            t = i * 2 * 3.141592653589793 / k_segments;
            r = 400 + 40 * std::sin(i * 0.37) + 15 * std::sin(i * 2.1);
        } else {
            t = i * 2.399963229728653; // golden angle
            r = 60 + 440.0 * ((i * 7919) % k_segments) / k_segments;
        }
        const double x = 512 + r * std::cos(t), y = 512 + r * std::sin(t);
        if (i == 0)
            ctx.move_to(x, y, false);
        else
            ctx.line_to(x, y, false);
    }
    ctx.close_path();
}

struct fixture {
    std::unique_ptr<rsurface_agg> surface{rsurface_agg_new(k_side, k_side, true)};
    std::unique_ptr<rcontext_agg> ctx{rcontext_agg_new(surface.get())};
    fixture()
    {
        clear_surface(surface.get());
        ctx->set_color(30, 90, 200);
        ctx->set_opacity(200);
    }
};

void BM_fill(benchmark::State& state)
{
    fixture f;
    f.ctx->set_fill_rule(0);
    for (auto _ : state) {
        build_path(*f.ctx, int(state.range(0)));
        f.ctx->fill();
    }
}
// Arg: shape.
BENCHMARK(BM_fill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_stroke(benchmark::State& state)
{
    fixture f;
    f.ctx->set_stroke_width(2);
    f.ctx->set_line_join(int(state.range(2)));
    if (state.range(1)) {
        const double dashes[] = {6, 3};
        f.ctx->set_dash(dashes, 2, 0);
    }
    for (auto _ : state) {
        build_path(*f.ctx, int(state.range(0)));
        f.ctx->stroke();
    }
}
// Args: shape, dashed (0/1), join (0 miter, 1 round).
BENCHMARK(BM_stroke)
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})->Unit(benchmark::kMillisecond);

void BM_fill_clipped(benchmark::State& state)
{
    fixture f;
    f.ctx->add_circle(512, 512, 400);
    f.ctx->push_clip_path(0);
    f.ctx->add_rect(100, 100, 824, 824, 0, 0);
    f.ctx->push_clip_path(0);
    for (auto _ : state) {
        build_path(*f.ctx, 0);
        f.ctx->fill();
    }
}
BENCHMARK(BM_fill_clipped)->Unit(benchmark::kMillisecond);

// A gradient filling the whole surface: the per-pixel colour lookup and the
// blend of colour runs.
void BM_fill_gradient(benchmark::State& state)
{
    fixture f;
    const int kind = int(state.range(0));
    rpattern_linearGradient_agg linear;
    rpattern_radialGradient_agg radial;
    rpattern_gradient* g = kind == 0 ? static_cast<rpattern_gradient*>(&linear) : &radial;
    linear.spread = radial.spread = int(state.range(1)); // before the geometry, which reads it
    auto stops = [&](auto& p) {
        p.add_stop(0, 255, 200, 0, 255);
        p.add_stop(0.6, 40, 90, 200, 255);
        p.add_stop(1, 0, 0, 80, 255);
        p.build_color_table();
    };
    linear.set_geometry(100, 50, 900, 700, nullptr);
    radial.set_geometry(512, 512, 400, kind == 2 ? 650 : 512, kind == 2 ? 420 : 512, nullptr);
    stops(linear);
    stops(radial);
    f.ctx->set_pattern(g);
    f.ctx->set_opacity(255);
    for (auto _ : state) {
        f.ctx->new_path();
        f.ctx->add_rect(0, 0, k_side, k_side, 0, 0);
        f.ctx->fill();
    }
    state.SetItemsProcessed(state.iterations() * k_side * k_side);
}
// Args: kind (0 linear, 1 radial, 2 radial with a focus), spread (0 pad, 1 reflect, 2 repeat).
BENCHMARK(BM_fill_gradient)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Args({2, 0})->Unit(benchmark::kMillisecond);

// A translucent colour over a picture of opaque shapes on the transparent
// background with edges every few pixels (small icons at thumbnail size):
// the blend of runs whose destination pixels change kind within a group.
void BM_fill_over_edges(benchmark::State& state)
{
    fixture f;
    std::vector<std::uint8_t> picture(std::size_t(k_side) * k_side * 4);
    for (int y = 0; y < k_side; ++y)
        for (int x = 0; x < k_side; ++x) {
            std::uint8_t* p = &picture[(std::size_t(y) * k_side + x) * 4];
            const bool opaque = (x / (1 + (y + x / 7) % 5)) % 2 == 0;
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 90, p[3] = opaque ? 255 : 0;
        }
    for (auto _ : state) {
        for (int y = 0; y < k_side; ++y)
            std::memcpy(f.surface->row(y), &picture[std::size_t(y) * k_side * 4], std::size_t(k_side) * 4);
        f.ctx->new_path();
        f.ctx->add_rect(0, 0, k_side, k_side, 0, 0);
        f.ctx->fill();
    }
}
BENCHMARK(BM_fill_over_edges)->Unit(benchmark::kMillisecond);

// An icon at thumbnail size: a few hundred small curved shapes on 256 x 256,
// filled, then outlined with a pen of 3 pixels. Rows cross only a few
// edges and curves are short: the cell sort and the curve flattening weigh
// more here than in the large shapes above.
void BM_small_shapes(benchmark::State& state)
{
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(256, 256, true));
    std::unique_ptr<rcontext_agg> ctx(rcontext_agg_new(surface.get()));
    ctx->set_stroke_width(3);
    for (auto _ : state) {
        clear_surface(surface.get());
        for (int i = 0; i < 300; ++i) {
            const double cx = 128 + 100 * std::sin(i * 0.71), cy = 128 + 100 * std::cos(i * 1.13);
            const double rx = 3 + (i * 37) % 50, ry = 3 + (i * 53) % 40;
            ctx->set_color(std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i * 29));
            ctx->set_opacity(i % 3 ? 255 : 160);
            ctx->new_path();
            if (i % 2)
                ctx->add_ellipse(cx, cy, rx, ry);
            else
                ctx->add_rect(cx - rx, cy - ry, 2 * rx, 2 * ry, rx / 3, ry / 3);
            ctx->fill();
            ctx->stroke();
        }
    }
}
BENCHMARK(BM_small_shapes)->Unit(benchmark::kMillisecond);

void BM_draw_surface_scaled(benchmark::State& state)
{
    fixture f;
    std::unique_ptr<rsurface_agg> image(rsurface_agg_new(256, 256, true));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256 * 4; ++x) image->row(y)[x] = std::uint8_t(x ^ y);
    f.ctx->scale(4, 4);
    for (auto _ : state) {
        f.ctx->new_path();
        f.ctx->add_rect(0, 0, 256, 256, 0, 0);
        f.ctx->transform_path(0);
        f.ctx->draw_surface(image.get());
    }
}
BENCHMARK(BM_draw_surface_scaled)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
