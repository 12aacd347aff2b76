// The CSS engine as the engine core sees it: medium list, base URL, loading
// state, styling of the whole document and reset. Style sheets, matching and
// the cascade live behind these operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/storage_fwd.h"

namespace morvane {

class resource_context;
class font_manager;

class css_engine {
public:
    css_engine(storage_xml* storage, resource_context* resources, font_manager* fonts);
    virtual ~css_engine();
    css_engine(const css_engine&) = delete;
    css_engine& operator=(const css_engine&) = delete;

    // Replaces the medium list (comma-separated names; empty text: empty
    // list) and restyles when a document is present and not loading.
    void set_media(std::u16string_view media);
    const std::vector<std::u16string>& media() const { return m_media; }
    // The document's base URL (the URL handed to the engine's load); IRI
    // references in values are made absolute against it.
    void set_base_url(std::u16string_view url) { m_base_url = url; }
    const std::u16string& base_url() const { return m_base_url; }
    // While loading no style is computed.
    void set_loading(bool loading) { m_loading = loading; }
    bool is_loading() const { return m_loading; }
    // Hands over the document element (null: none) and styles the whole
    // document.
    void set_document_root(xml_node* root);
    void compute_styles();
    // Drops style sheets, root and base URL; keeps the medium list.
    void reset();

private:
    storage_xml* m_storage;
    resource_context* m_resources;
    font_manager* m_fonts;
    std::vector<std::u16string> m_media;
    std::u16string m_base_url;
    xml_node* m_root = nullptr;
    bool m_loading = false;
};

// Names of a media list: letters make names, ',' ends one, white space is
// skipped; any other character ends the parse.
std::vector<std::u16string> parse_media_list(std::u16string_view text);

} // namespace morvane
