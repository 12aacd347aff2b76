// GDI stand-ins: device contexts and 32-bit DIB sections over heap memory.
// A DIB section is a heap buffer laid out bottom-up, 4 bytes per pixel
// (blue, green, red, alpha); an HBITMAP is a handle the caller owns and frees
// with DeleteObject.
#pragma once

#ifdef _WIN32
#include "platform/win32.h"
#else

#include <cstdint>

#include "platform/system_api.h"

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;

struct gdi_object;
struct gdi_dc;
using HGDIOBJ = gdi_object*;
using HBITMAP = gdi_object*;
using HDC = gdi_dc*;
using HANDLE = void*;

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
};

// What GetObject reports of a bitmap.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

MORVANE_SYSTEM_API HDC CreateCompatibleDC(HDC hdc);
MORVANE_SYSTEM_API BOOL DeleteDC(HDC hdc);
// Only 32-bit BI_RGB headers are supported; biHeight > 0 means bottom-up.
// Fails (returns null) for non-positive sizes or sizes whose byte count overflows.
MORVANE_SYSTEM_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
MORVANE_SYSTEM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
MORVANE_SYSTEM_API BOOL DeleteObject(HGDIOBJ object);
MORVANE_SYSTEM_API BOOL GdiFlush();
// Fills `out` for a bitmap handle; returns the number of bytes written (0 on failure).
MORVANE_SYSTEM_API int GetObject(HGDIOBJ object, int size, void* out);

namespace morvane::platform {
// Number of bitmaps currently alive: lets tests prove that handles are freed.
MORVANE_SYSTEM_API int live_bitmap_count();
} // namespace morvane::platform

#endif // _WIN32
