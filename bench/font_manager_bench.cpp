// Glyph lookup and outline fetching through the font manager: warm (glyphs
// cached by the font), engine-cold (a new engine's font over glyphs the
// process already read) and process-cold (outlines read from the font file
// for the first time), on one thread and on several.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "fonts/font_manager.h"
#include "fonts/font_system.h"

using namespace morvane;

namespace {

base_font* make_font(font_manager& m, std::u16string_view family, double size = 16.0)
{
    base_font_face* face = m.face_for_name(family);
    font_request r;
    r.size = size;
    return face ? face->get_font(r) : nullptr;
}

const std::u16string k_text = u"The quick brown fox jumps over the lazy dog. 0123456789 ЖЗИЙ";

// Glyphs already in the font's cache: a hash lookup per character.
void BM_glyph_warm(benchmark::State& state)
{
    font_manager m;
    register_system_families(m);
    base_font* f = make_font(m, u"Arial");
    for (char16_t c : k_text) f->get_glyph(c);
    for (auto _ : state)
        for (char16_t c : k_text) benchmark::DoNotOptimize(f->get_glyph(c));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_text.size()));
}
BENCHMARK(BM_glyph_warm)->ThreadRange(1, 2);

// What every thumbnail pays: a new engine's manager, face and font, and its
// glyphs copied out of the process's shared cache.
void BM_glyph_engine_cold(benchmark::State& state)
{
    {
        font_manager warm;
        register_system_families(warm);
        base_font* f = make_font(warm, u"Arial");
        for (char16_t c : k_text) f->get_glyph(c);
    }
    for (auto _ : state) {
        font_manager m;
        register_system_families(m);
        base_font* f = make_font(m, u"Arial");
        for (char16_t c : k_text) benchmark::DoNotOptimize(f->get_glyph(c));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_text.size()));
}
BENCHMARK(BM_glyph_engine_cold)->ThreadRange(1, 2);

// Registering the installed families with a new engine's manager alone.
void BM_register_system_families(benchmark::State& state)
{
    for (auto _ : state) {
        font_manager m;
        register_system_families(m);
        benchmark::DoNotOptimize(m.default_face());
    }
}
BENCHMARK(BM_register_system_families);

// Outlines read from the file for the first time: every iteration asks for
// an ideograph nobody asked for before (the process cache keeps them).
void BM_outline_process_cold(benchmark::State& state)
{
    static std::atomic<std::uint32_t> next{0x4E00};
    font_manager m;
    register_system_families(m);
    base_font* f = make_font(m, u"VL Gothic");
    if (!f || !f->m_valid) {
        state.SkipWithError("VL Gothic is not installed");
        return;
    }
    for (auto _ : state) {
        const std::uint32_t code = next++;
        if (code > 0x9FA5) {
            state.SkipWithError("ran out of fresh ideographs");
            break;
        }
        benchmark::DoNotOptimize(f->get_glyph(code));
    }
}
BENCHMARK(BM_outline_process_cold)->Iterations(4000);

// Per-character fallback once the fallback face is known: Arial has no kana.
void BM_glyph_fallback_engine_cold(benchmark::State& state)
{
    const std::u16string kana = u"あいうえおかきくけこさしすせそたちつてと";
    for (auto _ : state) {
        font_manager m;
        register_system_families(m);
        base_font* f = make_font(m, u"Arial");
        for (char16_t c : kana) benchmark::DoNotOptimize(f->get_glyph(c));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kana.size()));
}
BENCHMARK(BM_glyph_fallback_engine_cold);

void BM_kerning_warm(benchmark::State& state)
{
    font_manager m;
    register_system_families(m);
    base_font* f = make_font(m, u"Arial");
    for (auto _ : state) {
        double kx = 0, ky = 0;
        for (std::size_t i = 1; i < k_text.size(); ++i) f->get_kerning(k_text[i - 1], k_text[i], kx, ky);
        benchmark::DoNotOptimize(kx);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_text.size() - 1));
}
BENCHMARK(BM_kerning_warm);

} // namespace

BENCHMARK_MAIN();
