// DOM calls as a script engine makes them: DISPIDs looked up once, then
// InvokeEx for attribute gets and puts and for node insertion, 100 000 calls
// a run. With a surface attached every change also pays for the relayout and
// the repaint it causes; without one, only the DOM, the storage and the
// document model work.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "dom/dom_engine.h"
#include "platform/dispex.h"

namespace {

using namespace morvane;
using platform::com_ptr;

// A fixed iteration count gives every variant the same number of timed calls; the build benchmark
// divides it by its six calls per item.
constexpr int k_calls = 100000;

// Lays the rectangles on a 16 by 16 grid of 16-pixel cells, so index 17 gives x = 16, y = 16 and
// indices from 256 up wrap onto the same cells. No whitespace separates the elements, so the
// root's first and last children are rectangles.
std::string make_document(int elements)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'>";
    for (int i = 0; i < elements; ++i)
        text += "<rect id='r" + std::to_string(i) + "' x='" + std::to_string(i % 16 * 16) + "' y='" +
                std::to_string(i / 16 % 16 * 16) + "' width='12' height='12' fill='#336699'/>";
    return text + "</svg>";
}

// Owns one engine with a loaded document and, if asked, a 256 by 256 surface; the document
// reference is taken once and shared by every call.
struct dom_session {
    std::unique_ptr<dom::dom_engine> engine = std::make_unique<dom::dom_engine>();
    rsurface_agg* surface = nullptr;
    com_ptr<IDispatchEx> document;

    dom_session(int elements, bool with_surface)
    {
        if (with_surface) {
            surface = rsurface_agg_new(256, 256, true);
            engine->set_surface(surface);
        }
        engine->set_medium(u"screen");
        engine->add_implementor(new svg::svg_implementor);
        std::istringstream in(make_document(elements));
        io_bin_istream stream(in);
        engine->load(stream, u"file:///bench/dom.svg", nullptr, true);
        document = com_ptr<IDispatchEx>::adopt(engine->document());
    }
    // Releases the document before the engine and deletes the surface last, once no engine can
    // still draw on it.
    ~dom_session()
    {
        document.reset();
        engine.reset();
        delete surface;
    }

    // out starts as DISPID_UNKNOWN, the value that stays if GetDispID does not write it.
    static DISPID id(IDispatchEx* object, const char16_t* name)
    {
        BSTR b = SysAllocString(name);
        DISPID out = DISPID_UNKNOWN;
        object->GetDispID(b, fdexNameCaseSensitive, &out);
        SysFreeString(b);
        return out;
    }
    // Calls with arguments in script order; returns the result.
    static VARIANT invoke(IDispatchEx* object, DISPID member, WORD flags, std::vector<VARIANT> args)
    {
        // IDispatch takes arguments in reverse order, so for {name, value} rgvarg[0] is value and
        // rgvarg[1] is name. The copies are shallow: the caller still owns and frees any BSTR it
        // passed.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        VARIANT result;
        VariantInit(&result);
        object->InvokeEx(member, LOCALE_USER_DEFAULT, flags, &params, &result, nullptr, nullptr);
        // The caller must VariantClear the result.
        return result;
    }
    // Looks up rectangle r<index> with getElementById and returns an empty pointer if the result
    // is not an object; the returned VARIANT is cleared after QueryInterface has taken its own
    // reference.
    com_ptr<IDispatchEx> element(int index)
    {
        VARIANT name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString((u"r" + std::u16string(std::to_string(index).begin(), std::to_string(index).end())).c_str());
        VARIANT found = invoke(document.get(), id(document.get(), u"getElementById"), DISPATCH_METHOD, {name});
        SysFreeString(name.bstrVal);
        com_ptr<IDispatchEx> out;
        if (found.vt == VT_DISPATCH && found.pdispVal)
            found.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(out.put()));
        VariantClear(&found);
        return out;
    }
};

// The caller frees the string with VariantClear.
VARIANT bstr(const char16_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

// Holds no allocation, so it needs no clearing.
VARIANT integer(std::int32_t i)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = i;
    return v;
}

// setAttribute("x", n) on 64 rectangles in turn: each put moves a shape, so
// the model re-parses, layout redoes its box and the old and new areas repaint.
void dom_set_attribute(benchmark::State& state)
{
    // range(0) chooses whether a surface is attached.
    dom_session session(64, state.range(0) != 0);
    std::vector<com_ptr<IDispatchEx>> rects;
    for (int i = 0; i < 64; ++i) rects.push_back(session.element(i));
    // One DISPID, looked up on the first rectangle, serves all 64.
    const DISPID set = dom_session::id(rects[0].get(), u"setAttribute");
    VARIANT name = bstr(u"x");
    int n = 0;
    for (auto _ : state) {
        // The rectangles are taken in turn while x cycles through 0 to 199, so call 65 sets x = 65
        // on rectangle 1. The name VARIANT is reused and freed once after the loop.
        VARIANT r = dom_session::invoke(rects[n % 64].get(), set, DISPATCH_METHOD, {name, integer(n % 200)});
        VariantClear(&r);
        ++n;
    }
    VariantClear(&name);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dom_set_attribute)->Arg(0)->Arg(1)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// getAttribute("fill") and the x property read through the accessor rule:
// reads only, nothing to repaint.
void dom_get_attribute(benchmark::State& state)
{
    dom_session session(64, true);
    std::vector<com_ptr<IDispatchEx>> rects;
    for (int i = 0; i < 64; ++i) rects.push_back(session.element(i));
    const DISPID get = dom_session::id(rects[0].get(), u"getAttribute");
    VARIANT name = bstr(u"fill");
    int n = 0;
    for (auto _ : state) {
        VARIANT r = dom_session::invoke(rects[n % 64].get(), get, DISPATCH_METHOD, {name});
        // DoNotOptimize on the string pointer keeps the read from being dropped.
        benchmark::DoNotOptimize(r.bstrVal);
        VariantClear(&r);
        ++n;
    }
    VariantClear(&name);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dom_get_attribute)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// insertBefore(last, first) on the root: the last rectangle moves to the
// front, a removal and an insertion each time, with relayout and repaint.
void dom_insert_before(benchmark::State& state)
{
    dom_session session(64, state.range(0) != 0);
    VARIANT root = dom_session::invoke(session.document.get(), dom_session::id(session.document.get(), u"documentElement"),
                                       DISPATCH_PROPERTYGET, {});
    com_ptr<IDispatchEx> svg;
    // The root element's IDispatchEx is kept for the loop, and the VARIANT that carried it is
    // released.
    root.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(svg.put()));
    VariantClear(&root);
    const DISPID insert = dom_session::id(svg.get(), u"insertBefore");
    const DISPID first = dom_session::id(svg.get(), u"firstChild");
    const DISPID last = dom_session::id(svg.get(), u"lastChild");
    for (auto _ : state) {
        // Both children are fetched again each time because the previous insertion changed them.
        VARIANT a = dom_session::invoke(svg.get(), last, DISPATCH_PROPERTYGET, {});
        VARIANT b = dom_session::invoke(svg.get(), first, DISPATCH_PROPERTYGET, {});
        // In script order this is insertBefore(a, b): the last child goes before the first, so
        // after 64 calls the original order returns.
        VARIANT r = dom_session::invoke(svg.get(), insert, DISPATCH_METHOD, {a, b});
        VariantClear(&r);
        // a and b are released only after the insertion has used them.
        VariantClear(&a);
        VariantClear(&b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dom_insert_before)->Arg(0)->Arg(1)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// createElementNS, three setAttributeNS and appendChild, then removeChild:
// building content by script (counted as one item of six calls).
void dom_build_and_remove(benchmark::State& state)
{
    dom_session session(16, true);
    VARIANT root = dom_session::invoke(session.document.get(), dom_session::id(session.document.get(), u"documentElement"),
                                       DISPATCH_PROPERTYGET, {});
    com_ptr<IDispatchEx> svg;
    root.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(svg.put()));
    VariantClear(&root);
    IDispatchEx* doc = session.document.get();
    const DISPID create = dom_session::id(doc, u"createElementNS");
    const DISPID append = dom_session::id(svg.get(), u"appendChild");
    const DISPID remove = dom_session::id(svg.get(), u"removeChild");
    VARIANT ns = bstr(u"http://www.w3.org/2000/svg");
    VARIANT rect = bstr(u"rect");
    // A VT_NULL namespace argument for setAttributeNS, reused on every call.
    VARIANT null_ns;
    VariantInit(&null_ns);
    null_ns.vt = VT_NULL;
    VARIANT names[3] = {bstr(u"width"), bstr(u"height"), bstr(u"fill")};
    VARIANT values[3] = {bstr(u"30"), bstr(u"30"), bstr(u"red")};
    // The lookup needs an element, so it is filled in on the first iteration, whose timing
    // includes that lookup.
    DISPID set_ns = DISPID_UNKNOWN;
    int n = 0;
    for (auto _ : state) {
        VARIANT made = dom_session::invoke(doc, create, DISPATCH_METHOD, {ns, rect});
        com_ptr<IDispatchEx> element;
        made.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(element.put()));
        if (set_ns == DISPID_UNKNOWN) set_ns = dom_session::id(element.get(), u"setAttributeNS");
        for (int i = 0; i < 3; ++i) {
            VARIANT r = dom_session::invoke(element.get(), set_ns, DISPATCH_METHOD, {null_ns, names[i], values[i]});
            VariantClear(&r);
        }
        VARIANT r1 = dom_session::invoke(svg.get(), append, DISPATCH_METHOD, {made});
        // Appending and then removing the same element keeps the root at its 16 rectangles, so
        // every iteration sees the same tree.
        VARIANT r2 = dom_session::invoke(svg.get(), remove, DISPATCH_METHOD, {made});
        VariantClear(&r1);
        VariantClear(&r2);
        // The element's own reference is released last, after both calls have used it.
        VariantClear(&made);
        ++n;
    }
    for (VARIANT& v : names) VariantClear(&v);
    for (VARIANT& v : values) VariantClear(&v);
    VariantClear(&ns);
    VariantClear(&rect);
    state.SetItemsProcessed(state.iterations());
}
// 100000 / 6 gives 16 666 items of six calls each, 99 996 calls in all.
BENCHMARK(dom_build_and_remove)->Iterations(k_calls / 6)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
