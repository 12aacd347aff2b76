// Box computation over generated documents: many shapes, deep groups, long
// path data, and the incremental relayout of one element among many.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "core/view.h"
#include "layout/svg_utils.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

using namespace morvane;
using namespace morvane::svg;

namespace {

// Holds a parsed document: the storage, a model made over it, a 256 x 256 view, and the handles of
// the document and its root element.
struct document {
    storage_xml s;
    std::unique_ptr<xml_storage_consumer> model;
    view_context view;
    node_handle doc, root;

    explicit document(const std::string& text)
    {
        s.register_namespace(ns_uri_svg, ns_svg);
        // The model is made before the parse and kept for as long as the storage.
        model = make_document_model(s, nullptr, nullptr);
        view.m_width = view.m_height = 256;
        doc = s.create_document(u"file:///bench.svg");
        s.set_current_document(doc);
        std::istringstream in(text);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(s, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
        // The document element is where every layout in these benchmarks starts.
        root = s.document_element(doc);
    }
};

const char* k_open = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000">)";

std::string many_paths(int n)
{
    std::string t = k_open;
    // Start points are x = i % 1000 and y = i / 10: i = 1234 starts at (234, 123), so 10 000 paths
    // reach y = 999.
    for (int i = 0; i < n; ++i)
        t += "<path stroke=\"black\" stroke-width=\"2\" d=\"M " + std::to_string(i % 1000) + " " +
             std::to_string(i / 10) + " l 10 10 h 5 v -3 z\"/>";
    return t + "</svg>";
}

std::string deep_groups(int depth)
{
    std::string t = k_open;
    // Each level translates by (1, 1), so the rectangle at depth 900 ends up offset by (900, 900).
    for (int i = 0; i < depth; ++i) t += "<g transform=\"translate(1,1)\">";
    t += "<rect width=\"10\" height=\"10\"/>";
    for (int i = 0; i < depth; ++i) t += "</g>";
    return t + "</svg>";
}

std::string long_path(int segments)
{
    std::string t = k_open;
    t += "<path d=\"M 0 0";
    // 997 and 991 are coprime, so a coordinate pair repeats only after 988 027 segments, and every
    // one of the 100 000 segments differs.
    for (int i = 0; i < segments; ++i) t += " L " + std::to_string(i % 997) + " " + std::to_string(i % 991);
    return t + "\"/></svg>";
}

void layout_document(benchmark::State& state, const std::string& text)
{
    document d(text);
    // The parse happens outside the loop, so only the layout from the root is timed.
    for (auto _ : state) benchmark::DoNotOptimize(layout_element(d.s, nullptr, nullptr, &d.view, d.root));
}

void BM_layout_10000_paths(benchmark::State& state) { layout_document(state, many_paths(10000)); }
void BM_layout_deep_groups(benchmark::State& state) { layout_document(state, deep_groups(900)); }
void BM_layout_long_path(benchmark::State& state) { layout_document(state, long_path(100000)); }

// One changed shape among 10 000: its records and its ancestors' unions.
void BM_relayout_one_of_10000(benchmark::State& state)
{
    document d(many_paths(10000));
    // A full layout first, so the loop times only the relayout of one element.
    layout_element(d.s, nullptr, nullptr, &d.view, d.root);
    node_handle last;
    // Keeps the last child of the root that svg_element_of accepts.
    for (node_handle c = d.root.first_child(); c.node; c = c.next_sibling())
        if (svg_element_of(c)) last = c;
    for (auto _ : state) {
        remove_geometry(d.s, last, geom_bits_all, true);
        benchmark::DoNotOptimize(layout_element(d.s, nullptr, nullptr, &d.view, last));
    }
}

} // namespace

BENCHMARK(BM_layout_10000_paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layout_deep_groups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layout_long_path)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_relayout_one_of_10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
