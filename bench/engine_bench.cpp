// The engine spine per thumbnail: construct an engine, attach a DIB surface,
// load a document and paint it, as Extract does; and the repaint scheduler
// merging many dirty rectangles.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"

namespace {

using namespace morvane;

// Places rectangle i at x = i % 1000, y = i / 1000 with a six-digit fill made only of decimal
// digits; i = 2500 gives x = 500, y = 2 and fill #102500.
std::string make_document(int elements)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>";
    for (int i = 0; i < elements; ++i)
        text += "<rect x='" + std::to_string(i % 1000) + "' y='" + std::to_string(i / 1000) +
                "' width='5' height='5' fill='#" + std::to_string(100000 + i % 899999) + "'/>";
    return text + "</svg>";
}

void engine_per_thumbnail(benchmark::State& state)
{
    const std::string document = make_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh DIB surface is made each iteration, as each thumbnail gets.
        rsurface_agg* surface = create_dib_surface(256, 256, nullptr);
        {
            // Scoped so the engine is destroyed before the bitmap is taken from the surface.
            engine_base engine;
            engine.set_surface(surface);
            engine.set_medium(u"screen");
            std::istringstream in(document);
            io_bin_istream stream(in);
            engine.load(stream, u"file:///bench/a.svg", u"image/svg+xml", false);
            engine.zoom_to_document(true, 2.0);
            engine.paint({});
        }
        HBITMAP bitmap = nullptr;
        // The bitmap handed out is deleted at once; only the cost of producing it counts.
        take_dib_bitmap(surface, &bitmap);
        DeleteObject(bitmap);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document.size()));
}
BENCHMARK(engine_per_thumbnail)->Arg(0)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

struct null_events : update_events {
    // Reports the rectangle count and repaints nothing, so only the merging is timed.
    int invalidate(const device_rect_list& rects) override { return static_cast<int>(rects.size()); }
};

// Scattered rectangles that the 15-pixel rule merges in chains.
void update_manager_merge(benchmark::State& state)
{
    null_events events;
    update_manager manager(&events);
    manager.set_size(4000, 4000);
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            // Steps of 97 and 57 modulo 3900 scatter the 3-pixel rectangles; i = 41 gives x = 77,
            // y = 2337.
            const double x = (i * 97) % 3900, y = (i * 57) % 3900;
            manager.add_dirty_rect(x, y, x + 3, y + 3, 1.5);
        }
        // Flushing inside the loop hands the merged list to null_events on every iteration.
        benchmark::DoNotOptimize(manager.flush(false));
    }
}
BENCHMARK(update_manager_merge)->Arg(10)->Arg(99)->Arg(999);

} // namespace

BENCHMARK_MAIN();
