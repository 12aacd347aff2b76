// CExtThumbnail: the thumbnail object a file manager creates for a .svg or
// .svgz file: IPersistFile::Load takes the path, IExtractImage::GetLocation
// the size, Extract renders the whole document into a new 32-bit DIB of
// exactly that size, GetDateStamp reports the file's last-write time.
#pragma once

#include <string>

#include "platform/com.h"
#include "platform/com_object.h"
#include "shell/thumbnail_render.h"

namespace morvane::shell {

// The dual interface described by the type library; no methods of its own.
struct IExtThumbnail : IDispatch {
protected:
    ~IExtThumbnail() = default;
};

class CExtThumbnail final : public platform::com_object<CExtThumbnail, IExtThumbnail, IPersistFile, IExtractImage2,
                                                         ISupportErrorInfo> {
public:
    // Locks the module for the object's lifetime; reference count starts at 0.
    CExtThumbnail();

    // IUnknown comes from com_object over this table.
    static platform::com_interface_map interface_map();

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error) override;

    // IPersistFile
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(LPCOLESTR name, DWORD mode) override;
    HRESULT Save(LPCOLESTR name, BOOL remember) override;
    HRESULT SaveCompleted(LPCOLESTR name) override;
    HRESULT GetCurFile(LPOLESTR* name) override;

    // IExtractImage2
    HRESULT GetLocation(LPWSTR path_buffer, DWORD buffer_chars, DWORD* priority, const SIZE* size,
                        DWORD colour_depth, DWORD* flags) override;
    HRESULT Extract(HBITMAP* bitmap) override;
    HRESULT GetDateStamp(FILETIME* stamp) override;

    // ISupportErrorInfo: failures of Load, Extract and GetDateStamp leave an
    // error object saying why.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

    SIZE m_size{0, 0};
    std::u16string m_path;
    bool m_loaded = false;

private:
    ~CExtThumbnail() override;
};

// Creates an object with reference count 1 (for the class factory and tests).
HRESULT create_ext_thumbnail(REFIID iid, void** object);

} // namespace morvane::shell
