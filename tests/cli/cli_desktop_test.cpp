// morvane-thumb as desktop thumbnail services and shell pipelines call it:
// the thumbnailer form (-s SIZE, file: URIs), standard input and output,
// --background, and the failures that must leave the output alone.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Names are appended directly to the test framework's temporary directory with no separator added,
// so every helper path and every expected message built from it depends on that concatenation.
std::string temp(const std::string& name) { return ::testing::TempDir() + name; }

// Wraps the text in single quotes for the shell that std::system runs; each embedded quote becomes
// '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'. Spaces, '#', '%' and newlines
// inside the quotes reach the program unchanged, which the odd file names below rely on.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Opens in binary mode and truncates, so the bytes land exactly as given, embedded NUL bytes
// included, and a rerun replaces the earlier content. Write errors are not checked; the returned
// path is used whether or not the write succeeded.
std::string write_file(const std::string& name, const std::string& content)
{
    const std::string path = temp(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

// Reads the whole file as raw bytes. A file that cannot be opened yields no characters, so it
// compares as an empty string rather than throwing.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// stat succeeds for any kind of entry, so a folder counts as existing just as a file does.
bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Filled by run; status stays -1 when the program did not end through a normal exit, a value no
// case expects, so a crash shows up as a mismatch.
struct result {
    int status = -1;
    std::string out; // standard output, bytes
    // Standard error text, read back from its capture file.
    std::string err;
};

// Runs the program with `args`, standard input from `input` when given.
result run(const std::string& args, const std::string& input = "")
{
    // The process id keeps test processes that run in parallel from sharing capture files; runs
    // within one process are sequential and reuse the same files, which each shell redirection
    // truncates.
    const std::string id = std::to_string(getpid());
    const std::string out_path = temp("morvane_desktop_stdout_" + id);
    const std::string err_path = temp("morvane_desktop_stderr_" + id);
    // The program is taken from MORVANE_BINARY_DIR rather than looked up on PATH.
    std::string command = std::string(MORVANE_BINARY_DIR) + "/morvane-thumb " + args;
    // An empty input leaves standard input inherited from the test process, so an empty document
    // cannot be fed through this helper.
    if (!input.empty()) command += " <" + quote(input);
    // Both streams go to files rather than a pipe, so PNG bytes on standard output are kept byte
    // for byte alongside the error text.
    command += " >" + quote(out_path) + " 2>" + quote(err_path);
    const int raw = std::system(command.c_str());
    result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Decoded pixels with four 8-bit channels per pixel and rows packed with no padding, as decode_png
// requests. at does no bounds check: in a 64-wide picture, (32, 16) starts at byte (16 * 64 + 32)
// * 4 = 4224.
struct picture {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgba;
    std::array<int, 4> at(png_uint_32 x, png_uint_32 y) const
    {
        const png_byte* p = rgba.data() + (y * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Uses libpng's simplified API. It returns false for bytes that are not a PNG, such as the empty
// output of a failed run, so callers can ASSERT on it.
bool decode_png(const std::string& bytes, picture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // The format is set after the header is read, so libpng converts whatever layout the file
    // stores into RGBA.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    // Sizing must follow the format change, because PNG_IMAGE_SIZE counts the channels of the
    // chosen format.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

// Counts newline characters: one message ending in '\n' counts as 1, while a message without a
// final newline counts as 0.
int line_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Percent-escapes what a file manager escapes in a file: URI.
std::string file_uri(const std::string& path)
{
    // Escapes use upper-case hex digits.
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Taking each byte as unsigned char keeps the shift positive for bytes above 127, so every
    // byte of a multi-byte letter becomes its own escape.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// The rectangle covers the whole drawing in full blue, so any pixel it touches has its blue
// channel at 255.
std::string rect_svg(int width, int height)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "'><rect width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "' fill='#00f'/></svg>";
}

TEST(CliDesktop, ThumbnailerFormFitsTheDrawingAndKeepsItsShape)
{
    // Each case gives the drawing's size and the accepted ranges of the picture's width and
    // height; the ranges allow for rounding of the margin.
    struct item {
        int width, height; // of the drawing
        png_uint_32 min_w, max_w, min_h, max_h;
    };
    // The module keeps a margin of 2 user units around the drawing, so a
    // 200 x 100 drawing in 64 pixels is about 33 rows tall.
    const item cases[] = {
        {200, 100, 64, 64, 31, 35},
        {100, 200, 31, 35, 64, 64},
        {50, 50, 64, 64, 64, 64},
        {1000, 10, 64, 64, 2, 4},
    };
    // Every case reuses the same input and output names and overwrites them, so each case runs on
    // its own rectangle.
    for (const item& c : cases) {
        const std::string in = write_file("morvane_desktop_shape.svg", rect_svg(c.width, c.height));
        const std::string out = temp("morvane_desktop_shape.png");
        // "-s 64" followed by IN and OUT is the thumbnailer form: the longer side of the picture
        // is 64 and the other side follows the drawing's shape.
        const result r = run("-s 64 " + quote(in) + " " + quote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        picture p;
        ASSERT_TRUE(decode_png(read_file(out), p));
        EXPECT_GE(p.width, c.min_w) << c.width << "x" << c.height;
        EXPECT_LE(p.width, c.max_w) << c.width << "x" << c.height;
        EXPECT_GE(p.height, c.min_h) << c.width << "x" << c.height;
        EXPECT_LE(p.height, c.max_h) << c.width << "x" << c.height;
        // The drawing stays centred: the middle is drawn (partly, for a line
        // thinner than a pixel).
        const std::array<int, 4> middle = p.at(p.width / 2, p.height / 2);
        // For the 1000 x 10 case the drawing is only 2 to 4 rows tall, so only a nonzero alpha is
        // required there, not full coverage.
        EXPECT_EQ(middle[2], 255);
        EXPECT_GT(middle[3], 0);
    }
}

TEST(CliDesktop, ThumbnailerFormDrawsAnEmptyDocumentWhole)
{
    // This document has no size and no content.
    const std::string in = write_file("morvane_desktop_empty.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    const std::string out = temp("morvane_desktop_empty.png");
    ASSERT_EQ(run("-s 48 " + quote(in) + " " + quote(out)).status, 0);
    picture p;
    ASSERT_TRUE(decode_png(read_file(out), p));
    // A document with no size still yields the full 48 x 48 square; it neither fails nor collapses
    // to nothing.
    EXPECT_EQ(p.width, 48u);
    EXPECT_EQ(p.height, 48u);
}

TEST(CliDesktop, FileUrisNameTheSameFileAsTheirPaths)
{
    // Spaces, '#', '%' and non-ASCII letters arrive escaped from a file manager.
    const std::string svg = rect_svg(30, 20);
    // The file name mixes spaces, '#', '%' and two-byte letters, each of which file_uri must
    // escape.
    const std::string path = write_file("morvane desktop #1 100% \xC3\xA9t\xC3\xA9.svg", svg);
    const std::string by_path = temp("morvane_desktop_by_path.png");
    const std::string by_uri = temp("morvane_desktop_by_uri.png");
    // The render by plain path is the reference that every URI spelling must reproduce.
    ASSERT_EQ(run("-s 40 " + quote(path) + " " + quote(by_path)).status, 0);
    const std::string forms[] = {file_uri(path), "file://localhost" + file_uri(path).substr(7),
                                 "FILE:" + file_uri(path).substr(7)};
    for (const std::string& uri : forms) {
        // Removing the previous output keeps a failed run from passing on the file an earlier
        // spelling left behind.
        std::remove(by_uri.c_str());
        const result r = run("-s 40 " + quote(uri) + " " + quote(by_uri));
        ASSERT_EQ(r.status, 0) << uri << "\n" << r.err;
        // Byte equality also needs the program to write identical bytes for identical drawings.
        EXPECT_EQ(read_file(by_uri), read_file(by_path)) << uri;
    }
}

TEST(CliDesktop, StandardInputAndOutput)
{
    const std::string svg = write_file("morvane_desktop_stdin.svg", rect_svg(10, 10));
    // "-" as IN reads the document from standard input, and "-" as OUT writes the PNG to standard
    // output.
    const result r = run("--size 24 - -", svg);
    ASSERT_EQ(r.status, 0) << r.err;
    // Anything on standard error would mean a message came alongside the PNG, so none is allowed.
    EXPECT_EQ(r.err, "");
    picture p;
    ASSERT_TRUE(decode_png(r.out, p));
    EXPECT_EQ(p.width, 24u);
    EXPECT_EQ(p.height, 24u);

    // A file into standard output, and standard input into a file: the same bytes.
    const result to_stdout = run("--size 24 " + quote(svg) + " -");
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    const std::string out = temp("morvane_desktop_from_stdin.png");
    // Standard input goes in and the PNG goes to a file; with the check on r.out, all three routes
    // must give identical bytes.
    ASSERT_EQ(run("--size 24 - " + quote(out), svg).status, 0);
    EXPECT_EQ(read_file(out), to_stdout.out);
    EXPECT_EQ(r.out, to_stdout.out);

    // Standard input is a document of its own: an svg without namespace
    // declarations still reads as SVG, as a .svg file does.
    const std::string bare = write_file("morvane_desktop_bare.svg", "<svg width='4' height='4'><rect width='4' "
                                                                    "height='4' fill='red'/></svg>");
    const result drawn = run("--size 8 - -", bare);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    ASSERT_TRUE(decode_png(drawn.out, p));
    // The 4 x 4 drawing scaled into 8 x 8 fills the whole picture, so (4, 4) must be fully opaque
    // red.
    EXPECT_EQ(p.at(4, 4), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(CliDesktop, BackgroundFillsBehindThePicture)
{
    // A half-transparent red square with nothing around it: the fill shows
    // around it and blends under it.
    const std::string in = write_file("morvane_desktop_bg.svg",
                                      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                      "<rect width='10' height='10' fill='red' fill-opacity='0.5'/></svg>");
    // band is the expected colour of column 0, which lies beside the square once it is fitted into
    // the 40 x 20 picture; middle is the centre, where the half-transparent red lies over the
    // fill.
    struct item {
        std::string colour;
        std::array<int, 4> band, middle; // band: beside the square drawing in the wide picture
    };
    // Half of 255 blends to about 127. Over white that gives (255, 127, 127), and over green it
    // gives (127, 127, 0). With "none" the red keeps alpha 127 and column 0 stays fully
    // transparent.
    const item cases[] = {
        {"white", {255, 255, 255, 255}, {255, 127, 127, 255}},
        {"#00FF00", {0, 255, 0, 255}, {127, 127, 0, 255}},
        {"rgb(0, 0, 255)", {0, 0, 255, 255}, {127, 0, 127, 255}},
        {"none", {-1, -1, -1, 0}, {255, 0, 0, 127}},
    };
    for (const item& c : cases) {
        const result r = run("--width 40 --height 20 --background " + quote(c.colour) + " " + quote(in) + " -");
        ASSERT_EQ(r.status, 0) << c.colour << "\n" << r.err;
        picture p;
        ASSERT_TRUE(decode_png(r.out, p));
        // A transparent pixel's colour is no one's business (-1).
        for (int i = 0; i < 4; ++i) {
            // Channels marked -1 are skipped, so only the alpha of a transparent band is compared.
            if (c.band[i] >= 0) {
                EXPECT_EQ(p.at(0, 10)[i], c.band[i]) << c.colour << " channel " << i;
            }
        }
        const std::array<int, 4> m = p.at(20, 10);
        // A tolerance of 2 absorbs rounding of the 0.5 opacity, which may come out as 127 or 128.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(m[i], c.middle[i], 2) << c.colour << " channel " << i;
    }
}

TEST(CliDesktop, FailuresGiveOneLineAndLeaveTheOutputAlone)
{
    const std::string svg = write_file("morvane_desktop_ok.svg", rect_svg(10, 10));
    const std::string broken = write_file("morvane_desktop_broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><g>");
    // A short .svgz file that the program must report as corrupt.
    const std::string corrupt = write_file("morvane_desktop_corrupt.svgz", std::string("\x1f\x8b\x08\x00", 4) + "junk");
    const std::string out = temp("morvane_desktop_fail.png");
    struct item {
        std::string args;
        int status;
        std::string message_part;
    };
    // Status 1 is expected for an input or document that cannot be read or drawn, and status 2 for
    // a command line that is wrong. OUT is appended to every args string.
    const item cases[] = {
        {"-s 64 " + quote(temp("morvane_desktop_missing.svg")), 1, "file not found"},
        {"-s 64 " + quote(file_uri(temp("morvane_desktop_missing.svg"))), 1, "file not found"},
        {"-s 64 " + quote(::testing::TempDir()), 1, "not a readable file"},
        {"-s 64 http://example.com/a.svg", 1, "http://example.com/a.svg: unsupported URI scheme 'http:'"},
        {"-s 64 " + quote("file://elsewhere" + svg), 1, "names another host ('elsewhere')"},
        {"-s 64 file:relative.svg", 1, "not an absolute file: URI"},
        {"-s 64 " + quote(file_uri(svg) + "%2"), 1, "bad percent escape"},
        {"-s 64 " + quote(file_uri(svg) + "%00.svg"), 1, "bad percent escape"},
        {"-s 64 " + quote(file_uri(svg) + "#frag"), 1, "a query or a fragment"},
        {"-s 64 " + quote(broken), 1, "not well-formed XML"},
        {"-s 64 " + quote(corrupt), 1, "corrupt"},
        {"-s 0 " + quote(svg), 2, "-s: expected a whole number from 1 to 16384, got '0'"},
        {"-s 100000 " + quote(svg), 2, "-s: expected a whole number from 1 to 16384, got '100000'"},
        {"-s 64 --size 32 " + quote(svg), 2, "--size: cannot be combined with -s"},
        {"-s 64 --width 32 --height 32 " + quote(svg), 2, "-s: cannot be combined with --width/--height"},
        {"--background " + quote("not a colour") + " " + quote(svg), 2, "--background: not a colour"},
        {"--background currentColor " + quote(svg), 2, "--background: not a colour"},
        {"-s 64 " + quote(temp("morvane\ndesktop\nmissing.svg")), 1, "file not found"},
    };
    for (const item& c : cases) {
        // The output file a thumbnail service made for the answer: untouched.
        write_file("morvane_desktop_fail.png", "placeholder");
        const result r = run(c.args + " " + quote(out));
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        // rfind with position 0 matches only at the start, which makes it a prefix test.
        EXPECT_EQ(r.err.rfind("morvane-thumb: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(read_file(out), "placeholder") << c.args;
    }

    // --background comes last with no value after it.
    const result no_colour = run(quote(svg) + " " + quote(out) + " --background");
    EXPECT_EQ(no_colour.status, 2);
    EXPECT_NE(no_colour.err.find("--background: missing value"), std::string::npos) << no_colour.err;

    // 4194304 spaces fed through standard input must be refused; the message names "standard
    // input" in place of a path, and nothing reaches standard output.
    const result big = run("--size 8 - -", write_file("morvane_desktop_big.svg", std::string(4194304, ' ')));
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.err.find("standard input: file too large"), std::string::npos) << big.err;
    EXPECT_EQ(big.out, "");
    const result bad_stdin = run("--size 8 - -", broken);
    EXPECT_EQ(bad_stdin.status, 1);
    EXPECT_NE(bad_stdin.err.find("standard input: not well-formed XML"), std::string::npos) << bad_stdin.err;
    EXPECT_EQ(bad_stdin.out, "");
}

TEST(CliDesktop, OutputPlacesThatCannotBeWritten)
{
    const std::string svg = write_file("morvane_desktop_out.svg", rect_svg(10, 10));
    struct item {
        std::string out;
        std::string message_part;
    };
    // The cases are a missing parent folder, an existing folder, a name ending in '/', and a path
    // that treats the svg file as its parent folder.
    const item cases[] = {
        {temp("morvane_no_such_folder/x.png"), "does not exist"},
        {::testing::TempDir(), "is a folder"},
        {temp("morvane_desktop_out_dir/"), "is a folder"},
        {svg + "/x.png", "is not a folder"},
    };
    for (const item& c : cases) {
        const result r = run("-s 16 " + quote(svg) + " " + quote(c.out));
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    }
    // The program must not create the missing parent folder while it fails.
    EXPECT_FALSE(exists(temp("morvane_no_such_folder")));
}

TEST(CliDesktop, HelpNamesEveryOptionWithItsDefault)
{
    const result r = run("--help");
    ASSERT_EQ(r.status, 0);
    for (const char* option : {"-s SIZE", "--size N", "--width W", "--height H", "--viewport", "--background COLOR",
                               "--batch", "--out-dir DIR", "--jobs J", "--hive FILE", "--module PATH", "--help",
                               "--version", "file: URI", "standard input", "standard output"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // Help must state the fallback values, not only name the options.
    for (const char* fallback : {"(default: 256)", "(default: none, transparent)", "(default: one per available core)"})
        EXPECT_NE(r.out.find(fallback), std::string::npos) << fallback;
}

} // namespace
