// BSTRs, VARIANTs and the per-thread error object (the automation runtime's
// share of the system).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/com_object.h"
#include "platform/oleauto.h"

namespace {

// Length prefix in bytes, then the text, then a terminator.
BSTR alloc_bstr(LPCOLESTR text, UINT length)
{
    // The 4-byte prefix holds the length in bytes, so the byte count is capped to fit a 32-bit
    // value. With 2-byte OLECHARs, a length of 3 gives 6 bytes and a 12-byte block.
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto* block = static_cast<std::uint8_t*>(std::malloc(4 + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const std::uint32_t prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, 4);
    auto* out = reinterpret_cast<OLECHAR*>(block + 4);
    // A null text with a nonzero length gives a zero-filled string of that length; a zero length
    // gives just the terminator.
    if (text && length) std::memcpy(out, text, bytes);
    else if (length) std::memset(out, 0, bytes);
    out[length] = 0;
    // The caller gets a pointer past the prefix, so SysFreeString, SysStringLen and
    // SysStringByteLen step back 4 bytes to reach the block start and the length.
    return out;
}

// Holds the fields an error carries: they are filled through ICreateErrorInfo and read back
// through IErrorInfo. Each text getter hands out a fresh BSTR that the caller owns.
class error_info final
    : public morvane::platform::com_object<error_info, IErrorInfo, ICreateErrorInfo> {
public:
    static morvane::platform::com_interface_map interface_map()
    {
        using morvane::platform::com_cast;
        static constexpr morvane::platform::com_interface_entry k_map[] = {
            {&IID_IUnknown, com_cast<error_info, IErrorInfo>},
            {&IID_IErrorInfo, com_cast<error_info, IErrorInfo>},
            {&IID_ICreateErrorInfo, com_cast<error_info, ICreateErrorInfo>},
        };
        return morvane::platform::make_interface_map(k_map);
    }

    HRESULT GetGUID(GUID* guid) override { return copy_out(guid, m_guid); }
    HRESULT GetSource(BSTR* out) override { return copy_text(out, m_source); }
    HRESULT GetDescription(BSTR* out) override { return copy_text(out, m_description); }
    HRESULT GetHelpFile(BSTR* out) override { return copy_text(out, m_help_file); }
    HRESULT GetHelpContext(DWORD* out) override { return copy_out(out, m_help_context); }

    HRESULT SetGUID(REFGUID guid) override { m_guid = guid; return S_OK; }
    HRESULT SetSource(LPCOLESTR text) override { return set_text(m_source, text); }
    HRESULT SetDescription(LPCOLESTR text) override { return set_text(m_description, text); }
    HRESULT SetHelpFile(LPCOLESTR text) override { return set_text(m_help_file, text); }
    HRESULT SetHelpContext(DWORD context) override { m_help_context = context; return S_OK; }

private:
    // The destructor is private, so outside code can neither delete the object directly nor hold
    // it on the stack.
    ~error_info() override = default;

    template <class T>
    static HRESULT copy_out(T* out, const T& value)
    {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT copy_text(BSTR* out, const std::u16string& text)
    {
        if (!out) return E_POINTER;
        *out = alloc_bstr(text.data(), static_cast<UINT>(text.size()));
        // Text is copied with its stored length, so an embedded zero character survives; a failed
        // allocation leaves the out pointer null.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT set_text(std::u16string& field, LPCOLESTR text)
    {
        // A null pointer clears the field instead of failing.
        field = text ? std::u16string(text) : std::u16string();
        return S_OK;
    }

    GUID m_guid = GUID_NULL;
    std::u16string m_source;
    std::u16string m_description;
    std::u16string m_help_file;
    DWORD m_help_context = 0;
};

// The slot holds one reference; the thread's exit releases it.
struct error_slot {
    IErrorInfo* info = nullptr;
    ~error_slot()
    {
        if (info) info->Release();
    }
};
// Each thread has its own slot, so an error set on one thread is never returned by GetErrorInfo on
// another.
thread_local error_slot t_error;

} // namespace

BSTR SysAllocString(LPCOLESTR text)
{
    if (!text) return nullptr;
    UINT length = 0;
    while (text[length]) ++length;
    return alloc_bstr(text, length);
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) { return alloc_bstr(text, length); }

void SysFreeString(BSTR text)
{
    if (text) std::free(reinterpret_cast<std::uint8_t*>(text) - 4);
}

UINT SysStringLen(BSTR text)
{
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - 4, 4);
    // The prefix counts bytes; dividing by the character size gives characters, e.g. 6 bytes with
    // 2-byte OLECHARs gives 3.
    return bytes / sizeof(OLECHAR);
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (!info) return E_POINTER;
    // The out pointer is written before the check, so it is null when E_OUTOFMEMORY is returned.
    // On success the caller receives the one reference added here.
    auto* made = new (std::nothrow) error_info;
    *info = made;
    if (!made) return E_OUTOFMEMORY;
    made->AddRef();
    return S_OK;
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info)
{
    if (reserved != 0) return E_INVALIDARG;
    // The new reference is taken before the old one is released, so setting the object already
    // held never drops its count to zero in between.
    if (info) info->AddRef();
    IErrorInfo* old = t_error.info;
    t_error.info = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info)
{
    if (reserved != 0) return E_INVALIDARG;
    if (!info) return E_POINTER;
    *info = t_error.info;
    t_error.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

UINT SysStringByteLen(BSTR text)
{
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - 4, 4);
    return bytes;
}

void VariantInit(VARIANTARG* variant)
{
    if (!variant) return;
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* variant)
{
    if (!variant) return E_INVALIDARG;
    // A by-reference variant does not own what it points to, so only owned BSTRs and interfaces
    // are freed.
    if (!(variant->vt & VT_BYREF)) {
        switch (variant->vt) {
        case VT_BSTR: SysFreeString(variant->bstrVal); break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (variant->punkVal) variant->punkVal->Release();
            break;
        default: break;
        }
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source)
{
    if (!destination || !source) return E_INVALIDARG;
    // Copying onto itself returns at once, because clearing the destination first would free the
    // source's contents.
    if (destination == source) return S_OK;
    // The copy is built completely before the destination is cleared, so an allocation failure
    // leaves the destination as it was.
    VARIANT copy = *source;
    if (!(source->vt & VT_BYREF)) {
        switch (source->vt) {
        case VT_BSTR:
            if (source->bstrVal) {
                // The stored length is used, not a search for the terminator, so a string with
                // embedded zeros copies in full.
                copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
                if (!copy.bstrVal) return E_OUTOFMEMORY;
            }
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (copy.punkVal) copy.punkVal->AddRef();
            break;
        default: break;
        }
    }
    VariantClear(destination);
    *destination = copy;
    return S_OK;
}
