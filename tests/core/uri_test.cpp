/*
 * Tests the URI helpers: the resource type from a file extension, MIME names in both directions,
 * scheme classification, data: header splitting, conversion between file URLs and paths, resolving
 * references against a base, and the base URI inherited through xml:base. Most tests are tables of
 * rows with a label printed on failure. For make_file_url and resolve_uri, a failing call is also
 * checked to leave its output argument as it was.
 */
#include "core/uri.h"

#include <gtest/gtest.h>

#include "xml/storage_xml.h"

namespace morvane {
namespace {

TEST(Uri, ResourceTypeFromExtension)
{
    struct item {
        std::u16string_view name;
        resource_type expected;
    };
    // Rows show that extensions ignore case, that svgz and svg.gz both give svg, that jpg and jpeg
    // are told apart, and that a dot in a directory name, tar.gz, an empty name or a trailing
    // fragment give none.
    const item cases[] = {
        {u"a.png", resource_png},          {u"C:\\x\\photo.JPEG", resource_jpeg},
        {u"a.jpg", resource_jpg},          {u"a.gif", resource_gif},
        {u"drawing.svgz", resource_svg},   {u"drawing.svg.gz", resource_svg},
        {u"file:///a/b.SVG", resource_svg}, {u"data.xml", resource_xml},
        {u"noextension", resource_none},   {u"C:\\dir.svg\\file", resource_none},
        {u"/dir.png/file", resource_none}, {u"archive.tar.gz", resource_none},
        {u"", resource_none},              {u"a.svg#frag", resource_none},
    };
    for (const item& c : cases)
        EXPECT_EQ(get_resource_type(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
}

TEST(Uri, MimeTypesBothWays)
{
    EXPECT_EQ(std::u16string(get_mime_type(resource_svg)), u"image/svg+xml");
    EXPECT_EQ(std::u16string(get_mime_type(resource_jpg)), u"image/jpg");
    // Types with no MIME name give nullptr rather than an empty string.
    EXPECT_EQ(get_mime_type(resource_xml), nullptr);
    EXPECT_EQ(get_mime_type(resource_none), nullptr);

    struct item {
        const char16_t* mime;
        std::size_t length;
        resource_type expected;
    };
    // length bounds the comparison, so "image/gif" with length 0 is none, and names are compared
    // ignoring case. A text that only starts a name matches the first name it starts, as image/jp
    // gives jpg, while text longer than any name, as image/pngx, matches nothing.
    const item cases[] = {
        {u"image/svg+xml", 13, resource_svg},
        {u"IMAGE/PNG", 9, resource_png},
        {u"image/jpeg", 10, resource_jpeg},
        {u"image/jp", 8, resource_jpg}, // a prefix matches the first name it starts
        {u"image/gif", 0, resource_none},
        {u"", 0, resource_none},
        {nullptr, 5, resource_none},
        {u"text/css", 8, resource_none},
        {u"image/pngx", 10, resource_none},
    };
    for (const item& c : cases) EXPECT_EQ(get_mime_kind(c.mime, c.length), c.expected);
}

TEST(Uri, SchemeKinds)
{
    struct item {
        std::u16string_view uri;
        std::size_t length;
        int expected;
        std::size_t rest;
    };
    // rest is the index just past the ':', for example 5 for "data:" and 8 for "svn+ssh:". A
    // one-letter drive such as "C:" counts as an unknown scheme, and an empty scheme before ':'
    // gives none.
    const item cases[] = {
        {u"data:image/png;base64,AAAA", 0, scheme_data, 5},
        {u"FILE:///C:/a.svg", 0, scheme_file, 5},
        {u"http://host/a", 0, scheme_http, 5},
        {u"ftp://host/a", 0, scheme_ftp, 4},
        {u"svn+ssh://x", 0, scheme_other, 8},
        {u"C:\\pics\\a.png", 0, scheme_other, 2},
        {u"a.png", 0, scheme_none, 0},
        {u":x", 0, scheme_none, 0},
        {u"x1:y", 0, scheme_none, 0},  // digits end the scheme
        {u"data:x", 3, scheme_none, 0}, // the ':' lies beyond the length
    };
    for (const item& c : cases) {
        std::size_t rest = 0;
        EXPECT_EQ(get_scheme_kind(c.uri, c.length, &rest), c.expected) << std::string(c.uri.begin(), c.uri.end());
        // rest is checked only when a scheme was found.
        if (c.expected != scheme_none) {
            EXPECT_EQ(rest, c.rest);
        }
    }
}

TEST(Uri, DataUriHeader)
{
    data_uri d;
    // Spaces around each part and the trailing space and newline are trimmed.
    ASSERT_TRUE(parse_data_uri(u" image/png ; base64 ,iVBOR \n", d));
    EXPECT_EQ(d.mime_type, u"image/png");
    EXPECT_EQ(d.parameter, u"base64");
    EXPECT_EQ(d.payload, u"iVBOR");
    EXPECT_FALSE(parse_data_uri(u"image/png,AAAA", d)); // no ';'
    EXPECT_FALSE(parse_data_uri(u"image/png;base64", d)); // no ','
    // With two parameters the header is not split: mime_type keeps all of it, so get_mime_kind no
    // longer recognises the type.
    ASSERT_TRUE(parse_data_uri(u"image/svg+xml;charset=utf-8;base64,PHN2Zy8+", d));
    EXPECT_EQ(d.mime_type, u"image/svg+xml;charset=utf-8;base64"); // '=' before the last ';'
    EXPECT_EQ(get_mime_kind(d.mime_type.c_str(), d.mime_type.size()), resource_none);
}

TEST(Uri, FileUrlsAndPaths)
{
    struct item {
        std::u16string_view path;
        std::u16string_view url;
    };
    // Making a URL turns backslashes into '/' and leaves spaces unescaped; converting back gives
    // the path that was started from.
    const item round_trips[] = {
        {u"C:\\dir\\a.svg", u"file:///C:/dir/a.svg"},
        {u"/home/user/a.svg", u"file:///home/user/a.svg"},
        {u"/a b/c.svg", u"file:///a b/c.svg"},
    };
    for (const item& c : round_trips) {
        std::u16string url, path;
        ASSERT_TRUE(make_file_url(c.path, url));
        EXPECT_EQ(url, c.url);
        ASSERT_TRUE(file_url_to_path(url, path));
        EXPECT_EQ(path, c.path);
    }
    std::u16string out = u"kept";
    EXPECT_FALSE(make_file_url(u"", out));
    // An empty path fails and leaves the output as it was.
    EXPECT_EQ(out, u"kept");

    // %41 decodes to 'A' and %20 to a space, while an incomplete or non-hexadecimal escape is
    // copied. A drive path gets backslashes, a /tmp path keeps its '/', and a URL with a host
    // becomes host\share\a.png.
    const item decoded[] = {
        {u"C:\\aA.png", u"file:///C:/a%41.png"},
        {u"C:\\My Files\\a.png", u"file:///C:/My%20Files/a.png"},
        {u"C:\\a%4", u"file:///C:/a%4"},     // a '%' among the last two characters stays
        {u"C:\\a%zz", u"file:///C:/a%zz"},   // not hexadecimal: copied
        {u"/tmp/x y.svg", u"file:///tmp/x%20y.svg"},
        {u"host\\share\\a.png", u"file://host/share/a.png"},
    };
    for (const item& c : decoded) {
        std::u16string path;
        ASSERT_TRUE(file_url_to_path(c.url, path));
        EXPECT_EQ(path, c.path);
    }
    std::u16string path;
    EXPECT_FALSE(file_url_to_path(u"http://host/a.png", path));
    EXPECT_FALSE(file_url_to_path(u"file:/a.png", path));
    EXPECT_FALSE(file_url_to_path(u"a.png", path));
}

TEST(Uri, ResolveAgainstBase)
{
    struct item {
        std::u16string_view base;
        std::u16string_view reference;
        std::u16string_view expected; // empty: refused
    };
    const item cases[] = {
        {u"file:///C:/dir/sub/a.svg", u"b.png", u"file:///C:/dir/sub/b.png"},
        {u"file:///C:/dir/sub/a.svg", u"./img/b.png", u"file:///C:/dir/sub/img/b.png"},
        {u"file:///C:/dir/sub/a.svg", u"../b.png", u"file:///C:/dir/b.png"},
        {u"file:///C:/dir/sub/a.svg", u"other.svg#g", u"file:///C:/dir/sub/other.svg#g"},
        {u"file:///C:/dir/sub/a.svg", u"../../../b.png", u"file:///b.png"},
        {u"file:///C:/dir/sub/a.svg", u"../../../../b.png", u"file:///../b.png"},
        {u"file:///C:/dir/sub/a.svg", u".", u"file:///C:/dir/sub/"},
        {u"file:///C:/dir/sub/a.svg", u"..x/b.png", u"file:///C:/dir/sub/..x/b.png"},
        {u"file:///C:/dir/a.svg", u"/pics/b.png", u"file:////pics/b.png"},
        {u"file:///C:/dir/a.svg#frag", u"b.png", u"file:///C:/dir/b.png"},
        {u"file:///home/u/a.svg", u"pics/b.png", u"file:///home/u/pics/b.png"},
        {u"http://host", u"a.png", u"http://host/a.png"},
        {u"http://host:8080/x/y.svg", u"../a.png", u"http://host:8080/a.png"},
        {u"ftp://host/a/b", u"c", u"ftp://host/a/c"},
        {u"file:///C:/a.svg", u"C:\\pics\\b.png", u"C:\\pics\\b.png"}, // a drive letter is a scheme
        {u"file:///C:/a.svg", u"data:image/png;base64,AA", u"data:image/png;base64,AA"},
        {u"data:image/svg+xml;base64,AA", u"a.png", u""},
        {u"", u"a.png", u""},
        {u"file:/C:/a.svg", u"a.png", u""},       // a single leading '/'
        {u"http://host:80x/a", u"b", u""},        // a port must be digits
        {u"http://host:", u"b", u""},             // a ':' at the end
        {u"mailto:someone", u"b", u""},
    };
    for (const item& c : cases) {
        // The seed value shows whether a refused call wrote to the result.
        std::u16string result = u"untouched";
        const bool ok = resolve_uri(c.base, c.reference, result);
        const std::string label(c.base.begin(), c.base.end());
        if (c.expected.empty()) {
            EXPECT_FALSE(ok) << label;
            EXPECT_EQ(result, u"untouched");
        } else {
            EXPECT_TRUE(ok) << label;
            EXPECT_EQ(result, c.expected) << label;
        }
    }
}

TEST(Uri, BaseUriFollowsXmlBaseDownTheTree)
{
    storage_xml s;
    node_handle doc = s.create_document(u"file:///C:/dir/a.svg");
    node_handle svg = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    node_handle g = s.create_element(svg, u"g", u"", ns_uri_svg, false);
    s.set_attribute_value(s.create_attribute(g, u"base", u"xml", ns_uri_xml), u"sub/");
    node_handle child = s.create_element(g, u"g", u"", ns_uri_svg, false);
    s.set_attribute_value(s.create_attribute(child, u"base", u"xml", ns_uri_xml), u"../x/");
    node_handle leaf = s.create_element(child, u"rect", u"", ns_uri_svg, false);
    node_handle text = s.create_text(leaf, u"t", 1);

    EXPECT_EQ(get_base_uri(s, svg), u"file:///C:/dir/a.svg");
    EXPECT_EQ(get_base_uri(s, g), u"file:///C:/dir/sub/");
    EXPECT_EQ(get_base_uri(s, child), u"file:///C:/dir/x/");
    EXPECT_EQ(get_base_uri(s, leaf), u"file:///C:/dir/x/");
    EXPECT_EQ(get_base_uri(s, text), u"file:///C:/dir/x/");
    // The end handle has no base and gives an empty string.
    EXPECT_EQ(get_base_uri(s, s.end()), u"");

    // A document without URL: the outermost xml:base becomes the base as written.
    node_handle bare = s.create_document(u"");
    node_handle root = s.create_element(bare, u"svg", u"", ns_uri_svg, false);
    EXPECT_EQ(get_base_uri(s, root), u"");
    s.set_attribute_value(s.create_attribute(root, u"base", u"xml", ns_uri_xml), u"http://h/p/");
    node_handle inner = s.create_element(root, u"g", u"", ns_uri_svg, false);
    // inner has no xml:base of its own and takes its root's, unchanged, since there is no document
    // URL to resolve it against.
    EXPECT_EQ(get_base_uri(s, inner), u"http://h/p/");
}

TEST(Uri, BaseUriOfDeepTreeDoesNotRecurse)
{
    storage_xml s;
    node_handle doc = s.create_document(u"file:///a/b.svg");
    node_handle parent = s.create_element(doc, u"svg", u"", ns_uri_svg, false);
    // Builds 100000 nested g elements, none with xml:base, so the answer is the document URL found
    // at the top.
    for (int i = 0; i < 100000; ++i) parent = s.create_element(parent, u"g", u"", ns_uri_svg, false);
    EXPECT_EQ(get_base_uri(s, parent), u"file:///a/b.svg");
}

} // namespace
} // namespace morvane
