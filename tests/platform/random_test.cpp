// The system's random bytes: the whole request filled, and two requests
// unlike each other (a source stuck at zeros or at one value would leave
// every hash salt the same).
#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using morvane::platform::random_bytes;

TEST(RandomBytes, FillsWholeRequestsThatDiffer)
{
    std::array<std::uint8_t, 64> first{}, second{};
    ASSERT_TRUE(random_bytes(first.data(), first.size()));
    ASSERT_TRUE(random_bytes(second.data(), second.size()));
    EXPECT_NE(first, second);
    // A short fill leaves the last bytes at zero in every draw; a full one
    // leaves a given byte zero in four draws once in four billion.
    std::array<std::uint8_t, 64> any{};
    for (int draw = 0; draw < 4; ++draw) {
        std::array<std::uint8_t, 64> bytes{};
        ASSERT_TRUE(random_bytes(bytes.data(), bytes.size()));
        for (std::size_t i = 0; i < bytes.size(); ++i) any[i] |= bytes[i];
    }
    for (std::size_t i = 56; i < any.size(); ++i) EXPECT_NE(any[i], 0) << "byte " << i;
    EXPECT_TRUE(random_bytes(first.data(), 0));
}

} // namespace
