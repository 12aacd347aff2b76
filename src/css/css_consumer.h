// The CSS engine's view of one XML namespace that takes part in styling: it
// knows that namespace's property names, its value encoding and how the
// style-sheet layer of an element is kept. For SVG it is the document model.
#pragma once

#include "core/types_data.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

template <class T>
struct ntree_node;
class xml_node_data;
using xml_node = ntree_node<xml_node_data>;

namespace css {
struct lexical_unit;
}

// A declaration record kept by a style rule: a value record (16-bit property
// identifier, then the encoded payload). The style-sheet layer of an element
// refers to these records; their owner keeps them alive until it has removed
// every layer that refers to them.
struct declaration_ref {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

class css_consumer {
public:
    virtual ~css_consumer() = default;

    // Property identifier of a name; 0 when the name is not in the table.
    virtual std::uint16_t property_id(std::u16string_view /*name*/) { return 0; }
    // Parses `text` as a property value and stores it as the element's inline
    // style record of that property (CSS DOM). False when nothing was stored.
    virtual bool set_inline_property(xml_node* /*element*/, std::u16string_view /*name*/,
                                     std::u16string_view /*text*/)
    {
        return false;
    }
    // Fills `record` with the identifier and the encoded value; false when the
    // name is not a property or nothing was stored.
    virtual bool build_declaration(std::u16string_view /*name*/, const css::lexical_unit* /*value*/,
                                   byte_buffer& /*record*/)
    {
        return false;
    }
    // Name of the property of a stored record; false without a name.
    virtual bool property_name(const std::uint8_t* /*record*/, std::size_t /*size*/, std::u16string& /*name*/)
    {
        return false;
    }
    // The stored value of a record as CSS text; false when it has none.
    virtual bool property_text(const std::uint8_t* /*record*/, std::size_t /*size*/, std::u16string& /*text*/)
    {
        return false;
    }
    // Position of the first record (identifier first) of the named property; -1 when none.
    virtual int property_index(const std::uint8_t* const* /*records*/, std::size_t /*count*/,
                               std::u16string_view /*name*/)
    {
        return -1;
    }
    // Drops the element's style-sheet layer.
    virtual void remove_style_sheet_layer(xml_node* /*element*/) {}
    // Stores the element's style-sheet layer: declarations ordered so that the
    // one that must win comes first.
    virtual void set_style_sheet_layer(xml_node* /*element*/, const std::vector<declaration_ref>& /*declarations*/) {}

    // Per-namespace data the CSS engine keeps here.
    static constexpr std::uint32_t has_style_element = 1;
    std::uint32_t m_flags = 0;
    std::uint16_t m_style_element = 0;               // local-name id of the style element
    std::vector<std::uint16_t> m_tested_attributes;  // sorted, no duplicates
};

} // namespace morvane
