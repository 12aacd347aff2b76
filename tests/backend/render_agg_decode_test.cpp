/*
 * Tests the backend's PNG, JPEG and GIF decoders by passing bytes through an in-memory
 * image_source and checking each returned surface's size, row order and B G R A pixels. Inputs are
 * fixture files, PNGs with chunks spliced in and zlib CRCs recomputed, and JPEGs encoded at run
 * time with libjpeg. Truncated, corrupt, throwing or oversized input must give a null surface, and
 * peak memory is measured in a forked child. Tests under a work_budget scope check that decoding
 * stops once the step or memory limit is reached, and the last tests decode from io_bin_istream at
 * the stream's current position.
 */
#include "backend/render_agg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "core/work_budget.h"

namespace morvane {
namespace {

using bytes = std::vector<std::uint8_t>;
using pixel = std::array<int, 4>; // B G R A

// The path is MORVANE_FIXTURES plus "/backend/". A file that fails to open records a test failure
// and yields an empty buffer, so the test keeps running and the decode sees no bytes.
bytes fixture(const std::string& name)
{
    std::ifstream in(std::string(MORVANE_FIXTURES) + "/backend/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Serves the buffer front to back. read copies up to n bytes and returns the count, which is 0 at
// the end. With throw_at_end set, a read made after the last byte throws the int 42 instead, so a
// test can check that the decoder handles a failing stream.
class memory_source : public image_source {
public:
    explicit memory_source(bytes data, bool throw_at_end = false)
        : m_data(std::move(data)), m_throw(throw_at_end)
    {
    }
    std::int32_t read(void* buffer, std::int32_t n) override
    {
        // m_pos only grows by k, and k is at most left, so m_pos never passes the size and this
        // subtraction cannot wrap.
        const std::size_t left = m_data.size() - m_pos;
        // Only a read made after every byte is consumed throws; the read that takes the last bytes
        // still returns normally.
        if (left == 0 && m_throw) throw 42;
        // For example, with 10 bytes left and n 4, k is 4; a later read with n 64 gets the
        // remaining 6.
        const std::size_t k = std::min<std::size_t>(left, std::size_t(n));
        // When k is 0, the copy is skipped, so the data pointer of an empty buffer is never read.
        if (k) std::memcpy(buffer, m_data.data() + m_pos, k);
        m_pos += k;
        return std::int32_t(k);
    }
    // Reports true once every byte has been handed out, even before a read returns 0.
    bool eof() override { return m_pos >= m_data.size(); }

private:
    bytes m_data;
    std::size_t m_pos = 0;
    bool m_throw;
};

using decoder = rsurface_agg* (*)(image_source&);

// The decoder's raw pointer goes into a unique_ptr, so a null result becomes an empty pointer that
// EXPECT_FALSE can test. The source lives only for this call.
std::unique_ptr<rsurface_agg> decode(decoder fn, bytes data, bool throw_at_end = false)
{
    memory_source source(std::move(data), throw_at_end);
    return std::unique_ptr<rsurface_agg>(fn(source));
}

// Each pixel is four bytes in the B G R A order of the pixel alias. Nothing checks bounds, so x
// and y must lie inside the surface.
pixel at(const rsurface_agg& s, int x, int y)
{
    const std::uint8_t* p = s.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// These wrappers give the three decoders the common decoder pointer type, so a table can hold
// them.
rsurface_agg* png(image_source& s) { return decode_png(s); }
rsurface_agg* jpeg(image_source& s) { return decode_jpeg(s); }
rsurface_agg* gif(image_source& s) { return decode_gif(s); }

TEST(decode_png, colour_types_end_as_8_bit_bgra)
{
    struct case_t {
        const char* file;
        int w, h;
        std::vector<std::pair<std::array<int, 2>, pixel>> expect;
    };
    const case_t cases[] = {
        {"rgb8.png", 2, 2, {{{0, 0}, {0, 0, 255, 255}}, {{1, 0}, {0, 255, 0, 255}}, {{1, 1}, {128, 128, 128, 255}}}},
        {"rgb16.png", 2, 2, {{{0, 0}, {0, 0, 255, 255}}, {{0, 1}, {255, 0, 0, 255}}, {{1, 1}, {128, 128, 128, 255}}}},
        {"gray1.png", 8, 1, {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 0, 0, 255}}, {{3, 0}, {255, 255, 255, 255}}}},
        {"gray_alpha8.png", 2, 1, {{{0, 0}, {200, 200, 200, 50}}, {{1, 0}, {10, 10, 10, 255}}}},
        {"palette_trns.png", 3, 1, {{{0, 0}, {30, 20, 10, 255}}, {{1, 0}, {60, 50, 40, 0}}, {{2, 0}, {90, 80, 70, 255}}}},
        {"rgba8.png", 2, 1, {{{0, 0}, {3, 2, 1, 4}}, {{1, 0}, {252, 251, 250, 253}}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        // For example, rgb8.png's pure red pixel at (0, 0) is expected as {0, 0, 255, 255},
        // because blue comes first. The 16-bit and 1-bit files must end at 8 bits per channel, and
        // a palette entry covered by tRNS must get alpha 0.
        auto s = decode(png, fixture(k.file));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->width(), k.w);
        EXPECT_EQ(s->height(), k.h);
        // Every colour type must report flipped() as true.
        EXPECT_TRUE(s->flipped());
        for (const auto& [xy, px] : k.expect) EXPECT_EQ(at(*s, xy[0], xy[1]), px) << xy[0] << "," << xy[1];
    }
}

TEST(decode_png, file_gamma_applies_against_display_gamma)
{
    auto plain = decode(png, fixture("rgb8.png"));
    auto linear = decode(png, fixture("rgb8_gamma1.png"));
    ASSERT_TRUE(plain && linear);
    EXPECT_EQ(at(*plain, 1, 1)[0], 128); // no gAMA: no correction
    EXPECT_NEAR(at(*linear, 1, 1)[0], 186, 1); // 255 * (128/255)^(1/2.2)
    // Channel values 0 and 255 are fixed points of any gamma curve, so the pure red pixel keeps
    // its values even with gAMA present.
    EXPECT_EQ(at(*linear, 0, 0), (pixel{0, 0, 255, 255}));
}

TEST(decode_png, bad_data_gives_null)
{
    // The name rgb8.gif_missing loads no file. It selects a three-byte GIF signature, so the PNG
    // decoder is given data with a foreign header.
    for (const char* name : {"bad_crc.png", "truncated.png", "huge.png", "rgb8.gif_missing"}) {
        SCOPED_TRACE(name);
        bytes data = std::string(name) == "rgb8.gif_missing" ? bytes{'G', 'I', 'F'} : fixture(name);
        EXPECT_FALSE(decode(png, data));
    }
    EXPECT_FALSE(decode(png, bytes{}));
    // A stream that throws mid-file ends the decode quietly.
    bytes rgb = fixture("rgb8.png");
    // Dropping 20 bytes removes the 12-byte IEND chunk and cuts into the chunk before it. With
    // throw_at_end set, the next read throws, and the test requires a null result rather than an
    // exception leaving the decoder.
    rgb.resize(rgb.size() - 20);
    EXPECT_FALSE(decode(png, rgb, true));
}

void put_be32(bytes& out, std::uint32_t v)
{
    // Writes the most significant byte first, as PNG lengths and CRCs require. For example,
    // 0x7EFC0300 becomes 7E FC 03 00.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// The PNG with one more chunk right after its header.
bytes with_chunk(bytes png, const char type[4], const bytes& data)
{
    bytes chunk;
    put_be32(chunk, std::uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and data but not the 4-byte length, so the first 4 bytes of the
    // chunk are skipped.
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(chunk.size() - 4));
    put_be32(chunk, std::uint32_t(crc));
    // The offset assumes IHDR is the first chunk and carries 13 data bytes.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // signature 8 + IHDR 25
    return png;
}

// zlib data that inflate to `size` zero bytes.
bytes zeros_deflated(std::size_t size)
{
    // One zero block of 1 MiB is fed repeatedly, so a 128 MiB stream takes 128 passes without a
    // 128 MiB input. The output is sized by deflateBound, so one buffer holds the whole stream,
    // and only the last pass sends Z_FINISH.
    z_stream z{};
    deflateInit(&z, 9);
    const bytes block(1 << 20, 0);
    bytes out(deflateBound(&z, uLong(size)));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        left -= n;
        z.next_in = const_cast<Bytef*>(block.data());
        z.avail_in = uInt(n);
        deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Peak memory growth, in kilobytes, of decoding `data` in a child process.
long decode_peak_kb(const bytes& data)
{
    // Running the decode in a forked child measures it apart from the test process's own earlier
    // peak. ru_maxrss is a peak, so the difference counts the highest point during the decode. The
    // child sends its result through the pipe and leaves with _exit. The parent returns -1 if the
    // pipe cannot be made or the full value does not arrive.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        decode(png, data);
        getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
        (void)!write(fds[1], &grown, sizeof grown);
        _exit(0);
    }
    close(fds[1]);
    long grown = -1;
    // A child that dies before writing closes the pipe, the read comes up short, and the result is
    // -1.
    if (read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return grown;
}

// A chunk's length is allocated before its data are read, and compressed
// metadata inflate to what they claim: a 42-byte file once asked for 2 GB.
// Such chunks cost no memory now, and the picture around them still decodes.
TEST(decode_png, chunks_claiming_huge_sizes_cost_no_memory)
{
    const bytes plain = fixture("rgb8.png");
    bytes claim = plain;
    // Keeps the signature and IHDR, then declares a chunk of 0x7EFC0300 (2,130,445,056) bytes. Its
    // type is the first four letters of "sPLTE", and the last letter is the only data byte before
    // the file ends.
    claim.resize(33);
    put_be32(claim, 0x7EFC0300u);
    for (char c : std::string("sPLTE")) claim.push_back(std::uint8_t(c));
    EXPECT_FALSE(decode(png, claim));
    // The decode must fail, and peak growth must stay below 48 MiB, far under the declared length.
    EXPECT_LT(decode_peak_kb(claim), 48 * 1024);

    // zTXt data: keyword "Comment", a terminating zero, compression method 0, then the deflate
    // stream. The iCCP data below has the same layout with profile name "p". Each stream inflates
    // to 128 MiB, above the 48 MiB limit.
    bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const bytes bomb = zeros_deflated(std::size_t(128) << 20);
    text.insert(text.end(), bomb.begin(), bomb.end());
    bytes profile = {'p', 0, 0};
    profile.insert(profile.end(), bomb.begin(), bomb.end());
    for (const auto& [type, data] : {std::pair<const char*, const bytes*>{"zTXt", &text}, {"iCCP", &profile}}) {
        SCOPED_TRACE(type);
        const bytes file = with_chunk(plain, type, *data);
        auto s = decode(png, file);
        ASSERT_TRUE(s);
        // The pixels match plain rgb8.png, so the oversized chunk does not stop the image from
        // decoding.
        EXPECT_EQ(at(*s, 0, 0), (pixel{0, 0, 255, 255}));
        EXPECT_EQ(at(*s, 1, 1), (pixel{128, 128, 128, 255}));
        EXPECT_LT(decode_peak_kb(file), 48 * 1024);
    }
}

// JPEGs are made with the library's own encoder, in memory.
bytes encode_jpeg(int w, int h, J_COLOR_SPACE space, int components, const std::vector<std::uint8_t>& pixels,
                  bool adobe)
{
    // jpeg_mem_dest allocates the output buffer, so it is copied out and released with std::free.
    // Quality 100 keeps decoded values close enough for the tolerances of 2 or 3 used below.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space);
    jpeg_set_quality(&c, 100, TRUE);
    // write_Adobe_marker controls the APP14 marker, which the CMYK checks below depend on.
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Row r starts at r times w times components, so pixels must hold w * h * components
        // bytes.
        JSAMPROW row = const_cast<JSAMPLE*>(pixels.data() + std::size_t(c.next_scanline) * w * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes data(out, out + size);
    std::free(out);
    return data;
}

TEST(decode_jpeg, rgb_grey_and_cmyk_with_and_without_adobe_marker)
{
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {200, 100, 50});
    auto colour = decode(jpeg, encode_jpeg(8, 8, JCS_RGB, 3, rgb, false));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->width(), 8);
    const pixel c = at(*colour, 3, 5);
    // Input 200, 100, 50 (R G B) must come back as B 50, G 100, R 200.
    EXPECT_NEAR(c[0], 50, 3);
    EXPECT_NEAR(c[1], 100, 3);
    EXPECT_NEAR(c[2], 200, 3);
    EXPECT_EQ(c[3], 255);

    auto grey = decode(jpeg, encode_jpeg(4, 2, JCS_GRAYSCALE, 1, std::vector<std::uint8_t>(8, 90), false));
    ASSERT_TRUE(grey);
    EXPECT_NEAR(at(*grey, 1, 1)[1], 90, 2);
    // A grey sample fills all three colour channels alike, so blue equals red.
    EXPECT_EQ(at(*grey, 1, 1)[0], at(*grey, 1, 1)[2]);

    const std::vector<std::uint8_t> zeros(8 * 8 * 4, 0);
    auto plain = decode(jpeg, encode_jpeg(8, 8, JCS_CMYK, 4, zeros, false));
    auto adobe = decode(jpeg, encode_jpeg(8, 8, JCS_CMYK, 4, zeros, true));
    ASSERT_TRUE(plain && adobe);
    // The same all-zero CMYK samples come out white without the Adobe marker and black with it, so
    // the decoder reads the two kinds of CMYK data differently.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(at(*plain, 2, 2)[i], 255, 2);
        EXPECT_NEAR(at(*adobe, 2, 2)[i], 0, 2);
    }
    EXPECT_EQ(at(*adobe, 2, 2)[3], 255);
}

TEST(decode_jpeg, early_end_and_garbage_do_not_hang)
{
    std::vector<std::uint8_t> rgb;
    // Each pixel has different values, so the compressed scan is not trivial and half the file
    // ends partway through the image.
    for (int i = 0; i < 64 * 64; ++i) rgb.insert(rgb.end(), {std::uint8_t(i), std::uint8_t(i >> 4), 7});
    const bytes full = encode_jpeg(64, 64, JCS_RGB, 3, rgb, false);
    // Cut inside the scan: what was decoded comes back, the rest is transparent.
    bytes cut(full.begin(), full.begin() + std::ptrdiff_t(full.size() / 2));
    auto partial = decode(jpeg, cut);
    ASSERT_TRUE(partial);
    EXPECT_EQ(at(*partial, 0, 0)[3], 255);
    // Row 63, the bottom row, lies past the cut, so its alpha is 0.
    EXPECT_EQ(at(*partial, 0, 63)[3], 0);
    EXPECT_TRUE(decode(jpeg, cut, true) != nullptr);
    // Cut inside the header, or not a JPEG at all: null.
    EXPECT_FALSE(decode(jpeg, bytes(full.begin(), full.begin() + 40)));
    EXPECT_FALSE(decode(jpeg, fixture("rgb8.png")));
    EXPECT_FALSE(decode(jpeg, bytes{}));
    // Damaged scan data decodes to something or nothing, but returns.
    bytes damaged = full;
    // Flips bits in every 37th byte, leaving the first 700 bytes and the final two bytes
    // untouched.
    for (std::size_t i = 700; i < damaged.size() - 2; i += 37) damaged[i] ^= 0x5A;
    // The result is not checked; the call only has to return.
    decode(jpeg, damaged);
}

TEST(decode_gif, transparency_background_and_colour_map)
{
    // Pixels: 1 3 0 / 2 9 3; map red, green, blue, yellow; background index 0.
    const pixel red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, yellow{0, 255, 255, 255};
    const pixel none{0, 0, 0, 0};
    {
        // Transparent 3 differs from the background: filled with map colour 0,
        // index 3 drawn opaque, index 0 leaves the pixel, 9 is outside the map.
        auto s = decode(gif, fixture("transparent3.gif"));
        ASSERT_TRUE(s);
        const pixel expected[6] = {green, yellow, red, blue, none, yellow};
        // i runs row by row; for example, i 4 is x 1, y 1, the pixel with index 9.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(at(*s, i % 3, i / 3), expected[i]) << i;
    }
    {
        // Transparent 0 equals the background: the surface starts transparent.
        auto s = decode(gif, fixture("transparent0.gif"));
        ASSERT_TRUE(s);
        // Here the index 0 pixel at (2, 0) stays fully transparent, because the fill is
        // transparent too.
        const pixel expected[6] = {green, yellow, none, blue, none, yellow};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(at(*s, i % 3, i / 3), expected[i]) << i;
    }
    {
        // Local map, image at (1, 1) on a 4 x 3 screen.
        auto s = decode(gif, fixture("local_map.gif"));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->width(), 4);
        EXPECT_EQ(s->height(), 3);
        EXPECT_EQ(at(*s, 0, 0), red); // background from the local map
        EXPECT_EQ(at(*s, 1, 1), green);
        EXPECT_EQ(at(*s, 3, 2), yellow);
    }
}

TEST(decode_gif, interlaced_rows_land_in_pass_order)
{
    auto s = decode(gif, fixture("interlaced5.gif"));
    ASSERT_TRUE(s);
    // Stored rows 0, 4, 2, 1, 3 carry indices 1, 2, 3, 1, 2.
    const int stored[5] = {1, 1, 3, 2, 2}; // by screen row
    const pixel map[4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 255, 255, 255}};
    // For example, screen row 2 holds index 3, which is yellow {0, 255, 255, 255}.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(at(*s, 0, y), map[stored[y]]) << y;
}

TEST(decode_gif, bad_files_give_null)
{
    for (const char* name : {"outside.gif", "zero_screen.gif", "no_image.gif", "truncated.gif", "rgb8.png"}) {
        SCOPED_TRACE(name);
        // rgb8.png has a PNG signature, so the GIF decoder must reject it.
        EXPECT_FALSE(decode(gif, fixture(name)));
    }
    EXPECT_FALSE(decode(gif, bytes{}));
    bytes cut = fixture("transparent3.gif");
    cut.resize(cut.size() - 6);
    // Six bytes short, with the source throwing at the end, the decode must still return null.
    EXPECT_FALSE(decode(gif, cut, true));
}

// Found by fuzzing: 158 bytes of progressive CMYK JPEG claim 4876 x 6418
// pixels, each computed from zero coefficients (seconds of work), and 189
// bytes of GIF a 4915 x 13209 screen to fill. Every decoder spends a step
// per row, so a document's budget stops any of them.
TEST(decode_budget, every_decoder_stops_when_the_budget_runs_out)
{
    struct budget_case {
        const char* name;
        decoder fn;
        bytes data;
    };
    const budget_case cases[] = {
        {"png rows", png, fixture("tall64.png")},
        {"gif rows", gif, fixture("tall64.gif")},
        {"gif interlaced", gif, fixture("interlaced5.gif")},
        {"gif screen fill", gif, fixture("tall_screen64.gif")},
        {"jpeg baseline", jpeg, encode_jpeg(8, 64, JCS_GRAYSCALE, 1, std::vector<std::uint8_t>(8 * 64, 90), false)},
        {"jpeg progressive", jpeg, fixture("progressive_cmyk_31mp.jpg")},
    };
    for (const budget_case& c : cases) {
        SCOPED_TRACE(c.name);
        work_limits limits;
        // Three steps are fewer than the rows of any case, so each decode runs out of steps.
        limits.steps = 3;
        work_budget budget(limits);
        // Decoders get no budget argument. They charge the one made current by this scope while it
        // lives.
        work_budget::scope scope(budget);
        EXPECT_FALSE(decode(c.fn, c.data));
        EXPECT_EQ(budget.overrun(), work_overrun::steps);
        // The count may go one step past the limit, to the step that detected the overrun.
        EXPECT_LE(budget.steps_spent(), 4u);
    }
    // Within the budget the small ones decode whole.
    work_budget budget;
    work_budget::scope scope(budget);
    // Only the first five cases run here, leaving out the progressive JPEG.
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(cases[k].name);
        auto surface = decode(cases[k].fn, cases[k].data);
        ASSERT_TRUE(surface);
        // Alpha 255 on the bottom row shows that the last row was decoded.
        EXPECT_EQ(at(*surface, 0, surface->height() - 1)[3], 255);
    }
    EXPECT_FALSE(budget.exhausted());
}

} // namespace
} // namespace morvane

#include "core/io_streams.h"
#include <sstream>

namespace morvane {
namespace {

TEST(decode_stream, decoders_read_an_input_stream_from_its_position)
{
    bytes data = fixture("rgb8.png");
    std::istringstream in(std::string(data.begin(), data.end()));
    io_bin_istream stream(in);
    // The stream starts at position 0, so the PNG signature is the first thing read.
    std::unique_ptr<rsurface_agg> s(decode_png(stream));
    ASSERT_TRUE(s);
    EXPECT_EQ(at(*s, 0, 0), (pixel{0, 0, 255, 255}));

    bytes g = fixture("transparent3.gif");
    std::istringstream gin("xx" + std::string(g.begin(), g.end()));
    io_bin_istream gstream(gin);
    char skip[2];
    // Two bytes are consumed first, so decode_gif must begin at the stream's current position, not
    // at its start.
    gstream.read(skip, 2);
    EXPECT_TRUE(std::unique_ptr<rsurface_agg>(decode_gif(gstream)));
    std::istringstream empty;
    io_bin_istream estream(empty);
    // An empty stream gives the JPEG decoder nothing to read, so it returns null.
    EXPECT_FALSE(std::unique_ptr<rsurface_agg>(decode_jpeg(estream)));
}

// Found by fuzzing: 196 bytes of GIF claim a logical screen of 13158 x 13107
// pixels (690 MB of surface). Decoding for a document is bounded by the
// document's memory ceiling: the screen is refused at once.
TEST(decode_gif, a_huge_screen_is_refused_by_the_memory_ceiling)
{
    work_budget budget;
    work_budget::scope scope(budget);
    // This default-constructed budget has a memory ceiling, and the screen surface alone would
    // exceed it.
    EXPECT_FALSE(decode(gif, fixture("huge_screen.gif")));
    EXPECT_EQ(budget.overrun(), work_overrun::memory);
}

} // namespace
} // namespace morvane
