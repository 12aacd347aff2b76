// SVG DOM calls as a script engine makes them: objects and DISPIDs fetched
// once, then 100 000 InvokeEx calls a run on 64 rectangles of a 256 x 256
// surface. Reads touch only records; writes pay for the attribute text, the
// model's parse, the relayout and the repaint they cause.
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

// Every benchmark makes this many timed calls, spread over the rectangles in turn.
constexpr int k_calls = 100000;
constexpr int k_rects = 64;

// Loads 64 rectangles, each in its own group, onto a 256 by 256 surface and fetches the root and
// every rectangle once, so the timed loops hold only the calls under test.
struct session {
    std::unique_ptr<dom::dom_engine> engine = std::make_unique<dom::dom_engine>();
    // Created in the member initializer, before the constructor body hands it to the engine.
    rsurface_agg* surface = rsurface_agg_new(256, 256, true);
    com_ptr<IDispatchEx> document;
    com_ptr<IDispatchEx> root;
    std::vector<com_ptr<IDispatchEx>> rects;

    session()
    {
        // Rectangle i sits at x = i % 16 * 16, y = i / 16 % 16 * 16, so i = 20 lands at (64, 16);
        // its width is a percentage resolved against the viewport, and the root's font-size lies
        // above each one.
        std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256' font-size='14'>";
        for (int i = 0; i < k_rects; ++i)
            text += "<g><rect x='" + std::to_string(i % 16 * 16) + "' y='" + std::to_string(i / 16 % 16 * 16) +
                    "' width='5%' height='12' fill='#336699' transform='translate(1 1)'/></g>";
        text += "</svg>";
        engine->set_surface(surface);
        engine->set_medium(u"screen");
        engine->add_implementor(new svg::svg_implementor);
        std::istringstream in(text);
        io_bin_istream stream(in);
        engine->load(stream, u"file:///bench/dom_svg.svg", nullptr, true);
        document = com_ptr<IDispatchEx>::adopt(engine->document());
        root = object(document.get(), u"documentElement");
        // The rectangles come from getElementsByTagName and item(i), so rects[i] follows document
        // order.
        const com_ptr<IDispatchEx> list = call(document.get(), u"getElementsByTagName", {bstr(u"rect")});
        for (int i = 0; i < k_rects; ++i) rects.push_back(call(list.get(), u"item", {integer(i)}));
    }
    // Releases the script objects before the engine that made them, and deletes the surface last.
    ~session()
    {
        rects.clear();
        root.reset();
        document.reset();
        engine.reset();
        delete surface;
    }

    static VARIANT bstr(const char16_t* text)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        return v;
    }
    static VARIANT integer(std::int32_t i)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = i;
        return v;
    }
    static DISPID id(IDispatchEx* o, const char16_t* name)
    {
        BSTR b = SysAllocString(name);
        DISPID out = DISPID_UNKNOWN;
        o->GetDispID(b, fdexNameCaseSensitive, &out);
        SysFreeString(b);
        return out;
    }
    // Arguments in script order; they are cleared afterwards.
    static VARIANT invoke(IDispatchEx* o, DISPID member, WORD flags, std::vector<VARIANT> args)
    {
        // IDispatch takes arguments in reverse order; the copies are shallow, so clearing args
        // below frees what reversed points to exactly once.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID put_id = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // A property put needs DISPID_PROPERTYPUT as its one named argument and takes no result
        // pointer, so put calls return an empty VARIANT.
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &put_id;
            params.cNamedArgs = 1;
        }
        VARIANT result;
        VariantInit(&result);
        o->InvokeEx(member, LOCALE_USER_DEFAULT, flags, &params, (flags & DISPATCH_PROPERTYPUT) ? nullptr : &result,
                    nullptr, nullptr);
        // Because args are cleared here, callers pass freshly made VARIANTs and never reuse one.
        for (VARIANT& a : args) VariantClear(&a);
        return result;
    }
    // Takes the VARIANT by value and clears it, releasing the returned reference once
    // QueryInterface has added its own; a non-object result yields an empty pointer.
    static com_ptr<IDispatchEx> as_object(VARIANT v)
    {
        com_ptr<IDispatchEx> out;
        if (v.vt == VT_DISPATCH && v.pdispVal)
            v.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(out.put()));
        VariantClear(&v);
        return out;
    }
    static com_ptr<IDispatchEx> object(IDispatchEx* o, const char16_t* name)
    {
        return as_object(invoke(o, id(o, name), DISPATCH_PROPERTYGET, {}));
    }
    static com_ptr<IDispatchEx> call(IDispatchEx* o, const char16_t* name, std::vector<VARIANT> args)
    {
        return as_object(invoke(o, id(o, name), DISPATCH_METHOD, std::move(args)));
    }
    // rect.<name>.baseVal of every rectangle.
    std::vector<com_ptr<IDispatchEx>> base_values(const char16_t* name)
    {
        std::vector<com_ptr<IDispatchEx>> out;
        // The intermediate animated object is released as soon as baseVal has been read from it.
        for (const auto& r : rects) out.push_back(object(object(r.get(), name).get(), u"baseVal"));
        return out;
    }
};

// width.baseVal.value of a percentage: the record, the viewport record and
// the font sizes up the tree.
void svg_length_read(benchmark::State& state)
{
    session s;
    const std::vector<com_ptr<IDispatchEx>> widths = s.base_values(u"width");
    // The value DISPID of the first width serves all 64.
    const DISPID value = session::id(widths[0].get(), u"value");
    int n = 0;
    for (auto _ : state) {
        VARIANT r = session::invoke(widths[n++ % k_rects].get(), value, DISPATCH_PROPERTYGET, {});
        benchmark::DoNotOptimize(r.dblVal);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(svg_length_read)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// x.baseVal.value = n: attribute text, parse, relayout, repaint.
void svg_length_write(benchmark::State& state)
{
    session s;
    const std::vector<com_ptr<IDispatchEx>> xs = s.base_values(u"x");
    const DISPID value = session::id(xs[0].get(), u"value");
    int n = 0;
    for (auto _ : state) {
        // A rectangle's next put comes 64 calls later, and (n + 64) % 200 never equals n % 200, so
        // every put changes x.
        session::invoke(xs[n % k_rects].get(), value, DISPATCH_PROPERTYPUT, {session::integer(n % 200)});
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(svg_length_write)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// getBBox() and reading its width: a new read-only rectangle each time.
void svg_get_bbox(benchmark::State& state)
{
    session s;
    const DISPID get_bbox = session::id(s.rects[0].get(), u"getBBox");
    int n = 0;
    for (auto _ : state) {
        // Each call returns a new box object, so its width DISPID is looked up inside the timed
        // loop as well.
        const com_ptr<IDispatchEx> box =
            session::as_object(session::invoke(s.rects[n++ % k_rects].get(), get_bbox, DISPATCH_METHOD, {}));
        VARIANT w = session::invoke(box.get(), session::id(box.get(), u"width"), DISPATCH_PROPERTYGET, {});
        benchmark::DoNotOptimize(w.dblVal);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(svg_get_bbox)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// createSVGMatrix().rotate(30).inverse(): three calls, three new matrices.
void svg_matrix_chain(benchmark::State& state)
{
    session s;
    const DISPID create = session::id(s.root.get(), u"createSVGMatrix");
    for (auto _ : state) {
        const com_ptr<IDispatchEx> m = session::as_object(session::invoke(s.root.get(), create, DISPATCH_METHOD, {}));
        VARIANT angle;
        VariantInit(&angle);
        angle.vt = VT_R8;
        angle.dblVal = 30;
        // angle is a double and is cleared by invoke, which frees nothing for VT_R8.
        const com_ptr<IDispatchEx> r = session::call(m.get(), u"rotate", {angle});
        const com_ptr<IDispatchEx> i = session::call(r.get(), u"inverse", {});
        // All three matrices are released at the end of each iteration as their pointers go out of
        // scope.
        benchmark::DoNotOptimize(i.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(svg_matrix_chain)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// transform.baseVal.getItem(0).setTranslate(n, 1): the list written back as
// text and a coordinate-system change laid out and repainted.
void svg_transform_set_translate(benchmark::State& state)
{
    session s;
    std::vector<com_ptr<IDispatchEx>> items;
    // getItem(0) is called on each rectangle's transform list, which the markup fills with one
    // translate.
    for (const auto& list : s.base_values(u"transform")) items.push_back(session::call(list.get(), u"getItem", {session::integer(0)}));
    const DISPID set = session::id(items[0].get(), u"setTranslate");
    int n = 0;
    for (auto _ : state) {
        // In script order (tx, ty), tx cycles through 0 to 49 and ty stays 1.
        VARIANT r = session::invoke(items[n % k_rects].get(), set, DISPATCH_METHOD,
                                    {session::integer(n % 50), session::integer(1)});
        VariantClear(&r);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(svg_transform_set_translate)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

// style.setProperty("fill", colour): the inline record, the style attribute
// rewritten and parsed again, the area repainted.
void svg_style_set_property(benchmark::State& state)
{
    session s;
    std::vector<com_ptr<IDispatchEx>> styles;
    for (const auto& r : s.rects) styles.push_back(session::object(r.get(), u"style"));
    const DISPID set = session::id(styles[0].get(), u"setProperty");
    int n = 0;
    for (auto _ : state) {
        // The colour flips every 64 calls: calls 0 to 63 set blue and 64 to 127 set red, so each
        // rectangle's fill changes on every visit.
        VARIANT r = session::invoke(styles[n % k_rects].get(), set, DISPATCH_METHOD,
                                    {session::bstr(u"fill"), session::bstr(n / k_rects % 2 ? u"red" : u"blue")});
        VariantClear(&r);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(svg_style_set_property)->Iterations(k_calls)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
