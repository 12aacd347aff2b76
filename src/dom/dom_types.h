// The binding layer: every object the DOM hands to a script engine is an
// IDispatchEx automation object built on `binding`. This file holds what all
// of them share: reference counting, the name-to-DISPID lookup with the
// get/set accessor rule, the conversion between VARIANTs and
// `binding_value`, expandos, the "[object %s]" string form, and the engine
// exceptions that reach scripts as DISP_E_EXCEPTION. Each interface adds a
// member table and one dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/storage_fwd.h"
#include "platform/com_object.h"
#include "platform/dispex.h"

namespace morvane {

// The private interface every binding answers; an object that does is asked
// for DISPID k_dispid_binding_self to learn its binding pointer.
constexpr IID IID_binding{0xDE0055D2, 0x90C2, 0x4C79, {0x9A, 0x39, 0xB7, 0x45, 0xC3, 0x49, 0xE1, 0x43}};
constexpr DISPID k_dispid_binding_self = 9000;
constexpr DISPID k_first_expando_dispid = 30000;

// "No string" (a script's null) is a string holding one character 0, so that
// every text field can carry it without a separate flag.
const std::u16string& null_string();
inline bool is_null_string(std::u16string_view s) { return s.size() == 1 && s[0] == 0; }

class binding;

// Call kinds of dispatch_member.
constexpr int call_get = 0;
constexpr int call_put = 1;
constexpr int call_method = 2;

// The value record dispatchers read and write. After an argument is
// converted in, normalise() fills every representation from the kind. The
// object and foreign pointers hold a reference.
struct binding_value {
    enum : std::uint8_t {
        kind_empty = 0,
        kind_null = 1,
        kind_small_unsigned = 2,
        kind_unsigned = 3,
        kind_integer = 4,
        kind_double = 5,
        kind_boolean = 6,
        kind_string = 7,
        kind_object = 8,
        kind_foreign = 9,
    };

    binding_value() = default;
    binding_value(const binding_value& o);
    binding_value& operator=(const binding_value& o);
    ~binding_value();

    void set_null();
    void set_small_unsigned(std::uint16_t v);
    void set_unsigned(std::uint32_t v);
    void set_integer(std::int32_t v);
    void set_double(double v);
    void set_boolean(bool v);
    // The null string gives VT_NULL on the way out.
    void set_string(std::u16string v);
    // Null gives kind null.
    void set_object(binding* object);
    void set_foreign(IDispatch* object);
    void normalise();

    // Null, empty or the null string.
    bool is_null() const;
    bool as_boolean() const { return integer != 0 || (kind == kind_double && number != 0); }

    std::uint8_t kind = kind_empty;
    std::uint32_t unsigned_value = 0;
    std::int32_t integer = 0;
    double number = 0;
    std::u16string text = null_string();
    binding* object = nullptr;
    IDispatch* foreign = nullptr;

private:
    void drop_references();
};

// An interface's member names, numbered consecutively from `first` in table
// order. A null entry reserves its DISPID without a name.
struct member_table {
    DISPID first;
    const char* const* names;
    std::size_t count;

    bool find(const char* name, DISPID& id) const;
    bool contains(DISPID id) const { return id >= first && id < first + static_cast<DISPID>(count); }
    // 0-based index of a DISPID of this table.
    std::size_t index(DISPID id) const { return static_cast<std::size_t>(id - first); }
};

template <std::size_t N>
constexpr member_table make_member_table(DISPID first, const char* const (&names)[N])
{
    return member_table{first, names, N};
}

// One request to a dispatcher once the name lookup is done: the arguments
// in script order and the result to fill.
struct member_call {
    binding_value* args;
    int count;
    binding_value& result;
    int kind;

    // Missing arguments read as empty (a script's undefined).
    const binding_value& arg(int i) const;
    // For a property: a get is call kind 0 or a call without arguments.
    bool is_get() const { return kind == call_get || (kind == call_method && count == 0); }
    // For a property: a put is call kind 1 or a call with one argument.
    bool is_put() const { return kind == call_put || (kind == call_method && count == 1); }
    // For a method: true to run it; reading it as a property gives
    // "[object Function]".
    bool is_call();
};

// Engine exceptions that reach scripts: family and code become the scode
// 0x80000000 | ((family + 1) << 16) | code, the message the description.
struct bind_exception {
    bind_exception(std::int32_t family, std::uint16_t code) : m_family(family), m_code(code) {}
    virtual ~bind_exception() = default;
    virtual std::u16string message() const;
    SCODE scode() const;

    std::int32_t m_family;
    std::uint16_t m_code;
};

// Slots of the binding part, in their fixed order.
class base_binding {
public:
    virtual ~base_binding() = default;
    // The interface's member dispatcher. With a name: only a lookup, which
    // stores the member's DISPID in `id`. Without: acts on `id` with the call
    // kind. True when handled.
    virtual bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                 binding_value& result, int kind);
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Decrements the count without deleting (static bindings: nothing).
    virtual void release_reference() = 0;
    virtual std::u16string class_string() const { return u"[object]"; }
    virtual void reserved_slot() {}
    virtual void clear_expandos() = 0;
};

// The COM side of every binding: IDispatchEx over dispatch_member, expandos,
// and error reporting. Reference count 0 at construction; the first AddRef or
// QueryInterface holds it, the last Release deletes it.
class binding : public base_binding, public platform::com_object<binding, ISupportErrorInfo, IDispatchEx> {
public:
    binding() = default;

    static platform::com_interface_map interface_map();

    // IUnknown (one count for every interface).
    ULONG AddRef() override;
    ULONG Release() override;
    void release_reference() override;
    std::u16string class_string() const override { return u"unknown"; }
    void clear_expandos() override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error) override;

    // IDispatchEx
    HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) override;
    HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                     IServiceProvider* caller) override;
    HRESULT DeleteMemberByName(BSTR name, DWORD flags) override;
    HRESULT DeleteMemberByDispID(DISPID id) override;
    HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
    HRESULT GetMemberName(DISPID id, BSTR* name) override;
    HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
    HRESULT GetNameSpaceParent(IUnknown** parent) override;

    // The pointer scripts hold.
    IDispatchEx* dispatch() { return this; }
    // The engine binding behind an IDispatch, when it is one (asked through
    // the private interface and DISPID 9000); null otherwise.
    static binding* from_dispatch(IDispatch* object);

    // Static bindings are never deleted by Release (their owner deletes them).
    void set_static(bool value) { m_static = value; }
    bool is_static() const { return m_static; }
    LONG reference_count() const { return m_refs.load(); }

    // The owning object is kept alive while this binding exists; a
    // registered binding also tells its owner when it goes.
    void set_owner(binding* owner, std::uint32_t payload, bool registered);
    binding* owner() const { return m_owner; }
    std::uint32_t payload() const { return m_payload; }

protected:
    ~binding() override;
    // Called on an owner when a binding registered with it goes away.
    virtual void forget_binding(binding* /*child*/) {}

private:
    struct expando {
        std::u16string name;
        bool deleted = false;
        VARIANT value{};
        DISPID id = 0;
    };
    expando* find_expando(DISPID id);
    HRESULT invoke_expando(expando& item, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception);

    binding* m_owner = nullptr;
    std::uint32_t m_payload = 0;
    bool m_registered = false;
    bool m_static = false;
    std::map<std::u16string, DISPID> m_expandos_by_name;
    std::map<DISPID, expando> m_expandos_by_dispid;
    DISPID m_next_expando = k_first_expando_dispid;
};

// "[object Name]"
std::u16string object_string(std::u16string_view class_name);

namespace dom {

class dom_implementation;

// Base of every DOM object. Bindings made by a DOM register with it, so that
// an engine going away leaves its objects alive but inert (no DOM, no storage
// node) instead of dangling. Node-like bindings and the mixins of one element
// refer to a storage node.
class dom_binding : public binding {
public:
    explicit dom_binding(dom_implementation* dom = nullptr);

    dom_implementation* dom() const { return m_dom; }
    // The storage node this object stands for (null: none, or gone).
    xml_node* storage_node() const { return m_storage_node; }

    // The DOM is going away or its storage was cleared: forget the DOM (when
    // `dom_gone`) and every storage node.
    virtual void invalidate(bool dom_gone);

    // Holds the DOM's repaints back for the length of the call: storage
    // consumers flush while a change is still half made (a node is announced
    // as removed before it leaves the tree), so the picture is brought up to
    // date once the whole call is done.
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error) override;

protected:
    ~dom_binding() override;

    dom_implementation* m_dom = nullptr;
    xml_node* m_storage_node = nullptr;

    friend class dom_implementation;
};

// DOM exception codes (DOM Level 3 Core).
constexpr std::uint16_t INDEX_SIZE_ERR = 1;
constexpr std::uint16_t DOMSTRING_SIZE_ERR = 2;
constexpr std::uint16_t HIERARCHY_REQUEST_ERR = 3;
constexpr std::uint16_t WRONG_DOCUMENT_ERR = 4;
constexpr std::uint16_t INVALID_CHARACTER_ERR = 5;
constexpr std::uint16_t NO_DATA_ALLOWED_ERR = 6;
constexpr std::uint16_t NO_MODIFICATION_ALLOWED_ERR = 7;
constexpr std::uint16_t NOT_FOUND_ERR = 8;
constexpr std::uint16_t NOT_SUPPORTED_ERR = 9;
constexpr std::uint16_t INUSE_ATTRIBUTE_ERR = 10;
constexpr std::uint16_t INVALID_STATE_ERR = 11;
constexpr std::uint16_t SYNTAX_ERR = 12;
constexpr std::uint16_t INVALID_MODIFICATION_ERR = 13;
constexpr std::uint16_t NAMESPACE_ERR = 14;
constexpr std::uint16_t INVALID_ACCESS_ERR = 15;
constexpr std::uint16_t VALIDATION_ERR = 16;

struct DOMException : bind_exception {
    explicit DOMException(std::uint16_t code) : bind_exception(0, code) {}
    std::u16string message() const override;
};

namespace events {

constexpr std::uint16_t UNSPECIFIED_EVENT_TYPE_ERR = 0;
constexpr std::uint16_t DISPATCH_REQUEST_ERR = 1;

struct EventException : bind_exception {
    explicit EventException(std::uint16_t code) : bind_exception(1, code) {}
    std::u16string message() const override;
};

} // namespace events

namespace svg {

constexpr std::uint16_t SVG_WRONG_TYPE_ERR = 0;
constexpr std::uint16_t SVG_INVALID_VALUE_ERR = 1;
constexpr std::uint16_t SVG_MATRIX_NOT_INVERTABLE = 2;

struct SVGException : bind_exception {
    explicit SVGException(std::uint16_t code) : bind_exception(4, code) {}
    std::u16string message() const override;
};

} // namespace svg
} // namespace dom
} // namespace morvane
