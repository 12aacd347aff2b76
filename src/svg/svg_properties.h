// Property lookup over the value records of an element: the cascade of the
// record layers ("{" animated > "y" inline style > "z" style sheets > "x"
// attributes) and inheritance through the ancestors. Readers (layout,
// rendering, fonts) call these; there is no computed-style object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/storage_xml.h"

namespace morvane::svg {

// Record layers: node kinds of the records under an element's container.
constexpr std::uint8_t layer_attribute = 'x';   // 120
constexpr std::uint8_t layer_inline = 'y';      // 121
constexpr std::uint8_t layer_stylesheet = 'z';  // 122
constexpr std::uint8_t layer_animated = '{';    // 123
constexpr std::uint8_t layer_unused = '|';      // 124
constexpr std::uint8_t layer_geometry = '}';    // 125

// The payload of a winning record (after its 16-bit identifier).
struct property_value {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    node_handle owner; // the element the value was found on

    explicit operator bool() const { return data != nullptr; }
};

// Reads the declarations of a style-sheet ("z") record: calls `visit` with each
// referenced declaration record (id first) in cascade order until it returns
// true. Installed by the style-sheet engine; without one the layer is empty.
using stylesheet_layer_reader = bool (*)(const std::uint8_t* z_payload, std::uint32_t size, std::uint16_t id,
                                         property_value& out);
void set_stylesheet_layer_reader(stylesheet_layer_reader reader);

// Looks up `count` identifiers on `element`, highest layer first. With
// `inherit`, identifiers still unresolved are looked up on the ancestors (up to
// the first node that is not an element). Unresolved entries stay empty.
void get_properties(const storage_xml& storage, node_handle element, const std::uint16_t* ids,
                    property_value* out, std::size_t count, bool inherit);

// font-weight payload codes besides 0..8 (the weights 100..900): "bolder"
// and "lighter" step from the parent's weight.
constexpr std::uint8_t k_font_weight_bolder = 9;
constexpr std::uint8_t k_font_weight_lighter = 10;

property_value get_property(const storage_xml& storage, node_handle element, std::uint16_t id,
                            bool inherit = false);

// The record of one identifier in one layer only (the DOM's base and animated values).
property_value get_layer_value(const storage_xml& storage, node_handle element, std::uint8_t layer,
                               std::uint16_t id);

} // namespace morvane::svg
