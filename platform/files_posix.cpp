// The file functions over POSIX; Windows has its own.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The object a HANDLE points to: CreateFileW allocates one per opened file, and CloseHandle closes
// its descriptor and deletes it.
struct posix_file {
    int fd;
};

// The last error is kept per thread. Each function sets it on failure, but only CreateFileW clears
// it on success.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// Any errno not listed, such as ELOOP or EMFILE, is reported as ERROR_INVALID_PARAMETER.
DWORD error_from_errno(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// Null and INVALID_HANDLE_VALUE both give null, so callers report ERROR_INVALID_HANDLE for either.
// Any other value is taken to be a posix_file.
posix_file* as_file(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<posix_file*>(handle);
}

} // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE)
{
    // Only OPEN_EXISTING is accepted, with no access bit other than GENERIC_READ. Share mode,
    // security, flags and template are ignored.
    if (!name || !*name || disposition != OPEN_EXISTING || (access & ~GENERIC_READ) != 0) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = morvane::platform::to_utf8(name);
    // An embedded NUL would make open see a shorter path than was asked for, so such a name is
    // refused.
    if (path.find('\0') != std::string::npos) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open. Only regular files are
    // kept, and on those the flag changes nothing: it stays set.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        t_last_error = error_from_errno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // A failed fstat is reported the same way as a non-regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Directories, devices and pipes are not files to read.
        ::close(fd);
        t_last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // With nothrow, running out of memory becomes ERROR_NOT_ENOUGH_MEMORY instead of an exception
    // escaping a C-style call.
    auto* handle = new (std::nothrow) posix_file{fd};
    if (!handle) {
        ::close(fd);
        t_last_error = ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_HANDLE_VALUE;
    }
    t_last_error = ERROR_SUCCESS;
    return handle;
}

DWORD GetFileSize(HANDLE file, DWORD* high)
{
    posix_file* f = as_file(file);
    struct stat st {};
    if (!f || ::fstat(f->fd, &st) != 0) {
        t_last_error = ERROR_INVALID_HANDLE;
        if (high) *high = 0;
        return INVALID_FILE_SIZE;
    }
    // For example, a 5 GiB file (0x140000000 bytes) sets *high to 1 and returns 0x40000000.
    const auto size = static_cast<unsigned long long>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, void* overlapped)
{
    if (read) *read = 0;
    posix_file* f = as_file(file);
    if (!f || !buffer || overlapped) {
        t_last_error = f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
        return 0;
    }
    ssize_t got;
    // A signal arriving mid-read retries the read instead of failing it. A short count is returned
    // as it is, so callers loop until 0.
    do {
        got = ::read(f->fd, buffer, to_read);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        t_last_error = error_from_errno(errno);
        return 0;
    }
    if (read) *read = static_cast<DWORD>(got);
    return 1;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write)
{
    posix_file* f = as_file(file);
    struct stat st {};
    if (!f || ::fstat(f->fd, &st) != 0) {
        t_last_error = ERROR_INVALID_HANDLE;
        return 0;
    }
    using morvane::platform::filetime_from_unix;
    // The status change time stands in for creation.
    if (creation) *creation = filetime_from_unix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    if (last_access) *last_access = filetime_from_unix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    if (last_write) *last_write = filetime_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    posix_file* f = as_file(handle);
    if (!f) {
        t_last_error = ERROR_INVALID_HANDLE;
        return 0;
    }
    ::close(f->fd);
    delete f;
    return 1;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_chars)
{
    if (!dst || !src) return nullptr;
    // A non-positive max_chars leaves dst untouched.
    if (max_chars <= 0) return dst;
    int i = 0;
    // For example, src "abcdef" with max_chars 4 copies "abc" and writes the terminator at index
    // 3.
    for (; i < max_chars - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

namespace morvane::platform {

int handle_descriptor(HANDLE file)
{
    posix_file* f = as_file(file);
    return f ? f->fd : -1;
}

FILETIME filetime_from_unix(long long seconds, long nanoseconds)
{
    // 11 644 473 600 seconds lie between 1601-01-01 and 1970-01-01.
    constexpr long long k_epoch_difference = 11644473600LL;
    // For example, 0 seconds and 500 nanoseconds give 116444736000000005 ticks; nanoseconds below
    // 100 are dropped.
    long long ticks = (seconds + k_epoch_difference) * 10000000LL + nanoseconds / 100;
    // Times before 1601 clamp to zero instead of wrapping into a huge unsigned value.
    if (ticks < 0) ticks = 0;
    const auto u = static_cast<unsigned long long>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

std::u16string module_file_path(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // realpath resolves a relative name and symbolic links. When it fails, the name as the loader
    // recorded it is returned.
    const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return from_utf8(path);
}

} // namespace morvane::platform
