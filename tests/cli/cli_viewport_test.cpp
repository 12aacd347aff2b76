// The --viewport mode of morvane-thumb: output shape, failures, and the
// picture of a small document fitted and centred.
#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

namespace {

// The name is appended directly, so the file lands inside the test temporary directory only
// because gtest's TempDir ends with a separator.
std::string temp(const std::string& name) { return ::testing::TempDir() + name; }

std::string write_file(const std::string& name, const std::string& content)
{
    const std::string path = temp(name);
    // Truncating matters because the fitting test writes each of its documents to the same file
    // name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

// Exit status and standard error of one run.
int run(const std::string& args, std::string& err)
{
    // Per process: ctest runs the cases of this file in parallel.
    const std::string err_path = temp("morvane_viewport_stderr_" + std::to_string(getpid()) + ".txt");
    // Standard error goes to a per-process file, and paths are single-quoted so the shell keeps
    // each one as a single word.
    const std::string command =
        std::string(MORVANE_BINARY_DIR) + "/morvane-thumb --viewport " + args + " 2>'" + err_path + "'";
    const int raw = std::system(command.c_str());
    std::ifstream in(err_path);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A run ended by a signal reports -1, which no test expects.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Decoded pixels, row by row, four bytes each; at does no bounds check, so in a 40-wide picture
// at(20, 5) reads bytes 900 to 903.
struct picture {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgba;
    std::array<int, 4> at(png_uint_32 x, png_uint_32 y) const
    {
        const png_byte* p = rgba.data() + (y * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

bool read_png(const std::string& path, picture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set after the header is read so that libpng converts whatever the file holds
    // into 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    // PNG_IMAGE_SIZE depends on the format, so this must follow it; the stride of 0 passed below
    // means tightly packed rows.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

TEST(CliViewport, WritesThePictureAtTheRequestedSize)
{
    const std::string in = write_file("morvane_viewport.svg",
                                      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                                      "<rect width='20' height='10' fill='#00ff00'/></svg>");
    const std::string out = temp("morvane_viewport.png");
    std::string err;
    // The input and output paths are single-quoted so the shell takes each one as a single word.
    ASSERT_EQ(run("--width 40 --height 40 '" + in + "' '" + out + "'", err), 0) << err;
    EXPECT_EQ(err, "");
    picture p;
    ASSERT_TRUE(read_png(out, p));
    EXPECT_EQ(p.width, 40u);
    EXPECT_EQ(p.height, 40u);
}

// A 2:1 document fitted into 40x40 becomes 40 by 20, and (40 - 20) / 2 = 10 rows of margin above
// it give rows 10 to 29.
TEST(CliViewport, DocumentSizeIsFittedAndCentred)
{
    // Each document is a 2:1 green band; in a 40x40 output it fills rows 10 to
    // 29, whether its size comes from width and height, from one of them and
    // the view box, or from the view box alone.
    const char* const roots[] = {
        "width='20' height='10'><rect width='20' height='10'",
        "width='20' viewBox='0 0 40 20'><rect width='40' height='20'",
        "height='10' viewBox='0 0 40 20'><rect width='40' height='20'",
        "viewBox='0 0 40 20'><rect width='40' height='20'",
    };
    const std::string out = temp("morvane_viewport_fit.png");
    for (const char* root : roots) {
        SCOPED_TRACE(root);
        // Each pass overwrites the same input file, so nothing from an earlier root remains.
        const std::string in = write_file("morvane_viewport_fit.svg",
                                          std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + root +
                                              " fill='#00ff00'/></svg>");
        std::string err;
        ASSERT_EQ(run("--width 40 --height 40 '" + in + "' '" + out + "'", err), 0) << err;
        picture p;
        ASSERT_TRUE(read_png(out, p));
        // Rows 11 and 28 lie inside the band and rows 5 and 34 outside it, clear of the edge rows
        // where antialiasing could blend colours.
        EXPECT_EQ(p.at(20, 5)[3], 0);
        EXPECT_EQ(p.at(20, 11), (std::array<int, 4>{0, 255, 0, 255}));
        EXPECT_EQ(p.at(20, 28), (std::array<int, 4>{0, 255, 0, 255}));
        EXPECT_EQ(p.at(20, 34)[3], 0);
    }
}

TEST(CliViewport, RelativeReferencesResolveAgainstARelativeInput)
{
    write_file("morvane_viewport_sheet.css", "rect { fill: #00ff00 }");
    write_file("morvane_viewport_styled.svg",
               "<?xml-stylesheet type='text/css' href='morvane_viewport_sheet.css'?>"
               "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
               "<rect width='10' height='10' fill='red'/></svg>");
    // Changing into the temporary directory makes the input path relative, so the stylesheet href
    // has to be resolved against the input's own directory.
    const std::string command = "cd '" + ::testing::TempDir() + "' && " + MORVANE_BINARY_DIR +
                                "/morvane-thumb --viewport --size 10 morvane_viewport_styled.svg morvane_viewport_styled.png";
    ASSERT_EQ(std::system(command.c_str()), 0);
    picture p;
    ASSERT_TRUE(read_png(temp("morvane_viewport_styled.png"), p));
    // Green shows that the sheet was found and that its rule overrode the red fill attribute.
    EXPECT_EQ(p.at(5, 5), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST(CliViewport, FailuresGiveOneLineAndAStatus)
{
    const std::string out = temp("morvane_viewport_fail.png");
    struct item {
        std::string in;
        std::string message_part;
    };
    // The three inputs are a path that does not exist, a directory and XML whose tags do not
    // match.
    const item cases[] = {
        {temp("morvane_viewport_missing.svg"), "file not found"},
        {::testing::TempDir(), "not a readable file"},
        {write_file("morvane_viewport_bad.svg", "<svg><g></svg>"), "not well-formed XML (mismatched tag) at line 1"},
    };
    for (const item& c : cases) {
        std::string err;
        // Each failure must exit with status 1 exactly.
        EXPECT_EQ(run("'" + c.in + "' '" + out + "'", err), 1) << c.in;
        // rfind at position 0 is a starts-with check for the program prefix.
        EXPECT_EQ(err.rfind("morvane-thumb: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message_part), std::string::npos) << err;
    }
}

} // namespace
