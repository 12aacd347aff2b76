// Windows file functions over POSIX, taking UTF-16 paths (converted to UTF-8).
// Handles are owned by the caller and closed with CloseHandle. On Windows the
// system's own (kernel32).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/com.h"

#ifndef _WIN32

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// Only reading existing files is supported (the provider never writes).
// A directory is refused with ERROR_ACCESS_DENIED, as on Windows without
// backup semantics.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
// Low 32 bits of the size; the high half goes to *high when given.
DWORD GetFileSize(HANDLE file, DWORD* high);
// Reads up to `to_read` bytes at the file position; *read gets the count
// (0 at the end of the file). No overlapped reads: `overlapped` must be null.
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, void* overlapped);
// The POSIX status change time stands for creation; every pointer may be null.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
void SetLastError(DWORD error);

// Copies at most max_chars - 1 characters and always terminates (when
// max_chars > 0); returns dst, or null for a null dst or src.
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_chars);

namespace morvane::platform {

// The file descriptor behind a handle (-1 for an invalid one).
int handle_descriptor(HANDLE file);
// Seconds and nanoseconds since 1970 as FILETIME ticks since 1601.
FILETIME filetime_from_unix(long long seconds, long nanoseconds);

} // namespace morvane::platform

#endif // _WIN32

namespace morvane::platform {

// A short English cause for a Win32 error code ("file not found", ...).
std::u16string describe_error(DWORD error);
// Opens `file` for binary reading by a UTF-16 path: on Windows by the wide
// name, elsewhere by its UTF-8 form. False when it did not open.
bool open_binary_input(std::ifstream& file, const std::u16string& path);
// The same as a C file, closed with fclose; null when it did not open.
std::FILE* open_binary_file(const std::u16string& path);
#ifdef _WIN32
// The bytes of a resource of the module holding `address` (resources stay
// mapped while the module is loaded); empty when there is none.
std::string_view module_resource(const void* address, const wchar_t* type, int id, WORD language);
#endif
// The full path of the module (DLL, shared object or program) whose code or
// data holds `address`; empty when it cannot be told.
std::u16string module_file_path(const void* address);

} // namespace morvane::platform
