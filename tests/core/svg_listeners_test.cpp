/*
 * Tests that the SVG implementor attaches to the engine and reports document bounds, and that its
 * update listener turns attribute, tree and text changes into dirty rectangles on an
 * update_manager. engine_parts wires storage, resources, view, CSS, renderer and update manager
 * together, routes every flush into recording_events, parses a document and replays the view's
 * load notifications. Most tests then change the storage while holding an update lock, read the
 * pending dirty list, and release the lock so the flush reaches recording_events. A flush that
 * hands invalidate an empty list stands for a full repaint.
 */
#include "core/svg_listeners.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/check.h"
#include "core/io_streams.h"
#include "core/resource_context.h"
#include "core/view.h"
#include "css/css_engine.h"
#include "layout/svg_layout.h"
#include "render/render_manager.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

using namespace morvane;
using namespace morvane::svg;

namespace {

// Counts invalidate calls and keeps the last list; an empty list is a full repaint.
struct recording_events : update_events {
    int calls = 0;
    device_rect_list last;
    int invalidate(const device_rect_list& rects) override
    {
        ++calls;
        last = rects;
        return 1;
    }
};

// The engine pieces the implementor needs, and a document loaded the way the
// engine loads one: parsed silently, then laid out on load completion.
struct engine_parts {
    // Members are built in declaration order, and later initialisers take the addresses of earlier
    // members, so storage, resources, view and events must stay declared before the parts that
    // point at them.
    storage_xml storage;
    resource_context resources{&storage, nullptr};
    view_context view;
    recording_events events;
    update_manager updates{&events};
    render_manager renderer{&storage, &resources, &view};
    css_engine css{&storage, &resources, nullptr};
    svg_implementor implementor;
    node_handle doc;

    // The context holds only pointers to these members; the test at the end of this file shows
    // attach refusing a context without css or renderer.
    implementor_context context()
    {
        implementor_context c;
        c.storage = &storage;
        c.css = &css;
        c.resources = &resources;
        c.renderer = &renderer;
        c.updates = &updates;
        c.view = &view;
        return c;
    }

    explicit engine_parts(const std::string& xml, std::uint32_t size = 200)
    {
        // The view and the update manager get the same square size, so dirty rectangles are
        // clipped to that surface.
        view.m_width = view.m_height = size;
        updates.set_size(size, size);
        std::uint8_t ns = 0;
        // attach reports the namespace index it registered through ns.
        EXPECT_TRUE(implementor.attach(context(), ns));
        EXPECT_EQ(ns, ns_svg);
        doc = storage.create_document(u"file:///t/a.svg");
        storage.set_current_document(doc);
        view.notify(load_started, 0);
        std::istringstream in(xml);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
        view.notify(load_completing, 0);
        view.notify(load_finished, 0);
        // Repaints caused by loading are forgotten, so each test counts only the repaints its own
        // changes cause.
        events.calls = 0;
    }

    node_handle by_id(std::u16string_view id) const
    {
        // The node found for the id is stepped up to its parent, which the tests use as the
        // element; an unknown id gives a default, invalid handle.
        const node_handle a = storage.get_element_by_id(doc, id);
        return a.is_valid() ? a.parent() : node_handle();
    }

    void set(std::u16string_view id, std::u16string_view name, std::u16string_view value)
    {
        // The value is set through storage, so the listener sees the change as a document edit
        // would.
        storage.set_attribute_value(storage.find_attribute(by_id(id), name, true), value);
    }
};

// Laid out, r spans 10..30 on both axes and c spans 90..110, so the document bounds are
// (10,10)-(110,110); hidden sits in defs and gets no box.
constexpr const char* k_doc = R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
  <title>Shapes</title>
  <g id="g"><rect id="r" x="10" y="10" width="20" height="20" fill="red"/>
  <circle id="c" cx="100" cy="100" r="10"/></g>
  <defs><rect id="hidden" width="5" height="5"/></defs>
</svg>)x";

bool same(const device_rect& r, int l, int t, int rt, int b)
{
    // All four edges must match exactly.
    return r.left == l && r.top == t && r.right == rt && r.bottom == b;
}

} // namespace

TEST(SvgImplementor, AttachRegistersTheNamespaceAndNeedsTheEngineParts)
{
    engine_parts e(k_doc);
    EXPECT_EQ(e.storage.namespace_uri(ns_svg), ns_uri_svg);
    EXPECT_TRUE(e.implementor.is_attached());
    EXPECT_NE(e.implementor.layouter(), nullptr);
    std::u16string title;
    // A null handle stands for the current document; the title is the text of its title element.
    EXPECT_TRUE(e.implementor.get_title(node_handle(), title));
    EXPECT_EQ(title, u"Shapes");

    svg_implementor bare;
    implementor_context c = e.context();
    c.css = nullptr;
    std::uint8_t ns = 0;
    EXPECT_FALSE(bare.attach(c, ns));
    c = e.context();
    c.renderer = nullptr;
    EXPECT_FALSE(bare.attach(c, ns));
    rect box;
    // An implementor whose attach failed gives no bounds.
    EXPECT_FALSE(bare.get_bounds(node_handle(), box)); // not attached
}

TEST(SvgImplementor, BoundsOfTheDocumentUnderTheView)
{
    engine_parts e(k_doc);
    rect box;
    ASSERT_TRUE(e.implementor.get_bounds(node_handle(), box));
    // x1 and y1 come from r, x2 and y2 from the right and bottom edges of c.
    EXPECT_DOUBLE_EQ(box.x1, 10);
    EXPECT_DOUBLE_EQ(box.y1, 10);
    EXPECT_DOUBLE_EQ(box.x2, 110);
    EXPECT_DOUBLE_EQ(box.y2, 110);
    // Any node of the document names it.
    ASSERT_TRUE(e.implementor.get_bounds(e.by_id(u"c"), box));
    EXPECT_DOUBLE_EQ(box.x2, 110);

    // A view change lays the document out again under the new matrix.
    e.view.m_matrix = affine_matrix{2, 0, 0, 2, 1, 0};
    e.view.notify(view_changed, 1);
    EXPECT_EQ(e.events.calls, 1);
    EXPECT_TRUE(e.events.last.empty()); // full repaint
    ASSERT_TRUE(e.implementor.get_bounds(node_handle(), box));
    EXPECT_DOUBLE_EQ(box.x1, 21);
    EXPECT_DOUBLE_EQ(box.y2, 220);
}

TEST(SvgImplementor, NoBoundsForForeignOrEmptyDocuments)
{
    // In turn: svg inside an html root, an svg that draws nothing, and an svg root of width zero.
    const char* docs[] = {
        R"x(<html xmlns="http://www.w3.org/1999/xhtml"><svg xmlns="http://www.w3.org/2000/svg"><rect width="5" height="5"/></svg></html>)x",
        R"x(<svg xmlns="http://www.w3.org/2000/svg"><desc>nothing drawn</desc></svg>)x",
        R"x(<svg xmlns="http://www.w3.org/2000/svg" width="0"><rect width="5" height="5"/></svg>)x",
    };
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        engine_parts e(d);
        rect box;
        EXPECT_FALSE(e.implementor.get_bounds(node_handle(), box));
    }
}

TEST(SvgUpdateListener, AttributeChangesRepaintByTheirTables)
{
    struct row {
        const char16_t* id;
        const char16_t* name;
        const char16_t* value;
        bool repaint;
        device_rect dirty; // merged old and new boxes, grown by 1.5; all zero: full repaint
    };
    // Dirty boxes grow by 1.5 and are then truncated: r's old box 10..30 becomes 8..31. Width 100
    // gives a new right edge 110+1.5, hence 111. x=25 moves r to 25..45, hence 46. translate(0,15)
    // moves its bottom to 45, hence 46. Radius 20 gives c the box 80..120, hence 78 and 121.
    const row rows[] = {
        {u"r", u"fill", u"blue", true, {8, 8, 31, 31}},            // old box only
        {u"r", u"width", u"100", true, {8, 8, 111, 31}},           // old and new
        {u"r", u"x", u"25", true, {8, 8, 46, 31}},
        {u"r", u"transform", u"translate(0,15)", true, {8, 8, 31, 46}},
        {u"r", u"stroke-width", u"10", true, {8, 8, 31, 31}},      // no stroke: same box
        {u"r", u"onclick", u"go()", false, {}},
        {u"r", u"cursor", u"pointer", false, {}},
        {u"c", u"r", u"20", true, {78, 78, 121, 121}},
        {u"g", u"display", u"none", true, {0, 0, 0, 0}}, // no new box: everything
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::string(r.name, r.name + std::char_traits<char16_t>::length(r.name)));
        engine_parts e(k_doc);
        // The returned id must be given back to release_lock; while any lock is held, the flush
        // waits.
        const std::uint32_t lock = e.updates.acquire_lock(0); // hold the flush to look at the list
        e.set(r.id, r.name, r.value);
        EXPECT_EQ(e.updates.is_pending(), r.repaint);
        // Rows that do not repaint also have an all-zero rectangle, so zero means full only when a
        // repaint is expected.
        const bool full = same(r.dirty, 0, 0, 0, 0) && r.repaint;
        EXPECT_EQ(e.updates.is_full(), full);
        if (r.repaint && !full) {
            ASSERT_EQ(e.updates.dirty_list().size(), 1u);
            const device_rect& d = e.updates.dirty_list()[0];
            EXPECT_TRUE(same(d, r.dirty.left, r.dirty.top, r.dirty.right, r.dirty.bottom))
                << d.left << " " << d.top << " " << d.right << " " << d.bottom;
        }
        // Releasing the only lock flushes, so invalidate runs once exactly for rows that repaint.
        e.updates.release_lock(lock);
        EXPECT_EQ(e.events.calls, r.repaint ? 1 : 0);
    }
}

TEST(SvgUpdateListener, RecordsFollowChanges)
{
    engine_parts e(k_doc);
    rect box;
    e.set(u"r", u"width", u"50");
    // get_box reads the box recorded for the element, now 10..60 wide.
    ASSERT_TRUE(get_box(e.storage, e.by_id(u"r"), true, box));
    EXPECT_DOUBLE_EQ(box.x2, 60);
    ASSERT_TRUE(e.implementor.get_bounds(node_handle(), box));
    // The document still ends at 110 because c reaches further than r.
    EXPECT_DOUBLE_EQ(box.x2, 110);
    e.set(u"r", u"width", u"500");
    ASSERT_TRUE(e.implementor.get_bounds(node_handle(), box));
    EXPECT_DOUBLE_EQ(box.x2, 510);
    // A style attribute can change the geometry too.
    e.set(u"r", u"style", u"display: none");
    EXPECT_FALSE(get_box(e.storage, e.by_id(u"r"), true, box));
    ASSERT_TRUE(e.implementor.get_bounds(node_handle(), box));
    // With r no longer displayed, the bounds start at c's left edge, 90.
    EXPECT_DOUBLE_EQ(box.x1, 90);
    // Content of defs is never laid out.
    EXPECT_FALSE(get_box(e.storage, e.by_id(u"hidden"), true, box));
    e.set(u"hidden", u"width", u"50");
    EXPECT_FALSE(get_box(e.storage, e.by_id(u"hidden"), true, box));
    // Each of the four set calls caused one repaint, and the last one, on the defs rect, had no
    // box, hence a full repaint.
    EXPECT_EQ(e.events.calls, 4);
    EXPECT_TRUE(e.events.last.empty()); // nothing to box: full repaint
}

TEST(SvgUpdateListener, InsertedAndRemovedElementsRepaintTheirBoxes)
{
    engine_parts e(k_doc);
    // The new rect takes x=150 and sizes of 10, with no y attribute; its box 150..160 by 0..10
    // grows by 1.5 and is clipped at the top edge to give (148,0)-(161,11).
    node_handle added = e.storage.create_element(e.by_id(u"g"), u"rect", u"", ns_uri_svg, false);
    e.storage.set_attribute_value(e.storage.create_attribute(added, u"x", u"", u""), u"150");
    e.storage.set_attribute_value(e.storage.create_attribute(added, u"width", u"", u""), u"10");
    e.storage.set_attribute_value(e.storage.create_attribute(added, u"height", u"", u""), u"10");
    const std::uint32_t lock = e.updates.acquire_lock(0);
    // Announcing the insertion is what makes the listener lay out and repaint the new element
    // here.
    e.storage.announce_inserted(added, true);
    ASSERT_EQ(e.updates.dirty_list().size(), 1u);
    EXPECT_TRUE(same(e.updates.dirty_list()[0], 148, 0, 161, 11));
    e.updates.release_lock(lock);

    rect box;
    ASSERT_TRUE(e.implementor.get_bounds(node_handle(), box));
    // The document bounds now reach the new rect's right edge, 160, and its top, 0.
    EXPECT_DOUBLE_EQ(box.x2, 160);
    EXPECT_DOUBLE_EQ(box.y1, 0);

    const std::uint32_t lock2 = e.updates.acquire_lock(0);
    e.storage.remove(e.by_id(u"c"));
    ASSERT_EQ(e.updates.dirty_list().size(), 1u);
    // Removing c repaints its old box 90..110, grown to 88..111.
    EXPECT_TRUE(same(e.updates.dirty_list()[0], 88, 88, 111, 111));
    e.updates.release_lock(lock2);
}

TEST(SvgUpdateListener, ClearingTheStorageResetsTheUpdates)
{
    engine_parts e(k_doc);
    // The lock is never released: the storage reset must drop it together with the pending
    // repaint.
    e.updates.acquire_lock(0);
    e.set(u"r", u"fill", u"blue");
    EXPECT_TRUE(e.updates.is_pending());
    e.storage.reset(true);
    EXPECT_FALSE(e.updates.is_pending());
    EXPECT_EQ(e.updates.lock_count(), 0u);
}

TEST(SvgUpdateListener, TablesAsData)
{
    // 0 means repaint without any geometry work and attr_effect_ignored means no repaint; the
    // other values are geom_bit_ masks naming what must be recomputed, so the same attribute can
    // matter for one element and not for another.
    EXPECT_EQ(attribute_effect(elem::rect, attr::fill), 0);
    EXPECT_EQ(attribute_effect(elem::rect, attr::onclick), attr_effect_ignored);
    EXPECT_EQ(attribute_effect(elem::a, attr::xlink_href), attr_effect_ignored);
    EXPECT_EQ(attribute_effect(elem::use, attr::xlink_href), 0);
    EXPECT_EQ(attribute_effect(elem::rect, attr::width), geom_bit_fill_box | geom_bit_device_box);
    EXPECT_EQ(attribute_effect(elem::g, attr::width), 0);
    EXPECT_EQ(attribute_effect(elem::svg, attr::width), geom_bit_device_box | geom_bit_matrix | geom_bit_viewport);
    EXPECT_EQ(attribute_effect(elem::g, attr::transform), geom_bit_device_box | geom_bit_matrix | geom_bit_viewport);
    EXPECT_EQ(attribute_effect(elem::linear_gradient, attr::transform), 0);
    EXPECT_EQ(attribute_effect(elem::text, attr::font_size), geom_bit_device_box);
    EXPECT_TRUE(is_rendered_element(elem::rect));
    EXPECT_FALSE(is_rendered_element(elem::title));
    EXPECT_FALSE(is_rendered_element(elem::animate));
}

TEST(SvgUpdateListener, TextOutsideTextElementsIsAnInternalError)
{
    // failures is static so that the lambda needs no capture; only failures reported from
    // svg_listeners with the condition "false" are counted.
    static int failures = 0;
    const check_handler previous = set_check_handler([](const check_failure& f) {
        if (std::string(f.condition) == "false" && std::string(f.source) == "svg_listeners") ++failures;
    });
    engine_parts e(R"x(<svg xmlns="http://www.w3.org/2000/svg"><a id="a">link</a><text id="t">abc</text></svg>)x");
    // The last child of the a element is its text "link".
    node_handle text_node = e.by_id(u"a").last_child();
    ASSERT_TRUE(xml_is_text(text_node->data.kind));
    e.storage.set_text(text_node, u"changed");
    EXPECT_EQ(failures, 1);
    // Inside a text element the change repaints (text has no box yet: all).
    e.storage.set_text(e.by_id(u"t").last_child(), u"xyz");
    EXPECT_EQ(failures, 1);
    // Only the change inside text repaints; the earlier change inside a reported a failure and
    // caused no invalidate call.
    EXPECT_EQ(e.events.calls, 1);
    // The previous handler is put back so later tests see the usual check behaviour.
    set_check_handler(previous);
}
