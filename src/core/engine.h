// engine_base: one document and everything needed to show it. Knows no
// vocabulary: it loads XML, keeps the view, counts pending loads, decides when
// a document is complete and when to paint, and calls hooks that a subclass
// or an implementor fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/implementor.h"
#include "core/resource_context.h"
#include "core/storage_fwd.h"
#include "core/uri.h"
#include "core/view.h"
#include "core/work_budget.h"

namespace morvane {

class css_engine;
class font_manager;
class render_manager;

// The host part: an optional platform host (downloads of non-file URIs) and
// one host integer. The thumbnail provider passes neither.
class platform_base {
public:
    platform_base(void* host, std::int32_t host_data) : m_host(host), m_host_data(host_data) {}
    virtual ~platform_base() = default;

    void* m_host;
    std::int32_t m_host_data;
};

class engine_base : public resource_loader, public update_events, public platform_base {
public:
    using repaint_callback = void (*)(engine_base* engine, rsurface_base* surface, const device_rect_list& rects);
    using loaded_callback = void (*)(engine_base* engine);

    explicit engine_base(void* host = nullptr, std::int32_t host_data = 0);
    ~engine_base() override;
    engine_base(const engine_base&) = delete;
    engine_base& operator=(const engine_base&) = delete;

    // resource_loader
    xml_node* load_resource(const char16_t* uri, std::size_t length) override;
    void request_resource(void* consumer, const char16_t* uri, std::size_t length, resource_callback callback,
                          void* user) override;
    void loading_complete() override;

    // Hooks, in slot order.
    virtual bool accept_surface(rsurface_base* surface);
    virtual void surface_changed(rsurface_base* surface);
    virtual bool can_unload();
    virtual void after_unload();
    virtual bool before_load(io_bin_istream& stream, std::u16string_view url, const char16_t* mime_type);
    virtual void after_load(io_bin_istream& stream, std::u16string_view url, const char16_t* mime_type);
    virtual void before_complete();
    virtual void document_loaded();
    virtual bool before_paint(rcontext_agg* context, xml_node* document, xml_node* element,
                              const device_rect_list& rects);
    virtual void after_paint(rcontext_agg* context, const device_rect_list& rects);

    // update_events: paint, then the repaint callback.
    int invalidate(const device_rect_list& rects) override;

    // Attaches a surface (or none); not owned.
    void set_surface(rsurface_base* surface);
    // Comma-separated medium list for the CSS engine, then a whole repaint.
    void set_medium(std::u16string_view media);
    // Installs and attaches; the engine owns the implementor from then on.
    // False for null, an implementor already installed or a failed attach.
    bool add_implementor(implementor* item);
    // Loads a document. False when can_unload or before_load refuse. Throws
    // xml_exception (after after_load and release_pending) for a document
    // that is not well-formed; io_exception passes through.
    bool load(io_bin_istream& stream, std::u16string_view url, const char16_t* mime_type, bool paint_on_complete);
    bool unload(bool force);
    // Draws limited to the rectangles (empty: the whole surface).
    void paint(const device_rect_list& rects);
    void zoom_to_document(bool keep_aspect, double margin);

    storage_xml& storage() { return *m_storage; }
    css_engine& css() { return *m_css; }
    font_manager& fonts() { return *m_fonts; }
    view_context& view() { return *m_view; }
    update_manager& updates() { return *m_updates; }
    render_manager& renderer() { return *m_render; }
    resource_context& resources() { return *m_resources; }
    const implementor_list& implementors() const { return m_implementors; }
    rsurface_base* surface() const { return m_surface; }
    rcontext_agg* context() const { return m_context.get(); }
    // What this document may cost; the work of every entry above runs
    // against it (see work_budget.h).
    work_budget& budget() { return m_budget; }

    bool m_ready = false;
    bool m_paint_on_complete = true;
    bool m_external_resources = true;
    bool m_remote_resources = true;
    // Red, green, blue, opacity handed to the drawing context before each paint.
    std::uint8_t m_background[4] = {255, 255, 255, 0};
    repaint_callback m_repaint_callback = nullptr;
    loaded_callback m_loaded_callback = nullptr;

protected:
    // For engines of a host application: the record implementors receive
    // (fill the DOM and script host slots before adding implementors), and
    // the early detaching a subclass needs when its DOM must outlive them.
    implementor_context& host_context() { return m_implementors.m_context; }
    void remove_implementors() { m_implementors.clear(); }

private:
    struct context_deleter {
        void operator()(rcontext_agg* context) const;
    };
    void reset_document_state();
    // Fills a resource node; references inside resolve against `base`.
    void load_resource(node_handle node, const std::string& bytes, resource_type type, std::u16string_view base);

    // Resources of data: URIs by a hash and the length of the URI: a URI
    // is loaded once however often it is drawn (null: it could not be).
    struct data_key {
        std::size_t hash;
        std::size_t length;
        bool operator==(const data_key& o) const { return hash == o.hash && length == o.length; }
    };
    struct data_key_hash {
        std::size_t operator()(const data_key& k) const { return k.hash ^ (k.length * 0x9E3779B97F4A7C15ull); }
    };
    std::unordered_map<data_key, xml_node*, data_key_hash> m_data_resources;

    work_budget m_budget;
    rsurface_base* m_surface = nullptr;
    std::unique_ptr<rcontext_agg, context_deleter> m_context;
    std::unique_ptr<resource_context> m_resources;
    std::unique_ptr<view_context> m_view;
    std::unique_ptr<render_manager> m_render;
    std::unique_ptr<update_manager> m_updates;
    std::unique_ptr<storage_xml> m_storage;
    std::unique_ptr<css_engine> m_css;
    std::unique_ptr<font_manager> m_fonts;
    implementor_list m_implementors;
};

} // namespace morvane
