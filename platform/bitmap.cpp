/*
 * Makes 32-bit DIB sections filled with one BGRA pattern, and reads 32-bit bitmaps back as
 * top-down RGBA rows. At 32 bits per pixel, rows have no padding. A positive height stores rows
 * bottom-up, so reading reverses the row order and swaps blue with red.
 */
#include "platform/bitmap.h"

#include <cstring>

namespace morvane::platform {

HBITMAP create_filled_bitmap(LONG width, LONG height, const std::uint8_t bgra[4])
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // positive: bottom-up rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A failed creation returns null. A handle that comes back without bits is returned unfilled.
    if (!bitmap || !bits) return bitmap;
    auto* p = static_cast<std::uint8_t*>(bits);
    // Pixels sit back to back, so a 3 x 2 bitmap takes 6 copies of the 4-byte pattern.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(p + 4 * i, bgra, 4);
    return bitmap;
}

bool read_bitmap_rgba(HBITMAP bitmap, bitmap_pixels& out)
{
    BITMAP bm{};
    if (!bitmap || GetObject(bitmap, sizeof bm, &bm) != sizeof bm || bm.bmBitsPixel != 32 || !bm.bmBits ||
        bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return false;
    out.width = bm.bmWidth;
    out.height = bm.bmHeight;
    const std::size_t row = static_cast<std::size_t>(bm.bmWidth) * 4;
    out.rgba.resize(row * static_cast<std::size_t>(bm.bmHeight));
    const auto* bits = static_cast<const std::uint8_t*>(bm.bmBits);
    for (LONG y = 0; y < bm.bmHeight; ++y) {
        // Bottom-up: the top row is the last one in memory.
        const std::uint8_t* src = bits + row * static_cast<std::size_t>(bm.bmHeight - 1 - y);
        std::uint8_t* dst = out.rgba.data() + row * static_cast<std::size_t>(y);
        for (LONG x = 0; x < bm.bmWidth; ++x) {
            // Memory holds blue, green, red, alpha. Red and blue trade places while green and
            // alpha stay where they are.
            dst[4 * x + 0] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x + 0];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return true;
}

} // namespace morvane::platform
