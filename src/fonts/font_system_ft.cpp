// System fonts on Linux: the engine's resolver over the system's font
// library (font_library.h), a shared object of its own loaded the first time
// a document needs a system font. Until then the process maps none of
// fontconfig, FreeType, HarfBuzz and what they bring. The engine's own fonts
// copy glyphs out of the library's faces.
#include "fonts/font_system.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "fonts/font_library.h"
#include "platform/shared_library.h"

namespace morvane {
namespace {

constexpr double k_em = k_font_library_em;
constexpr const char* k_font_library_file = "libmorvane-fonts.so";

// Characters that never draw (joiners, marks of direction, variation
// selectors, the byte-order mark): a blank glyph without advance.
bool is_default_ignorable(std::uint32_t c)
{
    struct range {
        std::uint32_t first, last;
    };
    static constexpr range k_ranges[] = {
        {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const range& r : k_ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The process's font library, loaded on first use; none when it cannot be
// loaded (the engine then has no system fonts, as on a system without any).
font_library* library()
{
    static font_library* const loaded = [] {
        auto entry = reinterpret_cast<font_library_entry>(
            platform::library_symbol(k_font_library_file, MORVANE_FONT_LIBRARY_ENTRY));
        return entry ? entry() : nullptr;
    }();
    return loaded;
}

glyph_record* make_record(std::uint32_t code, const library_glyph& g)
{
    auto* record = new glyph_record;
    record->m_code = code;
    record->m_outline = g.outline;
    record->m_black_box_x = g.black_box_x;
    record->m_black_box_y = g.black_box_y;
    record->m_origin_x = g.origin_x;
    record->m_origin_y = g.origin_y;
    record->m_advance_x = g.advance_x;
    record->m_advance_y = g.advance_y;
    return record;
}

class ft_font : public base_font {
public:
    ft_font(font_manager& manager, base_font_face* face, const font_request& request, const std::string& family)
        : base_font(manager, face, request)
    {
        const double size = request.size * m_resolution_x / 72.0;
        if (!(size > 0.0) || !std::isfinite(size) || family.empty() || !library()) return;
        m_primary = library()->match(family, request);
        if (!m_primary) return;
        m_scale = size / k_em;
        const library_face_metrics& m = m_primary->metrics();
        m_ascent = m.ascent * m_scale;
        m_descent = m.descent * m_scale;
        m_superscript_offset = m.superscript * m_scale;
        m_subscript_offset = m.subscript * m_scale;
        m_underline_position = m.underline_position * m_scale;
        m_underline_thickness = m.underline_thickness * m_scale;
        m_overline_position = m.ascent * m_scale;
        m_overline_thickness = m.underline_thickness * m_scale;
        m_strikeout_position = m.strikeout_position * m_scale;
        m_strikeout_thickness = m.strikeout_thickness * m_scale;
        m_line_gap = m.line_gap * m_scale;
        m_valid = true;
    }

    bool get_kerning(std::uint32_t first, std::uint32_t second, double& kx, double& /*ky*/) override
    {
        if (!m_primary) return false;
        const double amount = m_primary->kerning(first, second, m_request.small_caps != 0);
        if (amount == 0.0) return false;
        kx += amount * m_scale;
        return true;
    }

    glyph_record* create_glyph(std::uint32_t code) override
    {
        if (m_primary && code >= k_glyph_index_codes) return glyph_by_index(code);
        if (!m_primary || code > 0x10FFFF) return nullptr;
        if (is_control(code)) return nullptr;
        if (is_default_ignorable(code)) {
            auto* blank = new glyph_record;
            blank->m_code = code;
            return blank;
        }
        // An unpaired surrogate draws as the replacement character.
        const std::uint32_t look = code >= 0xD800 && code < 0xE000 ? 0xFFFD : code;
        if (m_request.small_caps)
            if (auto g = m_primary->small_capital(look)) return make_record(code, *g);
        if (auto g = m_primary->glyph(look)) return make_record(code, *g);
        const int weight = std::clamp<int>(m_request.weight, 100, 900);
        if (library_face* other = library()->fallback(look, weight, m_request.italic != 0))
            if (auto g = other->glyph(look)) return make_record(code, *g);
        if (auto g = m_primary->notdef()) return make_record(code, *g);
        return nullptr;
    }

    // Each stretch of characters served by one face (the font's own, or the
    // fallback that has them) is shaped by that face.
    bool shape(const std::uint32_t* codes, std::size_t count, bool rtl, std::vector<shaped_glyph>& out) override
    {
        out.clear();
        if (!m_primary || count == 0) return false;
        const int weight = std::clamp<int>(m_request.weight, 100, 900);
        auto face_of = [&](std::uint32_t code, library_face* current) -> library_face* {
            // Joiners and marks of direction shape with what they join.
            if (current && (is_default_ignorable(code) || current->has_char(code))) return current;
            if (code > 0x10FFFF || m_primary->has_char(code)) return m_primary;
            library_face* other = library()->fallback(code, weight, m_request.italic != 0);
            return other ? other : m_primary;
        };
        std::vector<library_shaped_glyph> shaped;
        std::vector<shaped_glyph> piece;
        for (std::size_t start = 0; start < count;) {
            library_face* face = face_of(codes[start], nullptr);
            std::size_t end = start + 1;
            while (end < count && face_of(codes[end], face) == face) ++end;
            const std::uint32_t slot = slot_of(face);
            face->shape(codes + start, end - start, rtl, m_request.small_caps != 0, shaped);
            if (shaped.empty() || slot == k_no_slot) return false;
            piece.clear();
            for (const library_shaped_glyph& g : shaped) {
                shaped_glyph s;
                s.glyph = get_glyph(k_glyph_index_codes + slot * 0x10000u + (g.index & 0xFFFFu));
                if (!s.glyph) return false;
                s.cluster = static_cast<std::uint32_t>(start) + g.cluster;
                s.advance = g.advance;
                s.x_offset = g.x_offset;
                s.y_offset = g.y_offset;
                piece.push_back(s);
            }
            // Pieces follow each other in visual order: backwards in a run
            // from right to left.
            out.insert(rtl ? out.begin() : out.end(), piece.begin(), piece.end());
            start = end;
        }
        return true;
    }

private:
    // Glyph codes above every character: a slot of the font's faces and a
    // glyph index of that face.
    static constexpr std::uint32_t k_glyph_index_codes = 0x01000000u;
    static constexpr std::uint32_t k_max_slots = 256;
    static constexpr std::uint32_t k_no_slot = ~0u;

    std::uint32_t slot_of(library_face* face)
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i] == face) return static_cast<std::uint32_t>(i);
        if (m_slots.size() >= k_max_slots) return k_no_slot;
        m_slots.push_back(face);
        return static_cast<std::uint32_t>(m_slots.size() - 1);
    }

    glyph_record* glyph_by_index(std::uint32_t code)
    {
        const std::uint32_t slot = (code - k_glyph_index_codes) >> 16;
        if (slot >= m_slots.size()) return nullptr;
        if (auto g = m_slots[slot]->glyph_at(code & 0xFFFFu)) return make_record(code, *g);
        return nullptr;
    }

    library_face* m_primary = nullptr;
    std::vector<library_face*> m_slots; // faces of shaped glyphs
};

class ft_font_face : public base_font_face {
public:
    ft_font_face(font_manager& manager, base_font_resolver* resolver, std::int32_t handle, std::string family)
        : base_font_face(manager, resolver, handle), m_family(std::move(family))
    {
    }

    base_font* get_font(const font_request& request) override
    {
        if (base_font* font = base_font_face::get_font(request)) return font;
        return add_font(std::make_unique<ft_font>(m_manager, this, request, m_family));
    }

private:
    std::string m_family;
};

class ft_font_resolver : public base_font_resolver {
public:
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        const std::u16string name = manager.family_name(handle);
        if (name.empty()) return nullptr;
        if (!library()) return nullptr;
        std::string family = library()->resolve_family(name);
        if (family.empty()) return nullptr;
        return new ft_font_face(manager, this, handle, std::move(family));
    }
};

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// fontconfig 2.14 loses a few hundred bytes once per process while it loads
// its configuration; leak checks of sanitizer builds should not report it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

std::mutex& system_font_lock()
{
    static std::mutex lock;
    return lock;
}

base_font_resolver* system_font_resolver()
{
    static ft_font_resolver resolver;
    return &resolver;
}

const std::vector<std::u16string>& system_font_families()
{
    static const std::vector<std::u16string> none;
    return library() ? library()->families() : none;
}

bool system_font_has_char(std::uint32_t code)
{
    if (code > 0x10FFFF || is_control(code) || (code >= 0xD800 && code < 0xE000)) return false;
    if (is_default_ignorable(code)) return true;
    return library() && library()->fallback(code, 400, false) != nullptr;
}

void register_system_families(font_manager& manager)
{
    base_font_resolver* resolver = system_font_resolver();
    if (library())
        for (const std::u16string& name : library()->family_names())
            manager.associate_resolver(manager.register_family(name, true, true), resolver);
    manager.set_fallback_resolver(resolver);
}

} // namespace morvane
