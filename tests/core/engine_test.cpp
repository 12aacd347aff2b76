/*
 * Checks engine_base from construction through surface attachment, implementor installation,
 * loading, painting, unloading and zooming. Each load goes through load_text, and each paint
 * target is a surface pre-filled with 0x5A bytes, so any pixel the engine writes differs from
 * k_untouched. probe_engine counts the hooks the engine calls and can refuse a surface or an
 * unload. counting_implementor counts its own destruction, detaches and load notices, which shows
 * who owns and deletes it. view_recorder keeps view events in arrival order, so a test can check
 * their sequence.
 */
#include "core/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "css/css_engine.h"
#include "fonts/font_manager.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

namespace morvane {
namespace {

// A 10 by 10 document with one empty rect: the tests need it only to load cleanly and, when
// painted, to fill the surface with the background colour.
constexpr char k_document[] = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect/></svg>";

// rsurface_agg_new hands back a raw pointer; wrapping it in surface_ptr deletes the surface at the
// end of each test, after the engine that used it.
struct surface_deleter {
    void operator()(rsurface_agg* s) const { delete s; }
};
using surface_ptr = std::unique_ptr<rsurface_agg, surface_deleter>;

// A surface whose every byte is 0x5A, so any paint shows.
surface_ptr make_surface(int width, int height)
{
    surface_ptr s(rsurface_agg_new(width, height, true));
    // Four bytes per pixel; the cast keeps width * 4 in size_t arithmetic before memset.
    for (int y = 0; y < height; ++y) std::memset(s->row(y), 0x5A, static_cast<std::size_t>(width) * 4);
    return s;
}

// Packs the pixel's four bytes with the first byte highest, so the surface's byte order reads
// straight off the result: bytes FF FF FF 00 give 0xFFFFFF00.
std::uint32_t pixel(const rsurface_agg& s, int x, int y)
{
    const std::uint8_t* p = s.row(y) + 4 * x;
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

constexpr std::uint32_t k_untouched = 0x5A5A5A5A;
// Same bytes as the engine's default m_background, whose first byte is 255 and last is 0 in the
// construction test.
constexpr std::uint32_t k_background = 0xFFFFFF00; // blue, green, red, alpha

// With the defaults no MIME type is passed and the load does not paint; the result is
// engine.load's own.
bool load_text(engine_base& engine, const std::string& text, const char16_t* mime = nullptr,
               bool paint_on_complete = false)
{
    std::istringstream in(text);
    io_bin_istream stream(in);
    return engine.load(stream, u"file:///t/a.svg", mime, paint_on_complete);
}

// Records the hooks it is asked and answers as told.
class probe_engine : public engine_base {
public:
    // accept answers accept_surface directly. allow_unload is ANDed with the base answer, so it
    // can add a refusal but never lift one.
    bool accept = true;
    bool allow_unload = true;
    int after_load_calls = 0;
    int loaded_calls = 0;
    int paints = 0;

    bool accept_surface(rsurface_base*) override { return accept; }
    bool can_unload() override { return engine_base::can_unload() && allow_unload; }
    // Counts the call and then defers to the base, so loading behaves as in engine_base.
    void after_load(io_bin_istream& s, std::u16string_view u, const char16_t* m) override
    {
        ++after_load_calls;
        engine_base::after_load(s, u, m);
    }
    void document_loaded() override
    {
        ++loaded_calls;
        engine_base::document_loaded();
    }
    // Counts each call and returns true without calling the base.
    bool before_paint(rcontext_agg*, xml_node*, xml_node*, const device_rect_list&) override
    {
        ++paints;
        return true;
    }
};

// m_destroyed refers to a counter owned by the test, so deletion stays visible after the engine
// that deleted the implementor is gone.
class counting_implementor : public implementor {
public:
    counting_implementor(int& destroyed, bool attach_ok, bool bounds = false)
        : m_destroyed(destroyed), m_attach_ok(attach_ok), m_bounds(bounds)
    {
    }
    ~counting_implementor() override { ++m_destroyed; }
    bool attach(const implementor_context& context, std::uint8_t& id) override
    {
        // Refuses before the base attach runs, so a rejected implementor never gets base attach
        // setup.
        if (!m_attach_ok) return false;
        implementor::attach(context, id);
        // Overwrites whatever the base attach stored, so the test can find this implementor under
        // namespace id 5.
        id = 5;
        return true;
    }
    void detach() override
    {
        ++detached;
        implementor::detach();
    }
    void on_loaded() override { ++loaded; }
    bool get_bounds(const node_handle&, rect& out) override
    {
        if (!m_bounds) return false;
        // The zoom test derives its expected scale and offset from this 200 by 100 box.
        out = rect{0, 0, 200, 100};
        return true;
    }
    int detached = 0;
    int loaded = 0;

private:
    int& m_destroyed;
    bool m_attach_ok;
    bool m_bounds;
};

struct view_recorder : view_context_consumer {
    std::vector<int> events;
    // Only the event code is kept; the second argument is ignored.
    void view_notify(int event, int) override { events.push_back(event); }
};

// The resource manager is wired back to the engine as its loader and to the engine's own storage.
// The view has zero width until a surface is set.
TEST(Engine, ConstructionWiresTheComponents)
{
    engine_base engine;
    EXPECT_FALSE(engine.m_ready);
    EXPECT_TRUE(engine.m_paint_on_complete);
    EXPECT_TRUE(engine.m_external_resources);
    EXPECT_TRUE(engine.m_remote_resources);
    EXPECT_EQ(engine.m_background[0], 255);
    EXPECT_EQ(engine.m_background[3], 0);
    EXPECT_NE(engine.fonts().default_face(), nullptr);
    EXPECT_EQ(engine.resources().loader(), &engine);
    EXPECT_EQ(engine.resources().storage(), &engine.storage());
    EXPECT_EQ(engine.view().m_width, 0u);
}

// With no document, paint writes nothing, but set_surface has already sized the view to the
// surface's 4 by 3.
TEST(Engine, PaintBeforeLoadLeavesTheSurfaceUntouched)
{
    surface_ptr surface = make_surface(4, 3);
    engine_base engine;
    engine.set_surface(surface.get());
    engine.paint({});
    EXPECT_EQ(pixel(*surface, 0, 0), k_untouched);
    EXPECT_EQ(engine.view().m_width, 4u);
    EXPECT_EQ(engine.view().m_height, 3u);
}

// After a refusal, both surface() and the view size stay those of the first surface.
TEST(Engine, RefusedSurfaceKeepsTheOldOne)
{
    surface_ptr first = make_surface(4, 4), second = make_surface(8, 8);
    probe_engine engine;
    engine.set_surface(first.get());
    engine.accept = false;
    engine.set_surface(second.get());
    EXPECT_EQ(engine.surface(), first.get());
    EXPECT_EQ(engine.view().m_width, 4u);
}

// Passing the same pointer twice, or null, is rejected without deleting anything. An implementor
// whose attach fails is deleted at once (destroyed becomes 1). The installed one is deleted only
// when the engine is destroyed (2).
TEST(Engine, ImplementorsAreInstalledOnceAndFailedOnesDeleted)
{
    int destroyed = 0;
    {
        engine_base engine;
        auto* good = new counting_implementor(destroyed, true);
        EXPECT_TRUE(engine.add_implementor(good));
        EXPECT_FALSE(engine.add_implementor(good));
        EXPECT_FALSE(engine.add_implementor(nullptr));
        EXPECT_EQ(engine.implementors().items().size(), 1u);
        EXPECT_EQ(engine.implementors().for_namespace(5), good);
        EXPECT_FALSE(engine.add_implementor(new counting_implementor(destroyed, false)));
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(engine.implementors().items().size(), 1u);
    }
    EXPECT_EQ(destroyed, 2); // the engine deleted the installed one
}

TEST(Engine, LoadPaintsOnlyWhenAsked)
{
    // Runs the same load once without and once with paint on completion. The bottom-right pixel is
    // background only in the second pass, until the explicit paint paints it in both.
    for (bool paint : {false, true}) {
        surface_ptr surface = make_surface(4, 4);
        probe_engine engine;
        engine.set_surface(surface.get());
        view_recorder view;
        engine.view().add_consumer(&view);
        ASSERT_TRUE(load_text(engine, k_document, nullptr, paint));
        EXPECT_TRUE(engine.m_ready);
        EXPECT_FALSE(engine.view().m_loading);
        EXPECT_EQ(engine.loaded_calls, 1);
        EXPECT_EQ(engine.after_load_calls, 1);
        // The events arrive in this exact order, and each arrives once per load.
        EXPECT_EQ(view.events, (std::vector<int>{load_started, load_completing, load_finished}));
        EXPECT_EQ(pixel(*surface, 3, 3), paint ? k_background : k_untouched);
        engine.paint({});
        EXPECT_EQ(pixel(*surface, 3, 3), k_background);
    }
}

TEST(Engine, PaintIsLimitedToTheUpdateRectangles)
{
    surface_ptr surface = make_surface(10, 10);
    engine_base engine;
    engine.set_surface(surface.get());
    ASSERT_TRUE(load_text(engine, k_document));
    // The rectangle's corners are inclusive: (2,2) and (3,3) are painted, and (5,5), outside it,
    // keeps the fill.
    engine.paint({device_rect{2, 2, 3, 3}});
    EXPECT_EQ(pixel(*surface, 2, 2), k_background);
    EXPECT_EQ(pixel(*surface, 3, 3), k_background); // corners are inclusive
    EXPECT_EQ(pixel(*surface, 5, 5), k_untouched);
}

TEST(Engine, IllFormedDocumentThrowsAfterTheHooks)
{
    probe_engine engine;
    try {
        load_text(engine, "<svg><g></svg>");
        FAIL() << "no exception";
    } catch (const xml_exception& e) {
        EXPECT_EQ(e.line, 1);
        EXPECT_GT(e.code, 0);
    }
    // after_load ran once before the throw, and the storage has left parsing mode.
    EXPECT_EQ(engine.after_load_calls, 1);
    EXPECT_FALSE(engine.storage().is_parsing());
    // With nothing pending the partly parsed document still completes.
    EXPECT_TRUE(engine.m_ready);
}

TEST(Engine, LoadOverADocumentUnloadsItFirst)
{
    probe_engine engine;
    ASSERT_TRUE(load_text(engine, k_document));
    const std::u16string first = engine.storage().document_url(engine.storage().current_document());
    EXPECT_EQ(first, u"file:///t/a.svg");

    // While unloads are refused, a new load fails and keeps the old document and the ready state;
    // unload(false) likewise fails.
    engine.allow_unload = false;
    EXPECT_FALSE(load_text(engine, "<other/>"));
    EXPECT_TRUE(engine.storage().document_element(engine.storage().current_document()).is_valid());
    EXPECT_FALSE(engine.unload(false));
    EXPECT_TRUE(engine.m_ready);

    engine.allow_unload = true;
    // Once allowed, the new document fully replaces the old one. A later unload clears both the
    // ready flag and the current document.
    ASSERT_TRUE(load_text(engine, "<other/>"));
    node_handle element = engine.storage().document_element(engine.storage().current_document());
    EXPECT_EQ(engine.storage().get_local_name(element), u"other");
    EXPECT_TRUE(engine.unload(false));
    EXPECT_FALSE(engine.m_ready);
    EXPECT_FALSE(engine.storage().current_document().is_valid());
    EXPECT_TRUE(engine.unload(false)); // nothing loaded: nothing to refuse
}

TEST(Engine, SvgMimeTypePutsUnprefixedElementsIntoTheSvgNamespace)
{
    // With image/svg+xml, an unprefixed root lands in the SVG namespace. With no MIME type its
    // namespace URI is empty.
    for (const char16_t* mime : {static_cast<const char16_t*>(u"image/svg+xml"), static_cast<const char16_t*>(nullptr)}) {
        engine_base engine;
        ASSERT_TRUE(load_text(engine, "<svg><rect/></svg>", mime));
        storage_xml& s = engine.storage();
        node_handle element = s.document_element(s.current_document());
        const std::u16string_view uri = s.namespace_uri(s.namespace_of(element, false));
        EXPECT_EQ(uri, mime ? ns_uri_svg : u"");
    }
}

// The first engine's implementor reports no bounds, so zooming leaves the identity matrix. The
// second reports 0,0,200,100 but is asked before any load, which also changes nothing.
TEST(Engine, ZoomToDocumentNeedsBounds)
{
    int destroyed = 0;
    surface_ptr surface = make_surface(100, 100);
    {
        engine_base engine;
        engine.set_surface(surface.get());
        engine.add_implementor(new counting_implementor(destroyed, true, false));
        ASSERT_TRUE(load_text(engine, k_document));
        engine.zoom_to_document(true, 2.0);
        EXPECT_TRUE(is_identity(engine.view().m_matrix));
    }
    {
        engine_base engine;
        engine.set_surface(surface.get());
        auto* item = new counting_implementor(destroyed, true, true);
        engine.add_implementor(item);
        engine.zoom_to_document(true, 2.0); // not ready yet: nothing
        EXPECT_TRUE(is_identity(engine.view().m_matrix));
        ASSERT_TRUE(load_text(engine, k_document));
        EXPECT_EQ(item->loaded, 1);
        // Per the expected values, the 2.0 widens the box by 2 on each side to 204 by 104. The
        // scale is the smaller ratio, 100/204 ≈ 0.490. The box centre y=50 is then mapped to the
        // surface centre: f = 50 − 0.490 × 50 ≈ 25.5.
        engine.zoom_to_document(true, 2.0);
        // (-2,-2)-(202,102) into 100 x 100: scale 100/204, centred vertically.
        EXPECT_DOUBLE_EQ(engine.view().m_scale_x, 100.0 / 204.0);
        EXPECT_DOUBLE_EQ(engine.view().m_matrix.f, 50.0 - (100.0 / 204.0) * (104.0 / 2 - 2));
    }
}

TEST(Engine, RepaintsThroughTheUpdateManagerCallTheCallback)
{
    surface_ptr surface = make_surface(8, 8);
    engine_base engine;
    engine.set_surface(surface.get());
    // The callback is a captureless lambda that can reach only static state, so the counter is
    // static and is reset at the start of the test.
    static int callbacks;
    callbacks = 0;
    engine.m_repaint_callback = [](engine_base*, rsurface_base*, const device_rect_list&) { ++callbacks; };
    // A painted load, a flushed dirty rectangle and set_medium each call the callback once. The
    // medium string splits into two media.
    ASSERT_TRUE(load_text(engine, k_document, nullptr, true));
    EXPECT_EQ(callbacks, 1);
    engine.updates().add_dirty_rect(1, 1, 3, 3, 0);
    engine.updates().flush(false);
    EXPECT_EQ(callbacks, 2);
    engine.set_medium(u"screen, print");
    EXPECT_EQ(callbacks, 3);
    EXPECT_EQ(engine.css().media().size(), 2u);
}

TEST(Engine, PendingLoadsHoldBackCompletion)
{
    engine_base engine;
    // A pending count taken before the load holds back completion: the engine stays not ready and
    // the view still loading until release_pending.
    engine.add_pending();
    ASSERT_TRUE(load_text(engine, k_document));
    EXPECT_FALSE(engine.m_ready);
    EXPECT_TRUE(engine.view().m_loading);
    engine.release_pending();
    EXPECT_TRUE(engine.m_ready);
    // After completion counting stops until the next unload.
    engine.add_pending();
    EXPECT_EQ(engine.m_pending, 0);
}

} // namespace
} // namespace morvane
