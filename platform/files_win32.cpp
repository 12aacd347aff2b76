// The module path on Windows, from the loader.
#include "platform/files.h"

#include <vector>

namespace morvane::platform {

// The module holding address is found without adding a reference, so nothing needs to be released
// afterwards.
std::u16string module_file_path(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    // Long paths exceed MAX_PATH; the buffer grows until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A count below the buffer size is the whole name. A count equal to it means the name was
        // cut, so the buffer doubles, from 260 up to 33280, after which a still cut name gives
        // empty.
        if (n < buffer.size()) return std::u16string(from_ole(buffer.data()), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view module_resource(const void* address, const wchar_t* type, int id, WORD language)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    // A missing resource, a failed load or a failed lock each give an empty view.
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), language);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return {};
    // The view points into the mapped module image, so it owns nothing and must not be freed.
    return std::string_view(static_cast<const char*>(bytes), size);
}

} // namespace morvane::platform
