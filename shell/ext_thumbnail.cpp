/*
 * Implements a shell thumbnail extractor as a COM object. The shell loads a path through
 * IPersistFile, gives a size through GetLocation, then calls Extract to draw the bitmap, and it
 * may ask GetDateStamp for the file's last-write time. Load stores the path and records whether
 * accept_thumbnail_file allowed it. Extract refuses to draw until a positive size, a path and an
 * accepted load are all present. Failures on the three interfaces named in
 * InterfaceSupportsErrorInfo report a reason through a per-thread error object.
 */
#include "shell/ext_thumbnail.h"

#include <fstream>
#include <new>

#include "core/uri.h"
#include "platform/files.h"
#include "platform/typelib.h"
#include "shell/module.h"
#include "shell/thumbnail_render.h"

namespace morvane::shell {
namespace {

constexpr char16_t k_error_source[] = u"MWinShell.ExtThumbnail";

// Passes E_FAIL, the failing interface, the source name and the reason to set_error_info, so
// callers that check ISupportErrorInfo can read why the call failed.
HRESULT fail(const IID& iid, std::u16string_view why) { return platform::set_error_info(E_FAIL, iid, k_error_source, why); }

} // namespace

HRESULT create_ext_thumbnail(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    auto* made = new (std::nothrow) CExtThumbnail;
    if (!made) return E_OUTOFMEMORY;
    made->AddRef();
    // The temporary reference keeps the object alive through QueryInterface. If the interface is
    // unsupported, the Release that follows frees it; otherwise the caller holds the only
    // remaining reference.
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}

// Each object holds one module lock from construction until destruction.
CExtThumbnail::CExtThumbnail() { module().Lock(); }

CExtThumbnail::~CExtThumbnail() { module().Unlock(); }

platform::com_interface_map CExtThumbnail::interface_map()
{
    using platform::com_cast;
    static constexpr platform::com_interface_entry k_map[] = {
        {&IID_IUnknown, com_cast<CExtThumbnail, IExtThumbnail>},
        {&IID_IDispatch, com_cast<CExtThumbnail, IExtThumbnail>},
        {&IID_IExtThumbnail, com_cast<CExtThumbnail, IExtThumbnail>},
        {&IID_IPersist, com_cast<CExtThumbnail, IPersistFile>},
        {&IID_IPersistFile, com_cast<CExtThumbnail, IPersistFile>},
        {&IID_IExtractImage, com_cast<CExtThumbnail, IExtractImage2>},
        {&IID_IExtractImage2, com_cast<CExtThumbnail, IExtractImage2>},
        {&IID_ISupportErrorInfo, com_cast<CExtThumbnail, ISupportErrorInfo>},
    };
    return platform::make_interface_map(k_map);
}

HRESULT CExtThumbnail::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CExtThumbnail::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    // Only index 0 exists, and it maps to the first interface of the module's type library.
    if (index != 0) return DISP_E_BADINDEX;
    const platform::type_library& library = winshell_type_library();
    *info = platform::create_type_info(library, library.interfaces[0]);
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT CExtThumbnail::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids)
{
    // IExtThumbnail has no members: every name is unknown.
    if (!ids) return E_POINTER;
    // Every slot is set to -1, the unknown id, before the call fails.
    for (UINT i = 0; i < count; ++i) ids[i] = -1;
    return DISP_E_UNKNOWNNAME;
}

HRESULT CExtThumbnail::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CExtThumbnail::GetClassID(CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ExtThumbnail;
    return S_OK;
}

HRESULT CExtThumbnail::IsDirty() { return E_NOTIMPL; }

HRESULT CExtThumbnail::Load(LPCOLESTR name, DWORD)
{
    try {
        // The path is kept even when the checks below refuse the file.
        m_loaded = true;
        m_path = name ? std::u16string(platform::from_ole(name)) : std::u16string();
        std::u16string why;
        if (accept_thumbnail_file(m_path, why)) return S_OK;
        m_loaded = false;
        return fail(IID_IPersistFile, why);
    } catch (...) {
        m_loaded = false;
        return E_FAIL;
    }
}

HRESULT CExtThumbnail::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
HRESULT CExtThumbnail::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }
HRESULT CExtThumbnail::GetCurFile(LPOLESTR*) { return E_NOTIMPL; }

HRESULT CExtThumbnail::GetLocation(LPWSTR path_buffer, DWORD buffer_chars, DWORD* priority, const SIZE* size, DWORD,
                                   DWORD* flags)
{
    // A negative height passes here and makes the later Extract fail.
    if (!size || size->cx <= 0 || size->cy == 0) return E_FAIL;
    m_size = *size;
    if (priority) *priority = IEIT_PRIORITY_NORMAL;
    HRESULT result = S_OK;
    if (flags) {
        // With IEIFLAG_ASYNC the call returns E_PENDING, but the size is still stored and the path
        // still copied, so Extract can follow later.
        if (*flags & IEIFLAG_ASYNC) result = E_PENDING;
        *flags |= IEIFLAG_CACHE | IEIFLAG_REFRESH;
    }
    if (path_buffer) {
        // lstrcpynW takes an int count, so a larger buffer size is clamped to the int range.
        const int limit = buffer_chars > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(buffer_chars);
        lstrcpynW(path_buffer, platform::to_ole(m_path.c_str()), limit);
    }
    return result;
}

HRESULT CExtThumbnail::Extract(HBITMAP* bitmap)
{
    try {
        if (!bitmap) return E_POINTER;
        // The checks run in call order, so the reason names the first step that is missing: a size
        // from GetLocation, then a path, then an accepted load.
        if (m_size.cx <= 0 || m_size.cy <= 0) return fail(IID_IExtractImage, u"no valid thumbnail size was requested");
        if (m_path.empty()) return fail(IID_IExtractImage, u"no file was loaded");
        if (!m_loaded) return fail(IID_IExtractImage, u"the file was refused when it was loaded");
        std::u16string why;
        HBITMAP made = render_thumbnail(m_path, m_size.cx, m_size.cy, why);
        // An empty reason from the renderer is replaced with a general one.
        if (!made) return fail(IID_IExtractImage, why.empty() ? u"the thumbnail could not be drawn" : why);
        *bitmap = made;
        return S_OK;
    } catch (...) {
        return fail(IID_IExtractImage, u"the thumbnail could not be drawn");
    }
}

HRESULT CExtThumbnail::GetDateStamp(FILETIME* stamp)
{
    try {
        if (!stamp) return E_POINTER;
        // This reads whatever path Load stored, even one that Load refused.
        HANDLE file = open_for_reading(m_path);
        if (file == INVALID_HANDLE_VALUE) return fail(IID_IExtractImage2, platform::describe_error(GetLastError()));
        FILETIME creation{}, access{}, write{};
        const BOOL ok = GetFileTime(file, &creation, &access, &write);
        // The handle is closed before the result is checked, so it is released on both paths.
        CloseHandle(file);
        if (!ok) return fail(IID_IExtractImage2, u"cannot read the file's times");
        *stamp = write;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CExtThumbnail::InterfaceSupportsErrorInfo(REFIID iid)
{
    // Only the three interfaces whose failures go through fail report error info; every other
    // interface answers S_FALSE.
    return (iid == IID_IPersistFile || iid == IID_IExtractImage || iid == IID_IExtractImage2) ? S_OK : S_FALSE;
}

} // namespace morvane::shell
