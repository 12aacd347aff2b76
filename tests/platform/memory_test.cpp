#include "platform/memory.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace {

using morvane::platform::allocate_picture_memory;
using morvane::platform::free_picture_memory;
using morvane::platform::picture_use;

bool all_bytes_are(const void* data, std::size_t size, std::uint8_t value)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != value) return false;
    return true;
}

// The flag of the mapping that holds `address` in /proc/self/smaps, or "".
[[maybe_unused]] std::string smaps_field(const void* address, const std::string& field)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= a && a < end;
            continue;
        }
        if (inside && line.compare(0, field.size() + 1, field + ":") == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return "";
}

// Whether the system backs memory with large pages, always or on request.
[[maybe_unused]] bool large_pages_offered()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(setting, modes);
    return !modes.empty() && modes.find("[never]") == std::string::npos;
}

} // namespace

// Buffers from the shared region and from the heap behind it: each its own
// bytes, zeros when asked even where an earlier buffer was written, and all
// given back the same way.
TEST(PictureMemory, BuffersAreDistinctAndZeroedOnRequest)
{
    struct request {
        std::size_t size;
        picture_use use;
    };
    // Together more than the region holds, one of them larger than it.
    const request requests[] = {
        {256 * 1024, picture_use::zeroed},        {257 * 1024 + 13, picture_use::written_whole},
        {0, picture_use::written_whole},          {300 * 1024, picture_use::written_in_part},
        {3 * 1024 * 1024, picture_use::zeroed},   {512 * 1024, picture_use::written_whole},
        {700 * 1024, picture_use::written_whole}, {40 * 1024, picture_use::zeroed},
    };
    std::vector<void*> buffers;
    for (const request& r : requests) {
        void* p = allocate_picture_memory(r.size, r.use);
        ASSERT_NE(p, nullptr) << r.size;
        if (r.use == picture_use::zeroed) {
            EXPECT_TRUE(all_bytes_are(p, r.size, 0)) << r.size;
        }
        buffers.push_back(p);
    }
    for (std::size_t i = 0; i < buffers.size(); ++i)
        std::memset(buffers[i], static_cast<int>(i + 1), requests[i].size);
    for (std::size_t i = 0; i < buffers.size(); ++i)
        EXPECT_TRUE(all_bytes_are(buffers[i], requests[i].size, static_cast<std::uint8_t>(i + 1))) << i;

    // Given back and asked for again: the written places come back as zeros.
    for (void* p : buffers) free_picture_memory(p);
    for (const request& r : requests) {
        void* p = allocate_picture_memory(r.size, picture_use::zeroed);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(all_bytes_are(p, r.size, 0)) << r.size;
        free_picture_memory(p);
    }
    free_picture_memory(nullptr);
}

// After the call, memory the heap takes from its top, and a picture's
// buffers, lie in a mapping the system may back with large pages (where it
// offers them on request).
TEST(PictureMemory, OnePictureHeapAsksForLargePages)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap is not the C library's program break";
#else
    if (!large_pages_offered()) GTEST_SKIP() << "this system offers no large pages";
    // A document of a megabyte: its tree, some tens of megabytes, should
    // find the large pages laid out before it grows into them.
    const std::string input = ::testing::TempDir() + "memory_test_input.svg";
    {
        std::ofstream out(input, std::ios::binary);
        out << std::string(1 << 20, ' ');
    }
    morvane::platform::prepare_heap_for_one_picture(input.c_str());
    std::remove(input.c_str());
    void* block = std::malloc(64 * 1024);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 64 * 1024);
    EXPECT_EQ(smaps_field(block, "THPeligible"), "1");
    // Not yet allocated, but already in the mapping asked for large pages
    // (the heap grown a little at a time would back it with small ones).
    EXPECT_EQ(smaps_field(static_cast<std::uint8_t*>(block) + (20 << 20), "THPeligible"), "1");
    // The bulk of it: the first bytes may lie just below the boundary.
    constexpr std::size_t k_picture = 256 * 1024;
    auto* picture = static_cast<std::uint8_t*>(allocate_picture_memory(k_picture, picture_use::zeroed));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(all_bytes_are(picture, k_picture, 0));
    EXPECT_EQ(smaps_field(picture + k_picture / 2, "THPeligible"), "1");
    free_picture_memory(picture);
    std::free(block);
#endif
}

// Under a limit on the address space, the heap laid out for a large
// document takes at most a quarter of it: the rest stays for the fonts and
// images mapped beside the heap, which it could not give its bytes back to.
TEST(PictureMemory, OnePictureHeapLeavesMostOfALimitToMappings)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap is not the C library's program break";
#else
    if (!large_pages_offered()) GTEST_SKIP() << "this system offers no large pages";
    // Laid out once per process: a second time finds the first stretch.
    if (mallinfo2().keepcost > (std::size_t{8} << 20)) GTEST_SKIP() << "the heap was laid out already";
    // What the process maps now, from its status.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t mapped = 0;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmSize:") == 0) mapped = std::stoul(line.substr(7)) * 1024;
    ASSERT_GT(mapped, 0u);
    // A document of 8 MB would ask for some 200 MB; the limit leaves 160.
    const std::string input = ::testing::TempDir() + "memory_test_limit.svg";
    {
        std::ofstream out(input, std::ios::binary);
        out << std::string(8 << 20, ' ');
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = mapped + (std::size_t{160} << 20);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < limited.rlim_cur) GTEST_SKIP() << "a lower limit is set";
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
    morvane::platform::prepare_heap_for_one_picture(input.c_str());
    const auto grown = reinterpret_cast<std::uintptr_t>(sbrk(0)) - start;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    std::remove(input.c_str());
    EXPECT_LE(grown, limited.rlim_cur / 4 + (std::size_t{1} << 20));
    // Still far more than a small document's few megabytes.
    EXPECT_GE(grown, std::size_t{16} << 20);
#endif
}
