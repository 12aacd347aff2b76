// Text drawing: the glyph outlines of a laid-out text as path segments for
// the drawing context, shared by the renderer and clip paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/render_agg.h"

namespace morvane::svg {

class svg_text_layout;
struct text_span;

// Yields the outlines of the drawn glyphs of one span (its own characters),
// or of the whole text when no span is given, each point mapped by its
// glyph's matrix into the text's user space.
class text_outline_reader : public path_data_reader {
public:
    // The glyphs of the span's own characters (all characters without a
    // span); with `first` and `count`, those of that stretch of them only.
    text_outline_reader(const svg_text_layout& layout, const text_span* span, std::size_t first = 0,
                        std::size_t count = static_cast<std::size_t>(-1));
    bool next(morvane::path_segment& out) override;

private:
    bool next_glyph();

    const svg_text_layout& m_layout;
    const std::vector<std::uint32_t>* m_indices; // null: every character
    std::size_t m_next = 0;                      // next character (position in m_indices or the text)
    std::size_t m_stop = 0;                      // one past the last position read
    const std::uint8_t* m_pos = nullptr;         // inside the current glyph's outline
    const std::uint8_t* m_end = nullptr;
    const void* m_char = nullptr;                // the current text_char
};

} // namespace morvane::svg
