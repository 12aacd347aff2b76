// System fonts on Windows through GDI: the installed TrueType families,
// metrics, kerning pairs and native glyph outlines read at an em of 2048
// units from one shared device context. Linux builds use font_system_ft.cpp.
#include "fonts/font_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/gdi.h"

namespace morvane {
namespace {

// Outlines and metrics are read at this em height and scaled per font.
constexpr double k_em = 2048.0;
// The outline buffer; an outline that needs more gives no glyph.
constexpr DWORD k_outline_buffer_size = 32736;
// Room for the kerning pairs of one font.
constexpr DWORD k_max_kerning_pairs = 16368;

// Windows core families and the installed families that stand for them when
// they are missing (as under Wine), best first.
struct family_substitute {
    const char16_t* name;
    const char16_t* faces[3];
};
constexpr family_substitute k_windows_families[] = {
    {u"Arial", {u"Liberation Sans", u"Arimo", nullptr}},
    {u"Helvetica", {u"Arial", u"Liberation Sans", nullptr}},
    {u"Times New Roman", {u"Liberation Serif", u"Tinos", nullptr}},
    {u"Times", {u"Times New Roman", u"Liberation Serif", nullptr}},
    {u"Courier New", {u"Liberation Mono", u"Cousine", nullptr}},
    {u"Courier", {u"Courier New", u"Liberation Mono", nullptr}},
    {u"Tahoma", {u"DejaVu Sans", u"Liberation Sans", nullptr}},
    {u"Verdana", {u"DejaVu Sans", u"Liberation Sans", nullptr}},
    {u"Segoe UI", {u"Tahoma", u"DejaVu Sans", u"Liberation Sans"}},
    {u"Lucida Console", {u"DejaVu Sans Mono", u"Liberation Mono", nullptr}},
    {u"Consolas", {u"Lucida Console", u"DejaVu Sans Mono", u"Liberation Mono"}},
    {u"Georgia", {u"DejaVu Serif", u"Liberation Serif", nullptr}},
};

// Generic families and the families that serve them.
struct generic_family {
    // The generic name as a document writes it, matched case-insensitively after trimming.
    const char16_t* name;
    const char16_t* family;
};
constexpr generic_family k_generic_families[] = {
    {u"serif", u"Times New Roman"},   {u"sans-serif", u"Arial"}, {u"sans", u"Arial"},
    {u"system-ui", u"Segoe UI"},      {u"monospace", u"Courier New"}, {u"mono", u"Courier New"},
    {u"cursive", u"Comic Sans MS"},   {u"fantasy", u"Impact"},
};

// Folds only ASCII capitals, so names that differ in the case of other letters never match.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Equal lengths and ASCII-folded units: "SERIF" matches "serif", while "serif " does not (trimming
// is the caller's job).
bool same_name(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// C0 controls and DEL through the C1 range (0x7F–0x9F) get no glyph at all, unlike ignorables,
// which get a blank one.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Joiners, marks of direction, variation selectors and the byte-order mark
// never draw: a blank glyph without advance.
bool is_default_ignorable(std::uint32_t c)
{
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// Copies each UTF-16 unit into a 16-bit wchar_t, so surrogate pairs pass through unchanged.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The installed TrueType families in enumeration order, once each.
int CALLBACK collect_family(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data)
{
    // The vector enumerate_families passes as the callback's LPARAM.
    auto* names = reinterpret_cast<std::vector<std::u16string>*>(data);
    // WCHAR and char16_t are both 16-bit UTF-16 units here, so the face name is read in place.
    const auto* face = reinterpret_cast<const char16_t*>(font->lfFaceName);
    // '@' names are the vertical variants of East Asian fonts.
    if (type == TRUETYPE_FONTTYPE && face[0] != u'\0' && face[0] != u'@') {
        std::u16string name(face);
        // A linear search keeps the first-seen order and drops repeats, since DEFAULT_CHARSET
        // enumeration reports a family once per charset.
        if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(std::move(name));
    }
    // A nonzero return keeps the enumeration going.
    return 1;
}

std::vector<std::u16string> enumerate_families()
{
    std::vector<std::u16string> names;
    // A screen DC used only for enumeration. Without one the list stays empty, and every name then
    // resolves to nothing.
    HDC screen = GetDC(nullptr);
    if (!screen) return names;
    LOGFONTW query{};
    // DEFAULT_CHARSET with an empty face name asks for every family in every charset.
    query.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(screen, &query, collect_family, reinterpret_cast<LPARAM>(&names), 0);
    ReleaseDC(nullptr, screen);
    return names;
}

// The shared GDI state: the device context every query uses and the outline
// buffer. One thread at a time uses them.
class gdi_source {
public:
    // A function-local static, built on first use and only once even under concurrent first calls;
    // the DC and the family list live until process exit.
    static gdi_source& get()
    {
        static gdi_source source;
        return source;
    }
    ~gdi_source()
    {
        // CreateDCA may have failed; users check dc() before drawing on it.
        if (m_dc) DeleteDC(m_dc);
    }
    // Not copyable: a copy would delete the same DC twice.
    gdi_source(const gdi_source&) = delete;
    gdi_source& operator=(const gdi_source&) = delete;

    HDC dc() const { return m_dc; }
    // Every GetGlyphOutlineW overwrites it, so an outline must be converted before the lock is
    // released.
    std::uint8_t* buffer() { return m_buffer.data(); }
    // Guards selection into the DC and the buffer. families() and resolve_family need no lock,
    // because m_families never changes after construction.
    std::mutex& lock() { return m_lock; }
    const std::vector<std::u16string>& families() const { return m_families; }

    // The installed family a name stands for (any case, a comma-separated
    // list, a Windows core name or a generic family); empty when none.
    std::u16string resolve_family(std::u16string_view name, int depth = 0) const
    {
        // Blanks and quotes are stripped first, so "'My Font'" and " My Font" look up the same
        // family.
        name = trim(name);
        if (name.empty() || depth > 4) return {};
        // Each list entry is resolved in turn and the first that resolves wins: "Nope, serif"
        // gives whatever serif resolves to. Empty entries trim to nothing and are passed over.
        if (name.find(u',') != std::u16string_view::npos) {
            while (!name.empty()) {
                const std::size_t comma = name.find(u',');
                if (std::u16string found = resolve_family(name.substr(0, comma), depth + 1); !found.empty())
                    return found;
                // The last entry has no comma after it.
                if (comma == std::u16string_view::npos) break;
                name.remove_prefix(comma + 1);
            }
            return {};
        }
        // Installed families come first and return the installed spelling, so the face gets the
        // exact name CreateFontW needs.
        for (const std::u16string& family : m_families)
            if (same_name(family, name)) return family;
        for (const family_substitute& s : k_windows_families) {
            if (!same_name(s.name, name)) continue;
            for (const char16_t* face : s.faces)
                if (face)
                    if (std::u16string found = resolve_family(face, depth + 1); !found.empty()) return found;
        }
        // Generics come last, so an installed family that happens to carry a generic name wins.
        for (const generic_family& g : k_generic_families)
            if (same_name(g.name, name)) return resolve_family(g.family, depth + 1);
        // Nothing matched: create_face then makes no face for the name.
        return {};
    }

private:
    // The initializers follow the member order. "DISPLAY" gives a device context for metric and
    // outline queries that is tied to no window.
    gdi_source()
        : m_dc(CreateDCA("DISPLAY", nullptr, nullptr, nullptr)), m_buffer(k_outline_buffer_size),
          m_families(enumerate_families())
    {
    }

    static std::u16string_view trim(std::u16string_view s)
    {
        // Quotes count as blanks only at the ends; quotes inside a name stay.
        auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\'' || c == u'"'; };
        while (!s.empty() && blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && blank(s.back())) s.remove_suffix(1);
        return s;
    }

    HDC m_dc;
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::u16string> m_families;
    std::mutex m_lock;
};

// A FIXED coordinate (16-bit fraction, 16-bit signed integer) as an outline value.
std::int32_t fixed_units(const FIXED& f) { return to_outline_units(f.value + f.fract / 65536.0); }

// Splits a 16.16 raw value: the low half is the fraction and the high half the signed integer. Raw
// 0x00018000 gives value 1, fract 0x8000 (1.5); raw 0xFFFF8000 gives value -1, fract 0x8000
// (-0.5).
FIXED fixed_from_raw(std::int32_t raw)
{
    FIXED f;
    f.fract = static_cast<WORD>(raw & 0xFFFF);
    f.value = static_cast<short>(raw >> 16);
    return f;
}

std::int32_t raw_fixed(const FIXED& f)
{
    // The inverse of fixed_from_raw. The value goes through WORD so it is not sign-extended before
    // the shift: value -1, fract 0x8000 gives 0xFFFF8000.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<WORD>(f.value)) << 16 | f.fract);
}

// The midpoint of two FIXED values: the integer half of their raw sum.
FIXED fixed_midpoint(const FIXED& a, const FIXED& b)
{
    // The sum is taken in 64 bits so two large coordinates cannot overflow. The midpoint of 1.0
    // (0x10000) and 2.0 (0x20000) is 0x18000, that is 1.5.
    return fixed_from_raw(static_cast<std::int32_t>((static_cast<std::int64_t>(raw_fixed(a)) + raw_fixed(b)) / 2));
}

// Native TrueType contours (lines and quadratic splines) as glyph outline
// commands, y pointing down. False when the data are malformed.
bool convert_outline(const std::uint8_t* data, DWORD size, byte_buffer& out)
{
    // `at` walks the polygon headers; `any` tells whether a contour is open and needs a close
    // before the next move.
    DWORD at = 0;
    bool any = false;
    // Trailing bytes too short for a header are ignored.
    while (at + sizeof(TTPOLYGONHEADER) <= size) {
        TTPOLYGONHEADER header;
        std::memcpy(&header, data + at, sizeof header);
        // cb covers the header and its curves. Comparing with size - at avoids overflowing at +
        // cb.
        if (header.cb < sizeof header || header.cb > size - at) return false;
        const DWORD end = at + header.cb;
        if (any) put_u8(out, glyph_close);
        // The y values are negated because TrueType outlines point y up and glyph commands point
        // it down.
        put_glyph_command(out, glyph_move, {fixed_units(header.pfxStart.x), -fixed_units(header.pfxStart.y)});
        any = true;
        DWORD p = at + sizeof header;
        // Each curve record is a type word, a point count, then that many POINTFX.
        while (p + 2 * sizeof(WORD) <= end) {
            WORD type = 0, count = 0;
            std::memcpy(&type, data + p, sizeof type);
            std::memcpy(&count, data + p + sizeof(WORD), sizeof count);
            const DWORD points = p + 2 * sizeof(WORD);
            if (points + count * sizeof(POINTFX) > end) return false;
            // Points are copied out because buffer offsets need not be aligned for POINTFX.
            auto point = [&](WORD i) {
                POINTFX pt;
                std::memcpy(&pt, data + points + i * sizeof(POINTFX), sizeof pt);
                return pt;
            };
            // Each point ends a line from the previous point.
            if (type == TT_PRIM_LINE) {
                for (WORD i = 0; i < count; ++i) {
                    const POINTFX pt = point(i);
                    put_glyph_command(out, glyph_line, {fixed_units(pt.x), -fixed_units(pt.y)});
                }
            } else if (type == TT_PRIM_QSPLINE && count >= 2) {
                // Control points in a row meet at their midpoints.
                for (WORD i = 0; i + 1 < count; ++i) {
                    // For n points, n-1 quadratics: control i ends at the midpoint with i+1, and
                    // the last one at the final point. Points c0, c1, p2 give quad(c0, mid(c0,c1))
                    // and then quad(c1, p2).
                    const POINTFX c = point(i), n = point(static_cast<WORD>(i + 1));
                    POINTFX e = n;
                    if (i + 2 < count) {
                        e.x = fixed_midpoint(c.x, n.x);
                        e.y = fixed_midpoint(c.y, n.y);
                    }
                    put_glyph_command(out, glyph_quadratic,
                                      {fixed_units(c.x), -fixed_units(c.y), fixed_units(e.x), -fixed_units(e.y)});
                }
            }
            // Records of other types, and one-point splines, are skipped whole this way.
            p = points + count * sizeof(POINTFX);
        }
        // The next polygon starts where cb says, whatever the curves used.
        at = end;
    }
    // An outline with no contours still succeeds, with an empty command list.
    if (any) put_u8(out, glyph_close);
    return true;
}

class win32_font : public base_font {
public:
    win32_font(font_manager& manager, base_font_face* face, const font_request& request,
               const std::u16string& family)
        : base_font(manager, face, request)
    {
        // Pixels from points: 12 pt at 96 dpi is 16 px, so m_scale = 16 / 2048 = 0.0078125 turns
        // em units into pixels.
        const double size = request.size * m_resolution_x / 72.0;
        // The negated comparison also rejects NaN; m_valid then stays false.
        if (!(size > 0.0) || !std::isfinite(size) || family.empty()) return;
        m_scale = size / k_em;
        gdi_source& gdi = gdi_source::get();
        // Held for the whole selection, because every font shares the one DC.
        std::lock_guard<std::mutex> guard(gdi.lock());
        const std::wstring name = wide(family);
        // A negative height asks for an em of 2048 rather than a cell height. TrueType-only
        // precision makes native outlines available.
        m_font = CreateFontW(-static_cast<int>(k_em), 0, 0, 0, std::clamp<int>(request.weight, 100, 900),
                             request.italic ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, name.c_str());
        // The font handle is kept even on failure, so the destructor frees it.
        if (!m_font || !gdi.dc()) return;
        // The font is selected only while it is being read, and the previous object is restored,
        // so the DC holds no font of ours between calls.
        HGDIOBJ previous = SelectObject(gdi.dc(), m_font);
        read_metrics(gdi.dc());
        // Kerning is read only after the metrics succeed.
        if (m_valid) read_kerning(gdi.dc());
        SelectObject(gdi.dc(), previous);
    }
    ~win32_font() override
    {
        if (m_font) DeleteObject(m_font);
    }

    glyph_record* create_glyph(std::uint32_t code) override
    {
        if (!m_valid || code > 0x10FFFF || is_control(code)) return nullptr;
        if (is_default_ignorable(code)) {
            auto* blank = new glyph_record;
            blank->m_code = code;
            return blank;
        }
        // GDI takes one UTF-16 unit: characters beyond the first plane and
        // unpaired surrogates draw as the replacement character.
        const UINT look = code >= 0xD800 && (code < 0xE000 || code > 0xFFFF) ? 0xFFFD : code;
        gdi_source& gdi = gdi_source::get();
        std::lock_guard<std::mutex> guard(gdi.lock());
        HGDIOBJ previous = SelectObject(gdi.dc(), m_font);
        GLYPHMETRICS metrics{};
        // FIXED is {fract, value}, so {0, 1} is 1.0: the identity transform.
        const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        // Unhinted native outlines at the 2048 em. This returns the bytes written, or GDI_ERROR,
        // including when the outline exceeds the buffer.
        const DWORD size = GetGlyphOutlineW(gdi.dc(), look, GGO_NATIVE | GGO_UNHINTED, &metrics,
                                            k_outline_buffer_size, gdi.buffer(), &identity);
        // Stays null on failure; the unique_ptr frees any half-built record.
        glyph_record* record = nullptr;
        if (size != GDI_ERROR) {
            auto made = std::make_unique<glyph_record>();
            made->m_code = code;
            made->m_black_box_x = metrics.gmBlackBoxX;
            made->m_black_box_y = metrics.gmBlackBoxY;
            made->m_origin_x = metrics.gmptGlyphOrigin.x;
            made->m_origin_y = metrics.gmptGlyphOrigin.y;
            made->m_advance_x = metrics.gmCellIncX;
            made->m_advance_y = metrics.gmCellIncY;
            // Zero bytes means no contours: a blank glyph.
            if (size == 0) {
                // A blank glyph (a space) spans its advance and the ascent.
                if (metrics.gmBlackBoxX <= 1 && metrics.gmBlackBoxY <= 1 && metrics.gmptGlyphOrigin.x == 0 &&
                    metrics.gmptGlyphOrigin.y == 0) {
                    made->m_black_box_x = static_cast<std::uint32_t>(std::max<int>(metrics.gmCellIncX, 0));
                    const auto ascent = static_cast<std::int32_t>(m_ascent / m_scale);
                    made->m_black_box_y = static_cast<std::uint32_t>(std::max(ascent, 0));
                    made->m_origin_y = ascent;
                }
                record = made.release();
            } else if (size <= k_outline_buffer_size && convert_outline(gdi.buffer(), size, made->m_outline)) {
                record = made.release();
            }
        }
        SelectObject(gdi.dc(), previous);
        return record;
    }

private:
    void read_metrics(HDC dc)
    {
        // The first call, with no buffer, returns the size needed; it is zero when the font has no
        // outline metrics.
        const UINT needed = GetOutlineTextMetricsA(dc, 0, nullptr);
        if (needed >= sizeof(OUTLINETEXTMETRICA)) {
            std::vector<std::uint8_t> storage(needed);
            auto* m = reinterpret_cast<OUTLINETEXTMETRICA*>(storage.data());
            if (GetOutlineTextMetricsA(dc, needed, m)) {
                // The metrics come in 2048-unit em values and are scaled once to pixels.
                m_ascent = m->otmTextMetrics.tmAscent * m_scale;
                m_descent = m->otmTextMetrics.tmDescent * m_scale;
                m_superscript_offset = m->otmptSuperscriptOffset.y * m_scale;
                m_subscript_offset = m->otmptSubscriptOffset.y * m_scale;
                m_underline_position = m->otmsUnderscorePosition * m_scale;
                m_underline_thickness = m->otmsUnderscoreSize * m_scale;
                m_overline_position = m->otmTextMetrics.tmAscent * m_scale;
                m_overline_thickness = m->otmsUnderscoreSize * m_scale;
                m_strikeout_position = m->otmsStrikeoutPosition * m_scale;
                m_strikeout_thickness = static_cast<double>(m->otmsStrikeoutSize) * m_scale;
                m_line_gap = m->otmLineGap * m_scale;
                m_valid = true;
                return;
            }
        }
        // Without outline metrics only ascent and descent are set; the other metrics keep whatever
        // the base class holds.
        TEXTMETRICA t{};
        if (GetTextMetricsA(dc, &t)) {
            m_ascent = t.tmAscent * m_scale;
            m_descent = t.tmDescent * m_scale;
            m_valid = true;
        }
    }

    // The pairs come with Unicode codes (the wide call), so they compare with
    // the character codes glyphs are made for.
    void read_kerning(HDC dc)
    {
        // A first call with no buffer returns the number of pairs.
        const DWORD count = GetKerningPairsW(dc, 0, nullptr);
        if (count == 0) return;
        // At most k_max_kerning_pairs are read; the rest are dropped, and `got` may be lower
        // still.
        std::vector<KERNINGPAIR> pairs(std::min(count, k_max_kerning_pairs));
        const DWORD got = GetKerningPairsW(dc, static_cast<DWORD>(pairs.size()), pairs.data());
        std::vector<kerning_pair> table;
        table.reserve(got);
        for (DWORD i = 0; i < got && i < pairs.size(); ++i)
            table.push_back({pairs[i].wFirst, pairs[i].wSecond, pairs[i].iKernAmount * m_scale});
        // Nothing is set when the font has no pairs.
        if (!table.empty()) set_kerning(std::move(table));
    }

    HFONT m_font = nullptr;
};

class win32_font_face : public base_font_face {
public:
    win32_font_face(font_manager& manager, base_font_resolver* resolver, std::int32_t handle, std::u16string family)
        : base_font_face(manager, resolver, handle), m_family(std::move(family))
    {
    }

    // A font already made for this request is reused; otherwise a new one is built and handed to
    // add_font.
    base_font* get_font(const font_request& request) override
    {
        if (base_font* font = base_font_face::get_font(request)) return font;
        return add_font(std::make_unique<win32_font>(m_manager, this, request, m_family));
    }

private:
    std::u16string m_family; // the installed family the name resolved to
};

class win32_font_resolver : public base_font_resolver {
public:
    // The handle's name is resolved against the installed families, so names nothing can serve get
    // no face.
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        const std::u16string name = manager.family_name(handle);
        if (name.empty()) return nullptr;
        std::u16string family = gdi_source::get().resolve_family(name);
        if (family.empty()) return nullptr;
        return new win32_font_face(manager, this, handle, std::move(family));
    }
};

} // namespace

std::mutex& system_font_lock()
{
    static std::mutex lock;
    return lock;
}

base_font_resolver* system_font_resolver()
{
    // One resolver per process, built on first call.
    static win32_font_resolver resolver;
    return &resolver;
}

// Fixed when gdi_source is first built.
const std::vector<std::u16string>& system_font_families() { return gdi_source::get().families(); }

bool system_font_has_char(std::uint32_t code)
{
    // Only the Basic Multilingual Plane counts, matching the single UTF-16 unit that create_glyph
    // passes to GDI.
    if (code > 0xFFFF || is_control(code) || (code >= 0xD800 && code < 0xE000)) return false;
    if (is_default_ignorable(code)) return true;
    gdi_source& gdi = gdi_source::get();
    // Asked of the default sans-serif family, the face text falls back to.
    static const std::wstring family = wide(gdi.resolve_family(u"Arial"));
    if (family.empty() || !gdi.dc()) return false;
    std::lock_guard<std::mutex> guard(gdi.lock());
    // A temporary font per query, created and deleted under the lock. Only this one family is
    // asked.
    HFONT font = CreateFontW(-static_cast<int>(k_em), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, family.c_str());
    if (!font) return false;
    HGDIOBJ previous = SelectObject(gdi.dc(), font);
    const wchar_t text[1] = {static_cast<wchar_t>(code)};
    WORD index = 0xFFFF;
    // The flag makes a missing glyph report index 0xFFFF rather than the default glyph.
    const bool found = GetGlyphIndicesW(gdi.dc(), text, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR &&
                       index != 0xFFFF;
    SelectObject(gdi.dc(), previous);
    DeleteObject(font);
    return found;
}

void register_system_families(font_manager& manager)
{
    // The names are worked out once per process; each engine only registers them.
    static const std::vector<std::u16string> names = [] {
        gdi_source& source = gdi_source::get();
        // The installed families first, in enumeration order.
        std::vector<std::u16string> all = source.families();
        // Windows core names served by the families that stand for them, and
        // the generic families.
        for (const family_substitute& s : k_windows_families)
            if (std::find(all.begin(), all.end(), s.name) == all.end() && !source.resolve_family(s.name).empty())
                all.emplace_back(s.name);
        for (const generic_family& g : k_generic_families)
            if (!source.resolve_family(g.name).empty()) all.emplace_back(g.name);
        return all;
    }();
    base_font_resolver* resolver = system_font_resolver();
    // Every name is registered and tied to this process's single resolver.
    for (const std::u16string& name : names)
        manager.associate_resolver(manager.register_family(name, true, true), resolver);
    manager.set_fallback_resolver(resolver);
}

} // namespace morvane
