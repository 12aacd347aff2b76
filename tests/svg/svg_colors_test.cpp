/*
 * Tests the SVG colour, paint and IRI-reference parsers and the reference resolver. Each input
 * goes through css_parser first, and the encoded byte_buffer is compared with records built by
 * hand. A value starts with a tag byte: paint_color plus three channel bytes, paint_none,
 * paint_current_color, paint_inherit, or paint_iri followed by an IRI record and an optional
 * fallback. An IRI record is iri_fragment with a slot and a UTF-16 id, iri_external with a UTF-16
 * absolute IRI, or iri_invalid. Failures are expected as type_exception codes with nothing
 * written. resolve_iri_reference runs against fake_context, whose documents and elements are plain
 * strings, to show an external record rewritten into a fragment record once its document has a
 * slot.
 */
#include "svg/svg_colors.h"

#include "css/css_parser.h"
#include "platform/syscolor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace morvane;
using namespace morvane::svg;

namespace {

// Widens each char to one char16_t on its own, which suits the ASCII inputs used here.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Parses `text` as a CSS value and then as a colour (or paint); returns the
// stored bytes, or the type_exception code / -1 for a CSS error.
struct outcome {
    byte_buffer bytes;
    // -1 marks a CSS parse failure, apart from the positive type_exception codes.
    int error = 0;
};

// Paint mode uses a fixed document IRI; allow_current applies only to parse_color.
outcome color_of(const std::string& text, bool paint = false, bool allow_current = true)
{
    css::css_parser parser;
    const css::lexical_unit* v = parser.parse_property_value(u16(text));
    outcome r;
    if (!v) {
        r.error = -1;
        return r;
    }
    try {
        if (paint)
            parse_paint(v, u"file:///doc/a.svg", nullptr, r.bytes);
        else
            parse_color(v, allow_current, r.bytes);
    } catch (const type_exception& e) {
        r.error = e.code();
        // Checked in the helper so that every failing case also proves the buffer was left empty.
        EXPECT_TRUE(r.bytes.empty()) << text;
    }
    return r;
}

// The paint_color tag followed by red, green and blue, one byte each.
byte_buffer color_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {paint_color, r, g, b}; }

TEST(SvgColors, EveryColourForm)
{
    // Integers are clamped: rgb(300,-5,0) gives 255,0,0. Percentages are truncated: 50% of 255 is
    // 127.5 and becomes 127, 10% gives 25.5 and becomes 25, and 101% clamps to 255. Mixing
    // percentages and integers, or a four-digit hex value, fails in the CSS parser and gives -1.
    struct test_case {
        const char* text;
        byte_buffer bytes;
        int error;
    } cases[] = {
        {"#F00", color_bytes(255, 0, 0), 0},
        {"#ff0000", color_bytes(255, 0, 0), 0},
        {"red", color_bytes(255, 0, 0), 0},
        {"RED", color_bytes(255, 0, 0), 0},
        {"rgb(255,0,0)", color_bytes(255, 0, 0), 0},
        {"rgb(100%,0%,0%)", color_bytes(255, 0, 0), 0},
        {"rgb(300,-5,0)", color_bytes(255, 0, 0), 0},
        {"rgb(50%, 10%, 101%)", color_bytes(127, 25, 255), 0},
        {"#abc", color_bytes(0xAA, 0xBB, 0xCC), 0},
        {"LightGoldenRodYellow", color_bytes(250, 250, 210), 0},
        {"grey", color_bytes(128, 128, 128), 0},
        {"darkslategrey", color_bytes(47, 79, 79), 0},
        {"yellowgreen", color_bytes(154, 205, 50), 0},
        {"aliceblue", color_bytes(240, 248, 255), 0},
        {"Window", color_bytes(255, 255, 255), 0},
        {"infobackground", color_bytes(255, 255, 225), 0},
        {"ActiveCaption", color_bytes(0, 0, 128), 0},
        {"currentColor", {paint_current_color}, 0},
        {"inherit", {paint_inherit}, 0},
        {"#ff00", {}, -1},
        {"rgb(50%,0,0)", {}, -1},
        {"redd", {}, 104},
        {"hsl(0, 100%, 50%)", {}, 107},
        {"10px", {}, 106},
        {"red blue", {}, 106},
        {"url(#a)", {}, 106},
    };
    for (const auto& c : cases) {
        const outcome r = color_of(c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.bytes, c.bytes) << c.text;
    }
    // The same keyword that parses in the table is refused with 105 when currentColor is not
    // allowed.
    EXPECT_EQ(color_of("currentcolor", false, false).error, 105);
}

TEST(SvgColors, SystemColoursComeFromThePlatform)
{
    rgb_color c;
    ASSERT_TRUE(lookup_color_keyword(u"WindowText", c));
    // COLORREF holds red in the low byte, green in the next and blue in the third, so the expected
    // colour is unpacked in that order.
    const COLORREF ref = GetSysColor(COLOR_WINDOWTEXT);
    EXPECT_EQ(c, (rgb_color{static_cast<std::uint8_t>(ref & 0xFF), static_cast<std::uint8_t>(ref >> 8 & 0xFF),
                            static_cast<std::uint8_t>(ref >> 16 & 0xFF)}));
    ASSERT_TRUE(lookup_color_keyword(u"ThreeDFace", c));
    rgb_color b;
    // Both names give the same platform colour, and lookup ignores case.
    ASSERT_TRUE(lookup_color_keyword(u"buttonface", b));
    EXPECT_EQ(c, b);
    EXPECT_FALSE(lookup_color_keyword(u"", c));
    // The empty name and transparent are both rejected as colour keywords.
    EXPECT_FALSE(lookup_color_keyword(u"transparent", c));
}

// The fragment record built here is the tag, a u32 slot (0 by default), the id length in UTF-16
// units as a u32, then each unit as a u16.
byte_buffer fragment_ref(const std::u16string& id, std::uint32_t slot = 0)
{
    byte_buffer b;
    put_u8(b, iri_fragment);
    put_u32(b, slot);
    put_u32(b, static_cast<std::uint32_t>(id.size()));
    for (char16_t c : id) put_u16(b, c);
    return b;
}

// An external record has no slot field, only the length and the units of the absolute IRI.
byte_buffer external_ref(const std::u16string& iri)
{
    byte_buffer b;
    put_u8(b, iri_external);
    put_u32(b, static_cast<std::uint32_t>(iri.size()));
    for (char16_t c : iri) put_u16(b, c);
    return b;
}

TEST(SvgColors, PaintsWithFallbacks)
{
    // g_only is the common prefix, paint_iri plus a reference to g, and the variants append a
    // colour, none or currentColor fallback.
    byte_buffer g_red{paint_iri};
    const byte_buffer ref_g = fragment_ref(u"g");
    g_red.insert(g_red.end(), ref_g.begin(), ref_g.end());
    byte_buffer g_only = g_red;
    g_red.insert(g_red.end(), {paint_color, 255, 0, 0});
    byte_buffer g_none = g_only;
    g_none.push_back(paint_none);
    byte_buffer g_current = g_only;
    g_current.push_back(paint_current_color);

    // A url() without a fragment still parses, but its record becomes iri_invalid; two IRIs, two
    // colours, or a colour after none are rejected with 106.
    struct test_case {
        const char* text;
        byte_buffer bytes;
        int error;
    } cases[] = {
        {"url(#g) red", g_red, 0},
        {"url(#g)", g_only, 0},
        {"url(#g) none", g_none, 0},
        {"url(#g) currentColor", g_current, 0},
        {"none", {paint_none}, 0},
        {"blue", color_bytes(0, 0, 255), 0},
        {"url(#g) url(#h)", {}, 106},
        {"url(#g) red blue", {}, 106},
        {"url(g.svg)", {paint_iri, iri_invalid}, 0},
        {"url('#,a')", {}, 181},
        {"none red", {}, 106},
    };
    for (const auto& c : cases) {
        const outcome r = color_of(c.text, true);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.bytes, c.bytes) << c.text;
        if (!r.error) {
            // paint_value_size must return exactly the encoded length, fallback included, so a
            // reader can skip a whole paint.
            EXPECT_EQ(paint_value_size(r.bytes.data(), r.bytes.size()), r.bytes.size()) << c.text;
        }
    }
}

std::u16string join(std::u16string_view base, std::u16string_view iri)
{
    return std::u16string(base.substr(0, base.rfind(u'/') + 1)) + std::u16string(iri);
}

TEST(SvgColors, IriReferences)
{
    // With whole set, the text need not carry a fragment: "pic.png " is accepted with its space
    // trimmed, while "other.svg" without it becomes iri_invalid. XPointer id() forms reduce to a
    // plain fragment; an empty id gives 174, a malformed xpointer 175, and a disallowed id
    // character 181.
    struct test_case {
        const char* text;
        bool whole;
        byte_buffer bytes;
        int error;
    } cases[] = {
        {"#a", false, fragment_ref(u"a"), 0},
        {"  #a", false, fragment_ref(u"a"), 0},
        {"other.svg#a", false, external_ref(u"file:///doc/other.svg#a"), 0},
        {"other.svg", false, {iri_invalid}, 0},
        {"pic.png ", true, external_ref(u"file:///doc/pic.png"), 0},
        {"#xpointer(id('a'))", false, fragment_ref(u"a"), 0},
        {"#XPointer(id(\"b.c\"))", false, fragment_ref(u"b.c"), 0},
        {"#xpointer(id(d))", false, fragment_ref(u"d"), 0},
        {"#1a", false, fragment_ref(u"1a"), 0},
        {"#-b.2", false, fragment_ref(u"-b.2"), 0},
        {"#(a)", false, {}, 181},
        {"#,a", false, {}, 181},
        {"#", false, {}, 174},
        {"#xpointer(id(''))", false, {}, 174},
        {"#xpointer(id('a\"))", false, {}, 175},
        {"#xpointer(id('a')", false, {}, 175},
        {"#xpointer(id('9'))", false, fragment_ref(u"9"), 0},
        {"#xpointer(id('(9'))", false, {}, 181},
    };
    // The base URL given as text, or on demand (asked only for a relative IRI).
    int asked = 0;
    // Counts calls so the test can check that the base is asked for only when an external record
    // is produced.
    const base_url_source base = [&asked] {
        ++asked;
        return std::u16string(u"file:///doc/a.svg");
    };
    for (const auto& c : cases) {
        for (const bool on_demand : {false, true}) {
            byte_buffer out;
            int error = 0;
            asked = 0;
            try {
                if (on_demand)
                    parse_iri_reference(u16(c.text), c.whole, base, join, out);
                else
                    parse_iri_reference(u16(c.text), c.whole, u"file:///doc/a.svg", join, out);
            } catch (const type_exception& e) {
                error = e.code();
            }
            EXPECT_EQ(error, c.error) << c.text;
            if (!error) {
                EXPECT_EQ(out, c.bytes) << c.text;
            }
            // Exactly one call is expected for external output and none for fragment, invalid or
            // failed parses.
            if (on_demand) EXPECT_EQ(asked, out.size() > 0 && out[0] == iri_external ? 1 : 0) << c.text;
        }
    }
    // The fragment mark at every place of a block of eight and its tail, and
    // a long name without one.
    for (std::size_t n = 1; n <= 40; ++n) {
        const std::u16string name(n, u'x');
        byte_buffer out;
        parse_iri_reference(name + u"#a", false, u"file:///doc/a.svg", join, out);
        EXPECT_EQ(out, external_ref(u"file:///doc/" + name + u"#a")) << n;
        out.clear();
        // With whole set, the bare name needs no fragment and is joined to the base as it is.
        parse_iri_reference(name, true, u"file:///doc/a.svg", join, out);
        EXPECT_EQ(out, external_ref(u"file:///doc/" + name)) << n;
    }
}

// Documents are strings; elements are ids within them.
class fake_context : public reference_context {
public:
    // request_document returns 0 for any IRI not listed here, so an external reference stays
    // unresolved until the test adds one.
    std::map<std::u16string, std::uint32_t> loadable;  // IRI -> slot
    // Slot 1 is the current document and slot 7 a second one.
    std::map<std::uint32_t, std::u16string> documents{{1, u"main"}, {7, u"other"}};
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> ids{
        {{u"main", u"a"}, u"main#a"}, {{u"other", u"b"}, u"other#b"}};

    node current_document() const override { return &documents.at(1); }
    node document_in_slot(std::uint32_t slot) const override
    {
        auto it = documents.find(slot);
        return it == documents.end() ? nullptr : &it->second;
    }
    node element_by_id(node document, std::u16string_view id) const override
    {
        auto it = ids.find({*static_cast<const std::u16string*>(document), std::u16string(id)});
        return it == ids.end() ? nullptr : &it->second;
    }
    // 0 means the document is not available yet.
    std::uint32_t request_document(std::u16string_view iri) override
    {
        auto it = loadable.find(std::u16string(iri));
        return it == loadable.end() ? 0 : it->second;
    }
};

// "-" stands for a null node in failure messages.
std::u16string name_of(reference_context::node n) { return n ? *static_cast<const std::u16string*>(n) : u"-"; }

TEST(SvgColors, ResolvingReferences)
{
    fake_context ctx;
    byte_buffer r = fragment_ref(u"a");
    // Slot 0 in a fragment record means the current document.
    EXPECT_EQ(name_of(resolve_iri_reference(r, 0, ctx)), u"main#a");
    r = fragment_ref(u"zz");
    EXPECT_EQ(name_of(resolve_iri_reference(r, 0, ctx)), u"-");
    r = fragment_ref(u"", 7);
    // An empty id with a slot resolves to that document's own node.
    EXPECT_EQ(name_of(resolve_iri_reference(r, 0, ctx)), u"other");
    r = {iri_invalid};
    EXPECT_EQ(resolve_iri_reference(r, 0, ctx), nullptr);

    // An external reference stays untouched until its document is available,
    // then is rewritten in place, keeping the fallback that follows it.
    byte_buffer paint{paint_iri};
    const byte_buffer ext = external_ref(u"file:///doc/o.svg#b");
    paint.insert(paint.end(), ext.begin(), ext.end());
    paint.insert(paint.end(), {paint_color, 1, 2, 3});
    const byte_buffer before = paint;
    // Offset 1 starts past the paint_iri tag, at the IRI record.
    EXPECT_EQ(resolve_iri_reference(paint, 1, ctx), nullptr);
    EXPECT_EQ(paint, before);
    // The document is looked up without the fragment, and b is then found in slot 7.
    ctx.loadable[u"file:///doc/o.svg"] = 7;
    EXPECT_EQ(name_of(resolve_iri_reference(paint, 1, ctx)), u"other#b");
    byte_buffer expected{paint_iri};
    const byte_buffer frag = fragment_ref(u"b", 7);
    expected.insert(expected.end(), frag.begin(), frag.end());
    expected.insert(expected.end(), {paint_color, 1, 2, 3});
    EXPECT_EQ(paint, expected);

    // Truncated records resolve to nothing.
    byte_buffer truncated = fragment_ref(u"abc");
    // Dropping the last byte cuts the final UTF-16 unit of the id.
    truncated.resize(truncated.size() - 1);
    EXPECT_EQ(resolve_iri_reference(truncated, 0, ctx), nullptr);
}

} // namespace
