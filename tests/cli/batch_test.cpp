// morvane-thumb --batch run as a user runs it: what it writes, how it reports
// failures, and that the number of threads changes nothing in the output.
#include <gtest/gtest.h>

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

struct result {
    int status;
    std::string err;
    std::string out;
};

// The prefix also reaches the output names: "doc3.svg" becomes the input "morvane_batch_doc3.svg",
// whose picture the tests expect as "morvane_batch_doc3.svg.png".
std::string temp(const std::string& name) { return ::testing::TempDir() + "morvane_batch_" + name; }

// Wraps the text in single quotes for the shell; an embedded quote becomes '\'' (close, escaped
// quote, reopen), so a'b gives 'a'\''b'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A missing or unreadable file yields an empty string, which the tests use to check that no
// picture was written.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program through the shell: stdout is read from the pipe, while stderr goes to a file
// and is read back after the process ends.
result run(const std::string& args)
{
    // The process id in the name keeps test processes that run at once from writing the same
    // stderr file.
    const std::string err_path = temp("stderr_" + std::to_string(getpid()) + ".txt");
    const std::string command =
        std::string(MORVANE_BINARY_DIR) + "/morvane-thumb --batch " + args + " 2>" + quote(err_path);
    result r{};
    FILE* pipe = popen(command.c_str(), "r");
    // A failed popen gives status -1, which no test expects, with both outputs empty.
    if (!pipe) return {-1, "", ""};
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    // A child killed by a signal also maps to -1, so only a normal exit can match an expected
    // status.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Read only after pclose has waited for the child, so stderr is complete.
    r.err = read(err_path);
    return r;
}

// Truncates any earlier file of that name; the stream closes as the function ends, so the content
// is on disk before a run reads it.
std::string write(const std::string& name, const std::string& content)
{
    const std::string path = temp(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

// A fresh empty directory.
std::string fresh_dir(const std::string& name)
{
    const std::string dir = temp(name);
    // Removes whatever an earlier run left, then recreates the directory; the mkdir result is not
    // checked.
    std::system(("rm -rf " + quote(dir)).c_str());
    mkdir(dir.c_str(), 0777);
    return dir;
}

// The last line counts even without a trailing newline, and empty text gives no lines, so a silent
// stderr has size 0.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Documents that must draw carry this namespace; the malformed ones in the failure tests do
// without it.
const std::string k_ns = "xmlns='http://www.w3.org/2000/svg'";

// Tests run as separate processes at once: each gives its documents its own prefix.
std::vector<std::string> sample_documents(int count, const std::string& prefix = "doc")
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        // Size, rectangle width and fill vary with i, so every picture differs from the one
        // before: i = 0 is 10 by 30 with a 3-wide #0a9 rectangle, i = 1 is 11 by 29 with a 4-wide
        // #c06 one.
        const std::string svg = "<svg " + k_ns + " width='" + std::to_string(10 + i) + "' height='" +
                                std::to_string(30 - i) + "'><rect x='1' y='2' width='" + std::to_string(3 + i) +
                                "' height='4' fill='#" + (i % 2 ? "c06" : "0a9") + "'/><circle r='3' cx='5' cy='5'/></svg>";
        paths.push_back(write(prefix + std::to_string(i) + ".svg", svg));
    }
    return paths;
}

TEST(CliBatch, OneThreadAndFourWriteTheSameFiles)
{
    const std::vector<std::string> inputs = sample_documents(12);
    std::string args;
    for (const std::string& in : inputs) args += " " + quote(in);
    // Thumbnails through the module, and the --viewport pictures of the engine.
    for (const std::string mode : {"", "--viewport "}) {
        const std::string one = fresh_dir("one");
        // Not created here; the run must create it, and the trailing slash only doubles the slash
        // in the joined names.
        const std::string four = temp("four/"); // created by the run, trailing slash allowed
        std::system(("rm -rf " + quote(four)).c_str());

        const result a = run(mode + "--size 40 --jobs 1 --out-dir " + quote(one) + args);
        ASSERT_EQ(a.status, 0) << mode << a.err;
        EXPECT_EQ(a.err, ""); // no progress line when stderr is not a terminal
        // Same options in another order, so the comparison also covers option order.
        const result b = run("--jobs 4 --out-dir " + quote(four) + " --size 40 " + mode + args);
        ASSERT_EQ(b.status, 0) << mode << b.err;
        EXPECT_EQ(b.err, "");
        std::string previous;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "/morvane_batch_doc" + std::to_string(i) + ".svg.png";
            const std::string png = read(one + name);
            ASSERT_GT(png.size(), 24u) << mode << name;
            EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
            // A PNG's IHDR width and height sit at bytes 16 to 23 as big-endian 32-bit values;
            // 0x28 is 40.
            EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x28\0\0\0\x28", 8)) << "40 x 40";
            EXPECT_EQ(png, read(four + name)) << mode << name;
            // Only neighbouring pictures are compared, which the alternating colours and growing
            // sizes make distinct.
            EXPECT_NE(png, previous) << mode << name << ": the documents differ, so do their pictures";
            previous = png;
        }
        const std::vector<std::string> summary = lines(a.out);
        ASSERT_EQ(summary.size(), 1u) << a.out;
        // rfind at position 0 returning 0 means the summary starts with this text.
        EXPECT_EQ(summary[0].rfind("morvane-thumb: 12 files: 12 written to " + one + ", 0 failed; ", 0), 0u)
            << a.out;
        EXPECT_NE(a.out.find(" on 1 thread, median "), std::string::npos) << a.out;
        EXPECT_NE(b.out.find(" on 4 threads, median "), std::string::npos) << b.out;
    }
}

TEST(CliBatch, FailuresAreReportedAndTheRestIsWritten)
{
    const std::string dir = fresh_dir("failures");
    const std::string good = write("good.svg", "<svg " + k_ns + " width='4' height='4'/>");
    const std::string sub = fresh_dir("sub");
    // The same file name under another directory maps to the same output name as good, so the run
    // must refuse it rather than overwrite.
    const std::string twin = sub + "/morvane_batch_good.svg";
    std::ofstream(twin) << read(good);
    const std::string bad = write("bad.svg", "<svg><g></svg>");
    const std::string missing = temp("missing.svg");
    // 4194304 spaces, four MiB of content.
    const std::string big = write("big.svg", std::string(4194304, ' '));
    // No width or height, yet it is expected to be written.
    const std::string good2 = write("good2.svg", "<svg " + k_ns + "/>");

    const result r = run("--size 8 --out-dir " + quote(dir) + " " + quote(good) + " " + quote(bad) + " " +
                         quote(missing) + " " + quote(twin) + " " + quote(big) + " " + quote(good2));
    // Some inputs failed but the run completed: status 1, unlike the usage errors below, which
    // give 2.
    EXPECT_EQ(r.status, 1);
    struct expected {
        std::string file;
        std::string cause_part;
    };
    const expected failures[] = {
        {bad, "not well-formed XML (mismatched tag) at line 1, column 10"},
        {missing, "file not found"},
        {twin, "same output file " + dir + "/morvane_batch_good.svg.png as " + good},
        {big, "file too large"},
    };
    const std::vector<std::string> reported = lines(r.err);
    // Exactly one stderr line per failing input and nothing else.
    EXPECT_EQ(reported.size(), std::size(failures)) << r.err;
    for (const expected& f : failures) {
        const std::string head = "morvane-thumb: " + f.file + ": ";
        const auto line = std::find_if(reported.begin(), reported.end(),
                                       [&](const std::string& l) { return l.rfind(head, 0) == 0; });
        ASSERT_NE(line, reported.end()) << f.file << "\n" << r.err;
        EXPECT_NE(line->find(f.cause_part), std::string::npos) << *line;
    }
    // Six inputs: good and good2 written, the other four failed.
    EXPECT_NE(r.out.find(": 6 files: 2 written to " + dir + ", 4 failed; "), std::string::npos) << r.out;
    EXPECT_FALSE(read(dir + "/morvane_batch_good.svg.png").empty());
    EXPECT_FALSE(read(dir + "/morvane_batch_good2.svg.png").empty());
    // A document that fails to parse leaves no file behind.
    EXPECT_TRUE(read(dir + "/morvane_batch_bad.svg.png").empty());
}

// --timings: one JSON line per input in input order, whatever the number of
// threads; the in-process drawing makes the same files as the module.
TEST(CliBatch, TimingsGiveOneLinePerFile)
{
    // Its own prefix, so these inputs do not collide with sample_documents(12) run by another test
    // at the same time.
    const std::vector<std::string> inputs = sample_documents(5, "timed");
    const std::string bad = write("timed_bad.svg", "<svg><g></svg>");
    std::string args;
    for (const std::string& in : inputs) args += " " + quote(in);
    const std::string plain = fresh_dir("untimed");
    // Reference pictures from a run without --timings, to compare against the timed runs.
    ASSERT_EQ(run("--size 40 --jobs 1 --out-dir " + quote(plain) + args).status, 0);
    for (const char* jobs : {"1", "3"}) {
        const std::string dir = fresh_dir("timed");
        const std::string timings = temp("timings.jsonl");
        const result r = run("--size 40 --jobs " + std::string(jobs) + " --timings " + quote(timings) +
                             " --out-dir " + quote(dir) + args + " " + quote(bad));
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> got = lines(read(timings));
        // The failing document, given last, still gets a line.
        ASSERT_EQ(got.size(), inputs.size() + 1) << read(timings);
        for (std::size_t i = 0; i <= inputs.size(); ++i) {
            const std::string& line = got[i];
            const std::string file = i < inputs.size() ? inputs[i] : bad;
            EXPECT_EQ(line.rfind("{\"file\":\"" + file + "\",\"load_ms\":", 0), 0u) << line;
            for (const char* key : {"\"layout_ms\":", "\"render_ms\":", "\"encode_ms\":", "\"total_ms\":",
                                    "\"cpu_ms\":"})
                EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
            EXPECT_EQ(line.back(), '}');
            // Only the last line, for the malformed document, carries an error key.
            EXPECT_EQ(line.find("\"error\":") != std::string::npos, i == inputs.size()) << line;
        }
        EXPECT_NE(got.back().find("not well-formed XML"), std::string::npos) << got.back();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string name = "/morvane_batch_timed" + std::to_string(i) + ".svg.png";
            EXPECT_EQ(read(dir + name), read(plain + name)) << name;
        }
    }
    // A timings file that cannot be opened fails the run with status 1 and names the file.
    const result r = run("--timings " + quote(temp("no/such/dir/t.jsonl")) + " --out-dir " + quote(plain) + args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("t.jsonl: cannot write: "), std::string::npos) << r.err;
}

TEST(CliBatch, UsageAndOutputDirectoryErrors)
{
    const std::string svg = write("usage.svg", "<svg " + k_ns + "/>");
    const std::string dir = fresh_dir("usage");
    const std::string file_as_dir = write("plain_file", "x");
    struct item {
        std::string args;
        int status;
        std::string message_part;
    };
    // Each case is args, expected status and part of the message; argument mistakes give 2,
    // output-directory problems give 1.
    const item cases[] = {
        {quote(svg), 2, "--out-dir DIR is required"},
        {"--out-dir " + quote(dir), 2, "no input files"},
        {"--out-dir", 2, "--out-dir: missing value"},
        {"--jobs 0 --out-dir " + quote(dir) + " " + quote(svg), 2, "--jobs: expected a whole number from 1 to 256"},
        {"--jobs 257 --out-dir " + quote(dir) + " " + quote(svg), 2, "--jobs"},
        {"--jobs two --out-dir " + quote(dir) + " " + quote(svg), 2, "--jobs"},
        {"--size 0 --out-dir " + quote(dir) + " " + quote(svg), 2, "--size"},
        {"--size 9 --width 9 --out-dir " + quote(dir) + " " + quote(svg), 2, "cannot be combined"},
        {"--height 9 --out-dir " + quote(dir) + " " + quote(svg), 2, "--height: needs its partner"},
        {"--fast --out-dir " + quote(dir) + " " + quote(svg), 2, "--fast: unknown option"},
        {"--timings '' --out-dir " + quote(dir) + " " + quote(svg), 2, "--timings: empty file name"},
        {"--out-dir " + quote(file_as_dir) + " " + quote(svg), 1, file_as_dir + ": not a directory"},
        {"--out-dir " + quote(temp("no/such/parent")) + " " + quote(svg), 1, "cannot create the directory"},
    };
    for (const item& c : cases) {
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // Every error is a single stderr line starting with the program name, and stdout stays
        // empty, so no summary is printed.
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("morvane-thumb: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
