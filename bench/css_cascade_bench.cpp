// Cascade throughput: reading a document's sheet and styling every element
// (a full pass as after loading), and restyling after a medium change.
#include "css/css_engine.h"
#include "svg/svg_storage.h"
#include "xml/parse_xml.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

using namespace morvane;

namespace {

// `rules` rules of the usual kinds (class, id, descendant, child) keyed
// mostly by class and id, plus a few by type, over
// `elements` rects in groups of ten.
struct styled_document {
    // Declared before css, whose initializer takes its address, so storage is built before the
    // engine and destroyed after it.
    storage_xml storage;
    css_engine css{&storage, nullptr, nullptr};
    std::unique_ptr<svg::svg_storage> model;
    xml_node* root = nullptr;

    styled_document(int rules, int elements)
    {
        storage.register_namespace(ns_uri_svg, ns_svg);
        model = std::make_unique<svg::svg_storage>(storage);
        css.register_consumer(ns_svg, model.get());
        const node_handle doc = storage.create_document(u"file:///bench.svg");
        storage.set_current_document(doc);
        std::string xml = "<svg xmlns='http://www.w3.org/2000/svg'><style>";
        for (int i = 0; i < rules; ++i) {
            const std::string n = std::to_string(i);
            // Rule n takes one of four forms chosen by n % 4; for example n = 6 gives the
            // descendant rule g.g6 .c6, and n = 7 gives the child rule naming #r7.
            switch (i % 4) {
            case 0: xml += ".c" + n + " { fill: #102030; stroke-width: 2 }\n"; break;
            case 1: xml += "#r" + n + " { stroke: blue }\n"; break;
            case 2: xml += "g.g" + n + " .c" + n + " { opacity: 0.5 }\n"; break;
            default: xml += "svg > g > #r" + n + ":first-child { fill-opacity: 0.9 }\n"; break;
            }
        }
        // The type rules reach every rect; the print block applies only while the medium is print,
        // which the restyle benchmark switches on and off.
        xml += "rect { stroke-opacity: 0.5 } g rect { stroke-linecap: round } @media print { rect { fill: black } }</style>";
        for (int i = 0; i < elements; ++i) {
            // A group opens every ten rects and closes the previous one except before the first;
            // with 200 rules the group opened at i = 10 gets class g10 and holds r10 with class
            // c10, which rule 10 (g.g10 .c10) matches.
            if (i % 10 == 0) xml += (i ? "</g>" : "") + std::string("<g class='g") + std::to_string(i % rules) + "'>";
            xml += "<rect id='r" + std::to_string(i) + "' class='c" + std::to_string(i % rules) + " x' width='1' height='1'/>";
        }
        xml += "</g></svg>";
        std::istringstream in(xml);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
        root = storage.document_element(doc).node;
    }
    // The body runs before the members are destroyed, so css drops its pointer to model before
    // model goes away.
    ~styled_document() { css.register_consumer(ns_svg, nullptr); }
};

void BM_ReadSheetAndStyleDocument(benchmark::State& state)
{
    styled_document d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The same root is set on every iteration, and each call is counted as styling all range(1)
    // elements.
    for (auto _ : state) d.css.set_document_root(d.root);
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_ReadSheetAndStyleDocument)->Args({200, 2000})->Args({2000, 10000})->Unit(benchmark::kMillisecond);

void BM_RestyleAfterMediumChange(benchmark::State& state)
{
    styled_document d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // One full pass happens before timing, so the loop measures only restyles.
    d.css.set_document_root(d.root);
    bool print = false;
    for (auto _ : state) {
        // Alternating makes consecutive calls always name different media.
        d.css.set_media(print ? u"print" : u"screen");
        print = !print;
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_RestyleAfterMediumChange)->Args({200, 2000})->Args({2000, 10000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
