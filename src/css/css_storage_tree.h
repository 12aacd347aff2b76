// Selector matching over the XML storage: element names as the document
// spelled them, attribute values, the storage's ID attributes and xml:lang.
#pragma once

#include "css/css_objects.h"
#include "xml/storage_xml.h"

namespace morvane::css {

class css_storage_tree final : public css_match_tree {
public:
    explicit css_storage_tree(storage_xml& storage) : m_storage(storage) {}

    static node of(node_handle element) { return element.is_valid() ? element.node : nullptr; }

    node parent_element(node n) const override;
    node previous_element_sibling(node n) const override;
    bool has_name(node n, std::u16string_view qualified_name) const override;
    bool attribute_value(node n, std::u16string_view qualified_name, std::u16string& value) const override;
    bool element_id(node n, std::u16string& id) const override;
    bool xml_lang(node n, std::u16string& lang) const override;

private:
    storage_xml& m_storage;
};

} // namespace morvane::css
