// Registration against the real registry and the system's type-library
// registration.
#include "platform/classes_root.h"

#include <memory>

namespace morvane::platform {
namespace {

HRESULT from_win32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// A terminated copy, as the registry functions take them.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// An open key of the real registry; the root (HKEY_CLASSES_ROOT) is not closed.
class hkey_key final : public registrar_key {
public:
    // owned is false only for the root wrapped in run_classes_root_script, so HKEY_CLASSES_ROOT is
    // never closed. Children opened or created here are owned.
    hkey_key(HKEY key, bool owned) : m_key(key), m_owned(owned) {}
    ~hkey_key() override
    {
        if (m_owned) RegCloseKey(m_key);
    }
    // Copying is deleted so that no two objects close the same handle.
    hkey_key(const hkey_key&) = delete;
    hkey_key& operator=(const hkey_key&) = delete;

    std::unique_ptr<registrar_key> open(std::u16string_view name) override
    {
        HKEY child = nullptr;
        // A missing or inaccessible key gives null rather than an error code. Keys are opened for
        // reading and writing, since the script may change them.
        if (RegOpenKeyExW(m_key, wide(name).c_str(), 0, KEY_READ | KEY_WRITE, &child) != ERROR_SUCCESS) return nullptr;
        return std::make_unique<hkey_key>(child, true);
    }
    HRESULT create(std::u16string_view name, std::unique_ptr<registrar_key>& out) override
    {
        HKEY child = nullptr;
        const LONG error = RegCreateKeyExW(m_key, wide(name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ | KEY_WRITE, nullptr, &child, nullptr);
        if (error != ERROR_SUCCESS) return from_win32(error);
        out = std::make_unique<hkey_key>(child, true);
        return S_OK;
    }
    HRESULT remove_child(std::u16string_view name) override
    {
        const LONG error = RegDeleteTreeW(m_key, wide(name).c_str());
        // RegDeleteTreeW removes the key together with all its subkeys and values. A key that is
        // already gone counts as removed, so unregistering twice still succeeds.
        return error == ERROR_FILE_NOT_FOUND ? S_OK : from_win32(error);
    }
    bool has_children() override
    {
        DWORD count = 0;
        // If the subkey count cannot be read, the key is reported as having children, so a caller
        // deciding whether to delete it keeps it.
        if (RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) != ERROR_SUCCESS)
            return true; // unknown: keep the key
        return count > 0;
    }
    HRESULT set_value(std::u16string_view name, std::u16string_view data) override
    {
        const std::wstring value = wide(data);
        // REG_SZ data is sized in bytes including the terminating null: "abc" gives (3 + 1) *
        // sizeof(wchar_t) bytes.
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        const std::wstring value_name = wide(name);
        // An empty name passes null, which writes the key's default value.
        return from_win32(RegSetValueExW(m_key, name.empty() ? nullptr : value_name.c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(value.c_str()), bytes));
    }
    // The result is ignored, so a value that does not exist is no failure.
    void remove_value(std::u16string_view name) override { RegDeleteValueW(m_key, wide(name).c_str()); }

private:
    HKEY m_key;
    bool m_owned;
};

} // namespace

HRESULT run_classes_root_script(std::string_view script, bool register_mode,
                                const std::vector<registrar_replacement>& replacements)
{
    // The root is wrapped unowned on the stack, and unlike the shared key tree no process lock is
    // taken.
    hkey_key root(HKEY_CLASSES_ROOT, false);
    return run_registry_script(script, register_mode, replacements, root);
}

HRESULT register_module_type_library(const type_library& library, std::u16string_view module_path)
{
    const std::wstring path = wide(module_path);
    ITypeLib* loaded = nullptr;
    // REGKIND_NONE loads the library without registering it, so the check below runs before
    // anything is written.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded);
    if (FAILED(hr)) return hr;
    // The resource must hold the library the module describes.
    TLIBATTR* attributes = nullptr;
    hr = loaded->GetLibAttr(&attributes);
    if (SUCCEEDED(hr)) {
        // A resource with another LIBID or major version fails with TYPE_E_ELEMENTNOTFOUND, and
        // nothing is registered.
        if (attributes->guid != library.libid || attributes->wMajorVerNum != library.major) hr = TYPE_E_ELEMENTNOTFOUND;
        loaded->ReleaseTLibAttr(attributes);
    }
    // The module path is recorded as the library's location.
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(loaded, const_cast<wchar_t*>(path.c_str()), nullptr);
    loaded->Release();
    return hr;
}

HRESULT unregister_module_type_library(const type_library& library)
{
    const HRESULT hr = UnRegisterTypeLib(library.libid, library.major, library.minor, library.lcid, SYS_WIN64);
    // Nothing registered is nothing to remove.
    return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
}

} // namespace morvane::platform
