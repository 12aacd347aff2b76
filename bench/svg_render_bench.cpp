// Whole 256 x 256 pictures of generated documents: parsing into the storage
// with the document model, then one render pass of the SVG renderer with the
// document fitted into the surface; and the render pass alone over a loaded
// document. Documents: 10 000 small paths; groups nested 900 deep with a
// shape at every level; one path of 100 000 segments; 20 000 nested groups
// (beyond the walk's depth limit).
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "render/render_manager.h"
#include "render/svg_render.h"
#include "svg/svg_storage.h"
#include "xml/parse_xml.h"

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

const std::string& document_text(int which)
{
    static const std::string docs[] = {many_paths(), deep_groups(900), long_path(), deep_groups(20000)};
    return docs[which];
}

// A storage with the document model and one parsed document.
struct loaded_document {
    storage_xml storage;
    std::unique_ptr<svg::svg_storage> model;
    node_handle document;

    explicit loaded_document(const std::string& text)
    {
        storage.register_namespace(ns_uri_svg, ns_svg);
        model = std::make_unique<svg::svg_storage>(storage);
        document = storage.create_document(u"file:///bench.svg");
        storage.set_current_document(document);
        std::istringstream in(text);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, document, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
    }
};

// One pass of the renderer over the document, on a cleared surface.
void render(loaded_document& doc, rsurface_agg* surface, rcontext_agg* context)
{
    clear_surface(surface);
    render_manager manager(&doc.storage, nullptr, nullptr);
    svg::svg_renderer renderer(&manager, nullptr, nullptr);
    manager.register_consumer(ns_svg, &renderer);
    // The view box of 1000 fitted into the surface, as the view would.
    const affine_matrix view = affine_matrix::scaling(k_side / 1000.0, k_side / 1000.0);
    const device_rect_list everything;
    manager.pass(context, &doc.storage, nullptr, doc.document.node, doc.document.node, &everything, nullptr, nullptr,
                 &view);
}

const char* const k_names[] = {"10000_paths", "deep_groups_900", "path_100000_segments", "deep_groups_20000"};

void bm_whole_picture(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(k_names[which]);
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(k_side, k_side, true));
    std::unique_ptr<rcontext_agg> context(rcontext_agg_new(surface.get()));
    for (auto _ : state) {
        loaded_document doc(document_text(which));
        render(doc, surface.get(), context.get());
        benchmark::DoNotOptimize(surface->row(k_side / 2));
    }
}
BENCHMARK(bm_whole_picture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void bm_render_pass(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(k_names[which]);
    loaded_document doc(document_text(which));
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(k_side, k_side, true));
    std::unique_ptr<rcontext_agg> context(rcontext_agg_new(surface.get()));
    for (auto _ : state) {
        render(doc, surface.get(), context.get());
        benchmark::DoNotOptimize(surface->row(k_side / 2));
    }
}
BENCHMARK(bm_render_pass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
