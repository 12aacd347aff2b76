/*
 * Holds the value type that carries data between script and bindings, and the IDispatchEx plumbing
 * every binding shares. value_from_variant turns each incoming VARIANT into a binding_value, and
 * normalise then fills in the integer, unsigned, double and text views for whatever kind it holds.
 * Invoke turns script arguments into these values and hands them to the virtual dispatch_member;
 * value_to_variant turns the result back, and a thrown bind_exception becomes DISP_E_EXCEPTION.
 * GetDispID looks a name up first among members, then as a get/set accessor, then among expandos,
 * and creates an expando when the caller passes fdexNameEnsure. Expandos are kept in two maps, one
 * by DISPID and one by name, and a deleted expando is only flagged, never erased.
 */
#include "dom/dom_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace morvane {
namespace {

// Widens each byte to one char16_t without decoding, so it suits only ASCII text such as digits or
// "%f" output.
std::u16string ascii(const char* text)
{
    std::u16string out;
    while (*text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text++)));
    return out;
}

std::u16string decimal(long long v)
{
    return ascii(std::to_string(v).c_str());
}

// Doubles outside the target range (and NaN) would make the cast undefined:
// they are clamped, NaN reads as 0.
std::int32_t truncate_to_int(double v)
{
    // Example: 3e10 gives INT32_MAX, -7.9 gives -7 (the cast truncates toward zero), and NaN gives
    // 0.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::uint32_t truncate_to_unsigned(double v)
{
    if (std::isnan(v)) return 0;
    // A negative double becomes all ones here, the same value the integer and string cases of
    // normalise give for a negative integer.
    if (v < 0) return 0xFFFFFFFFu;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

bool is_wide_space(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

// The leading decimal integer, as the C runtime's wide atol reads it;
// values beyond 32 bits are clamped rather than wrapped.
std::int32_t leading_integer(std::u16string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && is_wide_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        v = v * 10 + (s[i] - u'0');
        // Clamping at 2^31 rather than 2^31 - 1 keeps "-2147483648" exact after negation. Stopping
        // at the cap also keeps a long run of digits from overflowing long long.
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (negative) v = -v;
    // A positive value that reached 2^31 is cut back to INT32_MAX. Example: "9999999999" gives
    // 2147483647 and "-9999999999" gives INT32_MIN.
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<std::int32_t>(v);
}

const binding_value& empty_value()
{
    // A single shared default value, returned for every argument index the caller did not pass.
    static const binding_value value;
    return value;
}

BSTR make_bstr(std::u16string_view text)
{
    return SysAllocStringLen(platform::to_ole(text.data()), static_cast<UINT>(text.size()));
}

// Converts one argument VARIANT into a value (before normalisation).
void value_from_variant(const VARIANT& in, binding_value& out)
{
    const VARIANT* v = &in;
    // Script engines pass some arguments by reference to a VARIANT: follow one level.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL: out.kind = binding_value::kind_null; break;
    case VT_I2: out.kind = binding_value::kind_integer; out.integer = v->iVal; break;
    case VT_I4: out.kind = binding_value::kind_integer; out.integer = v->lVal; break;
    case VT_INT: out.kind = binding_value::kind_integer; out.integer = v->intVal; break;
    case VT_R4: out.kind = binding_value::kind_double; out.number = v->fltVal; break;
    case VT_R8: out.kind = binding_value::kind_double; out.number = v->dblVal; break;
    case VT_BSTR:
        out.kind = binding_value::kind_string;
        out.text = v->bstrVal ? std::u16string(platform::from_ole(v->bstrVal), SysStringLen(v->bstrVal)) : std::u16string();
        break;
    // Only VARIANT_TRUE counts as true. Any other non-zero boolVal reads as false.
    case VT_BOOL: out.kind = binding_value::kind_boolean; out.integer = v->boolVal == VARIANT_TRUE ? 1 : 0; break;
    case VT_UI1: out.kind = binding_value::kind_small_unsigned; out.unsigned_value = v->bVal; break;
    case VT_UI2: out.kind = binding_value::kind_small_unsigned; out.unsigned_value = v->uiVal; break;
    case VT_UI4: out.kind = binding_value::kind_unsigned; out.unsigned_value = v->ulVal; break;
    case VT_UINT: out.kind = binding_value::kind_unsigned; out.unsigned_value = v->uintVal; break;
    case VT_DISPATCH: {
        IDispatch* object = v->pdispVal;
        if (!object) {
            out.kind = binding_value::kind_null;
            break;
        }
        // A dispatch that is one of this engine's own bindings is kept as a counted binding
        // pointer, so members can use it directly.
        if (binding* engine_object = binding::from_dispatch(object)) {
            out.set_object(engine_object);
            break;
        }
        // set_foreign does not normalise a non-null object, so the toString text assigned below
        // stays as the value's text.
        out.set_foreign(object);
        // Its text is what its own toString gives, when that is a string.
        LPOLESTR name = const_cast<LPOLESTR>(platform::to_ole(u"toString"));
        DISPID id = DISPID_UNKNOWN;
        if (SUCCEEDED(object->GetIDsOfNames(GUID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            VARIANT text;
            VariantInit(&text);
            if (SUCCEEDED(object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &text, nullptr,
                                         nullptr)) &&
                text.vt == VT_BSTR)
                out.text = text.bstrVal ? std::u16string(platform::from_ole(text.bstrVal), SysStringLen(text.bstrVal))
                                         : std::u16string();
            // Releases the BSTR returned by toString. out.text already holds its own copy.
            VariantClear(&text);
        }
        break;
    }
    default: break; // other types stay empty
    }
}

void value_to_variant(const binding_value& in, VARIANT& out)
{
    // Any kind not handled below leaves the VARIANT as VT_EMPTY.
    VariantInit(&out);
    switch (in.kind) {
    case binding_value::kind_null: out.vt = VT_NULL; break;
    case binding_value::kind_small_unsigned:
        out.vt = VT_UI2;
        // Small unsigned values go out as VT_UI2, so only the low 16 bits survive.
        out.uiVal = static_cast<USHORT>(in.unsigned_value);
        break;
    case binding_value::kind_unsigned: out.vt = VT_UI4; out.ulVal = in.unsigned_value; break;
    case binding_value::kind_integer: out.vt = VT_I4; out.lVal = in.integer; break;
    case binding_value::kind_double: out.vt = VT_R8; out.dblVal = in.number; break;
    case binding_value::kind_boolean: out.vt = VT_BOOL; out.boolVal = in.integer ? VARIANT_TRUE : VARIANT_FALSE; break;
    case binding_value::kind_string:
        // The null string goes out as script null, not as a BSTR. A failed BSTR allocation also
        // gives VT_NULL.
        if (is_null_string(in.text)) {
            out.vt = VT_NULL;
        } else {
            out.bstrVal = make_bstr(in.text);
            out.vt = out.bstrVal ? VT_BSTR : VT_NULL;
        }
        break;
    case binding_value::kind_object:
        if (in.object) {
            out.vt = VT_DISPATCH;
            out.pdispVal = in.object->dispatch();
            // The VARIANT owns its own reference, which the receiver releases through
            // VariantClear.
            out.pdispVal->AddRef();
        } else {
            out.vt = VT_NULL;
        }
        break;
    case binding_value::kind_foreign:
        if (in.foreign) {
            out.vt = VT_DISPATCH;
            out.pdispVal = in.foreign;
            out.pdispVal->AddRef();
        } else {
            out.vt = VT_NULL;
        }
        break;
    default: break;
    }
}

// Expandos keep their own copy: a reference into the caller's memory would
// not outlive the call.
void copy_in(VARIANT& to, const VARIANT& from)
{
    const VARIANT* v = &from;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    // A by-reference value of any other type is not copied: the expando is cleared and left empty.
    if (v->vt & VT_BYREF) {
        VariantClear(&to);
        return;
    }
    // Windows declares the source writable; it is only read.
    VariantCopy(&to, const_cast<VARIANTARG*>(v));
}

} // namespace

const std::u16string& null_string()
{
    // A one-character string holding U+0000. normalise gives it to null values as their text.
    static const std::u16string text(1, u'\0');
    return text;
}

std::u16string object_string(std::u16string_view class_name)
{
    std::u16string out = u"[object ";
    out.append(class_name);
    out.push_back(u']');
    return out;
}

// ---- binding_value ------------------------------------------------------

binding_value::binding_value(const binding_value& o)
    : kind(o.kind), unsigned_value(o.unsigned_value), integer(o.integer), number(o.number), text(o.text),
      object(o.object), foreign(o.foreign)
{
    // A copy holds its own references, which the destructor releases through drop_references.
    if (object) object->AddRef();
    if (foreign) foreign->AddRef();
}

binding_value& binding_value::operator=(const binding_value& o)
{
    if (this == &o) return *this;
    // The new references are taken before the old ones are dropped, so releasing the old object
    // cannot free the object being copied in.
    if (o.object) o.object->AddRef();
    if (o.foreign) o.foreign->AddRef();
    drop_references();
    kind = o.kind;
    unsigned_value = o.unsigned_value;
    integer = o.integer;
    number = o.number;
    text = o.text;
    object = o.object;
    foreign = o.foreign;
    return *this;
}

binding_value::~binding_value() { drop_references(); }

void binding_value::drop_references()
{
    // Both pointers are cleared before Release is called, so a Release that re-enters this value
    // finds no stale pointers.
    binding* o = std::exchange(object, nullptr);
    IDispatch* f = std::exchange(foreign, nullptr);
    if (o) o->Release();
    if (f) f->Release();
}

void binding_value::set_null()
{
    drop_references();
    kind = kind_null;
    normalise();
}

void binding_value::set_small_unsigned(std::uint16_t v)
{
    drop_references();
    kind = kind_small_unsigned;
    unsigned_value = v;
    normalise();
}

void binding_value::set_unsigned(std::uint32_t v)
{
    drop_references();
    kind = kind_unsigned;
    unsigned_value = v;
    normalise();
}

void binding_value::set_integer(std::int32_t v)
{
    drop_references();
    kind = kind_integer;
    integer = v;
    normalise();
}

void binding_value::set_double(double v)
{
    drop_references();
    kind = kind_double;
    number = v;
    normalise();
}

void binding_value::set_boolean(bool v)
{
    drop_references();
    kind = kind_boolean;
    integer = v ? 1 : 0;
    normalise();
}

void binding_value::set_string(std::u16string v)
{
    drop_references();
    kind = kind_string;
    text = std::move(v);
    normalise();
}

void binding_value::set_object(binding* o)
{
    // AddRef comes before drop_references, so setting the same object again never lets its count
    // reach zero in between. A null object turns the value into null.
    if (o) o->AddRef();
    drop_references();
    object = o;
    kind = o ? kind_object : kind_null;
    normalise();
}

void binding_value::set_foreign(IDispatch* o)
{
    if (o) o->AddRef();
    drop_references();
    foreign = o;
    kind = o ? kind_foreign : kind_null;
    // A non-null foreign object keeps its current text, so the caller can set that text itself, as
    // value_from_variant does with toString.
    if (!o) normalise();
}

bool binding_value::is_null() const
{
    return kind == kind_empty || kind == kind_null || (kind == kind_string && is_null_string(text)) ||
           (kind == kind_object && !object) || (kind == kind_foreign && !foreign);
}

void binding_value::normalise()
{
    switch (kind) {
    // Only the text view is set for null. The numeric fields keep whatever they held before.
    case kind_null: text = null_string(); break;
    case kind_small_unsigned:
    case kind_unsigned:
        // Example: 3000000000 gives number 3e9 and text "3000000000", while integer holds that bit
        // pattern read as a signed value.
        integer = static_cast<std::int32_t>(unsigned_value);
        number = static_cast<double>(unsigned_value);
        // Unsigned, so that values above 2^31 - 1 do not print negative.
        text = decimal(static_cast<long long>(unsigned_value));
        break;
    case kind_integer:
        unsigned_value = integer < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(integer);
        number = integer;
        text = decimal(integer);
        break;
    case kind_double: {
        unsigned_value = truncate_to_unsigned(number);
        integer = truncate_to_int(number);
        char buffer[400];
        // "%f" always prints six decimals: 2.5 becomes "2.500000" and -1.5 becomes "-1.500000".
        // The buffer is sized so that even huge magnitudes fit.
        std::snprintf(buffer, sizeof buffer, "%f", number);
        text = ascii(buffer);
        break;
    }
    case kind_boolean:
        integer = integer ? 1 : 0;
        unsigned_value = static_cast<std::uint32_t>(integer);
        number = integer;
        text = integer ? u"true" : u"false";
        break;
    case kind_string:
        // Strings take only their leading integer, and number is set from it, not from a parsed
        // double. Example: "3.7" gives 3, 3 and 3.0, and "-2" gives unsigned 0xFFFFFFFF.
        integer = is_null_string(text) ? 0 : leading_integer(text);
        unsigned_value = integer < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(integer);
        number = integer;
        break;
    case kind_object:
        // An object's text is its class string, such as "[object SVGLength]".
        if (object) text = object->class_string();
        break;
    default: break;
    }
}

// ---- member tables ------------------------------------------------------

bool member_table::find(const char* name, DISPID& id) const
{
    // Linear scan. A null name leaves a gap in the table but still uses up its DISPID. Example:
    // first 100 with a match at index 3 gives id 103.
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] && std::strcmp(names[i], name) == 0) {
            id = first + static_cast<DISPID>(i);
            return true;
        }
    }
    return false;
}

const binding_value& member_call::arg(int i) const
{
    // Missing or negative indices yield the shared empty value, never an out-of-range read.
    return i >= 0 && i < count ? args[i] : empty_value();
}

bool member_call::is_call()
{
    // Reading a method as a property gives the text "[object Function]" and false. The caller then
    // returns without running the method.
    if (kind == call_get) result.set_string(u"[object Function]");
    return kind == call_method;
}

// ---- exceptions ---------------------------------------------------------

std::u16string bind_exception::message() const { return u"Unknown DOM Error"; }

SCODE bind_exception::scode() const
{
    // The family is offset by one and masked to 15 bits, then placed above the 16-bit code, with
    // the severity bit set. Example: family 0 and code 8 give 0x80010008.
    const std::uint32_t family = static_cast<std::uint32_t>(m_family + 1) & 0x7FFFu;
    return static_cast<SCODE>(0x80000000u | (family << 16) | m_code);
}

namespace dom {

std::u16string DOMException::message() const
{
    static constexpr const char16_t* k_messages[] = {
        nullptr,
        u"Invalid index",
        u"Invalid DOMString size",
        u"Unable to insert node at specified location",
        u"Node is used in different document than the one that created it",
        u"Invalid character found",
        u"No data assignment allowed",
        u"No modification allowed",
        u"Node was not found",
        u"Operation not supported by implementation",
        u"Attribute already in use",
        u"Object is not usable",
        u"Invalid or illegal string specified",
        u"Type can not be modified",
        u"Namespace error",
        u"Operation not available",
        u"Validation error",
    };
    // The table is indexed by DOM exception code. Slot 0 is empty, so codes from 1 up to the
    // table's end have text, and others fall back to the generic message.
    if (m_code >= 1 && m_code < std::size(k_messages)) return k_messages[m_code];
    return bind_exception::message();
}

namespace events {
std::u16string EventException::message() const
{
    switch (m_code) {
    case UNSPECIFIED_EVENT_TYPE_ERR: return u"Unknown or unspecified event type";
    case DISPATCH_REQUEST_ERR: return u"Dispatch request error";
    default: return bind_exception::message();
    }
}
} // namespace events

namespace svg {
std::u16string SVGException::message() const
{
    switch (m_code) {
    case SVG_WRONG_TYPE_ERR: return u"Wrong type";
    case SVG_INVALID_VALUE_ERR: return u"Invalid value";
    case SVG_MATRIX_NOT_INVERTABLE: return u"Matrix is not invertable";
    default: return bind_exception::message();
    }
}
} // namespace svg
} // namespace dom

// ---- base_binding -------------------------------------------------------

bool base_binding::dispatch_member(DISPID&, const char*, binding_value*, int, binding_value&, int) { return false; }

// ---- binding ------------------------------------------------------------

platform::com_interface_map binding::interface_map()
{
    using platform::com_cast;
    // ISupportErrorInfo is implemented but not handed out.
    static constexpr platform::com_interface_entry k_map[] = {
        {&IID_IUnknown, com_cast<binding, IDispatchEx>},
        {&IID_IDispatch, com_cast<binding, IDispatchEx>},
        {&IID_IDispatchEx, com_cast<binding, IDispatchEx>},
        {&IID_binding, com_cast<binding, IDispatchEx>},
    };
    // Every listed interface resolves to the same IDispatchEx subobject.
    return platform::make_interface_map(k_map);
}

binding::~binding()
{
    // Expandos are cleared first, while the owner is still held. After that the owner is told to
    // forget this object, but only if it had been registered with it, and then it is released.
    clear_expandos();
    if (binding* owner = std::exchange(m_owner, nullptr)) {
        if (m_registered) owner->forget_binding(this);
        owner->Release();
    }
}

ULONG binding::AddRef()
{
    // A static binding does not count references. It reports 1 and is never freed through Release.
    if (m_static) return 1;
    return com_object::AddRef();
}

ULONG binding::Release()
{
    if (m_static) return 1;
    return com_object::Release();
}

void binding::release_reference()
{
    // Drops a count without going through Release, so no destruction is triggered here. Static
    // bindings are left alone.
    if (!m_static) --m_refs;
}

void binding::set_owner(binding* owner, std::uint32_t payload, bool registered)
{
    // The new owner is referenced before the old one is released, so passing the current owner
    // again cannot free it. Registration only holds when an owner exists.
    if (owner) owner->AddRef();
    if (binding* old = std::exchange(m_owner, owner)) {
        if (m_registered) old->forget_binding(this);
        old->Release();
    }
    m_payload = payload;
    m_registered = owner && registered;
}

void binding::clear_expandos()
{
    // Values may hold objects whose release reaches back here: empty the maps first.
    auto items = std::move(m_expandos_by_dispid);
    m_expandos_by_dispid.clear();
    m_expandos_by_name.clear();
    for (auto& entry : items) VariantClear(&entry.second.value);
}

binding::expando* binding::find_expando(DISPID id)
{
    const auto it = m_expandos_by_dispid.find(id);
    return it == m_expandos_by_dispid.end() ? nullptr : &it->second;
}

binding* binding::from_dispatch(IDispatch* object)
{
    if (!object) return nullptr;
    // Only this engine's bindings answer IID_binding. The pointer itself is then fetched through
    // the private self DISPID, which Invoke answers with a raw VT_BYREF.
    IDispatch* inner = nullptr;
    if (FAILED(object->QueryInterface(IID_binding, reinterpret_cast<void**>(&inner))) || !inner) return nullptr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT self;
    VariantInit(&self);
    binding* out = nullptr;
    if (SUCCEEDED(inner->Invoke(k_dispid_binding_self, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &self,
                                nullptr, nullptr)) &&
        self.vt == VT_BYREF)
        out = static_cast<binding*>(self.byref);
    // The returned pointer carries no reference of its own. Callers such as set_object add one.
    inner->Release();
    return out;
}

HRESULT binding::InterfaceSupportsErrorInfo(REFIID) { return S_OK; }

HRESULT binding::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT binding::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    return S_OK;
}

HRESULT binding::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    // Every output is preset to unknown, so names after a failing one come back as DISPID_UNKNOWN.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (UINT i = 0; i < count; ++i) {
        if (!names[i]) return DISP_E_UNKNOWNNAME;
        std::size_t length = 0;
        while (names[i][length]) ++length;
        // GetDispID wants a BSTR: make one, since these names are plain strings.
        BSTR name = SysAllocStringLen(names[i], static_cast<UINT>(length));
        if (!name) return E_OUTOFMEMORY;
        // Of the flags passed, only fdexNameEnsure changes what GetDispID does, so this lookup is
        // as exact as GetDispID's own.
        const HRESULT hr = GetDispID(name, fdexNameCaseInsensitive, &ids[i]);
        SysFreeString(name);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT binding::GetDispID(BSTR name, DWORD flags, DISPID* id)
{
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    if (!name) return DISP_E_UNKNOWNNAME;
    try {
        const std::u16string wide(platform::from_ole(name), SysStringLen(name));
        // Member names are plain ASCII; a name with a 0 inside can only be an expando.
        if (wide.find(u'\0') == std::u16string::npos && !wide.empty()) {
            const std::string narrow = platform::to_utf8(wide);
            binding_value scratch;
            DISPID found = DISPID_UNKNOWN;
            // Asks the member table to resolve the name, with no arguments and a scratch result. A
            // true return means found now holds the member's DISPID.
            if (dispatch_member(found, narrow.c_str(), nullptr, 0, scratch, call_get)) {
                *id = found;
                return S_OK;
            }
            // Accessor methods: getWidth and setWidth find the property width.
            if (narrow.size() > 3 && (narrow.compare(0, 3, "get") == 0 || narrow.compare(0, 3, "set") == 0)) {
                std::string property = narrow.substr(3);
                // Only the first letter is lowered. Example: "getWidth" and "setWidth" both try
                // "width", while "get" or "getwidth" alone try nothing of their own.
                if (property[0] >= 'A' && property[0] <= 'Z') property[0] = static_cast<char>(property[0] - 'A' + 'a');
                if (dispatch_member(found, property.c_str(), nullptr, 0, scratch, call_get)) {
                    *id = found;
                    return S_OK;
                }
            }
        }
        const auto it = m_expandos_by_name.find(wide);
        if (it != m_expandos_by_name.end()) {
            expando* item = find_expando(it->second);
            // A deleted expando is found again only when the caller asks to ensure it, which
            // revives its old DISPID.
            if (item && (!item->deleted || (flags & fdexNameEnsure))) {
                *id = item->id;
                return S_OK;
            }
        }
        if (flags & fdexNameEnsure) {
            if (it != m_expandos_by_name.end()) {
                *id = it->second;
                return S_OK;
            }
            // Expando DISPIDs are handed out from m_next_expando upward and never reused. When the
            // counter is exhausted, no new names can be added.
            if (m_next_expando == std::numeric_limits<DISPID>::max()) return E_OUTOFMEMORY;
            const DISPID made = m_next_expando++;
            expando& item = m_expandos_by_dispid[made];
            item.name = wide;
            item.id = made;
            VariantInit(&item.value);
            // Both maps are filled together, keeping name and DISPID lookups in step.
            m_expandos_by_name.emplace(wide, made);
            *id = made;
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT binding::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT*)
{
    // Private handshake for from_dispatch: it hands back the raw this pointer, with no reference
    // added.
    if (id == k_dispid_binding_self && (flags & DISPATCH_METHOD)) {
        if (result) {
            VariantInit(result);
            result->vt = VT_BYREF;
            result->byref = static_cast<binding*>(this);
        }
        return S_OK;
    }
    try {
        // The default value of a binding is its class string. No member is called.
        if (id == DISPID_VALUE) {
            if (result) {
                VariantInit(result);
                result->bstrVal = make_bstr(class_string());
                result->vt = result->bstrVal ? VT_BSTR : VT_EMPTY;
            }
            return S_OK;
        }
        // Negative ids other than the two handled above are answered with S_FALSE and no result.
        if (id < 0) return S_FALSE;

        const UINT n = params ? params->cArgs : 0;
        if (n > 0 && !params->rgvarg) return E_INVALIDARG;
        int kind;
        if (flags & DISPATCH_METHOD) {
            kind = call_method;
        } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            // A property put must carry exactly one argument. A get with arguments is rejected
            // when a result is wanted.
            if (n != 1) return E_INVALIDARG;
            kind = call_put;
        } else {
            if (n > 0 && result) return E_INVALIDARG;
            kind = call_get;
        }

        // Arguments arrive last first; argument 0 is the first in script order.
        std::vector<binding_value> args(n);
        for (UINT i = 0; i < n; ++i) {
            // Example: for f(a, b), rgvarg[0] is b and rgvarg[1] is a, so args[0] gets a. Each
            // argument is normalised so every view is ready.
            value_from_variant(params->rgvarg[n - 1 - i], args[i]);
            args[i].normalise();
        }
        binding_value out;
        DISPID member = id;
        // Keeps this object alive through the call, whatever the member does.
        const platform::com_ptr<binding> self(this);
        // Called by DISPID with a null name. Whether the member exists is not checked here, so an
        // unknown id still returns S_OK with an empty result.
        dispatch_member(member, nullptr, args.data(), static_cast<int>(n), out, kind);
        if (result) value_to_variant(out, *result);
        return S_OK;
    } catch (const bind_exception& e) {
        // A thrown DOM or SVG exception reaches script as DISP_E_EXCEPTION, carrying its message
        // and its derived scode.
        if (result) VariantInit(result);
        if (exception) {
            std::memset(exception, 0, sizeof *exception);
            exception->bstrDescription = make_bstr(e.message());
            exception->scode = e.scode();
        }
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT binding::invoke_expando(expando& item, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception)
{
    const UINT n = params ? params->cArgs : 0;
    if (n > 0 && !params->rgvarg) return E_INVALIDARG;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        const bool named_ok = params && (params->cNamedArgs == 0 ||
                                         (params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                                          params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT));
        // A put must carry exactly one value, with no named argument or only DISPID_PROPERTYPUT.
        // Storing a value also revives a deleted expando.
        if (n != 1 || !named_ok) return DISP_E_PARAMNOTOPTIONAL;
        copy_in(item.value, params->rgvarg[0]);
        item.deleted = false;
        return S_OK;
    }
    if (flags & DISPATCH_METHOD) {
        VARIANT callee;
        VariantInit(&callee);
        // The callee is copied out first, so the stored function stays alive even if the call
        // replaces or deletes this expando.
        VariantCopy(&callee, &item.value);
        HRESULT hr;
        if (!item.deleted && callee.vt == VT_DISPATCH && callee.pdispVal) {
            hr = callee.pdispVal->Invoke(DISPID_VALUE, GUID_NULL, lcid, DISPATCH_METHOD, params, result, exception,
                                         nullptr);
        } else if ((flags & DISPATCH_PROPERTYGET) && n == 0) {
            hr = result ? VariantCopy(result, &callee) : S_OK;
        } else {
            hr = DISP_E_TYPEMISMATCH; // nothing callable is stored
        }
        VariantClear(&callee);
        return hr;
    }
    if (flags & DISPATCH_PROPERTYGET) {
        if (!result || n != 0) return E_INVALIDARG;
        VariantInit(result);
        return VariantCopy(result, &item.value);
    }
    return E_INVALIDARG;
}

HRESULT binding::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, IServiceProvider*)
{
    expando* item = find_expando(id);
    // Ids that are not expandos go to the ordinary Invoke path. Expandos are handled here, with
    // this object kept alive for the call.
    if (!item) return Invoke(id, GUID_NULL, lcid, flags, params, result, exception, nullptr);
    const platform::com_ptr<binding> self(this);
    return invoke_expando(*item, lcid, flags, params, result, exception);
}

HRESULT binding::DeleteMemberByName(BSTR name, DWORD)
{
    if (!name) return S_FALSE;
    // An exact, case-sensitive name match. An unknown name returns S_FALSE.
    const auto it = m_expandos_by_name.find(std::u16string(platform::from_ole(name), SysStringLen(name)));
    if (it == m_expandos_by_name.end()) return S_FALSE;
    return DeleteMemberByDispID(it->second);
}

HRESULT binding::DeleteMemberByDispID(DISPID id)
{
    expando* item = find_expando(id);
    if (!item) return S_FALSE;
    // The entry stays in both maps with its DISPID, only flagged as deleted. The old value is
    // detached before it is cleared, so a release that re-enters sees an already empty slot.
    VARIANT old = item->value;
    VariantInit(&item->value);
    item->deleted = true;
    VariantClear(&old);
    return S_OK;
}

HRESULT binding::GetMemberProperties(DISPID, DWORD, DWORD* properties)
{
    // The same full set of abilities is reported for every id, including ids that do not exist.
    if (!properties) return E_POINTER;
    *properties = fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef | fdexPropCanCall | fdexPropCanConstruct |
                  fdexPropCanSourceEvents;
    return S_OK;
}

HRESULT binding::GetMemberName(DISPID id, BSTR* name)
{
    if (!name) return E_POINTER;
    *name = nullptr;
    const expando* item = find_expando(id);
    // Only live expandos have names here. Built-in members, deleted expandos and unknown ids all
    // give DISP_E_MEMBERNOTFOUND.
    if (!item || item->deleted) return DISP_E_MEMBERNOTFOUND;
    *name = make_bstr(item->name);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT binding::GetNextDispID(DWORD, DISPID id, DISPID* next)
{
    if (!next) return E_POINTER;
    *next = DISPID_UNKNOWN;
    // DISPID_STARTENUM (-1) is below every expando.
    for (auto it = m_expandos_by_dispid.upper_bound(id); it != m_expandos_by_dispid.end(); ++it) {
        if (!it->second.deleted) {
            *next = it->first;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT binding::GetNameSpaceParent(IUnknown** parent)
{
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
}

} // namespace morvane
