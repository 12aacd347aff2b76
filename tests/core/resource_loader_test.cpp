// Reading file: and data: resources: types, payload encodings and the
// limits that keep hostile references bounded.
#include "core/resource_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

// Each char is widened to one char16_t, so the result matches the input only for ASCII text; every
// URI built here is ASCII.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string fixture(const std::string& name)
{
    return u16("file://" + std::string(MORVANE_FIXTURES "/render/") + name);
}

TEST(resource_loader, data_uris_decode_and_name_their_type)
{
    // A row gives the URI, whether it loads, the payload bytes expected and the type expected. The
    // type comes from the declared MIME type when it is known: the image/png row yields png
    // although its bytes match the gif rows. With an empty or unknown MIME type the rows still
    // expect gif, so the type then follows the bytes. A newline and space inside base64 are
    // skipped, and a URI with no ',' is refused.
    struct data_case {
        std::string uri;
        bool loaded;
        std::string bytes;
        resource_type type;
    };
    const data_case cases[] = {
        {"data:text/css;base64,cmVjdHtmaWxsOnJlZH0=", true, "rect{fill:red}", resource_none},
        {"data:text/css,rect%7Bfill:red%7D", true, "rect{fill:red}", resource_none},
        {"data:image/svg+xml,%3Csvg/%3E", true, "<svg/>", resource_svg},
        {"data:;base64,R0lGODlh", true, "GIF89a", resource_gif},
        {"data:image/png;base64,R0lG\n ODlh", true, "GIF89a", resource_png},
        {"data:image/p;base64,R0lGODlh", true, "GIF89a", resource_gif}, // a prefix is no MIME type
        {"data:image/png;base64", false, "", resource_none},
    };
    for (const data_case& c : cases) {
        std::string bytes;
        // Starting from -1 makes a type that is never written fail the comparison.
        resource_type type = -1;
        EXPECT_EQ(fetch_resource(u16(c.uri), bytes, type), c.loaded) << c.uri;
        // Bytes and type are not checked after a refusal.
        if (!c.loaded) continue;
        EXPECT_EQ(bytes, c.bytes) << c.uri;
        EXPECT_EQ(type, c.type) << c.uri;
    }
}

TEST(resource_loader, files_are_read_only_when_regular_and_small_enough)
{
    std::string bytes;
    resource_type type = 0;
    EXPECT_TRUE(fetch_resource(fixture("pics/two.png"), bytes, type));
    EXPECT_EQ(type, resource_png);
    // Sniffing the fetched bytes agrees with the type taken from the file name.
    EXPECT_EQ(sniff_resource_type(bytes), resource_png);
    EXPECT_TRUE(fetch_resource(fixture("self.svg"), bytes, type));
    EXPECT_EQ(type, resource_svg);
    // Refused in turn: a directory, a missing file, a device file that is not regular, an http URL
    // and a relative path with no scheme.
    for (const std::u16string& refused :
         {fixture("pics"), fixture("missing.png"), std::u16string(u"file:///dev/zero"),
          std::u16string(u"http://example.org/a.png"), std::u16string(u"pics/two.png")})
        EXPECT_FALSE(fetch_resource(refused, bytes, type)) << std::string(refused.begin(), refused.end());
}

// 50 MB of base64 would decode to more than the resource limit: refused
// before anything is decoded.
TEST(resource_loader, oversized_data_uri_is_refused)
{
    std::u16string uri = u"data:image/png;base64,";
    // 50u << 20 is 52,428,800 characters, which at 3 bytes per 4 base64 characters would decode to
    // 39,321,600 bytes.
    uri.append(50u << 20, u'A');
    std::string bytes;
    resource_type type = 0;
    EXPECT_FALSE(fetch_resource(uri, bytes, type));
    // The output stays empty, so no partial payload is left behind.
    EXPECT_TRUE(bytes.empty());
}

TEST(resource_loader, image_headers_give_their_claimed_size)
{
    std::string bytes;
    resource_type type = 0;
    std::int64_t w = 0, h = 0;
    ASSERT_TRUE(fetch_resource(fixture("huge.png"), bytes, type));
    // Only the header is read: the fixture claims 100000 by 100000 pixels, a size that is never
    // decoded.
    ASSERT_TRUE(image_header_size(bytes, resource_png, w, h));
    EXPECT_EQ(w, 100000);
    EXPECT_EQ(h, 100000);
    for (const char* name : {"pics/two.jpg", "pics/two.gif", "pics/two.png"}) {
        ASSERT_TRUE(fetch_resource(fixture(name), bytes, type)) << name;
        // The type fetched with each file is passed in, so the jpeg, gif and png header readers
        // are each used.
        ASSERT_TRUE(image_header_size(bytes, type, w, h)) << name;
        EXPECT_EQ(w, 4) << name;
        EXPECT_EQ(h, 2) << name;
    }
    // A three-byte buffer labelled as jpeg has no size to read.
    EXPECT_FALSE(image_header_size("\xff\xd8\xff", resource_jpeg, w, h));
}

} // namespace
} // namespace morvane
