/*
 * Exercises the SVG element classes that the engine exposes to scripts through IDispatchEx. Each
 * test parses markup into a dom_fixture, finds elements by id, and reads, writes or calls members
 * by name. It then checks the returned values, the attribute text each write produces and, where
 * rendering is involved, sample pixels. The helpers up front turn results into numbers, read an
 * object's class text through its default property, follow chains of member reads and compare COM
 * identity, since one wrapper may be reached through different interface pointers. Several tests
 * set a view scale of one so that pixel coordinates equal user units.
 */
#include "dom/dom_svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dom_test_util.h"

namespace morvane {
namespace {

using namespace morvane::test;

// Exception codes the engine raises for DOM and SVG errors, compared against result::scode.
constexpr SCODE k_dom_not_supported = static_cast<SCODE>(0x80010009);
constexpr SCODE k_dom_no_modification = static_cast<SCODE>(0x80010007);
constexpr SCODE k_dom_index_size = static_cast<SCODE>(0x80010001);
constexpr SCODE k_svg_wrong_type = static_cast<SCODE>(0x80050000);
constexpr SCODE k_svg_not_invertable = static_cast<SCODE>(0x80050002);

// The rect's width and height are percentages of the svg's 200 by 100 viewport, so they resolve to
// 100 and 50. The filter, animate, gradient and text elements give the factory and member tests
// further kinds to check.
constexpr char k_document[] =
    "<svg xmlns='http://www.w3.org/2000/svg' id='root' width='200' height='100'>"
    "<title>The title</title>"
    "<g id='g'><rect id='r' x='50' y='10' width='50%' height='50%' fill='red' xml:lang='fr'/></g>"
    "<filter id='f'/><animate id='an'/><defs><linearGradient id='lg' x1='10%'/></defs>"
    "<text id='t' x='5' y='50'>abc</text></svg>";

// Accepts the four variant types that numeric members return. Anything else records a failure and
// yields NaN, which then fails every comparison it reaches.
double number(const result& r)
{
    switch (r.value.v.vt) {
    case VT_R8: return r.value.v.dblVal;
    case VT_I4: return r.value.v.lVal;
    case VT_UI2: return r.value.v.uiVal;
    case VT_UI4: return r.value.v.ulVal;
    default: ADD_FAILURE() << "not a number, vt " << r.value.v.vt; return NAN;
    }
}

double get_number(IDispatchEx* o, std::u16string_view name) { return number(get(o, name)); }

// Reading the default property (DISPID_VALUE) yields text of the form "[object ClassName]".
std::u16string class_of(IDispatchEx* o) { return invoke_id(o, DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(); }

// obj.a.b as a script reads it.
com_ptr<IDispatchEx> path(IDispatchEx* o, std::initializer_list<std::u16string_view> names)
{
    com_ptr<IDispatchEx> at(o);
    for (std::u16string_view n : names) {
        // A null link ends the walk and is returned as is, so a missing member anywhere in the
        // chain yields an empty pointer rather than a crash.
        if (!at) return at;
        at = get_object(at.get(), n);
    }
    return at;
}

// COM identity: two interface pointers belong to one object exactly when their IUnknown pointers
// match. A null pointer equals only another null.
bool same_object(IDispatchEx* a, IDispatchEx* b)
{
    com_ptr<IUnknown> ua, ub;
    if (!a || !b) return a == b;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ua.put()));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ub.put()));
    return ua.get() == ub.get();
}

TEST(SvgDom, FactoryMakesOneClassPerElementKind)
{
    dom_fixture f(k_document);
    EXPECT_EQ(class_of(f.document.get()), u"[object SVGDocument]");
    struct item {
        const char16_t* id;
        const char16_t* class_name;
    };
    // Each element kind gets its own class, and filter, having none here, is a plain SVGElement.
    // Only the first two characters of the id are streamed, which is enough to tell these ids
    // apart.
    for (const item& i : {item{u"root", u"[object SVGSVGElement]"}, item{u"g", u"[object SVGGElement]"},
                          item{u"r", u"[object SVGRectElement]"}, item{u"f", u"[object SVGElement]"},
                          item{u"an", u"[object SVGAnimateElement]"},
                          item{u"lg", u"[object SVGLinearGradientElement]"}, item{u"t", u"[object SVGTextElement]"}})
        EXPECT_EQ(class_of(f.by_id(i.id).get()), i.class_name) << std::string(i.id, i.id + 2);

    // Elements made by scripts get their class too.
    const com_ptr<IDispatchEx> circle =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"circle")});
    EXPECT_EQ(class_of(circle.get()), u"[object SVGCircleElement]");
}

TEST(SvgDom, MembersResolveByKindWithTheirDispids)
{
    dom_fixture f(k_document);
    struct item {
        const char16_t* id;
        const char16_t* name;
        DISPID expected; // DISPID_UNKNOWN: the kind has no such member
    };
    // Dispids are fixed per member and shared by every kind that has the member: id is 1201 on
    // rect and filter alike. getX resolves to x's own 4201, so the get-prefixed method form
    // reaches the property.
    const item cases[] = {
        {u"r", u"x", 4201},           {u"r", u"ry", 4206},          {u"r", u"getBBox", 1703},
        {u"r", u"className", 1601},   {u"r", u"id", 1201},          {u"r", u"addEventListener", 419},
        {u"r", u"setAttribute", 76},  {u"r", u"getX", 4201},        {u"r", u"cx", DISPID_UNKNOWN},
        {u"root", u"createSVGMatrix", 2730}, {u"root", u"getElementById", 2739},
        {u"root", u"createEvent", 426}, {u"root", u"viewBox", 2201},
        // An element without its own class has only SVGElement's members.
        {u"f", u"id", 1201},          {u"f", u"x", DISPID_UNKNOWN}, {u"f", u"style", DISPID_UNKNOWN},
        {u"f", u"addEventListener", DISPID_UNKNOWN},
        {u"an", u"beginElement", 801}, {u"t", u"getComputedTextLength", 4704}, {u"t", u"x", 4801},
        {u"lg", u"x1", 5701},         {u"lg", u"gradientUnits", 5601}, {u"lg", u"getBBox", DISPID_UNKNOWN},
    };
    // The failure message shows the first character of the id and the member name.
    for (const item& c : cases) {
        const com_ptr<IDispatchEx> e = f.by_id(c.id);
        EXPECT_EQ(dispid(e.get(), c.name), c.expected)
            << std::string(c.id, c.id + 1) << "." << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
    // The document resolves members of its own too.
    EXPECT_EQ(dispid(f.document.get(), u"rootElement"), 2605);
}

TEST(SvgDom, UnsupportedMembersRaiseNine)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // Members that are declared but not implemented raise DISP_E_EXCEPTION with the not-supported
    // code and a fixed description, on get and put alike.
    result r = get(rect.get(), u"requiredFeatures");
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(r.scode, k_dom_not_supported);
    EXPECT_EQ(r.description, u"Operation not supported by implementation");
    EXPECT_EQ(put(rect.get(), u"externalResourcesRequired", var::boolean(true)).scode, k_dom_not_supported);
    // xmllang reads the xml:lang attribute, "fr"; xmlspace has no attribute and reads empty rather
    // than raising.
    EXPECT_EQ(get_text(rect.get(), u"xmllang"), u"fr");
    EXPECT_EQ(get_text(rect.get(), u"xmlspace"), u"");

    const com_ptr<IDispatchEx> animate = f.by_id(u"an");
    // A declared method raises when called but still reads as a function object, so a script can
    // test for its presence.
    EXPECT_EQ(call(animate.get(), u"beginElement").scode, k_dom_not_supported);
    EXPECT_EQ(get_text(animate.get(), u"beginElement"), u"[object Function]");

    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    // Called with no arguments, getIntersectionList succeeds and returns nothing; only a call with
    // arguments raises.
    r = call(root.get(), u"getIntersectionList");
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.v.vt, VT_EMPTY);
    EXPECT_EQ(call(root.get(), u"getIntersectionList", {var::null(), var::null()}).scode, k_dom_not_supported);
    EXPECT_EQ(call(root.get(), u"createSVGAngle").scode, k_dom_not_supported);
    EXPECT_EQ(get(root.get(), u"viewport").scode, k_dom_not_supported);
    // The path element's segment factories are declared, never built.
    const com_ptr<IDispatchEx> path_element =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"path")});
    EXPECT_EQ(call(path_element.get(), u"createSVGPathSegMovetoAbs", {var::r8(1), var::r8(2)}).scode,
              k_dom_not_supported);
}

TEST(SvgDom, BoundLengthsReadTheRecordAndWriteAttributeText)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> x = get_object(rect.get(), u"x");
    ASSERT_TRUE(x);
    EXPECT_EQ(class_of(x.get()), u"[object SVGAnimatedLength]");
    // The same animated length and the same baseVal every time.
    EXPECT_TRUE(same_object(x.get(), get_object(rect.get(), u"x").get()));
    const com_ptr<IDispatchEx> base = get_object(x.get(), u"baseVal");
    EXPECT_TRUE(same_object(base.get(), get_object(x.get(), u"baseVal").get()));
    // Unit type 5 is px in SVG's length numbering; valueAsString prints six decimals followed by
    // the unit suffix.
    EXPECT_EQ(get_number(base.get(), u"unitType"), 5);
    EXPECT_EQ(get_text(base.get(), u"valueAsString"), u"50.000000px");
    EXPECT_EQ(get_number(base.get(), u"value"), 50);

    // No rx attribute: value 0, unit "number".
    const com_ptr<IDispatchEx> rx = path(rect.get(), {u"rx", u"baseVal"});
    EXPECT_EQ(get_number(rx.get(), u"value"), 0);
    EXPECT_EQ(get_number(rx.get(), u"unitType"), 1);
    EXPECT_EQ(get_text(rx.get(), u"valueAsString"), u"0.000000");

    // Percentages resolve through the viewport record of the svg (200 x 100).
    EXPECT_EQ(get_number(path(rect.get(), {u"width", u"baseVal"}).get(), u"value"), 100);
    EXPECT_EQ(get_number(path(rect.get(), {u"height", u"baseVal"}).get(), u"value"), 50);
    EXPECT_EQ(get_number(path(rect.get(), {u"height", u"baseVal"}).get(), u"valueInSpecifiedUnits"), 50);

    // Writing value stores user units as a bare number, so the attribute becomes 5.000000 with no
    // px suffix.
    EXPECT_EQ(put(base.get(), u"value", var::i4(5)).hr, S_OK);
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"x")}).text(), u"5.000000");
    EXPECT_EQ(get_number(base.get(), u"value"), 5);

    // The animated value is read-only without a word.
    const com_ptr<IDispatchEx> anim = get_object(x.get(), u"animVal");
    // The write is answered with S_OK but changes neither the attribute nor the value.
    EXPECT_EQ(put(anim.get(), u"value", var::i4(30)).hr, S_OK);
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"x")}).text(), u"5.000000");
    EXPECT_EQ(get_number(anim.get(), u"value"), 5);

    struct write {
        const char16_t* member;
        std::vector<var> args;
        const char16_t* attribute;
    };
    // Rows run in order, each starting from the previous row's attribute. 2in is followed by 3 in
    // the same unit; converting 3in to px gives 3 × 96 = 288; then 10 of unit 2 gives 10%.
    // Unparsable text, including a valid length followed by junk, leaves 10% in place.
    const write writes[] = {
        {u"valueAsString", {var::str(u"2in")}, u"2.000000in"},
        {u"valueInSpecifiedUnits", {var::r8(3)}, u"3.000000in"},
        {u"convertToSpecifiedUnits", {var::i4(5)}, u"288.000000px"},
        {u"newValueSpecifiedUnits", {var::i4(2), var::r8(10)}, u"10.000000%"},
        {u"valueAsString", {var::str(u"nonsense")}, u"10.000000%"}, // ignored
        {u"valueAsString", {var::str(u"4px junk")}, u"10.000000%"}, // ignored
    };
    for (const write& w : writes) {
        // Value members with a single argument are properties and get a property put; the
        // conversions are methods.
        const WORD flags = w.args.size() == 1 && std::u16string_view(w.member).substr(0, 5) == u"value"
                               ? DISPATCH_PROPERTYPUT
                               : DISPATCH_METHOD;
        EXPECT_EQ(invoke(base.get(), w.member, flags, w.args).hr, S_OK);
        EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"x")}).text(), w.attribute);
    }
    EXPECT_EQ(get_number(base.get(), u"value"), 20); // 10% of 200
    // A read-only member declines a put.
    EXPECT_EQ(put(rect.get(), u"x", var::i4(1)).hr, S_OK);
    EXPECT_EQ(get_number(base.get(), u"value"), 20);
}

TEST(SvgDom, LengthWriteMovesThePixels)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                  "<rect id='r' width='10' height='10' fill='red'/></svg>");
    // Scale one and a refreshed view make pixel coordinates equal user units.
    f.engine->view().m_scale_x = f.engine->view().m_scale_y = 1;
    f.engine->view().update_view(1);
    EXPECT_EQ(f.pixel(5, 5), k_red);
    const com_ptr<IDispatchEx> x = path(f.by_id(u"r").get(), {u"x", u"baseVal"});
    // x = 20 moves the 10-wide rect to span 20 to 30, so (5,5) clears and (25,5) turns red.
    EXPECT_EQ(put(x.get(), u"value", var::r8(20)).hr, S_OK);
    EXPECT_EQ(f.pixel(5, 5), k_white);
    EXPECT_EQ(f.pixel(25, 5), k_red);
}

TEST(SvgDom, FreeLengthsConvertUnits)
{
    dom_fixture f(k_document);
    // A free length, tied to no element, starts with unit type 0 and value 0.
    const com_ptr<IDispatchEx> length = call_object(f.by_id(u"root").get(), u"createSVGLength", {});
    ASSERT_TRUE(length);
    EXPECT_EQ(get_number(length.get(), u"unitType"), 0);
    EXPECT_EQ(get_number(length.get(), u"value"), 0);
    // Unit 6 is cm, and 2.54 cm is one inch, 96 user units. Converting to unit 9, pt, gives 72,
    // and the unit type follows the conversion.
    EXPECT_EQ(call(length.get(), u"newValueSpecifiedUnits", {var::i4(6), var::r8(2.54)}).hr, S_OK);
    EXPECT_NEAR(get_number(length.get(), u"value"), 96, 1e-9);
    EXPECT_EQ(get_text(length.get(), u"valueAsString"), u"2.540000cm");
    EXPECT_EQ(call(length.get(), u"convertToSpecifiedUnits", {var::i4(9)}).hr, S_OK);
    EXPECT_NEAR(get_number(length.get(), u"valueInSpecifiedUnits"), 72, 1e-9);
    EXPECT_EQ(get_number(length.get(), u"unitType"), 9);

    struct unit_case {
        const char16_t* text;
        double user_units;
        int unit;
    };
    // Free lengths: em 12, ex 6, percentages of nothing.
    for (const unit_case& u : {unit_case{u"1in", 96, 8}, unit_case{u"2em", 24, 3}, unit_case{u"2ex", 12, 4},
                               unit_case{u"10mm", 37.795275590551178, 7}, unit_case{u"3pc", 48, 10},
                               unit_case{u"7", 7, 5}, unit_case{u"50%", 0, 2}}) {
        EXPECT_EQ(put(length.get(), u"valueAsString", var::str(u.text)).hr, S_OK);
        EXPECT_NEAR(get_number(length.get(), u"value"), u.user_units, 1e-9) << u.unit;
        EXPECT_EQ(get_number(length.get(), u"unitType"), u.unit);
    }
    // A percentage cannot be reached from user units without a base: 0, not infinity.
    EXPECT_EQ(put(length.get(), u"value", var::r8(12)).hr, S_OK);
    EXPECT_EQ(get_number(length.get(), u"unitType"), 1);
    EXPECT_EQ(call(length.get(), u"convertToSpecifiedUnits", {var::i4(2)}).hr, S_OK);
    EXPECT_EQ(get_number(length.get(), u"valueInSpecifiedUnits"), 0);
}

TEST(SvgDom, MatrixArithmetic)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    // Each call makes a new identity matrix.
    auto matrix = [&] { return call_object(root.get(), u"createSVGMatrix", {}); };
    auto fields = [](IDispatchEx* m) {
        std::vector<double> out;
        for (const char16_t* n : {u"a", u"b", u"c", u"d", u"e", u"f"}) out.push_back(get_number(m, n));
        return out;
    };
    // Checks all six fields, a to f, to within 1e-12 after asserting that the matrix exists.
    auto expect_fields = [&](IDispatchEx* m, std::vector<double> expected) {
        ASSERT_TRUE(m);
        const std::vector<double> got = fields(m);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << "field " << i;
    };

    const com_ptr<IDispatchEx> identity = matrix();
    expect_fields(identity.get(), {1, 0, 0, 1, 0, 0});
    // rotate(90) gives a = cos 90 = 0, b = sin 90 = 1, c = -1 and d = 0. Its inverse is the
    // rotation by -90.
    const com_ptr<IDispatchEx> rotated = call_object(identity.get(), u"rotate", {var::r8(90)});
    expect_fields(rotated.get(), {0, 1, -1, 0, 0, 0});
    expect_fields(identity.get(), {1, 0, 0, 1, 0, 0}); // operations leave their object alone
    expect_fields(call_object(rotated.get(), u"inverse", {}).get(), {0, -1, 1, 0, 0, 0});

    // scale(0) zeroes every linear coefficient, so inverse raises not-invertable. multiply rejects
    // a non-matrix with wrong-type.
    const result singular = call(call_object(identity.get(), u"scale", {var::r8(0)}).get(), u"inverse");
    EXPECT_EQ(singular.scode, k_svg_not_invertable);
    EXPECT_EQ(singular.description, u"Matrix is not invertable");
    EXPECT_EQ(call(identity.get(), u"multiply", {var::str(u"no")}).scode, k_svg_wrong_type);

    // translate(10, 0) after scale(2): (1, 0) -> (12, 0).
    const com_ptr<IDispatchEx> product = call_object(
        call_object(identity.get(), u"translate", {var::r8(10), var::r8(0)}).get(), u"multiply",
        {obj(call_object(identity.get(), u"scale", {var::r8(2)}))});
    // product = translate × scale: the point (1, 0) is first scaled to (2, 0), then moved to (12,
    // 0).
    const com_ptr<IDispatchEx> point = call_object(root.get(), u"createSVGPoint", {});
    EXPECT_EQ(put(point.get(), u"x", var::r8(1)).hr, S_OK);
    const com_ptr<IDispatchEx> mapped = call_object(point.get(), u"matrixTransform", {obj(product)});
    EXPECT_NEAR(get_number(mapped.get(), u"x"), 12, 1e-12);
    EXPECT_NEAR(get_number(mapped.get(), u"y"), 0, 1e-12);
    // Not a matrix: an untransformed copy.
    EXPECT_EQ(get_number(call_object(point.get(), u"matrixTransform", {var::null()}).get(), u"x"), 1);

    const com_ptr<IDispatchEx> translated = call_object(identity.get(), u"translate", {var::r8(10), var::r8(0)});
    // flipX negates the first column (a, b) and flipY the second (c, d); the translation of 10 is
    // kept.
    expect_fields(call_object(translated.get(), u"flipX", {}).get(), {-1, 0, 0, 1, 10, 0});
    expect_fields(call_object(translated.get(), u"flipY", {}).get(), {1, 0, 0, -1, 10, 0});
    // A zero coordinate in the vector leaves the matrix as it was. For (-1, -1) the angle is -135
    // degrees, so cos and sin are both -√0.5.
    expect_fields(call_object(translated.get(), u"rotateFromVector", {var::r8(0), var::r8(1)}).get(),
                  {1, 0, 0, 1, 10, 0});
    const double h = std::sqrt(0.5);
    expect_fields(call_object(identity.get(), u"rotateFromVector", {var::r8(-1), var::r8(-1)}).get(),
                  {-h, -h, h, -h, 0, 0});
    expect_fields(call_object(identity.get(), u"scaleNonUniform", {var::r8(2), var::r8(3)}).get(), {2, 0, 0, 3, 0, 0});
    // skewX(45) puts tan 45 = 1 into c; skewY(45) puts it into b.
    expect_fields(call_object(identity.get(), u"skewX", {var::r8(45)}).get(), {1, 0, 1, 1, 0, 0});
    expect_fields(call_object(identity.get(), u"skewY", {var::r8(45)}).get(), {1, 1, 0, 1, 0, 0});
    // translate then scale on a scaled matrix: e = a*x + c*y + e.
    expect_fields(call_object(call_object(identity.get(), u"scale", {var::r8(2)}).get(), u"translate",
                              {var::r8(3), var::r8(4)})
                      .get(),
                  {2, 0, 0, 2, 6, 8});
    // Fields are writable.
    EXPECT_EQ(put(identity.get(), u"e", var::r8(7)).hr, S_OK);
    EXPECT_EQ(get_number(identity.get(), u"e"), 7);
}

TEST(SvgDom, FreeValuesAndReadOnlyRectangles)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    // Free numbers and rectangles start at zero and accept writes.
    const com_ptr<IDispatchEx> n = call_object(root.get(), u"createSVGNumber", {});
    EXPECT_EQ(get_number(n.get(), u"value"), 0);
    EXPECT_EQ(put(n.get(), u"value", var::r8(2.5)).hr, S_OK);
    EXPECT_EQ(get_number(n.get(), u"value"), 2.5);
    const com_ptr<IDispatchEx> r = call_object(root.get(), u"createSVGRect", {});
    EXPECT_EQ(put(r.get(), u"width", var::r8(4)).hr, S_OK);
    EXPECT_EQ(get_number(r.get(), u"width"), 4);

    // getBBox of a laid-out element: its fill box, which scripts cannot change.
    const com_ptr<IDispatchEx> box = call_object(f.by_id(u"r").get(), u"getBBox", {});
    ASSERT_TRUE(box);
    EXPECT_EQ(class_of(box.get()), u"[object SVGRect]");
    // x 50 and y 10 come from the attributes; width 100 and height 50 come from the percentages of
    // the 200 by 100 viewport.
    EXPECT_EQ(get_number(box.get(), u"x"), 50);
    EXPECT_EQ(get_number(box.get(), u"y"), 10);
    EXPECT_EQ(get_number(box.get(), u"width"), 100);
    EXPECT_EQ(get_number(box.get(), u"height"), 50);
    // The box raises no-modification on a write and keeps its value.
    EXPECT_EQ(put(box.get(), u"x", var::r8(1)).scode, k_dom_no_modification);
    EXPECT_EQ(get_number(box.get(), u"x"), 50);
    // The group's box is that of its content.
    const com_ptr<IDispatchEx> group_box = call_object(f.by_id(u"g").get(), u"getBBox", {});
    // The rect is the group's only content, so the group's box is 100 wide.
    EXPECT_EQ(get_number(group_box.get(), u"width"), 100);
    // Without a fill box: a rectangle of zeros that scripts may use as their own.
    const com_ptr<IDispatchEx> orphan =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"rect")});
    const com_ptr<IDispatchEx> none = call_object(orphan.get(), u"getBBox", {});
    EXPECT_EQ(get_number(none.get(), u"width"), 0);
    EXPECT_EQ(put(none.get(), u"width", var::r8(3)).hr, S_OK);
    EXPECT_EQ(get_number(none.get(), u"width"), 3);
}

TEST(SvgDom, LocatableMembers)
{
    // viewBox 0 0 10 10 on a viewport 100 wide scales by 10, and the inner svg adds a second
    // viewport. The flat group's matrix has d = 0, so its determinant is 0 and it has no inverse.
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' id='root' width='100' height='100' viewBox='0 0 10 10'>"
                  "<g id='g' transform='translate(1 2)'><rect id='r' width='1' height='1'/>"
                  "<svg id='inner' x='2' width='5' height='5'><rect id='deep' width='1' height='1'/></svg></g>"
                  "<g id='flat' transform='matrix(1 0 0 0 0 0)'><rect id='in_flat' width='1' height='1'/></g></svg>");
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // The outermost svg has no viewport element above it, no owner and no CTM, so all of them read
    // null.
    EXPECT_EQ(get(root.get(), u"nearestViewportElement").value.v.vt, VT_NULL);
    EXPECT_EQ(get(root.get(), u"farthestViewportElement").value.v.vt, VT_NULL);
    EXPECT_EQ(call(root.get(), u"getCTM").value.v.vt, VT_NULL);
    EXPECT_EQ(get(root.get(), u"ownerSVGElement").value.v.vt, VT_NULL);
    for (const char16_t* member : {u"nearestViewportElement", u"farthestViewportElement", u"ownerSVGElement",
                                   u"viewportElement"})
        EXPECT_TRUE(same_object(get_object(rect.get(), member).get(), root.get()));
    const com_ptr<IDispatchEx> deep = f.by_id(u"deep");
    // deep's nearest viewport is the inner svg and its farthest is the root.
    EXPECT_TRUE(same_object(get_object(deep.get(), u"nearestViewportElement").get(), f.by_id(u"inner").get()));
    EXPECT_TRUE(same_object(get_object(deep.get(), u"farthestViewportElement").get(), root.get()));

    // The CTM maps into the viewport's coordinates, viewBox included.
    const com_ptr<IDispatchEx> ctm = call_object(rect.get(), u"getCTM", {});
    ASSERT_TRUE(ctm);
    // a = 10 comes from the viewBox scale. translate(1 2) in group units becomes e = 10 × 1 = 10
    // and f = 10 × 2 = 20.
    EXPECT_NEAR(get_number(ctm.get(), u"a"), 10, 1e-9);
    EXPECT_NEAR(get_number(ctm.get(), u"e"), 10, 1e-9);
    EXPECT_NEAR(get_number(ctm.get(), u"f"), 20, 1e-9);
    const com_ptr<IDispatchEx> to_group =
        call_object(rect.get(), u"getTransformToElement", {obj(f.by_id(u"g"))});
    // The rect has no transform of its own, so its transform into the group is the identity.
    EXPECT_NEAR(get_number(to_group.get(), u"a"), 1, 1e-9);
    EXPECT_NEAR(get_number(to_group.get(), u"e"), 0, 1e-9);
    // Not an SVG element: the identity.
    const com_ptr<IDispatchEx> to_nothing = call_object(rect.get(), u"getTransformToElement", {var::null()});
    EXPECT_EQ(get_number(to_nothing.get(), u"e"), 0);
    // Transforming into the flat group needs that group's inverse, which does not exist.
    EXPECT_EQ(call(rect.get(), u"getTransformToElement", {obj(f.by_id(u"flat"))}).scode, k_svg_not_invertable);
    // The screen CTM is the content matrix: the view's scale included.
    const com_ptr<IDispatchEx> screen = call_object(rect.get(), u"getScreenCTM", {});
    const double scale = f.engine->view().m_scale_x;
    // Ten times the view's horizontal scale, whatever scale the fixture set.
    EXPECT_NEAR(get_number(screen.get(), u"a"), 10 * scale, 1e-9);
}

TEST(SvgDom, InlineStyleRewritesTheAttribute)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                  "<rect id='r' width='40' height='40' fill='red'/></svg>");
    f.engine->view().m_scale_x = f.engine->view().m_scale_y = 1;
    f.engine->view().update_view(1);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> style = get_object(rect.get(), u"style");
    ASSERT_TRUE(style);
    // There is one declaration object per element, and it is empty while no style attribute
    // exists.
    EXPECT_TRUE(same_object(style.get(), get_object(rect.get(), u"style").get()));
    EXPECT_EQ(get_number(style.get(), u"length"), 0);
    EXPECT_EQ(get_text(style.get(), u"cssText"), u"");

    EXPECT_EQ(call(style.get(), u"setProperty", {var::str(u"fill"), var::str(u"blue"), var::str(u"")}).hr, S_OK);
    // The attribute is rewritten as "name: value;" using the engine's own spelling of the value,
    // which the test reads back rather than assuming it.
    const std::u16string text = call(rect.get(), u"getAttribute", {var::str(u"style")}).text();
    const std::u16string value = call(style.get(), u"getPropertyValue", {var::str(u"fill")}).text();
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(text, u"fill: " + value + u";");
    EXPECT_EQ(call(style.get(), u"item", {var::i4(0)}).text(), u"fill");
    // An index past the last property returns empty text instead of raising.
    EXPECT_EQ(call(style.get(), u"item", {var::i4(1)}).text(), u"");
    EXPECT_EQ(get_number(style.get(), u"length"), 1);
    EXPECT_EQ(f.pixel(20, 20), k_blue);

    // Unknown properties and empty values.
    EXPECT_EQ(call(style.get(), u"setProperty", {var::str(u"no-such"), var::str(u"1")}).hr, S_OK);
    EXPECT_EQ(get_number(style.get(), u"length"), 1);
    EXPECT_EQ(call(style.get(), u"getPropertyValue", {var::str(u"no-such")}).text(), u"");
    EXPECT_EQ(call(style.get(), u"getPropertyPriority", {var::str(u"fill")}).text(), u"");
    EXPECT_EQ(call(style.get(), u"setProperty", {var::str(u"stroke-width"), var::str(u"3")}).hr, S_OK);
    EXPECT_EQ(get_number(style.get(), u"length"), 2);
    EXPECT_EQ(call(style.get(), u"setProperty", {var::str(u"stroke-width"), var::str(u"")}).hr, S_OK);
    EXPECT_EQ(get_number(style.get(), u"length"), 1);

    // removeProperty returns the removed value, then empty text once it is gone. The attribute
    // empties and the rect falls back to the red of its fill attribute.
    EXPECT_EQ(call(style.get(), u"removeProperty", {var::str(u"fill")}).text(), value);
    EXPECT_EQ(call(style.get(), u"removeProperty", {var::str(u"fill")}).text(), u"");
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"style")}).text(), u"");
    EXPECT_EQ(f.pixel(20, 20), k_red);

    // cssText replaces all the declarations at once.
    EXPECT_EQ(put(style.get(), u"cssText", var::str(u"fill:green")).hr, S_OK);
    EXPECT_EQ(get_number(style.get(), u"length"), 1);
    EXPECT_EQ(f.pixel(20, 20), k_green);
    EXPECT_EQ(get(style.get(), u"parentRule").value.v.vt, VT_NULL);

    // Properties by name, as browsers offer them: style.fill, style.strokeWidth, style["stroke-width"].
    EXPECT_EQ(get_text(style.get(), u"fill"), call(style.get(), u"getPropertyValue", {var::str(u"fill")}).text());
    EXPECT_FALSE(get_text(style.get(), u"fill").empty());
    // Puts by property name write through the same path, and camelCase strokeWidth shares one
    // dispid with hyphenated stroke-width.
    EXPECT_EQ(put(style.get(), u"fill", var::str(u"blue")).hr, S_OK);
    EXPECT_EQ(f.pixel(20, 20), k_blue);
    EXPECT_EQ(put(style.get(), u"strokeWidth", var::i4(2)).hr, S_OK);
    EXPECT_EQ(dispid(style.get(), u"strokeWidth"), dispid(style.get(), u"stroke-width"));
    EXPECT_EQ(get_number(style.get(), u"length"), 2);
    EXPECT_EQ(put(style.get(), u"strokeWidth", var::str(u"")).hr, S_OK);
    EXPECT_EQ(get_number(style.get(), u"length"), 1);
    // Names that are no property stay expandos.
    EXPECT_EQ(dispid(style.get(), u"noSuchThing"), DISPID_UNKNOWN);
}

TEST(SvgDom, ViewMembersOfTheSvgElement)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    update_manager& updates = f.engine->updates();
    ASSERT_EQ(updates.lock_count(), 0u);
    // suspendRedraw returns an id as VT_UI4, 1 for the first lock and 2 for the second, and each
    // call raises lock_count. unsuspendRedraw(1) drops one lock and unsuspendRedrawAll drops the
    // rest.
    const result lock = call(root.get(), u"suspendRedraw", {var::i4(100000)});
    EXPECT_EQ(lock.value.v.vt, VT_UI4);
    EXPECT_EQ(lock.value.v.ulVal, 1u);
    EXPECT_EQ(updates.lock_count(), 1u);
    EXPECT_EQ(call(root.get(), u"suspendRedraw", {var::i4(10)}).value.v.ulVal, 2u);
    EXPECT_EQ(call(root.get(), u"unsuspendRedraw", {var::i4(1)}).hr, S_OK);
    EXPECT_EQ(updates.lock_count(), 1u);
    EXPECT_EQ(call(root.get(), u"unsuspendRedrawAll").hr, S_OK);
    EXPECT_EQ(updates.lock_count(), 0u);
    EXPECT_EQ(call(root.get(), u"forceRedraw").hr, S_OK);

    view_context& view = f.engine->view();
    const double before = view.m_scale_x;
    EXPECT_EQ(get_number(root.get(), u"currentScale"), before);
    // A scale of 0 is ignored; 2 sets both view scales.
    EXPECT_EQ(put(root.get(), u"currentScale", var::r8(0)).hr, S_OK);
    EXPECT_EQ(view.m_scale_x, before);
    EXPECT_EQ(put(root.get(), u"currentScale", var::r8(2)).hr, S_OK);
    EXPECT_EQ(view.m_scale_x, 2);
    EXPECT_EQ(view.m_scale_y, 2);

    // currentTranslate is one cached point whose x writes through to the view's translation.
    const com_ptr<IDispatchEx> translate = get_object(root.get(), u"currentTranslate");
    ASSERT_TRUE(translate);
    EXPECT_TRUE(same_object(translate.get(), get_object(root.get(), u"currentTranslate").get()));
    EXPECT_EQ(put(translate.get(), u"x", var::r8(7)).hr, S_OK);
    EXPECT_EQ(view.m_translate_x, 7);
    EXPECT_EQ(get_number(translate.get(), u"x"), 7);
    // matrixTransform with scale(2) maps its x of 7 to 14.
    const com_ptr<IDispatchEx> moved = call_object(
        translate.get(), u"matrixTransform",
        {obj(call_object(call_object(root.get(), u"createSVGMatrix", {}).get(), u"scale", {var::r8(2)}))});
    EXPECT_EQ(get_number(moved.get(), u"x"), 14);
}

TEST(SvgDom, DocumentAndSvgElementMembers)
{
    dom_fixture f(k_document);
    // title comes from the svg's title element and URL is the address the fixture loads from;
    // referrer is empty.
    EXPECT_EQ(get_text(f.document.get(), u"title"), u"The title");
    EXPECT_EQ(get_text(f.document.get(), u"referrer"), u"");
    EXPECT_EQ(get_text(f.document.get(), u"URL"), u"file:///t/doc.svg");
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    EXPECT_TRUE(same_object(get_object(f.document.get(), u"rootElement").get(), root.get()));
    EXPECT_TRUE(same_object(call_object(root.get(), u"getElementById", {var::str(u"r")}).get(), f.by_id(u"r").get()));
    EXPECT_EQ(get_number(path(root.get(), {u"width", u"baseVal"}).get(), u"value"), 200);
    EXPECT_EQ(get_text(root.get(), u"contentScriptType"), u"");
    // contentScriptType writes through to an attribute of the same name.
    EXPECT_EQ(put(root.get(), u"contentScriptType", var::str(u"text/ecmascript")).hr, S_OK);
    EXPECT_EQ(call(root.get(), u"getAttribute", {var::str(u"contentScriptType")}).text(), u"text/ecmascript");
    // Writing id renames the element, and getElementById then finds it under the new name.
    EXPECT_EQ(put(f.by_id(u"r").get(), u"id", var::str(u"renamed")).hr, S_OK);
    EXPECT_TRUE(f.by_id(u"renamed"));
    // The document still carries the event interfaces.
    EXPECT_NE(dispid(f.document.get(), u"createEvent"), DISPID_UNKNOWN);
    EXPECT_NE(dispid(f.document.get(), u"addEventListener"), DISPID_UNKNOWN);
}

TEST(SvgDom, ComputedTextLength)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                  "<text id='t' x='5' y='50' font-size='20'>ab<tspan id='s' x='100'>cd</tspan></text>"
                  "<text id='fixed' y='80' textLength='150' lengthAdjust='spacingAndGlyphs'>xy</text></svg>");
    // The text holds four characters at font size 20, two of them in a tspan moved to x 100.
    const double whole = number(call(f.by_id(u"t").get(), u"getComputedTextLength"));
    const double part = number(call(f.by_id(u"s").get(), u"getComputedTextLength"));
    EXPECT_GT(part, 0);
    // Moving the tspan does not lengthen the text: advances are summed.
    EXPECT_GT(whole, part);
    // The summed advances stay under 4 × 20 = 80, well short of the more than 95 that spanning
    // from x 5 to the tspan at 100 would give.
    EXPECT_LT(whole, 4 * 20);
    // textLength with spacingAndGlyphs makes the measure exactly 150.
    EXPECT_NEAR(number(call(f.by_id(u"fixed").get(), u"getComputedTextLength")), 150, 1e-9);
}

std::u16string attribute(IDispatchEx* element, const char16_t* name)
{
    return call(element, u"getAttribute", {var::str(name)}).text();
}

TEST(SvgDom, TransformListEditsRoundTripThroughTheAttribute)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' id='root' width='100' height='100'>"
                  "<rect id='r' width='10' height='10' transform='translate(10,20) rotate(45)'/></svg>");
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> animated = get_object(rect.get(), u"transform");
    ASSERT_TRUE(animated);
    EXPECT_EQ(class_of(animated.get()), u"[object SVGAnimatedTransformList]");
    com_ptr<IDispatchEx> list = get_object(animated.get(), u"baseVal");
    // The attribute parses into two items, a translate (type 2) and then a rotate (type 4). Items
    // are cached, so two getItem calls return one object.
    EXPECT_EQ(get_number(list.get(), u"numberOfItems"), 2);
    const com_ptr<IDispatchEx> first = call_object(list.get(), u"getItem", {var::i4(0)});
    EXPECT_TRUE(same_object(first.get(), call_object(list.get(), u"getItem", {var::i4(0)}).get()));
    EXPECT_EQ(get_number(first.get(), u"type"), 2);
    // The translate's matrix holds its y in f, 20.
    EXPECT_EQ(get_number(get_object(first.get(), u"matrix").get(), u"f"), 20);
    const com_ptr<IDispatchEx> second = call_object(list.get(), u"getItem", {var::i4(1)});
    EXPECT_EQ(get_number(second.get(), u"type"), 4);
    EXPECT_EQ(get_number(second.get(), u"angle"), 45);
    // Index 2 is past the last item and raises an index-size error.
    EXPECT_EQ(call(list.get(), u"getItem", {var::i4(2)}).scode, k_dom_index_size);

    // Edits through items and their matrices rewrite the attribute.
    EXPECT_EQ(call(first.get(), u"setTranslate", {var::r8(5), var::r8(6.5)}).hr, S_OK);
    // The whole attribute is regenerated from the items, with their numbers separated by spaces.
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"translate(5 6.5) rotate(45)");
    EXPECT_EQ(put(get_object(first.get(), u"matrix").get(), u"e", var::r8(7)).hr, S_OK);
    // Editing the matrix directly turns the item into type 1, matrix, and it is written out as a
    // full matrix.
    EXPECT_EQ(get_number(first.get(), u"type"), 1);
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"matrix(1 0 0 1 7 6.5) rotate(45)");
    // A rotation about a centre is written with all three of its values.
    EXPECT_EQ(call(second.get(), u"setRotate", {var::r8(90), var::r8(1), var::r8(2)}).hr, S_OK);
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"matrix(1 0 0 1 7 6.5) rotate(90 1 2)");

    // New items: a free transform goes in itself, an item of a list as a copy.
    const com_ptr<IDispatchEx> made = call_object(root.get(), u"createSVGTransform", {});
    // A new transform is the identity matrix, type 1.
    EXPECT_EQ(get_number(made.get(), u"type"), 1);
    const com_ptr<IDispatchEx> appended = call_object(list.get(), u"appendItem", {obj(made)});
    EXPECT_TRUE(same_object(appended.get(), made.get()));
    // setScale on the appended object reaches the attribute, so the list holds that object itself.
    EXPECT_EQ(call(made.get(), u"setScale", {var::r8(2), var::r8(3)}).hr, S_OK);
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"matrix(1 0 0 1 7 6.5) rotate(90 1 2) scale(2 3)");
    // made is now in the list, so insertItemBefore puts a copy at the front, which makes four
    // items.
    const com_ptr<IDispatchEx> copy = call_object(list.get(), u"insertItemBefore", {obj(made), var::i4(0)});
    EXPECT_FALSE(same_object(copy.get(), made.get()));
    EXPECT_EQ(get_number(list.get(), u"numberOfItems"), 4);
    // removeItem hands back that copy, now detached from the list.
    const com_ptr<IDispatchEx> removed = call_object(list.get(), u"removeItem", {var::i4(0)});
    EXPECT_EQ(call(removed.get(), u"setSkewX", {var::r8(30)}).hr, S_OK); // detached: the list is unchanged
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"matrix(1 0 0 1 7 6.5) rotate(90 1 2) scale(2 3)");
    // After the removal the items are matrix, rotate and scale; replacing index 2 puts the
    // detached skewX in place of the scale.
    EXPECT_EQ(call(list.get(), u"replaceItem", {obj(removed), var::i4(2)}).hr, S_OK);
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"matrix(1 0 0 1 7 6.5) rotate(90 1 2) skewX(30)");
    // Only transform objects are accepted, not strings.
    EXPECT_EQ(call(list.get(), u"appendItem", {var::str(u"scale(2)")}).scode, k_svg_wrong_type);

    // consolidate: one matrix item, the product, first item applied last.
    EXPECT_EQ(call(list.get(), u"initialize", {obj(call_object(root.get(), u"createSVGTransformFromMatrix",
                                                                {obj(call_object(root.get(), u"createSVGMatrix", {}))}))})
                  .hr,
              S_OK);
    // initialize leaves one identity matrix. Appending translate(3 0) and then making item 0
    // scale(2 2) gives scale followed by translate, in list order.
    EXPECT_EQ(call(call_object(list.get(), u"appendItem", {obj(call_object(root.get(), u"createSVGTransform", {}))}).get(),
                   u"setTranslate", {var::r8(3), var::r8(0)})
                  .hr,
              S_OK);
    EXPECT_EQ(call(call_object(list.get(), u"getItem", {var::i4(0)}).get(), u"setScale", {var::r8(2), var::r8(2)}).hr,
              S_OK);
    // consolidate multiplies in list order, scale × translate, so the translation is scaled: e = 2
    // × 3 = 6, which gives matrix(2 0 0 2 6 0).
    const com_ptr<IDispatchEx> one = call_object(list.get(), u"consolidate", {});
    EXPECT_EQ(get_number(list.get(), u"numberOfItems"), 1);
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"matrix(2 0 0 2 6 0)");
    EXPECT_EQ(get_number(get_object(one.get(), u"matrix").get(), u"e"), 6);

    // The attribute set behind the list's back is read again; old items go free.
    EXPECT_EQ(call(rect.get(), u"setAttribute", {var::str(u"transform"), var::str(u"scale(3) skewY(10)")}).hr, S_OK);
    // Attribute text set directly is parsed again on the next read, giving two items; the old
    // consolidated item is detached and keeps its type.
    EXPECT_EQ(get_number(list.get(), u"numberOfItems"), 2);
    EXPECT_EQ(get_number(one.get(), u"type"), 1);
    // Unparsable text yields an empty list rather than an error.
    EXPECT_EQ(call(rect.get(), u"setAttribute", {var::str(u"transform"), var::str(u"translate(1")}).hr, S_OK);
    EXPECT_EQ(get_number(list.get(), u"numberOfItems"), 0);
    // clear on the empty list rewrites the attribute as empty.
    EXPECT_EQ(call(list.get(), u"clear").hr, S_OK);
    EXPECT_EQ(attribute(rect.get(), u"transform"), u"");

    // The animated list is read-only.
    const com_ptr<IDispatchEx> anim = get_object(animated.get(), u"animVal");
    // animVal refuses edits with no-modification and createSVGTransformFromMatrix refuses a
    // non-matrix; a NaN argument raises an SVG code of its own.
    EXPECT_EQ(call(anim.get(), u"appendItem", {obj(made)}).scode, k_dom_no_modification);
    EXPECT_EQ(call(root.get(), u"createSVGTransformFromMatrix", {var::i4(1)}).scode, k_svg_wrong_type);
    EXPECT_EQ(call(made.get(), u"setTranslate", {var::r8(NAN), var::r8(0)}).scode, static_cast<SCODE>(0x80050001));
}

TEST(SvgDom, TransformEditsReachThePixels)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' id='root' width='40' height='40'>"
                  "<rect id='r' width='10' height='10' fill='red'/></svg>");
    f.engine->view().m_scale_x = f.engine->view().m_scale_y = 1;
    f.engine->view().update_view(1);
    EXPECT_EQ(f.pixel(5, 5), k_red);
    // The list wrapper fetched in the block is released at its end, yet the appended transform
    // must stay attached to the rect.
    const com_ptr<IDispatchEx> made = call_object(f.by_id(u"root").get(), u"createSVGTransform", {});
    {
        // A script's chain rect.transform.baseVal.appendItem(t) holds no list.
        const com_ptr<IDispatchEx> list = path(f.by_id(u"r").get(), {u"transform", u"baseVal"});
        EXPECT_EQ(call(list.get(), u"appendItem", {obj(made)}).hr, S_OK);
    }
    // translate(20 0) moves the rect from 0..10 to 20..30 across.
    EXPECT_EQ(call(made.get(), u"setTranslate", {var::r8(20), var::r8(0)}).hr, S_OK);
    EXPECT_EQ(f.pixel(5, 5), k_white);
    EXPECT_EQ(f.pixel(25, 5), k_red);
    const com_ptr<IDispatchEx> item = call_object(path(f.by_id(u"r").get(), {u"transform", u"baseVal"}).get(),
                                                  u"getItem", {var::i4(0)});
    // Setting f on the item's matrix keeps e = 20 and adds f = 20, which moves the rect down to
    // 20..30 on both axes.
    EXPECT_EQ(put(get_object(item.get(), u"matrix").get(), u"f", var::r8(20)).hr, S_OK);
    EXPECT_EQ(f.pixel(25, 5), k_white);
    EXPECT_EQ(f.pixel(25, 25), k_red);
}

TEST(SvgDom, ClassNameIsTheClassAttribute)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                  "<style>.on { fill: blue }</style><rect id='r' width='40' height='40' fill='red'/></svg>");
    f.engine->view().m_scale_x = f.engine->view().m_scale_y = 1;
    f.engine->view().update_view(1);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> name = get_object(rect.get(), u"className");
    ASSERT_TRUE(name);
    // className is an animated string over the class attribute and reads empty while there is
    // none.
    EXPECT_EQ(class_of(name.get()), u"[object SVGAnimatedString]");
    EXPECT_EQ(get_text(name.get(), u"baseVal"), u"");
    EXPECT_EQ(f.pixel(20, 20), k_red);
    // Writing baseVal sets class, which animVal mirrors and the .on rule styles blue; writing
    // animVal is ignored.
    EXPECT_EQ(put(name.get(), u"baseVal", var::str(u"on")).hr, S_OK);
    EXPECT_EQ(attribute(rect.get(), u"class"), u"on");
    EXPECT_EQ(get_text(name.get(), u"animVal"), u"on");
    EXPECT_EQ(put(name.get(), u"animVal", var::str(u"off")).hr, S_OK);
    EXPECT_EQ(attribute(rect.get(), u"class"), u"on");
    EXPECT_EQ(f.pixel(20, 20), k_blue);
}

TEST(SvgDom, TextAddedByScriptIsLaidOutAndMeasured)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' id='root' width='60' height='40'/>", 60);
    f.engine->view().m_scale_x = f.engine->view().m_scale_y = 1;
    f.engine->view().update_view(1);
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    const com_ptr<IDispatchEx> text =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"text")});
    // The attributes are set before the element enters the tree.
    for (const auto& [name, value] : {std::pair{u"x", u"5"}, std::pair{u"y", u"30"}, std::pair{u"font-size", u"20"},
                                      std::pair{u"fill", u"blue"}})
        call(text.get(), u"setAttribute", {var::str(name), var::str(value)});
    // Inserted first, given its characters afterwards, as scripts often do.
    EXPECT_EQ(call(root.get(), u"appendChild", {obj(text)}).hr, S_OK);
    EXPECT_EQ(call(text.get(), u"appendChild", {obj(call_object(f.document.get(), u"createTextNode",
                                                                  {var::str(u"WWW")}))})
                  .hr,
              S_OK);
    // Three characters at size 20 give a box wider than 20 that starts near x = 5.
    const com_ptr<IDispatchEx> box = call_object(text.get(), u"getBBox", {});
    const double width = get_number(box.get(), u"width");
    EXPECT_GT(width, 20);
    EXPECT_NEAR(get_number(box.get(), u"x"), 5, 1);
    // Counts non-white pixels in the columns the box covers and in rows 15 to 31, around the
    // baseline at y = 30.
    int inked = 0;
    for (int x = 5; x < 5 + width && x < 60; ++x)
        for (int y = 15; y < 32; ++y) inked += f.pixel(x, y) != k_white;
    EXPECT_GT(inked, 20);

    // And taken away again: the picture follows; then new text is measured.
    EXPECT_EQ(call(text.get(), u"removeChild", {obj(get_object(text.get(), u"firstChild"))}).hr, S_OK);
    // Removing the only text node must clear every pixel.
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 40; ++y) ASSERT_EQ(f.pixel(x, y), k_white) << x << "," << y;
    // textContent sets new text, and a single narrow glyph measures less than a third of the three
    // wide ones.
    EXPECT_EQ(put(text.get(), u"textContent", var::str(u"i")).hr, S_OK);
    const double narrow = get_number(call_object(text.get(), u"getBBox", {}).get(), u"width");
    EXPECT_GT(narrow, 0);
    EXPECT_LT(narrow, width / 3);
}

TEST(SvgDom, ObjectsOutliveTheirEngine)
{
    // Held through a unique_ptr so the engine can be destroyed in the middle of the test.
    auto f = std::make_unique<dom_fixture>(k_document);
    const com_ptr<IDispatchEx> rect = f->by_id(u"r");
    const com_ptr<IDispatchEx> base = path(rect.get(), {u"x", u"baseVal"});
    const com_ptr<IDispatchEx> style = get_object(rect.get(), u"style");
    const com_ptr<IDispatchEx> root = f->by_id(u"root");
    f.reset();
    // Wrappers whose engine is gone answer with neutral values. The length reads 0 but raises on
    // write, and the style accepts setProperty without storing anything. suspendRedraw returns 0,
    // currentScale reads 1 and getBBox still succeeds.
    EXPECT_EQ(get_number(base.get(), u"value"), 0);
    EXPECT_EQ(put(base.get(), u"value", var::r8(3)).hr, DISP_E_EXCEPTION); // the node is gone
    EXPECT_EQ(call(style.get(), u"setProperty", {var::str(u"fill"), var::str(u"red")}).hr, S_OK);
    EXPECT_EQ(get_number(style.get(), u"length"), 0);
    EXPECT_EQ(call(root.get(), u"suspendRedraw", {var::i4(1)}).value.v.ulVal, 0u);
    EXPECT_EQ(get_number(root.get(), u"currentScale"), 1);
    EXPECT_EQ(call(rect.get(), u"getBBox").hr, S_OK);
}

} // namespace
} // namespace morvane
