// The raster surface: a bottom-up B G R A buffer with a row table.
#include "backend/render_agg.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace morvane {

namespace {

bool size_allowed(std::int32_t width, std::int32_t height)
{
    return width > 0 && height > 0 && width <= k_surface_max_side && height <= k_surface_max_side &&
           std::int64_t(width) * height <= k_surface_max_pixels;
}

} // namespace

rsurface_agg::rsurface_agg(std::int32_t width, std::int32_t height)
    : m_width(width), m_height(height), m_logical_width(width), m_logical_height(height)
{
}

rsurface_agg::~rsurface_agg() { free_owned(); }

void rsurface_agg::free_owned()
{
    if (m_owns_pixels) std::free(m_pixels);
    m_pixels = nullptr;
    m_owns_pixels = false;
    m_rows.clear();
    m_stride = 0;
    m_reservation.release();
}

bool rsurface_agg::allocate()
{
    free_owned();
    // Zero, negative and oversized requests are refused without allocating.
    if (!size_allowed(m_width, m_height)) return false;
    const std::size_t bytes = std::size_t(m_width) * std::size_t(m_height) * 4;
    // Masks, pattern tiles and decoded images all come here: the document's
    // memory ceiling is counted in surfaces.
    if (!m_reservation.reserve(bytes)) return false;
    auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!p) {
        m_reservation.release();
        return false;
    }
    m_pixels = p;
    m_owns_pixels = true;
    rebuild_rows();
    if (m_rows.empty()) {
        free_owned();
        return false;
    }
    return true;
}

void rsurface_agg::attach_pixels(std::uint8_t* bits)
{
    free_owned();
    if (!bits || !size_allowed(m_width, m_height)) return;
    m_pixels = bits;
    rebuild_rows();
}

void rsurface_agg::detach_pixels() { free_owned(); }

void rsurface_agg::rebuild_rows()
{
    m_rows.clear();
    const std::ptrdiff_t row_bytes = std::ptrdiff_t(m_width) * 4;
    try {
        m_rows.resize(std::size_t(m_height));
    } catch (const std::bad_alloc&) {
        m_rows.clear();
        return;
    }
    // Flipped: row 0 (the top of the picture) is the last row in memory.
    for (std::int32_t k = 0; k < m_height; ++k) m_rows[k] = m_pixels + (m_height - 1 - k) * row_bytes;
    m_stride = -row_bytes;
}

rsurface_agg* rsurface_agg_new(std::int32_t width, std::int32_t height, bool allocate_now)
{
    auto* surface = new (std::nothrow) rsurface_agg(width, height);
    if (!surface) return nullptr;
    if (allocate_now && !surface->allocate()) {
        delete surface;
        return nullptr;
    }
    return surface;
}

void clear_surface(rsurface_agg* surface)
{
    if (!surface || !surface->pixels()) return;
    for (std::int32_t k = 0; k < surface->height(); ++k)
        std::memset(surface->row(k), 0, std::size_t(surface->width()) * 4);
}

} // namespace morvane
