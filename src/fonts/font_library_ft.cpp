// The system's font library on fontconfig (installed families, name
// matching, generic families, per-character fallback), FreeType (outlines,
// metrics) and HarfBuzz (kerning), built as a shared object of its own that
// the engine loads on first need (font_library.h). Everything read from a
// font file is kept per process in face_entry objects, shared by every
// engine on every thread; the engine's own fonts copy glyphs out of them.
#include "fonts/font_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include "fonts/font_manager.h"

namespace morvane {
namespace {

constexpr double k_em = k_font_library_em;

std::string to_utf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string from_utf8(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0xFFFD;
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        if (b < 0x80) c = b;
        else if (b >= 0xC0 && i + extra < s.size()) {
            c = b & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        } else {
            extra = 0;
        }
        i += 1 + extra;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Windows core families and the installed faces with the same metrics, best
// first; a name whose faces are all missing goes to fontconfig's own match.
struct family_substitute {
    const char* name;
    const char* faces[3];
};
constexpr family_substitute k_windows_families[] = {
    {"Arial", {"Liberation Sans", "Arimo", nullptr}},
    {"Helvetica", {"Liberation Sans", "Arimo", nullptr}},
    {"Arial Narrow", {"Liberation Sans Narrow", "Liberation Sans", nullptr}},
    {"Microsoft Sans Serif", {"Liberation Sans", "DejaVu Sans", nullptr}},
    {"MS Sans Serif", {"Liberation Sans", "DejaVu Sans", nullptr}},
    {"Times New Roman", {"Liberation Serif", "Tinos", nullptr}},
    {"Times", {"Liberation Serif", "Tinos", nullptr}},
    {"Courier New", {"Liberation Mono", "Cousine", nullptr}},
    {"Courier", {"Liberation Mono", "Cousine", nullptr}},
    {"Tahoma", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Verdana", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Segoe UI", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Trebuchet MS", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Lucida Sans Unicode", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Lucida Grande", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Lucida Console", {"DejaVu Sans Mono", "Liberation Mono", nullptr}},
    {"Consolas", {"DejaVu Sans Mono", "Liberation Mono", nullptr}},
    {"Georgia", {"Gelasio", "DejaVu Serif", "Liberation Serif"}},
    {"Calibri", {"Carlito", "Liberation Sans", nullptr}},
    {"Cambria", {"Caladea", "Liberation Serif", nullptr}},
};

constexpr const char* k_generic_families[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy",
                                              "sans", "mono", "system-ui"};

// ---------------------------------------------------------------- outline conversion

struct outline_writer {
    byte_buffer* out;
    double k;           // font units to 2048-em units
    bool any = false;
    double cx = 0, cy = 0;

    std::int32_t X(double v) const { return to_outline_units(v * k); }
    std::int32_t Y(double v) const { return -to_outline_units(v * k); }
};

int move_to(const FT_Vector* to, void* user)
{
    auto* w = static_cast<outline_writer*>(user);
    if (w->any) put_u8(*w->out, glyph_close);
    put_glyph_command(*w->out, glyph_move, {w->X(to->x), w->Y(to->y)});
    w->any = true;
    w->cx = to->x;
    w->cy = to->y;
    return 0;
}

int line_to(const FT_Vector* to, void* user)
{
    auto* w = static_cast<outline_writer*>(user);
    put_glyph_command(*w->out, glyph_line, {w->X(to->x), w->Y(to->y)});
    w->cx = to->x;
    w->cy = to->y;
    return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto* w = static_cast<outline_writer*>(user);
    put_glyph_command(*w->out, glyph_quadratic, {w->X(control->x), w->Y(control->y), w->X(to->x), w->Y(to->y)});
    w->cx = to->x;
    w->cy = to->y;
    return 0;
}

// PostScript outlines come as cubics; they are split into quadratics whose
// error stays within a quarter of a 2048-em unit, so every system outline
// is lines and quadratics.
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* w = static_cast<outline_writer*>(user);
    const double x0 = w->cx, y0 = w->cy;
    const double x1 = c1->x, y1 = c1->y, x2 = c2->x, y2 = c2->y, x3 = to->x, y3 = to->y;
    const double dx = x3 - 3 * x2 + 3 * x1 - x0, dy = y3 - 3 * y2 + 3 * y1 - y0;
    const double error = std::sqrt(3.0) / 36.0 * std::hypot(dx, dy) * w->k;
    int n = static_cast<int>(std::ceil(std::cbrt(error / 0.25)));
    n = std::clamp(n, 1, 16);
    auto at = [&](double t, double a, double b, double c, double d) {
        const double u = 1 - t;
        return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
    };
    auto slope = [&](double t, double a, double b, double c, double d) {
        const double u = 1 - t;
        return 3 * (u * u * (b - a) + 2 * u * t * (c - b) + t * t * (d - c));
    };
    for (int i = 0; i < n; ++i) {
        const double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n, h = (t1 - t0) / 3;
        // The piece's cubic control points, then the quadratic that best matches them.
        const double px0 = at(t0, x0, x1, x2, x3), py0 = at(t0, y0, y1, y2, y3);
        const double px3 = at(t1, x0, x1, x2, x3), py3 = at(t1, y0, y1, y2, y3);
        const double px1 = px0 + h * slope(t0, x0, x1, x2, x3), py1 = py0 + h * slope(t0, y0, y1, y2, y3);
        const double px2 = px3 - h * slope(t1, x0, x1, x2, x3), py2 = py3 - h * slope(t1, y0, y1, y2, y3);
        const double qx = (3 * (px1 + px2) - px0 - px3) / 4, qy = (3 * (py1 + py2) - py0 - py3) / 4;
        put_glyph_command(*w->out, glyph_quadratic, {w->X(qx), w->Y(qy), w->X(px3), w->Y(py3)});
    }
    w->cx = x3;
    w->cy = y3;
    return 0;
}

// ---------------------------------------------------------------- per-process faces

// FreeType allows one thread per FT_Face at a time: the face lock
// covers every FreeType call; the caches have their own reader-writer lock,
// so warm lookups from many threads never wait on FreeType.
class face_entry final : public library_face {
public:
    // `coords` places a variable face at one instance (design coordinates in
    // the order of its axes); empty for the face as the file gives it.
    face_entry(FT_Face face, const std::string& file, int index, bool embolden, bool oblique,
               const std::vector<double>& coords = {})
        : m_face(face), m_embolden(embolden), m_oblique(oblique)
    {
        m_units = face->units_per_EM > 0 ? face->units_per_EM : 2048;
        m_k = k_em / m_units;
        if (!coords.empty()) {
            std::vector<FT_Fixed> fixed;
            for (const double c : coords) fixed.push_back(static_cast<FT_Fixed>(std::lround(c * 65536.0)));
            FT_Set_Var_Design_Coordinates(m_face, static_cast<FT_UInt>(fixed.size()), fixed.data());
        }
        read_metrics();
        // Kerning goes through the shaper, which reads GPOS pair adjustments
        // (where modern fonts keep their kerning) and the older 'kern' table.
        // It reads its own mapping of the file, so it needs no face lock.
        hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
        hb_face_t* hb_face = hb_face_create(blob, static_cast<unsigned>(index));
        hb_blob_destroy(blob);
        m_shaper = hb_font_create(hb_face);
        hb_face_destroy(hb_face);
        hb_font_set_scale(m_shaper, static_cast<int>(m_units), static_cast<int>(m_units));
        if (!coords.empty()) {
            // The shaper's advances and kerning follow the same instance.
            const std::vector<float> design(coords.begin(), coords.end());
            hb_font_set_var_coords_design(m_shaper, design.data(), static_cast<unsigned>(design.size()));
        }
        hb_font_make_immutable(m_shaper);
    }
    ~face_entry()
    {
        hb_font_destroy(m_shaper);
        FT_Done_Face(m_face);
    }
    face_entry(const face_entry&) = delete;
    face_entry& operator=(const face_entry&) = delete;

    const library_face_metrics& metrics() const override { return m_metrics; }

    std::shared_ptr<const library_glyph> glyph(std::uint32_t code) override
    {
        {
            std::shared_lock<std::shared_mutex> read(m_cache_lock);
            if (const auto it = m_glyphs.find(code); it != m_glyphs.end()) return it->second;
        }
        std::shared_ptr<const library_glyph> made;
        {
            std::lock_guard<std::mutex> face_guard(m_face_lock);
            const FT_UInt index = FT_Get_Char_Index(m_face, code);
            if (index != 0) made = load(index);
        }
        std::unique_lock<std::shared_mutex> write(m_cache_lock);
        return m_glyphs.emplace(code, std::move(made)).first->second;
    }

    // The small capital the face substitutes for a character ('smcp'), or
    // none when it has no such glyph for it.
    std::shared_ptr<const library_glyph> small_capital(std::uint32_t code) override
    {
        {
            std::shared_lock<std::shared_mutex> read(m_cache_lock);
            if (const auto it = m_small_caps.find(code); it != m_small_caps.end()) return it->second;
        }
        std::shared_ptr<const library_glyph> made;
        hb_codepoint_t nominal = 0;
        if (hb_font_get_nominal_glyph(m_shaper, code, &nominal)) {
            static const hb_feature_t k_small_caps[] = {{HB_TAG('s', 'm', 'c', 'p'), 1, 0, static_cast<unsigned>(-1)}};
            hb_buffer_t* buffer = hb_buffer_create();
            hb_buffer_add_utf32(buffer, &code, 1, 0, 1);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(m_shaper, buffer, k_small_caps, 1);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            if (count == 1 && info[0].codepoint != nominal && info[0].codepoint != 0) {
                std::lock_guard<std::mutex> face_guard(m_face_lock);
                made = load(info[0].codepoint);
            }
            hb_buffer_destroy(buffer);
        }
        std::unique_lock<std::shared_mutex> write(m_cache_lock);
        return m_small_caps.emplace(code, std::move(made)).first->second;
    }

    // Index 0.
    std::shared_ptr<const library_glyph> notdef() override
    {
        std::call_once(m_notdef_once, [this] {
            std::lock_guard<std::mutex> face_guard(m_face_lock);
            m_notdef = load(0);
        });
        return m_notdef;
    }

    double kerning(std::uint32_t first, std::uint32_t second, bool small_caps) override
    {
        const std::uint64_t key = static_cast<std::uint64_t>(first) << 32 | second | (small_caps ? 1u << 31 : 0u);
        {
            std::shared_lock<std::shared_mutex> read(m_cache_lock);
            if (const auto it = m_kerning.find(key); it != m_kerning.end()) return it->second;
        }
        const double amount = shaped_kerning(first, second, small_caps) * m_k;
        std::unique_lock<std::shared_mutex> write(m_cache_lock);
        // A hostile document asking every pair cannot grow the table without bound.
        if (m_kerning.size() < 65536) m_kerning.emplace(key, amount);
        return amount;
    }

    void shape(const std::uint32_t* codes, std::size_t count, bool rtl, bool small_caps,
               std::vector<library_shaped_glyph>& out) override
    {
        out.clear();
        if (count == 0 || count > k_max_shaped) return;
        static const hb_feature_t k_small_caps[] = {{HB_TAG('s', 'm', 'c', 'p'), 1, 0, static_cast<unsigned>(-1)}};
        hb_buffer_t* buffer = hb_buffer_create();
        for (std::size_t i = 0; i < count; ++i) hb_buffer_add(buffer, codes[i], static_cast<unsigned>(i));
        hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
        hb_buffer_guess_segment_properties(buffer);
        hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_shape(m_shaper, buffer, small_caps ? k_small_caps : nullptr, small_caps ? 1 : 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
        out.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            library_shaped_glyph g;
            g.index = info[i].codepoint;
            g.cluster = info[i].cluster;
            g.advance = static_cast<std::int32_t>(std::lround(pos[i].x_advance * m_k));
            g.x_offset = static_cast<std::int32_t>(std::lround(pos[i].x_offset * m_k));
            g.y_offset = static_cast<std::int32_t>(std::lround(pos[i].y_offset * m_k));
            out.push_back(g);
        }
        hb_buffer_destroy(buffer);
    }

    std::shared_ptr<const library_glyph> glyph_at(std::uint32_t index) override
    {
        {
            std::shared_lock<std::shared_mutex> read(m_cache_lock);
            if (const auto it = m_by_index.find(index); it != m_by_index.end()) return it->second;
        }
        std::shared_ptr<const library_glyph> made;
        {
            std::lock_guard<std::mutex> face_guard(m_face_lock);
            if (index < static_cast<std::uint32_t>(m_face->num_glyphs)) made = load(index);
        }
        std::unique_lock<std::shared_mutex> write(m_cache_lock);
        return m_by_index.emplace(index, std::move(made)).first->second;
    }

private:
    // Longest run shaped at once; the layout cuts longer ones.
    static constexpr std::size_t k_max_shaped = 4096;

    // The pair shaped with kerning alone: the advances' change is the kerning.
    double shaped_kerning(std::uint32_t first, std::uint32_t second, bool small_caps) const
    {
        hb_codepoint_t a = 0, b = 0;
        if (!hb_font_get_nominal_glyph(m_shaper, first, &a) || !hb_font_get_nominal_glyph(m_shaper, second, &b))
            return 0.0;
        static const hb_feature_t k_features[] = {
            {HB_TAG('k', 'e', 'r', 'n'), 1, 0, static_cast<unsigned>(-1)},
            {HB_TAG('l', 'i', 'g', 'a'), 0, 0, static_cast<unsigned>(-1)},
            {HB_TAG('c', 'l', 'i', 'g'), 0, 0, static_cast<unsigned>(-1)},
            {HB_TAG('c', 'a', 'l', 't'), 0, 0, static_cast<unsigned>(-1)},
            {HB_TAG('r', 'l', 'i', 'g'), 0, 0, static_cast<unsigned>(-1)},
            {HB_TAG('s', 'm', 'c', 'p'), 1, 0, static_cast<unsigned>(-1)},
        };
        constexpr unsigned k_plain = sizeof k_features / sizeof k_features[0] - 1;
        hb_buffer_t* buffer = hb_buffer_create();
        const std::uint32_t text[2] = {first, second};
        hb_buffer_add_utf32(buffer, text, 2, 0, 2);
        hb_buffer_guess_segment_properties(buffer);
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_shape(m_shaper, buffer, k_features, small_caps ? k_plain + 1 : k_plain);
        unsigned count = 0;
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        double amount = 0.0;
        // Two glyphs still, the ones the characters map to (or their small capitals).
        if (count == 2 && (small_caps || (info[0].codepoint == a && info[1].codepoint == b)))
            amount = static_cast<double>(pos[0].x_advance) - hb_font_get_glyph_h_advance(m_shaper, info[0].codepoint);
        hb_buffer_destroy(buffer);
        return amount;
    }

    void read_metrics()
    {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
        library_face_metrics& m = m_metrics;
        // The Windows ascent and descent, as the system's text metrics report them.
        if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
            m.ascent = os2->usWinAscent * m_k;
            m.descent = os2->usWinDescent * m_k;
        } else {
            m.ascent = m_face->ascender * m_k;
            m.descent = -m_face->descender * m_k;
        }
        if (os2 && os2->version != 0xFFFF) {
            m.superscript = os2->ySuperscriptYOffset * m_k;
            m.subscript = os2->ySubscriptYOffset * m_k;
            m.strikeout_position = os2->yStrikeoutPosition * m_k;
            m.strikeout_thickness = os2->yStrikeoutSize * m_k;
            m.line_gap = std::max<double>(0, os2->sTypoLineGap) * m_k;
        } else {
            m.strikeout_position = m.ascent * 0.3;
            m.strikeout_thickness = k_em / 20;
            m.line_gap = std::max<double>(0, m_face->height - m_face->ascender + m_face->descender) * m_k;
        }
        m.underline_position = m_face->underline_position * m_k;
        m.underline_thickness = m_face->underline_thickness * m_k;
        if (m.underline_thickness <= 0) m.underline_thickness = k_em / 20;
        if (m.strikeout_thickness <= 0) m.strikeout_thickness = m.underline_thickness;
        if (m.ascent <= 0 && m.descent <= 0) {
            m.ascent = k_em * 0.8;
            m.descent = k_em * 0.2;
        }
    }

    // Called with the face lock held.
    std::shared_ptr<const library_glyph> load(FT_UInt index)
    {
        constexpr FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
        if (FT_Load_Glyph(m_face, index, flags) != 0) {
            // A broken glyph still keeps its place in the text.
            auto blank = std::make_shared<library_glyph>();
            blank->advance_x = static_cast<std::int32_t>(std::lround(m_units / 2.0 * m_k));
            return blank;
        }
        FT_GlyphSlot slot = m_face->glyph;
        auto g = std::make_shared<library_glyph>();
        double advance = slot->metrics.horiAdvance;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
            FT_Outline& outline = slot->outline;
            if (m_embolden) {
                // The strength of the engine's own synthetic bold: a 24th of the em.
                const FT_Pos strength = m_units / 24;
                FT_Outline_EmboldenXY(&outline, strength, strength);
                advance += strength;
            }
            if (m_oblique) {
                FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // tan 12 degrees
                FT_Outline_Transform(&outline, &shear);
            }
            FT_BBox box;
            FT_Outline_Get_CBox(&outline, &box);
            g->black_box_x = static_cast<std::uint32_t>(std::lround((box.xMax - box.xMin) * m_k));
            g->black_box_y = static_cast<std::uint32_t>(std::lround((box.yMax - box.yMin) * m_k));
            g->origin_x = static_cast<std::int32_t>(std::lround(box.xMin * m_k));
            g->origin_y = static_cast<std::int32_t>(std::lround(box.yMax * m_k));
            // Decomposed at 64 times the font units: the on-curve points implied
            // between two control points are then exact halves, not truncated.
            for (short i = 0; i < outline.n_points; ++i) {
                outline.points[i].x *= 64;
                outline.points[i].y *= 64;
            }
            FT_Outline_Funcs funcs{};
            funcs.move_to = move_to;
            funcs.line_to = line_to;
            funcs.conic_to = conic_to;
            funcs.cubic_to = cubic_to;
            outline_writer writer{&g->outline, m_k / 64};
            if (FT_Outline_Decompose(&outline, &funcs, &writer) != 0) g->outline.clear();
            else if (writer.any) put_u8(g->outline, glyph_close);
        }
        g->advance_x = static_cast<std::int32_t>(std::lround(advance * m_k));
        if (g->outline.empty()) {
            // Blank glyphs (a space) are as wide as their advance and as high as the ascent.
            g->black_box_x = static_cast<std::uint32_t>(std::max(0, g->advance_x));
            g->black_box_y = static_cast<std::uint32_t>(std::max(0.0, m_metrics.ascent));
            g->origin_x = 0;
            g->origin_y = static_cast<std::int32_t>(m_metrics.ascent);
        }
        return g;
    }

    FT_Face m_face;
    bool m_embolden;
    bool m_oblique;
    double m_units = 2048;
    double m_k = 1.0;
    hb_font_t* m_shaper = nullptr;
    library_face_metrics m_metrics;
    std::mutex m_face_lock;
    std::shared_mutex m_cache_lock;
    std::unordered_map<std::uint32_t, std::shared_ptr<const library_glyph>> m_glyphs;
    std::unordered_map<std::uint32_t, std::shared_ptr<const library_glyph>> m_small_caps;
    std::unordered_map<std::uint32_t, std::shared_ptr<const library_glyph>> m_by_index;
    std::unordered_map<std::uint64_t, double> m_kerning;
    std::once_flag m_notdef_once;
    std::shared_ptr<const library_glyph> m_notdef;
};

// The process's font source: fontconfig's configuration (whatever
// FONTCONFIG_FILE and the system's configuration say), the FreeType library,
// the installed families and every face opened so far. Made when the library
// is first asked for; lives until the process ends.
class ft_source final : public font_library {
public:
    ft_source()
    {
        m_config = FcInitLoadConfigAndFonts();
        if (FT_Init_FreeType(&m_library) != 0) m_library = nullptr;
        list_families();
        m_names = m_families;
        // The Windows core names and the generic families answer as well,
        // served by the installed faces that stand for them.
        for (const family_substitute& s : k_windows_families) {
            std::u16string name = from_utf8(s.name);
            if (!resolve_family(name).empty()) m_names.push_back(std::move(name));
        }
        for (const char* generic : k_generic_families) m_names.push_back(from_utf8(generic));
    }

    const std::vector<std::u16string>& families() const override { return m_families; }
    const std::vector<std::u16string>& family_names() const override { return m_names; }

    // The fontconfig family of a name.
    std::string resolve_family(std::u16string_view name) override
    {
        const std::string text = to_utf8(name);
        if (text.find(',') != std::string::npos) {
            std::size_t start = 0;
            while (start <= text.size()) {
                const std::size_t comma = std::min(text.find(',', start), text.size());
                std::string one = resolve_one(text.substr(start, comma - start));
                if (!one.empty()) return one;
                start = comma + 1;
            }
            return {};
        }
        return resolve_one(text);
    }

    library_face* match(const std::string& family, const font_request& request) override
    {
        std::string key = family + '\x1f' + std::to_string(request.weight) + (request.italic ? "i" : "r") +
                          (request.oblique ? "o" : "") + std::to_string(request.stretch);
        // The size places only faces with an optical-size axis; it is part of
        // the key for every face, which costs one fontconfig match per size.
        key += '@' + std::to_string(request.size);
        for (std::size_t i = 0; i < request.variation_count && i < font_request::k_max_variations; ++i)
            key += ' ' + std::to_string(request.variations[i].tag) + '=' + std::to_string(request.variations[i].value);
        std::lock_guard<std::mutex> guard(m_lock);
        if (const auto it = m_matches.find(key); it != m_matches.end()) return it->second;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        face_entry* entry = match_pattern(pattern, request);
        FcPatternDestroy(pattern);
        // Distinct requests are bounded by the documents; a hostile one
        // asking endless variations is answered without being remembered.
        if (m_matches.size() < k_match_limit) m_matches.emplace(key, entry);
        return entry;
    }

    // The face fontconfig ranks best for the character.
    library_face* fallback(std::uint32_t code, int weight, bool italic) override
    {
        const std::uint64_t key = static_cast<std::uint64_t>(code) << 12 | static_cast<std::uint64_t>(weight) << 1 |
                                  (italic ? 1 : 0);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (const auto it = m_fallbacks.find(key); it != m_fallbacks.end()) return it->second;
            if (m_fallbacks.size() >= k_fallback_limit) return nullptr;
        }
        face_entry* entry = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            FcPattern* pattern = FcPatternCreate();
            FcCharSet* set = FcCharSetCreate();
            FcCharSetAddChar(set, code);
            FcPatternAddCharSet(pattern, FC_CHARSET, set);
            FcCharSetDestroy(set);
            font_request request;
            request.weight = static_cast<std::uint16_t>(weight);
            request.italic = italic ? 1 : 0;
            entry = match_pattern(pattern, request, code);
            FcPatternDestroy(pattern);
        }
        if (entry && !entry->has_char(code)) entry = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        m_fallbacks.emplace(key, entry);
        return entry;
    }

private:
    // Distinct characters asked for fallback per process: beyond it (a
    // hostile document walking all of Unicode) characters get the missing glyph.
    static constexpr std::size_t k_fallback_limit = 200000;
    // Remembered family matches, and instances of variable faces opened, per
    // process: beyond them requests still get a face, the nearest kept one.
    static constexpr std::size_t k_match_limit = 20000;
    static constexpr std::size_t k_instance_limit = 512;

    struct axis_info {
        std::uint32_t tag;
        double min, def, max;
    };

    void list_families()
    {
        if (!m_config) return;
        FcPattern* all = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, nullptr);
        FcFontSet* fonts = FcFontList(m_config, all, objects);
        if (fonts) {
            for (int i = 0; i < fonts->nfont; ++i) {
                FcBool outline = FcFalse;
                if (FcPatternGetBool(fonts->fonts[i], FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
                FcChar8* family = nullptr;
                for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n) {
                    const std::string name(reinterpret_cast<const char*>(family));
                    if (name.empty() || name[0] == '@') continue;
                    if (m_installed.emplace(ascii_lower(name), name).second) m_families.push_back(from_utf8(name));
                }
            }
            FcFontSetDestroy(fonts);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(all);
    }

    std::string resolve_one(std::string name)
    {
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
        while (!name.empty() && is_space(name.back())) name.pop_back();
        std::size_t lead = 0;
        while (lead < name.size() && is_space(name[lead])) ++lead;
        name.erase(0, lead);
        if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
        if (name.empty()) return {};
        const std::string lower = ascii_lower(name);
        for (const char* generic : k_generic_families)
            if (lower == generic) return lower;
        if (const auto it = m_installed.find(lower); it != m_installed.end()) return it->second;
        for (const family_substitute& s : k_windows_families) {
            if (ascii_lower(s.name) != lower) continue;
            for (const char* face : s.faces)
                if (face && m_installed.count(ascii_lower(face))) return m_installed.find(ascii_lower(face))->second;
            // None of the usual stand-ins: whatever the configuration makes of the name.
            return m_families.empty() ? std::string() : std::string(s.name);
        }
        return {};
    }

    // Called with m_lock held.
    face_entry* match_pattern(FcPattern* pattern, const font_request& request, std::uint32_t code = 0)
    {
        if (!m_config || !m_library) return nullptr;
        const int weight = std::clamp<int>(request.weight, 1, 1000);
        const bool italic = request.italic != 0;
        FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        if (request.stretch != 1000) FcPatternAddInteger(pattern, FC_WIDTH, request.stretch / 10);
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcConfigSubstitute(m_config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* found = FcFontMatch(m_config, pattern, &result);
        if (!found) return nullptr;
        if (code == 0) {
            // fontconfig takes the nearest weight; CSS prefers lighter faces
            // for light requests and heavier ones for bold requests.
            const int chosen = css_weight(found, weight);
            if (chosen != weight) {
                FcPatternDel(pattern, FC_WEIGHT);
                FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(chosen));
                if (FcPattern* better = FcFontMatch(m_config, pattern, &result)) {
                    FcPatternDestroy(found);
                    found = better;
                }
            }
        }
        face_entry* entry = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        FcCharSet* set = nullptr;
        const bool covers = code == 0 || (FcPatternGetCharSet(found, FC_CHARSET, 0, &set) == FcResultMatch &&
                                          FcCharSetHasChar(set, code));
        if (covers && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(found, FC_INDEX, 0, &index);
            double found_weight = FC_WEIGHT_REGULAR;
            FcPatternGetDouble(found, FC_WEIGHT, 0, &found_weight);
            int found_slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(found, FC_SLANT, 0, &found_slant);
            // A named instance of a variable face is the face placed on its
            // axes, which the request places here itself.
            const std::string path = reinterpret_cast<const char*>(file);
            const int face_index = index & 0xFFFF;
            const std::vector<axis_info>& axes = axes_of(path, face_index);
            auto has_axis = [&](std::uint32_t tag) {
                return std::any_of(axes.begin(), axes.end(), [&](const axis_info& a) { return a.tag == tag; });
            };
            const bool slants = has_axis(font_tag('s', 'l', 'n', 't')) || has_axis(font_tag('i', 't', 'a', 'l'));
            // Bold and italic are made up only when the family has no such face or axis.
            const bool embolden =
                weight >= 600 && FcWeightToOpenTypeDouble(found_weight) <= 500 && !has_axis(font_tag('w', 'g', 'h', 't'));
            const bool oblique = italic && found_slant == FC_SLANT_ROMAN && !slants;
            entry = open(path, axes.empty() ? index : face_index, embolden, oblique, instance_coords(axes, request));
        }
        FcPatternDestroy(found);
        return entry;
    }

    // The weight of the face CSS font matching picks among the faces of the
    // matched face's family and slant: for a request below 400 the nearest
    // lighter face first, for one above 500 the nearest heavier one first,
    // in between the nearest up to 500, then lighter. The request itself when
    // the family's weights cannot be told (a variable face serves any weight).
    // Called with m_lock held.
    int css_weight(FcPattern* found, int desired)
    {
        FcChar8* family = nullptr;
        double found_weight = 0;
        int slant = FC_SLANT_ROMAN;
        if (FcPatternGetString(found, FC_FAMILY, 0, &family) != FcResultMatch ||
            FcPatternGetDouble(found, FC_WEIGHT, 0, &found_weight) != FcResultMatch)
            return desired;
        if (std::lround(FcWeightToOpenTypeDouble(found_weight)) == desired) return desired;
        FcPatternGetInteger(found, FC_SLANT, 0, &slant);
        FcPattern* query = FcPatternCreate();
        FcPatternAddString(query, FC_FAMILY, family);
        FcPatternAddInteger(query, FC_SLANT, slant);
        FcObjectSet* objects = FcObjectSetBuild(FC_WEIGHT, nullptr);
        FcFontSet* faces = FcFontList(m_config, query, objects);
        std::vector<int> weights;
        bool ranged = false;
        for (int i = 0; faces && i < faces->nfont; ++i) {
            double w = 0;
            if (FcPatternGetDouble(faces->fonts[i], FC_WEIGHT, 0, &w) == FcResultMatch)
                weights.push_back(static_cast<int>(std::lround(FcWeightToOpenTypeDouble(w))));
            else
                ranged = true;
        }
        if (faces) FcFontSetDestroy(faces);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(query);
        if (ranged || weights.empty()) return desired;
        auto nearest = [&](bool below, int from, int limit) {
            int best = -1;
            for (const int w : weights) {
                const bool inside = below ? (w <= from && w >= limit) : (w >= from && w <= limit);
                if (inside && (best < 0 || std::abs(w - from) < std::abs(best - from))) best = w;
            }
            return best;
        };
        int chosen = -1;
        if (desired >= 400 && desired <= 500) {
            chosen = nearest(false, desired, 500);
            if (chosen < 0) chosen = nearest(true, desired, 0);
            if (chosen < 0) chosen = nearest(false, desired, 1000);
        } else if (desired < 400) {
            chosen = nearest(true, desired, 0);
            if (chosen < 0) chosen = nearest(false, desired, 1000);
        } else {
            chosen = nearest(false, desired, 1000);
            if (chosen < 0) chosen = nearest(true, desired, 0);
        }
        return chosen < 0 ? desired : chosen;
    }

    // The axes of a variable face (empty for any other), read once per file.
    // Called with m_lock held.
    const std::vector<axis_info>& axes_of(const std::string& file, int index)
    {
        const std::string key = file + '\x1f' + std::to_string(index);
        if (const auto it = m_axes.find(key); it != m_axes.end()) return it->second;
        std::vector<axis_info> axes;
        FT_Face face = nullptr;
        if (FT_New_Face(m_library, file.c_str(), index, &face) == 0) {
            FT_MM_Var* mm = nullptr;
            if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &mm) == 0) {
                for (FT_UInt i = 0; i < mm->num_axis; ++i) {
                    const FT_Var_Axis& a = mm->axis[i];
                    axes.push_back({static_cast<std::uint32_t>(a.tag), a.minimum / 65536.0, a.def / 65536.0,
                                    a.maximum / 65536.0});
                }
                FT_Done_MM_Var(m_library, mm);
            }
            FT_Done_Face(face);
        }
        return m_axes.emplace(key, std::move(axes)).first->second;
    }

    // Where a request places a variable face: weight on 'wght', stretch on
    // 'wdth', size on 'opsz', italic on 'ital' (or a slant where there is no such axis),
    // oblique on 'slnt'; axes the request names explicitly win. Empty when
    // every axis stays at its default.
    static std::vector<double> instance_coords(const std::vector<axis_info>& axes, const font_request& request)
    {
        if (axes.empty()) return {};
        const bool has_ital = std::any_of(axes.begin(), axes.end(),
                                          [](const axis_info& a) { return a.tag == font_tag('i', 't', 'a', 'l'); });
        std::vector<double> coords;
        bool moved = false;
        for (const axis_info& a : axes) {
            double v = a.def;
            if (a.tag == font_tag('w', 'g', 'h', 't')) v = request.weight;
            else if (a.tag == font_tag('w', 'd', 't', 'h')) v = request.stretch / 10.0;
            // Optical size follows the font size, as CSS's automatic optical sizing does.
            else if (a.tag == font_tag('o', 'p', 's', 'z')) v = request.size;
            else if (a.tag == font_tag('i', 't', 'a', 'l') && request.italic && !request.oblique) v = 1;
            // CSS's oblique angle; the axis counts clockwise leaning as negative.
            else if (a.tag == font_tag('s', 'l', 'n', 't') && request.italic && (request.oblique || !has_ital)) v = -14;
            for (std::size_t i = 0; i < request.variation_count && i < font_request::k_max_variations; ++i)
                if (request.variations[i].tag == a.tag) v = request.variations[i].value;
            v = std::clamp(v, std::min(a.min, a.max), std::max(a.min, a.max));
            // Design coordinates are 16.16 fixed point: compare at that precision.
            v = std::round(v * 65536.0) / 65536.0;
            if (v != a.def) moved = true;
            coords.push_back(v);
        }
        return moved ? coords : std::vector<double>{};
    }

    // Called with m_lock held.
    face_entry* open(const std::string& file, int index, bool embolden, bool oblique,
                     const std::vector<double>& coords = {})
    {
        std::string key = file + '\x1f' + std::to_string(index) + (embolden ? "b" : "") + (oblique ? "o" : "");
        if (!coords.empty()) {
            if (m_instances >= k_instance_limit) return open(file, index, embolden, oblique);
            for (const double c : coords) key += ' ' + std::to_string(std::lround(c * 65536.0));
        }
        if (const auto it = m_entries.find(key); it != m_entries.end()) return it->second.get();
        FT_Face face = nullptr;
        face_entry* entry = nullptr;
        if (FT_New_Face(m_library, file.c_str(), index, &face) == 0) {
            if (FT_IS_SCALABLE(face)) {
                auto made = std::make_unique<face_entry>(face, file, index, embolden, oblique, coords);
                entry = made.get();
                m_entries.emplace(key, std::move(made));
                if (!coords.empty()) ++m_instances;
            } else {
                FT_Done_Face(face);
            }
        }
        if (!entry) m_entries.emplace(key, nullptr);
        return entry;
    }

    FcConfig* m_config = nullptr;
    FT_Library m_library = nullptr;
    std::vector<std::u16string> m_families;
    std::vector<std::u16string> m_names;
    std::unordered_map<std::string, std::string> m_installed; // lower-case name -> name
    std::mutex m_lock; // fontconfig calls, opening faces and the maps below
    std::unordered_map<std::string, std::unique_ptr<face_entry>> m_entries;
    std::unordered_map<std::string, face_entry*> m_matches;
    std::unordered_map<std::uint64_t, face_entry*> m_fallbacks;
    std::unordered_map<std::string, std::vector<axis_info>> m_axes;
    std::size_t m_instances = 0;
};

} // namespace

// The one exported symbol. The source is made once, whichever thread asks
// first, and never destroyed: faces handed out stay valid until the process
// ends.
extern "C" __attribute__((visibility("default"))) font_library* morvane_font_library_3()
{
    static ft_source* const source = new ft_source();
    return source;
}

} // namespace morvane
