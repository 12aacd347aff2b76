// Thumbnails of text-heavy documents: a diagram with 500 labels and a page of
// 5 000 words, each extracted as the thumbnail provider does (an engine per
// picture, load, fit, paint), on one thread and on every core at once.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <thread>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"

namespace {

using namespace morvane;

const char* const k_words[] = {"lorem", "ipsum", "dolor", "sit",   "amet",  "consectetur", "adipiscing",
                               "elit",  "sed",   "do",    "tempor", "labore", "magna",      "aliqua"};

// Boxes with centred labels and edges between them, as a graph tool draws.
std::string diagram(int labels)
{
    std::string t = "<svg xmlns='http://www.w3.org/2000/svg' width='2000' height='1500' font-family='Arial'"
                    " font-size='14'>";
    for (int i = 0; i < labels; ++i) {
        // The grid has 25 nodes a row, 78 apart across and 72 down. Node 26 sits at (118, 112),
        // and node 499 at (1912, 1408), inside the 2000 x 1500 canvas.
        const int x = 40 + (i % 25) * 78, y = 40 + (i / 25) * 72;
        // The box is 68 x 24, centred on (x, y). The label's baseline at y + 4 with middle
        // anchoring puts the text inside the box.
        t += "<g><rect x='" + std::to_string(x - 34) + "' y='" + std::to_string(y - 14) +
             "' width='68' height='24' fill='none' stroke='black'/><text x='" + std::to_string(x) + "' y='" +
             std::to_string(y + 4) + "' text-anchor='middle'>node " + std::to_string(i) + "</text></g>";
        // Every node but the first of a row gets a 10-unit edge from x - 44 to x - 34. That joins
        // the previous box's right side (x - 78 + 34) to this box's left side.
        if (i % 25) t += "<path d='M" + std::to_string(x - 44) + " " + std::to_string(y) + "h10' stroke='gray'/>";
    }
    return t + "</svg>";
}

// Lines of justified-looking prose, one tspan per line.
std::string page(int words)
{
    std::string t = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='2400' font-family='serif'"
                    " font-size='11'><text x='20' y='20'>";
    int line = 0;
    std::string current;
    for (int i = 0; i < words; ++i) {
        current += k_words[(i * 7) % 14];
        current += ' ';
        // A line is flushed once it passes 120 characters, or at the last word so the tail is not
        // lost. Lines sit 14 units apart from y = 20.
        if (current.size() > 120 || i + 1 == words) {
            t += "<tspan x='20' y='" + std::to_string(20 + 14 * line++) + "'>" + current + "</tspan>";
            current.clear();
        }
    }
    return t + "</text></svg>";
}

void thumbnail(const std::string& document)
{
    rsurface_agg* surface = create_dib_surface(256, 256, nullptr);
    {
        engine_base engine;
        engine.set_surface(surface);
        engine.set_medium(u"screen");
        engine.add_implementor(new svg::svg_implementor);
        std::istringstream in(document);
        io_bin_istream stream(in);
        engine.load(stream, u"file:///bench/a.svg", u"image/svg+xml", false);
        engine.zoom_to_document(true, 2.0);
        engine.paint({});
    }
    HBITMAP bitmap = nullptr;
    take_dib_bitmap(surface, &bitmap);
    // The bitmap is deleted at once: only its making is measured, and repeated runs do not
    // accumulate handles.
    DeleteObject(bitmap);
}

void text_diagram_500_labels(benchmark::State& state)
{
    // The document is built once, on first call; the static's initialisation is thread-safe, and
    // all benchmark threads share it.
    static const std::string document = diagram(500);
    for (auto _ : state) thumbnail(document);
    state.SetItemsProcessed(state.iterations());
}

void text_page_5000_words(benchmark::State& state)
{
    static const std::string document = page(5000);
    for (auto _ : state) thumbnail(document);
    state.SetItemsProcessed(state.iterations());
}

// hardware_concurrency may report 0; std::max makes it at least 1.
const int k_cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// There are two runs, one thread and one per core. UseRealTime rates them by wall clock, so the
// per-core run shows throughput rather than CPU time summed over threads.
BENCHMARK(text_diagram_500_labels)->Threads(1)->Threads(k_cores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(text_page_5000_words)->Threads(1)->Threads(k_cores)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
