#include "css/css_engine.h"

namespace morvane {

css_engine::css_engine(storage_xml* storage, resource_context* resources, font_manager* fonts)
    : m_storage(storage), m_resources(resources), m_fonts(fonts)
{
}

css_engine::~css_engine() = default;

void css_engine::set_media(std::u16string_view media)
{
    m_media = parse_media_list(media);
    if (m_root && !m_loading) compute_styles();
}

void css_engine::set_document_root(xml_node* root)
{
    m_root = root;
    compute_styles();
}

void css_engine::compute_styles()
{
    // Style sheets and the cascade come with the CSS engine proper.
}

void css_engine::reset()
{
    m_root = nullptr;
    m_base_url.clear();
    m_loading = false;
}

std::vector<std::u16string> parse_media_list(std::u16string_view text)
{
    std::vector<std::u16string> names;
    std::u16string name;
    for (char16_t c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u' ') continue;
        if (c == u',') {
            if (!name.empty()) names.push_back(std::move(name));
            name.clear();
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            name.push_back(c);
        } else {
            break;
        }
    }
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

} // namespace morvane
