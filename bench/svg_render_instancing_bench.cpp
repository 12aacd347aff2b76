// A whole 256 x 256 thumbnail of a 3 KB document whose use chain doubles at
// each of 40 levels (2^40 instances if all were drawn): the instance budget
// keeps it to a fraction of a second. The counter reports the share of the
// picture's pixels that were painted, to show the instances within the budget.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "core/view.h"

namespace {

using namespace morvane;

constexpr int k_side = 256;

std::string doubling_chain(int levels)
{
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='200' "
         "height='200'><defs><rect id='l0' width='4' height='4' fill='green'/>";
    for (int i = 1; i <= levels; ++i)
        s << "<g id='l" << i << "'><use xlink:href='#l" << i - 1 << "'/><use xlink:href='#l" << i - 1 << "' x='"
          << (i % 8) * 5 << "' y='" << (i / 8) * 5 << "'/></g>";
    s << "</defs><use xlink:href='#l" << levels << "'/></svg>";
    return s.str();
}

void bm_doubling_use_chain(benchmark::State& state)
{
    const std::string text = doubling_chain(static_cast<int>(state.range(0)));
    double painted = 0;
    for (auto _ : state) {
        std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(k_side, k_side, true));
        auto engine = std::make_unique<engine_base>(nullptr, 0);
        engine->set_surface(surface.get());
        engine->add_implementor(new svg::svg_implementor);
        std::istringstream in(text);
        io_bin_istream stream(in);
        engine->load(stream, u"file:///bench.svg", nullptr, false);
        engine->zoom_to_document(true, 2.0);
        engine->paint(device_rect_list{});
        int n = 0;
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x) n += surface->row(y)[4 * x + 3] != 0;
        painted = double(n) / (k_side * k_side);
        engine.reset();
    }
    state.counters["painted_share"] = painted;
    state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(bm_doubling_use_chain)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
