/*
 * Tests storage_xml, the node store behind parsed documents. It checks how names are classified
 * against per-namespace name tables and the namespace registry, and where children sit: records
 * first, then attributes, then content. It also covers the ID index and the notifications sent to
 * xml_storage_consumer objects, filtered by document, key and mask. Most tests build nodes
 * directly with the create_ calls on a vocab_storage, whose SVG slot carries a three-element
 * vocabulary, then read the result back through kinds, name identifiers and a recorder's log.
 * Invalid handles and refused operations are expected to return end() or false instead of changing
 * the tree.
 */
#include "xml/storage_xml.h"

#include "core/check.h"
#include "core/types_data.h"
#include "svg/svg_vocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// Element identifiers 1 to 3 and attribute identifiers 10 to 12; recorder lines such as #1 and #11
// refer to these.
constexpr name_entry k_test_elements[] = {{u"svg", 1}, {u"rect", 2}, {u"g", 3}};
constexpr name_entry k_test_attributes[] = {{u"x", 10}, {u"width", 11}, {u"id", 12}};
const name_table test_element_names(k_test_elements);
const name_table test_attribute_names(k_test_attributes);

// A storage with a small vocabulary in the SVG slot, as the SVG implementor
// would set it up.
struct vocab_storage : storage_xml {
    vocab_storage()
    {
        register_namespace(ns_uri_svg, ns_svg);
        set_name_tables(ns_svg, &test_element_names, &test_attribute_names);
    }
};

// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII names used in failure
// messages.
std::string utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Logs every notification as one line.
struct recorder : xml_storage_consumer {
    std::vector<std::string> log;
    // Builds lines such as inserted 52 ns5 #1 in 1: the first node's kind, its namespace and name
    // identifier when non-zero, the event code when non-zero, and the second node's kind when
    // there is one.
    std::string describe(const char* what, const storage_event& e)
    {
        std::string s = what;
        s += " " + std::to_string(e.first.kind);
        if (e.first.ns) s += " ns" + std::to_string(e.first.ns);
        if (e.first.name_id) s += " #" + std::to_string(e.first.name_id);
        if (e.code) s += " code" + std::to_string(e.code);
        if (e.second.kind) s += " in " + std::to_string(e.second.kind);
        return s;
    }
    void storage_cleared() override { log.push_back("cleared"); }
    void node_inserted(const storage_event& e) override { log.push_back(describe("inserted", e)); }
    void node_removing(const storage_event& e) override { log.push_back(describe("removing", e)); }
    void subtree_inserted(const storage_event& e) override { log.push_back(describe("subtree+", e)); }
    void subtree_removing(const storage_event& e) override { log.push_back(describe("subtree-", e)); }
    void attribute_changed(const storage_event& e) override { log.push_back(describe("attr", e)); }
    void character_data_changed(const storage_event& e) override
    {
        log.push_back(describe("chars", e) + " '" + utf8(e.old_text) + "'->'" + utf8(e.new_text) + "'");
    }
};

std::vector<std::uint8_t> kinds_of_children(node_handle n)
{
    std::vector<std::uint8_t> kinds;
    for (node_handle c = n.first_child(); c.node; c = c.next_sibling()) kinds.push_back(c->data.kind);
    return kinds;
}

// Counts check failures while count_check is installed as the check handler; the test resets it
// before use.
int failed_checks = 0;
void count_check(const check_failure&) { ++failed_checks; }

} // namespace

TEST(StorageXml, NameTablesFindEveryEntryAndNothingElse)
{
    // Enough names to fill several table sizes, some sharing long prefixes.
    std::vector<std::u16string> names;
    // Each name gets i % 7 x's, a letter from i % 26 and a character from i / 26, so all 300
    // differ while many share long prefixes; names[0] is name-A0 and names[1] is name-xB0.
    for (int i = 0; i < 300; ++i) names.push_back(u"name-" + std::u16string(i % 7, u'x') + char16_t(u'A' + i % 26) +
                                                  char16_t(u'0' + i / 26));
    std::vector<name_entry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({names[i], std::uint16_t(i + 1)});
    entries.push_back({names[5], 999}); // a repeated name keeps its first identifier
    entries.push_back({u"zero", 0});    // identifier 0 is no entry
    const name_table table(entries.data(), entries.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Identifiers are the 1-based input positions.
        EXPECT_EQ(table.find(names[i]), i + 1) << i;
        EXPECT_EQ(table.name_of(std::uint16_t(i + 1)), names[i]) << i;
    }
    // Probes close to real names: a strict prefix, an extra character, a different case and a
    // trailing space must all miss, as must the entry with identifier 0.
    for (std::u16string_view unknown : {u"", u"zero", u"name-", u"name-A", u"name-A00", u"Name-A0", u"name-A0 "})
        EXPECT_EQ(table.find(unknown), 0) << std::string(unknown.begin(), unknown.end());

    // A table of zero entries finds nothing, and a one-entry table finds only names[0].
    const name_table empty(entries.data(), 0);
    EXPECT_EQ(empty.find(u"name-A0"), 0);
    const name_table one(entries.data(), 1);
    EXPECT_EQ(one.find(names[0]), 1);
    EXPECT_EQ(one.find(names[1]), 0);
}

TEST(StorageXml, AttributesPrecedeContentWhateverTheOrderOfCreation)
{
    vocab_storage s;
    node_handle doc = s.create_document(u"file:///a.svg");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    s.create_text(svg, u"hi", 2);
    s.create_element(svg, u"rect", u"", ns_uri_svg, false);
    node_handle plain = s.create_attribute(svg, u"foo", u"", u"");
    node_handle known = s.create_attribute(svg, u"x", u"", u"");
    s.create_comment(svg, u"c");
    // Known and ID attributes (group 89) sort before other attributes (90).
    EXPECT_EQ(kinds_of_children(svg),
              (std::vector<std::uint8_t>{xt_attr_known, xt_attr_ns, xt_text, xt_element_known, xt_comment}));
    // plain was created before known, yet known comes first among the attributes.
    EXPECT_EQ(svg.first_child(), known);
    EXPECT_EQ(known.next_sibling(), plain);
}

TEST(StorageXml, KnownNamedAndIdNodes)
{
    vocab_storage s;
    node_handle doc = s.create_document(u"d");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    node_handle foreign = s.create_element(svg, u"thing", u"f", u"urn:other", false);
    node_handle svg_prefixed = s.create_element(svg, u"rect", u"s", ns_uri_svg, false);

    EXPECT_EQ(svg->data.kind, xt_element_known);
    EXPECT_EQ(svg->data.namespace_index(), ns_svg);
    EXPECT_EQ(svg->data.name_id(), 1);
    EXPECT_EQ(foreign->data.kind, xt_element_named);
    EXPECT_EQ(foreign->data.namespace_index(), 11); // first URI registered on demand
    EXPECT_EQ(s.get_qualified_name(foreign), u"f:thing");
    EXPECT_EQ(s.get_qualified_name(svg_prefixed), u"s:rect");
    EXPECT_EQ(s.get_local_name(svg_prefixed), u"rect");
    // has_name compares against the qualified name, so the prefixed element does not match its
    // bare local name, while * matches any name.
    EXPECT_TRUE(s.has_name(svg_prefixed, u"s:rect"));
    EXPECT_FALSE(s.has_name(svg_prefixed, u"rect"));
    EXPECT_TRUE(s.has_name(foreign, u"*"));

    struct case_ {
        node_handle owner;
        std::u16string_view local, prefix, uri;
        std::uint8_t kind, ns;
        std::uint16_t id;
        std::u16string qualified;
    } cases[] = {
        {svg, u"width", u"", u"", xt_attr_known, ns_svg, 11, u"width"},            // inherits the element's namespace
        {svg, u"id", u"", u"", xt_attr_known, ns_svg, 12, u"id"},                   // known to the vocabulary
        {svg, u"href", u"xlink", ns_uri_xlink, xt_attr_known, ns_xlink, 1, u"xlink:href"},
        {svg, u"lang", u"xml", ns_uri_xml, xt_attr_known, ns_xml, 2, u"xml:lang"},
        {svg, u"bogus", u"", u"", xt_attr_ns, ns_svg, 0, u"bogus"},
        {foreign, u"id", u"", u"", xt_id_attr_ns, 11, 0, u"id"},                   // unknown vocabulary: an ID
        {foreign, u"id", u"xml", ns_uri_xml, xt_id_attr_ns, ns_xml, 0, u"xml:id"},
        {foreign, u"a", u"p", u"urn:p", xt_attr_ns, 12, 0, u"p:a"},
    };
    // Each attribute must be found again by its qualified name, with false so that no new one is
    // created.
    for (const auto& c : cases) {
        node_handle a = s.create_attribute(c.owner, c.local, c.prefix, c.uri);
        ASSERT_TRUE(a.is_valid()) << utf8(c.qualified);
        EXPECT_EQ(a->data.kind, c.kind) << utf8(c.qualified);
        EXPECT_EQ(s.namespace_of(a, true), c.ns) << utf8(c.qualified);
        EXPECT_EQ(a->data.name_id(), c.id) << utf8(c.qualified);
        EXPECT_EQ(s.get_qualified_name(a), c.qualified);
        EXPECT_EQ(s.find_attribute(c.owner, c.qualified, false), a);
    }
    // A plain id on an element outside any vocabulary becomes an ID attribute with no namespace of
    // its own; asked with true, namespace_of gives the owner's index, 11.
    node_handle plain = s.create_plain_attribute(foreign, u"id");
    EXPECT_EQ(plain->data.kind, xt_id_attr);
    EXPECT_EQ(s.namespace_of(plain, false), 0);
    EXPECT_EQ(s.namespace_of(plain, true), 11);
    EXPECT_EQ(s.namespace_of(doc, false), ns_svg);
}

TEST(StorageXml, PlainAttributeOfKnownElementAdoptsItsVocabulary)
{
    vocab_storage s;
    node_handle doc = s.create_document(u"d");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    // Created by plain name on a known SVG element, the attribute is looked up in that element's
    // vocabulary and becomes known with width's identifier, 11.
    node_handle a = s.create_plain_attribute(svg, u"width");
    EXPECT_EQ(a->data.kind, xt_attr_known);
    EXPECT_EQ(a->data.name_id(), 11);
    EXPECT_EQ(s.find_attribute(svg, u"width", false), a);
    // height is not in the table, so the attribute created on lookup stays a plain xt_attr.
    node_handle created = s.find_attribute(svg, u"height", true);
    EXPECT_EQ(created->data.kind, xt_attr);
    s.remove(a); // back to its plain name when it leaves the element
    EXPECT_EQ(a->data.kind, xt_attr);
    EXPECT_EQ(s.get_qualified_name(a), u"width");
}

TEST(StorageXml, IdIndexFollowsValuesAndRemoval)
{
    vocab_storage s;
    node_handle doc = s.create_document(u"d");
    s.set_current_document(doc);
    node_handle root = s.create_element(doc, u"root", u"", u"urn:x", false);
    node_handle child = s.create_element(root, u"child", u"", u"urn:x", false);
    node_handle id = s.create_attribute(child, u"id", u"", u"");
    // Setting the value of an ID attribute enters it in the document's index; changing the value
    // moves the entry.
    s.set_attribute_value(id, u"one");
    EXPECT_EQ(s.get_element_by_id(doc, u"one"), id);
    // A null handle stands for the current document set above.
    EXPECT_EQ(s.get_element_by_id(node_handle(), u"one"), id); // current document
    s.set_attribute_value(id, u"two");
    EXPECT_EQ(s.get_element_by_id(doc, u"one"), s.end());
    EXPECT_EQ(s.get_element_by_id(doc, u"two"), id);

    node_handle other = s.create_document(u"e");
    // The index is kept per document, so another document does not see the entry.
    EXPECT_EQ(s.get_element_by_id(other, u"two"), s.end());

    // Removing an element drops its attributes' IDs from the index and leaves the element detached
    // at the top level, where a walk over top-level siblings still finds it.
    s.remove(child);
    EXPECT_EQ(s.get_element_by_id(doc, u"two"), s.end());
    EXPECT_EQ(child->parent, nullptr); // detached to the top level
    bool found = false;
    for (node_handle h = s.begin(); h != s.end(); h = h.next_sibling()) found |= h == child;
    EXPECT_TRUE(found);

    s.clear(); // no stale index entries survive the nodes they point to
    EXPECT_FALSE(s.current_document().is_valid());
    node_handle again = s.create_document(u"d");
    s.set_current_document(again);
    EXPECT_EQ(s.get_element_by_id(again, u"two"), s.end());
}

TEST(StorageXml, NotificationOrderAndFilters)
{
    vocab_storage s;
    recorder all, current, keyed;
    current.m_type = consumer_current_document;
    keyed.m_type = consumer_keyed;
    EXPECT_TRUE(s.add_consumer(&all));
    // Registering the same consumer twice is refused.
    EXPECT_FALSE(s.add_consumer(&all));
    s.add_consumer(&current);
    s.add_consumer(&keyed);

    node_handle doc = s.create_document(u"main");
    node_handle aux = s.create_document(u"aux");
    s.set_current_document(doc);
    // Keyed to the auxiliary document, this consumer gets nothing from operations on doc.
    keyed.m_key = aux.node;

    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, true);
    node_handle w = s.create_attribute(svg, u"width", u"", u"");
    s.set_attribute_value(w, u"10");
    s.set_attribute_value(w, u"10"); // unchanged: silent
    s.set_attribute_value(w, u"20");
    // Creating width sends an attribute change with code 1 on the element; setting its value sends
    // code 2 along with the value text's own events; the change from 10 to 20 sends a
    // character-data change before the second code 2; repeating 10 sends nothing.
    const std::vector<std::string> expected = {
        "inserted 52 ns5 #1 in 1",
        "subtree+ 52 ns5 #1 in 1",
        "inserted 65 ns5 #11 in 52",
        "subtree+ 65 ns5 #11 in 52",
        "attr 52 ns5 #1 code1 in 65",
        "inserted 41 in 65",
        "subtree+ 41 in 65",
        "attr 52 ns5 #1 code2 in 65",
        "chars 41 in 65 '10'->'20'",
        "attr 52 ns5 #1 code2 in 65",
    };
    // Text is content: it gets node_inserted but not subtree_inserted.
    std::vector<std::string> want = expected;
    // Index 6 is the subtree+ line of the value text.
    want.erase(want.begin() + 6);
    EXPECT_EQ(all.log, want);
    EXPECT_EQ(current.log, want);
    EXPECT_TRUE(keyed.log.empty());

    all.log.clear();
    current.log.clear();
    // aux is not current, so only the unfiltered and the keyed consumers hear of g, two lines
    // each.
    node_handle other = s.create_element(aux, u"g", u"", ns_uri_svg, true);
    EXPECT_EQ(all.log.size(), 2u);
    EXPECT_TRUE(current.log.empty()); // not the current document
    EXPECT_EQ(keyed.log.size(), 2u);  // its key is that document

    all.log.clear();
    s.create_text(other, u"t", 1);
    // Removal sends one removing line for svg, then subtree- for svg, its attribute and that
    // attribute's text, parents first.
    s.remove(svg);
    EXPECT_EQ(all.log, (std::vector<std::string>{
                           "inserted 41 in 52",
                           "removing 52 ns5 #1 in 1",
                           "subtree- 52 ns5 #1 in 1",
                           "subtree- 65 ns5 #11 in 52",
                           "subtree- 41 in 65",
                       }));

    all.log.clear();
    // reset(true) tells every consumer, filtered or not, that the storage was cleared; the keyed
    // consumer stays registered, as remove_consumer returning true shows.
    s.reset(true);
    EXPECT_EQ(all.log, (std::vector<std::string>{"cleared"}));
    EXPECT_EQ(current.log.back(), "cleared");
    EXPECT_TRUE(s.remove_consumer(&keyed));
}

TEST(StorageXml, ConsumersGetOnlyTheNotificationsTheyTake)
{
    struct mask_case {
        std::uint32_t mask;
        std::vector<std::string> kept; // first words of the lines a full consumer logs
    } cases[] = {
        {notify_node_inserted, {"inserted"}},
        {notify_node_removing, {"removing"}},
        {notify_subtree_inserted, {"subtree+"}},
        {notify_subtree_removing, {"subtree-"}},
        {notify_attribute_changed, {"attr"}},
        {notify_character_data_changed, {"chars"}},
        {notify_node_inserted | notify_attribute_changed, {"inserted", "attr"}},
        {0, {}},
    };
    // Each mask gets a fresh storage and both consumers see the same operations, so narrow's log
    // must be all's log filtered by first word, keeping the cleared line.
    for (const auto& c : cases) {
        vocab_storage s;
        recorder all, narrow;
        narrow.m_notifications = c.mask;
        s.add_consumer(&narrow);
        s.add_consumer(&all);
        node_handle doc = s.create_document(u"main");
        s.set_current_document(doc);
        node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, true);
        node_handle w = s.create_attribute(svg, u"width", u"", u"");
        s.set_attribute_value(w, u"10");
        s.set_attribute_value(w, u"20");
        s.create_text(svg, u"t", 1);
        s.remove(svg);
        s.reset(true); // always told
        std::vector<std::string> want;
        for (const std::string& line : all.log) {
            const std::string first = line.substr(0, line.find(' '));
            if (first == "cleared" || std::find(c.kept.begin(), c.kept.end(), first) != c.kept.end())
                want.push_back(line);
        }
        EXPECT_EQ(narrow.log, want) << c.mask;
        EXPECT_EQ(all.log.back(), "cleared");
    }
}

TEST(StorageXml, ConsumersTakeFewerNotificationsWhileParsing)
{
    // What a consumer leaves out of its parse notifications it misses while
    // a document is parsed, and only then.
    const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
        {0, {}},
        {notify_attribute_changed, {"attr"}},
        {notify_node_inserted | notify_subtree_inserted, {"inserted", "subtree+"}},
        {notify_all, {"inserted", "subtree+", "attr", "chars"}},
    };
    for (const auto& [mask, kept] : cases) {
        vocab_storage s;
        recorder all, narrow;
        // m_parse_notifications narrows only what arrives between begin_parsing and end_parsing;
        // after that, every notification is delivered.
        narrow.m_parse_notifications = mask;
        s.add_consumer(&narrow);
        s.add_consumer(&all);
        node_handle doc = s.create_document(u"main");
        s.set_current_document(doc);
        s.begin_parsing(doc);
        node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, true);
        node_handle w = s.create_attribute(svg, u"width", u"", u"");
        s.set_attribute_value(w, u"10");
        s.create_text(svg, u"t", 1);
        s.end_parsing();
        // Marks where parsing ended in the full log: every later line must reach narrow whatever
        // its mask.
        const std::size_t parsed = all.log.size();
        s.set_attribute_value(w, u"20");
        s.create_text(svg, u"u", 1);
        s.remove(svg);
        std::vector<std::string> want;
        for (std::size_t i = 0; i < all.log.size(); ++i) {
            const std::string first = all.log[i].substr(0, all.log[i].find(' '));
            if (i >= parsed || std::find(kept.begin(), kept.end(), first) != kept.end()) want.push_back(all.log[i]);
        }
        // The parse phase must yield more than four lines, so each mask has something to drop.
        ASSERT_GT(parsed, 4u);
        EXPECT_EQ(narrow.log, want) << mask;
    }
}

TEST(StorageXml, AnnouncedSubtreeInDocumentOrder)
{
    vocab_storage s;
    recorder r;
    s.add_consumer(&r);
    node_handle doc = s.create_document(u"d");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    node_handle g = s.create_element(svg, u"g", u"", ns_uri_svg, false);
    s.create_element(g, u"rect", u"", ns_uri_svg, false);
    s.create_element(svg, u"rect", u"", ns_uri_svg, false);
    r.log.clear();
    // Announcing svg with true sends one inserted line for svg, then subtree+ for svg and each
    // descendant in document order: g, the rect inside g, then the second rect.
    s.announce_inserted(svg, true);
    EXPECT_EQ(r.log, (std::vector<std::string>{"inserted 52 ns5 #1 in 1", "subtree+ 52 ns5 #1 in 1", "subtree+ 52 ns5 #3 in 52",
                                               "subtree+ 52 ns5 #2 in 52", "subtree+ 52 ns5 #2 in 52"}));
}

TEST(StorageXml, NamespaceRegistry)
{
    storage_xml s;
    // Built-in URIs have fixed indices, and an empty URI maps to ns_none.
    EXPECT_EQ(s.namespace_index(ns_uri_xlink), ns_xlink);
    EXPECT_EQ(s.namespace_index(u""), ns_none);
    // With false the URI is only looked up, so an unregistered one gives 0.
    EXPECT_EQ(s.namespace_index(u"urn:a", false), 0);
    // On-demand indices start at 11, and a URI already registered keeps its index.
    EXPECT_EQ(s.namespace_index(u"urn:a"), 11);
    EXPECT_EQ(s.namespace_index(u"urn:b"), 12);
    EXPECT_EQ(s.namespace_index(u"urn:a"), 11);
    EXPECT_EQ(s.namespace_uri(12), u"urn:b");
    // Three hundred more URIs fill the registry, after which registration gives 0.
    for (int i = 0; i < 300; ++i) s.namespace_index(u"urn:n" + std::u16string(1, char16_t(u'A' + i)));
    EXPECT_EQ(s.namespace_index(u"urn:late"), 0); // full
    // reset(false) forgets the on-demand URIs but keeps the built-in ones, so urn:b is numbered 11
    // afresh.
    s.reset(false);
    EXPECT_EQ(s.namespace_uri(11), u"");
    EXPECT_EQ(s.namespace_index(ns_uri_xml), ns_xml);
    EXPECT_EQ(s.namespace_index(u"urn:b"), 11);
}

TEST(StorageXml, CreationUnderWrongParentsIsRefused)
{
    vocab_storage s;
    node_handle doc = s.create_document(u"d");
    node_handle root = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    EXPECT_TRUE(root.is_valid());
    // A document takes a single element, so a second one is refused whatever its namespace, and
    // text may not sit directly under it.
    EXPECT_EQ(s.create_element(doc, u"g", u"", ns_uri_svg, false), s.end());
    EXPECT_EQ(s.create_element(doc, u"other", u"", u"", false), s.end());
    EXPECT_EQ(s.create_text(doc, u"x", 1), s.end());
    EXPECT_EQ(s.create_cdata(s.end(), u"x", 1), s.end());
    // An empty local name is refused.
    EXPECT_EQ(s.create_element(root, u"", u"", u"", false), s.end());
    EXPECT_TRUE(s.create_comment(doc, u"ok").is_valid());
    node_handle attr = s.create_attribute(root, u"x", u"", u"");
    EXPECT_EQ(s.create_cdata(attr, u"x", 1), s.end());
    // Prefixes that are not names throw instead of returning end().
    EXPECT_THROW(s.create_element(root, u"g", u"a b", ns_uri_svg, false), xml_storage_exception);
    EXPECT_THROW(s.create_attribute(root, u"g", u"a<", u"urn:x"), xml_storage_exception);
    // Creating under end() gives a detached top-level node and leaves the document element
    // unchanged.
    node_handle detached = s.create_element(s.end(), u"unknown", u"", u"", false);
    EXPECT_TRUE(detached.is_valid());
    EXPECT_EQ(detached->parent, nullptr);
    EXPECT_EQ(s.document_element(doc), root);
}

TEST(StorageXml, TextsPisAndEncoding)
{
    storage_xml s;
    node_handle doc = s.create_document(u"file:///x.svg");
    node_handle root = s.create_element(doc, u"r", u"", u"", false);
    s.create_text(root, u"ab", 2);
    s.create_cdata(root, u"<c>", 3);
    s.create_comment(root, u"not text");
    node_handle pi = s.create_pi(doc, u"xml-stylesheet", u"href='a.css'");
    // get_text joins text and CDATA children and skips the comment.
    EXPECT_EQ(s.get_text(root), u"ab<c>");
    ASSERT_TRUE(pi.first_child().is_valid());
    EXPECT_EQ(pi.first_child()->data.kind, xt_pi_data);
    EXPECT_EQ(pi.first_child()->data.text(), u"href='a.css'");

    EXPECT_EQ(s.document_encoding(doc), u"");
    // Setting the encoding twice replaces the value in a single property child; it does not add a
    // second one.
    s.set_document_encoding(doc, u"ISO-8859-1");
    s.set_document_encoding(doc, u"UTF-8");
    EXPECT_EQ(s.document_encoding(doc), u"UTF-8");
    int properties = 0;
    for (node_handle c = doc.first_child(); c.node; c = c.next_sibling()) properties += c->data.kind == xt_property;
    EXPECT_EQ(properties, 1);
    EXPECT_EQ(s.find_document(u"file:///x.svg", false), doc);
    EXPECT_EQ(s.find_document(u"file:///y.svg", true), s.end());
    node_handle res = s.create_resource(u"file:///i.png");
    // A resource is found only when the second argument is true; a URL that is missing gives end()
    // either way.
    EXPECT_EQ(s.find_document(u"file:///i.png", false), s.end());
    EXPECT_EQ(s.find_document(u"file:///i.png", true), res);

    node_handle attr = s.create_plain_attribute(root, u"a");
    std::u16string value;
    // A plain attribute without a value has no text child, and get_attribute_value reports false.
    EXPECT_FALSE(s.get_attribute_value(attr, value));
    EXPECT_EQ(attr.first_child().node, nullptr);
}

TEST(StorageXml, Collections)
{
    vocab_storage s;
    node_handle doc = s.create_document(u"d");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    s.create_attribute(svg, u"width", u"", u"");
    node_handle g = s.create_element(svg, u"g", u"", ns_uri_svg, false);
    node_handle r1 = s.create_element(g, u"rect", u"", ns_uri_svg, false);
    node_handle t = s.create_text(g, u"x", 1);
    node_handle r2 = s.create_element(svg, u"rect", u"", ns_uri_svg, false);
    node_handle f = s.create_element(svg, u"rect", u"o", u"urn:o", false);

    std::vector<node_handle> out;
    // Without descent, get_child_nodes lists the non-attribute children; with it, every descendant
    // in document order, text t included, while the attribute width stays out.
    EXPECT_TRUE(s.get_child_nodes(svg, out, false));
    EXPECT_EQ(out, (std::vector<node_handle>{g, r2, f}));
    out.clear();
    s.get_child_nodes(svg, out, true);
    EXPECT_EQ(out, (std::vector<node_handle>{g, r1, t, r2, f}));
    out.clear();
    // Matching uses the qualified name, so o:rect is not counted as a rect here.
    s.get_elements_by_name(svg, u"rect", out, true);
    EXPECT_EQ(out, (std::vector<node_handle>{r1, r2}));
    out.clear();
    // The namespace wildcard brings o:rect in.
    s.get_elements_by_name_ns(doc, u"*", u"rect", out, true);
    EXPECT_EQ(out, (std::vector<node_handle>{r1, r2, f}));
    out.clear();
    s.get_elements_by_name_ns(doc, ns_uri_svg, u"*", out, true);
    // svg, g and both SVG rects make four.
    EXPECT_EQ(out.size(), 4u);
    out.clear();
    EXPECT_TRUE(s.get_attributes(svg, out));
    EXPECT_EQ(out.size(), 1u);
    out.clear();
    EXPECT_FALSE(s.get_attributes(g, out));
}

TEST(StorageXml, ValueRecordsSitBeforeAttributesInRankOrder)
{
    vocab_storage s;
    // Record kinds as the vocabulary model registers them.
    s.set_kind_order(110, 1, false);
    // Record kinds x, z, y and } get ranks 1, 2, 3 and 6.
    s.set_kind_order('x', 1, true);
    s.set_kind_order('z', 2, true);
    s.set_kind_order('y', 3, true);
    s.set_kind_order('}', 6, true);
    node_handle doc = s.create_document(u"d");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    node_handle w = s.create_attribute(svg, u"width", u"", u"");

    // A record is a 16-bit identifier followed by a double, ten bytes in all, as the size check on
    // find_record below confirms.
    auto record = [](std::uint16_t id, double v) {
        byte_buffer b;
        put_u16(b, id);
        put_double(b, v);
        return b;
    };
    EXPECT_EQ(s.find_record(svg, '}', 263), s.end());
    const byte_buffer r1 = record(263, 1.0), r2 = record(11, 2.0), r3 = record(11, 3.0), r4 = record(263, 4.0);
    s.set_record(svg, '}', r1.data(), static_cast<std::uint32_t>(r1.size()));
    s.set_record(svg, 'x', r2.data(), static_cast<std::uint32_t>(r2.size()));
    s.set_record(svg, 'y', r3.data(), static_cast<std::uint32_t>(r3.size()));
    // A second } record with identifier 263 replaces the first, so the container holds one record
    // per kind and identifier.
    node_handle replaced = s.set_record(svg, '}', r4.data(), static_cast<std::uint32_t>(r4.size()));
    node_handle container = s.record_container(svg, false);
    ASSERT_TRUE(container.is_valid());
    // All records live in one container placed before the attributes and sorted by rank: x, y,
    // then }.
    EXPECT_EQ(svg.first_child(), container);
    EXPECT_EQ(container.next_sibling(), w);
    EXPECT_EQ(kinds_of_children(container), (std::vector<std::uint8_t>{'x', 'y', '}'}));
    EXPECT_EQ(get_double(replaced->data.bytes() + 2), 4.0);
    EXPECT_EQ(s.find_record(svg, 'x', 11)->data.size(), 10u);
    // Attribute lookups step over the records.
    EXPECT_EQ(s.find_attribute(svg, u"width", false), w);
    EXPECT_EQ(s.find_known_attribute(svg, ns_svg, 11), w);
    // The second removal finds nothing and returns false.
    EXPECT_TRUE(s.remove_record(svg, 'x', 11));
    EXPECT_FALSE(s.remove_record(svg, 'x', 11));
    // remove_records drops every record of the given kind.
    s.remove_records(svg, '}');
    EXPECT_EQ(kinds_of_children(container), (std::vector<std::uint8_t>{'y'}));
}

TEST(StorageXml, DeepTreesNeedNoStack)
{
    storage_xml s;
    recorder r;
    s.add_consumer(&r);
    node_handle doc = s.create_document(u"d");
    node_handle parent = doc;
    constexpr int depth = 200000;
    // Each new element becomes the parent of the next, giving a chain 200000 deep.
    for (int i = 0; i < depth; ++i) parent = s.create_element(parent, u"e", u"", u"", false);
    int count = 0;
    node_handle it = doc;
    node_handle stop = doc;
    // stop is the position just past doc's subtree, so the loop counts doc and every element.
    stop.skip_children = true;
    ++stop;
    for (; it.node && it != stop; ++it) ++count;
    EXPECT_EQ(count, depth + 1);
    s.remove(doc.first_child()); // announces the whole chain without recursing
    // One removing line, plus one subtree- line for each of the 200000 elements.
    EXPECT_EQ(r.log.size(), static_cast<std::size_t>(depth + 1));
    s.clear();
    EXPECT_EQ(s.begin(), s.end());
}

TEST(StorageXml, InvalidHandlesReportAndFail)
{
    failed_checks = 0;
    const check_handler previous = set_check_handler(count_check);
    storage_ntree<int> t;
    // On an empty tree, inserting before head() and erasing feet() each fail a check, counted by
    // the installed handler; the previous handler is restored afterward.
    t.insert(t.head(), 1);
    t.erase(t.feet());
    EXPECT_EQ(failed_checks, 2);
    set_check_handler(previous);

    storage_xml s;
    // The storage answers invalid handles with end() or false.
    EXPECT_EQ(s.document_element(s.end()), s.end());
    EXPECT_EQ(s.create_attribute(s.end(), u"a", u"", u""), s.end());
    EXPECT_FALSE(s.set_text(s.end(), u"x"));
    EXPECT_FALSE(s.set_attribute_value(s.end(), u"x"));
}

TEST(StorageXml, SvgVocabularyTablesPlugIn)
{
    storage_xml s;
    s.register_namespace(ns_uri_svg, ns_svg);
    // Installs the SVG name tables in the SVG slot; fill takes its identifier from them.
    svg::register_svg_name_tables(s);
    node_handle doc = s.create_document(u"d");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    node_handle fill = s.create_attribute(svg, u"fill", u"", u"");
    node_handle id = s.create_attribute(svg, u"id", u"", u"");
    s.set_attribute_value(id, u"root");
    EXPECT_EQ(svg->data.kind, xt_element_known);
    EXPECT_EQ(fill->data.kind, xt_attr_known);
    EXPECT_EQ(fill->data.name_id(), svg::svg_attribute_names().find(u"fill"));
    EXPECT_EQ(s.get_qualified_name(fill), u"fill");
    EXPECT_EQ(s.get_qualified_name(svg), u"svg");
    // "id" is no vocabulary name: it stays an ID attribute and is indexed.
    EXPECT_EQ(id->data.kind, xt_id_attr_ns);
    EXPECT_EQ(s.get_element_by_id(doc, u"root"), id);
}

TEST(StorageXml, InsertNodeMovesAndAnnounces)
{
    vocab_storage s;
    recorder r;
    s.add_consumer(&r);
    node_handle doc = s.create_document(u"d");
    s.set_current_document(doc);
    node_handle root = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    node_handle a = s.create_element(root, u"g", u"", ns_uri_svg, false);
    node_handle b = s.create_element(root, u"rect", u"", ns_uri_svg, false);
    node_handle id = s.create_attribute(b, u"id", u"", u"urn:x");
    s.set_attribute_value(id, u"moved");

    // A detached element with an ID goes in before b: announced with its
    // subtree, and its ID joins the index.
    node_handle loose = s.create_element(s.end(), u"thing", u"", u"urn:x", false);
    // Before insertion, the detached element's ID is not in the document's index.
    node_handle loose_id = s.create_attribute(loose, u"id", u"", u"");
    s.set_attribute_value(loose_id, u"loose");
    EXPECT_EQ(s.get_element_by_id(doc, u"loose"), s.end());
    r.log.clear();
    ASSERT_TRUE(s.insert_node(root, loose, b));
    // The lines are the element's insertion, then subtree+ for it, its id attribute and that
    // attribute's value text.
    EXPECT_EQ(r.log, (std::vector<std::string>{"inserted 51 ns11 in 52", "subtree+ 51 ns11 in 52",
                                               "subtree+ 61 ns11 in 51", "subtree+ 41 in 61"}));
    EXPECT_EQ(s.get_element_by_id(doc, u"loose"), loose_id);
    EXPECT_EQ(root->first_child, a.node);
    EXPECT_EQ(a->next_sibling, loose.node);
    EXPECT_EQ(loose->next_sibling, b.node);

    // Moving a node already in place: removed, then appended.
    r.log.clear();
    // Inserting before end() appends; since a is already under root, it is removed first, hence
    // the removing line at the front.
    ASSERT_TRUE(s.insert_node(root, a, s.end()));
    EXPECT_EQ(root->last_child, a.node);
    EXPECT_EQ(r.log.front(), "removing 52 ns5 #3 in 52");

    // Refused, with nothing changed: a node into itself or its descendant,
    // an element as second document element, content under content.
    node_handle text = s.create_text(b, u"t", 1);
    r.log.clear();
    // Each refusal must leave the log empty and a still under root.
    EXPECT_FALSE(s.insert_node(b, root, s.end()));
    EXPECT_FALSE(s.insert_node(a, a, s.end()));
    EXPECT_FALSE(s.insert_node(doc, a, s.end()));
    EXPECT_FALSE(s.insert_node(text, a, s.end()));
    EXPECT_FALSE(s.insert_node(root, a, text)); // text is not a child of root
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(a->parent, root.node);

    // A moved attribute is read again: removed, re-added, value changed.
    s.remove(id);
    // id was detached and is now inserted under loose: its value is read again, the index holds it
    // again, and the last line is an attribute change with code 2.
    r.log.clear();
    ASSERT_TRUE(s.insert_node(loose, id, s.end()));
    EXPECT_EQ(r.log.back(), "attr 51 ns11 code2 in 61");
    EXPECT_EQ(s.get_element_by_id(doc, u"moved"), id);
    s.remove_consumer(&r);
}
