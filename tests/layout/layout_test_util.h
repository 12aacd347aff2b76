// A small SVG document for layout tests, parsed by the XML parser into a
// storage with the SVG document model attached.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "core/types_data.h"
#include "core/view.h"
#include "layout/svg_layout.h"
#include "layout/svg_utils.h"
#include "svg/svg_colors.h"
#include "svg/svg_properties.h"
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

namespace morvane::svg::test {

struct svg_fixture {
    storage_xml s;
    std::unique_ptr<xml_storage_consumer> model;
    view_context view;
    node_handle doc;
    node_handle root;

    // The namespace and the model are set up before parsing, and doc is made the current document
    // and handed to the handler. root is read only after the parse has filled doc.
    explicit svg_fixture(std::string_view text, std::uint32_t width = 200, std::uint32_t height = 200)
    {
        s.register_namespace(ns_uri_svg, ns_svg);
        model = make_document_model(s, nullptr, nullptr);
        view.m_width = width;
        view.m_height = height;
        std::istringstream in{std::string(text)};
        io_bin_istream stream(in);
        doc = s.create_document(u"file:///t/a.svg");
        s.set_current_document(doc);
        xml_parser_handler_storage handler(s, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
        root = s.document_element(doc);
    }

    // The id lookup yields a handle whose parent() is used as the element. An unknown id gives a
    // default-constructed handle.
    node_handle by_id(std::u16string_view id) const
    {
        const node_handle a = s.get_element_by_id(doc, id);
        return a.is_valid() ? a.parent() : node_handle();
    }

    // Lays out el against view, passing null for the other two inputs. When device is given,
    // layout_element fills it.
    bool layout(node_handle el, rect* device = nullptr)
    {
        return layout_element(s, nullptr, nullptr, &view, el, device);
    }

    bool layout_all() { return layout(root); }

    // Sets an attribute as a script would (records refreshed before other consumers see it).
    void set_attribute(node_handle el, std::u16string_view name, std::u16string_view value)
    {
        node_handle a = s.find_attribute(el, name, true);
        s.set_attribute_value(a, value);
    }

    bool box(node_handle el, bool device, rect& out) const { return get_box(s, el, device, out); }
};

} // namespace morvane::svg::test
