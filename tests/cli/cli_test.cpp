// Runs the built morvane-thumb as a user would and checks its exit status,
// its one-line messages and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Exit status, error text and standard output of one run. status is -1 when the program could not
// be started or did not exit normally.
struct result {
    int status;
    std::string err;
    std::string out;
};

std::string temp(const std::string& name) { return ::testing::TempDir() + name; }

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Standard output comes back through a pipe and standard error goes to a file for each process;
// the file's name is quoted, so a temporary folder with spaces still works.
result run(const std::string& args)
{
    // Per process: ctest runs the cases of this file in parallel.
    const std::string err_path = temp("morvane_cli_stderr_" + std::to_string(getpid()) + ".txt");
    const std::string command = std::string(MORVANE_BINARY_DIR) + "/morvane-thumb " + args + " 2>" + quote(err_path);
    result r{};
    FILE* pipe = popen(command.c_str(), "r");
    // popen fails only when it cannot start the shell; that case comes back as status -1 with
    // empty text.
    if (!pipe) return {-1, "", ""};
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(err_path);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    return r;
}

std::string write(const std::string& name, const std::string& content)
{
    const std::string path = temp(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads four bytes as a big-endian number, the byte order PNG uses. The first byte is widened to
// 32 bits before its shift by 24, so a high byte does not shift into the sign bit of an int.
// Example: 00 00 00 40 gives 64.
std::uint32_t be32(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<unsigned char>(s[at + 1]) << 16 | static_cast<unsigned char>(s[at + 2]) << 8 |
           static_cast<unsigned char>(s[at + 3]);
}

int line_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// An empty 10 x 10 drawing; these tests check sizes and messages, not pixels.
constexpr char k_svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";

TEST(Cli, WritesAnRgbaPngOfTheRequestedSize)
{
    struct item {
        std::string options;
        std::uint32_t width, height;
    };
    // No size option at all must give 256 x 256.
    const item cases[] = {{"--size 64", 64, 64}, {"", 256, 256}, {"--width 40 --height 12", 40, 12}};
    const std::string in = write("morvane_cli_in.svg", k_svg);
    for (const item& c : cases) {
        const std::string out = temp("morvane_cli_out.png");
        std::remove(out.c_str());
        const result r = run(c.options + " " + quote(in) + " " + quote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string png = read(out);
        // 33 bytes are the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13
        // of data and 4 of CRC.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // The width and height sit at offsets 16 and 20, right after the chunk type.
        EXPECT_EQ(be32(png, 16), c.width);
        EXPECT_EQ(be32(png, 20), c.height);
        EXPECT_EQ(png[24], 8); // bit depth
        EXPECT_EQ(png[25], 6); // RGBA
    }
}

TEST(Cli, FailuresGiveOneLineAndAStatus)
{
    const std::string out = temp("morvane_cli_fail.png");
    const std::string svg = write("morvane_cli_ok.svg", k_svg);
    struct item {
        std::string args;
        int status;
        std::string message_part;
    };
    // Status 1 is expected when the program fails at its work and status 2 when the command line
    // is wrong. Every message must be one line and start with the program's name.
    const item cases[] = {
        {quote(temp("morvane_cli_missing.svg")) + " " + quote(out), 1, "morvane_cli_missing.svg: file not found"},
        {quote(write("morvane_cli_empty.svg", "")) + " " + quote(out), 1, "not well-formed XML (no element found)"},
        {quote(::testing::TempDir()) + " " + quote(out), 1, "not a readable file"},
        {quote(write("morvane_cli_big.svg", std::string(4194304, ' '))) + " " + quote(out), 1,
         "file too large: 4194304 bytes"},
        {quote(write("morvane_cli_bad.svg", "<svg><g></svg>")) + " " + quote(out), 1,
         "not well-formed XML (mismatched tag) at line 1, column 10"},
        {quote(svg) + " " + quote(temp("no_such_dir/x.png")), 1, "x.png: cannot write"},
        {"--size 0 " + quote(svg) + " " + quote(out), 2, "--size: expected a whole number"},
        {"--size -3 " + quote(svg) + " " + quote(out), 2, "--size: expected a whole number"},
        {"--size 12abc " + quote(svg) + " " + quote(out), 2, "--size"},
        {"--size 99999999999 " + quote(svg) + " " + quote(out), 2, "--size"},
        {"--size " + quote(svg) + " " + quote(out), 2, "--size"},
        {"--width 10 " + quote(svg) + " " + quote(out), 2, "--width: needs its partner"},
        {"--size 10 --height 10 " + quote(svg) + " " + quote(out), 2, "cannot be combined"},
        {quote(svg), 2, "expected IN and OUT"},
        {"", 2, "missing IN and OUT"},
        {"--frobnicate " + quote(svg) + " " + quote(out), 2, "--frobnicate: unknown option"},
        {"register", 2, "--hive FILE is required"},
        {"register --hive", 2, "unexpected argument"},
    };
    for (const item& c : cases) {
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("morvane-thumb: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    }
}

// One file is drawn by the module's code inside the program, so a copy of
// the program with no module beside it makes the same picture; --batch
// still goes through the module and says so when it is missing. A program
// linked statically hands --batch to the complete program, which it then
// names as missing.
TEST(Cli, OneFileNeedsNoModule)
{
    // The program and the system library it links, without the module
    // (the build tree's program finds its libraries beside it).
    const std::string copy = temp("morvane_cli_alone"), system_library = temp("libmorvane-system.so");
    for (const auto& [name, to_path] : {std::pair<std::string, std::string>{"morvane-thumb", copy},
                                        {"libmorvane-system.so", system_library}}) {
        std::ifstream from(std::string(MORVANE_BINARY_DIR) + "/" + name, std::ios::binary);
        std::ofstream to(to_path, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
    }
    // The copied file does not keep the original's permissions, so it is made executable before it
    // is run.
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    const std::string in = write("morvane_cli_alone.svg",
                                 "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 4'>"
                                 "<circle cx='2' cy='2' r='1.5' fill='teal'/></svg>");
    const std::string by_build = temp("morvane_cli_alone_build.png"), by_copy = temp("morvane_cli_alone_copy.png");
    const result built = run("--size 48 " + quote(in) + " " + quote(by_build));
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string command = quote(copy) + " --size 48 " + quote(in) + " " + quote(by_copy);
    // std::system returns 0 only when the program exited normally with status 0, so the raw value
    // is compared directly.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read(by_copy), read(by_build));

    // --batch run by the lone copy must fail with status 1 and one line that names what is
    // missing.
    const std::string batch = quote(copy) + " --batch --out-dir " + quote(temp("morvane_cli_alone_dir")) + " " +
                              quote(in) + " 2>" + quote(temp("morvane_cli_alone.err"));
    const int raw = std::system(batch.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
#if defined(MORVANE_STATIC_START)
    const char* missing = "morvane-thumb-full: cannot start";
#else
    const char* missing = "morvane-shell.so";
#endif
    const std::string err = read(temp("morvane_cli_alone.err"));
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The copies are removed so that later runs start without them.
    std::remove(copy.c_str());
    std::remove(system_library.c_str());
}

#if defined(MORVANE_STATIC_START)
// The statically linked program hands what needs a shared object to the
// complete program: text (the font library), seen before any work in a plain
// file and at the first font in gzip data; a character set from the C
// library's modules; standard input, which cannot be read twice. Each makes
// the complete program's picture. A lone copy of the program, with nothing to
// hand over to, says so in one line and writes nothing.
TEST(Cli, StaticProgramHandsOverWhatNeedsSharedObjects)
{
    const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                             "<text y='15' font-size='14'>Aa</text></svg>";
    const std::string plain = write("morvane_cli_hand_text.svg", text);
    const std::string gzip = temp("morvane_cli_hand_text.svgz");
    // zlib writes the same text as gzip data, so the hand-over must also happen when the first
    // font is met after decompression.
    gzFile packed = gzopen(gzip.c_str(), "wb");
    ASSERT_NE(packed, nullptr);
    gzwrite(packed, text.data(), static_cast<unsigned>(text.size()));
    gzclose(packed);
    // The document declares a character set other than UTF-8 and contains one byte outside ASCII.
    const std::string latin = write("morvane_cli_hand_1252.svg",
                                    "<?xml version='1.0' encoding='windows-1252'?>"
                                    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                    "<rect width='10' height='10' fill='teal'/><desc>\x80</desc></svg>");
    // A copy placed away from the build folder, with no complete program beside it to hand work
    // to.
    const std::string alone = temp("morvane_cli_hand_alone");
    {
        std::ifstream from(std::string(MORVANE_BINARY_DIR) + "/morvane-thumb", std::ios::binary);
        std::ofstream to(alone, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
    }
    ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
    const std::string err_path = temp("morvane_cli_hand.err");
    const struct {
        const char* name;
        std::string in;
        bool from_standard_input;
    } cases[] = {
        {"text", plain, false},
        {"text in gzip data", gzip, false},
        {"windows-1252", latin, false},
        {"standard input", plain, true},
    };
    // The command reads from standard input when the case asks for it; otherwise the file is given
    // as IN. Standard error always goes to err_path, which the checks below read after each run.
    const auto status_of = [&](const std::string& program, const auto& c, const std::string& out) {
        const std::string command =
            quote(program) + " --size 48 " + (c.from_standard_input ? "- " : quote(c.in) + " ") + quote(out) +
            (c.from_standard_input ? " < " + quote(c.in) : "") + " 2>" + quote(err_path);
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    const std::string dir = MORVANE_BINARY_DIR;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string by_static = temp("morvane_cli_hand_static.png"), by_full = temp("morvane_cli_hand_full.png"),
                          by_alone = temp("morvane_cli_hand_alone.png");
        // Removing the lone copy's old output makes the stat check below mean that this run wrote
        // nothing.
        std::remove(by_alone.c_str());
        ASSERT_EQ(status_of(dir + "/morvane-thumb", c, by_static), 0) << read(err_path);
        ASSERT_EQ(status_of(dir + "/morvane-thumb-full", c, by_full), 0) << read(err_path);
        // Whatever the static program hands over must produce the same bytes as the complete
        // program itself.
        EXPECT_EQ(read(by_static), read(by_full));
        EXPECT_EQ(status_of(alone, c, by_alone), 1);
        const std::string err = read(err_path);
        EXPECT_NE(err.find("morvane-thumb-full: cannot start"), std::string::npos) << err;
        EXPECT_EQ(line_count(err), 1) << err;
        struct stat st {};
        // stat must fail: the lone copy left no output file behind.
        EXPECT_NE(stat(by_alone.c_str(), &st), 0);
    }
    std::remove(alone.c_str());
}
#endif

TEST(Cli, HelpAndVersion)
{
    const result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: morvane-thumb"), std::string::npos);
    const result version = run("--version");
    EXPECT_EQ(version.status, 0);
    // The version text must begin with the program's name and a space.
    EXPECT_EQ(version.out.rfind("morvane-thumb ", 0), 0u);
}

TEST(Cli, RegisterAndUnregisterAHive)
{
    const std::string hive = temp("morvane_cli_hive.reg");
    std::remove(hive.c_str());
    // Existing keys of other programs survive both directions.
    write("morvane_cli_hive.reg", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.svg\\OpenWithProgids]\n\"Other\"=\"\"\n");
    result r = run("register --hive " + quote(hive));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read(hive);
    // Registration adds a shellex key under .svgz whose default value names the program's class.
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\.svgz\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}]\n"
                        "@=\"{1B52685D-4B16-4b46-A0D7-D22C38502CA4}\""),
              std::string::npos);
    // The in-process server path must point into the build folder.
    EXPECT_NE(text.find("InprocServer32]\n@=\"" + std::string(MORVANE_BINARY_DIR)), std::string::npos);
    EXPECT_NE(text.find("\"ThreadingModel\"=\"Apartment\""), std::string::npos);
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\MWinShell.ExtThumbnail.1]"), std::string::npos);
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\AppID\\{8FC0658B-BB07-4D07-929B-E8119D8BD60A}]"), std::string::npos);
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\TypeLib\\{8F6FABD5-B387-4586-AA26-9D47A3F037E6}\\2.0]"),
              std::string::npos);
    EXPECT_NE(text.find("OpenWithProgids"), std::string::npos);

    r = run("unregister --hive " + quote(hive));
    ASSERT_EQ(r.status, 0) << r.err;
    text = read(hive);
    // After unregistering, none of the program's names or identifiers may remain.
    EXPECT_EQ(text.find("MWinShell"), std::string::npos);
    EXPECT_EQ(text.find("{1B52685D"), std::string::npos);
    EXPECT_EQ(text.find("{8FC0658B"), std::string::npos);
    // Parent keys shared with other programs, and the other program's OpenWithProgids entry, are
    // kept.
    for (const char* kept : {"[HKEY_CLASSES_ROOT\\.svg]", "[HKEY_CLASSES_ROOT\\.svgz]", "[HKEY_CLASSES_ROOT\\AppID]",
                             "OpenWithProgids"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;

    // Any file that does not start as a REGEDIT4 file is refused with status 1.
    write("morvane_cli_bad_hive.reg", "not a hive");
    r = run("register --hive " + quote(temp("morvane_cli_bad_hive.reg")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a REGEDIT4 file"), std::string::npos) << r.err;
    // A --module path that does not exist makes registration fail with a single line.
    r = run("register --hive " + quote(hive) + " --module " + quote(temp("no_module.so")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_count(r.err), 1) << r.err;
}

} // namespace
