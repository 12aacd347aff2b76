// The SVG document model: parses every attribute change of an SVG element
// into value records beside the raw text, keeps "style" declarations and the
// style-sheet layer the CSS engine hands over, and answers property lookups
// (layers, then inheritance) for layout, rendering, fonts and the DOM.
//
// Record layers (children of the element's record container, kind 110;
// the layer_* kinds of svg_properties.h), highest precedence last in the list:
//   120 "x" attributes, 122 "z" style sheets, 121 "y" inline style,
//   123 "{" animated values, 124 "|" (unused), 125 "}" layout data.
// The lookups themselves live in svg_properties.h; this model installs the
// reader of its style-sheet records there.
// Numbers are formatted with "." by locale-independent code; the process
// locale is never changed.
#pragma once

#include "css/css_consumer.h"
#include "css/css_parser.h"
#include "svg/svg_colors.h"
#include "svg/svg_properties.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::svg {

// Told when cached paint servers, clip paths and masks must be dropped.
class svg_resource_observer {
public:
    virtual ~svg_resource_observer() = default;
    virtual void element_removing(node_handle /*element*/, svg_element_id /*id*/) {}
    virtual void storage_cleared() {}
};

// What the model needs from the rest of the engine; every part is optional.
struct svg_storage_services {
    // The document's base URL (held by the CSS engine).
    std::function<std::u16string()> base_url;
    // Makes an IRI absolute against the base URL (empty result: keep as written).
    uri_resolver resolve_uri;
    // Font family name -> handle of the font manager; 0 skips the family.
    std::function<std::int32_t(std::u16string_view)> register_font_family;
    // Handle -> family name, for writing values back as text.
    std::function<std::u16string(std::int32_t)> font_family_name;
    svg_resource_observer* resources = nullptr;
};

// Encodes a parsed CSS value of property `id` (encoding rules of the property
// table) and appends the payload to `out`. False when nothing was stored
// (not a property, "inherit" on an inherited property, a keyword that stores
// nothing); throws type_exception for invalid values.
bool encode_property(svg_attribute_id id, const css::lexical_unit* value, const svg_storage_services& services,
                     byte_buffer& out);
// Whether `id` is a CSS property, and whether it is inherited.
bool is_property(svg_attribute_id id) noexcept;
// A property name of a style sheet or style attribute: an attribute name or
// one of the style-only properties; 0 when neither.
svg_attribute_id style_property_id(std::u16string_view name) noexcept;
std::u16string_view style_property_name(svg_attribute_id id) noexcept;

bool is_inherited_property(svg_attribute_id id) noexcept;
// The CSS text of a stored payload of property `id`; false when it has none.
bool property_value_text(svg_attribute_id id, const std::uint8_t* payload, std::size_t size,
                         const svg_storage_services& services, std::u16string& text);

// References resolved within the XML storage: slot 0 is the current
// document, IDs come from the storage's ID index. Other documents are
// reached through the two optional hooks, which resource loading fills.
class storage_reference_context : public reference_context {
public:
    explicit storage_reference_context(storage_xml& storage) : m_storage(storage) {}
    node current_document() const override;
    node document_in_slot(std::uint32_t slot) const override;
    node element_by_id(node document, std::u16string_view id) const override;
    std::uint32_t request_document(std::u16string_view iri) override;

    // Absolute IRI of a document -> its slot (0: not available).
    std::function<std::uint32_t(std::u16string_view)> m_request;
    // Slot -> document node (null: none).
    std::function<xml_node*(std::uint32_t)> m_slot_document;

private:
    storage_xml& m_storage;
};

class svg_storage;

// Stores the declarations of a "style" attribute as the element's "y" records.
class inline_style_handler : public css::css_handler {
public:
    explicit inline_style_handler(svg_storage& model) : m_model(model) {}
    void set_element(node_handle element) { m_element = element; }
    void property(std::u16string_view name, const css::lexical_unit* value, bool important) override;

private:
    svg_storage& m_model;
    node_handle m_element;
};

class svg_storage : public xml_storage_consumer, public css_consumer {
public:
    // Registers the record kinds and the SVG name tables with the storage and
    // itself as a consumer of it.
    explicit svg_storage(storage_xml& storage, svg_storage_services services = {});
    ~svg_storage() override;
    svg_storage(const svg_storage&) = delete;
    svg_storage& operator=(const svg_storage&) = delete;

    // --- xml_storage_consumer
    void storage_cleared() override;
    void subtree_removing(const storage_event& event) override;
    void attribute_changed(const storage_event& event) override;

    // --- css_consumer
    std::uint16_t property_id(std::u16string_view name) override;
    bool set_inline_property(xml_node* element, std::u16string_view name, std::u16string_view text) override;
    bool build_declaration(std::u16string_view name, const css::lexical_unit* value, byte_buffer& record) override;
    bool property_name(const std::uint8_t* record, std::size_t size, std::u16string& name) override;
    bool property_text(const std::uint8_t* record, std::size_t size, std::u16string& text) override;
    int property_index(const std::uint8_t* const* records, std::size_t count, std::u16string_view name) override;
    void remove_style_sheet_layer(xml_node* element) override;
    void set_style_sheet_layer(xml_node* element, const std::vector<declaration_ref>& declarations) override;

    // --- property lookup (svg_properties.h over this model's storage)
    // For each of `count` identifiers, the winning payload on `element` (layers
    // "{", "y", "z", "x" in that order); with `inherit`, identifiers still
    // unresolved are looked up on the ancestors. Returns how many were found.
    std::size_t get_properties(node_handle element, const svg_attribute_id* ids, property_value* out,
                               std::size_t count, bool inherit) const;
    property_value get_property(node_handle element, svg_attribute_id id, bool inherit) const;
    // One identifier in one layer ("x" or "{"), for the DOM's base and animated values.
    property_value get_layer_value(node_handle element, std::uint8_t layer, svg_attribute_id id) const;

    // Resolves the IRI reference at `offset` of the payload of the record
    // (element, layer, id); the record may be rewritten (see svg_colors.h).
    reference_context::node resolve_reference(node_handle element, std::uint8_t layer, svg_attribute_id id,
                                              std::size_t offset, reference_context& context);
    // The same within this storage only (storage_reference_context).
    xml_node* resolve_reference(node_handle element, std::uint8_t layer, svg_attribute_id id, std::size_t offset);

    // Re-parses every attribute of the element (after the services changed).
    void reparse_element(node_handle element);

    storage_xml& storage() const { return m_xml; }
    const svg_storage_services& services() const { return m_services; }
    void set_services(svg_storage_services services) { m_services = std::move(services); }
    // The user language (conditional processing).
    const std::u16string& user_language() const { return m_user_language; }
    void set_user_language(std::u16string language) { m_user_language = std::move(language); }

private:
    friend class inline_style_handler;

    void attribute_set(node_handle element, svg_element_id element_id, svg_attribute_id id,
                       std::u16string_view value);
    // Parses `text` as a value of property `id` and stores it as the element's
    // record of `layer`; an existing record is kept when nothing new parses.
    bool store_property(node_handle element, std::uint8_t layer, svg_attribute_id id, std::u16string_view text);
    bool store_property(node_handle element, std::uint8_t layer, svg_attribute_id id,
                        const css::lexical_unit* value);
    void store_record(node_handle element, std::uint8_t layer, svg_attribute_id id, const byte_buffer& payload);
    // The reusable payload buffer, emptied; handed back through m_payload.
    byte_buffer take_payload();
    // The "font" shorthand: stores each font property it sets or resets.
    bool store_font_shorthand(node_handle element, std::uint8_t layer, const css::lexical_unit* value);
    void parse_inline_style(node_handle element, std::u16string_view text);

    storage_xml& m_xml;
    svg_storage_services m_services;
    css::css_parser m_parser;
    inline_style_handler m_inline_handler;
    std::u16string m_user_language;
    byte_buffer m_scratch;  // reused for every record built
    std::u16string m_value; // reused for every attribute value read
    byte_buffer m_payload;  // reused for every payload parsed
};

} // namespace morvane::svg
