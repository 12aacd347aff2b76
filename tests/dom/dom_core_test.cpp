#include "dom/dom_core.h"

#include <gtest/gtest.h>

#include "dom_test_util.h"

namespace morvane {
namespace {

using namespace morvane::test;

constexpr char k_document[] =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' height='40'>"
    "<g id='group'><rect id='r' x='0' y='0' width='10' height='10' fill='red'/></g>"
    "<!--note--><text id='t'>hi</text></svg>";

std::u16string name_of(const com_ptr<IDispatchEx>& node) { return get_text(node.get(), u"nodeName"); }

TEST(DomCore, DocumentAndNavigation)
{
    dom_fixture f(k_document);
    ASSERT_TRUE(f.document);
    EXPECT_EQ(get_text(f.document.get(), u"nodeName"), u"#document");
    EXPECT_EQ(get(f.document.get(), u"nodeType").value.v.uiVal, 9);
    EXPECT_EQ(invoke_id(f.document.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object Document]");
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    ASSERT_TRUE(root);
    EXPECT_EQ(name_of(root), u"svg");
    EXPECT_EQ(get_text(root.get(), u"tagName"), u"svg");
    EXPECT_EQ(get_text(root.get(), u"namespaceURI"), k_svg_ns);
    EXPECT_EQ(get_text(root.get(), u"localName"), u"svg");
    EXPECT_EQ(get(root.get(), u"prefix").value.v.vt, VT_NULL);
    EXPECT_EQ(invoke_id(root.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object Element]");

    // One wrapper per node: the same object comes back every time.
    const com_ptr<IDispatchEx> group = get_object(root.get(), u"firstChild");
    EXPECT_EQ(group.get(), f.by_id(u"group").get());
    EXPECT_EQ(call(group.get(), u"isSameNode", {obj(f.by_id(u"group"))}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get_object(group.get(), u"parentNode").get(), root.get());
    EXPECT_EQ(get_object(root.get(), u"parentNode").get(), f.document.get());
    EXPECT_FALSE(get_object(f.document.get(), u"parentNode"));
    EXPECT_EQ(get_object(group.get(), u"ownerDocument").get(), f.document.get());

    // Siblings skip attributes and model records; comments and text are nodes.
    const com_ptr<IDispatchEx> comment = get_object(group.get(), u"nextSibling");
    EXPECT_EQ(name_of(comment), u"#comment");
    EXPECT_EQ(get_text(comment.get(), u"data"), u"note");
    const com_ptr<IDispatchEx> text = get_object(comment.get(), u"nextSibling");
    EXPECT_EQ(text.get(), f.by_id(u"t").get());
    EXPECT_FALSE(get_object(text.get(), u"nextSibling"));
    EXPECT_EQ(get_object(text.get(), u"previousSibling").get(), comment.get());
    EXPECT_EQ(get_object(root.get(), u"lastChild").get(), text.get());
    const com_ptr<IDispatchEx> chars = get_object(text.get(), u"firstChild");
    EXPECT_EQ(name_of(chars), u"#text");
    EXPECT_EQ(get_text(chars.get(), u"nodeValue"), u"hi");
    EXPECT_EQ(get_text(root.get(), u"textContent"), u"hi");
    EXPECT_EQ(call(root.get(), u"hasChildNodes").value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(chars.get(), u"hasChildNodes").value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(root.get(), u"hasAttributes").value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get_text(f.document.get(), u"documentURI"), u"file:///t/doc.svg");
}

TEST(DomCore, ChildNodesIsLiveAndCached)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> list = get_object(root.get(), u"childNodes");
    EXPECT_EQ(list.get(), get_object(root.get(), u"childNodes").get());
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 3u);
    const com_ptr<IDispatchEx> made =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"circle")});
    call(root.get(), u"appendChild", {obj(made)});
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 4u);
    EXPECT_EQ(call_object(list.get(), u"item", {var::i4(3)}).get(), made.get());
    EXPECT_FALSE(call_object(list.get(), u"item", {var::i4(-1)}));
    EXPECT_FALSE(call_object(list.get(), u"item", {var::i4(4)}));
    call(root.get(), u"removeChild", {obj(made)});
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 3u);

    const com_ptr<IDispatchEx> rects = call_object(f.document.get(), u"getElementsByTagName", {var::str(u"rect")});
    EXPECT_EQ(get(rects.get(), u"length").value.v.ulVal, 1u);
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    call(group.get(), u"appendChild", {obj(call_object(f.by_id(u"r").get(), u"cloneNode", {var::boolean(false)}))});
    EXPECT_EQ(get(rects.get(), u"length").value.v.ulVal, 2u);
    const com_ptr<IDispatchEx> all =
        call_object(f.document.get(), u"getElementsByTagNameNS", {var::str(k_svg_ns), var::str(u"*")});
    EXPECT_EQ(get(all.get(), u"length").value.v.ulVal, 5u);
}

TEST(DomCore, BuildADocumentAndSeeItDrawn)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'/>");
    EXPECT_EQ(f.pixel(5, 5), k_white);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> rect =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"rect")});
    ASSERT_TRUE(rect);
    EXPECT_EQ(invoke_id(rect.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object Element]");
    for (const auto& [name, value] : {std::pair{u"width", u"20"}, std::pair{u"height", u"20"},
                                      std::pair{u"fill", u"red"}})
        EXPECT_EQ(call(rect.get(), u"setAttributeNS", {var::null(), var::str(name), var::str(value)}).hr, S_OK);
    // Not in the document yet: nothing drawn.
    EXPECT_EQ(f.pixel(5, 5), k_white);
    EXPECT_EQ(call(root.get(), u"appendChild", {obj(rect)}).object().get(), rect.get());
    EXPECT_EQ(f.pixel(5, 5), k_red);
    EXPECT_EQ(f.pixel(30, 30), k_white);

    // An attribute change repaints.
    call(rect.get(), u"setAttribute", {var::str(u"fill"), var::str(u"blue")});
    EXPECT_EQ(f.pixel(5, 5), k_blue);
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"fill")}).text(), u"blue");
    call(rect.get(), u"setAttribute", {var::str(u"width"), var::i4(40)});
    EXPECT_EQ(f.pixel(30, 5), k_blue);

    // A deep clone placed before the original, moved and recoloured.
    const com_ptr<IDispatchEx> copy = call_object(rect.get(), u"cloneNode", {var::boolean(true)});
    ASSERT_TRUE(copy);
    EXPECT_FALSE(get_object(copy.get(), u"parentNode"));
    call(copy.get(), u"setAttribute", {var::str(u"y"), var::str(u"25")});
    call(copy.get(), u"setAttribute", {var::str(u"fill"), var::str(u"green")});
    EXPECT_EQ(f.pixel(5, 30), k_white);
    call(root.get(), u"insertBefore", {obj(copy), obj(rect)});
    EXPECT_EQ(f.pixel(5, 30), k_green);
    EXPECT_EQ(get_object(root.get(), u"firstChild").get(), copy.get());
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"y")}).text(), u"");

    // Removal takes it off the picture; the object stays usable.
    call(root.get(), u"removeChild", {obj(rect)});
    EXPECT_EQ(f.pixel(5, 5), k_white);
    EXPECT_EQ(f.pixel(5, 30), k_green);
    call(root.get(), u"appendChild", {obj(rect)});
    EXPECT_EQ(f.pixel(5, 5), k_blue);
}

TEST(DomCore, ExceptionsReachTheCaller)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    struct failing {
        IDispatchEx* object;
        const char16_t* member;
        std::vector<var> args;
        std::uint16_t code;
    };
    const failing cases[] = {
        {group.get(), u"appendChild", {obj(group)}, 3},
        {rect.get(), u"appendChild", {obj(root)}, 3},
        {root.get(), u"removeChild", {obj(rect)}, 8},
        {root.get(), u"insertBefore", {obj(f.by_id(u"t")), obj(rect)}, 8},
        {rect.get(), u"setAttribute", {var::str(u"1a"), var::str(u"v")}, 5},
        {rect.get(), u"setAttributeNS", {var::null(), var::str(u"p:q"), var::str(u"v")}, 14},
        {rect.get(), u"setAttributeNS", {var::str(u"urn:x"), var::str(u"xml:q"), var::str(u"v")}, 14},
        {f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"a b")}, 5},
        {f.document.get(), u"createElement", {var::str(u"<")}, 5},
        {f.document.get(), u"createEntityReference", {var::str(u"x")}, 9},
        {f.document.get(), u"adoptNode", {obj(f.document)}, 9},
        {f.document.get(), u"appendChild", {obj(call_object(f.document.get(), u"createElement", {var::str(u"g")}))}, 3},
        {rect.get(), u"getFeature", {var::str(u"Core"), var::str(u"3.0")}, 9},
    };
    for (const failing& c : cases) {
        const result r = call(c.object, c.member, c.args);
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << std::string(c.member, c.member + std::u16string_view(c.member).size());
        EXPECT_EQ(r.scode, static_cast<SCODE>(0x80010000u | c.code));
        EXPECT_FALSE(r.description.empty());
    }
    const result doctype = get(f.document.get(), u"doctype");
    EXPECT_EQ(doctype.scode, static_cast<SCODE>(0x80010009u));
    EXPECT_EQ(doctype.description, u"Operation not supported by implementation");
    // Nothing moved.
    EXPECT_EQ(get_object(rect.get(), u"parentNode").get(), group.get());
    EXPECT_EQ(get_object(group.get(), u"parentNode").get(), root.get());
}

TEST(DomCore, NullAndWrongArgumentsAreHarmless)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> list = get_object(root.get(), u"childNodes");
    for (const char16_t* member : {u"appendChild", u"removeChild", u"insertBefore", u"replaceChild"}) {
        for (const std::vector<var>& args : {std::vector<var>{}, std::vector<var>{var::null()},
                                             std::vector<var>{var::str(u"x"), var::i4(3)},
                                             std::vector<var>{obj(list)}}) {
            const result r = call(root.get(), member, args);
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_NE(r.value.v.vt, VT_DISPATCH);
        }
    }
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 3u);
    EXPECT_EQ(call(root.get(), u"getAttribute", {var::str(u"nope")}).text(), u"");
    EXPECT_EQ(call(root.get(), u"getAttribute", {var::null()}).value.v.vt, VT_NULL);
    EXPECT_FALSE(call_object(f.document.get(), u"getElementById", {var::str(u"")}));
    EXPECT_FALSE(call_object(f.document.get(), u"createElement", {}));
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // replaceChild(x, x) changes nothing.
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    EXPECT_EQ(call_object(group.get(), u"replaceChild", {obj(rect), obj(rect)}).get(), rect.get());
    EXPECT_EQ(get_object(rect.get(), u"parentNode").get(), group.get());
}

TEST(DomCore, NodesOfAnotherEngineAreRefused)
{
    dom_fixture a(k_document);
    dom_fixture b(k_document);
    const com_ptr<IDispatchEx> root_a = get_object(a.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> rect_b = b.by_id(u"r");
    const result r = call(root_a.get(), u"appendChild", {obj(rect_b)});
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(r.scode, static_cast<SCODE>(0x80010004u));
    EXPECT_EQ(get_object(rect_b.get(), u"parentNode").get(), b.by_id(u"group").get());
}

TEST(DomCore, RemovingTheDocumentElementAndAddingAnother)
{
    dom_fixture f(k_document);
    EXPECT_EQ(f.pixel(5, 5), k_red);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    EXPECT_EQ(call(f.document.get(), u"removeChild", {obj(root)}).hr, S_OK);
    EXPECT_FALSE(get_object(f.document.get(), u"documentElement"));
    EXPECT_EQ(f.pixel(5, 5), k_white);
    // The document takes a new root, and the old one again after it left.
    const com_ptr<IDispatchEx> other =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"svg")});
    EXPECT_EQ(call(f.document.get(), u"appendChild", {obj(other)}).hr, S_OK);
    EXPECT_EQ(get_object(f.document.get(), u"documentElement").get(), other.get());
    call(f.document.get(), u"replaceChild", {obj(root), obj(other)});
    EXPECT_EQ(get_object(f.document.get(), u"documentElement").get(), root.get());
    EXPECT_EQ(f.pixel(5, 5), k_red);
}

} // namespace
} // namespace morvane
