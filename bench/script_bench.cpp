// Scripted documents from the text to the thumbnail: parsing, the script
// running through the DOM's automation objects, layout and the picture. One
// script creates 10 000 elements, one moves 1 000 through the SVG DOM; the
// plain document of the same drawing shows what the scripts add.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "host/scripted_document.h"

namespace {

using namespace morvane;

constexpr const char* k_create = R"js(
    var ns = 'http://www.w3.org/2000/svg', svg = document.documentElement;
    for (var i = 0; i < 10000; ++i) {
        var r = document.createElementNS(ns, 'rect');
        r.setAttribute('x', i % 100 * 2.56);
        r.setAttribute('y', Math.floor(i / 100) * 2.56);
        r.setAttribute('width', 2);
        r.setAttribute('height', 2);
        r.setAttribute('fill', i % 2 ? '#336699' : '#993366');
        svg.appendChild(r);
    }
)js";

// x.baseVal.value where the SVG DOM has it, the attribute otherwise.
constexpr const char* k_move = R"js(
    var rects = document.getElementsByTagName('rect');
    for (var i = 0, n = rects.length; i < n; ++i) {
        var r = rects.item(i);
        r.x.baseVal.value = r.x.baseVal.value + 3;
        r.y.baseVal.value = 255 - r.y.baseVal.value;
    }
)js";

std::string scripted(const char* script, int rects)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'>";
    for (int i = 0; i < rects; ++i)
        text += "<rect x='" + std::to_string(i % 32 * 8) + "' y='" + std::to_string(i / 32 * 8) +
                "' width='6' height='6' fill='#336699'/>";
    if (script) text += std::string("<script><![CDATA[") + script + "]]></script>";
    return text + "</svg>";
}

void convert(benchmark::State& state, const std::string& text)
{
    std::size_t errors = 0;
    for (auto _ : state) {
        rsurface_agg* surface = rsurface_agg_new(256, 256, true);
        {
            host::scripted_document document([&errors](const std::string&) { ++errors; });
            dom::dom_engine& engine = document.engine();
            engine.set_surface(surface);
            engine.set_medium(u"screen");
            engine.add_implementor(new svg::svg_implementor);
            std::istringstream in(text);
            io_bin_istream stream(in);
            engine.load(stream, u"file:///bench/script.svg", nullptr, false);
            engine.zoom_to_document(true, 2.0);
            engine.paint(device_rect_list{});
        }
        delete surface;
    }
    if (errors) state.SkipWithError("the script reported errors");
}

void BM_ScriptCreates10000Elements(benchmark::State& state) { convert(state, scripted(k_create, 0)); }
BENCHMARK(BM_ScriptCreates10000Elements)->Unit(benchmark::kMillisecond);

void BM_ScriptMoves1000Elements(benchmark::State& state) { convert(state, scripted(k_move, 1000)); }
BENCHMARK(BM_ScriptMoves1000Elements)->Unit(benchmark::kMillisecond);

// The same 1 000 rectangles without a script: the cost of drawing alone.
void BM_Plain1000Elements(benchmark::State& state) { convert(state, scripted(nullptr, 1000)); }
BENCHMARK(BM_Plain1000Elements)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
