/*
 * Checks the DIB-backed surface path: create_dib_surface makes a surface, an rcontext_agg draws on
 * it, and take_dib_bitmap hands its bitmap out as an HBITMAP that the caller deletes with
 * DeleteObject. platform::live_bitmap_count is sampled before and after to check that bitmaps
 * handed out or destroyed leave no extra section alive. Bad sizes must throw render_exception with
 * k_render_dib_failed, and surfaces without a DIB record must yield a null handle.
 */
#include "backend/render_agg.h"

#include <gtest/gtest.h>

#include <memory>

namespace morvane {
namespace {

// Reads the bitmap header through GetObject; the test fails if fewer bytes than a whole BITMAP
// come back.
BITMAP bitmap_of(HBITMAP handle)
{
    BITMAP bm{};
    EXPECT_EQ(GetObject(handle, sizeof bm, &bm), int(sizeof bm));
    return bm;
}

TEST(render_agg_dib, top_left_pixel_lands_at_the_start_of_the_last_row)
{
    const int before = platform::live_bitmap_count();
    rsurface_agg* surface = create_dib_surface(3, 2, nullptr);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->dib(), nullptr);
    {
        std::unique_ptr<rcontext_agg> ctx(rcontext_agg_new(surface));
        // What the engine's paint does first: the background clear.
        ctx->set_color(255, 255, 255);
        // With opacity 0 the clear leaves white colour bytes with alpha 0, which is the background
        // pattern checked below.
        ctx->set_opacity(0);
        ctx->clear(true);
        ctx->set_color(255, 0, 0);
        ctx->set_opacity(255);
        ctx->add_rect(0, 0, 1, 1, 0, 0);
        ctx->fill();
    }
    HBITMAP bitmap = nullptr;
    take_dib_bitmap(surface, &bitmap);
    ASSERT_NE(bitmap, nullptr);
    const BITMAP bm = bitmap_of(bitmap);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    // Rows are bottom-up, so on a 3 by 2 surface the top-left pixel is memory pixel (2 - 1) * 3 =
    // 3, four bytes each in blue, green, red, alpha order.
    const auto* bytes = static_cast<const std::uint8_t*>(bm.bmBits);
    const std::uint8_t red[4] = {0x00, 0x00, 0xFF, 0xFF};
    const std::uint8_t background[4] = {0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* expected = (i == 3) ? red : background; // (height - 1) * width
        for (int b = 0; b < 4; ++b) EXPECT_EQ(bytes[i * 4 + b], expected[b]) << i << ":" << b;
    }
    EXPECT_EQ(platform::live_bitmap_count(), before + 1);
    DeleteObject(bitmap);
    EXPECT_EQ(platform::live_bitmap_count(), before);
}

TEST(render_agg_dib, zero_width_gets_a_one_pixel_section_that_stays_blank)
{
    rsurface_agg* surface = create_dib_surface(0, 2, nullptr);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width(), 0);
    EXPECT_EQ(surface->pixels(), nullptr);
    {
        std::unique_ptr<rcontext_agg> ctx(rcontext_agg_new(surface));
        ctx->clear(true);
        ctx->add_rect(0, 0, 5, 5, 0, 0);
        ctx->fill();
    }
    HBITMAP bitmap = nullptr;
    take_dib_bitmap(surface, &bitmap);
    ASSERT_NE(bitmap, nullptr);
    const BITMAP bm = bitmap_of(bitmap);
    // The one-pixel section is 1 by 2 by 4 = 8 bytes, all still zero.
    EXPECT_EQ(bm.bmWidth, 1);
    const auto* bytes = static_cast<const std::uint8_t*>(bm.bmBits);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0);
    DeleteObject(bitmap);
}

TEST(render_agg_dib, failures_and_destruction_free_everything)
{
    const int before = platform::live_bitmap_count();
    for (int bad : {-1, k_surface_max_side + 1}) {
        try {
            create_dib_surface(bad, 4, nullptr);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const render_exception& e) {
            EXPECT_EQ(e.code, k_render_dib_failed);
        }
    }
    destroy_dib_surface(create_dib_surface(4, 4, nullptr));
    EXPECT_EQ(platform::live_bitmap_count(), before);

    // Seeded non-null so the check shows that null is written.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    take_dib_bitmap(nullptr, &bitmap);
    EXPECT_EQ(bitmap, nullptr);
    std::unique_ptr<rsurface_agg> heap(rsurface_agg_new(2, 2, true));
    bitmap = reinterpret_cast<HBITMAP>(1);
    take_dib_bitmap(heap.get(), &bitmap); // no record: untouched surface
    EXPECT_EQ(bitmap, nullptr);
    // Destroying a surface with no record, or null, must leave the heap surface's pixels in place.
    destroy_dib_surface(heap.get());
    destroy_dib_surface(nullptr);
    EXPECT_NE(heap->pixels(), nullptr);
}

} // namespace
} // namespace morvane
