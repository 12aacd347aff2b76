// The PNG writer: whatever the filter, level, row order or byte order, what
// libpng decodes from its output is exactly the picture it was given.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "cli/png_writer.h"

namespace {

using morvane::cli::png_filter;
using morvane::cli::png_options;
using morvane::cli::png_pixels;

// A picture that exercises every filter: a transparent margin, flat
// colour, gradients, anti-aliased-looking edges and noise.
std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            seed = seed * 1103515245u + 12345u;
            const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 24);
            if (x < 2 || y < 2) continue; // transparent black
            const std::uint32_t band = (x * 7 + y * 3) % 4;
            p[0] = static_cast<std::uint8_t>(band == 3 ? noise : x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>(band == 0 ? 200 : (x ^ y));
            p[3] = static_cast<std::uint8_t>(band == 1 ? noise : 255 - (x + y) % 256);
        }
    return rgba;
}

// libpng's reading of a PNG file as top-down RGBA; empty when it refuses it.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& file, std::uint32_t& width, std::uint32_t& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return out;
}

// The same picture laid out as a DIB: bottom-up rows of blue, green, red, alpha.
std::vector<std::uint8_t> as_dib(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> dib(rgba.size());
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* s = &rgba[(std::size_t{y} * width + x) * 4];
            std::uint8_t* d = &dib[(std::size_t{height - 1 - y} * width + x) * 4];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    return dib;
}

// Runs `check` with the wide vector loops and with the baseline ones (the
// same where the processor has no AVX2).
template <typename Check> void with_each_vector_width(Check check)
{
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide vectors" : "baseline vectors");
        const bool before = morvane::cli::use_wide_vectors(wide);
        check();
        morvane::cli::use_wide_vectors(before);
    }
}

TEST(PngWriter, DecodesToTheSamePixels)
{
    struct shape {
        std::uint32_t width, height;
    };
    const shape shapes[] = {{1, 1}, {1, 5}, {3, 2}, {17, 9}, {64, 64}, {257, 31}};
    const png_filter filters[] = {png_filter::none,    png_filter::sub,   png_filter::up,
                                  png_filter::average, png_filter::paeth, png_filter::adaptive};
    with_each_vector_width([&] {
        for (const shape& s : shapes) {
            const std::vector<std::uint8_t> rgba = test_picture(s.width, s.height);
            const std::vector<std::uint8_t> dib = as_dib(rgba, s.width, s.height);
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(s.width) * 4;
            const png_pixels top_down{rgba.data(), row, s.width, s.height, false};
            const png_pixels bottom_up{dib.data() + row * (s.height - 1), -row, s.width, s.height, true};
            for (const png_filter filter : filters)
                for (const int level : {0, 1, 6, 12})
                    for (const bool streamed : {false, true})
                        for (const png_pixels& source : {top_down, bottom_up}) {
                            SCOPED_TRACE(::testing::Message()
                                         << s.width << "x" << s.height << " filter " << int(filter) << " level "
                                         << level << (streamed ? " streamed" : " whole")
                                         << (source.bgra ? " dib" : " rgba"));
                            png_options options;
                            options.filter = filter;
                            options.level = level;
                            if (streamed) options.whole_limit = 0;
                            std::vector<std::uint8_t> file;
                            std::string error;
                            ASSERT_TRUE(morvane::cli::encode_png(source, file, error, options)) << error;
                            std::uint32_t width = 0, height = 0;
                            const std::vector<std::uint8_t> decoded = decode(file, width, height);
                            ASSERT_FALSE(decoded.empty());
                            EXPECT_EQ(width, s.width);
                            EXPECT_EQ(height, s.height);
                            EXPECT_TRUE(decoded == rgba);
                        }
        }
    });
}

// Level 0 chooses per picture: the fast level for flat pictures, the
// stronger one for pictures where more than one pixel in four differs from
// its left neighbour. The count is taken while the rows are copied, from
// top-down RGBA rows and from bottom-up DIB rows alike.
TEST(PngWriter, AutomaticLevelFollowsThePicture)
{
    const std::uint32_t side = 64;
    auto encoded = [&](const png_pixels& pixels, int level) {
        png_options options;
        options.level = level;
        std::vector<std::uint8_t> file;
        std::string error;
        EXPECT_TRUE(morvane::cli::encode_png(pixels, file, error, options));
        return file;
    };
    struct picture_case {
        const char* what;
        std::uint32_t changes_per_row; // pixels that differ from their left neighbour
        int expected_level;
    } cases[] = {{"flat: 4 changes a row", 4, 1},
                 {"flat, on the line: 16 changes a row", 16, 1},
                 {"rich, just over the line: 17 changes a row", 17, 2},
                 {"rich: every pixel changes", side - 1, 2}};
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The changes sit every third pixel down from the last one, so that
        // they fall in whole groups of pixels and in the row's tail alike.
        std::vector<bool> changes_at(side, false);
        for (std::uint32_t j = 0; j < c.changes_per_row; ++j)
            changes_at[c.changes_per_row == side - 1 ? side - 1 - j : side - 1 - 3 * j] = true;
        std::vector<std::uint8_t> rgba(side * side * 4);
        for (std::uint32_t y = 0; y < side; ++y) {
            std::uint8_t value = static_cast<std::uint8_t>(y);
            for (std::uint32_t x = 0; x < side; ++x) {
                if (changes_at[x]) value = static_cast<std::uint8_t>(value * 73 + 41);
                for (int k = 0; k < 4; ++k) rgba[(y * side + x) * 4 + k] = static_cast<std::uint8_t>(value + k * 50);
            }
        }
        const std::vector<std::uint8_t> dib = as_dib(rgba, side, side);
        const std::ptrdiff_t row = side * 4;
        const png_pixels top_down{rgba.data(), row, side, side, false};
        const png_pixels bottom_up{dib.data() + row * (side - 1), -row, side, side, true};
        with_each_vector_width([&] {
            for (const png_pixels& source : {top_down, bottom_up}) {
                SCOPED_TRACE(source.bgra ? "dib" : "rgba");
                const std::vector<std::uint8_t> automatic = encoded(source, 0);
                EXPECT_TRUE(automatic == encoded(source, c.expected_level));
                EXPECT_FALSE(automatic == encoded(source, 3 - c.expected_level));
            }
        });
    }
}

// A streamed picture larger than one IDAT piece: the chunks follow one
// another and libpng joins them.
TEST(PngWriter, StreamedPicturesSpanSeveralChunks)
{
    const std::uint32_t width = 600, height = 500;
    const std::vector<std::uint8_t> rgba = test_picture(width, height);
    png_options options;
    options.filter = png_filter::none;
    options.level = 1;
    options.whole_limit = 0;
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(morvane::cli::encode_png({rgba.data(), width * 4, width, height, false}, file, error, options));
    const std::string text(file.begin(), file.end());
    std::size_t chunks = 0;
    for (std::size_t at = text.find("IDAT"); at != std::string::npos; at = text.find("IDAT", at + 4)) ++chunks;
    EXPECT_GT(chunks, 1u);
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(decode(file, w, h) == rgba);
}

TEST(PngWriter, HeaderSaysEightBitRgba)
{
    const std::vector<std::uint8_t> rgba = test_picture(5, 3);
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(morvane::cli::encode_png({rgba.data(), 20, 5, 3, false}, file, error));
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
    EXPECT_EQ(file[24], 8); // bits per sample
    EXPECT_EQ(file[25], 6); // RGBA
    EXPECT_EQ(file[28], 0); // not interlaced
    EXPECT_EQ(std::string(file.end() - 8, file.end() - 4), "IEND");
}

TEST(PngWriter, RefusesWhatIsNoPicture)
{
    const std::uint8_t pixel[4] = {};
    const png_pixels cases[] = {
        {nullptr, 4, 1, 1, false},
        {pixel, 4, 0, 1, false},
        {pixel, 4, 1, 0, false},
    };
    for (const png_pixels& c : cases) {
        std::vector<std::uint8_t> file;
        std::string error;
        EXPECT_FALSE(morvane::cli::encode_png(c, file, error));
        EXPECT_FALSE(error.empty());
    }
}

// A write that fails part way (here at the file size limit) leaves no
// partial file; a failed write to what is not a regular file (a device)
// leaves that in place.
TEST(PngWriter, FailedWritesRemoveOnlyTheirOwnFile)
{
    const std::vector<std::uint8_t> rgba = test_picture(64, 64);
    const png_pixels pixels{rgba.data(), 64 * 4, 64, 64, false};
    std::string error;

    const std::string partial = ::testing::TempDir() + "morvane_png_partial.png";
    std::remove(partial.c_str());
    {
        struct limit_guard {
            rlimit before{};
            void (*handler)(int) = nullptr;
            limit_guard()
            {
                getrlimit(RLIMIT_FSIZE, &before);
                handler = std::signal(SIGXFSZ, SIG_IGN);
                rlimit small = before;
                small.rlim_cur = 100;
                setrlimit(RLIMIT_FSIZE, &small);
            }
            ~limit_guard()
            {
                setrlimit(RLIMIT_FSIZE, &before);
                std::signal(SIGXFSZ, handler);
            }
        } guard;
        EXPECT_FALSE(morvane::cli::write_png(partial, pixels, error));
    }
    EXPECT_EQ(error.rfind("cannot write: ", 0), 0u) << error;
    EXPECT_FALSE(std::ifstream(partial).good()) << "the partial file stays";

    // A device that refuses every byte, like /dev/full; making one needs root.
    const std::string device = ::testing::TempDir() + "morvane_png_full_device";
    std::remove(device.c_str());
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node";
    EXPECT_FALSE(morvane::cli::write_png(device, pixels, error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    struct stat st {};
    EXPECT_EQ(lstat(device.c_str(), &st), 0) << "the device was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::remove(device.c_str());
}

TEST(PngWriter, WriteFailureLeavesNoFile)
{
    const std::vector<std::uint8_t> rgba = test_picture(4, 4);
    const png_pixels pixels{rgba.data(), 16, 4, 4, false};
    std::string error;
    const std::string missing_dir = ::testing::TempDir() + "morvane_png_no_such_dir/x.png";
    EXPECT_FALSE(morvane::cli::write_png(missing_dir, pixels, error));
    EXPECT_EQ(error.rfind("cannot write: ", 0), 0u) << error;

    const std::string empty = ::testing::TempDir() + "morvane_png_empty.png";
    std::remove(empty.c_str());
    EXPECT_FALSE(morvane::cli::write_png(empty, png_pixels{}, error));
    EXPECT_FALSE(std::ifstream(empty).good());

    const std::string good = ::testing::TempDir() + "morvane_png_good.png";
    ASSERT_TRUE(morvane::cli::write_png(good, pixels, error)) << error;
    std::ifstream in(good, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(decode(std::vector<std::uint8_t>(text.begin(), text.end()), w, h) == rgba);
    std::remove(good.c_str());
}

} // namespace
