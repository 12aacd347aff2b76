/*
 * Turns a Win32 error code into a short English cause and opens a file for binary reading by a
 * UTF-16 path, with the wide name on Windows and its UTF-8 form elsewhere. A failed open shows up
 * as a closed stream or a null FILE pointer, not as an error code, so a caller wanting the cause
 * must find it another way.
 */
#include "platform/files.h"

namespace morvane::platform {

std::u16string describe_error(DWORD error)
{
    struct entry {
        DWORD code;
        const char16_t* text;
    };
    static constexpr entry k_texts[] = {
        {ERROR_FILE_NOT_FOUND, u"file not found"},
        {ERROR_PATH_NOT_FOUND, u"path not found"},
        {ERROR_ACCESS_DENIED, u"not a readable file (a directory, a device or no permission)"},
        {ERROR_INVALID_HANDLE, u"invalid handle"},
        {ERROR_NOT_ENOUGH_MEMORY, u"out of memory"},
        {ERROR_INVALID_PARAMETER, u"invalid file name"},
        {ERROR_FILENAME_EXCED_RANGE, u"file name too long"},
    };
    // This is a linear scan, so any code not listed gets the generic text, including ERROR_SUCCESS
    // (0).
    for (const entry& e : k_texts)
        if (e.code == error) return e.text;
    return u"cannot open file";
}

bool open_binary_input(std::ifstream& file, const std::u16string& path)
{
#ifdef _WIN32
    // The cast relies on wchar_t being 16 bits on Windows, matching char16_t.
    file.open(reinterpret_cast<const wchar_t*>(path.c_str()), std::ios::in | std::ios::binary);
#else
    file.open(to_utf8(path), std::ios::in | std::ios::binary);
#endif
    return file.is_open();
}

std::FILE* open_binary_file(const std::u16string& path)
{
#ifdef _WIN32
    return _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"rb");
#else
    return std::fopen(to_utf8(path).c_str(), "rb");
#endif
}

} // namespace morvane::platform
