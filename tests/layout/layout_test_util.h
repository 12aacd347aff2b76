// A small SVG document for layout tests: parsed by the XML parser into a
// storage with the SVG name tables, its attributes turned into value records
// by a minimal stand-in for the document model (the grammars of the value
// parser, and by hand the few presentation properties boxes read).
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_streams.h"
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

inline const name_table& element_table()
{
    static const std::vector<name_entry> entries = [] {
        std::vector<name_entry> e;
        for (svg_element_id id = 1; id <= k_element_count; ++id) e.push_back({element_name(id), id});
        return e;
    }();
    static const name_table table(entries.data(), entries.size());
    return table;
}

inline const name_table& attribute_table()
{
    static const std::vector<name_entry> entries = [] {
        std::vector<name_entry> e;
        for (svg_attribute_id id = 1; id <= 259; ++id) e.push_back({attribute_name(id), id});
        return e;
    }();
    static const name_table table(entries.data(), entries.size());
    return table;
}

inline void put_value(storage_xml& s, node_handle el, svg_attribute_id id, const byte_buffer& payload)
{
    byte_buffer b;
    put_u16(b, id);
    b.insert(b.end(), payload.begin(), payload.end());
    s.set_record(el, layer_attribute, b.data(), static_cast<std::uint32_t>(b.size()));
}

// The presentation properties box computation reads, encoded as the
// document model stores them.
inline bool encode_presentation(svg_attribute_id id, std::u16string_view v, byte_buffer& out)
{
    switch (id) {
    case attr::fill:
    case attr::stroke:
        if (v == u"none") put_u8(out, paint_none);
        else { put_u8(out, paint_color); put_u8(out, 0); put_u8(out, 0); put_u8(out, 0); }
        return true;
    case attr::stroke_width:
        put_length(out, parse_length(v, unit_none));
        return true;
    case attr::display:
        put_u8(out, v == u"none" ? 16 : v == u"inherit" ? 17 : 0);
        return true;
    case attr::font_size: {
        static constexpr std::u16string_view names[] = {u"xx-small", u"x-small", u"small", u"medium",
                                                        u"large", u"x-large", u"xx-large", u"larger", u"smaller"};
        for (std::uint8_t k = 0; k < 9; ++k)
            if (v == names[k]) { put_u8(out, k); return true; }
        put_u8(out, 9);
        put_length(out, parse_length(v, unit_none));
        return true;
    }
    default: return false;
    }
}

// Rewrites the element's "x" records from its attributes.
inline void parse_element_records(storage_xml& s, node_handle el)
{
    const svg_element_id eid = svg_element_of(el);
    if (!eid) return;
    s.remove_records(el, layer_attribute);
    std::vector<node_handle> attrs;
    s.get_attributes(el, attrs);
    for (node_handle a : attrs) {
        svg_attribute_id id = 0;
        if (a->data.kind == xt_attr_known) id = namespaced_attribute_id(a->data.namespace_index(), a->data.name_id());
        else if (s.get_local_name(a) == u"href") id = attr::xlink_href;
        if (!id) continue;
        std::u16string text;
        if (!s.get_attribute_value(a, text)) continue;
        byte_buffer payload;
        if (id == attr::xlink_href) {
            if (text.empty() || text[0] != u'#') continue;
            put_u8(payload, iri_fragment);
            put_u32(payload, 0);
            put_u32(payload, static_cast<std::uint32_t>(text.size() - 1));
            for (std::size_t i = 1; i < text.size(); ++i) put_u16(payload, text[i]);
        } else if (is_presentation_attribute(id)) {
            if (!encode_presentation(id, text, payload)) continue;
        } else if (!parse_attribute(eid, id, text, payload)) {
            continue;
        }
        put_value(s, el, id, payload);
    }
}

struct svg_fixture {
    storage_xml s;
    view_context view;
    node_handle doc;
    node_handle root;

    explicit svg_fixture(std::string_view text, std::uint32_t width = 200, std::uint32_t height = 200)
    {
        s.register_namespace(ns_uri_svg, ns_svg);
        s.set_name_tables(ns_svg, &element_table(), &attribute_table());
        s.set_kind_order(xt_record_container, 1, false);
        s.set_kind_order(layer_attribute, 1, true);
        s.set_kind_order(layer_stylesheet, 2, true);
        s.set_kind_order(layer_inline, 3, true);
        s.set_kind_order(layer_animated, 4, true);
        s.set_kind_order(layer_geometry, 6, true);
        view.m_width = width;
        view.m_height = height;
        std::istringstream in{std::string(text)};
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(s, true);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
        doc = handler.root();
        s.set_current_document(doc);
        root = s.document_element(doc);
        for (node_handle n = root; n.node; ++n) {
            if (n.node == doc.node) break;
            if (xml_is_element(n->data.kind)) parse_element_records(s, n);
            if (n->data.kind >= xt_first_record_kind) n.skip_children = true;
        }
    }

    node_handle by_id(std::u16string_view id) const
    {
        const node_handle a = s.get_element_by_id(doc, id);
        return a.is_valid() ? a.parent() : node_handle();
    }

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

// Keeps an element's records in step with its attributes, registered before
// the consumers under test (as the document model is).
class records_consumer : public xml_storage_consumer {
public:
    void attribute_changed(const storage_event& e) override
    {
        if (m_storage) parse_element_records(*m_storage, node_handle(e.first.node));
    }
};

} // namespace morvane::svg::test
