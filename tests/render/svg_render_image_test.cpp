// Images and resource loading through the engine: raster images from data:
// URIs and relative files, SVG documents as images and as use targets,
// fitting by preserveAspectRatio, and references that cannot be loaded.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "render/render_test_util.h"

namespace morvane::test {
namespace {

// Used whole in data: URIs, and cut in two by the white-space case.
const std::string k_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAYAAAB/qH1jAAAAGElEQVR4nGP8z8Dwn4GBgYERQjEwMaABAFYpAwLGbkOLAAAAAElFTkSuQmCC";

std::u16string fixture_url(const std::string& name)
{
    std::u16string url = u"file://";
    // Each byte of the path is widened on its own as unsigned char, so non-ASCII bytes are not
    // decoded as UTF-8.
    for (char c : std::string(MORVANE_FIXTURES "/render/") + name) url.push_back(static_cast<unsigned char>(c));
    return url;
}

// A document painted through the engine, loaded under the given URL.
class loaded {
public:
    // The URL is the base that relative references such as pics/two.png are resolved against.
    loaded(const std::string& text, std::u16string url, int width, int height)
        : m_surface(rsurface_agg_new(width, height, true)), m_engine(std::make_unique<engine_base>(nullptr, 0))
    {
        m_engine->set_surface(m_surface.get());
        m_engine->add_implementor(new svg_implementor);
        for (std::uint8_t& channel : m_engine->m_background) channel = 0;
        std::istringstream in(text);
        io_bin_istream stream(in);
        m_engine->load(stream, url, nullptr, false);
        m_engine->paint(device_rect_list{});
    }
    ~loaded() { m_engine.reset(); }
    rgba at(int x, int y) const
    {
        const std::uint8_t* p = m_surface->row(y) + 4 * x;
        return {p[2], p[1], p[0], p[3]};
    }

private:
    std::unique_ptr<rsurface_agg> m_surface;
    std::unique_ptr<engine_base> m_engine;
};

std::string doc(const std::string& body)
{
    // A 20 by 20 root that declares the xlink namespace, so xlink:href is read.
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='20' "
           "height='20'>" + body + "</svg>";
}

// The thresholds allow for edge pixels blended by resampling.
bool reddish(rgba p) { return p.a > 200 && p.r > 200 && p.b < 60; }
bool bluish(rgba p) { return p.a > 200 && p.b > 200 && p.r < 60; }

// The 4 x 2 picture is red on its left half and blue on its right half.
TEST(svg_render_image, raster_images_load_and_fit)
{
    struct image_case {
        const char* name;
        std::string body;
        int red_x, red_y, blue_x, blue_y, empty_x, empty_y;
    };
    const std::string data = "data:image/png;base64," + k_png_base64;
    // Worked example: meet with 8 by 8 scales the 4 by 2 picture by 2 to 8 by 4, centred at y 2 to
    // 6. That puts red at (1,3) and blue at (6,4), and leaves (1,1) empty. Slice at x 2 with 4 by
    // 4 scales by 2 to 8 by 4 over x 0 to 8. It is then clipped to x 2 to 6, so (7,1) stays empty.
    const image_case cases[] = {
        {"data: base64 PNG", "<image width='8' height='4' xlink:href='" + data + "'/>", 1, 1, 6, 2, 10, 10},
        {"base64 broken by white space",
         "<image width='8' height='4' xlink:href='data:image/png;base64,\n  " + k_png_base64.substr(0, 30) + "\n  " +
             k_png_base64.substr(30) + "'/>", 1, 1, 6, 2, 10, 10},
        {"no MIME type: the content says PNG",
         "<image width='8' height='4' xlink:href='data:;base64," + k_png_base64 + "'/>", 1, 1, 6, 2, 10, 10},
        {"relative PNG file", "<image width='8' height='4' xlink:href='pics/two.png'/>", 1, 1, 6, 2, 10, 10},
        {"relative JPEG file", "<image width='8' height='4' xlink:href='pics/two.jpg'/>", 1, 1, 6, 2, 10, 10},
        {"relative GIF file", "<image width='8' height='4' xlink:href='pics/two.gif'/>", 1, 1, 6, 2, 10, 10},
        {"meet centres the picture", "<image width='8' height='8' xlink:href='" + data + "'/>", 1, 3, 6, 4, 1, 1},
        {"xMinYMin meet", "<image width='8' height='8' preserveAspectRatio='xMinYMin' xlink:href='" + data + "'/>",
         1, 1, 6, 2, 1, 6},
        {"slice clips the overflow",
         "<image x='2' width='4' height='4' preserveAspectRatio='xMidYMid slice' xlink:href='" + data + "'/>", 2, 1,
         5, 1, 7, 1},
        {"none stretches", "<image width='8' height='8' preserveAspectRatio='none' xlink:href='" + data + "'/>", 1,
         7, 6, 7, 10, 10},
        {"no size: the picture's own", "<image xlink:href='" + data + "'/>", 0, 0, 3, 1, 5, 5},
        {"width only keeps the proportions", "<image width='8' xlink:href='" + data + "'/>", 1, 3, 6, 3, 3, 5},
        {"use of an element of another file", "<use xlink:href='other.svg#blue' x='4'/>", -1, 0, 9, 5, 1, 1},
        {"SVG document as an image", "<image width='10' height='10' xlink:href='other.svg'/>", 1, 0, 5, 5, 15, 15},
    };
    for (const image_case& c : cases) {
        loaded out(doc(c.body), fixture_url("doc.svg"), 20, 20);
        // A negative red_x skips the red check; the use case draws only blue.
        if (c.red_x >= 0) {
            EXPECT_TRUE(reddish(out.at(c.red_x, c.red_y))) << c.name;
        }
        EXPECT_TRUE(bluish(out.at(c.blue_x, c.blue_y))) << c.name;
        EXPECT_EQ(out.at(c.empty_x, c.empty_y).a, 0) << c.name;
    }
}

TEST(svg_render_image, svg_documents_from_data_uris)
{
    // The percent escapes are decoded before parsing, and the 1 by 1 view box is scaled onto the
    // 10 by 10 image.
    const std::string percent = "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1 1'%3E"
                                "%3Crect width='1' height='1' fill='%230000ff'/%3E%3C/svg%3E";
    loaded out(doc("<image width='10' height='10' xlink:href=\"" + percent + "\"/>"), fixture_url("doc.svg"), 20, 20);
    EXPECT_TRUE(bluish(out.at(5, 5)));
    EXPECT_EQ(out.at(15, 15).a, 0);
}

// Whatever cannot be loaded draws nothing, and the rest is drawn.
TEST(svg_render_image, unloadable_references_draw_nothing)
{
    const char* const references[] = {
        "missing.png",       "truncated.png",        "huge.png",          "pics",
        "file:///dev/zero",  "http://example.org/a.png", "data:image/png;base64,AAAA", "data:image/png,xyz",
        "other.svg#nothing", "pics/two.png#x",
    };
    for (const char* ref : references) {
        // Each reference is tried as an image and as a use target. The blue rectangle on the right
        // shows that one failed reference does not stop the rest of the document.
        loaded out(doc(std::string("<image width='10' height='10' xlink:href='") + ref +
                       "'/><use xlink:href='" + ref + "'/><rect x='10' width='10' height='10' fill='blue'/>"),
                   fixture_url("doc.svg"), 20, 20);
        // Inside the area the image or use would cover, nothing may be drawn.
        EXPECT_EQ(out.at(5, 5).a, 0) << ref;
        EXPECT_TRUE(bluish(out.at(15, 5))) << ref;
    }
}

// self.svg shows itself as an image: one nested level, not an endless one.
TEST(svg_render_image, a_document_showing_itself_draws_one_level)
{
    std::ifstream in(MORVANE_FIXTURES "/render/self.svg");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Loaded under its own file URL, so its reference to self.svg resolves to this very document.
    loaded out(text, fixture_url("self.svg"), 20, 20);
    // Alpha is sampled at three points, each deeper into the nested copy.
    const int outer = out.at(2, 2).a, inner = out.at(7, 7).a, innermost = out.at(10, 10).a;
    EXPECT_GT(outer, 100);
    EXPECT_GT(inner, outer);
    EXPECT_EQ(innermost, inner); // the copy's own image is not drawn again
}

} // namespace
} // namespace morvane::test
