// The vocabulary plug-in interface of the engine (SVG is one implementor),
// the record every implementor receives, and the engine's list of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/storage_fwd.h"

namespace morvane {

class platform_base;
class css_engine;
class resource_context;
class render_manager;
class update_manager;
class view_context;
class font_manager;
class script_host;
namespace dom {
class dom_implementation;
}

// What an implementor is given when it is attached. The DOM and script host
// slots stay empty in engines without a host application.
struct implementor_context {
    platform_base* platform = nullptr;
    storage_xml* storage = nullptr;
    css_engine* css = nullptr;
    resource_context* resources = nullptr;
    render_manager* renderer = nullptr;
    update_manager* updates = nullptr;
    dom::dom_implementation* dom = nullptr; // with its event system, when the host gave one
    morvane::script_host* script_host = nullptr;
    // Not in the attach record proper, but every vocabulary needs them: the
    // view (for the update listener) and the font manager (for layout).
    view_context* view = nullptr;
    font_manager* fonts = nullptr;
};

// Operations have empty defaults; a vocabulary fills the hooks it needs.
// Only attach, detach, on_loaded, on_unload and get_bounds are called by the
// engine; the rest serve a host application.
class implementor {
public:
    virtual ~implementor() = default;
    // Default: remembers the context, marks itself attached, namespace 0.
    virtual bool attach(const implementor_context& context, std::uint8_t& namespace_id_out);
    virtual void detach() { m_attached = false; }
    virtual void on_loaded() {}
    virtual void on_unload() {}
    virtual bool get_title(const node_handle& /*node*/, std::u16string& /*text_out*/) { return false; }
    // Device box of a document (node invalid: the current document), left,
    // top, right, bottom; false when there is none.
    virtual bool get_bounds(const node_handle& /*node*/, rect& /*rectangle_out*/) { return false; }
    virtual xml_node* find_link(const node_handle& /*node*/) { return nullptr; }
    virtual bool get_link(const node_handle& /*node*/, std::u16string& /*href_out*/, std::u16string& /*target_out*/)
    {
        return false;
    }
    virtual bool activate_script_link(const node_handle& /*node*/, const std::u16string& /*link*/) { return false; }
    virtual bool get_tooltip(const node_handle& /*node*/, std::u16string& /*text_out*/) { return false; }
    virtual int get_cursor(const node_handle& /*node*/) { return 20; }
    virtual xml_node* find_text_container(const node_handle& /*node*/) { return nullptr; }
    virtual int hit_test_text(const node_handle& /*node*/, double /*x*/, double /*y*/) { return -1; }
    virtual bool text_range_quads(const node_handle& /*node*/, int /*first*/, int /*count*/,
                                  std::vector<double>& /*quads_out*/)
    {
        return false;
    }
    virtual bool text_range_query(const node_handle& /*node*/, int /*first*/, int /*count*/) { return false; }

    bool is_attached() const { return m_attached; }

protected:
    implementor_context m_context;
    bool m_attached = false;
};

// Owns the implementors in installation order; maps namespace ids to the
// implementor that claimed them.
class implementor_list {
public:
    implementor_list() = default;
    implementor_list(const implementor_list&) = delete;
    implementor_list& operator=(const implementor_list&) = delete;
    // Detaches (when attached) and deletes every implementor, in order.
    ~implementor_list();

    // Null or already installed: false. Attaches when needed; an implementor
    // whose attach fails is deleted. The list owns it from here on.
    bool add(implementor* item);
    // Detaches and deletes all; the list is empty afterwards.
    void clear();
    implementor* for_namespace(std::uint8_t namespace_id) const;
    const std::vector<std::unique_ptr<implementor>>& items() const { return m_items; }

    implementor_context m_context;

private:
    std::vector<std::unique_ptr<implementor>> m_items;
    std::map<std::uint8_t, implementor*> m_by_namespace;
};

} // namespace morvane
