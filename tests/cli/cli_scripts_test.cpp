// morvane-thumb --scripts: the document's scripts run before it is drawn, in
// the viewport mode, the thumbnail's fit and the batch mode; the thumbnail
// module itself (Extract) never runs them.
#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

#include "platform/bitmap.h"
#include "shell/thumbnail_render.h"

namespace {

std::string temp(const std::string& name) { return ::testing::TempDir() + name; }

std::string write_file(const std::string& name, const std::string& content)
{
    const std::string path = temp(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

// Standard output is discarded and only the error text is kept. The paths are wrapped in plain
// single quotes with no escaping, so they must not contain a quote. The result is -1 when the
// program did not exit normally.
int run(const std::string& args, std::string& err)
{
    // Per process: ctest runs the cases of this file in parallel.
    const std::string err_path = temp("morvane_scripts_stderr_" + std::to_string(getpid()) + ".txt");
    const std::string command = std::string(MORVANE_BINARY_DIR) + "/morvane-thumb " + args + " >/dev/null 2>'" +
                                err_path + "'";
    const int raw = std::system(command.c_str());
    // If the capture file is missing, err comes back empty.
    std::ifstream in(err_path);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

using rgba = std::array<int, 4>;

// Only the width is returned; callers get the height from the pixel count. The buffer holds four
// bytes per pixel in rows with no padding.
bool read_png(const std::string& path, png_uint_32& width, std::vector<png_byte>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    width = image.width;
    pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// Each call decodes the whole file again. An unreadable file gives {-1, -1, -1, -1}, which matches
// no colour, so a comparison fails with a readable value. There is no bounds check.
rgba pixel_at(const std::string& path, png_uint_32 x, png_uint_32 y)
{
    png_uint_32 width = 0;
    std::vector<png_byte> pixels;
    if (!read_png(path, width, pixels)) return {-1, -1, -1, -1};
    const png_byte* p = pixels.data() + (y * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A red square whose script turns it blue, and reports one error.
const char* const k_scripted =
    "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>\n"
    "<rect id='r' width='20' height='20' fill='red'/>\n"
    "<script>document.getElementById('r').setAttribute('fill', 'blue');\n"
    "missing();</script></svg>";

constexpr rgba k_blue{0, 0, 255, 255};
constexpr rgba k_red{255, 0, 0, 255};

TEST(CliScripts, ScriptsRunOnlyWhenAsked)
{
    const std::string in = write_file("morvane_scripted.svg", k_scripted);
    struct mode {
        const char* options;
        rgba centre;
        bool reports;
    };
    // Without --scripts the square stays red and nothing is reported. The -s thumbnailer form runs
    // scripts as well when asked.
    const mode modes[] = {
        {"--size 32", k_red, false},
        {"--scripts --size 32", k_blue, true},
        {"--viewport --width 32 --height 32", k_red, false},
        {"--scripts --viewport --width 32 --height 32", k_blue, true},
        {"--scripts -s 32", k_blue, true},
    };
    for (const mode& m : modes) {
        SCOPED_TRACE(m.options);
        const std::string out = temp("morvane_scripted.png");
        // Removing the old picture makes a run that wrote nothing fail pixel_at instead of reusing
        // stale output.
        std::remove(out.c_str());
        std::string err;
        ASSERT_EQ(run(std::string(m.options) + " '" + in + "' '" + out + "'", err), 0) << err;
        // (16, 16) lies well inside the 32-pixel square, away from its edges.
        EXPECT_EQ(pixel_at(out, 16, 16), m.centre);
        if (m.reports)
            EXPECT_EQ(err, "morvane-thumb: " + in + ": script error at line 4: ReferenceError: identifier 'missing' undefined\n");
        else
            EXPECT_EQ(err, "");
    }
}

TEST(CliScripts, ScriptedThumbnailMatchesExtractsFit)
{
    // Without scripts in the document, --scripts draws what Extract draws.
    const std::string in = write_file("morvane_plain.svg",
                                      "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='10'>"
                                      "<circle cx='5' cy='5' r='4' fill='green'/><rect x='12' width='18' "
                                      "height='10' fill='navy'/></svg>");
    const std::string a = temp("morvane_plain_a.png");
    const std::string b = temp("morvane_plain_b.png");
    std::string err;
    ASSERT_EQ(run("--size 40 '" + in + "' '" + a + "'", err), 0) << err;
    ASSERT_EQ(run("--scripts --size 40 '" + in + "' '" + b + "'", err), 0) << err;
    png_uint_32 wa = 0, wb = 0;
    std::vector<png_byte> pa, pb;
    ASSERT_TRUE(read_png(a, wa, pa));
    ASSERT_TRUE(read_png(b, wb, pb));
    // Equal widths together with equal pixel buffers mean equal heights and identical pictures.
    EXPECT_EQ(wa, wb);
    EXPECT_TRUE(pa == pb);
}

TEST(CliScripts, BatchRunsScriptsOfEveryFile)
{
    const std::string one = write_file("morvane_batch_scripted.svg", k_scripted);
    const std::string two = write_file(
        "morvane_batch_looping.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect width='20' height='20' fill='red'/>"
        "<script>for (;;) {}</script></svg>");
    const std::string dir = temp("morvane_batch_scripts");
    std::string err;
    // Two jobs let both files run at once. Each output is named after its input file with ".png"
    // added, inside the --out-dir folder.
    ASSERT_EQ(run("--batch --scripts --jobs 2 --size 32 --out-dir '" + dir + "' '" + one + "' '" + two + "'", err), 0)
        << err;
    EXPECT_EQ(pixel_at(dir + "/morvane_batch_scripted.svg.png", 16, 16), k_blue);
    // The endless loop was stopped and the document drawn as it stood.
    EXPECT_EQ(pixel_at(dir + "/morvane_batch_looping.svg.png", 16, 16), k_red);
    // The two files' messages may arrive in either order, so each is searched for rather than
    // compared as a whole.
    EXPECT_NE(err.find(two + ": scripts stopped: they ran for more than 2 s\n"), std::string::npos) << err;
    EXPECT_NE(err.find(one + ": script error at line 4"), std::string::npos) << err;
}

TEST(CliScripts, ExtractNeverRunsScripts)
{
    // The module's drawing code, in process: the script that would turn the
    // square blue does not run, and no DOM or script engine is made for it.
    const std::string in = write_file(
        "morvane_extract_scripted.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect width='20' height='20' fill='red'/>"
        "<script>var c = document.createElementNS('http://www.w3.org/2000/svg', 'rect');"
        "c.setAttribute('width', 20); c.setAttribute('height', 20); c.setAttribute('fill', 'blue');"
        "document.documentElement.appendChild(c);</script></svg>");
    std::u16string why;
    // The path is widened byte by byte into char16_t for the call.
    const std::u16string path(in.begin(), in.end());
    // The module's drawing code is called in this process at 24 x 24. why receives a reason when
    // no bitmap is made.
    HBITMAP bitmap = morvane::shell::render_thumbnail(path, 24, 24, why);
    ASSERT_NE(bitmap, nullptr);
    morvane::platform::bitmap_pixels pixels;
    ASSERT_TRUE(morvane::platform::read_bitmap_rgba(bitmap, pixels));
    // The bitmap is released once its pixels have been copied out.
    DeleteObject(bitmap);
    // (12 * width + 12) * 4 is the first byte of the centre pixel of the 24 x 24 picture.
    const std::uint8_t* p = pixels.rgba.data() + (12 * pixels.width + 12) * 4;
    EXPECT_EQ((rgba{p[0], p[1], p[2], p[3]}), k_red);
}

} // namespace
