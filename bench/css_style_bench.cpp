// CSS and style throughput: a 1 MB "style" declaration list, a style sheet
// of 2 000 rules, selector matching over a deep tree, and property lookups
// with inheritance on a parsed document.
#include "css/css_parser.h"
#include "css/css_storage_tree.h"
#include "svg/svg_storage.h"
#include "xml/parse_xml.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

using namespace morvane;

namespace {

// Copies each byte to one UTF-16 code unit, which is enough for the ASCII text these benchmarks
// build.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives the parser a handler so its callbacks run at the cost of one increment each; the counts
// add up across iterations.
struct counting_handler : css::css_handler {
    std::size_t properties = 0, rules = 0;
    void property(std::u16string_view, const css::lexical_unit*, bool) override { ++properties; }
    void start_selector(const css::selector_list_ptr&) override { ++rules; }
};

void BM_DeclarationList1MB(benchmark::State& state)
{
    std::string text;
    // Whole declaration groups are appended until the text reaches 1u << 20 bytes, so it may
    // overshoot by part of one group; the byte rate below uses the real size.
    while (text.size() < (1u << 20))
        text += "fill: rgb(10, 20, 30); stroke-width: 2.5px; font-family: 'Times New Roman', serif; ";
    const std::u16string input = widen(text);
    css::css_parser parser;
    counting_handler handler;
    parser.set_handler(&handler);
    for (auto _ : state) parser.parse_style_declaration(input);
    // Bytes are counted per source character, not per UTF-16 code unit.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DeclarationList1MB)->Unit(benchmark::kMillisecond);

// Every declaration is invalid: recovery cost dominates.
void BM_DeclarationList1MBAllInvalid(benchmark::State& state)
{
    // Each four-character unit opens a parenthesis that is never closed before the semicolon; 1
    // MiB holds exactly 262 144 of them.
    std::string text;
    while (text.size() < (1u << 20)) text += "a:(;";
    const std::u16string input = widen(text);
    css::css_parser parser;
    counting_handler handler;
    parser.set_handler(&handler);
    for (auto _ : state) parser.parse_style_declaration(input);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DeclarationList1MBAllInvalid)->Unit(benchmark::kMillisecond);

void BM_StyleSheet2000Rules(benchmark::State& state)
{
    std::string text;
    // Each rule has two selectors: a child chain through a class and an id, and a descendant with
    // a ~= attribute test.
    for (int i = 0; i < 2000; ++i)
        text += "g.c" + std::to_string(i) + " > rect#r" + std::to_string(i) +
                ", svg [fill~=x] { fill: #abc; stroke: url(#g) red; opacity: .5 }\n";
    const std::u16string input = widen(text);
    css::css_parser parser;
    counting_handler handler;
    parser.set_handler(&handler);
    for (auto _ : state) parser.parse_style_sheet(input);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StyleSheet2000Rules)->Unit(benchmark::kMillisecond);

// 1 MB of rules whose selectors are all invalid, and of rules whose
// declaration lists all break: recovery cost dominates.
void BM_StyleSheet1MBBadRules(benchmark::State& state)
{
    // Arg(1) puts a stray ! after the selector and Arg(0) gives a declaration with no colon; both
    // units are four characters long.
    std::string text;
    while (text.size() < (1u << 20)) text += state.range(0) ? "a!{}" : "a{b}";
    const std::u16string input = widen(text);
    css::css_parser parser;
    counting_handler handler;
    parser.set_handler(&handler);
    for (auto _ : state) parser.parse_style_sheet(input);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StyleSheet1MBBadRules)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct deep_document {
    storage_xml storage;
    std::unique_ptr<svg::svg_storage> model;
    node_handle leaf;

    explicit deep_document(int depth)
    {
        storage.register_namespace(ns_uri_svg, ns_svg);
        model = std::make_unique<svg::svg_storage>(storage);
        const node_handle doc = storage.create_document(u"file:///bench.svg");
        std::string xml = "<svg xmlns='http://www.w3.org/2000/svg' fill='red' font-size='12' stroke-width='2'>";
        // Each level repeats class, opacity and an inline style, while the root carries fill,
        // font-size and stroke-width, so inherited values lie depth levels up.
        for (int i = 0; i < depth; ++i) xml += "<g class='a b' opacity='0.9' style='stroke: blue'>";
        xml += "<rect id='leaf' width='10' height='10'/>";
        for (int i = 0; i < depth; ++i) xml += "</g>";
        xml += "</svg>";
        std::istringstream in(xml);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
        leaf = storage.get_element_by_id(doc, u"leaf").parent();
    }
};

void BM_SelectorMatchDeepTree(benchmark::State& state)
{
    deep_document d(200);
    css::css_parser parser;
    // Two selectors: one with descendant, class, child and attribute steps, and one naming text,
    // which appears nowhere in the document.
    auto list = parser.parse_selectors(u"svg g.a g.b > g[class~=b] rect:first-child, text rect");
    css::css_storage_tree tree(d.storage);
    // Each selector is matched on its own, and DoNotOptimize keeps the result from being dropped.
    for (auto _ : state)
        for (const auto& s : *list) benchmark::DoNotOptimize(s->match(tree, css::css_storage_tree::of(d.leaf)));
}
BENCHMARK(BM_SelectorMatchDeepTree)->Unit(benchmark::kMicrosecond);

void BM_PropertyLookupInherited(benchmark::State& state)
{
    deep_document d(static_cast<int>(state.range(0)));
    // Visibility and fill-opacity are set on no element, unlike fill, font-size and stroke-width
    // on the root and stroke in each group's inline style.
    const svg::svg_attribute_id ids[] = {svg::attr::fill,      svg::attr::stroke,     svg::attr::stroke_width,
                                         svg::attr::font_size, svg::attr::visibility, svg::attr::fill_opacity};
    svg::property_value out[6];
    for (auto _ : state) benchmark::DoNotOptimize(d.model->get_properties(d.leaf, ids, out, 6, true));
}
// The argument is the nesting depth: 5 or 50 groups.
BENCHMARK(BM_PropertyLookupInherited)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
