// libFuzzer entry: any bytes, as a .svg or .svgz file would hold them, go
// through the whole thumbnail path (stream, parser, model, layout, renderer)
// onto a small surface. Crashes, hangs and sanitizer reports are the findings;
// load failures are expected.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "core/uri.h"
#include "xml/parse_xml.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The thumbnail object refuses files of 0x400000 bytes or more.
    if (size >= 0x400000) return 0;
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<io_bin_istream> stream = open_input_stream(file);
    if (!stream) return 0;
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(48, 40, true));
    if (!surface) return 0;
    try {
        engine_base engine(nullptr, 0);
        engine.set_surface(surface.get());
        engine.set_medium(u"screen");
        engine.add_implementor(new svg::svg_implementor());
        if (engine.load(*stream, u"file:///fuzz/input.svg", u"image/svg+xml", false)) {
            engine.zoom_to_document(true, 2.0);
            engine.paint(device_rect_list{});
        }
    } catch (const xml_exception&) {
    } catch (const io_exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
