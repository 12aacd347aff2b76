// BSTRs and the per-thread error object (the automation runtime's share of
// the system).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/com.h"

namespace {

// Length prefix in bytes, then the text, then a terminator.
BSTR alloc_bstr(LPCOLESTR text, UINT length)
{
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto* block = static_cast<std::uint8_t*>(std::malloc(4 + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const std::uint32_t prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, 4);
    auto* out = reinterpret_cast<OLECHAR*>(block + 4);
    if (text && length) std::memcpy(out, text, bytes);
    else if (length) std::memset(out, 0, bytes);
    out[length] = 0;
    return out;
}

class error_info final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IErrorInfo) *object = static_cast<IErrorInfo*>(this);
        else if (iid == IID_ICreateErrorInfo) *object = static_cast<ICreateErrorInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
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
    ~error_info() = default;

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
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT set_text(std::u16string& field, LPCOLESTR text)
    {
        field = text ? std::u16string(text) : std::u16string();
        return S_OK;
    }

    std::atomic<ULONG> m_refs{1};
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
    return bytes / sizeof(OLECHAR);
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (!info) return E_POINTER;
    auto* made = new (std::nothrow) error_info;
    *info = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info)
{
    if (reserved != 0) return E_INVALIDARG;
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
