/*
 * Reads a background colour through the engine's CSS parser and SVG colour record, lays a picture
 * over that colour in place, and trims the empty bands around a centred drawing. The helpers read
 * alpha at byte 3 of each 4-byte pixel through top_row and stride, so they serve top-down and
 * bottom-up rows alike. Trimming only moves top_row and shrinks width and height.
 */
#include "cli/picture.h"

#include <algorithm>

#include "core/types_data.h"
#include "css/css_parser.h"
#include "platform/com.h"
#include "svg/svg_colors.h"
#include "svg/svg_values.h"

namespace morvane::cli {
namespace {

bool is_none(const std::string& text)
{
    // Only ASCII letters are folded, so "NONE" and "Transparent" match too.
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded == "none" || folded == "transparent";
}

std::uint8_t alpha_at(const png_pixels& p, std::uint32_t x, std::uint32_t y)
{
    // Alpha is byte 3 in both the RGBA and BGRA layouts; stride may be negative.
    return p.top_row[static_cast<std::ptrdiff_t>(y) * p.stride + static_cast<std::ptrdiff_t>(x) * 4 + 3];
}

bool row_is_empty(const png_pixels& p, std::uint32_t y)
{
    for (std::uint32_t x = 0; x < p.width; ++x)
        if (alpha_at(p, x, y)) return false;
    return true;
}

bool column_is_empty(const png_pixels& p, std::uint32_t x)
{
    for (std::uint32_t y = 0; y < p.height; ++y)
        if (alpha_at(p, x, y)) return false;
    return true;
}

// Empty rows (or columns) from both ends, the smaller count: the part of
// the bands that lies symmetrically around the centred drawing.
std::uint32_t empty_band(std::uint32_t count, bool (*empty)(const png_pixels&, std::uint32_t), const png_pixels& p)
{
    std::uint32_t first = 0;
    while (first < count && empty(p, first)) ++first;
    // Every row empty: count is returned, which trim_to_drawing takes as an empty picture.
    if (first == count) return count;
    std::uint32_t last = 0;
    while (empty(p, count - 1 - last)) ++last;
    // Example: 10 empty rows at the top and 12 at the bottom give 10.
    return std::min(first, last);
}

// The view narrows; no pixel moves.
void crop(png_pixels& p, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height)
{
    p.top_row += static_cast<std::ptrdiff_t>(top) * p.stride + static_cast<std::ptrdiff_t>(left) * 4;
    p.width = width;
    p.height = height;
}

} // namespace

bool parse_background(const std::string& text, background& out, std::string& error)
{
    if (is_none(text)) {
        out = background{};
        return true;
    }
    // Set before any check so that each false return below carries it; cleared on success.
    error = "not a colour: '" + text + "'";
    css::css_parser parser;
    const css::lexical_unit* value = parser.parse_property_value(platform::from_utf8(text));
    if (!value) return false;
    byte_buffer record;
    try {
        // parse_color may throw type_exception for a value that is no colour; that is reported as
        // not a colour.
        svg::parse_color(value, false, record);
    } catch (const type_exception&) {
        return false;
    }
    svg::rgb_color colour;
    if (!svg::stored_paint_color(record.data(), record.size(), colour)) return false;
    out.fill = true;
    out.red = colour.red;
    out.green = colour.green;
    out.blue = colour.blue;
    error.clear();
    return true;
}

void fill_background(const png_pixels& pixels, const background& colour)
{
    if (!colour.fill || !pixels.top_row) return;
    // The rows are the program's own picture; the view is read-only only
    // for the writer's sake.
    auto* top = const_cast<std::uint8_t*>(pixels.top_row);
    // The fill is stored in the pixels' own channel order; green sits in the middle either way.
    const std::uint8_t under[3] = {pixels.bgra ? colour.blue : colour.red, colour.green,
                                   pixels.bgra ? colour.red : colour.blue};
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        std::uint8_t* p = top + static_cast<std::ptrdiff_t>(y) * pixels.stride;
        for (std::uint32_t x = 0; x < pixels.width; ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * a + under[c] * (255 - a) + 127) / 255);
            p[3] = 255;
        }
    }
}

void trim_to_drawing(png_pixels& pixels)
{
    if (!pixels.top_row || pixels.width == 0 || pixels.height == 0) return;
    const std::uint32_t rows = empty_band(pixels.height, row_is_empty, pixels);
    if (rows == pixels.height) return;
    const std::uint32_t columns = empty_band(pixels.width, column_is_empty, pixels);
    // Example: 40 empty rows and 10 empty columns on 256 by 256 crop 30 from the top and bottom,
    // leaving a height of 196 with a margin of 10 on every side.
    if (rows > columns)
        crop(pixels, 0, rows - columns, pixels.width, pixels.height - 2 * (rows - columns));
    else if (columns > rows)
        crop(pixels, columns - rows, 0, pixels.width - 2 * (columns - rows), pixels.height);
}

} // namespace morvane::cli
