// Throughput of the hot value grammars: path data and points. Bytes are
// counted as characters of the attribute text (one byte each in the file).
#include "svg/svg_values.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

using namespace morvane;
using namespace morvane::svg;

namespace {

// Each char becomes one char16_t. That is enough here because every generated text is ASCII:
// letters, digits, signs, dots, commas and spaces.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Numbers as drawing tools write them: a few integer digits, up to 3 decimals.
std::string number(std::mt19937& rng)
{
    char buf[32];
    // rng() % 2000000 minus 1000000 spans -1000000..999999, and dividing by 1000 gives -1000 to
    // 999.999. For example, a draw of 1234567 gives 234.567. %g drops trailing zeros, so 12.5
    // prints as "12.5".
    const double v = static_cast<double>(static_cast<int>(rng() % 2000000) - 1000000) / 1000.0;
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::u16string make_path(std::size_t size)
{
    std::mt19937 rng(1);
    std::string s;
    // The loop stops only after a segment crosses size, so the string overshoots by at most one
    // segment. Even a cubic's six numbers stay well under 200 characters, so the string is not
    // reallocated.
    s.reserve(size + 200);
    s += "M" + number(rng) + "," + number(rng);
    static const char* const k_segments[] = {"L", "l", "C", "c", "Q", "s", "h", "v", "A", "z"};
    // The number count for each entry of k_segments. A (8) and z (9) are written by their own
    // branches, hence 0.
    static const int k_args[] = {2, 2, 6, 6, 4, 4, 1, 1, 0, 0};
    while (s.size() < size) {
        const int k = static_cast<int>(rng() % 10);
        s += k_segments[k];
        // Arcs get fixed radii 10,20, rotation 30 and flags 0,1, with only the end point random.
        if (k == 8) {
            s += "10,20 30 0,1 " + number(rng) + "," + number(rng);
        } else if (k == 9) {
            // A new subpath's move follows each z, so the next command has a start point.
            s += "M" + number(rng) + " " + number(rng);
        } else {
            for (int i = 0; i < k_args[k]; ++i) {
                const std::string n = number(rng);
                // A space separates numbers only when the next one lacks a minus sign, because a
                // leading minus itself ends the previous number. This exercises the compact form
                // drawing tools write.
                if (i && n[0] != '-') s += ' ';
                s += n;
            }
        }
    }
    return widen(s);
}

std::u16string make_points(std::size_t count)
{
    std::mt19937 rng(2);
    std::string s;
    // Each point is "x,y " with a trailing space, so the text also ends in a space.
    for (std::size_t i = 0; i < count; ++i) s += number(rng) + "," + number(rng) + " ";
    return widen(s);
}

void bm_path_data_1mb(benchmark::State& state)
{
    const std::u16string text = make_path(1 << 20);
    byte_buffer out;
    for (auto _ : state) {
        out.clear();
        const char16_t* p = text.data();
        parse_path_data(p, text.data() + text.size(), out);
        // This keeps the parse result observable so the whole loop body cannot be dropped.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void bm_points_100k(benchmark::State& state)
{
    const std::u16string text = make_points(100000);
    byte_buffer out;
    for (auto _ : state) {
        out.clear();
        const char16_t* p = text.data();
        parse_points(p, text.data() + text.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Seventeen-digit numbers take the exact big-integer path.
void bm_numbers_17_digits(benchmark::State& state)
{
    std::mt19937_64 rng(3);
    std::string s;
    for (int i = 0; i < 10000; ++i) {
        char buf[40];
        // Values are up to 1000000006 / 7919, printed with 17 significant digits and a space after
        // each.
        std::snprintf(buf, sizeof buf, "%.17g ", static_cast<double>(rng() % 1000000007) / 7919.0);
        s += buf;
    }
    const std::u16string text = widen(s);
    std::vector<double> out;
    for (auto _ : state) {
        out.clear();
        const char16_t* p = text.data();
        parse_number_list(p, text.data() + text.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(bm_path_data_1mb)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_points_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_numbers_17_digits)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
