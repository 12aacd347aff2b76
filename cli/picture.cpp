#include "cli/picture.h"

#include <algorithm>
#include <cstring>

#include "core/types_data.h"
#include "css/css_parser.h"
#include "platform/com.h"
#include "svg/svg_colors.h"
#include "svg/svg_values.h"

namespace morvane::cli {
namespace {

bool is_none(const std::string& text)
{
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded == "none" || folded == "transparent";
}

bool row_is_empty(const platform::bitmap_pixels& p, LONG y)
{
    const std::uint8_t* row = p.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) * 4;
    for (LONG x = 0; x < p.width; ++x)
        if (row[x * 4 + 3]) return false;
    return true;
}

bool column_is_empty(const platform::bitmap_pixels& p, LONG x)
{
    for (LONG y = 0; y < p.height; ++y)
        if (p.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4 + 3])
            return false;
    return true;
}

// Empty rows (or columns) from both ends, the smaller count: the part of
// the bands that lies symmetrically around the centred drawing.
LONG empty_band(LONG count, bool (*empty)(const platform::bitmap_pixels&, LONG), const platform::bitmap_pixels& p)
{
    LONG first = 0;
    while (first < count && empty(p, first)) ++first;
    if (first == count) return count;
    LONG last = 0;
    while (empty(p, count - 1 - last)) ++last;
    return std::min(first, last);
}

void crop(platform::bitmap_pixels& p, LONG left, LONG top, LONG width, LONG height)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (LONG y = 0; y < height; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4,
                    p.rgba.data() + (static_cast<std::size_t>(y + top) * static_cast<std::size_t>(p.width) +
                                     static_cast<std::size_t>(left)) * 4,
                    static_cast<std::size_t>(width) * 4);
    p.rgba = std::move(out);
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
    error = "not a colour: '" + text + "'";
    css::css_parser parser;
    const css::lexical_unit* value = parser.parse_property_value(platform::from_utf8(text));
    if (!value) return false;
    byte_buffer record;
    try {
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

void fill_background(platform::bitmap_pixels& pixels, const background& colour)
{
    if (!colour.fill) return;
    const std::uint8_t under[3] = {colour.red, colour.green, colour.blue};
    for (std::size_t i = 0; i + 3 < pixels.rgba.size(); i += 4) {
        const unsigned a = pixels.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            pixels.rgba[i + c] = static_cast<std::uint8_t>((pixels.rgba[i + c] * a + under[c] * (255 - a) + 127) / 255);
        pixels.rgba[i + 3] = 255;
    }
}

void trim_to_drawing(platform::bitmap_pixels& pixels)
{
    if (pixels.width <= 0 || pixels.height <= 0) return;
    const LONG rows = empty_band(pixels.height, row_is_empty, pixels);
    if (rows == pixels.height) return;
    const LONG columns = empty_band(pixels.width, column_is_empty, pixels);
    if (rows > columns)
        crop(pixels, 0, rows - columns, pixels.width, pixels.height - 2 * (rows - columns));
    else if (columns > rows)
        crop(pixels, columns - rows, 0, pixels.width - 2 * (columns - rows), pixels.height);
}

} // namespace morvane::cli
