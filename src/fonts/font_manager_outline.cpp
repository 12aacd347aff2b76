// The glyph outline format (see font_manager.h): its readers and writers.
// Kept apart from the manager because the system's font library, a shared
// object of its own, writes outlines too and links only this part.
#include "fonts/font_manager.h"

#include <cmath>

namespace morvane {

std::int32_t to_outline_units(double v)
{
    const double scaled = v * 64.0 + 0.5;
    // Hostile sizes and coordinates saturate instead of overflowing.
    if (!(scaled > -2147483647.0)) return std::isnan(scaled) ? 0 : -2147483647;
    if (scaled > 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(scaled);
}

namespace {

// Arguments after the command byte: 32-bit values, then (arcs) two flag bytes
// between the rotation and the end point.
int argument_count(std::uint8_t command)
{
    switch (command) {
    case glyph_move:
    case glyph_line:
    case glyph_smooth_quadratic: return 2;
    case glyph_smooth_cubic:
    case glyph_quadratic: return 4;
    case glyph_cubic: return 6;
    case glyph_arc: return 5;
    case glyph_close: return 0;
    default: return -1;
    }
}

} // namespace

bool next_glyph_segment(const byte_buffer& outline, std::size_t& pos, glyph_segment& out)
{
    if (pos >= outline.size()) return false;
    const std::uint8_t command = outline[pos];
    const int count = argument_count(command);
    if (count < 0) return false;
    const std::size_t size = 1 + 4 * static_cast<std::size_t>(count) + (command == glyph_arc ? 2 : 0);
    if (outline.size() - pos < size) return false;
    out = glyph_segment{};
    out.command = command;
    const std::uint8_t* p = outline.data() + pos + 1;
    for (int i = 0; i < count; ++i) {
        if (command == glyph_arc && i == 3) {
            out.large_arc = *p++;
            out.sweep = *p++;
        }
        out.v[i] = get_i32(p);
        p += 4;
    }
    pos += size;
    return true;
}

void put_glyph_command(byte_buffer& out, glyph_command command, std::initializer_list<std::int32_t> args)
{
    put_u8(out, command);
    for (std::int32_t v : args) put_i32(out, v);
}

void put_glyph_arc(byte_buffer& out, std::int32_t rx, std::int32_t ry, std::int32_t rotation, bool large_arc,
                   bool sweep, std::int32_t x, std::int32_t y)
{
    put_u8(out, glyph_arc);
    put_i32(out, rx);
    put_i32(out, ry);
    put_i32(out, rotation);
    put_u8(out, large_arc ? 1 : 0);
    put_u8(out, sweep ? 1 : 0);
    put_i32(out, x);
    put_i32(out, y);
}

} // namespace morvane
