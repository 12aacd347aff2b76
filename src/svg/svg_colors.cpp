/*
 * Turns CSS lexical units for colour and paint properties into compact byte records, and reads,
 * measures and resolves those records. Each record starts with a kind byte. Colours are four bytes
 * (kind, red, green, blue). IRI references are a single invalid byte, an external record holding a
 * length-prefixed absolute IRI, or a fragment record holding a document slot and an id. Colour
 * keywords are looked up in three tables in turn: the sixteen HTML names, the system colours, then
 * the SVG keywords. Parse errors throw type_exception with a code, and the buffer is first cut
 * back so no partial record stays in it.
 */
#include "svg/svg_colors.h"

#include "css/css_objects.h"
#include "platform/syscolor.h"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane::svg {

namespace {

// The name is stored lower case because compare_folded folds only the other operand.
struct named_color {
    std::u16string_view name;  // lower case
    rgb_color color;
};

// Folds ASCII capitals only, for example 'R' becomes 'r'; every other unit, non-ASCII letters
// included, is returned unchanged.
constexpr char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Compares a lower-case table name with `s` folding ASCII letters only.
int compare_folded(std::u16string_view table_name, std::u16string_view s)
{
    // Compares over the common length first, so a difference decides before length does: "red"
    // against "RED" gives 0, and "red" against "redx" gives -1.
    const std::size_t n = std::min(table_name.size(), s.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t a = table_name[i], b = fold(s[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter sorts first, which is the order the
    // sorted tables and lower_bound rely on.
    return table_name.size() == s.size() ? 0 : table_name.size() < s.size() ? -1 : 1;
}

// Unsorted, so lookup_color_keyword scans it linearly; it is searched before the other two tables.
constexpr named_color k_html_colors[] = {
    {u"black", {0, 0, 0}},       {u"silver", {192, 192, 192}}, {u"gray", {128, 128, 128}},
    {u"white", {255, 255, 255}}, {u"maroon", {128, 0, 0}},     {u"red", {255, 0, 0}},
    {u"purple", {128, 0, 128}},  {u"fuchsia", {255, 0, 255}},  {u"green", {0, 128, 0}},
    {u"lime", {0, 255, 0}},      {u"olive", {128, 128, 0}},    {u"yellow", {255, 255, 0}},
    {u"navy", {0, 0, 128}},      {u"blue", {0, 0, 255}},       {u"teal", {0, 128, 128}},
    {u"aqua", {0, 255, 255}},
};

struct system_color_name {
    std::u16string_view name;  // lower case
    // The index is also the key into system_colors(), whose entries sit in the same order as this
    // table.
    int index;                 // GetSysColor index
};

// Must stay sorted by lower-case name, because find_sorted binary-searches it.
constexpr system_color_name k_system_color_names[] = {
    {u"activeborder", COLOR_ACTIVEBORDER},
    {u"activecaption", COLOR_ACTIVECAPTION},
    {u"appworkspace", COLOR_APPWORKSPACE},
    {u"background", COLOR_BACKGROUND},
    {u"buttonface", COLOR_BTNFACE},
    {u"buttonhighlight", COLOR_BTNHIGHLIGHT},
    {u"buttonshadow", COLOR_BTNSHADOW},
    {u"buttontext", COLOR_BTNTEXT},
    {u"captiontext", COLOR_CAPTIONTEXT},
    {u"graytext", COLOR_GRAYTEXT},
    {u"highlight", COLOR_HIGHLIGHT},
    {u"highlighttext", COLOR_HIGHLIGHTTEXT},
    {u"inactiveborder", COLOR_INACTIVEBORDER},
    {u"inactivecaption", COLOR_INACTIVECAPTION},
    {u"inactivecaptiontext", COLOR_INACTIVECAPTIONTEXT},
    {u"infobackground", COLOR_INFOBK},
    {u"infotext", COLOR_INFOTEXT},
    {u"menu", COLOR_MENU},
    {u"menutext", COLOR_MENUTEXT},
    {u"scrollbar", COLOR_SCROLLBAR},
    {u"threeddarkshadow", COLOR_3DDKSHADOW},
    {u"threedface", COLOR_3DFACE},
    {u"threedhighlight", COLOR_3DHIGHLIGHT},
    {u"threedlightshadow", COLOR_3DLIGHT},
    {u"threedshadow", COLOR_3DSHADOW},
    {u"window", COLOR_WINDOW},
    {u"windowframe", COLOR_WINDOWFRAME},
    {u"windowtext", COLOR_WINDOWTEXT},
};

// The SVG 1.1 colour keywords, sorted for binary search.
constexpr named_color k_svg_colors[] = {
    {u"aliceblue", {240, 248, 255}},
    {u"antiquewhite", {250, 235, 215}},
    {u"aqua", {0, 255, 255}},
    {u"aquamarine", {127, 255, 212}},
    {u"azure", {240, 255, 255}},
    {u"beige", {245, 245, 220}},
    {u"bisque", {255, 228, 196}},
    {u"black", {0, 0, 0}},
    {u"blanchedalmond", {255, 235, 205}},
    {u"blue", {0, 0, 255}},
    {u"blueviolet", {138, 43, 226}},
    {u"brown", {165, 42, 42}},
    {u"burlywood", {222, 184, 135}},
    {u"cadetblue", {95, 158, 160}},
    {u"chartreuse", {127, 255, 0}},
    {u"chocolate", {210, 105, 30}},
    {u"coral", {255, 127, 80}},
    {u"cornflowerblue", {100, 149, 237}},
    {u"cornsilk", {255, 248, 220}},
    {u"crimson", {220, 20, 60}},
    {u"cyan", {0, 255, 255}},
    {u"darkblue", {0, 0, 139}},
    {u"darkcyan", {0, 139, 139}},
    {u"darkgoldenrod", {184, 134, 11}},
    {u"darkgray", {169, 169, 169}},
    {u"darkgreen", {0, 100, 0}},
    {u"darkgrey", {169, 169, 169}},
    {u"darkkhaki", {189, 183, 107}},
    {u"darkmagenta", {139, 0, 139}},
    {u"darkolivegreen", {85, 107, 47}},
    {u"darkorange", {255, 140, 0}},
    {u"darkorchid", {153, 50, 204}},
    {u"darkred", {139, 0, 0}},
    {u"darksalmon", {233, 150, 122}},
    {u"darkseagreen", {143, 188, 143}},
    {u"darkslateblue", {72, 61, 139}},
    {u"darkslategray", {47, 79, 79}},
    {u"darkslategrey", {47, 79, 79}},
    {u"darkturquoise", {0, 206, 209}},
    {u"darkviolet", {148, 0, 211}},
    {u"deeppink", {255, 20, 147}},
    {u"deepskyblue", {0, 191, 255}},
    {u"dimgray", {105, 105, 105}},
    {u"dimgrey", {105, 105, 105}},
    {u"dodgerblue", {30, 144, 255}},
    {u"firebrick", {178, 34, 34}},
    {u"floralwhite", {255, 250, 240}},
    {u"forestgreen", {34, 139, 34}},
    {u"fuchsia", {255, 0, 255}},
    {u"gainsboro", {220, 220, 220}},
    {u"ghostwhite", {248, 248, 255}},
    {u"gold", {255, 215, 0}},
    {u"goldenrod", {218, 165, 32}},
    {u"gray", {128, 128, 128}},
    {u"green", {0, 128, 0}},
    {u"greenyellow", {173, 255, 47}},
    {u"grey", {128, 128, 128}},
    {u"honeydew", {240, 255, 240}},
    {u"hotpink", {255, 105, 180}},
    {u"indianred", {205, 92, 92}},
    {u"indigo", {75, 0, 130}},
    {u"ivory", {255, 255, 240}},
    {u"khaki", {240, 230, 140}},
    {u"lavender", {230, 230, 250}},
    {u"lavenderblush", {255, 240, 245}},
    {u"lawngreen", {124, 252, 0}},
    {u"lemonchiffon", {255, 250, 205}},
    {u"lightblue", {173, 216, 230}},
    {u"lightcoral", {240, 128, 128}},
    {u"lightcyan", {224, 255, 255}},
    {u"lightgoldenrodyellow", {250, 250, 210}},
    {u"lightgray", {211, 211, 211}},
    {u"lightgreen", {144, 238, 144}},
    {u"lightgrey", {211, 211, 211}},
    {u"lightpink", {255, 182, 193}},
    {u"lightsalmon", {255, 160, 122}},
    {u"lightseagreen", {32, 178, 170}},
    {u"lightskyblue", {135, 206, 250}},
    {u"lightslategray", {119, 136, 153}},
    {u"lightslategrey", {119, 136, 153}},
    {u"lightsteelblue", {176, 196, 222}},
    {u"lightyellow", {255, 255, 224}},
    {u"lime", {0, 255, 0}},
    {u"limegreen", {50, 205, 50}},
    {u"linen", {250, 240, 230}},
    {u"magenta", {255, 0, 255}},
    {u"maroon", {128, 0, 0}},
    {u"mediumaquamarine", {102, 205, 170}},
    {u"mediumblue", {0, 0, 205}},
    {u"mediumorchid", {186, 85, 211}},
    {u"mediumpurple", {147, 112, 219}},
    {u"mediumseagreen", {60, 179, 113}},
    {u"mediumslateblue", {123, 104, 238}},
    {u"mediumspringgreen", {0, 250, 154}},
    {u"mediumturquoise", {72, 209, 204}},
    {u"mediumvioletred", {199, 21, 133}},
    {u"midnightblue", {25, 25, 112}},
    {u"mintcream", {245, 255, 250}},
    {u"mistyrose", {255, 228, 225}},
    {u"moccasin", {255, 228, 181}},
    {u"navajowhite", {255, 222, 173}},
    {u"navy", {0, 0, 128}},
    {u"oldlace", {253, 245, 230}},
    {u"olive", {128, 128, 0}},
    {u"olivedrab", {107, 142, 35}},
    {u"orange", {255, 165, 0}},
    {u"orangered", {255, 69, 0}},
    {u"orchid", {218, 112, 214}},
    {u"palegoldenrod", {238, 232, 170}},
    {u"palegreen", {152, 251, 152}},
    {u"paleturquoise", {175, 238, 238}},
    {u"palevioletred", {219, 112, 147}},
    {u"papayawhip", {255, 239, 213}},
    {u"peachpuff", {255, 218, 185}},
    {u"peru", {205, 133, 63}},
    {u"pink", {255, 192, 203}},
    {u"plum", {221, 160, 221}},
    {u"powderblue", {176, 224, 230}},
    {u"purple", {128, 0, 128}},
    {u"red", {255, 0, 0}},
    {u"rosybrown", {188, 143, 143}},
    {u"royalblue", {65, 105, 225}},
    {u"saddlebrown", {139, 69, 19}},
    {u"salmon", {250, 128, 114}},
    {u"sandybrown", {244, 164, 96}},
    {u"seagreen", {46, 139, 87}},
    {u"seashell", {255, 245, 238}},
    {u"sienna", {160, 82, 45}},
    {u"silver", {192, 192, 192}},
    {u"skyblue", {135, 206, 235}},
    {u"slateblue", {106, 90, 205}},
    {u"slategray", {112, 128, 144}},
    {u"slategrey", {112, 128, 144}},
    {u"snow", {255, 250, 250}},
    {u"springgreen", {0, 255, 127}},
    {u"steelblue", {70, 130, 180}},
    {u"tan", {210, 180, 140}},
    {u"teal", {0, 128, 128}},
    {u"thistle", {216, 191, 216}},
    {u"tomato", {255, 99, 71}},
    {u"turquoise", {64, 224, 208}},
    {u"violet", {238, 130, 238}},
    {u"wheat", {245, 222, 179}},
    {u"white", {255, 255, 255}},
    {u"whitesmoke", {245, 245, 245}},
    {u"yellow", {255, 255, 0}},
    {u"yellowgreen", {154, 205, 50}},
};

// System colour values, read once when first needed.
const std::array<rgb_color, std::size(k_system_color_names)>& system_colors()
{
    // A function-local static is built once, on the first call, and initialised in a thread-safe
    // way; system colour changes after that call are not seen.
    static const auto table = [] {
        std::array<rgb_color, std::size(k_system_color_names)> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            const COLORREF c = GetSysColor(k_system_color_names[i].index);
            // A COLORREF keeps red in the low byte, green next, then blue, so 0x00FF8000 gives red
            // 0x00, green 0x80 and blue 0xFF.
            t[i] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                    static_cast<std::uint8_t>((c >> 16) & 0xFF)};
        }
        return t;
    }();
    return table;
}

// Binary search over a table sorted by lower-case name. The comparator folds only the searched
// name, so "AliceBlue" finds "aliceblue"; returns null when lower_bound lands on a different name
// or the end.
template <class T, std::size_t N>
const T* find_sorted(const T (&table)[N], std::u16string_view name)
{
    const T* it = std::lower_bound(std::begin(table), std::end(table), name,
                                   [](const T& e, std::u16string_view n) { return compare_folded(e.name, n) < 0; });
    return it != std::end(table) && compare_folded(it->name, name) == 0 ? it : nullptr;
}

// Every parse error leaves through here as a type_exception carrying the code.
[[noreturn]] void fail(int code) { throw type_exception(code); }

// A u32 count of UTF-16 units is followed by the units, two bytes each; the size and text readers
// below depend on this layout.
void put_utf16(byte_buffer& out, std::u16string_view s)
{
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    put_string16(out, s);
}

// Only the five ASCII white-space units count; other Unicode spaces are not skipped.
constexpr bool is_space(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// XML 1.0 (Fifth Edition) NameStartChar and NameChar; a high surrogate
// stands for the supplementary planes, which are all name characters.
bool is_name_start_char(char16_t c)
{
    // The surrogate range covers low surrogates as well, so both halves of a pair pass when
    // checked one unit at a time.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0xD800 && c <= 0xDFFF);
}

bool is_name_char(char16_t c)
{
    return is_name_start_char(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// `lower_prefix` must already be lower case, since only `s` is folded.
bool starts_with_folded(std::u16string_view s, std::u16string_view lower_prefix)
{
    return s.size() >= lower_prefix.size() && compare_folded(lower_prefix, s.substr(0, lower_prefix.size())) == 0;
}

// The identifier named by a fragment: a plain name, or xpointer(id('name')).
// A name may begin with any name character, digits included: XML forbids
// such ids, but editors and optimisers write them ("1", "2a") and every
// reader resolves them, so refusing them would leave the paint or the use
// without its target.
std::u16string_view fragment_identifier(std::u16string_view f)
{
    // The prefix match is case-insensitive in ASCII, so "XPointer(ID(" takes this branch too.
    if (!starts_with_folded(f, u"xpointer(id(")) {
        if (f.empty()) fail(174);
        // Only the first unit is checked; the rest of a plain fragment is returned as written.
        if (!is_name_char(f[0])) fail(181);
        return f;
    }
    // Twelve is the length of "xpointer(id(", so scanning starts just after its last parenthesis.
    std::size_t p = 12;
    char16_t quote = 0;
    // A single or a double quote is optional, and it is remembered so the closing quote has to be
    // the same one.
    if (p < f.size() && (f[p] == u'\'' || f[p] == u'"')) quote = f[p++];
    const std::size_t start = p;
    if (p < f.size() && is_name_char(f[p])) {
        ++p;
        while (p < f.size() && is_name_char(f[p])) ++p;
    }
    const std::u16string_view name = f.substr(start, p - start);
    // An empty name gives 181 when some other unit stands where the name should start, and 174
    // when the quote or ')' follows at once or the text ends: "xpointer(id(!))" gives 181 and
    // "xpointer(id())" gives 174.
    if (name.empty()) {
        if (p < f.size() && f[p] != quote && f[p] != u')') fail(181);
        fail(174);
    }
    if (quote) {
        if (p >= f.size() || f[p] != quote) fail(175);
        ++p;
    }
    // Exactly "))" must remain. For "xpointer(id('a'))" the quote sits at 12, the name "a" at 13,
    // the closing quote at 14, and the tail from 15 is "))".
    if (f.substr(p) != u"))") fail(175);
    return name;
}

// Appends one paint record for a single unit that is not a URI and not 'none'.
void parse_color_unit(const css::lexical_unit* u, bool allow_current_color, byte_buffer& out)
{
    switch (u->type) {
    case css::lu_inherit:
        put_u8(out, paint_inherit);
        return;
    // Commas are skipped, and exactly three numbers are needed. Integers and percentages may be
    // mixed, since each parameter is checked on its own.
    case css::lu_rgbcolor: {
        std::uint8_t channels[3] = {};
        int n = 0;
        for (const css::lexical_unit* p = u->params; p; p = p->next) {
            if (p->type == css::lu_operator_comma) continue;
            if (n == 3) fail(106);
            double v;
            // Percentages are clamped to 0–100 and scaled, with the fraction dropped on
            // conversion: 50% gives 127.5 and is stored as 127. Integers are clamped, so 300 gives
            // 255 and -5 gives 0.
            if (p->type == css::lu_percentage)
                v = std::clamp(p->real_value, 0.0, 100.0) * 255.0 / 100.0;  // truncated below
            else if (p->type == css::lu_integer)
                v = std::clamp(p->int_value, 0, 255);
            else
                fail(106);
            channels[n++] = static_cast<std::uint8_t>(v);
        }
        if (n != 3) fail(106);
        // Four bytes, the length paint_value_size expects for a colour.
        put_u8(out, paint_color);
        for (std::uint8_t c : channels) put_u8(out, c);
        return;
    }
    case css::lu_ident: {
        const std::u16string_view name = u->text();
        // currentColor is matched without regard to case before any keyword lookup; it is refused
        // with 105 where the caller does not allow it.
        if (compare_folded(u"currentcolor", name) == 0) {
            if (!allow_current_color) fail(105);
            put_u8(out, paint_current_color);
            return;
        }
        rgb_color c;
        if (!lookup_color_keyword(name, c)) fail(104);
        put_u8(out, paint_color);
        put_u8(out, c.red);
        put_u8(out, c.green);
        put_u8(out, c.blue);
        return;
    }
    // Function-like units fail with their own code, 107, apart from every other unsupported unit,
    // which fails with 106.
    case css::lu_function:
    case css::lu_attr:
    case css::lu_rect_function:
    case css::lu_counter_function:
    case css::lu_counters_function:
        fail(107);
    default:
        fail(106);
    }
}

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// `base()` gives the base URL; it is asked only for a relative IRI that a
// resolver will see (most references are fragments of the same document).
template <class Base>
std::u16string make_absolute(const Base& base, std::u16string_view iri, const uri_resolver& resolve)
{
    // The resolver's answer is used only when it is non-empty. Without a resolver, `base()` is
    // never called and the IRI is kept as written.
    if (resolve) {
        std::u16string r = resolve(base(), iri);
        if (!r.empty()) return r;
    }
    return std::u16string(iri);
}

// The first `unit` in text, eight units at a time: a data IRI runs to
// megabytes, and its fragment mark is looked for over all of it.
std::size_t find_unit(std::u16string_view text, char16_t unit)
{
    // Returns npos when `unit` does not occur.
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__GNUC__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Each equal 16-bit lane sets two mask bits, so halving the lowest set bit gives the lane:
        // a match in lane 3 sets bits 6 and 7, ctz gives 6, and the unit index is i + 3.
        if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted)))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
    }
#endif
    // Handles the last fewer-than-eight units, or all units when SSE2 is not used.
    const std::size_t rest = text.substr(i).find(unit);
    return rest == std::u16string_view::npos ? rest : i + rest;
}

// Writes one IRI record. Leading white space is skipped here, while trailing white space is
// trimmed only from external IRIs.
template <class Base>
void iri_reference(std::u16string_view text, bool allow_whole_resource, const Base& base, const uri_resolver& resolve,
                   byte_buffer& out)
{
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    const std::size_t hash = find_unit(text, u'#');
    if (hash == std::u16string_view::npos) {
        // A reference with no '#' is written as the single iri_invalid byte unless whole resources
        // are allowed; paints call this with false.
        if (!allow_whole_resource) {
            put_u8(out, iri_invalid);
            return;
        }
        put_u8(out, iri_external);
        put_utf16(out, make_absolute(base, trim(text), resolve));
        return;
    }
    // The fragment is checked even for an external IRI, so a bad fragment throws there too, yet
    // the external record stores the whole IRI, fragment included.
    const std::u16string_view id = fragment_identifier(text.substr(hash + 1));
    if (hash == 0) {
        put_u8(out, iri_fragment);
        // Slot 0 stands for the current document in resolve_iri_reference.
        put_u32(out, 0);
        put_utf16(out, id);
        return;
    }
    put_u8(out, iri_external);
    put_utf16(out, make_absolute(base, trim(text), resolve));
}

// A url() value becomes paint_iri plus an IRI record, then an optional fallback of 'none', a
// colour or currentColor. A second fallback, or a fallback that is itself a url(), fails with 106.
template <class Base>
void paint(const css::lexical_unit* value, const Base& base, const uri_resolver& resolve, byte_buffer& out)
{
    if (!value) fail(101);
    // On any throw the buffer is cut back to this size before rethrowing, so a partial paint
    // record never stays in `out`.
    const std::size_t size = out.size();
    try {
        if (value->type == css::lu_uri) {
            put_u8(out, paint_iri);
            iri_reference(value->text(), false, base, resolve, out);
            if (const css::lexical_unit* fallback = value->next) {
                if (fallback->next || fallback->type == css::lu_uri) fail(106);
                if (fallback->type == css::lu_ident && compare_folded(u"none", fallback->text()) == 0)
                    put_u8(out, paint_none);
                else
                    parse_color_unit(fallback, true, out);
            }
        } else if (value->type == css::lu_ident && compare_folded(u"none", value->text()) == 0) {
            if (value->next) fail(106);
            put_u8(out, paint_none);
        } else {
            if (value->next) fail(106);
            parse_color_unit(value, true, out);
        }
    } catch (...) {
        out.resize(size);
        throw;
    }
}

// The lambda holds the view only, so the caller's base string has to live for the whole parse
// call.
auto fixed_base(std::u16string_view base_url)
{
    return [base_url] { return base_url; };
}

auto lazy_base(const base_url_source& base_url)
{
    // The source is captured by reference and called only when a relative IRI reaches a resolver;
    // when the source is empty, the base is an empty string.
    return [&base_url] { return base_url ? base_url() : std::u16string(); };
}

} // namespace

// The match ignores ASCII case. On false, `color` is left as it was.
bool lookup_color_keyword(std::u16string_view name, rgb_color& color)
{
    for (const named_color& c : k_html_colors)
        if (compare_folded(c.name, name) == 0) {
            color = c.color;
            return true;
        }
    if (const system_color_name* s = find_sorted(k_system_color_names, name)) {
        // The pointer difference gives the entry's position, which is also its index into the
        // parallel system colour array.
        color = system_colors()[static_cast<std::size_t>(s - k_system_color_names)];
        return true;
    }
    if (const named_color* c = find_sorted(k_svg_colors, name)) {
        color = c->color;
        return true;
    }
    return false;
}

void parse_color(const css::lexical_unit* value, bool allow_current_color, byte_buffer& out)
{
    if (!value) fail(101);
    // A colour must be a single unit; any following unit fails before anything is written.
    if (value->next) fail(106);
    const std::size_t size = out.size();
    try {
        parse_color_unit(value, allow_current_color, out);
    } catch (...) {
        out.resize(size);
        throw;
    }
}

void parse_paint(const css::lexical_unit* value, std::u16string_view base_url, const uri_resolver& resolve,
                 byte_buffer& out)
{
    // The base URL is known up front here; the overload below asks for it only when a relative
    // external IRI needs resolving.
    paint(value, fixed_base(base_url), resolve, out);
}

void parse_paint(const css::lexical_unit* value, const base_url_source& base_url, const uri_resolver& resolve,
                 byte_buffer& out)
{
    paint(value, lazy_base(base_url), resolve, out);
}

void parse_iri_reference(std::u16string_view text, bool allow_whole_resource, std::u16string_view base_url,
                         const uri_resolver& resolve, byte_buffer& out)
{
    iri_reference(text, allow_whole_resource, fixed_base(base_url), resolve, out);
}

void parse_iri_reference(std::u16string_view text, bool allow_whole_resource, const base_url_source& base_url,
                         const uri_resolver& resolve, byte_buffer& out)
{
    iri_reference(text, allow_whole_resource, lazy_base(base_url), resolve, out);
}

// Returns the byte length of a complete record, or 0 when it is cut short or the kind byte is
// unknown. An external record takes 5 + 2n bytes and a fragment record 9 + 2n bytes, so a fragment
// id "ab" takes 13.
std::size_t iri_reference_size(const std::uint8_t* p, std::size_t size)
{
    if (size < 1) return 0;
    switch (p[0]) {
    case iri_invalid: return 1;
    case iri_external: {
        if (size < 5) return 0;
        const std::size_t n = 5 + 2 * std::size_t{get_u32(p + 1)};
        return n <= size ? n : 0;
    }
    case iri_fragment: {
        if (size < 9) return 0;
        const std::size_t n = 9 + 2 * std::size_t{get_u32(p + 5)};
        return n <= size ? n : 0;
    }
    default: return 0;
    }
}

// Measures one paint value; bytes after it are not checked. A url() with a colour fallback and id
// "a" takes 1 + 11 + 4 = 16 bytes. Because a fallback may not be another paint_iri, the recursion
// stops after one level.
std::size_t paint_value_size(const std::uint8_t* p, std::size_t size)
{
    if (size < 1) return 0;
    switch (p[0]) {
    case paint_none:
    case paint_current_color:
    case paint_inherit: return 1;
    case paint_color: return size >= 4 ? 4 : 0;
    case paint_iri: {
        const std::size_t iri = iri_reference_size(p + 1, size - 1);
        if (!iri) return 0;
        const std::size_t used = 1 + iri;
        if (used == size) return used;
        const std::size_t fallback = paint_value_size(p + used, size - used);
        return fallback && p[used] != paint_iri ? used + fallback : 0;
    }
    default: return 0;
    }
}

std::u16string iri_reference_text(const std::uint8_t* p, std::size_t size)
{
    // The length field follows the kind byte in an external record, and the four-byte slot in a
    // fragment record.
    if (!iri_reference_size(p, size) || p[0] == iri_invalid) return {};
    const std::size_t at = p[0] == iri_external ? 1 : 5;
    // A data IRI runs to megabytes: copied whole, not unit by unit.
    return get_string16(p + at + 4, get_u32(p + at));
}

bool stored_paint_color(const std::uint8_t* p, std::size_t size, rgb_color& color)
{
    // Only a plain colour record yields a colour; currentColor, inherit, none and IRI paints give
    // false.
    if (size < 4 || p[0] != paint_color) return false;
    color = {p[1], p[2], p[3]};
    return true;
}

// Resolves an IRI record at `offset` to a node, or null when the record is malformed or the
// document or id is not found. A fragment with an empty id gives the document node itself.
reference_context::node resolve_iri_reference(byte_buffer& record, std::size_t offset, reference_context& context)
{
    if (offset >= record.size()) return nullptr;
    const std::uint8_t* p = record.data() + offset;
    const std::size_t size = iri_reference_size(p, record.size() - offset);
    if (!size) return nullptr;
    if (p[0] == iri_fragment) {
        const std::uint32_t slot = get_u32(p + 1);
        const reference_context::node document =
            slot == 0 ? context.current_document() : context.document_in_slot(slot);
        if (!document) return nullptr;
        const std::u16string id = iri_reference_text(p, size);
        return id.empty() ? document : context.element_by_id(document, id);
    }
    if (p[0] != iri_external) return nullptr;
    const std::u16string iri = iri_reference_text(p, size);
    const std::size_t hash = iri.find(u'#');
    // The part before the first '#' names the document, or the whole IRI when there is none; slot
    // 0 means the document is not available.
    const std::uint32_t slot = context.request_document(std::u16string_view(iri).substr(0, hash));
    if (slot == 0) return nullptr;
    byte_buffer rewritten;
    put_u8(rewritten, iri_fragment);
    put_u32(rewritten, slot);
    put_utf16(rewritten, hash == std::u16string::npos ? std::u16string_view() : std::u16string_view(iri).substr(hash + 1));
    // The external record is replaced in place by a fragment record with the slot, so the next
    // lookup skips the document request. Bytes after it shift by the size change: "a.svg#x" takes
    // 19 bytes, while slot 3 with id "x" takes 11, so later bytes move 8 earlier.
    record.erase(record.begin() + static_cast<std::ptrdiff_t>(offset),
                 record.begin() + static_cast<std::ptrdiff_t>(offset + size));
    record.insert(record.begin() + static_cast<std::ptrdiff_t>(offset), rewritten.begin(), rewritten.end());
    // The rewritten record is a fragment record, so this second call ends without recursing again.
    return resolve_iri_reference(record, offset, context);
}

} // namespace morvane::svg
