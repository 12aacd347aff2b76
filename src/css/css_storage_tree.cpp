/*
 * Adapts the XML storage to the selector matcher's tree interface. The matcher's opaque nodes are
 * xml_node pointers. Parent and sibling steps follow the storage links directly, skipping anything
 * that is not an element. Names and attribute values come from storage_xml queries.
 */
#include "css/css_storage_tree.h"

namespace morvane::css {

namespace {

// The matcher hands out const pointers. Const is removed only to build node_handles for read-only
// storage queries.
xml_node* element_of(css_match_tree::node n) { return const_cast<xml_node*>(static_cast<const xml_node*>(n)); }

// Local-name id of "lang" in the XML namespace's attribute table.
constexpr std::uint16_t k_xml_lang_name_id = 2;

} // namespace

css_match_tree::node css_storage_tree::parent_element(node n) const
{
    const xml_node* p = element_of(n)->parent;
    // A parent that is not an element, such as the document node, ends the ancestor chain with
    // null.
    return p && xml_is_element(p->data.kind) ? p : nullptr;
}

css_match_tree::node css_storage_tree::previous_element_sibling(node n) const
{
    for (const xml_node* s = element_of(n)->prev_sibling; s; s = s->prev_sibling)
        if (xml_is_element(s->data.kind)) return s;
    return nullptr;
}

bool css_storage_tree::has_name(node n, std::u16string_view qualified_name) const
{
    return m_storage.has_name(node_handle(element_of(n)), qualified_name);
}

bool css_storage_tree::attribute_value(node n, std::u16string_view qualified_name, std::u16string& value) const
{
    const node_handle a = m_storage.find_attribute(node_handle(element_of(n)), qualified_name, false);
    if (!a.is_valid()) return false;
    value.clear();
    m_storage.get_attribute_value(a, value);
    return true;
}

bool css_storage_tree::element_id(node n, std::u16string& id) const
{
    for (const xml_node* c = element_of(n)->first_child; c; c = c->next_sibling) {
        const std::uint8_t kind = c->data.kind;
        if (kind == xt_id_attr || kind == xt_id_attr_ns) {
            id.clear();
            return m_storage.get_attribute_value(node_handle(const_cast<xml_node*>(c)), id);
        }
        // Attributes come first among an element's children. The scan stops at the first child
        // that is neither an attribute nor a kind numbered from xt_first_record_kind up, so
        // content is never searched.
        if (!xml_is_attribute(kind) && kind < xt_first_record_kind) break;  // past the attribute run
    }
    return false;
}

bool css_storage_tree::xml_lang(node n, std::u16string& lang) const
{
    // The known-name lookup in the XML namespace is tried first. The literal qualified name
    // "xml:lang" is the fallback for an attribute stored by name.
    node_handle a = m_storage.find_known_attribute(node_handle(element_of(n)), ns_xml, k_xml_lang_name_id);
    if (!a.is_valid()) a = m_storage.find_attribute(node_handle(element_of(n)), u"xml:lang", false);
    if (!a.is_valid()) return false;
    lang.clear();
    m_storage.get_attribute_value(a, lang);
    return true;
}

} // namespace morvane::css
