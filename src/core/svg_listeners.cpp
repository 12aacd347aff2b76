#include "core/svg_listeners.h"

#include "layout/svg_layout.h"
#include "render/render_manager.h"

namespace morvane::svg {

svg_implementor::svg_implementor() = default;
svg_implementor::~svg_implementor() = default;

bool svg_implementor::attach(const implementor_context&, std::uint8_t&) { return false; }
void svg_implementor::detach() { m_attached = false; }
bool svg_implementor::get_title(const node_handle&, std::u16string&) { return false; }
bool svg_implementor::get_bounds(const node_handle&, rect&) { return false; }
xml_node* svg_implementor::find_link(const node_handle&) { return nullptr; }
bool svg_implementor::get_link(const node_handle&, std::u16string&, std::u16string&) { return false; }
int svg_implementor::get_cursor(const node_handle&) { return 20; }
xml_node* svg_implementor::find_text_container(const node_handle&) { return nullptr; }

std::uint16_t attribute_effect(svg_element_id, svg_attribute_id) noexcept { return 0; }
bool is_rendered_element(svg_element_id) noexcept { return true; }

svg_update_listener::svg_update_listener(storage_xml* storage, resource_context* resolver, svg_layouter* layouter,
                                         update_manager* updates, view_context* view)
    : m_resolver(resolver), m_layouter(layouter), m_updates(updates), m_view(view)
{
    m_storage = storage;
    m_type = consumer_current_document;
}

void svg_update_listener::storage_cleared() {}
void svg_update_listener::node_inserted(const storage_event&) {}
void svg_update_listener::node_removing(const storage_event&) {}
void svg_update_listener::attribute_changed(const storage_event&) {}
void svg_update_listener::character_data_changed(const storage_event&) {}
void svg_update_listener::view_notify(int, int) {}
void svg_update_listener::layout_document() {}
bool svg_update_listener::add_box(node_handle) { return false; }
bool svg_update_listener::relayout(node_handle) { return false; }

} // namespace morvane::svg
