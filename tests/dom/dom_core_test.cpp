/*
 * Exercises the scripting DOM over an SVG document through IDispatchEx calls made with the
 * dom_fixture helpers, which resolve members by name and return hr, scode, description and value.
 * The tests cover navigation and wrapper identity, live node lists, mutation checked against
 * rendered pixels through f.pixel, DOM exceptions surfacing as DISP_E_EXCEPTION with the code in
 * the low bits of 0x80010000, and tolerance of bad arguments. They also cover refusal of nodes
 * from another engine, attributes, character data, cloning, configuration and wrapper lifetime.
 * Each TEST builds its own fixture, so no state carries from one test to the next.
 */
#include "dom/dom_core.h"

#include <gtest/gtest.h>

#include "dom_test_util.h"

namespace morvane {
namespace {

using namespace morvane::test;

// The root holds three child nodes (g, the comment and text) with no whitespace text between tags,
// and four SVG elements in all; the red 10 by 10 rect at the origin makes pixel (5,5) red.
constexpr char k_document[] =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' height='40'>"
    "<g id='group'><rect id='r' x='0' y='0' width='10' height='10' fill='red'/></g>"
    "<!--note--><text id='t'>hi</text></svg>";

// Shorthand that reads nodeName through the dispatch helpers.
std::u16string name_of(const com_ptr<IDispatchEx>& node) { return get_text(node.get(), u"nodeName"); }

TEST(DomCore, DocumentAndNavigation)
{
    dom_fixture f(k_document);
    ASSERT_TRUE(f.document);
    EXPECT_EQ(get_text(f.document.get(), u"nodeName"), u"#document");
    EXPECT_EQ(get(f.document.get(), u"nodeType").value.v.uiVal, 9);
    // SVG documents and elements are wrapped by the SVG DOM's classes.
    EXPECT_EQ(invoke_id(f.document.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object SVGDocument]");
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    ASSERT_TRUE(root);
    EXPECT_EQ(name_of(root), u"svg");
    EXPECT_EQ(get_text(root.get(), u"tagName"), u"svg");
    EXPECT_EQ(get_text(root.get(), u"namespaceURI"), k_svg_ns);
    EXPECT_EQ(get_text(root.get(), u"localName"), u"svg");
    // An unprefixed element reports its prefix as VT_NULL rather than as an empty string.
    EXPECT_EQ(get(root.get(), u"prefix").value.v.vt, VT_NULL);
    EXPECT_EQ(invoke_id(root.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object SVGSVGElement]");

    // One wrapper per node: the same object comes back every time.
    const com_ptr<IDispatchEx> group = get_object(root.get(), u"firstChild");
    // Getting the node by navigation and getting it by id give the same pointer, so wrappers are
    // cached per node.
    EXPECT_EQ(group.get(), f.by_id(u"group").get());
    EXPECT_EQ(call(group.get(), u"isSameNode", {obj(f.by_id(u"group"))}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get_object(group.get(), u"parentNode").get(), root.get());
    EXPECT_EQ(get_object(root.get(), u"parentNode").get(), f.document.get());
    // The document has no parent; get_object then yields an empty pointer.
    EXPECT_FALSE(get_object(f.document.get(), u"parentNode"));
    EXPECT_EQ(get_object(group.get(), u"ownerDocument").get(), f.document.get());

    // Siblings skip attributes and model records; comments and text are nodes.
    const com_ptr<IDispatchEx> comment = get_object(group.get(), u"nextSibling");
    // The comment sits between g and text because the markup has no whitespace text nodes around
    // it.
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
    // textContent gathers text descendants only, so the comment "note" is left out and the result
    // is "hi".
    EXPECT_EQ(get_text(root.get(), u"textContent"), u"hi");
    EXPECT_EQ(call(root.get(), u"hasChildNodes").value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(chars.get(), u"hasChildNodes").value.v.boolVal, VARIANT_FALSE);
    // True because the root carries xmlns, width and height attributes.
    EXPECT_EQ(call(root.get(), u"hasAttributes").value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get_text(f.document.get(), u"documentURI"), u"file:///t/doc.svg");
}

TEST(DomCore, ChildNodesIsLiveAndCached)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> list = get_object(root.get(), u"childNodes");
    // Getting childNodes twice returns the same list object, and the list is live: 3, then 4 after
    // the append, then 3 again after the removal.
    EXPECT_EQ(list.get(), get_object(root.get(), u"childNodes").get());
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 3u);
    const com_ptr<IDispatchEx> made =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"circle")});
    call(root.get(), u"appendChild", {obj(made)});
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 4u);
    EXPECT_EQ(call_object(list.get(), u"item", {var::i4(3)}).get(), made.get());
    // Only indices from 0 to length minus 1 give a node; with length 4, both -1 and 4 come back
    // null.
    EXPECT_FALSE(call_object(list.get(), u"item", {var::i4(-1)}));
    EXPECT_FALSE(call_object(list.get(), u"item", {var::i4(4)}));
    call(root.get(), u"removeChild", {obj(made)});
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 3u);

    const com_ptr<IDispatchEx> rects = call_object(f.document.get(), u"getElementsByTagName", {var::str(u"rect")});
    EXPECT_EQ(get(rects.get(), u"length").value.v.ulVal, 1u);
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    // Appending a shallow clone of the rect raises the live tag-name list from 1 to 2 without
    // fetching it again.
    call(group.get(), u"appendChild", {obj(call_object(f.by_id(u"r").get(), u"cloneNode", {var::boolean(false)}))});
    EXPECT_EQ(get(rects.get(), u"length").value.v.ulVal, 2u);
    const com_ptr<IDispatchEx> all =
        call_object(f.document.get(), u"getElementsByTagNameNS", {var::str(k_svg_ns), var::str(u"*")});
    // Counts svg, g, rect, text and the cloned rect, giving 5; comment and text nodes are not
    // elements.
    EXPECT_EQ(get(all.get(), u"length").value.v.ulVal, 5u);
}

TEST(DomCore, BuildADocumentAndSeeItDrawn)
{
    dom_fixture f("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'/>");
    // An empty svg draws nothing, so the sampled pixel stays white.
    EXPECT_EQ(f.pixel(5, 5), k_white);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> rect =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"rect")});
    ASSERT_TRUE(rect);
    EXPECT_EQ(invoke_id(rect.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object SVGRectElement]");
    // Each attribute is set with a null namespace, and every call must return S_OK.
    for (const auto& [name, value] : {std::pair{u"width", u"20"}, std::pair{u"height", u"20"},
                                      std::pair{u"fill", u"red"}})
        EXPECT_EQ(call(rect.get(), u"setAttributeNS", {var::null(), var::str(name), var::str(value)}).hr, S_OK);
    // Not in the document yet: nothing drawn.
    EXPECT_EQ(f.pixel(5, 5), k_white);
    EXPECT_EQ(call(root.get(), u"appendChild", {obj(rect)}).object().get(), rect.get());
    // The 20 by 20 rect at the origin covers (5,5) but not (30,30).
    EXPECT_EQ(f.pixel(5, 5), k_red);
    EXPECT_EQ(f.pixel(30, 30), k_white);

    // An attribute change repaints.
    call(rect.get(), u"setAttribute", {var::str(u"fill"), var::str(u"blue")});
    EXPECT_EQ(f.pixel(5, 5), k_blue);
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"fill")}).text(), u"blue");
    // The width is passed as an integer variant rather than a string, and after it the rect
    // reaches (30,5).
    call(rect.get(), u"setAttribute", {var::str(u"width"), var::i4(40)});
    EXPECT_EQ(f.pixel(30, 5), k_blue);

    // A deep clone placed before the original, moved and recoloured.
    const com_ptr<IDispatchEx> copy = call_object(rect.get(), u"cloneNode", {var::boolean(true)});
    // A deep clone keeps the attributes (width 40, blue) but starts with no parent, so it is not
    // drawn.
    ASSERT_TRUE(copy);
    EXPECT_FALSE(get_object(copy.get(), u"parentNode"));
    call(copy.get(), u"setAttribute", {var::str(u"y"), var::str(u"25")});
    call(copy.get(), u"setAttribute", {var::str(u"fill"), var::str(u"green")});
    // The copy is moved to y 25 but is still detached, so (5,30) stays white until insertBefore
    // places it.
    EXPECT_EQ(f.pixel(5, 30), k_white);
    call(root.get(), u"insertBefore", {obj(copy), obj(rect)});
    EXPECT_EQ(f.pixel(5, 30), k_green);
    // insertBefore put the copy ahead of the original, so it becomes the first child.
    EXPECT_EQ(get_object(root.get(), u"firstChild").get(), copy.get());
    // The original never had y; changing the copy leaves it untouched, and a missing attribute
    // reads as an empty string.
    EXPECT_EQ(call(rect.get(), u"getAttribute", {var::str(u"y")}).text(), u"");

    // Removal takes it off the picture; the object stays usable.
    call(root.get(), u"removeChild", {obj(rect)});
    // Only the original covered (5,5); the copy at y 25 still shows green at (5,30).
    EXPECT_EQ(f.pixel(5, 5), k_white);
    EXPECT_EQ(f.pixel(5, 30), k_green);
    call(root.get(), u"appendChild", {obj(rect)});
    // The removed object can be appended again and draws where it was before.
    EXPECT_EQ(f.pixel(5, 5), k_blue);
}

TEST(DomCore, ExceptionsReachTheCaller)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // One call expected to fail: the target object, the member, its arguments and the code
    // expected in the low bits of the scode.
    struct failing {
        IDispatchEx* object;
        const char16_t* member;
        std::vector<var> args;
        std::uint16_t code;
    };
    // Code 3 covers an append that would put a node inside itself, an ancestor inside its
    // descendant, or a second element under the document. Code 8 covers a node passed as child or
    // reference that is not a child of the target, including Attr nodes. Codes 5 and 14 cover bad
    // names and bad prefix and namespace pairs.
    const failing cases[] = {
        {group.get(), u"appendChild", {obj(group)}, 3},
        {rect.get(), u"appendChild", {obj(root)}, 3},
        {root.get(), u"removeChild", {obj(rect)}, 8},
        {root.get(), u"insertBefore", {obj(f.by_id(u"t")), obj(rect)}, 8},
        {rect.get(), u"insertBefore", {obj(f.by_id(u"t")), obj(call_object(rect.get(), u"getAttributeNode", {var::str(u"fill")}))}, 8},
        {root.get(), u"replaceChild", {obj(f.by_id(u"t")), obj(call_object(root.get(), u"getAttributeNode", {var::str(u"width")}))}, 8},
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
        // The member name goes in the message so a failing case can be told apart.
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << std::string(c.member, c.member + std::u16string_view(c.member).size());
        EXPECT_EQ(r.scode, static_cast<SCODE>(0x80010000u | c.code));
        // Each failure must also carry a non-empty description text.
        EXPECT_FALSE(r.description.empty());
    }
    const result doctype = get(f.document.get(), u"doctype");
    // Reading doctype fails with code 9 and this fixed description rather than returning null.
    EXPECT_EQ(doctype.scode, static_cast<SCODE>(0x80010009u));
    EXPECT_EQ(doctype.description, u"Operation not supported by implementation");
    // Nothing moved.
    EXPECT_EQ(get_object(rect.get(), u"parentNode").get(), group.get());
    // None of the failed calls moved anything: rect is still under group and group is still under
    // root.
    EXPECT_EQ(get_object(group.get(), u"parentNode").get(), root.get());
}

TEST(DomCore, NullAndWrongArgumentsAreHarmless)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> list = get_object(root.get(), u"childNodes");
    // Every mutation member is called with no arguments, a null, a string and an integer, or a
    // NodeList in place of a node. Each call must return S_OK with no node as result, and so
    // changes nothing.
    for (const char16_t* member : {u"appendChild", u"removeChild", u"insertBefore", u"replaceChild"}) {
        for (const std::vector<var>& args : {std::vector<var>{}, std::vector<var>{var::null()},
                                             std::vector<var>{var::str(u"x"), var::i4(3)},
                                             std::vector<var>{obj(list)}}) {
            const result r = call(root.get(), member, args);
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_NE(r.value.v.vt, VT_DISPATCH);
        }
    }
    // Still three children, which confirms that none of those calls changed the tree.
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 3u);
    // An attribute that does not exist reads as an empty string, while a null name yields VT_NULL.
    EXPECT_EQ(call(root.get(), u"getAttribute", {var::str(u"nope")}).text(), u"");
    EXPECT_EQ(call(root.get(), u"getAttribute", {var::null()}).value.v.vt, VT_NULL);
    // An empty id and a missing tag name both yield no object instead of an exception.
    EXPECT_FALSE(call_object(f.document.get(), u"getElementById", {var::str(u"")}));
    EXPECT_FALSE(call_object(f.document.get(), u"createElement", {}));
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // replaceChild(x, x) changes nothing.
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    // Replacing a node with itself returns it and leaves it under the same parent.
    EXPECT_EQ(call_object(group.get(), u"replaceChild", {obj(rect), obj(rect)}).get(), rect.get());
    EXPECT_EQ(get_object(rect.get(), u"parentNode").get(), group.get());
}

TEST(DomCore, NodesOfAnotherEngineAreRefused)
{
    // Two fixtures give two separate engines over the same markup.
    dom_fixture a(k_document);
    dom_fixture b(k_document);
    const com_ptr<IDispatchEx> root_a = get_object(a.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> rect_b = b.by_id(u"r");
    const result r = call(root_a.get(), u"appendChild", {obj(rect_b)});
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    // Appending a node from the other engine fails with code 4, and the node stays where it was in
    // its own document.
    EXPECT_EQ(r.scode, static_cast<SCODE>(0x80010004u));
    EXPECT_EQ(get_object(rect_b.get(), u"parentNode").get(), b.by_id(u"group").get());
}

TEST(DomCore, RemovingTheDocumentElementAndAddingAnother)
{
    dom_fixture f(k_document);
    EXPECT_EQ(f.pixel(5, 5), k_red);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    // The document element can be removed with S_OK; documentElement then reads null and nothing
    // is drawn.
    EXPECT_EQ(call(f.document.get(), u"removeChild", {obj(root)}).hr, S_OK);
    EXPECT_FALSE(get_object(f.document.get(), u"documentElement"));
    EXPECT_EQ(f.pixel(5, 5), k_white);
    // The document takes a new root, and the old one again after it left.
    const com_ptr<IDispatchEx> other =
        call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"svg")});
    // With no element left under the document, appending a new svg is accepted and it becomes
    // documentElement.
    EXPECT_EQ(call(f.document.get(), u"appendChild", {obj(other)}).hr, S_OK);
    EXPECT_EQ(get_object(f.document.get(), u"documentElement").get(), other.get());
    call(f.document.get(), u"replaceChild", {obj(root), obj(other)});
    // replaceChild puts the old root back in place of the new one, and its red rect is drawn
    // again.
    EXPECT_EQ(get_object(f.document.get(), u"documentElement").get(), root.get());
    EXPECT_EQ(f.pixel(5, 5), k_red);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

using namespace morvane::test;

// The rect carries id, width, height and fill, four attributes in all; use refers to it through a
// namespaced xlink:href.
constexpr char k_small[] =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' height='40'>"
    "<rect id='r' width='10' height='10' fill='red'/><use id='u' xlink:href='#r'/></svg>";

TEST(DomCoreMembers, AttributesAndAttrNodes)
{
    dom_fixture f(k_small);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> map = get_object(rect.get(), u"attributes");
    // The attributes map is cached: both gets return the same object.
    EXPECT_EQ(map.get(), get_object(rect.get(), u"attributes").get());
    EXPECT_EQ(get(map.get(), u"length").value.v.ulVal, 4u);
    const com_ptr<IDispatchEx> fill = call_object(map.get(), u"getNamedItem", {var::str(u"fill")});
    ASSERT_TRUE(fill);
    EXPECT_EQ(get_text(fill.get(), u"name"), u"fill");
    EXPECT_EQ(get_text(fill.get(), u"value"), u"red");
    // The Attr reports node type 2 and its owner element, but no parent node.
    EXPECT_EQ(get(fill.get(), u"nodeType").value.v.uiVal, 2);
    EXPECT_EQ(get_object(fill.get(), u"ownerElement").get(), rect.get());
    EXPECT_FALSE(get_object(fill.get(), u"parentNode"));
    // An attribute written without a prefix has no namespace, which reads as VT_NULL.
    EXPECT_EQ(get(fill.get(), u"namespaceURI").value.v.vt, VT_NULL);
    // specified is not available and fails with code 9.
    EXPECT_EQ(get(fill.get(), u"specified").scode, static_cast<SCODE>(0x80010009u));
    // Setting the Attr's value recolours the rectangle.
    EXPECT_EQ(f.pixel(5, 5), k_red);
    // Writing the Attr's value changes the element's attribute, and the rect is redrawn blue.
    put(fill.get(), u"value", var::str(u"blue"));
    EXPECT_EQ(f.pixel(5, 5), k_blue);
    // The id attribute knows it is one.
    EXPECT_EQ(get(call_object(rect.get(), u"getAttributeNode", {var::str(u"id")}).get(), u"isId").value.v.boolVal,
              VARIANT_TRUE);

    // Prefixed attributes by namespace.
    const com_ptr<IDispatchEx> use = f.by_id(u"u");
    const char16_t* xlink = u"http://www.w3.org/1999/xlink";
    // Namespaced lookups take the namespace URI plus the local name, and the Attr still reports
    // the prefix as written.
    EXPECT_EQ(call(use.get(), u"getAttributeNS", {var::str(xlink), var::str(u"href")}).text(), u"#r");
    EXPECT_EQ(call(use.get(), u"hasAttributeNS", {var::str(xlink), var::str(u"href")}).value.v.boolVal, VARIANT_TRUE);
    const com_ptr<IDispatchEx> href = call_object(use.get(), u"getAttributeNodeNS", {var::str(xlink), var::str(u"href")});
    EXPECT_EQ(get_text(href.get(), u"prefix"), u"xlink");
    EXPECT_EQ(get_text(href.get(), u"namespaceURI"), xlink);
    EXPECT_EQ(get_text(href.get(), u"localName"), u"href");
    call(use.get(), u"removeAttributeNS", {var::str(xlink), var::str(u"href")});
    // After removeAttributeNS, the same namespaced lookup reports the attribute as absent.
    EXPECT_EQ(call(use.get(), u"hasAttributeNS", {var::str(xlink), var::str(u"href")}).value.v.boolVal, VARIANT_FALSE);

    // An attribute node moves from nowhere to an element, and not twice.
    const com_ptr<IDispatchEx> width = call_object(f.document.get(), u"createAttribute", {var::str(u"width")});
    // createAttribute yields an Attr with no owner; its value is set before it is attached.
    put(width.get(), u"value", var::str(u"30"));
    const result replaced = call(rect.get(), u"setAttributeNode", {obj(width)});
    EXPECT_EQ(replaced.hr, S_OK);
    // setAttributeNode returns the Attr it replaced, which still holds the old width of 10.
    EXPECT_EQ(get_text(replaced.object().get(), u"value"), u"10");
    // The new width of 30 makes the rect, already blue, reach (25,5).
    EXPECT_EQ(f.pixel(25, 5), k_blue);
    // An Attr owned by rect cannot be set on use as well (code 0xA, that is 10); removing it from
    // use, which does not own it, fails with code 8.
    EXPECT_EQ(call(use.get(), u"setAttributeNode", {obj(width)}).scode, static_cast<SCODE>(0x8001000Au));
    EXPECT_EQ(call(use.get(), u"removeAttributeNode", {obj(width)}).scode, static_cast<SCODE>(0x80010008u));
    // Removing it from its real owner returns the same Attr and clears its ownerElement.
    EXPECT_EQ(call_object(rect.get(), u"removeAttributeNode", {obj(width)}).get(), width.get());
    EXPECT_FALSE(get_object(width.get(), u"ownerElement"));
    // removeNamedItem fails with code 8 for a name that is missing, while a present name is
    // removed.
    EXPECT_EQ(call(map.get(), u"removeNamedItem", {var::str(u"nope")}).scode, static_cast<SCODE>(0x80010008u));
    call(map.get(), u"removeNamedItem", {var::str(u"fill")});
    EXPECT_EQ(call(rect.get(), u"hasAttribute", {var::str(u"fill")}).value.v.boolVal, VARIANT_FALSE);
}

TEST(DomCoreMembers, CharacterDataAndText)
{
    dom_fixture f(k_small);
    const com_ptr<IDispatchEx> text = call_object(f.document.get(), u"createTextNode", {var::str(u"hello")});
    // Trace of the edits: "hello" becomes "hello world", then ">hello world", then ">ello world",
    // and finally "Jello world", 11 units long.
    EXPECT_EQ(get(text.get(), u"length").value.v.ulVal, 5u);
    call(text.get(), u"appendData", {var::str(u" world")});
    call(text.get(), u"insertData", {var::i4(0), var::str(u">")});
    call(text.get(), u"deleteData", {var::i4(1), var::i4(1)});
    call(text.get(), u"replaceData", {var::i4(0), var::i4(1), var::str(u"J")});
    EXPECT_EQ(get_text(text.get(), u"data"), u"Jello world");
    // A count that runs past the end is cut at the end: offset 6 and count 100 give "world".
    EXPECT_EQ(call(text.get(), u"substringData", {var::i4(6), var::i4(100)}).text(), u"world");
    // A negative offset, an offset of 12 past the length of 11, and a negative count each fail
    // with code 1.
    for (const std::vector<var>& args : {std::vector<var>{var::i4(-1), var::i4(1)},
                                         std::vector<var>{var::i4(12), var::i4(1)},
                                         std::vector<var>{var::i4(0), var::i4(-2)}})
        EXPECT_EQ(call(text.get(), u"substringData", args).scode, static_cast<SCODE>(0x80010001u));

    const com_ptr<IDispatchEx> group = call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(u"g")});
    call(group.get(), u"appendChild", {obj(text)});
    // splitText(5) keeps "Jello" and inserts " world" as the next sibling, which needs the text to
    // have a parent; hence the append to group first.
    const com_ptr<IDispatchEx> tail = call_object(text.get(), u"splitText", {var::i4(5)});
    EXPECT_EQ(get_text(text.get(), u"data"), u"Jello");
    EXPECT_EQ(get_text(tail.get(), u"data"), u" world");
    EXPECT_EQ(get_object(text.get(), u"nextSibling").get(), tail.get());
    // wholeText joins the adjacent text siblings back into "Jello world".
    EXPECT_EQ(get_text(text.get(), u"wholeText"), u"Jello world");
    call(group.get(), u"appendChild", {obj(call_object(f.document.get(), u"createTextNode", {var::str(u"")}))});
    // The appended empty text node makes three children; normalize merges adjacent text and drops
    // empty nodes, leaving one.
    EXPECT_EQ(get(get_object(group.get(), u"childNodes").get(), u"length").value.v.ulVal, 3u);
    call(group.get(), u"normalize");
    EXPECT_EQ(get(get_object(group.get(), u"childNodes").get(), u"length").value.v.ulVal, 1u);
    EXPECT_EQ(get_text(group.get(), u"textContent"), u"Jello world");
    // Writing textContent replaces the children with one text node holding the new string.
    put(group.get(), u"textContent", var::str(u"new"));
    EXPECT_EQ(get_text(get_object(group.get(), u"firstChild").get(), u"nodeValue"), u"new");

    const com_ptr<IDispatchEx> pi =
        call_object(f.document.get(), u"createProcessingInstruction", {var::str(u"xml-stylesheet"), var::str(u"a")});
    // A processing instruction reports its target as nodeName, and its data can be written.
    EXPECT_EQ(get_text(pi.get(), u"target"), u"xml-stylesheet");
    put(pi.get(), u"data", var::str(u"b"));
    EXPECT_EQ(get_text(pi.get(), u"data"), u"b");
    EXPECT_EQ(get_text(pi.get(), u"nodeName"), u"xml-stylesheet");
    const com_ptr<IDispatchEx> cdata = call_object(f.document.get(), u"createCDATASection", {var::str(u"<x>")});
    EXPECT_EQ(get_text(cdata.get(), u"nodeName"), u"#cdata-section");
    // CDATA sections have their own nodeName and their own string form, distinct from plain text.
    EXPECT_EQ(invoke_id(cdata.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), u"[object CDATASection]");
    // Children of text are refused.
    EXPECT_EQ(call(text.get(), u"appendChild", {obj(cdata)}).scode, static_cast<SCODE>(0x80010003u));
}

TEST(DomCoreMembers, ClonesFragmentsAndComparison)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    const com_ptr<IDispatchEx> copy = call_object(root.get(), u"cloneNode", {var::boolean(true)});
    // A deep clone is equal but not the same node; a shallow clone copies the attributes (width
    // 40) but not the children, so it is not equal.
    EXPECT_EQ(call(copy.get(), u"isEqualNode", {obj(root)}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(copy.get(), u"isSameNode", {obj(root)}).value.v.boolVal, VARIANT_FALSE);
    const com_ptr<IDispatchEx> shallow = call_object(root.get(), u"cloneNode", {var::boolean(false)});
    EXPECT_EQ(call(shallow.get(), u"hasChildNodes").value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(shallow.get(), u"isEqualNode", {obj(root)}).value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(shallow.get(), u"getAttribute", {var::str(u"width")}).text(), u"40");

    // Positions: 2 preceding, 4 following, 8 contains, 16 contained by.
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> text = f.by_id(u"t");
    // rect comes before text, so text follows (4) and, seen from text, rect precedes (2).
    EXPECT_EQ(call(rect.get(), u"compareDocumentPosition", {obj(text)}).value.v.uiVal, 4);
    EXPECT_EQ(call(text.get(), u"compareDocumentPosition", {obj(rect)}).value.v.uiVal, 2);
    // root contains rect and comes before it, giving 8 | 2 = 10; seen from root, rect is contained
    // and follows, giving 16 | 4 = 20.
    EXPECT_EQ(call(rect.get(), u"compareDocumentPosition", {obj(root)}).value.v.uiVal, 8 | 2);
    EXPECT_EQ(call(root.get(), u"compareDocumentPosition", {obj(rect)}).value.v.uiVal, 16 | 4);
    // The deep copy has no parent; only the lowest bit of the result is checked.
    EXPECT_EQ(call(rect.get(), u"compareDocumentPosition", {obj(copy)}).value.v.uiVal & 1, 1);

    // A fragment gives its children away in order.
    const com_ptr<IDispatchEx> fragment = call_object(f.document.get(), u"createDocumentFragment", {});
    for (const char16_t* name : {u"circle", u"ellipse"})
        call(fragment.get(), u"appendChild",
             {obj(call_object(f.document.get(), u"createElementNS", {var::str(k_svg_ns), var::str(name)}))});
    // Elements created by the document belong to it even while they sit in a fragment.
    EXPECT_EQ(get_object(get_object(fragment.get(), u"firstChild").get(), u"ownerDocument").get(), f.document.get());
    // Inserting the fragment moves circle, then ellipse, ahead of rect in that order and leaves
    // the fragment empty.
    call(group.get(), u"insertBefore", {obj(fragment), obj(rect)});
    EXPECT_EQ(call(fragment.get(), u"hasChildNodes").value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(get_text(get_object(group.get(), u"firstChild").get(), u"localName"), u"circle");
    EXPECT_EQ(get_text(get_object(rect.get(), u"previousSibling").get(), u"localName"), u"ellipse");

    // Namespaces looked up through the elements.
    EXPECT_EQ(call(rect.get(), u"lookupNamespaceURI", {var::null()}).text(), k_svg_ns);
    // A null prefix resolves to the default namespace declared on the root, which rect inherits.
    EXPECT_EQ(call(rect.get(), u"isDefaultNamespace", {var::str(k_svg_ns)}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(rect.get(), u"isSupported", {var::str(u"Core"), var::str(u"2.0")}).value.v.boolVal, VARIANT_TRUE);
    const com_ptr<IDispatchEx> implementation = get_object(f.document.get(), u"implementation");
    // hasFeature is queried on the implementation object, which is cached like the other wrappers.
    EXPECT_EQ(call(implementation.get(), u"hasFeature", {var::str(u"XML"), var::str(u"3.0")}).value.v.boolVal,
              VARIANT_FALSE);
    EXPECT_EQ(implementation.get(), get_object(f.document.get(), u"implementation").get());

    // prefix rules.
    EXPECT_EQ(put(rect.get(), u"prefix", var::str(u"svg")).hr, S_OK);
    // Setting the prefix changes tagName to the prefixed form; a null prefix restores "rect".
    EXPECT_EQ(get_text(rect.get(), u"tagName"), u"svg:rect");
    // "xml" is refused with code 14 because the element's namespace is SVG, and a name with a
    // space is refused with code 5.
    EXPECT_EQ(put(rect.get(), u"prefix", var::str(u"xml")).scode, static_cast<SCODE>(0x8001000Eu));
    EXPECT_EQ(put(rect.get(), u"prefix", var::str(u"a b")).scode, static_cast<SCODE>(0x80010005u));
    put(rect.get(), u"prefix", var::null());
    EXPECT_EQ(get_text(rect.get(), u"tagName"), u"rect");
}

TEST(DomCoreMembers, Configuration)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> config = get_object(f.document.get(), u"domConfig");
    ASSERT_TRUE(config);
    // setParameter fails with code 9 for a known name that cannot take the value, and with code 8
    // for an unknown name.
    EXPECT_EQ(call(config.get(), u"setParameter", {var::str(u"validate"), var::boolean(true)}).scode,
              static_cast<SCODE>(0x80010009u));
    EXPECT_EQ(call(config.get(), u"setParameter", {var::str(u"nonsense"), var::boolean(true)}).scode,
              static_cast<SCODE>(0x80010008u));
    // A value of the wrong type is refused even for a parameter that can be set.
    EXPECT_EQ(call(config.get(), u"setParameter", {var::str(u"comments"), var::i4(0)}).scode,
              static_cast<SCODE>(0x80010009u)); // not a boolean
    EXPECT_EQ(call(config.get(), u"setParameter", {var::str(u"comments"), var::boolean(false)}).hr, S_OK);
    EXPECT_EQ(call(config.get(), u"getParameter", {var::str(u"comments")}).value.v.boolVal, VARIANT_FALSE);
    // Parameters that were never set report their defaults, as well-formed does here.
    EXPECT_EQ(call(config.get(), u"getParameter", {var::str(u"well-formed")}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(config.get(), u"canSetParameter", {var::str(u"infoset"), var::boolean(true)}).value.v.boolVal,
              VARIANT_TRUE);
    EXPECT_EQ(call(config.get(), u"canSetParameter", {var::str(u"error-handler"), var::str(u"x")}).value.v.boolVal,
              VARIANT_FALSE);
    EXPECT_EQ(call(config.get(), u"setParameter", {var::str(u"error-handler"), var::i4(1)}).scode,
              static_cast<SCODE>(0x80010009u));
    const com_ptr<IDispatchEx> names = get_object(config.get(), u"parameterNames");
    // Sixteen parameter names; item 0 is the first name and an index past the end yields VT_NULL.
    EXPECT_EQ(get(names.get(), u"length").value.v.ulVal, 16u);
    EXPECT_EQ(call(names.get(), u"contains", {var::str(u"error-handler")}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(names.get(), u"item", {var::i4(0)}).text(), u"canonical-form");
    EXPECT_EQ(call(names.get(), u"item", {var::i4(99)}).value.v.vt, VT_NULL);
    // normalizeDocument honours "comments".
    call(f.document.get(), u"normalizeDocument");
    const com_ptr<IDispatchEx> root = get_object(f.document.get(), u"documentElement");
    // With comments set to false, normalizeDocument drops the comment under the root, taking it
    // from three children to two.
    EXPECT_EQ(get(get_object(root.get(), u"childNodes").get(), u"length").value.v.ulVal, 2u);
}

TEST(DomCoreMembers, WrappersComeAndGo)
{
    dom_fixture f(k_document);
    dom::dom_implementation& dom = f.engine->dom();
    // Baseline count taken before any wrapper for rect is requested.
    const std::size_t base = dom.live_wrappers();
    {
        const com_ptr<IDispatchEx> rect = f.by_id(u"r");
        const com_ptr<IDispatchEx> list = get_object(rect.get(), u"childNodes");
        const com_ptr<IDispatchEx> parent = get_object(rect.get(), u"parentNode");
        const com_ptr<IDispatchEx> map = get_object(rect.get(), u"attributes");
        // With rect, its childNodes, its parent and its attributes held, the count is expected to
        // be exactly two above the baseline.
        EXPECT_EQ(dom.live_wrappers(), base + 2);
        // Expandos live as long as the object.
        EXPECT_EQ(dispid(rect.get(), u"mine", fdexNameEnsure), 30000);
        // The expando holds its value on the wrapper, and by_id returns that same wrapper while it
        // is held.
        put(rect.get(), u"mine", var::i4(3));
        EXPECT_EQ(get(f.by_id(u"r").get(), u"mine").value.v.lVal, 3);
    }
    // Released in whatever order the holders went: all forgotten.
    EXPECT_EQ(dom.live_wrappers(), base);
    // Once every holder has released, the count returns to the baseline and a fresh wrapper for
    // rect no longer knows "mine", so expandos last only as long as their wrapper.
    EXPECT_EQ(dispid(f.by_id(u"r").get(), u"mine"), DISPID_UNKNOWN);
}

} // namespace
} // namespace morvane
