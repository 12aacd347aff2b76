// The PNG writer of morvane-thumb against libpng as the program used it
// before (adaptive filters, zlib at its default level): time per 256 x 256
// thumbnail and file size, for each filter and deflate level.
//
// The pictures are real thumbnails drawn by the engine from the SVG files of
// MORVANE_BENCH_SVG_DIR (default: Tango's scalable icons when installed;
// otherwise a few documents of our own), up to 120 of them. Counters:
// us_per_picture, median_size_ratio (median over the pictures of our size
// divided by libpng's), total_size_ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <png.h>
#include <sstream>
#include <string>
#include <vector>

#include "backend/render_agg.h"
#include "cli/png_writer.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"

namespace {

using namespace morvane;
using cli::png_filter;

constexpr int k_side = 256;
constexpr std::size_t k_max_pictures = 120;

const char* const k_own_documents[] = {
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><defs><radialGradient id="g" cx="20" cy="18"
       r="22" gradientUnits="userSpaceOnUse"><stop offset="0" stop-color="#fce94f"/><stop offset="1"
       stop-color="#c4a000"/></radialGradient></defs><circle cx="24" cy="24" r="21" fill="url(#g)"
       stroke="#8f5902" stroke-width="1.5"/><path d="M14 30q10 8 20 0" fill="none" stroke="#000" stroke-width="2"/>
       <circle cx="17" cy="19" r="3"/><circle cx="31" cy="19" r="3"/></svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect x="6" y="10" width="52" height="44"
       rx="4" fill="#5294e2"/><rect x="6" y="10" width="52" height="10" rx="4" fill="#2d6db5"/><path
       d="M14 28h36v4H14zm0 8h28v4H14zm0 8h32v4H14z" fill="#fff" opacity=".8"/></svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"><rect width="30" height="20" fill="#ce1126"/>
       <rect width="30" height="10" fill="#fff"/><path d="M0 0l12 10L0 20z" fill="#002868"/></svg>)svg",
};

// A thumbnail as the module draws it: fitted to the drawing, 2 units of margin.
HBITMAP draw(const std::string& document)
{
    rsurface_agg* surface = create_dib_surface(k_side, k_side, nullptr);
    {
        engine_base engine(nullptr, 0);
        engine.set_surface(surface);
        engine.set_medium(u"screen");
        engine.add_implementor(new svg::svg_implementor);
        std::istringstream in(document);
        io_bin_istream stream(in);
        try {
            if (engine.load(stream, u"file:///bench/a.svg", u"image/svg+xml", false)) {
                engine.zoom_to_document(true, 2.0);
                engine.paint({});
            }
        } catch (...) {
        }
    }
    HBITMAP bitmap = nullptr;
    take_dib_bitmap(surface, &bitmap);
    return bitmap;
}

struct picture {
    HBITMAP bitmap = nullptr;
    cli::png_pixels dib;               // the bitmap in place, as the program writes it
    platform::bitmap_pixels rgba;      // top-down RGBA, as libpng was given it
    std::size_t libpng_size = 0;
};

std::size_t encode_libpng(const platform::bitmap_pixels& pixels, std::vector<std::uint8_t>& out);

std::vector<picture>& pictures()
{
    static std::vector<picture> all = [] {
        std::vector<std::string> documents;
        std::string dir = "/usr/share/icons/Tango/scalable";
        if (const char* env = std::getenv("MORVANE_BENCH_SVG_DIR")) dir = env;
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && it->path().extension() == ".svg") files.push_back(it->path());
        std::sort(files.begin(), files.end());
        // Spread over the whole folder rather than its first letters.
        const std::size_t step = std::max<std::size_t>(1, files.size() / k_max_pictures);
        for (std::size_t i = 0; i < files.size() && documents.size() < k_max_pictures; i += step) {
            std::ifstream in(files[i], std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            documents.push_back(text.str());
        }
        if (documents.empty())
            for (const char* d : k_own_documents) documents.push_back(d);
        std::vector<picture> made;
        std::vector<std::uint8_t> bytes;
        for (const std::string& d : documents) {
            picture p;
            p.bitmap = draw(d);
            if (!p.bitmap || !cli::pixels_of(p.bitmap, p.dib) || !platform::read_bitmap_rgba(p.bitmap, p.rgba))
                continue;
            p.libpng_size = encode_libpng(p.rgba, bytes);
            made.push_back(std::move(p));
        }
        return made;
    }();
    return all;
}

// The writer the program had: libpng's defaults.
std::size_t encode_libpng(const platform::bitmap_pixels& pixels, std::vector<std::uint8_t>& out)
{
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (LONG y = 0; y < pixels.height; ++y)
        png_write_row(png, pixels.rgba.data() + static_cast<std::size_t>(y) * pixels.width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void report(benchmark::State& state, const std::vector<double>& ratios, double ours, double theirs)
{
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = pictures().size();
    state.counters["median_size_ratio"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["total_size_ratio"] = theirs > 0 ? ours / theirs : 0;
    // Shown with a stray "s": the value is microseconds of CPU per picture.
    state.counters["us_per_picture"] = benchmark::Counter(static_cast<double>(n) * 1e-6,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    state.counters["pictures"] = static_cast<double>(n);
}

void libpng_default(benchmark::State& state)
{
    pictures(); // drawn once, before any timing
    std::vector<std::uint8_t> out;
    for (auto _ : state)
        for (const picture& p : pictures()) benchmark::DoNotOptimize(encode_libpng(p.rgba, out));
    std::vector<double> ratios(pictures().size(), 1.0);
    report(state, ratios, 1, 1);
}
BENCHMARK(libpng_default)->Unit(benchmark::kMillisecond);

// Ours: range(0) the filter, range(1) the deflate level, range(2) 1 for the
// streamed (zlib) path.
void png_writer(benchmark::State& state)
{
    cli::png_options options;
    options.filter = static_cast<png_filter>(state.range(0));
    options.level = static_cast<int>(state.range(1));
    if (state.range(2)) options.whole_limit = 0;
    pictures();
    std::vector<std::uint8_t> out;
    std::string error;
    for (auto _ : state)
        for (const picture& p : pictures()) {
            out.clear();
            benchmark::DoNotOptimize(cli::encode_png(p.dib, out, error, options));
        }
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    for (const picture& p : pictures()) {
        out.clear();
        cli::encode_png(p.dib, out, error, options);
        ratios.push_back(static_cast<double>(out.size()) / static_cast<double>(p.libpng_size));
        ours += static_cast<double>(out.size());
        theirs += static_cast<double>(p.libpng_size);
    }
    report(state, ratios, ours, theirs);
}

void filters_and_levels(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"filter", "level", "streamed"});
    // 0 none, 1 sub, 2 up, 3 average, 4 paeth, 5 adaptive; level 0 is
    // chosen per picture (the program's default)
    b->Args({0, 0, 0});
    for (int filter : {0, 1, 2, 4, 5})
        for (int level : {1, 2, 3, 4, 5, 6}) b->Args({filter, level, 0});
    for (int level : {1, 6}) b->Args({4, level, 1});
    b->Args({3, 4, 0});
}
BENCHMARK(png_writer)->Apply(filters_and_levels)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
