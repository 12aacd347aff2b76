// IDispatchEx: the dynamic dispatch interface of script objects (names that
// may be added and deleted at run time), its flags and reserved DISPIDs, and
// IServiceProvider, through which a caller identifies itself.
#pragma once

#include "platform/oleauto.h"

#ifdef _WIN32
#include <dispex.h>
#else

// IID_IDispatchEx holds the same value that dispex_win32.cpp defines for Windows builds, so
// interface queries compare equal on both platforms.
constexpr IID IID_IServiceProvider{0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
constexpr IID IID_IDispatchEx{0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// A caller passes one to InvokeEx. QueryService returns, through object, interface iid of the
// service named by service.
struct IServiceProvider : IUnknown {
    virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

protected:
    // The destructor is protected and non-virtual: objects end through Release, never by delete on
    // an interface pointer.
    ~IServiceProvider() = default;
};

// GetDispID and DeleteMemberByName flags.
constexpr DWORD fdexNameCaseSensitive = 0x1;
// Each flag is a distinct single bit, so flags combine with bitwise OR.
constexpr DWORD fdexNameEnsure = 0x2;
constexpr DWORD fdexNameImplicit = 0x4;
constexpr DWORD fdexNameCaseInsensitive = 0x8;
constexpr DWORD fdexNameInternal = 0x10;
constexpr DWORD fdexNameNoDynamicProperties = 0x20;

// GetMemberProperties bits.
constexpr DWORD fdexPropCanGet = 0x1;
// Capabilities come in Can/Cannot pairs on adjacent bits, so a member can give either answer, or
// none with neither bit set.
constexpr DWORD fdexPropCannotGet = 0x2;
constexpr DWORD fdexPropCanPut = 0x4;
constexpr DWORD fdexPropCannotPut = 0x8;
constexpr DWORD fdexPropCanPutRef = 0x10;
constexpr DWORD fdexPropCannotPutRef = 0x20;
constexpr DWORD fdexPropNoSideEffects = 0x40;
constexpr DWORD fdexPropDynamicType = 0x80;
constexpr DWORD fdexPropCanCall = 0x100;
constexpr DWORD fdexPropCannotCall = 0x200;
constexpr DWORD fdexPropCanConstruct = 0x400;
constexpr DWORD fdexPropCannotConstruct = 0x800;
constexpr DWORD fdexPropCanSourceEvents = 0x1000;
constexpr DWORD fdexPropCannotSourceEvents = 0x2000;

// GetNextDispID flags.
constexpr DWORD fdexEnumDefault = 0x1;
constexpr DWORD fdexEnumAll = 0x2;

// GetNextDispID starts from here.
constexpr DISPID DISPID_STARTENUM = DISPID_UNKNOWN;

// Only pure virtuals follow IDispatch's, and their order fixes the vtable slots callers index, so
// it must not change.
struct IDispatchEx : IDispatch {
    virtual HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) = 0;
    virtual HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, IServiceProvider* caller) = 0;
    virtual HRESULT DeleteMemberByName(BSTR name, DWORD flags) = 0;
    virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
    virtual HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) = 0;
    virtual HRESULT GetMemberName(DISPID id, BSTR* name) = 0;
    virtual HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) = 0;
    virtual HRESULT GetNameSpaceParent(IUnknown** parent) = 0;

protected:
    ~IDispatchEx() = default;
};

#endif // _WIN32
