/*
 * Exercises the binding base class through its COM surface: interface identity and reference
 * counting, owner lifetime, name lookup with get/set accessor forms, property and call dispatch,
 * conversion of incoming VARIANTs into binding_value and back, mapping of thrown DOM, event and
 * SVG exceptions to DISP_E_EXCEPTION, and expando members. The sample binding is the test double:
 * its dispatch_member resolves names when given one and runs members when given a DISPID. Its echo
 * member keeps each argument in last, so tests see exactly what the dispatcher made of it. Most
 * checks go through the dom_test_util.h helpers; argument-count cases build DISPPARAMS by hand.
 */
#include "dom/dom_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dom_test_util.h"

namespace morvane {
namespace {

using test::var;

// A binding with a few members of each shape; `echo` keeps its argument as
// the dispatcher received it.
class sample : public binding {
public:
    // The optional flag lets a test observe when the last Release deletes the object.
    explicit sample(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~sample() override
    {
        if (m_destroyed) *m_destroyed = true;
    }

    // One entry for two jobs: with a name it only resolves the name to an id, and with a null name
    // it runs member id; returning false declines either.
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override
    {
        static constexpr const char* k_names[] = {"width", "x", "echo", "fail", "nothing"};
        // Ids start at 1 in table order, so width is 1, x 2, echo 3, fail 4 and nothing 5; the
        // lookup test expects these numbers.
        static constexpr member_table k_members = make_member_table(1, k_names);
        if (name) return k_members.find(name, id);
        // A DISPID outside the table is declined; the test with 999 shows such a call still
        // returns S_OK with an empty result.
        if (!k_members.contains(id)) return false;
        member_call c{args, count, result, kind};
        switch (id) {
        case 1:
            // A put takes the argument's integer view, so a string or double argument arrives here
            // already converted.
            if (c.is_get()) result.set_integer(m_width);
            else if (c.is_put()) m_width = c.arg(0).integer;
            break;
        // x answers only gets; a put or call of it does nothing but still returns true.
        case 2: if (c.is_get()) result.set_double(1.5); break;
        case 3:
            if (c.is_call()) {
                // The normalised argument is kept in last and also returned, so the same value
                // shows both the inbound and the outbound conversion.
                last = c.arg(0);
                result = c.arg(0);
            }
            break;
        case 4:
            if (c.is_call()) {
                // The first argument picks the exception family and the second its code, cut to 16
                // bits by the cast; every family other than 0 or 1 throws an SVG exception, which
                // is why the tests use 4.
                const int family = c.arg(0).integer;
                const auto code = static_cast<std::uint16_t>(c.arg(1).integer);
                if (family == 0) throw dom::DOMException(code);
                if (family == 1) throw dom::events::EventException(code);
                throw dom::svg::SVGException(code);
            }
            break;
        default: break;
        }
        return true;
    }
    // This is the text a DISPID_VALUE get yields, "[object Sample]".
    std::u16string class_string() const override { return object_string(u"Sample"); }

    // Public so tests can read the last echoed value and reset it.
    binding_value last;
    std::int32_t m_width = 7;

private:
    bool* m_destroyed;
};

// A plain script object (not an engine binding) with a toString member.
class foreign_object : public platform::com_object<foreign_object, IDispatch> {
public:
    static platform::com_interface_map interface_map()
    {
        // Only IUnknown and IDispatch are listed, so echo classes this object as kind_foreign
        // rather than kind_object.
        static constexpr platform::com_interface_entry k_map[] = {
            {&IID_IUnknown, platform::com_cast<foreign_object, IDispatch>},
            {&IID_IDispatch, platform::com_cast<foreign_object, IDispatch>},
        };
        return platform::make_interface_map(k_map);
    }
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        *ids = std::u16string_view(names[0]) == u"toString" ? 5 : DISPID_UNKNOWN;
        return *ids == 5 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // Flags and arguments are ignored: any invoke of DISPID 5 with a result slot returns
        // "[foreign]", the text the foreign echo case expects.
        if (id != 5 || !result) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(u"[foreign]");
        return S_OK;
    }
};

struct held {
    // Owns one sample for a test; dispatch() hands out its IDispatchEx without adding a reference,
    // so that pointer is good only while the held object lives.
    platform::com_ptr<sample> object{new sample};
    IDispatchEx* dispatch() const { return object->dispatch(); }
};

TEST(Binding, AnswersItsInterfacesWithOnePointer)
{
    held h;
    // All four interfaces must come back as the same pointer; the Release balances the reference
    // each successful QueryInterface added.
    for (const IID& iid : {IID_IUnknown, IID_IDispatch, IID_IDispatchEx, IID_binding}) {
        void* out = nullptr;
        ASSERT_EQ(h.dispatch()->QueryInterface(iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<void*>(h.dispatch()));
        h.dispatch()->Release();
    }
    // out starts non-null to prove that a failed QueryInterface writes null into it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(h.dispatch()->QueryInterface(IID_ISupportErrorInfo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Error-info support is answered directly even though QueryInterface does not hand out
    // ISupportErrorInfo.
    EXPECT_EQ(h.object->InterfaceSupportsErrorInfo(IID_IDispatchEx), S_OK);
    UINT count = 9;
    EXPECT_EQ(h.dispatch()->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    IUnknown* parent = nullptr;
    EXPECT_EQ(h.dispatch()->GetNameSpaceParent(&parent), E_NOTIMPL);
}

TEST(Binding, LastReleaseDeletesUnlessStatic)
{
    bool destroyed = false;
    auto* counted = new sample(&destroyed);
    // A fresh binding starts at zero references, so the first AddRef returns 1 and the matching
    // last Release deletes it.
    EXPECT_EQ(counted->reference_count(), 0);
    EXPECT_EQ(counted->dispatch()->AddRef(), 1u);
    counted->dispatch()->AddRef();
    counted->dispatch()->Release();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(counted->dispatch()->Release(), 0u);
    EXPECT_TRUE(destroyed);

    bool static_destroyed = false;
    auto* fixed = new sample(&static_destroyed);
    // While static, AddRef and Release both report 1 and the object is never deleted.
    fixed->set_static(true);
    EXPECT_EQ(fixed->dispatch()->AddRef(), 1u);
    EXPECT_EQ(fixed->dispatch()->Release(), 1u);
    EXPECT_EQ(fixed->dispatch()->Release(), 1u);
    EXPECT_FALSE(static_destroyed);
    // Once the flag is cleared, one AddRef and Release pair deletes the object, so the calls made
    // while static left no count behind.
    fixed->set_static(false);
    fixed->dispatch()->AddRef();
    fixed->dispatch()->Release();
    EXPECT_TRUE(static_destroyed);
}

// An owner that records which registered bindings it was told about.
class owner_probe : public sample {
public:
    std::vector<binding*> forgotten;

protected:
    void forget_binding(binding* child) override { forgotten.push_back(child); }
};

TEST(Binding, OwnerLivesAsLongAsItsBindings)
{
    bool owner_gone = false;
    auto* owner = new owner_probe;
    platform::com_ptr<owner_probe> keep_owner(owner);
    auto* child = new sample(&owner_gone);
    // set_owner takes a reference on the owner, 1 from keep_owner plus 1, and stores 42 as the
    // payload.
    child->set_owner(owner, 42, true);
    EXPECT_EQ(owner->reference_count(), 2);
    EXPECT_EQ(child->payload(), 42u);
    child->AddRef();
    // The address is kept before the last Release, because that Release deletes child; afterwards
    // the owner has been told about that address, and its count is back to 1.
    binding* child_address = child;
    child->Release();
    ASSERT_EQ(owner->forgotten.size(), 1u);
    EXPECT_EQ(owner->forgotten[0], child_address);
    EXPECT_EQ(owner->reference_count(), 1);
}

TEST(Binding, NameLookupWithAccessorRule)
{
    held h;
    struct lookup_case {
        const char16_t* name;
        DISPID expected;
    };
    // A get or set prefix is stripped and the rest matched either as it stands or with its first
    // letter lowered: "getWidth" becomes "Width", then "width", which is 1. A bare prefix ("get"),
    // a prefix with an unknown rest ("gets") and a capitalised plain name ("Width") all fail.
    const lookup_case cases[] = {
        {u"width", 1},  {u"getWidth", 1},  {u"setWidth", 1},        {u"getx", 2},
        {u"echo", 3},   {u"Width", -1},    {u"get", -1},            {u"gets", -1},
        {u"WIDTH", -1}, {u"setwidth", 1},  {u"getNothingAtAll", -1}, {u"", -1},
    };
    for (const lookup_case& c : cases) {
        EXPECT_EQ(test::dispid(h.dispatch(), c.name), c.expected) << std::string(c.name, c.name + std::u16string_view(c.name).size());
        // Names compare exactly whatever the flags.
        EXPECT_EQ(test::dispid(h.dispatch(), c.name, fdexNameCaseInsensitive), c.expected);
    }
    BSTR name = SysAllocString(u"Width");
    DISPID id = 0;
    // A failed lookup still writes DISPID_UNKNOWN into id.
    EXPECT_EQ(h.dispatch()->GetDispID(name, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    SysFreeString(name);

    // GetIDsOfNames stops at the first unknown name.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"echo"), const_cast<LPOLESTR>(u"nope"), const_cast<LPOLESTR>(u"x")};
    DISPID ids[3] = {0, 0, 0};
    // "echo" resolves, "nope" fails, and "x" is left DISPID_UNKNOWN although it is a known name:
    // every slot after the first failure gets DISPID_UNKNOWN.
    EXPECT_EQ(h.dispatch()->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
}

TEST(Binding, PropertiesAndCallKinds)
{
    held h;
    // width starts at 7, the value m_width is initialised with.
    EXPECT_EQ(test::get(h.dispatch(), u"width").value.v.lVal, 7);
    EXPECT_EQ(test::put(h.dispatch(), u"width", var::i4(30)).hr, S_OK);
    EXPECT_EQ(test::get(h.dispatch(), u"getWidth").value.v.lVal, 30);
    // A call with one argument is a put, without arguments a get.
    EXPECT_EQ(test::call(h.dispatch(), u"setWidth", {var::i4(12)}).hr, S_OK);
    const test::result as_call = test::call(h.dispatch(), u"getWidth");
    EXPECT_EQ(as_call.value.v.vt, VT_I4);
    EXPECT_EQ(as_call.value.v.lVal, 12);
    // A method read as a property.
    EXPECT_EQ(test::get(h.dispatch(), u"echo").text(), u"[object Function]");
    // The string form, and the self pointer behind DISPID 9000.
    EXPECT_EQ(test::invoke_id(h.dispatch(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object Sample]");
    const test::result self = test::invoke_id(h.dispatch(), k_dispid_binding_self, DISPATCH_METHOD, {});
    // The self member hands back the binding's own address as VT_BYREF, and from_dispatch recovers
    // the same pointer from the interface.
    EXPECT_EQ(self.value.v.vt, VT_BYREF);
    EXPECT_EQ(self.value.v.byref, static_cast<binding*>(h.object.get()));
    EXPECT_EQ(binding::from_dispatch(h.dispatch()), h.object.get());
    // A DISPID nobody handles is declined with an empty result.
    const test::result unknown = test::invoke_id(h.dispatch(), 999, DISPATCH_METHOD, {});
    EXPECT_EQ(unknown.hr, S_OK);
    EXPECT_EQ(unknown.value.v.vt, VT_EMPTY);
    // A DISPID of -5 gives S_FALSE, unlike the S_OK for 999 above.
    EXPECT_EQ(test::invoke_id(h.dispatch(), -5, DISPATCH_METHOD, {}).hr, S_FALSE);
}

TEST(Binding, WrongArgumentCounts)
{
    held h;
    const DISPID width = test::dispid(h.dispatch(), u"width");
    var arg = var::i4(1);
    var result;
    DISPPARAMS one{&arg.v, nullptr, 1, 0};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT two[2] = {arg.v, arg.v};
    DISPPARAMS pair{two, nullptr, 2, 0};
    // A get with one argument, a put with none or two, and a call that claims three arguments with
    // no array are each refused with E_INVALIDARG.
    EXPECT_EQ(h.dispatch()->InvokeEx(width, 0, DISPATCH_PROPERTYGET, &one, &result.v, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(h.dispatch()->InvokeEx(width, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(h.dispatch()->InvokeEx(width, 0, DISPATCH_PROPERTYPUT, &pair, nullptr, nullptr, nullptr), E_INVALIDARG);
    DISPPARAMS broken{nullptr, nullptr, 3, 0};
    EXPECT_EQ(h.dispatch()->InvokeEx(width, 0, DISPATCH_METHOD, &broken, &result.v, nullptr, nullptr), E_INVALIDARG);
    // Still 7, so none of the refused puts reached the member.
    EXPECT_EQ(h.object->m_width, 7);
    // Missing arguments of a call read as null.
    EXPECT_EQ(test::call(h.dispatch(), u"echo").hr, S_OK);
    // echo called with no argument reads arg(0) as a kind_empty value and succeeds.
    EXPECT_EQ(h.object->last.kind, binding_value::kind_empty);
}

TEST(Binding, ArgumentsAreNormalised)
{
    held h;
    platform::com_ptr<sample> other(new sample);
    platform::com_ptr<foreign_object> foreign(new foreign_object);
    VARIANT bad_bool{};
    bad_bool.vt = VT_BOOL;
    // VARIANT_TRUE is -1, so a stored 1 counts as false.
    bad_bool.boolVal = 1; // only -1 is true
    VARIANT big_unsigned{};
    big_unsigned.vt = VT_UI4;
    big_unsigned.ulVal = 0xFFFFFFFFu;
    VARIANT small{};
    small.vt = VT_UI1;
    small.bVal = 200;
    VARIANT currency{};
    currency.vt = VT_CY;

    struct normal_case {
        var in;
        std::uint8_t kind;
        std::int32_t integer;
        std::uint32_t unsigned_value;
        double number;
        std::u16string text;
    };
    var b1, b2, b3, b4;
    b1.v = bad_bool;
    b2.v = big_unsigned;
    b3.v = small;
    b4.v = currency;
    // Worked rows: "  -12px" skips leading spaces and stops at "px", giving -12; a negative value
    // reads as 0xFFFFFFFF through the unsigned view; "99999999999" clamps to 2147483647 in the
    // integer, unsigned and number views alike; 2.9 truncates to 2 and prints with six decimals;
    // VT_UI4 0xFFFFFFFF reads -1 as an integer and 4294967295.0 as a number; VT_CY is not
    // converted and reads as kind_empty.
    const normal_case cases[] = {
        {var::str(u"3.7"), binding_value::kind_string, 3, 3, 3, u"3.7"},
        {var::str(u"  -12px"), binding_value::kind_string, -12, 0xFFFFFFFFu, -12, u"  -12px"},
        {var::str(u"99999999999"), binding_value::kind_string, 2147483647, 2147483647u, 2147483647, u"99999999999"},
        {var::r8(2.9), binding_value::kind_double, 2, 2, 2.9, u"2.900000"},
        {var::r8(-0.5), binding_value::kind_double, 0, 0xFFFFFFFFu, -0.5, u"-0.500000"},
        {var::r8(1e300), binding_value::kind_double, 2147483647, 0xFFFFFFFFu, 1e300, {}},
        {var::i4(-5), binding_value::kind_integer, -5, 0xFFFFFFFFu, -5, u"-5"},
        {var::boolean(true), binding_value::kind_boolean, 1, 1, 1, u"true"},
        {b1, binding_value::kind_boolean, 0, 0, 0, u"false"},
        {b2, binding_value::kind_unsigned, -1, 0xFFFFFFFFu, 4294967295.0, u"4294967295"},
        {b3, binding_value::kind_small_unsigned, 200, 200, 200, u"200"},
        {var::null(), binding_value::kind_null, 0, 0, 0, null_string()},
        {var::disp(other->dispatch()), binding_value::kind_object, 0, 0, 0, u"[object Sample]"},
        {var::disp(foreign.get()), binding_value::kind_foreign, 0, 0, 0, u"[foreign]"},
        {b4, binding_value::kind_empty, 0, 0, 0, null_string()},
    };
    for (const normal_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        ASSERT_EQ(test::call(h.dispatch(), u"echo", {c.in}).hr, S_OK);
        const binding_value& v = h.object->last;
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.integer, c.integer);
        EXPECT_EQ(v.unsigned_value, c.unsigned_value);
        EXPECT_DOUBLE_EQ(v.number, c.number);
        // Rows whose expected text is empty, such as 1e300, skip the text check.
        if (!c.text.empty()) {
            EXPECT_EQ(v.text, c.text);
        }
    }
    // The last row, VT_CY, left no object behind in last.
    EXPECT_EQ(h.object->last.object, nullptr);
    // NaN reads as 0, never as an undefined conversion.
    test::call(h.dispatch(), u"echo", {var::r8(std::numeric_limits<double>::quiet_NaN())});
    // NaN gives 0 in both the integer and the unsigned view.
    EXPECT_EQ(h.object->last.integer, 0);
    EXPECT_EQ(h.object->last.unsigned_value, 0u);
    // An engine object comes back as itself.
    test::call(h.dispatch(), u"echo", {var::disp(other->dispatch())});
    EXPECT_EQ(h.object->last.object, other.get());
    // last is cleared before the locals are destroyed, so it no longer refers to other.
    h.object->last = binding_value();
}

TEST(Binding, ResultsBecomeVariants)
{
    held h;
    struct out_case {
        var in;
        VARTYPE vt;
    };
    VARIANT small{};
    small.vt = VT_UI2;
    small.uiVal = 5;
    var s;
    s.v = small;
    // The outgoing VARTYPE follows the kind kept on the way in: VT_UI2 stays VT_UI2 rather than
    // widening, and a binding goes back out as VT_DISPATCH.
    const out_case cases[] = {
        {var::i4(4), VT_I4},       {var::r8(0.25), VT_R8},         {var::boolean(true), VT_BOOL},
        {var::str(u"a"), VT_BSTR}, {var::null(), VT_NULL},         {s, VT_UI2},
        {var::disp(h.dispatch()), VT_DISPATCH},
    };
    for (const out_case& c : cases) {
        const test::result r = test::call(h.dispatch(), u"echo", {c.in});
        EXPECT_EQ(r.value.v.vt, c.vt);
    }
    EXPECT_EQ(test::call(h.dispatch(), u"echo", {var::boolean(true)}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(test::call(h.dispatch(), u"echo", {var::str(u"abc")}).text(), u"abc");
    // Cleared as above, so last does not keep any echoed value.
    h.object->last = binding_value();
    // A value built by the engine: the null string gives VT_NULL.
    binding_value v;
    // The null string makes the value a null, which a result turns into VT_NULL.
    v.set_string(null_string());
    EXPECT_TRUE(v.is_null());
    // 3000000000 exceeds the int32 range, yet set_unsigned fills the text and number views with
    // its exact value.
    v.set_unsigned(3000000000u);
    EXPECT_EQ(v.text, u"3000000000");
    EXPECT_EQ(v.number, 3000000000.0);
}

TEST(Binding, ExceptionsBecomeDispatchExceptions)
{
    held h;
    struct exception_case {
        int family;
        int code;
        SCODE scode;
        const char16_t* description;
    };
    // The scode puts a family word above the code: DOM codes give 0x8001xxxx, event codes
    // 0x8002xxxx and SVG codes 0x8005xxxx, so DOM code 77 (0x4D) gives 0x8001004D. Codes without
    // their own text get "Unknown DOM Error", and the result stays VT_EMPTY.
    const exception_case cases[] = {
        {0, 9, static_cast<SCODE>(0x80010009u), u"Operation not supported by implementation"},
        {0, 3, static_cast<SCODE>(0x80010003u), u"Unable to insert node at specified location"},
        {0, 8, static_cast<SCODE>(0x80010008u), u"Node was not found"},
        {0, 16, static_cast<SCODE>(0x80010010u), u"Validation error"},
        {0, 77, static_cast<SCODE>(0x8001004Du), u"Unknown DOM Error"},
        {1, 0, static_cast<SCODE>(0x80020000u), u"Unknown or unspecified event type"},
        {1, 1, static_cast<SCODE>(0x80020001u), u"Dispatch request error"},
        {4, 2, static_cast<SCODE>(0x80050002u), u"Matrix is not invertable"},
        {4, 9, static_cast<SCODE>(0x80050009u), u"Unknown DOM Error"},
    };
    for (const exception_case& c : cases) {
        const test::result r = test::call(h.dispatch(), u"fail", {var::i4(c.family), var::i4(c.code)});
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.scode, c.scode);
        EXPECT_EQ(r.description, c.description);
        EXPECT_EQ(r.value.v.vt, VT_EMPTY);
    }
    // Without an EXCEPINFO the code alone comes back.
    const DISPID fail = test::dispid(h.dispatch(), u"fail");
    var args[2] = {var::i4(5), var::i4(0)};
    VARIANT raw[2] = {args[0].v, args[1].v};
    // raw is already in DISPPARAMS order, last argument first, so the family is raw[1] = 0 and the
    // code raw[0] = 5: a DOM exception.
    DISPPARAMS params{raw, nullptr, 2, 0};
    // With no EXCEPINFO and no result slot, Invoke still reports DISP_E_EXCEPTION.
    EXPECT_EQ(h.dispatch()->Invoke(fail, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_EXCEPTION);
}

TEST(Binding, Expandos)
{
    held h;
    IDispatchEx* d = h.dispatch();
    EXPECT_EQ(test::dispid(d, u"colour"), DISPID_UNKNOWN);
    // Unknown names fail until fdexNameEnsure creates them; expando DISPIDs are handed out from
    // 30000 upward in creation order.
    EXPECT_EQ(test::dispid(d, u"colour", fdexNameEnsure), 30000);
    EXPECT_EQ(test::dispid(d, u"size", fdexNameEnsure), 30001);
    EXPECT_EQ(test::dispid(d, u"colour"), 30000);
    EXPECT_EQ(test::put(d, u"colour", var::str(u"red")).hr, S_OK);
    EXPECT_EQ(test::get(d, u"colour").text(), u"red");

    BSTR name = nullptr;
    EXPECT_EQ(d->GetMemberName(30001, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"size");
    SysFreeString(name);
    // Member names are given only for expandos, not for built-in members such as width.
    EXPECT_EQ(d->GetMemberName(1, &name), DISP_E_MEMBERNOTFOUND);

    // Enumeration lists live expandos only, in DISPID order.
    DISPID next = 0;
    // DISPID_STARTENUM begins the walk, and S_FALSE marks the end after 30001.
    EXPECT_EQ(d->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next), S_OK);
    EXPECT_EQ(next, 30000);
    EXPECT_EQ(d->GetNextDispID(fdexEnumAll, 30000, &next), S_OK);
    EXPECT_EQ(next, 30001);
    EXPECT_EQ(d->GetNextDispID(fdexEnumAll, 30001, &next), S_FALSE);

    // Deleting keeps the DISPID reserved; ensure brings it back empty.
    BSTR colour = SysAllocString(u"colour");
    EXPECT_EQ(d->DeleteMemberByName(colour, 0), S_OK);
    SysFreeString(colour);
    // After deletion the name is unknown and 30000 drops out of enumeration, yet ensuring the name
    // brings back 30000 holding an empty value.
    EXPECT_EQ(test::dispid(d, u"colour"), DISPID_UNKNOWN);
    EXPECT_EQ(d->GetMemberName(30000, &name), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next), S_OK);
    EXPECT_EQ(next, 30001);
    EXPECT_EQ(test::dispid(d, u"colour", fdexNameEnsure), 30000);
    EXPECT_EQ(test::get(d, u"colour").value.v.vt, VT_EMPTY);
    // The next new name gets 30002, so a deleted DISPID is reused only by its own name.
    EXPECT_EQ(test::dispid(d, u"third", fdexNameEnsure), 30002);
    // Deleting an unknown DISPID or name reports S_FALSE.
    EXPECT_EQ(d->DeleteMemberByDispID(4242), S_FALSE);
    BSTR missing = SysAllocString(u"missing");
    EXPECT_EQ(d->DeleteMemberByName(missing, 0), S_FALSE);
    SysFreeString(missing);

    DWORD properties = 0;
    EXPECT_EQ(d->GetMemberProperties(30001, 0xFFFFFFFF, &properties), S_OK);
    EXPECT_EQ(properties, 0x1515u);

    // A put needs exactly one argument.
    var one = var::i4(1);
    VARIANT two[2] = {one.v, one.v};
    DISPPARAMS pair{two, nullptr, 2, 0};
    // An expando put with two arguments fails with DISP_E_PARAMNOTOPTIONAL, a different code from
    // a built-in member's E_INVALIDARG.
    EXPECT_EQ(d->InvokeEx(30001, 0, DISPATCH_PROPERTYPUT, &pair, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTOPTIONAL);
    var result;
    DISPPARAMS single{&one.v, nullptr, 1, 0};
    EXPECT_EQ(d->InvokeEx(30001, 0, DISPATCH_PROPERTYGET, &single, &result.v, nullptr, nullptr), E_INVALIDARG);
    // An expando holding an object is callable: its DISPID_VALUE answers.
    platform::com_ptr<sample> other(new sample);
    // Calling an expando that holds an object invokes that object's DISPID_VALUE, here the
    // sample's string form.
    EXPECT_EQ(test::put(d, u"size", var::disp(other->dispatch())).hr, S_OK);
    EXPECT_EQ(test::call(d, u"size").text(), u"[object Sample]");
    // third still holds an empty value, so calling it is a type mismatch.
    EXPECT_EQ(test::call(d, u"third", {var::i4(2)}).hr, DISP_E_TYPEMISMATCH);
}

} // namespace
} // namespace morvane
