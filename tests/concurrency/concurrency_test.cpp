// Extractions running at once on several threads, as a file manager runs
// them: they must give exactly the bitmaps they give one after another. The
// ThreadSanitizer build of this program checks that nothing is shared
// without a guard (first use of the process-wide tables included: every case
// runs in a fresh process under ctest, and the threads start together).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "shell/ext_thumbnail.h"

#include "support/gzip.h"

namespace morvane::shell {
namespace {

using morvane::test::gzip;

using platform::from_utf8;

std::string temp_file(const std::string& name, const std::string& content)
{
    const std::string path = ::testing::TempDir() + "morvane_concurrency_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string fixture_url(const std::string& relative)
{
    return "file://" + std::string(MORVANE_FIXTURES) + "/" + relative;
}

// Documents that reach every shared table and decoder the engine has: the
// vocabularies, colour keywords and system colours, CSS, fonts, the XML
// error messages, gzip and the image decoders.
std::vector<std::string> make_documents()
{
    const std::string ns = "xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'";
    const std::string shapes = "<svg " + ns + " width='40' height='30' viewBox='0 0 40 30'>"
        "<rect x='2' y='2' width='20' height='12' rx='3' fill='cornflowerblue' stroke='ButtonText'"
        " stroke-dasharray='2 1'/>"
        "<circle cx='30' cy='20' r='8' fill='none' stroke='#c33' stroke-width='2.5'/>"
        "<path d='M2 28 Q 10 16 20 28 T 38 28' fill='olive' fill-opacity='.5'/></svg>";
    const std::string paints = "<svg " + ns + " width='64' height='64'>"
        "<defs><linearGradient id='g' x2='1' y2='1'><stop offset='0' stop-color='gold'/>"
        "<stop offset='1' stop-color='navy' stop-opacity='.3'/></linearGradient>"
        "<radialGradient id='r' xlink:href='#g' fx='.3'/>"
        "<pattern id='p' width='8' height='8' patternUnits='userSpaceOnUse'><rect width='4' height='4' fill='red'/>"
        "</pattern><clipPath id='c'><circle cx='32' cy='32' r='20'/></clipPath>"
        "<mask id='m'><rect width='64' height='32' fill='white'/></mask></defs>"
        "<rect width='64' height='64' fill='url(#g)'/><rect width='64' height='64' fill='url(#p)' clip-path='url(#c)'/>"
        "<ellipse cx='32' cy='32' rx='30' ry='10' fill='url(#r)' mask='url(#m)'/></svg>";
    const std::string styled = "<?xml-stylesheet type='text/css' href='data:text/css;base64,"
        "cmVjdCB7IGZpbGw6IHRlYWwgfQ=='?><svg " + ns + " width='50' height='20'>"
        "<style>.a { stroke: rgb(10%, 20%, 30%); stroke-width: 2 } #b { fill: hsl(120, 50%, 50%) }</style>"
        "<rect class='a' x='1' y='1' width='20' height='10'/><rect id='b' x='25' y='1' width='20' height='10'"
        " style='opacity: .7'/><text x='2' y='18' font-family='Arial, sans-serif' font-size='6'>Morvane ÆØ</text>"
        "</svg>";
    const std::string instanced = "<svg " + ns + " width='30' height='60'>"
        "<defs><marker id='k' markerWidth='4' markerHeight='4' refX='2' refY='2'><circle cx='2' cy='2' r='2'/></marker>"
        "<symbol id='s' viewBox='0 0 10 10'><polygon points='0,10 5,0 10,10' fill='purple'/></symbol></defs>"
        "<use xlink:href='#s' width='30' height='30'/><polyline points='2,40 15,50 28,40' fill='none' stroke='black'"
        " marker-start='url(#k)' marker-mid='url(#k)' marker-end='url(#k)'/>"
        "<svg x='0' y='30' width='30' height='30' viewBox='0 0 3 3' preserveAspectRatio='xMidYMid slice'>"
        "<rect width='2' height='2' fill='lime'/></svg></svg>";
    const std::string images = "<svg " + ns + " width='32' height='32'>"
        "<image width='16' height='16' xlink:href='" + fixture_url("backend/palette_trns.png") + "'/>"
        "<image x='16' width='16' height='16' xlink:href='" + fixture_url("backend/interlaced5.gif") + "'/>"
        "<image y='16' width='16' height='16' xlink:href='" + fixture_url("backend/rgba8.png") + "'/>"
        "<image x='16' y='16' width='16' height='16' xlink:href='" + fixture_url("shell/wide.svg") + "'/></svg>";
    return {
        temp_file("shapes.svg", shapes),
        temp_file("paints.svg", paints),
        temp_file("styled.svg", styled),
        temp_file("instanced.svg", instanced),
        temp_file("images.svg", images),
        temp_file("compressed.svgz", gzip(paints)),
        temp_file("broken.svg", "<svg " + ns + "><g></svg>"),
        temp_file("not_svg.svg", "<html><body>no picture</body></html>"),
        temp_file("empty.svg", ""),
        std::string(MORVANE_FIXTURES) + "/shell/wide.svg",
    };
}

struct outcome {
    HRESULT result = E_UNEXPECTED;
    platform::bitmap_pixels pixels;
};

// The calls a file manager makes, with a new object for the file.
outcome extract(const std::string& path, LONG side)
{
    outcome out;
    IPersistFile* persist = nullptr;
    if (create_ext_thumbnail(IID_IPersistFile, reinterpret_cast<void**>(&persist)) != S_OK) return out;
    IExtractImage* image = nullptr;
    persist->QueryInterface(IID_IExtractImage, reinterpret_cast<void**>(&image));
    const SIZE size{side, side};
    HBITMAP bitmap = nullptr;
    out.result = persist->Load(from_utf8(path).c_str(), 0);
    if (out.result == S_OK) out.result = image->GetLocation(nullptr, 0, nullptr, &size, 32, nullptr);
    if (out.result == S_OK) out.result = image->Extract(&bitmap);
    if (out.result == S_OK) {
        platform::read_bitmap_rgba(bitmap, out.pixels);
        DeleteObject(bitmap);
    }
    image->Release();
    persist->Release();
    return out;
}

// Every document at several sizes, `rounds` times over, taken from a common
// counter by `threads` threads that start together.
std::vector<outcome> extract_all(const std::vector<std::string>& documents, int threads, int rounds)
{
    static constexpr LONG k_sides[] = {17, 48};
    const std::size_t per_round = documents.size() * std::size(k_sides);
    std::vector<outcome> results(per_round * static_cast<std::size_t>(rounds));
    std::atomic<std::size_t> next{0};
    std::atomic<int> waiting{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (std::size_t i = next.fetch_add(1); i < results.size(); i = next.fetch_add(1)) {
                const std::size_t job = i % per_round;
                results[i] = extract(documents[job / std::size(k_sides)], k_sides[job % std::size(k_sides)]);
            }
        });
    for (std::thread& t : pool) t.join();
    return results;
}

TEST(Concurrency, FourThreadsGiveTheBitmapsOfOne)
{
    const std::vector<std::string> documents = make_documents();
    // Four threads first, so that they race for the first use of the shared
    // tables in this fresh process.
    const std::vector<outcome> parallel = extract_all(documents, 4, 3);
    const std::vector<outcome> serial = extract_all(documents, 1, 1);
    int rendered = 0;
    for (std::size_t i = 0; i < parallel.size(); ++i) {
        const outcome& a = parallel[i];
        const outcome& b = serial[i % serial.size()];
        EXPECT_EQ(a.result, b.result) << "job " << i;
        EXPECT_EQ(a.pixels.width, b.pixels.width) << "job " << i;
        EXPECT_EQ(a.pixels.height, b.pixels.height) << "job " << i;
        EXPECT_TRUE(a.pixels.rgba == b.pixels.rgba) << "job " << i << " differs from its serial rendering";
        if (a.result == S_OK) ++rendered;
    }
    // The malformed documents fail on every thread; the rest render.
    EXPECT_EQ(rendered, 3 * 2 * 8);
    // Equal bitmaps prove little if nothing was drawn.
    const std::vector<std::uint8_t>& shapes = serial[1].pixels.rgba; // shapes.svg at 48 x 48
    ASSERT_FALSE(shapes.empty());
    bool one_colour = true;
    for (std::size_t i = 4; i < shapes.size() && one_colour; ++i) one_colour = shapes[i] == shapes[i % 4];
    EXPECT_FALSE(one_colour) << "the shapes document came out as one colour";
}

} // namespace
} // namespace morvane::shell
