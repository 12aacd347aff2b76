/*
 * Tests font_manager and the font code under it. The manager maps family names, exact or loosely
 * matched, to integer handles; attaches resolvers that make and cache faces; falls back to a
 * default face; lets a family be claimed and released; and runs a deferred set-up on first lookup.
 * counting_resolver plays the resolver in the manager tests, and the glyph outline test
 * round-trips the byte encoding of outline segments. The system_fonts tests run against real
 * installed families: metrics, caching of font instances, shaping, blank and missing glyphs,
 * per-character fallback, name lists and kerning, and finally several managers on threads at once.
 */
#include "fonts/font_manager.h"

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <thread>
#include <vector>

#include "fonts/font_system.h"

namespace morvane {
namespace {

// A resolver whose faces make nothing, counting what it was asked.
class counting_resolver : public base_font_resolver {
public:
    // created counts every request, including those refused while refuse is set.
    int created = 0;
    bool refuse = false;
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        ++created;
        // A null face tells the manager this resolver could make nothing for the handle.
        return refuse ? nullptr : new base_font_face(manager, this, handle);
    }
};

TEST(font_manager, handles_and_aliases)
{
    font_manager m;
    const std::int32_t times = m.register_family(u"Times New Roman", true, true);
    // Handles are issued upward from 2, so Arial below gets 3.
    EXPECT_EQ(times, 2); // handle 1 is never issued
    // A false second argument only looks the name up; with the third argument true, spacing and
    // hyphen variants of an existing name find the same handle.
    EXPECT_EQ(m.register_family(u"TimesNewRoman", false, true), times);
    EXPECT_EQ(m.register_family(u"Times-New-Roman", false, true), times);
    EXPECT_EQ(m.register_family(u"TimesNewRoman", false, false), 0); // aliases not asked
    const std::int32_t arial = m.register_family(u"Arial", true, true);
    EXPECT_EQ(arial, 3);
    // Loose matching still compares case, so "arial" is not Arial, and creating it gives a new
    // handle.
    EXPECT_EQ(m.register_family(u"arial", false, true), 0); // exact names keep their case
    EXPECT_NE(m.register_family(u"arial", true, true), arial);
    EXPECT_EQ(m.family_name(times), u"Times New Roman");
    // An unknown handle gives an empty name.
    EXPECT_EQ(m.family_name(99), u"");
}

TEST(font_manager, faces_resolvers_and_default)
{
    font_manager m;
    counting_resolver first, second, refusing;
    refusing.refuse = true;
    const std::int32_t a = m.register_family(u"A", true, true);
    const std::int32_t b = m.register_family(u"B", true, true);
    const std::int32_t unserved = m.register_family(u"C", true, true);
    m.associate_resolver(a, &first);
    // The first resolver associated with a handle stays in place; a later association is ignored.
    m.associate_resolver(a, &second); // the first association stays
    m.associate_resolver(b, &refusing);
    EXPECT_EQ(m.face_for_handle(0), nullptr); // no default face yet

    base_font_face* face = m.face_for_handle(a);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->m_resolver, &first);
    // A repeated lookup returns the cached face without asking the resolver again, so created
    // stays 1.
    EXPECT_EQ(m.face_for_handle(a), face); // cached
    EXPECT_EQ(first.created, 1);
    m.set_default_face(face);

    EXPECT_EQ(m.face_for_handle(0), face);
    // Handles whose resolver refuses, or that have none, and unknown names all fall back to the
    // default face.
    EXPECT_EQ(m.face_for_handle(b), face);        // resolver made none
    EXPECT_EQ(m.face_for_handle(unserved), face); // no resolver
    EXPECT_EQ(m.face_for_name(u"nothing"), face);
    // find_face never falls back: it gives null when no face was made.
    EXPECT_EQ(m.find_face(unserved), nullptr);
    EXPECT_EQ(m.find_face(b), nullptr);

    m.reset();
    EXPECT_EQ(m.default_face(), nullptr);
    EXPECT_EQ(m.register_family(u"A", false, true), 0);
    // reset forgets names and the default face, leaving a default request of size 12 and weight
    // 400.
    EXPECT_EQ(m.default_request().size, 12.0);
    EXPECT_EQ(m.default_request().weight, 400);
}

TEST(font_manager, claimed_family_retires_the_old_face)
{
    font_manager m;
    counting_resolver system, document;
    const std::int32_t h = m.register_family(u"Family", true, true);
    m.associate_resolver(h, &system);
    base_font_face* old_face = m.face_for_handle(h);
    ASSERT_NE(old_face, nullptr);

    // A claim puts a second resolver in front of the family, so the next lookup makes a new face
    // from it.
    m.claim_family(h, &document);
    base_font_face* claimed = m.face_for_handle(h);
    ASSERT_NE(claimed, nullptr);
    EXPECT_EQ(claimed->m_resolver, &document);
    // The old face is retired rather than deleted, so its fields can still be read.
    EXPECT_EQ(old_face->m_handle, h); // retired, still alive

    // Only the claimant's release counts; the system resolver's release leaves the claim in place.
    m.release_family(h, &system); // not the claimant: nothing changes
    EXPECT_EQ(m.face_for_handle(h), claimed);
    m.release_family(h, &document);
    // The claimant's release restores the earlier resolver, and the next lookup gets a face from
    // it again.
    EXPECT_EQ(m.resolver_for(h), &system);
    EXPECT_EQ(m.face_for_handle(h)->m_resolver, &system);
}

// The deferred set-up (the system's families) runs once, before the first
// lookup that needs it, and never for names a document merely registers.
TEST(font_manager, deferred_setup_runs_on_first_lookup)
{
    using lookup = void (*)(font_manager&);
    struct item {
        const char* what;
        lookup call;
    };
    const item lookups[] = {
        {"default_face", [](font_manager& m) { m.default_face(); }},
        {"face_for_name", [](font_manager& m) { m.face_for_name(u"Installed"); }},
        {"face_for_handle", [](font_manager& m) { m.face_for_handle(0); }},
        {"find_face", [](font_manager& m) { m.find_face(2); }},
        {"register_family without create", [](font_manager& m) { m.register_family(u"Installed", false, true); }},
    };
    // Each lookup gets a fresh manager, so every row proves on its own that the first lookup runs
    // the set-up.
    for (const item& c : lookups) {
        SCOPED_TRACE(c.what);
        font_manager m;
        counting_resolver installed;
        int runs = 0;
        m.defer_setup([&](font_manager& fonts) {
            ++runs;
            fonts.associate_resolver(fonts.register_family(u"Installed", true, true), &installed);
            fonts.set_default_face(fonts.face_for_name(u"Installed"));
        });
        // What a document without text does: names only.
        const std::int32_t sans = m.register_family(u"Sans", true, true);
        EXPECT_EQ(m.family_name(sans), u"Sans");
        EXPECT_EQ(runs, 0);
        c.call(m);
        EXPECT_EQ(runs, 1);
        // A second lookup of the same kind must not run the set-up again.
        c.call(m);
        EXPECT_EQ(runs, 1);
        EXPECT_NE(m.default_face(), nullptr);
        // The handle made during set-up is found by a plain exact lookup afterwards.
        EXPECT_EQ(m.resolver_for(m.register_family(u"Installed", false, false)), &installed);
    }
}

TEST(glyph_outline, segments_round_trip)
{
    byte_buffer out;
    put_glyph_command(out, glyph_move, {64, -128});
    put_glyph_command(out, glyph_cubic, {1, 2, 3, 4, 5, 6});
    // An arc carries radii, rotation, the large-arc and sweep flags and an end point; the flags
    // come back as 1 and 0 in large_arc and sweep.
    put_glyph_arc(out, 640, 320, 0, true, false, -64, 64);
    put_glyph_command(out, glyph_close, {});
    std::size_t pos = 0;
    glyph_segment s;
    // Each call decodes one segment from pos and advances pos past it, returning false once the
    // buffer is used up.
    ASSERT_TRUE(next_glyph_segment(out, pos, s));
    EXPECT_EQ(s.command, glyph_move);
    EXPECT_EQ(s.v[1], -128);
    ASSERT_TRUE(next_glyph_segment(out, pos, s));
    EXPECT_EQ(s.command, glyph_cubic);
    EXPECT_EQ(s.v[5], 6);
    ASSERT_TRUE(next_glyph_segment(out, pos, s));
    EXPECT_EQ(s.command, glyph_arc);
    EXPECT_EQ(s.v[0], 640);
    EXPECT_EQ(s.large_arc, 1);
    EXPECT_EQ(s.sweep, 0);
    EXPECT_EQ(s.v[3], -64);
    EXPECT_EQ(s.v[4], 64);
    ASSERT_TRUE(next_glyph_segment(out, pos, s));
    EXPECT_EQ(s.command, glyph_close);
    EXPECT_FALSE(next_glyph_segment(out, pos, s));

    // A truncated outline stops at its last whole segment.
    byte_buffer cut(out.begin(), out.begin() + 12);
    pos = 0;
    EXPECT_TRUE(next_glyph_segment(cut, pos, s));
    EXPECT_FALSE(next_glyph_segment(cut, pos, s));

    EXPECT_EQ(to_outline_units(1.0), 64);
    // Values scale by 64 with 0.5 added and truncate toward zero: -1.0 gives -64 + 0.5 = -63.5,
    // then -63.
    EXPECT_EQ(to_outline_units(-1.0), -63); // v x 64 + 0.5, truncated toward zero
    // Out-of-range values clamp to the int32 maximum.
    EXPECT_EQ(to_outline_units(1e300), 2147483647);
}

// ---------------------------------------------------------------- system fonts

struct system_fonts : ::testing::Test {
    font_manager m;
    // Each test starts from a manager that knows the installed families.
    void SetUp() override { register_system_families(m); }

    base_font* font(std::u16string_view family, double size = 20.0, std::uint16_t weight = 400, bool italic = false)
    {
        // Null only when no face resolves the name; an unusable size still gives a font, marked
        // invalid.
        base_font_face* face = m.face_for_name(family);
        if (!face) return nullptr;
        font_request r;
        r.size = size;
        r.weight = weight;
        r.italic = italic ? 1 : 0;
        return face->get_font(r);
    }
};

bool only_lines_and_quadratics(const glyph_record& g)
{
    std::size_t pos = 0;
    glyph_segment s;
    int segments = 0;
    std::uint8_t last = 0;
    while (next_glyph_segment(g.m_outline, pos, s)) {
        if (s.command != glyph_move && s.command != glyph_line && s.command != glyph_quadratic &&
            s.command != glyph_close)
            return false;
        // The outline must open with a move, use only moves, lines, quadratics and closes, end
        // with a close and be decoded to its last byte.
        if (segments++ == 0 && s.command != glyph_move) return false;
        last = s.command;
    }
    return pos == g.m_outline.size() && last == glyph_close;
}

TEST_F(system_fonts, installed_families_are_registered)
{
    const auto& families = system_font_families();
    ASSERT_FALSE(families.empty());
    for (const std::u16string& name : families) {
        EXPECT_FALSE(name.empty());
        // No listed name may be empty or start with '@', and each must be found by a lookup
        // without creation.
        EXPECT_NE(name[0], u'@');
        EXPECT_NE(m.register_family(name, false, true), 0);
    }
    // The spaceless form resolves through the loose matching shown earlier.
    EXPECT_NE(m.register_family(u"LiberationSans", false, true), 0);
}

// Windows names come out with the metrics of the fonts they stand for:
// advances at a 2048 em are those of the originals.
TEST_F(system_fonts, windows_names_have_compatible_metrics)
{
    struct expected {
        const char16_t* family;
        char16_t letter;
        std::int32_t advance;
    };
    // Advances are in font units of a 2048-unit em; the spaceless "TimesNewRoman" resolves to the
    // same family as "Times New Roman".
    const expected cases[] = {
        {u"Arial", u'A', 1366},           {u"Arial", u'i', 455},
        {u"Times New Roman", u'A', 1479}, {u"Courier New", u'W', 1229},
        {u"TimesNewRoman", u'm', 1593},
    };
    for (const expected& c : cases) {
        base_font* f = font(c.family);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->m_valid);
        const glyph_record* g = f->get_glyph(c.letter);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->m_advance_x, c.advance) << static_cast<char>(c.letter);
        EXPECT_TRUE(only_lines_and_quadratics(*g));
    }
}

// Shaping joins Arabic letters into their contextual forms, in visual
// order, and makes one cluster of a ligature or of a letter with its mark.
TEST_F(system_fonts, shaping_joins_orders_and_clusters)
{
    base_font* f = font(u"DejaVu Sans");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->m_valid);
    std::vector<shaped_glyph> out;
    const std::uint32_t beh_beh[] = {0x0628, 0x0628};
    ASSERT_TRUE(f->shape(beh_beh, 2, true, out));
    ASSERT_EQ(out.size(), 2u);
    // Clusters index the input code points; with right-to-left set, glyphs come out in visual
    // order, so the second letter is first.
    EXPECT_EQ(out[0].cluster, 1u); // right to left: the last letter comes first
    EXPECT_EQ(out[1].cluster, 0u);
    const glyph_record* isolated = f->get_glyph(0x0628);
    ASSERT_TRUE(isolated && out[1].glyph);
    // The glyph for the first letter differs from the isolated glyph, showing that a joining form
    // was chosen.
    EXPECT_NE(out[1].glyph->m_outline, isolated->m_outline); // the initial form
    EXPECT_TRUE(only_lines_and_quadratics(*out[1].glyph));

    const std::uint32_t lam_alef[] = {0x0644, 0x0627};
    ASSERT_TRUE(f->shape(lam_alef, 2, true, out));
    // Lam followed by alef forms a single glyph whose cluster is the first input index.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cluster, 0u);

    // A base and a combining mark: one cluster, the mark without advance.
    const std::uint32_t marked[] = {'x', 0x0301, 'y'};
    ASSERT_TRUE(f->shape(marked, 3, false, out));
    ASSERT_GE(out.size(), 3u);
    // The base and its mark share cluster 0, the mark adds no advance, and y keeps its own input
    // index 2.
    EXPECT_EQ(out[0].cluster, 0u);
    EXPECT_EQ(out[1].cluster, 0u);
    EXPECT_EQ(out[1].advance, 0);
    EXPECT_EQ(out.back().cluster, 2u);
    EXPECT_GT(out.back().advance, 0);
}

TEST_F(system_fonts, font_metrics_and_cache)
{
    base_font* f = font(u"Arial", 20.0);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->m_valid);
    // The scale converts font units to the requested size: 20 / 2048, about 0.00977 per unit.
    EXPECT_DOUBLE_EQ(f->m_scale, 20.0 / 2048);
    EXPECT_NEAR(f->m_ascent, 0.905 * 20, 0.05);
    EXPECT_NEAR(f->m_descent, 0.212 * 20, 0.05);
    EXPECT_LT(f->m_underline_position, 0);
    EXPECT_GT(f->m_underline_thickness, 0);
    EXPECT_GT(f->m_strikeout_position, 0);
    EXPECT_GT(f->m_superscript_offset, 0);
    // The overline sits at the ascent.
    EXPECT_DOUBLE_EQ(f->m_overline_position, f->m_ascent);

    // The same request returns the same cached font, while weight 700 gives a different font from
    // the same face with a wider 'o'.
    EXPECT_EQ(font(u"Arial", 20.0), f);
    base_font* bold = font(u"Arial", 20.0, 700);
    ASSERT_NE(bold, nullptr);
    EXPECT_NE(bold, f);
    EXPECT_EQ(bold->m_face, f->m_face);
    EXPECT_GT(bold->get_glyph(u'o')->m_black_box_x, f->get_glyph(u'o')->m_black_box_x);
    EXPECT_EQ(f->get_glyph(u'o'), f->get_glyph(u'o')); // cached

    // Every field that chooses an instance keeps fonts apart in the cache.
    base_font_face* face = f->m_face;
    font_request plain = f->m_request;
    // Each change of one field must give a font distinct from the plain one that is still reused
    // for the same request.
    auto variant = [&](auto change) {
        font_request r = plain;
        change(r);
        base_font* v = face->get_font(r);
        EXPECT_NE(v, f);
        EXPECT_EQ(face->get_font(r), v);
        return v;
    };
    variant([](font_request& r) { r.stretch = 750; });
    variant([](font_request& r) { r.small_caps = 1; });
    variant([](font_request& r) { r.italic = 1, r.oblique = 1; });
    base_font* heavy = variant([](font_request& r) {
        r.variation_count = 1;
        // wght 700 and 701 must give separate fonts, so variation values count exactly.
        r.variations[0] = {font_tag('w', 'g', 'h', 't'), 700};
    });
    variant([](font_request& r) {
        r.variation_count = 1;
        r.variations[0] = {font_tag('w', 'g', 'h', 't'), 701};
    });
    // A face without the axis draws the same outlines for any setting.
    EXPECT_EQ(heavy->get_glyph(u'o')->m_outline, f->get_glyph(u'o')->m_outline);

    // Zero and negative sizes still give a font object, marked invalid.
    for (double size : {0.0, -3.0}) {
        base_font* bad = font(u"Arial", size);
        ASSERT_NE(bad, nullptr);
        EXPECT_FALSE(bad->m_valid);
    }
}

TEST_F(system_fonts, blank_and_special_glyphs)
{
    base_font* f = font(u"Arial");
    ASSERT_TRUE(f && f->m_valid);
    const glyph_record* space = f->get_glyph(u' ');
    ASSERT_NE(space, nullptr);
    EXPECT_TRUE(space->m_outline.empty());
    // The space has no outline; its black box is its 569-unit advance wide and the 1854-unit
    // ascent high.
    EXPECT_EQ(space->m_advance_x, 569);
    EXPECT_EQ(space->m_black_box_x, 569u);
    EXPECT_EQ(space->m_black_box_y, 1854u); // the ascent in font units
    EXPECT_EQ(space->m_origin_y, 1854);

    const glyph_record* joiner = f->get_glyph(0x200D);
    ASSERT_NE(joiner, nullptr);
    // The zero-width joiner gives an empty glyph with zero advance, while a control character
    // gives no glyph at all.
    EXPECT_EQ(joiner->m_advance_x, 0);
    EXPECT_TRUE(joiner->m_outline.empty());
    EXPECT_EQ(f->get_glyph(0x07), nullptr); // controls draw nothing

    // Nothing installed has a private-use character: the face's own missing glyph.
    const glyph_record* missing = f->get_glyph(0xF0000);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->m_code, 0xF0000u);
    EXPECT_GT(missing->m_advance_x, 0);
    // A lone surrogate gives a drawn glyph, while a value beyond the Unicode range gives none.
    const glyph_record* lone = f->get_glyph(0xD800);
    ASSERT_NE(lone, nullptr);
    EXPECT_FALSE(lone->m_outline.empty());
    EXPECT_EQ(f->get_glyph(0x110000), nullptr);
}

// Characters the face lacks come from the installed face that has them.
TEST_F(system_fonts, per_character_fallback)
{
    base_font* f = font(u"Arial");
    ASSERT_TRUE(f && f->m_valid);
    const std::uint32_t codes[] = {0x0416 /* Cyrillic */, 0x3042 /* Hiragana */, 0x65E5 /* CJK */, 0x2603 /* symbol */};
    // Another private-use code gives the missing glyph, the reference that each fallback outline
    // must differ from.
    const glyph_record* notdef = f->get_glyph(0xF0001);
    for (std::uint32_t code : codes) {
        const glyph_record* g = f->get_glyph(code);
        ASSERT_NE(g, nullptr) << std::hex << code;
        EXPECT_EQ(g->m_code, code);
        EXPECT_FALSE(g->m_outline.empty()) << std::hex << code;
        EXPECT_NE(g->m_outline, notdef->m_outline) << std::hex << code;
    }
    // A character outside the basic plane.
    const glyph_record* math = f->get_glyph(0x1D400);
    // Checked only when some installed face has this character.
    if (math) {
        EXPECT_EQ(math->m_code, 0x1D400u);
    }
}

TEST_F(system_fonts, names_lists_and_generic_families)
{
    struct name_case {
        const char16_t* name;
        bool resolves;
    };
    // Names match without case, lists are comma-separated with optional quotes, and generic names
    // resolve. An unknown family or an empty name may return 0 or a handle with no face.
    const name_case cases[] = {
        {u"arial", true},          {u"LIBERATION SERIF", true}, {u"Times,serif", true},
        {u"'Nope', monospace", true}, {u"sans-serif", true},    {u"serif", true},
        {u"monospace", true},      {u"cursive", true},          {u"fantasy", true},
        {u"No Such Family", false}, {u"", false},
    };
    for (const name_case& c : cases) {
        const std::int32_t h = m.register_family(c.name, true, true);
        if (h == 0) {
            EXPECT_FALSE(c.resolves);
            continue;
        }
        base_font_face* face = m.find_face(h);
        EXPECT_EQ(face != nullptr, c.resolves) << "case " << (&c - cases);
    }
    // A list takes its first family that is installed.
    base_font* list = font(u"Times,serif");
    base_font* times = font(u"Times New Roman");
    ASSERT_TRUE(list && times);
    // The list gives the same 'A' advance as Times New Roman.
    EXPECT_EQ(list->get_glyph(u'A')->m_advance_x, times->get_glyph(u'A')->m_advance_x);
    base_font* mono = font(u"monospace");
    ASSERT_TRUE(mono && mono->m_valid);
    // The monospace family must give i and W one advance.
    EXPECT_EQ(mono->get_glyph(u'i')->m_advance_x, mono->get_glyph(u'W')->m_advance_x);
}

TEST_F(system_fonts, kerning_pairs)
{
    // At size 2048 the scale is 1, so kerning comes back in font units.
    base_font* f = font(u"Arial", 2048.0);
    ASSERT_TRUE(f && f->m_valid);
    double kx = 5.0, ky = 7.0;
    // A kerned pair returns true and lowers kx from its start of 5 while ky is left as it was.
    ASSERT_TRUE(f->get_kerning(u'A', u'V', kx, ky));
    EXPECT_LT(kx, 5.0);
    EXPECT_EQ(ky, 7.0);
    kx = 5.0;
    // A pair without kerning returns false and leaves kx at 5.
    EXPECT_FALSE(f->get_kerning(u'o', u'o', kx, ky));
    EXPECT_EQ(kx, 5.0);
}

// Engines on many threads share the process's faces: every thread sees the
// same glyphs, whichever made them first.
TEST(system_fonts_threads, many_managers_at_once)
{
    constexpr int k_threads = 8;
    std::vector<std::vector<std::int32_t>> advances(k_threads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t, &advances, &failures] {
            font_manager m;
            register_system_families(m);
            font_request r;
            // Size, weight, small caps and family vary by thread: t = 6 matches t = 0 (Times New
            // Roman, 400, no small caps) and t = 7 matches t = 1 (Arial, 700, small caps),
            // differing only in size.
            r.size = 10 + t;
            r.weight = t % 2 ? 700 : 400;
            r.small_caps = t % 6 == 1 ? 1 : 0;
            base_font_face* face = m.face_for_name(t % 3 ? u"Arial" : u"Times New Roman");
            base_font* f = face ? face->get_font(r) : nullptr;
            if (!f || !f->m_valid) {
                ++failures;
                return;
            }
            for (std::uint32_t c = 0x20; c < 0x500; ++c) {
                const glyph_record* g = f->get_glyph(c);
                // A missing glyph is recorded as -1 so that the lists stay aligned.
                advances[t].push_back(g ? g->m_advance_x : -1);
                double kx = 0, ky = 0;
                f->get_kerning(c - 1, c, kx, ky);
                // Dividing by m_scale returns kerning to font units, so threads at different sizes
                // can compare; the first pair starts from 0x1F.
                advances[t].push_back(static_cast<std::int32_t>(std::lround(kx / f->m_scale)));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Threads with the same family and weight agree.
    for (int t = 6; t < k_threads; ++t) EXPECT_EQ(advances[t], advances[t - 6]);
}

} // namespace
} // namespace morvane
