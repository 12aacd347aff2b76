// Documents for renderer tests, built straight into the storage with their
// value records, and a helper that renders one onto a small surface and
// reads pixels back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/render_agg.h"
#include "core/types_data.h"
#include "render/render_walk.h"
#include "render/svg_render.h"
#include "svg/svg_colors.h"
#include "svg/svg_storage.h"
#include "xml/parse_xml.h"
#include "core/engine.h"
#include "core/svg_listeners.h"
#include "core/io_streams.h"
#include <sstream>
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

namespace morvane::test {

using namespace morvane::svg;

// Channels as read back from the surface, each from 0 to 255; a is alpha.
struct rgba {
    int r, g, b, a;
};

// An SVG document in the storage; records are written as the document model
// would write them for the attribute layer.
class svg_doc {
public:
    // The SVG namespace and name tables are set up on the storage before any element is created
    // through el.
    svg_doc()
    {
        storage.register_namespace(ns_uri_svg, ns_svg);
        register_svg_name_tables(storage);
        document = storage.create_document(u"file:///test.svg");
        storage.set_current_document(document);
    }

    // Always in the SVG namespace; the empty string and false are passed on as given.
    node_handle el(node_handle parent, std::u16string_view name)
    {
        return storage.create_element(parent, name, u"", ns_uri_svg, false);
    }
    // An svg element under the document, with width and height in px.
    node_handle root(double width, double height)
    {
        node_handle svg = el(document, u"svg");
        len(svg, attr::width, width);
        len(svg, attr::height, height);
        return svg;
    }

    // Each record is the 16-bit attribute id followed by the payload, stored in the attribute
    // layer unless another layer is given.
    void record(node_handle e, std::uint16_t id, const byte_buffer& payload, std::uint8_t layer = layer_attribute)
    {
        byte_buffer b;
        put_u16(b, id);
        b.insert(b.end(), payload.begin(), payload.end());
        storage.set_record(e, layer, b.data(), static_cast<std::uint32_t>(b.size()));
    }
    // The unit defaults to px, so len(e, attr::x, 5) stores 5 px.
    void len(node_handle e, std::uint16_t id, double v, std::uint8_t unit = unit_px)
    {
        byte_buffer b;
        put_length(b, {v, unit});
        record(e, id, b);
    }
    // A paint_color tag byte, then the red, green and blue bytes.
    void color(node_handle e, std::uint16_t id, std::uint8_t r, std::uint8_t g, std::uint8_t bl)
    {
        record(e, id, {paint_color, r, g, bl});
    }
    void byte(node_handle e, std::uint16_t id, std::uint8_t v) { record(e, id, {v}); }
    // A leading byte of 1, then the opacity byte.
    void opacity(node_handle e, std::uint16_t id, std::uint8_t v) { record(e, id, {1, v}); }
    void transform(node_handle e, std::u16string_view text)
    {
        byte_buffer b;
        put_matrix(b, parse_transform_list(text));
        record(e, attr::transform, b);
    }
    // The parser advances p toward the end pointer and appends its encoding to b, which is stored
    // as the d record.
    void path(node_handle e, std::u16string_view d)
    {
        byte_buffer b;
        const char16_t* p = d.data();
        parse_path_data(p, d.data() + d.size(), b);
        record(e, attr::d, b);
    }
    void points(node_handle e, std::u16string_view text)
    {
        byte_buffer b;
        const char16_t* p = text.data();
        parse_points(p, text.data() + text.size(), b);
        record(e, attr::points, b);
    }
    // Four doubles in the order x, y, width, height.
    void view_box(node_handle e, double x, double y, double w, double h)
    {
        byte_buffer b;
        for (double v : {x, y, w, h}) put_double(b, v);
        record(e, attr::view_box, b);
    }
    // Corner coordinates, stored in the geometry layer instead of the attribute layer.
    void box(node_handle e, std::uint16_t id, rect r)
    {
        byte_buffer b;
        for (double v : {r.x1, r.y1, r.x2, r.y2}) put_double(b, v);
        record(e, id, b, layer_geometry);
    }
    // A filled rectangle.
    node_handle rect_el(node_handle parent, double x, double y, double w, double h, std::uint8_t r = 255,
                        std::uint8_t g = 0, std::uint8_t b = 0)
    {
        node_handle e = el(parent, u"rect");
        len(e, attr::x, x);
        len(e, attr::y, y);
        len(e, attr::width, w);
        len(e, attr::height, h);
        color(e, attr::fill, r, g, b);
        return e;
    }

    // Parses SVG text into the document through the document model.
    void load(const std::string& text)
    {
        if (!m_model) m_model = std::make_unique<svg_storage>(storage);
        std::istringstream in(text);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, document, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
    }

    // Public, so the tests and rendered can reach the storage and the document directly.
    storage_xml storage;
    node_handle document;

private:
    std::unique_ptr<svg_storage> m_model;
};

// Remembers the opacity byte each fill and stroke was painted with.
class recording_context : public rcontext_agg {
public:
    using rcontext_agg::rcontext_agg;
    // Only remembers the value and passes it on, so drawing is unchanged.
    void set_opacity(std::uint8_t opacity) override
    {
        m_opacity = opacity;
        rcontext_agg::set_opacity(opacity);
    }
    // Logs the last opacity set, 255 if none was set before this fill, then draws as usual.
    void fill(std::int32_t reserved) override
    {
        fills.push_back(m_opacity);
        rcontext_agg::fill(reserved);
    }
    void stroke(std::int32_t reserved) override
    {
        strokes.push_back(m_opacity);
        rcontext_agg::stroke(reserved);
    }

    std::vector<int> fills, strokes;

private:
    std::uint8_t m_opacity = 255;
};

// Renders the document onto a cleared (transparent black) surface.
class rendered {
public:
    rendered(svg_doc& doc, int width, int height, affine_matrix matrix = {},
             const device_rect_list* rects = nullptr, bool clip_root = true)
        : m_surface(rsurface_agg_new(width, height, true))
    {
        // Cleared before drawing, so pixels no element touched read with alpha 0.
        clear_surface(m_surface.get());
        // Kept as a member so the logged fills and strokes can still be read after the constructor
        // returns.
        m_context = std::make_unique<recording_context>(m_surface.get());
        svg_renderer renderer(nullptr, nullptr, nullptr);
        render_consumers consumers;
        // Only the SVG namespace has a consumer.
        consumers.by_namespace[ns_svg] = &renderer;
        render_request request;
        request.context = m_context.get();
        request.document = doc.document.node;
        request.matrix = matrix;
        request.clip_to_root_viewport = clip_root;
        request.update_rects = rects;
        request.storage = &doc.storage;
        // The walk starts at the document node and runs to its end in this one call.
        walk_render_tree(consumers, request, doc.document.node, nullptr);
    }

    // Rows hold bytes in blue, green, red, alpha order; they are reordered here into rgba. x and y
    // must lie inside the surface.
    rgba at(int x, int y) const
    {
        const std::uint8_t* p = m_surface->row(y) + 4 * x;
        return {p[2], p[1], p[0], p[3]};
    }
    bool blank(int x, int y) const { return at(x, y).a == 0; }
    const std::vector<int>& fills() const { return m_context->fills; }
    const std::vector<int>& strokes() const { return m_context->strokes; }

private:
    std::unique_ptr<rsurface_agg> m_surface;
    std::unique_ptr<recording_context> m_context;
};

// A document loaded through the engine with the SVG implementor (document
// model, style sheets, layout, renderer) and painted once with an identity
// view onto a transparent black surface.
class engine_rendered {
public:
    engine_rendered(const std::string& text, int width, int height)
        : m_surface(rsurface_agg_new(width, height, true)), m_engine(std::make_unique<engine_base>(nullptr, 0))
    {
        // The surface is set before the implementor is added and the document is loaded.
        m_engine->set_surface(m_surface.get());
        m_engine->add_implementor(new svg_implementor);
        // A zeroed background keeps unpainted pixels transparent black, so alpha 0 marks them.
        for (std::uint8_t& channel : m_engine->m_background) channel = 0;
        std::istringstream in(text);
        io_bin_istream stream(in);
        m_engine->load(stream, u"file:///test.svg", nullptr, false);
        m_engine->paint(device_rect_list{});
    }
    // The engine is released before the surface it paints on.
    ~engine_rendered() { m_engine.reset(); }

    rgba at(int x, int y) const
    {
        const std::uint8_t* p = m_surface->row(y) + 4 * x;
        return {p[2], p[1], p[0], p[3]};
    }

private:
    std::unique_ptr<rsurface_agg> m_surface;
    std::unique_ptr<engine_base> m_engine;
};

} // namespace morvane::test
