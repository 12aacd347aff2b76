// Whole 256 x 256 thumbnails of generated documents through the engine
// (load, layout, fit, paint), and the repaint alone of a loaded document. Documents: 10 000 small paths; groups nested 900 deep with a
// shape at every level; one path of 100 000 segments; 20 000 nested groups
// (beyond the walk's depth limit); a gradient of 100 000 stops; a stroked
// path of 100 000 smooth curve segments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "core/engine.h"
#include "core/svg_listeners.h"
#include "core/view.h"

namespace {

using namespace morvane;

constexpr int k_side = 256;

std::string many_paths()
{
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1000 1000'>";
    for (int i = 0; i < 10000; ++i) {
        const int x = (i * 37) % 990, y = (i * 91) % 990;
        s << "<path d='M" << x << ' ' << y << "l8 2 -3 7z' fill='#" << std::hex << (i * 2654435761u & 0xFFFFFF)
          << std::dec << "' stroke='black' stroke-width='0.5'/>";
    }
    s << "</svg>";
    return s.str();
}

std::string deep_groups(int depth)
{
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1000 1000'>";
    for (int i = 0; i < depth; ++i)
        s << "<g transform='translate(1 1)' opacity='0.999'><rect x='" << i % 900 << "' y='" << i % 700
          << "' width='50' height='20' fill='blue'/>";
    for (int i = 0; i < depth; ++i) s << "</g>";
    s << "</svg>";
    return s.str();
}

std::string long_path()
{
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1000 1000'><path fill='green' stroke='black' "
         "stroke-dasharray='5 3' d='M500 500";
    for (int i = 0; i < 100000; ++i) s << " l" << (i % 2 ? -7 : 7) + (i % 3) - 1 << ' ' << (i % 7) - 3;
    s << "z'/></svg>";
    return s.str();
}

std::string many_stops()
{
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><linearGradient id='g'>";
    for (int i = 0; i < 100000; ++i)
        s << "<stop offset='" << i / 100000.0 << "' stop-color='#" << std::hex << (i * 2654435761u & 0xFFFFFF)
          << std::dec << "'/>";
    s << "</linearGradient><rect width='100' height='100' fill='url(#g)'/></svg>";
    return s.str();
}

// A plotted curve: 100 000 smooth cubic segments along a slow wave, each
// continuing the tangent of the one before.
std::string smooth_path()
{
    constexpr int n = 100000;
    constexpr double step = 1000.0 / n;
    auto f = [](double x) { return 300 * std::sin(x / 80); };
    auto slope = [](double x) { return 300 / 80.0 * std::cos(x / 80); };
    std::ostringstream s;
    s.precision(6);
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 -500 1000 1000'><path fill='none' stroke='black' "
         "stroke-width='3' d='M0 0 c "
      << step / 3 << ' ' << slope(0) * step / 3 << ' ' << 2 * step / 3 << ' '
      << f(step) - slope(step) * step / 3 << ' ' << step << ' ' << f(step);
    for (int i = 1; i < n; ++i) {
        const double x0 = i * step, x1 = x0 + step;
        s << " s" << 2 * step / 3 << ' ' << f(x1) - f(x0) - slope(x1) * step / 3 << ' ' << step << ' '
          << f(x1) - f(x0);
    }
    s << "'/></svg>";
    return s.str();
}

const std::string& document_text(int which)
{
    static const std::string docs[] = {many_paths(),  deep_groups(900), long_path(), deep_groups(20000),
                                       many_stops(), smooth_path()};
    return docs[which];
}

// A thumbnail as the extractor makes one: an engine with the SVG
// implementor over a 256 x 256 surface, the document loaded (parsed, styled,
// laid out), fitted with a 2-pixel margin and painted.
struct thumbnail {
    static inline int s_paints = 0; // repaints the engine reported
    std::unique_ptr<rsurface_agg> surface{rsurface_agg_new(k_side, k_side, true)};
    std::unique_ptr<engine_base> engine{std::make_unique<engine_base>(nullptr, 0)};

    explicit thumbnail(const std::string& text)
    {
        engine->set_surface(surface.get());
        engine->m_repaint_callback = [](engine_base*, rsurface_base*, const device_rect_list&) { ++s_paints; };
        engine->add_implementor(new svg::svg_implementor);
        std::istringstream in(text);
        io_bin_istream stream(in);
        engine->load(stream, u"file:///bench.svg", nullptr, false);
        engine->view().m_clip_root_viewport = false;
        // The fit repaints through the update listener; an unchanged view
        // does not, and the extractor then paints once itself.
        const affine_matrix before = engine->view().m_matrix;
        engine->zoom_to_document(true, 2.0);
        const affine_matrix& after = engine->view().m_matrix;
        if (before.a == after.a && before.d == after.d && before.e == after.e && before.f == after.f)
            engine->paint(device_rect_list{});
    }
    ~thumbnail() { engine.reset(); }
};

const char* const k_names[] = {"10000_paths",       "deep_groups_900",        "path_100000_segments",
                               "deep_groups_20000", "gradient_100000_stops", "path_100000_smooth_segments"};

void bm_whole_thumbnail(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(k_names[which]);
    thumbnail::s_paints = 0;
    document_text(which); // generated outside the timing
    for (auto _ : state) {
        thumbnail t(document_text(which));
        benchmark::DoNotOptimize(t.surface->row(k_side / 2));
    }
    state.counters["repaints"] = benchmark::Counter(thumbnail::s_paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(bm_whole_thumbnail)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The paint alone: one more full repaint of a loaded, laid-out document.
void bm_repaint(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(k_names[which]);
    thumbnail t(document_text(which));
    for (auto _ : state) {
        t.engine->paint(device_rect_list{});
        benchmark::DoNotOptimize(t.surface->row(k_side / 2));
    }
}
BENCHMARK(bm_repaint)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
