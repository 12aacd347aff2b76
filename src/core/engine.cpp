/*
 * Runs one document's life for a host. The constructor wires storage, resources, view, renderer,
 * update tracking, fonts and CSS together and gives implementors their addresses through one
 * shared context. load parses a stream into a fresh document. loading_complete sets the CSS root,
 * marks the engine ready and, unless told otherwise, paints. unload, and a load over a ready
 * document, both go through reset_document_state. paint needs a surface, its context and a ready
 * document; it clears to the background and runs the render pass under a paint lock.
 */
#include "core/engine.h"

#include <atomic>
#include <sstream>

#include "backend/render_agg.h"
#include "core/check.h"
#include "core/io_streams.h"
#include "core/resource_loader.h"
#include "core/stage_clock.h"
#include "core/uri.h"
#include "css/css_engine.h"
#include "fonts/font_manager.h"
#include "render/render_manager.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

namespace morvane {
namespace {

// Candidates for the default face, in order of preference.
constexpr std::u16string_view k_default_faces[] = {u"Arial", u"Tahoma", u"Courier New"};

// A missing default font is reported once per process, not once per engine:
// every thumbnail builds an engine.
std::atomic<bool> g_default_font_reported{false};

// Holds back repaints while a paint runs; releasing flushes what the paint
// requested.
class paint_lock {
public:
    // The id from acquire_lock is what the destructor hands back, so each lock releases only the
    // hold it took.
    explicit paint_lock(update_manager& updates) : m_updates(updates), m_id(updates.acquire_lock(0)) {}
    ~paint_lock() { m_updates.release_lock(m_id); }
    // Copying is deleted so that one hold is never released twice.
    paint_lock(const paint_lock&) = delete;
    paint_lock& operator=(const paint_lock&) = delete;

private:
    update_manager& m_updates;
    std::uint32_t m_id;
};

} // namespace

void engine_base::context_deleter::operator()(rcontext_agg* context) const { delete context; }

engine_base::engine_base(void* host, std::int32_t host_data) : platform_base(host, host_data)
{
    m_pending = 0;
    m_not_counting = false;
    // The storage is made first so that the components built before it in
    // the engine's order can already hold its address.
    auto storage = std::make_unique<storage_xml>();
    m_resources = std::make_unique<resource_context>(storage.get(), this);
    m_view = std::make_unique<view_context>();
    m_render = std::make_unique<render_manager>(storage.get(), m_resources.get(), m_view.get());
    m_updates = std::make_unique<update_manager>(this);
    // Moving the unique_ptr does not move the storage object, so the raw addresses that resources
    // and render took above stay valid.
    m_storage = std::move(storage);
    m_fonts = std::make_unique<font_manager>();
    m_css = std::make_unique<css_engine>(m_storage.get(), m_resources.get(), m_fonts.get());

    // The system's font set-up costs more than drawing a whole icon: it is
    // done when the first text asks for a font.
    m_fonts->defer_setup([](font_manager& fonts) {
        register_system_families(fonts);
        // The first candidate that the registered system families know becomes the default. If
        // none is found, no default is set and the check fails once for the whole process.
        base_font_face* face = nullptr;
        for (std::u16string_view name : k_default_faces)
            if ((face = fonts.face_for_name(name)) != nullptr) break;
        if (face) fonts.set_default_face(face);
        else if (!g_default_font_reported.exchange(true)) MORVANE_CHECK(false, "engine");
    });

    // Implementors see every component through these raw pointers. They stay valid because the
    // destructor clears m_implementors before resetting any component.
    implementor_context& context = m_implementors.m_context;
    context.platform = this;
    context.storage = m_storage.get();
    context.css = m_css.get();
    context.resources = m_resources.get();
    context.renderer = m_render.get();
    context.updates = m_updates.get();
    context.view = m_view.get();
    context.fonts = m_fonts.get();

    m_ready = false;
    m_paint_on_complete = true;
    m_external_resources = true;
    m_remote_resources = true;
}

engine_base::~engine_base()
{
    // No paint can happen from here on.
    m_context.reset();
    // unload may throw, and a destructor must not let that escape, so anything thrown is dropped.
    // force makes it clear even if can_unload refuses.
    try {
        unload(true);
    } catch (...) {
    }
    m_implementors.clear();
    m_fonts.reset();
    m_css.reset();
    // It needs the storage, so it runs before m_storage is reset.
    release_decoded_resources(*m_storage);
    m_storage.reset();
    m_updates.reset();
    m_render.reset();
    m_view.reset();
    m_resources.reset();
}

xml_node* engine_base::load_resource(const char16_t* uri, std::size_t length)
{
    if (!uri) return nullptr;
    const std::u16string_view text(uri, length);
    const int scheme = get_scheme_kind(text, 0, nullptr);
    std::string bytes;
    resource_type type = resource_none;
    // Data URIs are cached under their hash and length. A failed fetch or an unknown type is
    // cached as null, so the same URI is not fetched or parsed again.
    if (scheme == scheme_data) {
        const data_key key{std::hash<std::u16string_view>{}(text), text.size()};
        const auto known = m_data_resources.find(key);
        if (known != m_data_resources.end()) return known->second;
        xml_node* node = nullptr;
        if (fetch_resource(text, bytes, type) && type != resource_none) {
            // Types from resource_svg up become documents and the rest plain resources. A data
            // node gets an empty URL, since it has no location.
            const node_handle n = type >= resource_svg ? m_storage->create_document(u"")
                                                       : m_storage->create_resource(u"");
            // The current base URL is passed, so references inside a data resource resolve as the
            // referring document's would.
            load_resource(n, bytes, type, m_css->base_url());
            node = n.is_valid() ? n.node : nullptr;
        }
        m_data_resources.emplace(key, node);
        return node;
    }
    // Nothing is ever fetched from a network.
    if (!m_external_resources || scheme != scheme_file) return nullptr;
    const node_handle existing = m_storage->find_document(text, true);
    if (existing.is_valid()) return existing.node;
    const bool fetched = fetch_resource(text, bytes, type);
    // On a failed fetch the type is guessed from the URI, so the empty node kept below is still of
    // the right kind.
    if (!fetched) type = get_resource_type(text);
    // A file that cannot be read keeps an empty node, so it is not tried again.
    const node_handle n = type >= resource_svg ? m_storage->create_document(text) : m_storage->create_resource(text);
    if (fetched) load_resource(n, bytes, type, text);
    return n.is_valid() ? n.node : nullptr;
}

void engine_base::load_resource(node_handle node, const std::string& bytes, resource_type type,
                                std::u16string_view base)
{
    // References inside a referenced document resolve against its own URL.
    const std::u16string outer_base = m_css->base_url();
    m_css->set_base_url(base);
    // The outer base is put back afterwards, so a nested load leaves its caller's base as it found
    // it.
    load_resource_content(*m_storage, node, bytes, type);
    m_css->set_base_url(outer_base);
}

void engine_base::request_resource(void* consumer, const char16_t* uri, std::size_t length,
                                   resource_callback callback, void* user)
{
    if (!uri || !callback) return;
    const std::u16string_view text(uri, length);
    const int scheme = get_scheme_kind(text, 0, nullptr);
    // This is the same gate as load_resource: data URIs always, file URIs only while external
    // resources are allowed, and nothing else.
    if (scheme != scheme_data && (!m_external_resources || scheme != scheme_file)) return;
    std::string bytes;
    resource_type type = resource_none;
    // The request is served synchronously. The document counts one more pending item from before
    // the fetch until the callback has returned.
    add_pending();
    if (fetch_resource(text, bytes, type)) {
        // The stream wraps a copy of the bytes and is destroyed when this block ends, so it is
        // valid only during the callback.
        std::istringstream in(bytes);
        std::unique_ptr<io_bin_istream> stream = open_input_stream(in);
        try {
            callback(consumer, uri, stream.get(), user);
        } catch (...) {
            MORVANE_CHECK(false, "engine");
        }
    } else {
        // A failed fetch still calls back, with a null stream, so the consumer hears exactly once.
        // Exceptions from either callback are reported as check failures, so release_pending
        // always runs.
        try {
            callback(consumer, uri, nullptr, user);
        } catch (...) {
            MORVANE_CHECK(false, "engine");
        }
    }
    release_pending();
}

void engine_base::loading_complete()
{
    const stage_scope timing(stage::load);
    work_budget::scope budget_scope(m_budget);
    m_not_counting = true;
    node_handle document = m_storage->current_document();
    m_css->set_loading(false);
    // The root is the document element, or null when there is no current document.
    m_css->set_document_root(document.is_valid() ? m_storage->document_element(document).node : nullptr);
    m_view->notify(load_completing, 0);
    before_complete();
    m_updates->reset();
    m_view->m_loading = false;
    m_view->notify(load_finished, 0);
    m_ready = true;
    // The empty list asks for a full repaint (paint hands the context null update rects for it),
    // and the repaint callback gets the same empty list.
    if (m_paint_on_complete) {
        const device_rect_list whole;
        paint(whole);
        if (m_repaint_callback) m_repaint_callback(this, m_surface, whole);
    }
    // Implementors and the loaded callback run only after the first paint.
    document_loaded();
}

bool engine_base::accept_surface(rsurface_base*) { return true; }
void engine_base::surface_changed(rsurface_base*) {}

bool engine_base::can_unload()
{
    for (const auto& item : m_implementors.items()) item->on_unload();
    return true;
}

void engine_base::after_unload() {}
bool engine_base::before_load(io_bin_istream&, std::u16string_view, const char16_t*) { return true; }
void engine_base::after_load(io_bin_istream&, std::u16string_view, const char16_t*) {}
void engine_base::before_complete() {}

void engine_base::document_loaded()
{
    for (const auto& item : m_implementors.items()) item->on_loaded();
    if (m_loaded_callback) m_loaded_callback(this);
}

bool engine_base::before_paint(rcontext_agg*, xml_node*, xml_node*, const device_rect_list&) { return true; }
void engine_base::after_paint(rcontext_agg*, const device_rect_list&) {}

int engine_base::invalidate(const device_rect_list& rects)
{
    work_budget::scope budget_scope(m_budget);
    paint(rects);
    if (m_repaint_callback) m_repaint_callback(this, m_surface, rects);
    // The result is always 1, and the callback gets the rects that were painted.
    return 1;
}

void engine_base::set_surface(rsurface_base* surface)
{
    // A veto leaves the surface, context and view as they were.
    if (!accept_surface(surface)) return;
    m_surface = surface;
    // The old context is freed before a new one is made. A surface that is not rsurface_agg leaves
    // no context, so paint does nothing until one is set.
    m_context.reset();
    if (auto* agg = dynamic_cast<rsurface_agg*>(surface)) {
        m_context.reset(rcontext_agg_new(agg));
        // Negative sizes become 0 before the unsigned cast; without this, -5 would turn into a
        // width near four billion.
        const auto width = static_cast<std::uint32_t>(agg->width() > 0 ? agg->width() : 0);
        const auto height = static_cast<std::uint32_t>(agg->height() > 0 ? agg->height() : 0);
        m_view->set_size(width, height);
        m_view->notify(surface_attached, 0);
        m_updates->set_size(width, height);
    }
    surface_changed(surface);
}

void engine_base::set_medium(std::u16string_view media)
{
    work_budget::scope budget_scope(m_budget);
    // A media change restyles, so the whole surface is repainted.
    m_css->set_media(media);
    const device_rect_list whole;
    paint(whole);
    if (m_repaint_callback) m_repaint_callback(this, m_surface, whole);
}

bool engine_base::add_implementor(implementor* item) { return m_implementors.add(item); }

void engine_base::reset_document_state()
{
    // Steps shared by unload and a load over a ready document.
    release_decoded_resources(*m_storage);
    // The cached data-URI nodes belong to the storage, so they are forgotten before the storage is
    // cleared.
    m_data_resources.clear();
    m_storage->clear();
    m_css->reset();
    m_render->reset();
    m_updates->reset();
    // The after_unload hook runs once every component has been reset.
    after_unload();
    m_pending = 0;
    m_not_counting = false;
    m_ready = false;
    m_paint_on_complete = true;
}

bool engine_base::load(io_bin_istream& stream, std::u16string_view url, const char16_t* mime_type,
                       bool paint_on_complete)
{
    const stage_scope timing(stage::load);
    // A new document is a new task, whatever the budget spent before.
    m_budget.restart();
    work_budget::scope budget_scope(m_budget);
    // A load over a ready document first lets can_unload refuse, which also runs each
    // implementor's on_unload, and then clears exactly as unload does.
    if (m_ready) {
        if (!can_unload()) return false;
        reset_document_state();
    }
    if (!before_load(stream, url, mime_type)) return false;
    m_paint_on_complete = paint_on_complete;
    node_handle document = m_storage->create_document(url);
    m_storage->set_current_document(document);
    m_css->set_base_url(url);
    m_css->set_loading(true);
    m_view->m_loading = true;
    m_view->notify(load_started, 0);
    // The parse is bracketed by add_pending and release_pending on both the normal and the
    // throwing path.
    add_pending();

    xml_parser_handler_storage handler(*m_storage, document, true);
    if (mime_type) {
        const std::u16string_view mime(mime_type);
        // With an SVG MIME type, unprefixed elements are read as SVG even without an xmlns.
        if (get_mime_kind(mime_type, mime.size()) == resource_svg) handler.set_default_namespace(ns_uri_svg);
    }
    xml_parser_expat parser(&handler);
    try {
        parser.parse(stream);
    } catch (const xml_exception&) {
        // The storage must not stay in its parsing state for what follows.
        if (m_storage->is_parsing()) m_storage->end_parsing();
        // after_load and release_pending run here too, so hooks and the pending count stay
        // balanced, and the exception still reaches the caller.
        after_load(stream, url, mime_type);
        release_pending();
        throw;
    }
    after_load(stream, url, mime_type);
    release_pending();
    return true;
}

bool engine_base::unload(bool force)
{
    // Nothing loaded counts as unloaded. can_unload is still called when force is set, and its
    // refusal is then ignored.
    if (!m_ready) return true;
    if (!can_unload() && !force) return false;
    reset_document_state();
    return true;
}

void engine_base::paint(const device_rect_list& rects)
{
    work_budget::scope budget_scope(m_budget);
    // Each of these three is needed: without a surface, its context or a ready document, nothing
    // is drawn.
    if (!m_surface || !m_context || !m_ready) return;
    const stage_scope timing(stage::render);
    rcontext_agg* context = m_context.get();
    const node_handle document = m_storage->current_document();
    const node_handle element = document.is_valid() ? m_storage->document_element(document) : m_storage->end();
    xml_node* document_node = document.is_valid() ? document.node : nullptr;
    xml_node* element_node = element.is_valid() ? element.node : nullptr;

    // The context keeps only a pointer to the list: it lives for this paint.
    std::vector<update_rect> update(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i)
        update[i] = update_rect{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
    // The count is narrowed to int32 for the context's list type.
    const update_rect_list list{update.data(), static_cast<std::int32_t>(update.size())};

    context->reset_state();
    context->set_update_rects(update.empty() ? nullptr : &list);
    // The surface is cleared to the background before before_paint, so a hook that vetoes still
    // leaves a cleared surface.
    context->set_color(m_background[0], m_background[1], m_background[2]);
    context->set_opacity(m_background[3]);
    context->clear(true);
    if (!before_paint(context, document_node, element_node, rects)) {
        context->reset_state();
        return;
    }
    if (document_node) {
        // Repaints are held only during the render pass; after_paint runs once they have been
        // released.
        paint_lock lock(*m_updates);
        m_render->pass(context, m_storage.get(), nullptr, document_node, document_node, &rects, nullptr, nullptr,
                       nullptr);
    }
    after_paint(context, rects);
    // The state is reset so the next paint starts from defaults and no pointer to the local update
    // list is kept.
    context->reset_state();
}

void engine_base::zoom_to_document(bool keep_aspect, double margin)
{
    work_budget::scope budget_scope(m_budget);
    if (!m_ready || !m_surface) return;
    rect box{};
    bool found = false;
    const node_handle none = m_storage->end();
    // The first implementor that reports bounds decides the box; if none does, the view is left as
    // it is.
    for (const auto& item : m_implementors.items())
        if (item->get_bounds(none, box)) {
            found = true;
            break;
        }
    if (!found) return;
    // The margin widens each side, so x 10 to 90 with a margin of 5 becomes 5 to 95; a negative
    // margin shrinks the box.
    if (margin != 0) {
        box.x1 -= margin;
        box.y1 -= margin;
        box.x2 += margin;
        box.y2 += margin;
    }
    m_view->zoom_to_rect(box.x1, box.y1, box.x2, box.y2, keep_aspect);
}

} // namespace morvane
