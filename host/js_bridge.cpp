// The bridge between script values and automation objects. A DOM object is
// a Proxy: reading a property asks GetDispID for the name and InvokeEx for
// the value; a member read as a property answers "[object Function]" (the
// binding layer's rule for methods), and is then handed out as a function
// that calls the member with DISPATCH_METHOD. Which names are methods is
// remembered per class, so later reads cost one lookup. Writes go to
// members or become expandos (GetDispID with fdexNameEnsure). Script objects
// and functions going the other way become js_object, a small IDispatch.
#include "host/js_state.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dom/dom_types.h"

namespace morvane::host {

namespace {

// Hidden keys (Duktape's hidden symbols start with 0xFF).
constexpr const char* k_key_proxy = "\xFF" "proxy";
// Stored on each function that push_method makes: the member name that call_member looks up on its
// receiver when it is called.
constexpr const char* k_key_name = "\xFF" "name";

// The js_state rides as the udata of the heap's memory functions, so any native function or trap
// can reach it from its context alone.
js_state& state_of(duk_context* c)
{
    duk_memory_functions functions;
    duk_get_memory_functions(c, &functions);
    return *static_cast<js_state*>(functions.udata);
}

// VARIANTs cleared however a native function leaves (script errors unwind).
struct variant_list {
    std::vector<VARIANT> items;
    // VariantInit makes every slot VT_EMPTY, so the destructor's VariantClear has nothing to free
    // in slots that are never filled.
    explicit variant_list(std::size_t n) : items(n)
    {
        for (VARIANT& v : items) VariantInit(&v);
    }
    // Frees BSTRs and releases interface pointers the slots hold; with C++ exceptions in Duktape
    // this also runs when a script error unwinds the native function.
    ~variant_list()
    {
        for (VARIANT& v : items) VariantClear(&v);
    }
};

// Owns the three strings an Invoke may fill in; SysFreeString ignores null, so fields the callee
// left empty cost nothing.
struct exception_info {
    EXCEPINFO info{};
    ~exception_info()
    {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
};

// A BSTR copy of the view with its exact length, so embedded NUL units survive; it is freed on
// scope exit.
struct bstr {
    BSTR text;
    explicit bstr(std::u16string_view s)
        : text(SysAllocStringLen(platform::to_ole(s.data()), static_cast<UINT>(s.size())))
    {
    }
    ~bstr() { SysFreeString(text); }
};

// Prefers InvokeEx when push_object found IDispatchEx on the object, otherwise plain Invoke; a
// null params becomes an empty DISPPARAMS because both calls dereference it.
HRESULT invoke(const wrapped_object& e, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* info)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (e.object_ex) return e.object_ex->InvokeEx(id, LOCALE_USER_DEFAULT, flags, params, result, info, nullptr);
    return e.object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, params, result, info, nullptr);
}

// "3" for list[3]: an array index, read through the object's item().
bool array_index(std::u16string_view name, std::uint32_t& out)
{
    // At most nine digits keeps v below 10^9, inside uint32; a leading zero makes "03" an ordinary
    // name. For "42": 0*10+4 = 4, then 4*10+2 = 42.
    if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == u'0')) return false;
    std::uint32_t v = 0;
    for (char16_t ch : name) {
        if (ch < u'0' || ch > u'9') return false;
        v = v * 10 + static_cast<std::uint32_t>(ch - u'0');
    }
    out = v;
    return true;
}

// Declared ahead: trap_get hands out methods, while push_method itself refers to call_member
// below.
void push_method(duk_context* c, std::u16string_view name);

// ---- Proxy traps -------------------------------------------------------------

// What the target itself holds (its prototype's toString, symbols).
duk_ret_t from_target(duk_context* c)
{
    // Stack is [target, key, ...]: reading the key on the target follows its prototype, which
    // gives toString and valueOf from the shared proto.
    duk_dup(c, 1);
    duk_get_prop(c, 0);
    return 1;
}

// Proxy get trap, called with (target, key, receiver). Order: symbols go to the target; a known
// member comes next; failing that, a numeric name goes through item(); anything else is read from
// the target.
duk_ret_t trap_get(duk_context* c)
{
    if (duk_is_symbol(c, 1)) return from_target(c);
    js_state& s = state_of(c);
    // A target the state no longer knows, for instance after forget, behaves as a plain object.
    wrapped_object* e = s.wrapped_by_target(duk_get_heapptr(c, 0));
    if (!e) return from_target(c);
    const std::u16string name = string_at(c, 1);
    member_info m{};
    // ensure is false: reading a name never creates an expando.
    if (!s.find_member(*e, name, false, m)) {
        std::uint32_t index = 0;
        member_info item{};
        // list[3] becomes item(3) with one VT_I4 argument of 3.
        if (array_index(name, index) && s.find_member(*e, u"item", false, item)) {
            variant_list args(1);
            args.items[0].vt = VT_I4;
            args.items[0].lVal = static_cast<LONG>(index);
            DISPPARAMS params{args.items.data(), nullptr, 1, 0};
            variant_list result(1);
            exception_info info;
            const HRESULT hr = invoke(*e, item.id, DISPATCH_METHOD, &params, &result.items[0], &info.info);
            // throw_failure raises a script error and does not return; the push below runs only on
            // success.
            if (FAILED(hr)) s.throw_failure(c, hr, info.info, name);
            s.push_variant(c, result.items[0]);
            return 1;
        }
        return from_target(c);
    }
    // Names already known as methods skip the property get and cost one cache lookup.
    if (m.method) {
        push_method(c, name);
        return 1;
    }
    variant_list result(1);
    exception_info info;
    const HRESULT hr = invoke(*e, m.id, DISPATCH_PROPERTYGET, nullptr, &result.items[0], &info.info);
    if (FAILED(hr)) s.throw_failure(c, hr, info.info, name);
    const VARIANT& r = result.items[0];
    // Only built-in members are turned into methods: an expando that holds this string is an
    // ordinary value. The kind is stored per class, so the next read of the name on any object of
    // the class goes straight to push_method.
    if (m.id < k_first_expando_dispid && r.vt == VT_BSTR && r.bstrVal &&
        std::u16string_view(platform::from_ole(r.bstrVal), SysStringLen(r.bstrVal)) == u"[object Function]") {
        m.method = true;
        s.set_member_kind(*e, name, m);
        push_method(c, name);
        return 1;
    }
    s.push_variant(c, r);
    return 1;
}

// Proxy set trap, called with (target, key, value, receiver). Symbol keys and unknown targets
// store on the target itself. It always answers true, so assignments in strict code do not throw
// even when nothing was written.
duk_ret_t trap_set(duk_context* c)
{
    js_state& s = state_of(c);
    wrapped_object* e = duk_is_symbol(c, 1) ? nullptr : s.wrapped_by_target(duk_get_heapptr(c, 0));
    if (!e) {
        duk_dup(c, 1);
        duk_dup(c, 2);
        duk_put_prop(c, 0);
        duk_push_true(c);
        return 1;
    }
    const std::u16string name = string_at(c, 1);
    member_info m{};
    // ensure is true, so on IDispatchEx objects an unknown name becomes an expando; writes to a
    // method name are dropped.
    if (s.find_member(*e, name, true, m) && !m.method) {
        variant_list value(1);
        s.to_variant(c, 2, value.items[0]);
        // A property put names its single argument DISPID_PROPERTYPUT, as the automation calling
        // rules require.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{value.items.data(), &named, 1, 1};
        exception_info info;
        const HRESULT hr = invoke(*e, m.id, DISPATCH_PROPERTYPUT, &params, nullptr, &info.info);
        if (FAILED(hr)) s.throw_failure(c, hr, info.info, name);
    }
    duk_push_true(c);
    return 1;
}

// Members answer true without invoking anything; other names are looked up on the target and its
// prototype.
duk_ret_t trap_has(duk_context* c)
{
    js_state& s = state_of(c);
    wrapped_object* e = duk_is_symbol(c, 1) ? nullptr : s.wrapped_by_target(duk_get_heapptr(c, 0));
    member_info m{};
    if (e && s.find_member(*e, string_at(c, 1), false, m)) {
        duk_push_true(c);
        return 1;
    }
    duk_push_boolean(c, duk_has_prop(c, 0) != 0);
    return 1;
}

// Only IDispatchEx objects can drop a member; the result of the call is not checked, the trap
// always reports true and the target's own properties stay.
duk_ret_t trap_delete(duk_context* c)
{
    js_state& s = state_of(c);
    wrapped_object* e = duk_is_symbol(c, 1) ? nullptr : s.wrapped_by_target(duk_get_heapptr(c, 0));
    if (e && e->object_ex) {
        const bstr name(string_at(c, 1));
        e->object_ex->DeleteMemberByName(name.text, fdexNameCaseSensitive);
    }
    duk_push_true(c);
    return 1;
}

// A member read as a method: calls it on `this` by name, so one function
// serves every object (as a prototype's method does in a browser).
duk_ret_t call_member(duk_context* c)
{
    js_state& s = state_of(c);
    // Taken before `this` is pushed: with DUK_VARARGS every entry on the stack is an argument.
    const duk_idx_t count = duk_get_top(c);
    duk_push_this(c);
    // `this` is usually the proxy (obj.method()), but may be the bare target, so both maps are
    // tried.
    void* self = duk_is_object(c, -1) ? duk_get_heapptr(c, -1) : nullptr;
    wrapped_object* e = self ? s.wrapped_by_proxy(self) : nullptr;
    if (!e && self) e = s.wrapped_by_target(self);
    duk_push_current_function(c);
    duk_get_prop_string(c, -1, k_key_name);
    const std::u16string name = string_at(c, -1);
    if (!e) return duk_error(c, DUK_ERR_TYPE_ERROR, "%s: not called on the object it belongs to", to_cesu8(name).c_str());
    member_info m{};
    // The id is looked up on the receiver's class, which is why one function per name can serve
    // objects of every class.
    if (!s.find_member(*e, name, false, m))
        return duk_error(c, DUK_ERR_TYPE_ERROR, "%s is not a function", to_cesu8(name).c_str());
    variant_list args(static_cast<std::size_t>(count));
    // Arguments go last first.
    for (duk_idx_t i = 0; i < count; ++i) s.to_variant(c, i, args.items[static_cast<std::size_t>(count - 1 - i)]);
    DISPPARAMS params{args.items.data(), nullptr, static_cast<UINT>(count), 0};
    variant_list result(1);
    exception_info info;
    const HRESULT hr = invoke(*e, m.id, DISPATCH_METHOD, &params, &result.items[0], &info.info);
    if (FAILED(hr)) s.throw_failure(c, hr, info.info, name);
    s.push_variant(c, result.items[0]);
    return 1;
}

// One function per member name, cached in stash.methods. Hit: [stash methods fn] becomes [fn].
// Miss: a new function gets the name, is stored as methods[name], and the same swap and pop leave
// [fn] on the stack.
void push_method(duk_context* c, std::u16string_view name)
{
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "methods");
    push_string(c, name);
    if (duk_get_prop(c, -2)) {
        duk_swap_top(c, -3);
        duk_pop_2(c);
        return;
    }
    duk_pop(c);
    duk_push_c_function(c, call_member, DUK_VARARGS);
    push_string(c, name);
    duk_put_prop_string(c, -2, k_key_name);
    push_string(c, name);
    duk_dup(c, -2);
    duk_put_prop(c, -4); // methods[name] = function
    duk_swap_top(c, -3);
    duk_pop_2(c);
}

// The target's finalizer: the script no longer holds the object.
duk_ret_t finalize_target(duk_context* c)
{
    // Finalizers receive the object at index 0. forget releases the automation references and
    // deletes the record; removing the hidden key then drops the target's link to its proxy.
    js_state& s = state_of(c);
    if (wrapped_object* e = s.wrapped_by_target(duk_get_heapptr(c, 0))) s.forget(e);
    duk_del_prop_string(c, 0, k_key_proxy);
    return 0;
}

// toString and valueOf of DOM objects: their class string.
duk_ret_t object_to_string(duk_context* c)
{
    // The class string is what push_object read from DISPID_VALUE; "[object]" for a `this` that is
    // no wrapped object.
    js_state& s = state_of(c);
    duk_push_this(c);
    void* self = duk_is_object(c, -1) ? duk_get_heapptr(c, -1) : nullptr;
    wrapped_object* e = self ? s.wrapped_by_proxy(self) : nullptr;
    if (!e && self) e = s.wrapped_by_target(self);
    push_string(c, e ? std::u16string_view(e->class_name) : std::u16string_view(u"[object]"));
    return 1;
}

} // namespace

// ---- Script objects as IDispatch --------------------------------------------

namespace {

// Invoke's arguments packed together, because the protected call passes a single udata pointer.
struct object_call {
    js_object* self;
    DISPID id;
    WORD flags;
    DISPPARAMS* params;
    VARIANT* result;
};

// Runs protected, so a script error comes back as a return code instead of unwinding through the
// automation caller. DISPID_VALUE calls the object itself or converts it to a string; other ids
// are one-based positions in m_names from GetIDsOfNames.
duk_ret_t object_call_inner(duk_context* c, void* udata)
{
    auto& call = *static_cast<object_call*>(udata);
    js_state& s = state_of(c);
    const UINT n = call.params ? call.params->cArgs : 0;
    duk_push_heapptr(c, call.self->m_heap_pointer);
    const duk_idx_t object = duk_get_top_index(c);
    if (call.id == DISPID_VALUE) {
        if ((call.flags & DISPATCH_METHOD) && duk_is_callable(c, object)) {
            duk_dup(c, object);
            duk_push_undefined(c);
            // Pushed from the last rgvarg entry down, which restores script order.
            for (UINT i = 0; i < n; ++i) s.push_variant(c, call.params->rgvarg[n - 1 - i]);
            duk_call_method(c, static_cast<duk_idx_t>(n));
        } else {
            duk_dup(c, object);
            duk_to_string(c, -1);
        }
    } else {
        // An unknown id yields no result: the VARIANT stays as Invoke initialised it.
        if (call.id < 1 || static_cast<std::size_t>(call.id) > call.self->m_names.size()) return 0;
        const std::u16string& name = call.self->m_names[static_cast<std::size_t>(call.id - 1)];
        if (call.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            // A put needs its value, which is rgvarg[0]; a put leaves no result.
            if (n < 1) return 0;
            push_string(c, name);
            s.push_variant(c, call.params->rgvarg[0]);
            duk_put_prop(c, object);
            return 0;
        }
        push_string(c, name);
        duk_get_prop(c, object);
        // A non-callable value, or a plain property get, leaves the property value itself on top
        // as the result.
        if ((call.flags & DISPATCH_METHOD) && duk_is_callable(c, -1)) {
            duk_dup(c, object);
            for (UINT i = 0; i < n; ++i) s.push_variant(c, call.params->rgvarg[n - 1 - i]);
            duk_call_method(c, static_cast<duk_idx_t>(n));
        }
    }
    // The result is always the top of the stack, whichever branch produced it.
    if (call.result) s.to_variant(c, -1, *call.result);
    return 0;
}

// Drops stash.objects[id], the reference that kept the script value alive while an automation
// client held its js_object.
duk_ret_t release_script_object(duk_context* c, void* udata)
{
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "objects");
    duk_del_prop_index(c, -1, *static_cast<std::uint32_t*>(udata));
    return 0;
}

} // namespace

platform::com_interface_map js_object::interface_map()
{
    using platform::com_cast;
    // IID_js_object lets script_object_of recognise objects of this bridge behind any IDispatch
    // pointer.
    static constexpr platform::com_interface_entry k_map[] = {
        {&IID_IUnknown, com_cast<js_object, IDispatch>},
        {&IID_IDispatch, com_cast<js_object, IDispatch>},
        {&IID_js_object, com_cast<js_object, IDispatch>},
    };
    return platform::make_interface_map(k_map);
}

// Any name succeeds: ids are positions in m_names plus one, given on first sight whether or not
// the script object has such a property. Asking "a", "b", then "a" yields 1, 2, 1.
HRESULT js_object::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
        const std::u16string name(platform::from_ole(names[i]));
        std::size_t k = 0;
        while (k < m_names.size() && m_names[k] != name) ++k;
        if (k == m_names.size()) m_names.push_back(name);
        ids[i] = static_cast<DISPID>(k + 1);
    }
    return S_OK;
}

HRESULT js_object::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                          UINT*)
{
    // Initialised first, so callers see VT_EMPTY on every failure path.
    if (result) VariantInit(result);
    if (!m_state || !m_state->ctx) return E_UNEXPECTED;
    js_state& s = *m_state;
    // enter and leave bracket every entry into script; when entry is refused the caller only gets
    // DISP_E_EXCEPTION.
    if (!s.enter()) return DISP_E_EXCEPTION;
    s.start_clock();
    // Holds this object alive in case the script drops its last reference to it during the call.
    const platform::com_ptr<js_object> keep(this);
    object_call call{this, id, flags, params, result};
    const duk_idx_t top = duk_get_top(s.ctx);
    HRESULT hr = S_OK;
    // The protected call always leaves one value (result or error); resetting to `top` below keeps
    // the stack balanced either way.
    if (duk_safe_call(s.ctx, object_call_inner, &call, 0, 1) != DUK_EXEC_SUCCESS) {
        // The script error is reported through the state; the caller receives DISP_E_EXCEPTION and
        // no EXCEPINFO.
        s.report_error(s.ctx, u"");
        hr = DISP_E_EXCEPTION;
    }
    duk_set_top(s.ctx, top);
    s.leave();
    return hr;
}

js_object::~js_object()
{
    if (!m_state || !m_state->ctx) return;
    // Erased first, so a later to_variant of the same value makes a fresh js_object instead of
    // finding this one.
    m_state->script_objects.erase(m_heap_pointer);
    // The protected call leaves one value behind, popped on the next line.
    duk_safe_call(m_state->ctx, release_script_object, &m_id, 0, 1);
    duk_pop(m_state->ctx);
}

// ---- js_state: the bridge ------------------------------------------------------

void js_state::install_bridge(duk_context* c)
{
    // Stash layout the rest of the bridge reads: objects (id to script value), methods (name to
    // function), the shared Proxy handler, the target prototype and the target finalizer.
    // push_object, push_method and to_variant rely on these, so this runs before any of them.
    duk_push_global_stash(c);
    duk_push_object(c);
    duk_put_prop_string(c, -2, "objects");
    duk_push_object(c);
    duk_put_prop_string(c, -2, "methods");

    duk_push_object(c); // the handler every DOM Proxy shares
    // Each argument count matches the trap's signature: get (target, key, receiver), set (target,
    // key, value, receiver), has and deleteProperty (target, key).
    duk_push_c_function(c, trap_get, 3);
    duk_put_prop_string(c, -2, "get");
    duk_push_c_function(c, trap_set, 4);
    duk_put_prop_string(c, -2, "set");
    duk_push_c_function(c, trap_has, 2);
    duk_put_prop_string(c, -2, "has");
    duk_push_c_function(c, trap_delete, 2);
    duk_put_prop_string(c, -2, "deleteProperty");
    duk_put_prop_string(c, -2, "handler");

    duk_push_object(c); // the prototype of every target
    // toString and valueOf both give the class string, so a DOM object used as text reads as its
    // class.
    duk_push_c_function(c, object_to_string, 0);
    duk_put_prop_string(c, -2, "toString");
    duk_push_c_function(c, object_to_string, 0);
    duk_put_prop_string(c, -2, "valueOf");
    duk_put_prop_string(c, -2, "proto");

    // Two arguments: the object and the heap-destruction flag.
    duk_push_c_function(c, finalize_target, 2);
    duk_put_prop_string(c, -2, "finalizer");
    duk_pop(c);
}

wrapped_object* js_state::wrapped_by_proxy(void* proxy) const
{
    // Null for a pointer that is not a live proxy.
    const auto it = by_proxy.find(proxy);
    return it == by_proxy.end() ? nullptr : it->second;
}

wrapped_object* js_state::wrapped_by_target(void* target) const
{
    // Null for a pointer that is not a live target.
    const auto it = by_target.find(target);
    return it == by_target.end() ? nullptr : it->second;
}

js_object* js_state::script_object_of(IDispatch* object) const
{
    if (!object) return nullptr;
    IDispatch* ours = nullptr;
    if (FAILED(object->QueryInterface(IID_js_object, reinterpret_cast<void**>(&ours))) || !ours) return nullptr;
    auto* found = static_cast<js_object*>(ours);
    // The QueryInterface reference is dropped at once; objects belonging to another js_state are
    // not taken.
    ours->Release(); // the caller holds `object`
    return found->m_state == this ? found : nullptr;
}

void js_state::forget(wrapped_object* e)
{
    // The entry leaves all three maps before its references are released and it is deleted;
    // callers must not touch e afterwards.
    by_object.erase(e->object);
    by_proxy.erase(e->proxy);
    by_target.erase(e->target);
    if (e->object_ex) e->object_ex->Release();
    e->object->Release();
    delete e;
}

bool js_state::find_member(wrapped_object& e, std::u16string_view name, bool ensure, member_info& out)
{
    // The cache key is "class|name" and is shared by every object of that class: class C and
    // member x give "C|x". A hit answers even when ensure is set.
    std::u16string key = e.class_name;
    key += u'|';
    key += name;
    const auto cached = members.find(key);
    if (cached != members.end()) {
        out = cached->second;
        return true;
    }
    const bstr text(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr;
    if (e.object_ex) {
        // IDispatchEx lookups are case-sensitive; fdexNameEnsure makes the object create the
        // member as an expando.
        hr = e.object_ex->GetDispID(text.text, fdexNameCaseSensitive | (ensure ? fdexNameEnsure : 0), &id);
    } else {
        LPOLESTR names[] = {text.text};
        hr = e.object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    }
    if (FAILED(hr) || id == DISPID_UNKNOWN) return false;
    out = member_info{id, false};
    // Expandos belong to one object; built-in members to the class.
    if (id > 0 && id < k_first_expando_dispid) members.emplace(std::move(key), out);
    return true;
}

void js_state::set_member_kind(wrapped_object& e, std::u16string_view name, const member_info& info)
{
    std::u16string key = e.class_name;
    key += u'|';
    key += name;
    // Overwrites the cached entry, unlike the emplace in find_member.
    members[key] = info;
}

// Null becomes null, a js_object becomes its original script value, and any other object gets at
// most one proxy.
void js_state::push_object(duk_context* c, IDispatch* object)
{
    if (!object) {
        duk_push_null(c);
        return;
    }
    if (js_object* mine = script_object_of(object)) {
        duk_push_heapptr(c, mine->m_heap_pointer);
        return;
    }
    // One script object per automation object: its IUnknown identifies it.
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) {
        duk_push_null(c);
        return;
    }
    // Only the pointer value is kept as the key here; the wrapped_object takes its own reference
    // with AddRef below.
    identity->Release();
    auto* key = reinterpret_cast<IDispatch*>(identity);
    if (const auto found = by_object.find(key); found != by_object.end()) {
        duk_push_heapptr(c, found->second->proxy);
        return;
    }
    // Room for the object, stash, prototype, finalizer, handler and proxy pushed below.
    duk_require_stack(c, 8);
    auto* e = new wrapped_object;
    e->object = key;
    key->AddRef();
    IDispatchEx* ex = nullptr;
    if (SUCCEEDED(key->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex)))) e->object_ex = ex;
    {
        variant_list name(1);
        // The class name is the object's DISPID_VALUE string, "[object]" when that get fails or
        // gives no string.
        if (SUCCEEDED(invoke(*e, DISPID_VALUE, DISPATCH_PROPERTYGET, nullptr, &name.items[0], nullptr)) &&
            name.items[0].vt == VT_BSTR && name.items[0].bstrVal)
            e->class_name.assign(platform::from_ole(name.items[0].bstrVal), SysStringLen(name.items[0].bstrVal));
        else
            e->class_name = u"[object]";
    }
    // Registered before anything below can fail, so that the finalizer or
    // the heap's end finds it.
    const duk_idx_t target = duk_push_object(c);
    // The stack starts here as [target stash ...]; stash entries are read from -1 and -2 as values
    // are pushed.
    e->target = duk_get_heapptr(c, target);
    by_object.emplace(key, e);
    by_target.emplace(e->target, e);
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "proto");
    duk_set_prototype(c, target);
    duk_get_prop_string(c, -1, "finalizer");
    duk_set_finalizer(c, target);
    duk_dup(c, target);
    duk_get_prop_string(c, -2, "handler");
    duk_push_proxy(c, 0);
    e->proxy = duk_get_heapptr(c, -1);
    by_proxy.emplace(e->proxy, e);
    duk_dup(c, -1);
    // The target keeps its proxy under a hidden key.
    duk_put_prop_string(c, target, k_key_proxy);
    // [target stash proxy] -> [proxy]
    duk_swap_top(c, target);
    // Drops everything above the proxy, which now sits where the target was.
    duk_set_top(c, target + 1);
}

void js_state::push_variant(duk_context* c, const VARIANT& value)
{
    const VARIANT* v = &value;
    // One level of by-reference VARIANT is followed; other by-reference forms, arrays and VT_EMPTY
    // become undefined.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    switch (v->vt) {
    case VT_NULL: duk_push_null(c); break;
    case VT_I2: duk_push_int(c, v->iVal); break;
    case VT_I4: duk_push_int(c, v->lVal); break;
    case VT_INT: duk_push_int(c, v->intVal); break;
    case VT_UI1: duk_push_uint(c, v->bVal); break;
    case VT_UI2: duk_push_uint(c, v->uiVal); break;
    case VT_UI4: duk_push_uint(c, v->ulVal); break;
    case VT_UINT: duk_push_uint(c, v->uintVal); break;
    case VT_R4: duk_push_number(c, v->fltVal); break;
    case VT_R8: duk_push_number(c, v->dblVal); break;
    case VT_BOOL: duk_push_boolean(c, v->boolVal != VARIANT_FALSE); break;
    case VT_BSTR:
        // A null BSTR is read as the empty string.
        push_string(c, v->bstrVal ? std::u16string_view(platform::from_ole(v->bstrVal), SysStringLen(v->bstrVal))
                                  : std::u16string_view());
        break;
    case VT_DISPATCH: push_object(c, v->pdispVal); break;
    default: duk_push_undefined(c); break;
    }
}

void js_state::to_variant(duk_context* c, duk_idx_t index, VARIANT& out)
{
    // out starts empty: undefined, symbols and other types without an automation form stay
    // VT_EMPTY.
    VariantInit(&out);
    index = duk_normalize_index(c, index);
    switch (duk_get_type(c, index)) {
    case DUK_TYPE_NULL: out.vt = VT_NULL; return;
    case DUK_TYPE_BOOLEAN:
        out.vt = VT_BOOL;
        out.boolVal = duk_get_boolean(c, index) ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case DUK_TYPE_NUMBER: {
        const double d = duk_get_number(c, index);
        // Whole numbers travel as integers, so that they read "10", not
        // "10.000000", where the DOM wants text.
        if (d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max() &&
            std::floor(d) == d && !(d == 0 && std::signbit(d))) {
            out.vt = VT_I4;
            out.lVal = static_cast<LONG>(d);
        } else {
            out.vt = VT_R8;
            out.dblVal = d;
        }
        return;
    }
    case DUK_TYPE_STRING: {
        // Duktape reports symbols as strings; they are left VT_EMPTY.
        if (duk_is_symbol(c, index)) return;
        const std::u16string text = string_at(c, index);
        out.bstrVal = SysAllocStringLen(platform::to_ole(text.data()), static_cast<UINT>(text.size()));
        out.vt = VT_BSTR;
        return;
    }
    case DUK_TYPE_LIGHTFUNC:
    case DUK_TYPE_OBJECT: {
        // duk_to_object turns a lightfunc into a full function so it has a heap pointer to key on.
        duk_dup(c, index);
        duk_to_object(c, -1);
        void* pointer = duk_get_heapptr(c, -1);
        // A DOM proxy goes back as its original automation object, with a reference for the
        // VARIANT's owner.
        if (wrapped_object* e = wrapped_by_proxy(pointer)) {
            duk_pop(c);
            out.vt = VT_DISPATCH;
            out.pdispVal = e->object;
            e->object->AddRef();
            return;
        }
        js_object* object;
        if (const auto found = script_objects.find(pointer); found != script_objects.end()) {
            object = found->second;
        } else {
            const std::uint32_t id = next_object_id++;
            duk_push_global_stash(c);
            duk_get_prop_string(c, -1, "objects");
            duk_dup(c, -3);
            duk_put_prop_index(c, -2, id);
            duk_pop_2(c);
            object = new js_object(this, id, pointer);
            script_objects.emplace(pointer, object);
        }
        duk_pop(c);
        out.vt = VT_DISPATCH;
        out.pdispVal = object;
        object->AddRef();
        return;
    }
    default: return; // undefined and everything without an automation form
    }
}

void js_state::throw_failure(duk_context* c, HRESULT hr, const EXCEPINFO& info, std::u16string_view member)
{
    // Anything but DISP_E_EXCEPTION becomes a TypeError carrying the HRESULT in hex; duk_error
    // does not return.
    if (hr != DISP_E_EXCEPTION) {
        duk_error(c, DUK_ERR_TYPE_ERROR, "%s: the call failed (0x%08X)", to_cesu8(member).c_str(),
                  static_cast<unsigned>(hr));
    }
    const auto scode = static_cast<std::uint32_t>(info.scode);
    // Bits 16 to 30 minus one pick the class, the low 16 bits are the code: scode 0x80010003 gives
    // family 0, code 3. Family -1 reads index 99 and so falls back to Error.
    const int family = static_cast<int>((scode >> 16) & 0x7FFF) - 1;
    const int code = static_cast<int>(scode & 0xFFFF);
    std::u16string message = info.bstrDescription
                                 ? std::u16string(platform::from_ole(info.bstrDescription), SysStringLen(info.bstrDescription))
                                 : std::u16string(u"Unknown DOM Error");
    // The exception class of the family: DOMException, EventException,
    // SVGException (a plain Error for any other).
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "exceptions");
    duk_get_prop_index(c, -1, static_cast<duk_uarridx_t>(family >= 0 ? family : 99));
    if (!duk_is_function(c, -1)) {
        duk_pop(c);
        duk_get_global_string(c, "Error");
    }
    push_string(c, message);
    duk_push_int(c, code);
    duk_new(c, 2);
    // Where the script called: the activation below this native one.
    duk_inspect_callstack_entry(c, -2);
    if (duk_is_object(c, -1)) {
        if (duk_get_prop_string(c, -1, "lineNumber")) duk_put_prop_string(c, -3, "lineNumber");
        else duk_pop(c);
        if (duk_get_prop_string(c, -1, "function") && duk_is_object(c, -1)) {
            if (duk_get_prop_string(c, -1, "fileName")) duk_put_prop_string(c, -4, "fileName");
            else duk_pop(c);
        }
        duk_pop(c);
    }
    duk_pop(c);
    // Throws the new error on top of the stack; control does not come back here.
    duk_throw(c);
}

// ---- strings -------------------------------------------------------------------

std::string to_cesu8(std::u16string_view text)
{
    // Each UTF-16 unit alone takes one to three bytes, so a surrogate pair gives two three-byte
    // sequences. U+00E9 gives C3 A9; U+20AC gives E2 82 AC.
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : text) {
        const auto u = static_cast<std::uint32_t>(unit);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Surrogates too, one unit at a time: script strings are UTF-16.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Four-byte sequences and three-byte surrogates both come out as UTF-16 units. F0 9F 98 80 gives
// 0x1F600, less 0x10000 is 0xF600, so D83D then DE00. A stray continuation byte gives U+FFFD.
std::u16string from_cesu8(const char* bytes, std::size_t length)
{
    std::u16string out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = p + length;
    while (p < end) {
        const unsigned char b = *p;
        std::uint32_t cp;
        int extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if (b >= 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else if (b >= 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if (b >= 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else {
            cp = 0xFFFD;
            extra = 0;
        }
        ++p;
        // Continuation bytes are taken only while they have the 10xxxxxx form and input remains; a
        // short sequence keeps the bits it got.
        for (int i = 0; i < extra && p < end && (*p & 0xC0) == 0x80; ++i, ++p) cp = (cp << 6) | (*p & 0x3F);
        if (cp > 0xFFFF && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

std::u16string string_at(duk_context* c, duk_idx_t index)
{
    duk_size_t length = 0;
    const char* bytes = duk_get_lstring(c, index, &length);
    // Non-strings have no direct text: a copy is converted with a ToString that cannot throw,
    // leaving the original stack value unchanged, and the copy is popped.
    if (!bytes) {
        duk_dup(c, index);
        bytes = duk_safe_to_lstring(c, -1, &length);
        std::u16string out = from_cesu8(bytes, length);
        duk_pop(c);
        return out;
    }
    return from_cesu8(bytes, length);
}

void push_string(duk_context* c, std::u16string_view text)
{
    // Converted to the CESU-8 form Duktape holds its strings in, so surrogates reach the script as
    // separate units.
    const std::string bytes = to_cesu8(text);
    duk_push_lstring(c, bytes.data(), bytes.size());
}

} // namespace morvane::host
