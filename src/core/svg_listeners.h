// The SVG implementor, which plugs the SVG components into the engine, and
// the update listener, which turns document and view changes into relayout
// and dirty rectangles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/implementor.h"
#include "core/view.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

namespace morvane {
class render_consumer;
class script_host;
class script_engine;
struct script_source;
struct event_callable;
namespace dom {
class dom_implementation;
}
}

namespace morvane::dom::svg {
class svg_dom_factory;
}

namespace morvane::svg {

struct previous_boxes;

class svg_layouter;
class svg_update_listener;
class svg_script_listener;
class svg_font_resolver;
class render_resources;

// Creates, owns and registers the SVG components; answers get_bounds.
class svg_implementor : public implementor {
public:
    svg_implementor();
    ~svg_implementor() override;

    // Registers the SVG namespace (5) and creates, in registration order with
    // the storage: the document model, the layouter, the font resolver and
    // the update listener; then the renderer with the render manager. False
    // without storage, CSS engine, resource context or render manager.
    bool attach(const implementor_context& context, std::uint8_t& namespace_id_out) override;
    // Unregisters and deletes the components: renderer, layouter, font
    // resolver, DOM factory, document model, resources, script listener,
    // update listener.
    void detach() override;
    void on_loaded() override {}
    void on_unload() override {}
    // Text of the first SVG title child of the document element.
    bool get_title(const node_handle& node, std::u16string& text_out) override;
    // Device box (stroke included) of the document element of `node`'s
    // document (invalid node: the current document) under the current view;
    // false when it is not an SVG element or has no geometry.
    bool get_bounds(const node_handle& node, rect& rectangle_out) override;
    // Nearest ancestor-or-self SVG a element, or null.
    xml_node* find_link(const node_handle& node) override;
    bool get_link(const node_handle& node, std::u16string& href_out, std::u16string& target_out) override;
    int get_cursor(const node_handle& node) override;
    // Nearest ancestor-or-self SVG text or textArea.
    xml_node* find_text_container(const node_handle& node) override;

    svg_layouter* layouter() const { return m_layouter.get(); }
    svg_update_listener* update_listener() const { return m_update_listener.get(); }
    // Null unless the context has a DOM with events and a script host.
    svg_script_listener* script_listener() const { return m_script_listener.get(); }

private:
    // The document model (svg_storage) and the renderer (svg_renderer), made
    // by the factories above, and the render resources they share (shared
    // ownership only so that this header needs no render headers). The
    // script listener belongs to a script host and does not exist here.
    std::shared_ptr<render_resources> m_resources;
    std::unique_ptr<xml_storage_consumer> m_storage_model;
    std::unique_ptr<render_consumer> m_renderer;
    std::unique_ptr<svg_layouter> m_layouter;
    std::unique_ptr<svg_font_resolver> m_font_resolver;
    std::unique_ptr<dom::svg::svg_dom_factory> m_dom_factory; // only with a DOM
    std::unique_ptr<svg_update_listener> m_update_listener;
    std::unique_ptr<svg_script_listener> m_script_listener;
};

// The SVG document model over `storage`, registered with it as a consumer
// (css and fonts may be null: no base URL, no font families).
std::unique_ptr<xml_storage_consumer> make_document_model(storage_xml& storage, css_engine* css,
                                                          font_manager* fonts,
                                                          render_resources* resources = nullptr);

// The SVG renderer.
std::unique_ptr<render_consumer> make_renderer(render_manager* manager, svg_layouter* layouter,
                                               render_resources* resources = nullptr);
// The render resources (paint servers, clip paths, masks) the renderer
// draws with; the document model tells them when resource elements go.
std::shared_ptr<render_resources> make_render_resources(storage_xml& storage);

// What an attribute change does to cached geometry (attr_effect_* bits over
// the geom_bit_* record bits of svg_layout.h).
constexpr std::uint16_t attr_effect_ignored = 0x100; // no effect on rendering: nothing repainted

// The geometry records (geom_bit_*) that a change of `attribute` on
// `element` invalidates, or attr_effect_ignored. `attribute` uses 260 for
// xml:space and 261 for xlink:href. 0: repaint the old area only.
std::uint16_t attribute_effect(svg_element_id element, svg_attribute_id attribute) noexcept;

// Elements laid out and repainted when inserted or removed (not animation,
// metadata, script and the like).
bool is_rendered_element(svg_element_id element) noexcept;

// Storage and view changes to relayout and dirty rectangles (margin 1.5).
class svg_update_listener : public xml_storage_consumer, public view_context_consumer {
public:
    svg_update_listener(storage_xml* storage, resource_context* resolver, svg_layouter* layouter,
                        update_manager* updates, view_context* view);

    void storage_cleared() override;
    void node_inserted(const storage_event& event) override;
    void node_removing(const storage_event& event) override;
    void attribute_changed(const storage_event& event) override;
    void character_data_changed(const storage_event& event) override;
    void view_notify(int event, int detail) override;

    // Lays out the current document's element again (all records).
    void layout_document();
    // The document's fonts changed after loading: text is laid out again
    // and the whole view repainted.
    void fonts_changed();

    static constexpr double k_dirty_margin = 1.5;

private:
    // Adds the element's cached device box as a dirty rectangle; false when
    // it has none.
    bool add_box(node_handle element);
    // Lays out the element (records rewritten) and adds its new box.
    bool relayout(node_handle element);
    // `before`: what the element added to its ancestors' boxes before the change.
    bool relayout(node_handle element, const previous_boxes& before);
    // The characters of a text or textArea element changed: old and new
    // areas repainted, its boxes computed again.
    void text_changed(node_handle text);

    resource_context* m_resolver;
    svg_layouter* m_layouter;
    update_manager* m_updates;
    view_context* m_view;
};

// Runs the scripts of SVG script elements inserted into the current
// document through the script engine the host registered for their type,
// keeps event attributes (onload...) registered as listeners, and dispatches
// SVGLoad once the document has loaded. Scripts met while the document is
// parsed wait until it is complete, styled and laid out: no script may change
// the tree while the storage is still telling its consumers of a change.
// Scripts inserted later are handed to the host, which runs them once the
// running script has returned.
class svg_script_listener : public xml_storage_consumer, public view_context_consumer {
public:
    svg_script_listener(storage_xml* storage, resource_context* resources, dom::dom_implementation* dom,
                        script_host* host);
    ~svg_script_listener() override;

    void storage_cleared() override;
    void node_inserted(const storage_event& event) override;
    void node_removing(const storage_event& event) override;
    void attribute_changed(const storage_event& event) override;
    void view_notify(int event, int detail) override;

    // Runs the scripts met while parsing, in document order, then the load
    // events (SVGLoad, then load, innermost element first), then the host's
    // own work. Called when loading has finished.
    void document_loaded();

    // Nested script elements, scripts inserting scripts: a bound on what
    // waits to run for one document.
    static constexpr std::size_t k_max_pending_scripts = 10000;

private:
    struct handler_key {
        xml_node* element;
        svg_attribute_id attribute;
        bool operator<(const handler_key& o) const
        {
            return element != o.element ? element < o.element : attribute < o.attribute;
        }
    };
    struct handler;

    void script_inserted(xml_node* element);
    bool make_source(xml_node* element, std::int32_t end_line, script_source& out);
    // Registers, replaces or drops the listener of an event attribute after
    // a change of its value (removed: as if empty).
    void refresh_handler(xml_node* element, svg_attribute_id attribute, bool removed);
    void dispatch_load_events();
    script_engine* engine_for(xml_node* element);

    storage_xml* m_xml;
    resource_context* m_resources;
    dom::dom_implementation* m_dom;
    script_host* m_host;
    std::vector<std::pair<xml_node*, std::int32_t>> m_pending; // element, line of its end while parsing
    std::unordered_set<xml_node*> m_started;
    std::map<handler_key, std::unique_ptr<handler>> m_handlers;
    bool m_loaded = false;
};

} // namespace morvane::svg
