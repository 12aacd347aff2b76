/*
 * Implements the DLL's COM server around one process-wide module object, which counts locks,
 * creates the ExtThumbnail class factory on first request and keeps its own reference to it until
 * unload. The module object also runs registration and unregistration. The exported Dll* functions
 * forward to module(), and every one of them except DllCanUnloadNow turns an escaping exception
 * into E_FAIL. CanUnloadNow reports S_OK only while the lock count raised by Lock and LockServer
 * is zero. Registration runs the AppID script, then the class script, then the type library, and
 * unregistration undoes these steps in the reverse order.
 */
#include "shell/module.h"

#include <new>

#include "platform/classes_root.h"
#include "platform/com_object.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "shell/ext_thumbnail.h"
#include "shell/resources.h"

namespace morvane::shell {
namespace {

// One interface and one coclass that points at it; the counts of 1 given in k_type_library must
// match the lengths of these arrays.
constexpr platform::typelib_interface k_interfaces[] = {
    {u"IExtThumbnail", IID_IExtThumbnail, u"IExtThumbnail-Interface", true},
};
constexpr platform::typelib_coclass k_coclasses[] = {
    {u"ExtThumbnail", CLSID_ExtThumbnail, u"ExtThumbnail Class", &k_interfaces[0]},
};
constexpr platform::type_library k_type_library{
    u"WinShellLib", LIBID_WinShellLib, 2, 0, 0x409, u"Morvane Shell 2.0-Type Library",
    k_interfaces, 1, k_coclasses, 1,
};

// The class factory of ExtThumbnail. Its own references do not lock the
// module; LockServer does.
class ext_thumbnail_factory final : public platform::com_object<ext_thumbnail_factory, IClassFactory> {
public:
    // QueryInterface on the factory answers only IUnknown and IClassFactory, and both resolve
    // through the IClassFactory base.
    static platform::com_interface_map interface_map()
    {
        using platform::com_cast;
        static constexpr platform::com_interface_entry k_map[] = {
            {&IID_IUnknown, com_cast<ext_thumbnail_factory, IClassFactory>},
            {&IID_IClassFactory, com_cast<ext_thumbnail_factory, IClassFactory>},
        };
        return platform::make_interface_map(k_map);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        // The out pointer is cleared before any failure can be returned, so callers never read a
        // stale value.
        if (!object) return E_POINTER;
        *object = nullptr;
        // Aggregation is refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_ext_thumbnail(iid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        // Lock and Unlock change the same count that CanUnloadNow reads, so a server that has been
        // locked stays loaded even when no objects exist.
        if (lock) module().Lock();
        else module().Unlock();
        return S_OK;
    }

private:
    ~ext_thumbnail_factory() override = default;
};

// Restores the thread locale on every path out of registration.
class locale_bracket {
public:
    // Registration runs under LOCALE_SYSTEM_DEFAULT, and the destructor puts the saved locale back
    // even when a registration step throws.
    locale_bracket() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~locale_bracket() { SetThreadLocale(m_saved); }
    locale_bracket(const locale_bracket&) = delete;
    locale_bracket& operator=(const locale_bracket&) = delete;

private:
    LCID m_saved;
};

// Constructed when the module is loaded, destroyed when it is unloaded.
CWinShellModule g_module;

} // namespace

const platform::type_library& winshell_type_library() { return k_type_library; }

CWinShellModule& module() { return g_module; }

CWinShellModule::CWinShellModule() : m_libid(LIBID_WinShellLib) {}

CWinShellModule::~CWinShellModule()
{
    // Drops the reference that GetClassObject took for the module; references still held by
    // callers keep the factory alive after this point.
    if (m_factory) m_factory->Release();
}

HRESULT CWinShellModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // No proxy/stub is merged into this module: the object map is asked first.
    if (!object) return E_POINTER;
    *object = nullptr;
    // Only one class is served; any other CLSID fails before the factory is touched.
    if (clsid != CLSID_ExtThumbnail) return CLASS_E_CLASSNOTAVAILABLE;
    {
        // The mutex ensures the factory is created only once, even when several threads ask for it
        // at the same time. After creation it is never recreated.
        std::lock_guard<std::mutex> guard(m_factory_lock);
        if (!m_factory) {
            m_factory = new (std::nothrow) ext_thumbnail_factory;
            if (!m_factory) return E_OUTOFMEMORY;
            m_factory->AddRef(); // the module's own reference
        }
    }
    // QueryInterface adds the caller's reference. When the iid is not supported, the module keeps
    // its factory and the caller receives the error.
    return m_factory->QueryInterface(iid, object);
}

std::u16string CWinShellModule::ModulePath() const
{
    // An override that has been set takes precedence; otherwise the path is that of the binary
    // containing DllGetClassObject.
    if (!m_module_path_override.empty()) return m_module_path_override;
    return platform::module_file_path(reinterpret_cast<const void*>(&DllGetClassObject));
}

HRESULT CWinShellModule::RunScript(int resource_id, bool register_mode)
{
    const std::string_view script = find_registry_script(resource_id);
    // An empty view means no script exists under that id.
    if (script.empty()) return E_UNEXPECTED;
    std::vector<platform::registrar_replacement> replacements{{u"APPID", platform::format_guid(APPID_WinShell)}};
    // Both scripts receive the APPID substitution, but only the class script also receives MODULE.
    if (resource_id == IDR_EXTTHUMBNAIL) {
        // Quoted only for an executable module; this one is a library.
        replacements.push_back({u"MODULE", ModulePath()});
    }
    return platform::run_classes_root_script(script, register_mode, replacements);
}

HRESULT CWinShellModule::RegisterServer()
{
    HRESULT hr = S_OK;
    {
        // The locale is restored when this block ends, whether it ends normally or by an
        // exception, and before the result is returned.
        locale_bracket locale;
        hr = RunScript(IDR_WINSHELL, true);
        if (SUCCEEDED(hr)) hr = RunScript(IDR_EXTTHUMBNAIL, true); // no component categories are declared
        if (SUCCEEDED(hr)) {
            // The type library is registered last, against the same module path that the class
            // script wrote.
            hr = platform::register_module_type_library(k_type_library, ModulePath());
        }
    }
    return hr;
}

HRESULT CWinShellModule::UnregisterServer()
{
    locale_bracket locale;
    // Steps run in the reverse of registration order (class entries, type library, then AppID),
    // and the first failure skips the remaining steps.
    HRESULT hr = RunScript(IDR_EXTTHUMBNAIL, false);
    if (SUCCEEDED(hr)) hr = platform::unregister_module_type_library(k_type_library);
    if (SUCCEEDED(hr)) hr = RunScript(IDR_WINSHELL, false);
    return hr;
}

} // namespace morvane::shell

using morvane::shell::module;

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // No exception may cross the exported boundary.
    try {
        return module().GetClassObject(clsid, iid, object);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT DllCanUnloadNow() { return module().CanUnloadNow(); }

HRESULT DllRegisterServer()
{
    try {
        return module().RegisterServer();
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT DllUnregisterServer()
{
    try {
        return module().UnregisterServer();
    } catch (...) {
        return E_FAIL;
    }
}
