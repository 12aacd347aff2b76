// Shared by the fuzz targets: the whole thumbnail path over bytes, as the
// thumbnail object drives it, and UTF-16 text from fuzz bytes.
#pragma once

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

namespace morvane::fuzz {

// Loads, fits and paints the document in `stream` with `engine` onto
// `surface`, as the thumbnail object drives its engine. Parse and read
// failures propagate as the exceptions the callers expect.
inline void paint_document(engine_base& engine, io_bin_istream& stream, rsurface_agg* surface)
{
    engine.set_surface(surface);
    engine.set_medium(u"screen");
    engine.add_implementor(new svg::svg_implementor());
    if (engine.load(stream, u"file:///fuzz/input.svg", u"image/svg+xml", false)) {
        engine.zoom_to_document(true, 2.0);
        engine.paint(device_rect_list{});
    }
}

// Loads, fits and paints `bytes` as a .svg/.svgz file would hold them onto a
// small surface. Load failures are expected outcomes, not findings.
inline void render_document(const std::string& bytes)
{
    // The thumbnail object refuses files of 0x400000 bytes or more.
    if (bytes.size() >= 0x400000) return;
    std::istringstream file(bytes);
    std::unique_ptr<io_bin_istream> stream = open_input_stream(file);
    if (!stream) return;
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(48, 40, true));
    if (!surface) return;
    try {
        engine_base engine(nullptr, 0);
        paint_document(engine, *stream, surface.get());
    } catch (const xml_exception&) {
    } catch (const io_exception&) {
    } catch (const std::bad_alloc&) {
    }
}

// The first document of a process reads the installed fonts; done once
// before fuzzing, so that no input is blamed for it.
inline void warm_up()
{
    render_document("<svg xmlns='http://www.w3.org/2000/svg'><text y='9'>x</text></svg>");
}

// Bytes as UTF-16 text: pairs of bytes, little-endian, so that every code
// unit (surrogates, NUL, private use) can reach the parsers.
inline std::u16string utf16_of(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

} // namespace morvane::fuzz
