// Drives automation objects only through IDispatchEx, as a script engine
// does: GetDispID for a name, then InvokeEx with property get/put or a call.
// Also an engine with a DOM over a small surface, for checking that DOM
// changes reach the pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "dom/dom_engine.h"
#include "platform/dispex.h"

namespace morvane::test {

using platform::com_ptr;

// An owning VARIANT.
struct var {
    // Public so tests can pass or inspect the raw VARIANT; the destructor's VariantClear frees a
    // BSTR it holds and releases an interface it holds.
    VARIANT v;
    var() { VariantInit(&v); }
    var(const var& o)
    {
        // VariantInit must come first because VariantCopy clears its destination before copying,
        // and clearing uninitialised memory would misread whatever bytes were there.
        VariantInit(&v);
        VariantCopy(&v, &o.v);
    }
    var& operator=(const var& o)
    {
        // VariantCopy clears the old value first, so assignment releases what this var held before
        // taking a copy of o.
        VariantCopy(&v, &o.v);
        return *this;
    }
    ~var() { VariantClear(&v); }

    static var str(std::u16string_view s)
    {
        var out;
        out.v.vt = VT_BSTR;
        // The allocation is length-counted, so the BSTR keeps the view's exact size, including any
        // embedded zero characters.
        out.v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return out;
    }
    static var i4(std::int32_t i)
    {
        var out;
        out.v.vt = VT_I4;
        out.v.lVal = i;
        return out;
    }
    static var r8(double d)
    {
        var out;
        out.v.vt = VT_R8;
        out.v.dblVal = d;
        return out;
    }
    static var boolean(bool b)
    {
        var out;
        out.v.vt = VT_BOOL;
        out.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return out;
    }
    static var null()
    {
        var out;
        out.v.vt = VT_NULL;
        return out;
    }
    static var disp(IDispatch* d)
    {
        var out;
        out.v.vt = VT_DISPATCH;
        // The AddRef pairs with the release VariantClear does in the destructor, so the caller's
        // own reference to d stays its own.
        out.v.pdispVal = d;
        if (d) d->AddRef();
        return out;
    }

    std::u16string text() const
    {
        // Any non-string type, and a null BSTR, read as an empty string; nothing is converted, so
        // var::i4(5).text() gives u"".
        return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
    }
    // The object as IDispatchEx (null when this holds none).
    com_ptr<IDispatchEx> object() const
    {
        com_ptr<IDispatchEx> out;
        // QueryInterface fills out with a new reference; an object that offers IDispatch but not
        // IDispatchEx leaves out null.
        if (v.vt == VT_DISPATCH && v.pdispVal)
            v.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(out.put()));
        return out;
    }
};

// What one InvokeEx returned. scode and description are filled only when hr is DISP_E_EXCEPTION,
// and value stays VT_EMPTY for a put because no result pointer is passed.
struct result {
    HRESULT hr = S_OK;
    var value;
    SCODE scode = 0;
    std::u16string description;

    std::u16string text() const { return value.text(); }
    com_ptr<IDispatchEx> object() const { return value.object(); }
};

inline DISPID dispid(IDispatchEx* object, std::u16string_view name, DWORD flags = fdexNameCaseSensitive)
{
    BSTR b = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = object->GetDispID(b, flags, &id);
    SysFreeString(b);
    // Any failure of GetDispID, an unknown name included, maps to DISPID_UNKNOWN, so callers test
    // a single value; the BSTR is freed whatever the outcome.
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

inline result invoke_id(IDispatchEx* object, DISPID id, WORD flags, const std::vector<var>& args)
{
    result out;
    // Arguments go last first, as script engines pass them.
    std::vector<VARIANT> reversed(args.size());
    // These are shallow copies: args keeps ownership and outlives the call, so nothing here is
    // cleared. For args {a, b, c} rgvarg becomes {c, b, a}.
    for (std::size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i].v;
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(args.size()), 0};
    // A property put must name its value with the DISPID_PROPERTYPUT named argument, and it passes
    // no result pointer.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    }
    EXCEPINFO info{};
    out.hr = object->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params,
                              (flags & DISPATCH_PROPERTYPUT) ? nullptr : &out.value.v, &info, nullptr);
    if (out.hr == DISP_E_EXCEPTION) {
        out.scode = info.scode;
        if (info.bstrDescription) out.description.assign(info.bstrDescription, SysStringLen(info.bstrDescription));
    }
    // SysFreeString ignores null, so all three strings are freed whether or not the object filled
    // EXCEPINFO.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    return out;
}

inline result invoke(IDispatchEx* object, std::u16string_view name, WORD flags, const std::vector<var>& args)
{
    const DISPID id = dispid(object, name);
    // InvokeEx is never reached with DISPID_UNKNOWN; the result carries the same code
    // GetIDsOfNames reports for an unknown name.
    if (id == DISPID_UNKNOWN) {
        result out;
        out.hr = DISP_E_UNKNOWNNAME;
        return out;
    }
    return invoke_id(object, id, flags, args);
}

inline result get(IDispatchEx* object, std::u16string_view name)
{
    return invoke(object, name, DISPATCH_PROPERTYGET, {});
}
inline result put(IDispatchEx* object, std::u16string_view name, const var& value)
{
    // The single value goes through invoke_id, which adds the DISPID_PROPERTYPUT named argument.
    return invoke(object, name, DISPATCH_PROPERTYPUT, {value});
}
inline result call(IDispatchEx* object, std::u16string_view name, const std::vector<var>& args = {})
{
    return invoke(object, name, DISPATCH_METHOD, args);
}
// A property that holds an object, or a call that returns one.
inline com_ptr<IDispatchEx> get_object(IDispatchEx* object, std::u16string_view name)
{
    return get(object, name).object();
}
inline com_ptr<IDispatchEx> call_object(IDispatchEx* object, std::u16string_view name, const std::vector<var>& args)
{
    return call(object, name, args).object();
}
inline std::u16string get_text(IDispatchEx* object, std::u16string_view name) { return get(object, name).text(); }

// Wraps a held object as a VT_DISPATCH argument carrying its own reference.
inline var obj(const com_ptr<IDispatchEx>& o) { return var::disp(o.get()); }

constexpr char16_t k_svg_ns[] = u"http://www.w3.org/2000/svg";

// An engine with a DOM, an SVG implementor and a surface, holding a document.
class dom_fixture {
public:
    // size is both the width and the height of the surface in pixels, 40 by 40 by default.
    explicit dom_fixture(const std::string& svg, int size = 40)
        : engine(std::make_unique<dom::dom_engine>()), surface(rsurface_agg_new(size, size, true))
    {
        // The surface, medium and SVG implementor are all in place before load, so the document is
        // built against them.
        engine->set_surface(surface);
        engine->set_medium(u"screen");
        engine->add_implementor(new svg::svg_implementor);
        std::istringstream in(svg);
        io_bin_istream stream(in);
        engine->load(stream, u"file:///t/doc.svg", nullptr, true);
        document = com_ptr<IDispatchEx>::adopt(engine->document());
    }
    ~dom_fixture()
    {
        // Teardown runs opposite to set-up: the document reference goes before its engine, and the
        // engine, which was handed the surface, goes before the surface is deleted.
        document.reset();
        engine.reset();
        delete surface;
    }
    dom_fixture(const dom_fixture&) = delete;
    dom_fixture& operator=(const dom_fixture&) = delete;

    // Blue, green, red, alpha of the pixel at (x, y), row 0 at the top.
    std::uint32_t pixel(int x, int y) const
    {
        // Four bytes per pixel in blue, green, red, alpha order; nothing checks bounds, so x and y
        // must lie inside the surface.
        const std::uint8_t* p = surface->row(y) + 4 * x;
        // The bytes are packed first to last, so an opaque pure red pixel (0, 0, 255, 255) reads
        // 0x0000FFFF, which is k_red.
        return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    com_ptr<IDispatchEx> by_id(std::u16string_view id) const
    {
        // Null when no element has the id or the call fails, since object() yields null for
        // anything but a dispatch value.
        return call_object(document.get(), u"getElementById", {var::str(id)});
    }

    std::unique_ptr<dom::dom_engine> engine;
    rsurface_agg* surface;
    com_ptr<IDispatchEx> document;
};

// Opaque colours as pixel() reads them.
constexpr std::uint32_t k_white = 0xFFFFFF00;
constexpr std::uint32_t k_red = 0x0000FFFF;
constexpr std::uint32_t k_blue = 0xFF0000FF;
constexpr std::uint32_t k_green = 0x008000FF;

} // namespace morvane::test
