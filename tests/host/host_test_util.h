// A scripted document drawn on a small surface: loads SVG text with its
// scripts running, collects what the host reports, and reads pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "host/scripted_document.h"

namespace morvane::test {

// Channels are ints, not bytes, so comparisons and printed values read as numbers.
struct pixel {
    int r, g, b, a;
    bool operator==(const pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Lets gtest print a mismatched pixel as rgba(r, g, b, a) in failure messages.
inline std::ostream& operator<<(std::ostream& out, const pixel& p)
{
    return out << "rgba(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

constexpr pixel k_red{255, 0, 0, 255};
// CSS green is 0, 128, 0, not full-intensity green.
constexpr pixel k_green{0, 128, 0, 255};
constexpr pixel k_blue{0, 0, 255, 255};
// This is what the zeroed background reads as wherever nothing is drawn.
constexpr pixel k_clear{0, 0, 0, 0};

class scripted_fixture {
public:
    // Members initialise in declaration order, so reports exists before the document whose report
    // callback appends to it. Loading and one paint happen here, so pixels and reports are ready
    // once the fixture is built.
    explicit scripted_fixture(const std::string& svg, int size = 40, host::script_limits limits = {},
                              const std::u16string& url = u"file:///t/doc.svg")
        : document(std::make_unique<host::scripted_document>(
              [this](const std::string& line) { reports.push_back(line); }, limits)),
          surface(rsurface_agg_new(size, size, true))
    {
        dom::dom_engine& engine = document->engine();
        engine.set_surface(surface.get());
        engine.set_medium(u"screen");
        // Zeroing every background channel makes uncovered pixels read as k_clear.
        for (std::uint8_t& channel : engine.m_background) channel = 0;
        engine.add_implementor(new svg::svg_implementor);
        std::istringstream in(svg);
        io_bin_istream stream(in);
        // A throwing load becomes a non-fatal failure. The document is still painted, so the
        // test's own checks also run.
        try {
            engine.load(stream, url, nullptr, false);
        } catch (...) {
            ADD_FAILURE() << "the document did not load";
        }
        engine.paint(device_rect_list{});
    }
    // Resetting in the body destroys the document before surface. Because surface is declared
    // later, it would otherwise be destroyed first while the engine still holds its pointer.
    ~scripted_fixture() { document.reset(); }

    // Reads four bytes per pixel in blue, green, red, alpha order. x and y must lie in 0..size-1.
    pixel at(int x, int y) const
    {
        const std::uint8_t* p = surface->row(y) + 4 * x;
        return pixel{p[2], p[1], p[0], p[3]};
    }
    host::js_script_host& scripts() { return document->scripts(); }
    // Runs more script and draws again.
    void run(const std::string& code)
    {
        // Each char widens to one UTF-16 unit, so the code should be ASCII.
        scripts().run(std::u16string(code.begin(), code.end()));
        document->engine().paint(device_rect_list{});
    }
    std::string all_reports() const
    {
        std::string out;
        // Writes one line per report; this serves as the failure message of many checks.
        for (const std::string& r : reports) out += r + "\n";
        return out;
    }

    std::vector<std::string> reports;
    std::unique_ptr<host::scripted_document> document;
    std::unique_ptr<rsurface_agg> surface;
};

} // namespace morvane::test
