// Parse throughput of a large generated SVG (about 4 MB: the largest file
// the thumbnail provider accepts), plain and gzip, into the storage with the
// SVG vocabulary plugged in, against Expat alone on the same bytes.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <zlib.h>

#include <sstream>
#include <string>

#include "svg/svg_vocabulary.h"
#include "xml/parse_xml.h"

namespace {

using namespace morvane;

// A drawing as tools write them: groups of paths, shapes and text with
// styled attributes, comments and a little character data.
const std::string& document()
{
    // Built once, on the first call, into a function-local static, so generating the text stays
    // out of every timed loop after the first benchmark that asks for it.
    static const std::string text = [] {
        std::string s = "<?xml version='1.0' encoding='UTF-8'?>\n"
                        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
                        " width='1000' height='1000' viewBox='0 0 1000 1000'>\n";
        // Whole groups are appended until the text reaches 4 000 000 bytes, so the last group can
        // end a little past that size before the closing tag is added.
        for (int i = 0; s.size() < 4000000; ++i) {
            const std::string n = std::to_string(i);
            // 100000 + i % 800000 always has six decimal digits, read as a hex colour: i = 5 gives
            // "#100005".
            s += "<g id='g" + n + "' transform='translate(" + n + ",3)' style='fill:#" +
                 std::to_string(100000 + i % 800000) + ";stroke:none'>\n";
            s += "  <!-- item " + n + " -->\n";
            s += "  <path d='M" + n + " 10 L 20 " + n + " C 1 2 3 4 5 6 Q 7 8 9 10 Z' fill-opacity='0.5'/>\n";
            s += "  <rect x='" + n + "' y='4' width='10' height='20' rx='2' class='c" + std::to_string(i % 7) + "'/>\n";
            s += "  <text x='1' y='2' font-family='Arial' font-size='12'>Label " + n + " &amp; more</text>\n";
            // The reference points to the group of half this index, an earlier one or, for i = 0,
            // itself.
            s += "  <use xlink:href='#g" + std::to_string(i / 2) + "'/>\n";
            s += "</g>\n";
        }
        s += "</svg>\n";
        return s;
    }();
    return text;
}

const std::string& gzipped()
{
    static const std::string g = [] {
        const std::string& in = document();
        z_stream z{};
        // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a raw zlib
        // stream.
        deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives the largest possible output, so one deflate call with Z_FINISH writes
        // the whole stream, and the string is then cut to total_out.
        std::string out(deflateBound(&z, in.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }();
    return g;
}

void parse_into_storage(benchmark::State& state, const std::string& bytes)
{
    // Every iteration makes a fresh storage, its namespace and SVG name tables, so that setup is
    // timed along with the parse.
    for (auto _ : state) {
        storage_xml storage;
        storage.register_namespace(ns_uri_svg, ns_svg);
        svg::register_svg_name_tables(storage);
        node_handle doc = storage.create_document(u"file:///bench.svg");
        storage.set_current_document(doc);
        std::istringstream file(bytes);
        auto stream = open_input_stream(file);
        xml_parser_handler_storage handler(storage, doc, true);
        handler.set_default_namespace(ns_uri_svg);
        xml_parser_expat parser(&handler);
        parser.parse(*stream);
        // Reading the document element keeps the parse result in use, so the loop body cannot be
        // optimised away.
        benchmark::DoNotOptimize(storage.document_element(doc).node);
    }
    // The plain document's size is counted for both the plain and the gzip runs, so their
    // throughputs compare on the same uncompressed bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_parse_plain(benchmark::State& state) { parse_into_storage(state, document()); }
void BM_parse_gzip(benchmark::State& state) { parse_into_storage(state, gzipped()); }

// Expat with namespace processing and the same callbacks installed, doing
// nothing in them: the floor under the adapter.
void BM_expat_alone(benchmark::State& state)
{
    const std::string& bytes = document();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '|');
        // With '|' as the separator and triplets on, Expat reports names as URI, local name and
        // prefix, which the adapter sees too.
        XML_SetReturnNSTriplet(p, 1);
        XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        XML_SetCommentHandler(p, [](void*, const XML_Char*) {});
        // The text is fed in 8192-byte chunks, and the final flag is set only on the last one. A 4
        // 000 100-byte text, for example, takes 489 chunks, the last of 2 404 bytes.
        for (std::size_t at = 0; at < bytes.size(); at += 0x2000) {
            const std::size_t n = std::min<std::size_t>(0x2000, bytes.size() - at);
            XML_Parse(p, bytes.data() + at, static_cast<int>(n), at + n == bytes.size());
        }
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

} // namespace

BENCHMARK(BM_expat_alone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_gzip)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
