/*
 * Checks that the put_ helpers append little-endian values back to back with no padding, so the
 * double sits at offset 3 and the i32 at offset 11, that get_ reads them back and that set_double
 * overwrites in place.
 */
#include "core/types_data.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(TypesData, RecordsAreLittleEndianWithoutPadding)
{
    byte_buffer b;
    put_u16(b, 0x0102);
    put_u8(b, 7);
    put_double(b, 1.0);
    put_i32(b, -2);
    const byte_buffer expected{0x02, 0x01, 7, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(b, expected);
    EXPECT_EQ(get_u16(b.data()), 0x0102);
    EXPECT_EQ(get_double(b.data() + 3), 1.0);
    EXPECT_EQ(get_i32(b.data() + 11), -2);
    set_double(b, 3, -0.5);
    EXPECT_EQ(get_double(b.data() + 3), -0.5);
}
