// The system's font library as the engine's system resolver sees it:
// installed families, name matching, per-character fallback and faces with
// outlines, metrics and kerning. On Linux it is a shared object of its own
// (fontconfig, FreeType and HarfBuzz, with the dozen libraries they bring),
// loaded when the first document asks for a system font: a document without
// text never maps them. Only standard types and the glyph outline format
// cross between the two, and both are built from the same sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types_data.h"

namespace morvane {

struct font_request;

// Outlines and metrics are read at an em of 2048 units whatever the font's
// own units, so that glyphs of different faces (fallback) share one scale.
constexpr double k_font_library_em = 2048.0;

// One glyph of a face, in 2048-em units, shared by every engine.
struct library_glyph {
    byte_buffer outline; // glyph outline commands (font_manager.h); empty for blank glyphs
    std::uint32_t black_box_x = 0, black_box_y = 0;
    std::int32_t origin_x = 0, origin_y = 0, advance_x = 0, advance_y = 0;
};

// One glyph of a shaped run: the face's glyph index, the run's index of the
// first character of its cluster, its advance and offsets in 2048-em units
// (y up).
struct library_shaped_glyph {
    std::uint32_t index = 0;
    std::uint32_t cluster = 0;
    std::int32_t advance = 0, x_offset = 0, y_offset = 0;
};

struct library_face_metrics {
    double ascent = 0, descent = 0, superscript = 0, subscript = 0, underline_position = 0,
           underline_thickness = 0, strikeout_position = 0, strikeout_thickness = 0, line_gap = 0;
};

// One font file (and face index) with the synthetic bold and slant it is
// used with. Faces live until the process ends; every operation may be
// called from any thread.
class library_face {
public:
    virtual const library_face_metrics& metrics() const = 0;
    // The glyph for a character, or none when the face does not map it.
    virtual std::shared_ptr<const library_glyph> glyph(std::uint32_t code) = 0;
    // The face's own missing-character glyph.
    virtual std::shared_ptr<const library_glyph> notdef() = 0;
    // The small capital the face substitutes for a character ('smcp'), or
    // none when it has none for it.
    virtual std::shared_ptr<const library_glyph> small_capital(std::uint32_t code) = 0;
    // Kerning between two characters in 2048-em units (0 when none); with
    // small capitals, between the glyphs the face substitutes.
    virtual double kerning(std::uint32_t first, std::uint32_t second, bool small_caps) = 0;

    // Shapes a run of characters of one script and direction with the
    // face's substitutions and positions (joining forms, conjuncts, marks,
    // ligatures, kerning): the glyphs in visual order (right to left for
    // `rtl`). Empty when the face cannot shape.
    virtual void shape(const std::uint32_t* codes, std::size_t count, bool rtl, bool small_caps,
                       std::vector<library_shaped_glyph>& out) = 0;
    // The glyph with a glyph index of the face (from `shape`); none past its glyphs.
    virtual std::shared_ptr<const library_glyph> glyph_at(std::uint32_t index) = 0;

    bool has_char(std::uint32_t code) { return glyph(code) != nullptr; }

protected:
    ~library_face() = default;
};

// The process's font library: one per process, never destroyed; every
// operation may be called from any thread.
class font_library {
public:
    // The installed outline families, in the system's enumeration order,
    // without duplicates.
    virtual const std::vector<std::u16string>& families() const = 0;
    // Every name the library answers to as a family: the installed ones, the
    // Windows core names it has a stand-in for, the generic families.
    virtual const std::vector<std::u16string>& family_names() const = 0;
    // The library's family a name stands for: the name itself for an
    // installed family (any case), a metric-compatible face for a Windows
    // family, the generic name for a generic family; a list is resolved to
    // its first family that resolves. Empty when nothing serves the name.
    virtual std::string resolve_family(std::u16string_view name) = 0;
    // The face for a resolved family and a request: weight, slant and width
    // choose among the family's faces; a variable face is placed on its axes
    // by them, by the size (optical size) and by the request's own axis
    // settings. None when the configuration has no usable font at all.
    virtual library_face* match(const std::string& family, const font_request& request) = 0;
    // The best face for a character, at the same weight and slant where
    // possible; none when no installed face has it.
    virtual library_face* fallback(std::uint32_t code, int weight, bool italic) = 0;

protected:
    ~font_library() = default;
};

// The shared object's one entry point, and its name. The number changes
// whenever the classes above do, so that a stale library is refused.
#define MORVANE_FONT_LIBRARY_ENTRY "morvane_font_library_3"
using font_library_entry = font_library* (*)();

} // namespace morvane
