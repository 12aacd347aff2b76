// Automation types: VARIANT with its type tags, DISPPARAMS, EXCEPINFO, the
// dispatch flags and DISPIDs, the automation result codes, and the VARIANT
// helpers of the system library. Names, values and layouts are those of the
// Windows automation headers, so that a Windows build can take these from the
// system instead.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/locale.h"

// Windows has them all in oleauto.h and oaidl.h (through platform/com.h).
#ifndef _WIN32

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = LONG;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using INT = int;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DATE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

// A currency value: a 64-bit integer scaled by 10 000.
struct CY {
    LONGLONG int64;
};

// The tag, three reserved words, then the value: 16 bytes on 32-bit systems,
// 24 on 64-bit ones (the record pair is the widest member).
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        void* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        struct {
            void* pvRecord;
            void* pRecInfo;
        };
    };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT keeps the automation layout");

// Arguments of a call, last argument first; named arguments carry their
// DISPIDs in rgdispidNamedArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// What a failing call with DISP_E_EXCEPTION reports; the caller frees the strings.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Invoke flags.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr WORD DISPATCH_CONSTRUCT = 0x4000;

// Reserved DISPIDs.
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_CONSTRUCTOR = -6;
constexpr DISPID DISPID_DESTRUCTOR = -7;
constexpr DISPID DISPID_COLLECT = -8;

// Automation result codes not declared with the COM basics.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = make_hresult(0x80020001u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = make_hresult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = make_hresult(0x80020005u);
constexpr HRESULT DISP_E_NONAMEDARGS = make_hresult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = make_hresult(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = make_hresult(0x8002000Au);
constexpr HRESULT DISP_E_BADPARAMCOUNT = make_hresult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = make_hresult(0x8002000Fu);

// VARIANT helpers of the system library. VariantClear frees a BSTR and
// releases an interface it holds (never what a VT_BYREF points at);
// VariantCopy clears the destination, then copies with a new BSTR or an
// added reference.
MORVANE_SYSTEM_API void VariantInit(VARIANTARG* variant);
MORVANE_SYSTEM_API HRESULT VariantClear(VARIANTARG* variant);
MORVANE_SYSTEM_API HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
MORVANE_SYSTEM_API UINT SysStringByteLen(BSTR text);

#endif // _WIN32
