/*
 * Emulates a small part of GDI for memory DCs and 32-bit DIB sections. A DC only records which
 * object is selected into it, and a bitmap is a width, a height and a pixel buffer taken from the
 * picture allocator. CreateCompatibleDC starts each DC holding one shared static stock bitmap, and
 * SelectObject swaps objects and returns the previous one. DeleteObject frees a bitmap's buffer
 * but refuses the stock bitmap. A live counter rises with each created bitmap and falls with each
 * deleted one, and live_bitmap_count reads it.
 */
#include "platform/gdi.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/memory.h"

struct gdi_object {
    LONG width = 0;
    LONG height = 0;
    void* bits = nullptr;
};

struct gdi_dc {
    HGDIOBJ selected = nullptr;
};

namespace {

// Stands for the stock 1x1 bitmap a fresh memory DC holds.
gdi_object g_stock_bitmap;
std::atomic<int> g_live_bitmaps{0};

} // namespace

HDC CreateCompatibleDC(HDC)
{
    HDC dc = new (std::nothrow) gdi_dc;
    if (dc) dc->selected = &g_stock_bitmap;
    return dc;
}

BOOL DeleteDC(HDC hdc)
{
    if (!hdc) return 0;
    delete hdc;
    return 1;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD)
{
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biPlanes != 1)
        return nullptr;
    const long long width = h.biWidth;
    // A negative biHeight (a top-down DIB) counts by its magnitude, so -64 and 64 both store a
    // height of 64. Widening to long long before negating keeps the most negative LONG from
    // overflowing.
    const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    if (width <= 0 || height <= 0) return nullptr;
    const unsigned long long bytes = static_cast<unsigned long long>(width) * height * 4ull;
    // Dividing back checks the product: for 100x50, 20000 / 4 / 50 gives 100 again, and a mismatch
    // means the multiplication wrapped.
    if (bytes / 4 / height != static_cast<unsigned long long>(width) ||
        bytes > std::numeric_limits<std::size_t>::max() / 2)
        return nullptr;
    // Every pixel is written by the drawing that follows.
    void* memory = morvane::platform::allocate_picture_memory(bytes, morvane::platform::picture_use::zeroed);
    if (!memory) return nullptr;
    HBITMAP bitmap = new (std::nothrow) gdi_object;
    if (!bitmap) {
        morvane::platform::free_picture_memory(memory);
        return nullptr;
    }
    bitmap->width = static_cast<LONG>(width);
    bitmap->height = static_cast<LONG>(height);
    bitmap->bits = memory;
    ++g_live_bitmaps;
    if (bits) *bits = memory;
    return bitmap;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object)
{
    if (!hdc || !object) return nullptr;
    HGDIOBJ previous = hdc->selected;
    hdc->selected = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object)
{
    // The shared stock bitmap is never freed, so deleting it returns 0 and leaves the counter
    // untouched.
    if (!object || object == &g_stock_bitmap) return 0;
    morvane::platform::free_picture_memory(object->bits);
    delete object;
    --g_live_bitmaps;
    return 1;
}

BOOL GdiFlush() { return 1; }

int GetObject(HGDIOBJ object, int size, void* out)
{
    // The caller's buffer must hold a whole BITMAP; a smaller size returns 0 and writes nothing.
    if (!object || !out || size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = object->width;
    bm.bmHeight = object->height;
    // Rows are 4 bytes per pixel with no padding, which matches the buffer CreateDIBSection
    // allocated.
    bm.bmWidthBytes = object->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = object->bits;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof bm;
}

namespace morvane::platform {
int live_bitmap_count() { return g_live_bitmaps.load(); }
} // namespace morvane::platform
