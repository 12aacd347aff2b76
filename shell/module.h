// CWinShellModule: the module object of the DLL (lock count, lazily made class
// factory, registration) and the identifiers of the thumbnail provider.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com.h"
#include "platform/typelib.h"

namespace morvane::shell {

constexpr CLSID CLSID_ExtThumbnail{0x1B52685D, 0x4B16, 0x4B46, {0xA0, 0xD7, 0xD2, 0x2C, 0x38, 0x50, 0x2C, 0xA4}};
constexpr GUID APPID_WinShell{0x8FC0658B, 0xBB07, 0x4D07, {0x92, 0x9B, 0xE8, 0x11, 0x9D, 0x8B, 0xD6, 0x0A}};
constexpr GUID LIBID_WinShellLib{0x8F6FABD5, 0xB387, 0x4586, {0xAA, 0x26, 0x9D, 0x47, 0xA3, 0xF0, 0x37, 0xE6}};
constexpr IID IID_IExtThumbnail{0x0C03DB9F, 0xD57D, 0x42F7, {0x91, 0x25, 0x21, 0x23, 0xD6, 0x16, 0x93, 0xF9}};

// The type library WinShellLib 2.0 (TYPELIB resource 1).
const platform::type_library& winshell_type_library();

class CWinShellModule {
public:
    CWinShellModule();
    ~CWinShellModule();
    CWinShellModule(const CWinShellModule&) = delete;
    CWinShellModule& operator=(const CWinShellModule&) = delete;

    LONG Lock() { return ++m_lock_count; }
    LONG Unlock() { return --m_lock_count; }
    LONG GetLockCount() const { return m_lock_count.load(); }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
    HRESULT CanUnloadNow() const { return m_lock_count.load() == 0 ? S_OK : S_FALSE; }
    HRESULT RegisterServer();
    HRESULT UnregisterServer();

    // Full path of the module file (the DLL, or the program it is linked into).
    std::u16string ModulePath() const;
    // Replaces ModulePath for registration (tests, `register --module`).
    void SetModulePathOverride(std::u16string path) { m_module_path_override = std::move(path); }

    GUID m_libid;

private:
    HRESULT RunScript(int resource_id, bool register_mode);

    std::atomic<LONG> m_lock_count{0};
    std::mutex m_factory_lock;
    IClassFactory* m_factory = nullptr;
    std::u16string m_module_path_override;
};

// The process-wide module object, constructed when the module loads.
CWinShellModule& module();

} // namespace morvane::shell

// The four exported entry points.
extern "C" {
MORVANE_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
MORVANE_MODULE_EXPORT HRESULT DllCanUnloadNow();
MORVANE_MODULE_EXPORT HRESULT DllRegisterServer();
MORVANE_MODULE_EXPORT HRESULT DllUnregisterServer();
}
