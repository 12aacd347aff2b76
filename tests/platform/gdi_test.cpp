/*
 * Tests the GDI layer: CreateDIBSection gives zeroed 32-bit pixel memory owned by the bitmap
 * handle, refuses sizes it cannot allocate, and prefaulting memory never changes its contents.
 * live_bitmap_count shows when a handle's memory is freed.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/memory.h"

namespace {

// Builds a 32-bit uncompressed header. Width and height are passed through unchecked, so the tests
// can supply invalid sizes.
BITMAPINFO header(LONG width, LONG height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

} // namespace

TEST(Gdi, DibSectionIsZeroedHeapMemoryOwnedByTheHandle)
{
    const int before = morvane::platform::live_bitmap_count();
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    void* bits = nullptr;
    const BITMAPINFO info = header(3, 2);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    // The last byte of the 3 x 2 x 4 = 24 byte buffer is checked, showing the zeroing reaches the
    // end.
    EXPECT_EQ(static_cast<unsigned char*>(bits)[3 * 2 * 4 - 1], 0);
    EXPECT_NE(SelectObject(dc, bitmap), nullptr) << "a fresh DC holds a stock bitmap";
    BITMAP bm{};
    ASSERT_EQ(GetObject(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBits, bits);
    EXPECT_EQ(morvane::platform::live_bitmap_count(), before + 1);
    // The DC is deleted before the bitmap selected into it. After DeleteObject the live count
    // returns to its starting value.
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(morvane::platform::live_bitmap_count(), before);
}

TEST(Gdi, RefusesSizesThatCannotBeAllocated)
{
    // The cases are a zero width, a zero height, a negative width, and dimensions whose byte count
    // overflows.
    struct dims { LONG w, h; } cases[] = {{0, 5}, {5, 0}, {-3, 4}, {0x7fffffff, 0x7fffffff}};
    for (const dims& d : cases) {
        const BITMAPINFO info = header(d.w, d.h);
        // bits starts non-null to show that a refused call clears it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
            << d.w << "x" << d.h;
        EXPECT_EQ(bits, nullptr);
    }
}

// Backing memory ahead of the writes must never change what it holds: a
// bitmap large enough to come straight from the system is still all zeros,
// and a buffer keeps its bytes, partial pages at both ends included.
TEST(Gdi, PrefaultedMemoryKeepsItsContents)
{
    void* bits = nullptr;
    // 700 x 500 x 4 bytes is 1,400,000 bytes, all of which must read as zero.
    const BITMAPINFO info = header(700, 500);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    const auto* p = static_cast<const std::uint8_t*>(bits);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < std::size_t{700} * 500 * 4; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    DeleteObject(bitmap);

    // Five 4096-byte blocks plus 123 bytes, filled with a byte pattern that changes from one byte
    // to the next.
    std::vector<std::uint8_t> buffer(5 * 4096 + 123);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The ranges start 5 bytes in and grow from empty to all but the last 4 bytes of the buffer.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, buffer.size() - 9})
        morvane::platform::prefault(buffer.data() + 5, size);
    // Every byte is compared with its pattern value, and the failing index is reported.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
}
