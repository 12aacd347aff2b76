// Inside the JavaScript host: the Duktape heap of one document with its byte
// budget and deadline, and the bridge between script values and automation
// objects (js_bridge.cpp). Only the host's own sources include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "duktape.h"
#include "host/js_host.h"
#include "platform/com_object.h"
#include "platform/dispex.h"

namespace morvane::host {

// Answered by js_object only: tells our script objects from others.
constexpr IID IID_js_object{0x6A2C71E4, 0x1F0B, 0x4D58, {0x9C, 0x3E, 0x51, 0x7A, 0x08, 0xB2, 0xD4, 0x6F}};

struct js_state;

// A script object or function handed to the DOM: an IDispatch whose
// DISPID_VALUE calls it and whose named members are its properties. The
// heap keeps the script value (in the stash) while this object lives.
class js_object final : public platform::com_object<js_object, IDispatch> {
public:
    js_object(js_state* state, std::uint32_t id, void* heap_pointer)
        : m_state(state), m_id(id), m_heap_pointer(heap_pointer)
    {
    }

    static platform::com_interface_map interface_map();

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    // Any name: a script object may gain the member later.
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error) override;

    // The heap is going away: from now on the object does nothing.
    void detach() { m_state = nullptr; }

    js_state* m_state;
    std::uint32_t m_id;
    void* m_heap_pointer;
    std::vector<std::u16string> m_names;

private:
    ~js_object() override;
};

// A DOM object as scripts hold it: a Proxy whose target keeps the object's
// reference. The target also holds the Proxy, so one lives as long as the
// other; the target's finalizer lets the object go.
struct wrapped_object {
    IDispatch* object = nullptr; // one reference
    IDispatchEx* object_ex = nullptr; // the same object's IDispatchEx, when it has one (one reference)
    void* proxy = nullptr;
    void* target = nullptr;
    std::u16string class_name; // "[object Element]": members are cached per class
};

struct member_info {
    DISPID id;
    bool method;
};

struct js_task {
    enum kind_type : std::uint8_t { timer, script } kind;
    std::int32_t timer_id = 0;
    script_source source;
};

struct js_state {
    js_state(js_script_host& host, const script_limits& limits);
    ~js_state();
    js_state(const js_state&) = delete;
    js_state& operator=(const js_state&) = delete;

    // Creates the heap and the globals; false when that fails.
    bool open();

    // ---- limits
    bool out_of_time();
    void start_clock();
    // Enters script code from C++: false when scripts are stopped or nested
    // too deep. Pair with leave().
    bool enter();
    void leave() { --depth; }
    // After a failed protected call: reports the error at the stack top (or
    // the limit that ended it) and pops it.
    void report_error(duk_context* c, std::u16string_view where);

    // ---- bridge (js_bridge.cpp)
    // Pushes the script value of an automation object (its Proxy; a script
    // object comes back as itself; null pushes null).
    void push_object(duk_context* c, IDispatch* object);
    void push_variant(duk_context* c, const VARIANT& value);
    // The automation form of the value at `index` (a new reference or BSTR).
    void to_variant(duk_context* c, duk_idx_t index, VARIANT& out);
    wrapped_object* wrapped_by_proxy(void* proxy) const;
    wrapped_object* wrapped_by_target(void* target) const;
    // The script object behind one of our IDispatch objects, or null.
    js_object* script_object_of(IDispatch* object) const;
    // Throws the script error for a failed automation call (never returns).
    void throw_failure(duk_context* c, HRESULT hr, const EXCEPINFO& info, std::u16string_view member);
    void forget(wrapped_object* entry);
    bool find_member(wrapped_object& entry, std::u16string_view name, bool ensure, member_info& out);
    void set_member_kind(wrapped_object& entry, std::u16string_view name, const member_info& info);
    void install_bridge(duk_context* c);

    js_script_host& host;
    script_limits limits;
    duk_context* ctx = nullptr;

    std::u16string document_url; // scripts of the document itself are reported by line alone
    std::size_t used = 0;
    bool memory_refused = false;
    std::int64_t deadline_ns = 0; // on the coarse monotonic clock
    bool clock_started = false;
    script_stop stop = script_stop::none;
    bool stop_reported = false;
    int depth = 0;

    std::unordered_map<IDispatch*, wrapped_object*> by_object;
    std::unordered_map<void*, wrapped_object*> by_proxy;
    std::unordered_map<void*, wrapped_object*> by_target;
    std::unordered_map<void*, js_object*> script_objects; // heap pointer -> its IDispatch
    std::unordered_map<std::u16string, member_info> members; // class name + '|' + member name
    std::uint32_t next_object_id = 1;

    std::deque<js_task> tasks;
    std::int32_t next_timer = 1;

    // Nested entries from C++ into script code (a listener dispatching an
    // event whose listener calls back...): each costs native stack.
    static constexpr int k_max_depth = 32;
};

// UTF-16 <-> Duktape's internal CESU-8 strings.
std::string to_cesu8(std::u16string_view text);
std::u16string from_cesu8(const char* bytes, std::size_t length);
std::u16string string_at(duk_context* c, duk_idx_t index);
void push_string(duk_context* c, std::u16string_view text);

} // namespace morvane::host
