// The engine's font manager: family names to handles, handles to resolvers
// and cached faces, and the default face chosen by the engine. Resolvers
// (system fonts, SVG fonts) create the faces; faces make fonts per request;
// fonts make glyphs per character code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types_data.h"

namespace morvane {

class font_manager;
class base_font_face;
class base_font;

// One axis of a variable font: its four-character tag (first character in
// the high byte) and the value asked for.
struct font_variation {
    std::uint32_t tag = 0;
    float value = 0.0f;
};

constexpr std::uint32_t font_tag(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 | static_cast<unsigned char>(d);
}

// Size in user units, a second real that takes part only in cache
// comparisons, italic flag and weight (100..900, any value from 1 to 1000
// for variable fonts). The rest chooses among a family's faces and a
// variable face's instances: stretch in thousandths of the normal width,
// oblique (asked as a slant rather than an italic), small capitals, and the
// axes a document sets explicitly, which win over what weight, stretch and
// style imply.
struct font_request {
    static constexpr std::size_t k_max_variations = 16;

    double size = 12.0;
    double size2 = 0.0;
    std::uint8_t italic = 0;
    std::uint16_t weight = 400;
    std::uint16_t stretch = 1000;
    std::uint8_t oblique = 0;
    std::uint8_t small_caps = 0;
    std::uint8_t variation_count = 0;
    font_variation variations[k_max_variations] = {};

    // Every field but the size (fonts are cached by size first).
    bool same_instance(const font_request& other) const;
};

// Glyph outline commands: the absolute path commands of stored path data.
// Each command byte is followed by signed 32-bit little-endian arguments in
// 1/64 font units, y pointing down; an arc carries rx, ry, rotation (radians
// x 64), then the large-arc and sweep flags as one byte each, then x, y.
enum glyph_command : std::uint8_t {
    glyph_move = 1,
    glyph_line = 3,
    glyph_cubic = 9,
    glyph_smooth_cubic = 11,
    glyph_quadratic = 13,
    glyph_smooth_quadratic = 15,
    glyph_arc = 17,
    glyph_close = 19,
};

// A value in font units as an outline coordinate: v x 64 + 0.5, truncated.
std::int32_t to_outline_units(double v);

// One glyph in font units. Records are owned by the font that made them.
struct glyph_record {
    std::uint32_t m_code = 0;       // the character it was made for; kerning looks it up
    byte_buffer m_outline;          // glyph outline commands; empty for blank glyphs
    std::uint32_t m_black_box_x = 0;
    std::uint32_t m_black_box_y = 0;
    std::int32_t m_origin_x = 0;    // left edge of the black box from the glyph origin
    std::int32_t m_origin_y = 0;    // top edge of the black box above the baseline
    std::int32_t m_advance_x = 0;
    std::int32_t m_advance_y = 0;
};

// One decoded outline segment; unused arguments are 0.
struct glyph_segment {
    std::uint8_t command = 0;
    std::int32_t v[7] = {};         // in order of the command's arguments (arc: rx, ry, rotation, x, y)
    std::uint8_t large_arc = 0;
    std::uint8_t sweep = 0;
};

// Reads the segment at `pos` and moves past it; false at the end or on a
// truncated or unknown command (the rest of the outline is then ignored).
bool next_glyph_segment(const byte_buffer& outline, std::size_t& pos, glyph_segment& out);

// Writers of the outline format.
void put_glyph_command(byte_buffer& out, glyph_command command, std::initializer_list<std::int32_t> args);
void put_glyph_arc(byte_buffer& out, std::int32_t rx, std::int32_t ry, std::int32_t rotation, bool large_arc,
                   bool sweep, std::int32_t x, std::int32_t y);

class base_font_resolver {
public:
    virtual ~base_font_resolver() = default;
    // A new face for the family, or none.
    virtual base_font_face* create_face(font_manager& /*manager*/, std::int32_t /*handle*/) { return nullptr; }
};

class base_font_face {
public:
    base_font_face(font_manager& manager, base_font_resolver* resolver, std::int32_t handle)
        : m_manager(manager), m_resolver(resolver), m_handle(handle)
    {
    }
    virtual ~base_font_face();
    base_font_face(const base_font_face&) = delete;
    base_font_face& operator=(const base_font_face&) = delete;

    // The cached font for the request (same size, second real, italic and
    // weight), or none. Derived faces make and cache a font on a miss; the
    // font may be invalid (check m_valid).
    virtual base_font* get_font(const font_request& request);

    font_manager& m_manager;
    base_font_resolver* m_resolver;
    std::int32_t m_handle;

protected:
    // Caches a font made for `request` and returns it.
    base_font* add_font(std::unique_ptr<base_font> font);

    std::multimap<double, std::unique_ptr<base_font>> m_fonts;
};

// Kerning pair of a sorted table, amount in user units.
struct kerning_pair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    double amount = 0.0;
};

// One glyph of a shaped run, in the font's units (y up): the glyph, the
// run's index of the first character of its cluster, its advance and its
// offset from the pen.
struct shaped_glyph {
    const glyph_record* glyph = nullptr;
    std::uint32_t cluster = 0;
    double advance = 0.0, x_offset = 0.0, y_offset = 0.0;
};

class base_font {
public:
    base_font(font_manager& manager, base_font_face* face, const font_request& request);
    virtual ~base_font();
    base_font(const base_font&) = delete;
    base_font& operator=(const base_font&) = delete;

    // Adds the kerning between two character codes to kx (and ky); false
    // when the pair has none. The base searches the sorted table.
    virtual bool get_kerning(std::uint32_t first, std::uint32_t second, double& kx, double& ky);
    // A new glyph for the code, or none.
    virtual glyph_record* create_glyph(std::uint32_t code);
    // Shapes a run of characters of one direction (glyphs in visual order,
    // right to left for `rtl`); false when the font does not shape, and the
    // text then takes one glyph per character.
    virtual bool shape(const std::uint32_t* /*codes*/, std::size_t /*count*/, bool /*rtl*/,
                       std::vector<shaped_glyph>& /*out*/)
    {
        return false;
    }

    // The cached glyph or a new one (cached when made; a failure is asked
    // again next time). Codes are full code points, above 0xFFFF included.
    const glyph_record* get_glyph(std::uint32_t code);

    font_manager& m_manager;
    base_font_face* m_face;
    font_request m_request;
    bool m_valid = false;
    // Metrics in user units; descent positive below the baseline.
    double m_ascent = 0.0;
    double m_descent = 0.0;
    double m_superscript_offset = 0.0;
    double m_subscript_offset = 0.0;
    double m_underline_position = 0.0;
    double m_underline_thickness = 0.0;
    double m_overline_position = 0.0;
    double m_overline_thickness = 0.0;
    double m_strikeout_position = 0.0;
    double m_strikeout_thickness = 0.0;
    double m_line_gap = 0.0;
    double m_scale = 1.0;            // font units to user units
    double m_resolution_x = 72.0;
    double m_resolution_y = 72.0;

protected:
    // Sorts the table by first, then second code, and sets m_has_kerning.
    void set_kerning(std::vector<kerning_pair> pairs);

    std::unordered_map<std::uint32_t, std::unique_ptr<glyph_record>> m_glyphs;
    std::vector<kerning_pair> m_kerning;
    bool m_has_kerning = false;
};

class font_manager {
public:
    font_manager();
    ~font_manager();
    font_manager(const font_manager&) = delete;
    font_manager& operator=(const font_manager&) = delete;

    // The handle of a family (issued from 2 up), or 0 when unknown and
    // `create` is false. With `aliases`, names with spaces also answer
    // without them and with '-' instead.
    std::int32_t register_family(std::u16string_view name, bool create, bool aliases);
    // The first association of a handle stays.
    void associate_resolver(std::int32_t handle, base_font_resolver* resolver);
    // Makes `resolver` serve the family even when another one did, as a
    // document's own font does over an installed one. A face already made
    // for the handle is retired, not destroyed: fonts and glyphs handed out
    // stay valid until reset.
    void claim_family(std::int32_t handle, base_font_resolver* resolver);
    // Undoes claim_family when `resolver` still serves the handle: the
    // previous resolver (if any) serves it again; the face is retired.
    void release_family(std::int32_t handle, base_font_resolver* resolver);
    // Retires the face made for the handle (kept alive until reset), so
    // that the next lookup asks the resolver for a new one.
    void retire_face(std::int32_t handle);
    base_font_resolver* resolver_for(std::int32_t handle) const;
    std::u16string family_name(std::int32_t handle) const;

    // Handle 0, an unknown handle or a failed creation give the default face.
    base_font_face* face_for_handle(std::int32_t handle);
    base_font_face* face_for_name(std::u16string_view name);
    // The face of a family some resolver serves, or none (never the default
    // face): for walking a font-family list to its first available family.
    base_font_face* find_face(std::int32_t handle);

    // Asked for families no resolver was associated with (names spelt
    // differently from the installed ones, lists, generic families); its
    // create_face answers none for a name it cannot serve.
    void set_fallback_resolver(base_font_resolver* resolver) { m_fallback = resolver; }

    // Work that fills the manager (the installed families, the default face),
    // run once before the first lookup that needs it: a document without text
    // never pays for the system's font set-up. Registering a family name does
    // not need it.
    void defer_setup(std::function<void(font_manager&)> setup) { m_setup = std::move(setup); }

    base_font_face* default_face()
    {
        run_setup();
        return m_default_face;
    }
    void set_default_face(base_font_face* face) { m_default_face = face; }
    const font_request& default_request() const { return m_default_request; }
    double resolution_x() const { return m_resolution_x; }
    double resolution_y() const { return m_resolution_y; }
    void reset();

private:
    void run_setup()
    {
        if (!m_setup) return;
        const std::function<void(font_manager&)> setup = std::move(m_setup);
        m_setup = nullptr; // the setup itself looks families up
        setup(*this);
    }

    std::function<void(font_manager&)> m_setup;
    std::map<std::u16string, std::int32_t> m_exact;
    std::map<std::u16string, std::int32_t> m_aliases;
    std::unordered_map<std::int32_t, std::u16string> m_names;
    std::int32_t m_counter = 1;
    std::map<std::int32_t, base_font_resolver*> m_resolvers;
    std::map<std::int32_t, base_font_resolver*> m_claimed_over;   // resolver before a claim
    std::map<std::int32_t, std::unique_ptr<base_font_face>> m_faces;
    std::map<std::int32_t, bool> m_no_face;                        // handles whose resolver made none
    std::vector<std::unique_ptr<base_font_face>> m_retired;
    base_font_resolver* m_fallback = nullptr;
    base_font_face* m_default_face = nullptr;
    font_request m_default_request;
    double m_resolution_x = 72.0;
    double m_resolution_y = 72.0;
};

// Process-wide first-use lock of the system font source (its family list and
// font engine set-up). Glyph and font work does not hold it: the source
// caches per face under locks of its own.
std::mutex& system_font_lock();

// Registers every family installed on the system with the manager (and the
// common Windows family names with the installed faces that stand for them),
// and makes the system resolver the manager's fallback resolver.
void register_system_families(font_manager& manager);

} // namespace morvane
