/*
 * Tests the Windows-style file API built on POSIX files: CreateFileW, ReadFile, GetFileSize,
 * GetFileTime, CloseHandle, the last-error codes they set, lstrcpynW, and conversion from Unix
 * time to FILETIME. open_read converts a UTF-8 path to UTF-16 and opens an existing file for
 * reading, which is how every test reaches the API.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using morvane::platform::from_utf8;

// TempDir is used as a bare prefix, so the name is appended directly to it.
std::string temp_path(const char* name) { return ::testing::TempDir() + name; }

HANDLE open_read(const std::string& path)
{
    const std::u16string wide = from_utf8(path);
    return CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST(Files, OpenSizeAndTimes)
{
    const std::string path = temp_path("morvane_files_\xC3\xA9\xE4\xB8\xAD.bin"); // beyond U+00FF
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(1234, 'x');
    }
    // The first entry sets the access time and the second the modification time, which GetFileTime
    // reports as the write time.
    struct timespec times[2] = {{1000000000, 500}, {1234567890, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    HANDLE h = open_read(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // high starts at 77 to show that GetFileSize overwrites it with the upper 32 bits of the size.
    DWORD high = 77;
    EXPECT_EQ(GetFileSize(h, &high), 1234u);
    EXPECT_EQ(high, 0u);
    FILETIME write{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
    const unsigned long long ticks = (static_cast<unsigned long long>(write.dwHighDateTime) << 32) | write.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601, which is 11644473600 seconds before the Unix epoch.
    // The 123456700 ns become 1234567 ticks.
    EXPECT_EQ(ticks, (1234567890ULL + 11644473600ULL) * 10000000ULL + 1234567);
    EXPECT_TRUE(CloseHandle(h));
    std::remove(path.c_str());
}

TEST(Files, ReadFileReadsInPiecesToTheEnd)
{
    const std::string path = temp_path("morvane_files_read.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    HANDLE h = open_read(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD got = 99;
    // Reading 6 bytes and then asking for 8 returns the remaining 4, so short reads at the end of
    // the file succeed.
    ASSERT_TRUE(ReadFile(h, buffer, 6, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "012345");
    ASSERT_TRUE(ReadFile(h, buffer, 8, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "6789");
    ASSERT_TRUE(ReadFile(h, buffer, 8, &got, nullptr)); // the end: success with nothing read
    EXPECT_EQ(got, 0u);
    // The buffer is passed only as a non-null OVERLAPPED pointer, and the call must fail.
    EXPECT_FALSE(ReadFile(h, buffer, 8, &got, buffer)); // overlapped reads are not supported
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    std::remove(path.c_str());
}

TEST(Files, FailuresSetTheLastError)
{
    struct item {
        std::string path;
        DWORD error;
    };
    // A missing file and a missing parent directory both map to ERROR_FILE_NOT_FOUND. A directory
    // and a device are refused as access denied.
    const item cases[] = {
        {temp_path("morvane_missing_file"), ERROR_FILE_NOT_FOUND},
        {::testing::TempDir(), ERROR_ACCESS_DENIED}, // a directory
        {"/dev/null", ERROR_ACCESS_DENIED},          // not a regular file
        {temp_path("morvane_missing_dir/x"), ERROR_FILE_NOT_FOUND},
    };
    for (const item& c : cases) {
        EXPECT_EQ(open_read(c.path), INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        EXPECT_FALSE(morvane::platform::describe_error(c.error).empty());
    }
    EXPECT_EQ(CreateFileW(u"", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // Invalid or null handles fail every call instead of being treated as a file.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(GetFileTime(nullptr, nullptr, nullptr, nullptr));
}

TEST(Files, FifoDoesNotBlockTheOpen)
{
    const std::string path = temp_path("morvane_fifo");
    // A leftover path is removed first so that mkfifo can create the FIFO.
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The open returns at once with a failure, because a FIFO is not a regular file.
    EXPECT_EQ(open_read(path), INVALID_HANDLE_VALUE);
    std::remove(path.c_str());
}

TEST(Files, CopyIsTruncatedAndTerminated)
{
    struct item {
        int max;
        std::u16string_view expected;
    };
    // max includes the terminator. A max of 7 fits all six characters, 6 keeps five, and 1 writes
    // only the terminator.
    const item cases[] = {{10, u"abcdef"}, {7, u"abcdef"}, {6, u"abcde"}, {1, u""}};
    for (const item& c : cases) {
        char16_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(lstrcpynW(buffer, u"abcdef", c.max), buffer);
        EXPECT_EQ(std::u16string(buffer), c.expected);
    }
    char16_t untouched[2] = {u'#', u'#'};
    // A max of 0 writes nothing, not even a terminator.
    lstrcpynW(untouched, u"abc", 0);
    EXPECT_EQ(untouched[0], u'#');
    EXPECT_EQ(lstrcpynW(nullptr, u"a", 3), nullptr);
}

TEST(Files, FiletimeEpoch)
{
    const FILETIME t = morvane::platform::filetime_from_unix(0, 0);
    const unsigned long long ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // The Unix epoch is 11644473600 seconds after 1601, which is 116444736000000000 ticks of 100
    // ns.
    EXPECT_EQ(ticks, 116444736000000000ULL);
}

} // namespace
