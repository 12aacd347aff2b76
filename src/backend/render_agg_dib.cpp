// The output surface over a 32-bit DIB section: the document is drawn
// straight into the section's bits, and the bitmap is handed out at the end.
#include "backend/render_agg.h"

#include <new>

namespace morvane {

struct dib_section {
    HDC memory_dc = nullptr;
    HBITMAP bitmap = nullptr;
    bool bits_attached = false;
    HGDIOBJ previous = nullptr;
};

rsurface_agg* create_dib_surface(std::int32_t width, std::int32_t height, HDC hdc)
{
    rsurface_agg* surface = rsurface_agg_new(width, height, false);
    if (!surface) return nullptr;
    auto* dib = new (std::nothrow) dib_section{};
    if (!dib) {
        delete surface;
        throw render_exception{k_render_dib_failed};
    }
    surface->set_dib(dib);

    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    // A zero size still gets a 1-pixel section; the surface keeps its size,
    // so nothing can be drawn into it.
    info.bmiHeader.biWidth = width == 0 ? 1 : width;
    info.bmiHeader.biHeight = height == 0 ? 1 : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    // Sizes the surface could never address are refused like a failed section.
    const bool size_ok = width >= 0 && height >= 0 && width <= k_surface_max_side &&
                         height <= k_surface_max_side &&
                         std::int64_t(width) * height <= k_surface_max_pixels;
    void* bits = nullptr;
    if (size_ok) dib->memory_dc = CreateCompatibleDC(hdc);
    if (dib->memory_dc)
        dib->bitmap = CreateDIBSection(dib->memory_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib->memory_dc && dib->bitmap && bits) {
        dib->bits_attached = true;
        GdiFlush();
        dib->previous = SelectObject(dib->memory_dc, dib->bitmap);
        if (dib->previous) {
            // A refused (zero or oversized) surface size keeps no rows.
            if (width > 0 && height > 0) surface->attach_pixels(static_cast<std::uint8_t*>(bits));
            return surface;
        }
    }
    if (dib->previous) SelectObject(dib->memory_dc, dib->previous);
    if (dib->bitmap) DeleteObject(dib->bitmap);
    if (dib->memory_dc) DeleteDC(dib->memory_dc);
    surface->detach_pixels();
    surface->set_dib(nullptr);
    delete dib;
    delete surface;
    throw render_exception{k_render_dib_failed};
}

namespace {

// Releases the DC and the record; returns the bitmap handle to the caller.
HBITMAP release_dib(rsurface_agg* surface)
{
    dib_section* dib = surface->dib();
    if (dib->previous) SelectObject(dib->memory_dc, dib->previous);
    HBITMAP bitmap = dib->bitmap;
    if (dib->memory_dc) DeleteDC(dib->memory_dc);
    surface->detach_pixels();
    surface->set_dib(nullptr);
    delete dib;
    delete surface;
    return bitmap;
}

} // namespace

void take_dib_bitmap(rsurface_agg* surface, HBITMAP* bitmap)
{
    if (bitmap) *bitmap = nullptr;
    if (!surface || !surface->dib()) return;
    HBITMAP handle = release_dib(surface);
    if (bitmap)
        *bitmap = handle;
    else if (handle)
        DeleteObject(handle);
}

void destroy_dib_surface(rsurface_agg* surface)
{
    if (!surface || !surface->dib()) return;
    HBITMAP handle = release_dib(surface);
    if (handle) DeleteObject(handle);
}

} // namespace morvane
