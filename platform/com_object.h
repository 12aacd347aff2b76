// Reference counting and QueryInterface for every COM class of ours, as
// ATL's object templates give Windows code: a class lists its interfaces once,
// in a table, and inherits the three IUnknown methods; com_ptr holds a
// counted reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/com.h"

namespace morvane::platform {

// One row of an interface table: an IID and how to reach that interface from
// the object (several IIDs may share one interface pointer).
struct com_interface_entry {
    const IID* iid;
    IUnknown* (*cast)(void* object);
};

struct com_interface_map {
    const com_interface_entry* entries;
    std::size_t count;
};

template <std::size_t N>
constexpr com_interface_map make_interface_map(const com_interface_entry (&entries)[N])
{
    return com_interface_map{entries, N};
}

// The cast of a table row: Object* to its base interface I.
template <class Object, class I>
IUnknown* com_cast(void* object)
{
    return static_cast<I*>(static_cast<Object*>(object));
}

// Derives from the interfaces and implements IUnknown for all of them.
// Object provides `static platform::com_interface_map interface_map()`. The
// count starts at 0: a creator takes the first reference. The last Release
// deletes the object through its virtual destructor.
template <class Object, class... Interfaces>
class com_object : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        const com_interface_map map = Object::interface_map();
        for (std::size_t i = 0; i < map.count; ++i) {
            if (*map.entries[i].iid == iid) {
                IUnknown* found = map.entries[i].cast(static_cast<Object*>(this));
                found->AddRef();
                *object = found;
                return S_OK;
            }
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override
    {
        const LONG left = --m_refs;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    com_object() = default;
    com_object(const com_object&) = delete;
    com_object& operator=(const com_object&) = delete;

protected:
    virtual ~com_object() = default;

    std::atomic<LONG> m_refs{0};
};

// A counted interface pointer (ATL's CComPtr).
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(T* p) : m_p(p) // NOLINT: implicit, as CComPtr
    {
        if (m_p) m_p->AddRef();
    }
    com_ptr(const com_ptr& o) : com_ptr(o.m_p) {}
    com_ptr(com_ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~com_ptr()
    {
        if (m_p) m_p->Release();
    }
    com_ptr& operator=(com_ptr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }

    // Takes over a reference the caller already holds.
    static com_ptr adopt(T* p)
    {
        com_ptr out;
        out.m_p = p;
        return out;
    }
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset() { com_ptr().swap(*this); }
    void swap(com_ptr& o) noexcept { std::swap(m_p, o.m_p); }
    // For out-parameters: releases what is held first.
    T** put()
    {
        reset();
        return &m_p;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const com_ptr& o) const { return m_p == o.m_p; }
    bool operator!=(const com_ptr& o) const { return m_p != o.m_p; }

private:
    T* m_p = nullptr;
};

} // namespace morvane::platform
