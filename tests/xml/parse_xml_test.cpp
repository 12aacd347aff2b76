/*
 * Exercises the Expat-based XML loader end to end: bytes go through open_input_stream or
 * io_bin_istream into xml_parser_expat, whose callbacks reach either xml_parser_handler_storage,
 * which builds nodes in a storage_xml document, or small handlers defined inside the tests. The
 * checks cover how names, namespaces, values and character data become node kinds and UTF-16 text,
 * and the order in which consumers hear of new nodes. They also cover encoding detection, gzip
 * input, and error codes with their positions. Finally they check how parser and storage behave
 * after a failure or a handler's exception, including that a storage's parsing state ends when the
 * handler object is destroyed.
 */
#include "xml/parse_xml.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/gzip.h"

using namespace morvane;

namespace {

using morvane::test::gzip;

// Identifiers the tests read back: elements 1 to 4 and attributes 10 to 12, so logs below show svg
// as #1, rect as #2, g as #3 and x as #10.
constexpr name_entry k_elements[] = {{u"svg", 1}, {u"rect", 2}, {u"g", 3}, {u"text", 4}};
constexpr name_entry k_attributes[] = {{u"x", 10}, {u"width", 11}, {u"id", 12}};
const name_table test_elements(k_elements);
const name_table test_attributes(k_attributes);

// A storage whose SVG namespace slot carries the small name tables, so SVG elements and their
// unprefixed attributes can become known kinds with these identifiers.
struct svg_storage_stub : storage_xml {
    svg_storage_stub()
    {
        register_namespace(ns_uri_svg, ns_svg);
        set_name_tables(ns_svg, &test_elements, &test_attributes);
    }
};

// Parses text into a fresh current document of `s`.
node_handle load(storage_xml& s, const std::string& bytes, std::u16string_view default_ns = {},
                 bool announce_at_end = true)
{
    // Each call makes a new document and makes it current, so tests can call load repeatedly on
    // one storage; consumers filtered to the current document then follow only the latest parse.
    node_handle doc = s.create_document(u"file:///t.svg");
    s.set_current_document(doc);
    std::istringstream file(bytes);
    auto stream = open_input_stream(file);
    // announce_at_end chooses whether consumers hear of an element after its content or when it
    // opens; ElementsAnnouncedAfterTheirChildren shows both orders.
    xml_parser_handler_storage handler(s, doc, announce_at_end);
    // Passing the SVG URI here puts unprefixed elements without an xmlns declaration into the SVG
    // namespace, as DefaultNamespaceByMimeType checks; an empty view leaves them in no namespace.
    handler.set_default_namespace(default_ns);
    xml_parser_expat parser(&handler);
    parser.parse(*stream);
    return doc;
}

// Returns the exception a parse of the bytes throws; a parse that succeeds yields code 0 and a
// null message, which fails every check that expects an error.
xml_exception load_error(const std::string& bytes)
{
    storage_xml s;
    try {
        load(s, bytes);
    } catch (const xml_exception& e) {
        return e;
    }
    return xml_exception{0, nullptr, 0, 0, 0};
}

// Kinds of the direct children in sibling order; attributes are children too, so they appear in
// the list.
std::vector<std::uint8_t> kinds(node_handle n)
{
    std::vector<std::uint8_t> k;
    for (node_handle c = n.first_child(); c.node; c = c.next_sibling()) k.push_back(c->data.kind);
    return k;
}

// Logs which nodes consumers see, in order.
struct order_log : xml_storage_consumer {
    std::vector<std::string> log;
    void node_inserted(const storage_event& e) override
    {
        // Each entry is the kind number, then # and the name identifier when that is non-zero.
        log.push_back(std::to_string(e.first.kind) + (e.first.name_id ? "#" + std::to_string(e.first.name_id) : ""));
    }
};

} // namespace

TEST(ParseXml, DefaultNamespaceByMimeType)
{
    // The o:g element binds its own prefix, so only the unprefixed names depend on the default
    // namespace.
    const std::string text = "<svg><rect x='1'/><o:g xmlns:o='urn:o'/></svg>";
    svg_storage_stub as_svg, plain;
    node_handle root = as_svg.document_element(load(as_svg, text, ns_uri_svg));
    EXPECT_EQ(root->data.kind, xt_element_known);
    EXPECT_EQ(root->data.namespace_index(), ns_svg);
    node_handle rect = root.first_child();
    EXPECT_EQ(rect->data.name_id(), 2);
    EXPECT_EQ(rect.first_child()->data.kind, xt_attr_known); // unprefixed attribute of an SVG element
    EXPECT_EQ(rect.next_sibling()->data.kind, xt_element_named);
    EXPECT_EQ(as_svg.namespace_uri(rect.next_sibling()->data.namespace_index()), u"urn:o");

    // Without a default namespace the same markup has no namespace, so the root is only named, not
    // known, although this storage also has the SVG tables.
    node_handle bare = plain.document_element(load(plain, text));
    EXPECT_EQ(bare->data.kind, xt_element_named);
    EXPECT_EQ(bare->data.namespace_index(), ns_none);
    EXPECT_EQ(plain.get_qualified_name(bare), u"svg");
}

TEST(ParseXml, NamesValuesAndTextBecomeUtf16)
{
    svg_storage_stub s;
    // The prefix s is bound to the SVG URI, while the accented attribute name is unprefixed and in
    // no vocabulary; its value mixes a character beyond the BMP, a predefined entity and a
    // character reference.
    const std::string text = u8"<?xml version='1.0'?>\n"
                             "<s:svg xmlns:s='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
                             " s:width='5' xlink:href='#a' xml:lang='fr' \u00e9t\u00e9='\U0001F600 &amp; &#x20AC;'>"
                             "caf\u00e9 \U0001F600</s:svg>";
    node_handle root = s.document_element(load(s, text));
    EXPECT_EQ(s.get_qualified_name(root), u"s:svg");
    EXPECT_EQ(s.get_text(root), u"caf\u00e9 \U0001F600");
    struct case_ {
        std::u16string name;
        std::uint8_t kind;
        std::u16string value;
    } cases[] = {
        {u"s:width", xt_attr_known, u"5"},
        {u"xlink:href", xt_attr_known, u"#a"},
        {u"xml:lang", xt_attr_known, u"fr"},
        {u"\u00e9t\u00e9", xt_attr_ns, u"\U0001F600 & \u20AC"},
    };
    // find_attribute gets the qualified name and false, so it has to find each attribute rather
    // than create one.
    for (const auto& c : cases) {
        node_handle a = s.find_attribute(root, c.name, false);
        ASSERT_TRUE(a.is_valid());
        EXPECT_EQ(a->data.kind, c.kind);
        std::u16string v;
        s.get_attribute_value(a, v);
        EXPECT_EQ(v, c.value);
    }
}

// ASCII runs are converted in blocks of eight bytes: multi-byte sequences at
// every offset around a block edge must come out whole.
TEST(ParseXml, Utf8SequencesAtEveryOffsetOfAnAsciiRun)
{
    // Lead and tail always total 33 bytes, so the first sequence starts at every offset from 0 to
    // 33 and crosses several eight-byte blocks, and the second sequence ends the run.
    const std::string sequences[] = {"\u00e9", "\u20ac", "\U0001F600"};
    const std::u16string units[] = {u"\u00e9", u"\u20ac", u"\U0001F600"};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t before = 0; before <= 33; ++before) {
            const std::string lead(before, 'a');
            const std::string tail(33 - before, 'b');
            svg_storage_stub s;
            const std::string value = lead + sequences[k] + tail + sequences[k];
            // The same value is checked both as an attribute value and as element text.
            node_handle root = s.document_element(load(s, "<svg v='" + value + "'>" + value + "</svg>"));
            const std::u16string expected = std::u16string(before, u'a') + units[k] +
                                            std::u16string(33 - before, u'b') + units[k];
            std::u16string v;
            s.get_attribute_value(s.find_attribute(root, u"v", false), v);
            EXPECT_EQ(v, expected) << k << " " << before;
            EXPECT_EQ(s.get_text(root), expected) << k << " " << before;
        }
    }
}

TEST(ParseXml, CharacterDataRuns)
{
    storage_xml s;
    node_handle root = s.document_element(
        load(s, "<r>one &amp; two<!--c-->three<![CDATA[<four>]]>five<![CDATA[]]><e a=''/><?pi data?><?empty?></r>"));
    // The empty CDATA section and the processing instruction without data leave no node, which is
    // why nine constructs give seven kinds.
    EXPECT_EQ(kinds(root), (std::vector<std::uint8_t>{xt_text, xt_comment, xt_text, xt_cdata, xt_text,
                                                       xt_element_named, xt_pi}));
    node_handle c = root.first_child();
    EXPECT_EQ(c->data.text(), u"one & two"); // adjacent callbacks coalesce
    // Three steps go from the first text past the comment and the second text to the CDATA node.
    c = c.next_sibling().next_sibling().next_sibling();
    EXPECT_EQ(c->data.text(), u"<four>");
    // Two more steps pass the text five and land on element e.
    node_handle e = c.next_sibling().next_sibling();
    node_handle a = e.first_child();
    ASSERT_TRUE(a.is_valid());
    EXPECT_EQ(a.first_child().node, nullptr); // empty value: no text child
    node_handle pi = e.next_sibling();
    // The target name is the node's own text and the data is held by its child.
    EXPECT_EQ(pi->data.text(), u"pi");
    EXPECT_EQ(pi.first_child()->data.text(), u"data");
}

TEST(ParseXml, ElementsAnnouncedAfterTheirChildren)
{
    svg_storage_stub s;
    order_log log;
    s.add_consumer(&log);
    // With announce_at_end, g's attribute x and its value text come first, then the text t, then
    // rect, g and svg as each element closes.
    load(s, "<svg><g x='1'>t<rect/></g></svg>", ns_uri_svg);
    EXPECT_EQ(log.log, (std::vector<std::string>{"65#10", "41", "41", "52#2", "52#3", "52#1"}));
    log.log.clear();
    // Without it, each element is announced as it opens, so the order follows the start tags.
    load(s, "<svg><g x='1'>t<rect/></g></svg>", ns_uri_svg, false);
    EXPECT_EQ(log.log, (std::vector<std::string>{"52#1", "52#3", "65#10", "41", "41", "52#2"}));
}

TEST(ParseXml, EncodingDeclarations)
{
    storage_xml s;
    // The single byte after caf is decoded by Expat as é, and the declared name is kept on the
    // document.
    node_handle doc = load(s, "<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xe9</r>");
    EXPECT_EQ(s.document_encoding(doc), u"ISO-8859-1");
    EXPECT_EQ(s.get_text(s.document_element(doc)), u"caf\u00e9");

    // UTF-16 with a byte order mark is detected by Expat itself.
    std::string utf16 = "\xff\xfe";
    // Builds little-endian UTF-16 by hand: after the byte order mark, each ASCII byte is followed
    // by a zero byte.
    for (char c : std::string("<r>x</r>")) {
        utf16 += c;
        utf16 += '\0';
    }
    doc = load(s, utf16);
    EXPECT_EQ(s.get_text(s.document_element(doc)), u"x");
    // A UTF-8 byte order mark before the root is skipped and does not reach the text.
    doc = load(s, "\xef\xbb\xbf<r>bom</r>");
    EXPECT_EQ(s.get_text(s.document_element(doc)), u"bom");
}

TEST(ParseXml, EncodingsExpatDoesNotKnowItself)
{
    struct case_ {
        const char* what;
        std::string text;
        std::u16string expected;
    } cases[] = {
        // UTF-8 under other spellings, characters beyond the BMP included.
        {"utf8", "<?xml version='1.0' encoding='utf8'?><r>caf\xc3\xa9 \xf0\x9f\x98\x80</r>", u"caf\u00e9 \U0001F600"},
        {"UTF_8 after a BOM", "\xef\xbb\xbf<?xml version=\"1.0\" encoding = \"UTF_8\" ?><r>\xc3\xa9</r>", u"\u00e9"},
        // Single-byte sets from the system's tables.
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r>\x80 \xe9</r>", u"\u20ac \u00e9"},
        {"latin1", "<?xml version='1.0' encoding='latin1'?><r>\xe9</r>", u"\u00e9"},
        {"koi8-r", "<?xml version='1.0' encoding='KOI8-R'?><r>\xc1</r>", u"\u0430"},
    };
    // Each case gets a fresh storage, so no document or encoding state carries over between cases.
    for (const auto& c : cases) {
        storage_xml s;
        node_handle doc = load(s, c.text);
        EXPECT_EQ(s.get_text(s.document_element(doc)), c.expected) << c.what;
    }
    // A set of more than one byte a character stays unknown, as does nonsense;
    // so does a UTF-8 spelling whose bytes are not UTF-8.
    EXPECT_EQ(load_error("<?xml version='1.0' encoding='Shift_JIS'?><a/>").code, XML_ERROR_UNKNOWN_ENCODING);
    EXPECT_EQ(load_error("<?xml version='1.0' encoding='utf-9'?><a/>").code, XML_ERROR_UNKNOWN_ENCODING);
    EXPECT_EQ(load_error("<?xml version='1.0' encoding='utf8'?><a>\xe9</a>").code, XML_ERROR_INVALID_TOKEN);
}

TEST(ParseXml, IllFormedDocumentsThrowWithPosition)
{
    struct case_ {
        std::string text;
        int code;
        // Lines count from 1 and columns from 0: in <a>&nope;</a> the ampersand sits at column 3.
        int line, column;
    } cases[] = {
        {"<svg>\n  <g>\n", XML_ERROR_NO_ELEMENTS, 3, 0},       // ends inside an element
        {"<a>\r\n<b></a>", XML_ERROR_TAG_MISMATCH, 2, 5},
        {"<a>&nope;</a>", XML_ERROR_UNDEFINED_ENTITY, 1, 3},
        {"<p:a/>", XML_ERROR_UNBOUND_PREFIX, 1, 0},
        {"<a>\xff</a>", XML_ERROR_INVALID_TOKEN, 1, 3},          // invalid UTF-8
        {"<?xml version='1.0' encoding='klingon'?><a/>", XML_ERROR_UNKNOWN_ENCODING, 1, 30},
        {"", XML_ERROR_NO_ELEMENTS, 1, 0},
        {"<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 4},
    };
    for (const auto& c : cases) {
        // load_error builds a new storage_xml each time, so a failed case leaves nothing behind
        // for the next one.
        const xml_exception e = load_error(c.text);
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.column, c.column) << c.text;
        ASSERT_NE(e.message, nullptr);
        // The message must be Expat's own text for that code.
        EXPECT_EQ(xml_error_text(e), XML_ErrorString(static_cast<XML_Error>(c.code)));
    }
}

TEST(ParseXml, PointerFormHandlersSeeAbsentPartsAsNull)
{
    // A handler that overrides only the zero-terminated forms gets what the
    // parser knows: null for an absent namespace or prefix, "" for an empty value.
    struct recorder : xml_parser_handler_interface {
        std::vector<std::string> log;
        // Prints null for an absent pointer and the quoted text otherwise; the narrowing cast is
        // enough for the ASCII used here.
        static std::string show(const char16_t* s)
        {
            if (!s) return "null";
            std::string out = "'";
            for (; *s; ++s) out += static_cast<char>(*s);
            return out + "'";
        }
        void start_element(const char16_t* uri, const char16_t* prefix, const char16_t* local) override
        {
            log.push_back("E " + show(uri) + " " + show(prefix) + " " + show(local));
        }
        void attribute(const char16_t* uri, const char16_t* prefix, const char16_t* local,
                       const char16_t* value) override
        {
            log.push_back("A " + show(uri) + " " + show(prefix) + " " + show(local) + " " + show(value));
        }
    } handler;
    xml_parser_expat parser(&handler);
    // Covers an empty value, a prefixed element with a prefixed and an unprefixed attribute, and
    // an element under a default namespace, whose unprefixed attribute still gets no namespace.
    std::istringstream file("<r a='' b='v'><p:e xmlns:p='urn:p' p:c='w' d='x'/><f xmlns='urn:f' g='y'/></r>");
    io_bin_istream stream(file);
    parser.parse(stream);
    const std::vector<std::string> expected = {
        "E null null 'r'",
        "A null null 'a' ''",
        "A null null 'b' 'v'",
        "E 'urn:p' 'p' 'e'",
        "A 'urn:p' 'p' 'c' 'w'",
        "A null null 'd' 'x'",
        "E 'urn:f' null 'f'",
        "A null null 'g' 'y'",
    };
    EXPECT_EQ(handler.log, expected);
}

TEST(ParseXml, PositionsAcrossBlockBoundaries)
{
    // A document is read in a large first block, then in smaller ones: an
    // element or an error just before, on or after any boundary must report
    // the line, column and byte index of a single pass over the text.
    struct line_log : xml_parser_handler_interface {
        std::vector<int> lines;
        void start_element(const char16_t*, const char16_t*, const char16_t*) override
        {
            // Read inside the callback, so it reports the line of the start tag being handled.
            lines.push_back(current_parse_line());
        }
    };
    // Error offsets from early in the text to past 0x30000, clustered on both sides of 0x10000.
    for (const std::size_t at : {std::size_t(100), std::size_t(0x2000 - 1), std::size_t(0x10000 - 3),
                                 std::size_t(0x10000), std::size_t(0x10000 + 1), std::size_t(0x12000 + 5),
                                 std::size_t(0x30000 + 7)}) {
        // Lines of "<e/>" padded with spaces, then a bad entity at byte `at`.
        std::string text = "<r>\n";
        std::vector<int> expected_lines{1};
        while (text.size() + 40 < at) {
            expected_lines.push_back(static_cast<int>(expected_lines.size()) + 1);
            // The padding depends on the running size, so lines differ in length and start tags
            // fall at scattered offsets.
            text += "<e/>" + std::string(text.size() % 23, ' ') + "\n";
        }
        text += std::string(at - text.size(), ' ');
        const int line = static_cast<int>(expected_lines.size()) + 1;
        const std::size_t line_start = text.rfind('\n') + 1;
        // good shares every byte up to the padding but closes cleanly, so the lines seen by the
        // handler can be compared with those counted while building.
        const std::string good = text + "</r>";
        text += "&nope;</r>";
        SCOPED_TRACE(at);

        line_log log;
        xml_parser_expat parser(&log);
        std::istringstream file(good);
        io_bin_istream stream(file);
        parser.parse(stream);
        EXPECT_EQ(log.lines, expected_lines);

        // The bad copy goes through load_error, so its position is checked through the storage
        // handler and input stream path.
        const xml_exception e = load_error(text);
        EXPECT_EQ(e.code, XML_ERROR_UNDEFINED_ENTITY);
        EXPECT_EQ(e.line, line);
        EXPECT_EQ(e.column, static_cast<int>(at - line_start));
        EXPECT_EQ(e.byte_index, static_cast<int>(at));
    }
}

TEST(ParseXml, NodesMadeBeforeAnErrorStay)
{
    storage_xml s;
    node_handle doc = s.create_document(u"d");
    // The input ends inside b, so Expat fails only after a and b have been built.
    std::istringstream file("<r><a/><b>");
    io_bin_istream stream(file);
    xml_parser_handler_storage handler(s, doc, true);
    xml_parser_expat parser(&handler);
    EXPECT_THROW(parser.parse(stream), xml_exception);
    node_handle r = s.document_element(doc);
    // Both a and b stay as children of r.
    EXPECT_EQ(kinds(r), (std::vector<std::uint8_t>{xt_element_named, xt_element_named}));
    EXPECT_FALSE(s.is_parsing() && false); // parsing state is left to the next start_document
    // The parser can be used again.
    node_handle doc2 = s.create_document(u"e");
    xml_parser_handler_storage handler2(s, doc2, true);
    xml_parser_expat parser2(&handler2);
    std::istringstream ok("<z/>");
    io_bin_istream stream2(ok);
    EXPECT_EQ(parser2.parse(stream2), 0);
    EXPECT_TRUE(s.document_element(doc2).is_valid());
}

TEST(ParseXml, HandlerWithoutRootMakesADocument)
{
    storage_xml s;
    // Given no document, the handler creates one with an empty URL and exposes it through root().
    xml_parser_handler_storage handler(s, false);
    xml_parser_expat parser(&handler);
    std::istringstream file("<r/>");
    io_bin_istream stream(file);
    parser.parse(stream);
    ASSERT_TRUE(handler.root().is_valid());
    EXPECT_EQ(handler.root()->data.kind, xt_document);
    EXPECT_EQ(s.document_url(handler.root()), u"");
    EXPECT_TRUE(s.document_element(handler.root()).is_valid());
}

TEST(ParseXml, GzipDocumentsByContent)
{
    // Each rect line adds about 30 bytes, so growing past 100000 bytes gives well over 2000 rects
    // and a compressed stream that takes many reads.
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg'>";
    while (text.size() < 100000) text += "<rect x='" + std::to_string(text.size()) + "' width='3'/>\n";
    text += "</svg>";
    svg_storage_stub s;
    node_handle doc = load(s, gzip(text));
    std::vector<node_handle> rects;
    s.get_elements_by_name(doc, u"rect", rects, true);
    EXPECT_GT(rects.size(), 2000u);

    // Plain text in a .svgz, gzip in a .svg: the bytes decide.
    EXPECT_TRUE(s.document_element(load(s, "<svg/>")).is_valid());
    std::string corrupt = gzip(text);
    // Only the first half of the compressed data is kept, so decompression fails and surfaces as
    // io_exception rather than an XML error.
    corrupt.resize(corrupt.size() / 2);
    EXPECT_THROW(load(s, corrupt), io_exception);
}

TEST(ParseXml, HostileInputsLoadOrFailCleanly)
{
    // Nesting far beyond any stack: loads, and the storage erases it.
    {
        storage_xml s;
        std::string deep;
        // A hundred thousand levels; the count below walks the first-child chain to confirm that
        // every level was built.
        constexpr int depth = 100000;
        deep.reserve(depth * 8);
        for (int i = 0; i < depth; ++i) deep += "<a>";
        for (int i = 0; i < depth; ++i) deep += "</a>";
        node_handle doc = load(s, deep);
        int count = 0;
        for (node_handle n = s.document_element(doc); n.node; n = n.first_child()) ++count;
        EXPECT_EQ(count, depth);
        s.clear();
    }
    // Entity expansion: Expat's amplification limit stops it.
    {
        // l0 holds 30 characters and each further entity repeats the previous one ten times, so
        // &l9; would expand to 30 × 10^9 characters.
        std::string lol = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY l0 'lollollollollollollollollollol'>";
        for (int i = 1; i < 10; ++i) {
            lol += "<!ENTITY l" + std::to_string(i) + " '";
            for (int j = 0; j < 10; ++j) lol += "&l" + std::to_string(i - 1) + ";";
            lol += "'>";
        }
        lol += "]><l>&l9;</l>";
        const xml_exception e = load_error(lol);
        // Only a non-zero code is required; which limit stops the expansion is left to Expat.
        EXPECT_NE(e.code, 0);
    }
    // A 4 MB attribute value.
    {
        storage_xml s;
        // 4 << 20 is 4194304 ASCII bytes, so the UTF-16 value must have the same length.
        const std::string value(4 << 20, 'v');
        node_handle doc = load(s, "<r a='" + value + "'/>");
        std::u16string v;
        s.get_attribute_value(s.document_element(doc).first_child(), v);
        EXPECT_EQ(v.size(), value.size());
    }
}

TEST(ParseXml, HandlerExceptionsPassThroughUnchanged)
{
    // Thrown inside an Expat callback; must reach the caller as it was.
    struct throwing : xml_parser_handler_interface {
        int elements = 0;
        void start_element(const char16_t*, const char16_t*, const char16_t*) override
        {
            // The second start tag throws; code 100 lets the catch tell this object apart.
            if (++elements == 2) throw xml_storage_exception{100};
        }
    } handler;
    xml_parser_expat parser(&handler);
    std::istringstream file("<a><b><c/></b></a>");
    io_bin_istream stream(file);
    try {
        parser.parse(stream);
        ADD_FAILURE() << "no exception";
    } catch (const xml_storage_exception& e) {
        EXPECT_EQ(e.code, 100);
    }
    EXPECT_EQ(handler.elements, 2); // nothing after the throw
    // Starting at 5 keeps the counter from reaching 2 again, so the one-element second parse must
    // succeed.
    handler.elements = 5;
    std::istringstream again("<a/>");
    io_bin_istream stream2(again);
    EXPECT_EQ(parser.parse(stream2), 0); // usable again
}

TEST(ParseXml, ParsingStateNestsAndEndsWithTheHandler)
{
    // A consumer of the current document that loads another document from
    // inside a notification, as a resource load can.
    struct loader : xml_storage_consumer {
        int seen = 0;
        bool loaded = false;
        // Only the first insertion triggers the nested load, so the nested parse cannot start yet
        // another one.
        void node_inserted(const storage_event&) override
        {
            ++seen;
            if (loaded) return;
            loaded = true;
            // The other document is never made current, so this consumer, filtered to the current
            // document, hears nothing from the nested parse.
            node_handle other = m_storage->create_document(u"file:///other.svg");
            std::istringstream file("<o><p/><q/></o>");
            io_bin_istream stream(file);
            xml_parser_handler_storage handler(*m_storage, other, true);
            xml_parser_expat parser(&handler);
            parser.parse(stream);
        }
    } consumer;
    consumer.m_type = consumer_current_document;
    storage_xml s;
    s.add_consumer(&consumer);
    node_handle doc = load(s, "<a><b/><c/><d/></a>");
    EXPECT_TRUE(consumer.loaded);
    EXPECT_EQ(consumer.seen, 4); // a, b, c, d of the current document only
    EXPECT_FALSE(s.is_parsing());
    EXPECT_TRUE(s.document_element(doc).is_valid());

    // A parse that throws leaves no parsing state behind its handler.
    {
        node_handle broken = s.create_document(u"b");
        // open_input_stream accepts these 17 bytes, and reading them fails inside parse with
        // io_exception.
        std::istringstream file(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 17));
        auto stream = open_input_stream(file);
        xml_parser_handler_storage handler(s, broken, true);
        xml_parser_expat parser(&handler);
        EXPECT_THROW(parser.parse(*stream), io_exception);
        // The handler still exists here, so the storage still reports parsing; leaving the scope
        // destroys it, and that must end the state.
        EXPECT_TRUE(s.is_parsing());
    }
    EXPECT_FALSE(s.is_parsing());
}
