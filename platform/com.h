// COM basics: result codes, GUIDs, the interfaces the thumbnail provider
// implements or calls, BSTRs and per-thread error info. Written from what the
// provider needs; vtables follow declaration order, so every binary built by
// this compiler agrees on them. On Windows these are the system's own (ole32,
// oleaut32 and the shell's interface headers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32

#include "platform/win32.h"

#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <shobjidl.h>

#include "platform/system_api.h"

constexpr HRESULT make_hresult(std::uint32_t code) { return static_cast<HRESULT>(code); }

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = make_hresult(0x8007007Au);
#endif

#else // the stand-ins

#include "platform/gdi.h"
#include "platform/system_api.h"

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = LONG;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
// A BSTR points at the text; its length in bytes sits in the 4 bytes before.
using BSTR = OLECHAR*;

constexpr HRESULT make_hresult(std::uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = make_hresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = make_hresult(0x80004002u);
constexpr HRESULT E_POINTER = make_hresult(0x80004003u);
constexpr HRESULT E_FAIL = make_hresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = make_hresult(0x8000FFFFu);
constexpr HRESULT E_PENDING = make_hresult(0x8000000Au);
constexpr HRESULT E_ACCESSDENIED = make_hresult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = make_hresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = make_hresult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = make_hresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = make_hresult(0x80040111u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = make_hresult(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = make_hresult(0x80020006u);
constexpr HRESULT DISP_E_BADINDEX = make_hresult(0x8002000Bu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = make_hresult(0x8002802Bu);
constexpr HRESULT TYPE_E_REGISTRYACCESS = make_hresult(0x8002801Cu);
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = make_hresult(0x8007007Au);
constexpr HRESULT DISP_E_EXCEPTION = make_hresult(0x80020009u);

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : make_hresult((error & 0xFFFFu) | 0x80070000u);
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IExtractImage{0xBB2E617C, 0x0920, 0x11D1, {0x9A, 0x0B, 0x00, 0xC0, 0x4F, 0xC2, 0xD6, 0xC1}};
constexpr IID IID_IExtractImage2{0x953BB1EE, 0x93B4, 0x11D1, {0x98, 0xA3, 0x00, 0xC0, 0x4F, 0xB6, 0x87, 0xDA}};
constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// The standard automation marshaler, proxy of every dual interface.
constexpr CLSID CLSID_PSOAInterface{0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct SIZE {
    LONG cx;
    LONG cy;
};

// 100-nanosecond ticks since 1 January 1601 (UTC), split into two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

// Interfaces: abstract classes, released through Release, never deleted
// through the interface pointer.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistFile : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR name, DWORD mode) = 0;
    virtual HRESULT Save(LPCOLESTR name, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR name) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* name) = 0;

protected:
    ~IPersistFile() = default;
};

constexpr DWORD IEIFLAG_ASYNC = 0x0001;
constexpr DWORD IEIFLAG_CACHE = 0x0002;
constexpr DWORD IEIFLAG_REFRESH = 0x0400;
constexpr DWORD IEIT_PRIORITY_NORMAL = 0x10000000;

struct IExtractImage : IUnknown {
    virtual HRESULT GetLocation(LPWSTR path_buffer, DWORD buffer_chars, DWORD* priority, const SIZE* size,
                                DWORD colour_depth, DWORD* flags) = 0;
    virtual HRESULT Extract(HBITMAP* bitmap) = 0;

protected:
    ~IExtractImage() = default;
};

struct IExtractImage2 : IExtractImage {
    virtual HRESULT GetDateStamp(FILETIME* stamp) = 0;

protected:
    ~IExtractImage2() = default;
};

// Only what a client needs to learn which interface a type describes.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetGuid(GUID* guid) = 0;
    // memid -1 describes the type itself.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                     BSTR* help_file) = 0;

protected:
    ~ITypeInfo() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* arg_error) = 0;

protected:
    ~IDispatch() = default;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
    virtual HRESULT GetHelpContext(DWORD* help_context) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPCOLESTR source) = 0;
    virtual HRESULT SetDescription(LPCOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPCOLESTR help_file) = 0;
    virtual HRESULT SetHelpContext(DWORD help_context) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

// BSTRs: allocated by the system library so that any binary may free them.
MORVANE_SYSTEM_API BSTR SysAllocString(LPCOLESTR text);
MORVANE_SYSTEM_API BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
MORVANE_SYSTEM_API void SysFreeString(BSTR text);
MORVANE_SYSTEM_API UINT SysStringLen(BSTR text);

// Per-thread error object: a failing method sets it before returning its
// failure code, the caller takes it (GetErrorInfo clears the slot). The
// reserved argument must be 0.
MORVANE_SYSTEM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
MORVANE_SYSTEM_API HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
MORVANE_SYSTEM_API HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);

#endif // _WIN32

namespace morvane::platform {

// OLECHAR is wchar_t on Windows and char16_t elsewhere: both hold UTF-16
// code units, so text crosses between them without conversion.
inline const char16_t* from_ole(const OLECHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline const OLECHAR* to_ole(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }
inline OLECHAR* to_ole(char16_t* text) { return reinterpret_cast<OLECHAR*>(text); }


// The registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; parsing accepts
// either case and requires the braces.
std::u16string format_guid(const GUID& guid);
bool parse_guid(std::u16string_view text, GUID& out);

// Sets the thread's error object with the given source and description
// (both may be empty); returns `result` so callers can write
// `return fail_with(E_FAIL, ...)`.
HRESULT set_error_info(HRESULT result, const IID& iid, std::u16string_view source,
                       std::u16string_view description);
// Takes the thread's error object and returns its description ("" when none).
std::u16string take_error_description();

// UTF-8 <-> UTF-16; invalid sequences become U+FFFD.
std::string to_utf8(std::u16string_view text);
std::u16string from_utf8(std::string_view text);

} // namespace morvane::platform
