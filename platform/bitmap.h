// Helpers over 32-bit DIB section bitmaps (platform/gdi.h): make one filled
// with a byte pattern, and read one back as top-down RGBA rows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"

namespace morvane::platform {

// A bottom-up 32-bit DIB section of exactly width x height whose every pixel
// holds the bytes blue, green, red, alpha; null for a non-positive or too
// large size.
HBITMAP create_filled_bitmap(LONG width, LONG height, const std::uint8_t bgra[4]);

struct bitmap_pixels {
    LONG width = 0;
    LONG height = 0;
    // Rows top first, 4 bytes per pixel in the order red, green, blue, alpha.
    std::vector<std::uint8_t> rgba;
};
// False when the handle is not a 32-bit bitmap.
bool read_bitmap_rgba(HBITMAP bitmap, bitmap_pixels& out);

} // namespace morvane::platform
