/*
 * Checks that CSS selectors from css_parser match elements held in storage_xml when they are seen
 * through css_storage_tree. The document helper parses an SVG string into a fresh storage with the
 * expat parser and finds elements by id. Each table case parses a selector, matches the first
 * selector of the list against the element and compares the result with the expected flag. A
 * selector that fails to parse counts as a case that must be expected not to match. The last
 * checks cover names as spelled with a prefix and the parent chain up to the document element.
 */
#include "css/css_storage_tree.h"

#include "css/css_parser.h"
#include "xml/parse_xml.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace morvane;
using namespace morvane::css;

namespace {

// Keeps the storage and the handle of the document parsed into it together, so one object serves
// both the match tree and the id lookups.
struct document {
    storage_xml storage;
    node_handle doc;

    explicit document(const std::string& xml)
    {
        storage.register_namespace(ns_uri_svg, ns_svg);
        doc = storage.create_document(u"file:///d/a.svg");
        std::istringstream in(xml);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
    }
    // Takes the parent() of what get_element_by_id returns; the loop below asserts that the handle
    // is valid before matching with it.
    node_handle by_id(const std::u16string& id) const { return storage.get_element_by_id(doc, id).parent(); }
};

TEST(CssStorageTree, SelectorsMatchStorageElements)
{
    document d("<svg xmlns='http://www.w3.org/2000/svg' xmlns:s='http://www.w3.org/2000/svg'>"
               "<g id='g' class='a b' xml:lang='EN-gb'><!-- c --><rect id='r' lang='en-US'/>"
               "<s:circle id='c'/></g><text id='t'/></svg>");
    css_storage_tree tree(d.storage);
    css_parser parser;
    struct test_case {
        const char16_t* selector;
        const char16_t* id;
        bool expected;
    } cases[] = {
        {u"#g", u"g", true},
        {u"g.b", u"g", true},
        {u":lang(en)", u"g", true},
        {u":lang(en)", u"r", false},
        {u"[lang|=en]", u"r", true},
        {u"g > rect:first-child", u"r", true},
        {u"rect + s|circle", u"c", false},
        {u"rect + s:circle", u"c", false},
        {u"circle", u"c", false},
        {u"svg g rect", u"r", true},
        {u"svg > rect", u"r", false},
        {u"g + text", u"t", true},
        {u"[class~=a]", u"g", true},
        {u"*", u"t", true},
    };
    // A selector that parse_selectors rejects is not matched at all; its case passes only when
    // expected is false.
    for (const auto& c : cases) {
        auto list = parser.parse_selectors(c.selector);
        if (!list) {
            // Builds the failure message by narrowing each UTF-16 unit to a char, which reads
            // correctly because every selector here is ASCII.
            EXPECT_FALSE(c.expected) << std::string(c.selector, c.selector + std::char_traits<char16_t>::length(c.selector));
            continue;
        }
        const node_handle e = d.by_id(c.id);
        ASSERT_TRUE(e.is_valid());
        // Only the first selector of the parsed list is matched, so each case string holds one
        // selector.
        EXPECT_EQ((*list)[0]->match(tree, css_storage_tree::of(e)), c.expected)
            << std::string(c.selector, c.selector + std::char_traits<char16_t>::length(c.selector));
    }
    // A prefixed element answers to its name as the document spelled it.
    EXPECT_TRUE(tree.has_name(css_storage_tree::of(d.by_id(u"c")), u"s:circle"));
    // The unprefixed local name is refused because has_name compares against the name as the
    // document spelled it.
    EXPECT_FALSE(tree.has_name(css_storage_tree::of(d.by_id(u"c")), u"circle"));
    EXPECT_EQ(tree.parent_element(css_storage_tree::of(d.by_id(u"g"))), css_storage_tree::of(d.storage.document_element(d.doc)));
    // The document element has no parent element, because the document node above it is not
    // reported as one.
    EXPECT_EQ(tree.parent_element(css_storage_tree::of(d.storage.document_element(d.doc))), nullptr);
}

} // namespace
