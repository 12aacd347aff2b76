/*
 * Tests view_context, which holds the scale, translation and matrix from user space to the device
 * surface and notifies registered consumers, and update_manager, which clips and merges dirty
 * rectangles and hands them to an update_events sink on flush. recorder and paint_recorder capture
 * what each one reports, and an empty list passed to invalidate means a full repaint. The lock and
 * suspension tests show that a repaint waits until the last lock is released or the manager
 * resumes, and that a flush made during a paint, or a paint that throws, neither recurses nor
 * escapes.
 */
#include "core/view.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace morvane {
namespace {

struct recorder : view_context_consumer {
    std::vector<std::pair<int, int>> events;
    // Every notification is kept in arrival order as an (event, detail) pair.
    void view_notify(int event, int detail) override { events.emplace_back(event, detail); }
};

struct paint_recorder : update_events {
    std::vector<device_rect_list> calls;
    int invalidate(const device_rect_list& rects) override
    {
        calls.push_back(rects);
        // Returning 7 lets the tests see flush pass the sink's result back to its caller.
        return 7;
    }
};

TEST(ViewContext, FitIsCentredWithOneScale)
{
    view_context view;
    recorder r;
    view.add_consumer(&r);
    view.set_size(100, 100);
    view.zoom_to_rect(0, 0, 200, 100, true);
    // Fitting 200 by 100 into a 100 by 100 surface takes the smaller ratio, 100/200 = 0.5, for
    // both axes.
    EXPECT_DOUBLE_EQ(view.m_scale_x, 0.5);
    EXPECT_DOUBLE_EQ(view.m_scale_y, 0.5);
    EXPECT_DOUBLE_EQ(view.m_matrix.e, 0.0);
    // The content fills 100 by 50 pixels, so it is centred vertically with f = (100-50)/2 = 25 and
    // e = 0.
    EXPECT_DOUBLE_EQ(view.m_matrix.f, 25.0);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], std::make_pair(view_changed, 2));
    // The same fit again changes nothing and notifies nobody.
    view.zoom_to_rect(0, 25, 100, 75, true);
    EXPECT_EQ(r.events.size(), 1u);
}

TEST(ViewContext, ScalesAreClamped)
{
    struct item {
        std::uint32_t width, height;
        double l, t, r, b;
        double expected;
    };
    // Scales stay within 0.05..300: 100/0.1 = 1000 and a zero-sized rectangle both give 300, while
    // a zero surface and 10/100000 both give 0.05.
    const item cases[] = {
        {100, 100, 0, 0, 0.1, 0.1, 300.0},   // more than 300 times enlargement
        {100, 100, 5, 5, 5, 5, 300.0},       // a zero-sized rectangle: infinite scale
        {0, 0, 0, 0, 10, 10, 0.05},          // a zero-sized surface
        {10, 10, 0, 0, 100000, 100000, 0.05},
    };
    for (const item& c : cases) {
        view_context view;
        view.set_size(c.width, c.height);
        view.zoom_to_rect(c.l, c.t, c.r, c.b, true);
        EXPECT_DOUBLE_EQ(view.m_scale_x, c.expected);
        EXPECT_DOUBLE_EQ(view.m_scale_y, c.expected);
    }
}

TEST(ViewContext, FitMapsThroughTheCurrentView)
{
    view_context view;
    view.set_size(100, 100);
    view.m_scale_x = view.m_scale_y = 2;
    // update_view commits the doubled scale, so device coordinates are twice user coordinates.
    view.update_view(1);
    // Device (0,0)-(200,200) is user (0,0)-(100,100) under the current view.
    view.zoom_to_rect(0, 0, 200, 200, false);
    // With false, the device rectangle is first mapped back to user (0,0)-(100,100); fitting 100
    // user units into 100 pixels gives scale 1 and no translation.
    EXPECT_DOUBLE_EQ(view.m_scale_x, 1.0);
    EXPECT_DOUBLE_EQ(view.m_translate_x, 0.0);
}

TEST(ViewContext, UpdateViewNotifiesOnlyOnChange)
{
    view_context view;
    recorder a, b;
    view.add_consumer(&a);
    view.add_consumer(&b);
    view.add_consumer(&a); // once only
    EXPECT_TRUE(view.update_view(1));
    view.m_translate_x = 1e-15; // within the tolerance
    EXPECT_TRUE(view.update_view(2));
    view.m_scale_x = 3;
    EXPECT_FALSE(view.update_view(1));
    // Only the first update reached the consumers; a records it once despite being added twice,
    // and b records one event too.
    EXPECT_EQ(a.events, (std::vector<std::pair<int, int>>{{view_changed, 1}}));
    EXPECT_EQ(b.events.size(), 1u);
    view.notify(load_started, 0);
    // notify passes the given event straight on to each consumer.
    EXPECT_EQ(a.events.back(), std::make_pair(load_started, 0));
}

TEST(UpdateManager, NearbyRectanglesMergeIntoOnePaint)
{
    struct item {
        double gap;
        std::size_t expected_rects;
    };
    // The two 10-wide rectangles sit gap pixels apart: gaps of 10 and 15 are merged into one
    // paint, while a gap of 20 stays as two.
    const item cases[] = {{10, 1}, {15, 1}, {20, 2}};
    for (const item& c : cases) {
        paint_recorder p;
        update_manager m(&p);
        m.set_size(200, 200);
        m.add_dirty_rect(10, 10, 20, 20, 0);
        m.add_dirty_rect(20 + c.gap, 10, 30 + c.gap, 20, 0);
        // Merging happens at flush; until then both rectangles stay listed.
        EXPECT_EQ(m.dirty_list().size(), 2u);
        EXPECT_EQ(m.flush(false), 7);
        ASSERT_EQ(p.calls.size(), 1u);
        EXPECT_EQ(p.calls[0].size(), c.expected_rects) << c.gap;
        EXPECT_FALSE(m.is_pending());
        EXPECT_TRUE(m.dirty_list().empty());
    }
}

TEST(UpdateManager, RectanglesAreClippedAndTouchingOnesGrow)
{
    paint_recorder p;
    update_manager m(&p);
    m.set_size(100, 50);
    m.add_dirty_rect(-10, -10, 200, 20, 1.5);
    ASSERT_EQ(m.dirty_list().size(), 1u);
    const device_rect r = m.dirty_list()[0];
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 100);
    // Grown by 1.5, the rectangle spans -11.5..201.5 by -11.5..21.5, which is clipped to 0..100 by
    // 0..21.
    EXPECT_EQ(r.bottom, 21); // 20 + 1.5 truncated
    // Entirely left of the surface: a zero-width rectangle, still recorded.
    m.add_dirty_rect(-50, 30, -40, 40, 0);
    ASSERT_EQ(m.dirty_list().size(), 2u);
    EXPECT_EQ(m.dirty_list()[1].left, 0);
    EXPECT_EQ(m.dirty_list()[1].right, 0);
    // Touching the first one: it grows instead of a new entry.
    m.add_dirty_rect(50, 21, 60, 30, 0);
    ASSERT_EQ(m.dirty_list().size(), 2u);
    EXPECT_EQ(m.dirty_list()[0].bottom, 30);
}

TEST(UpdateManager, DegenerateRectangles)
{
    paint_recorder p;
    update_manager m(&p);
    m.set_size(100, 100);
    m.add_dirty_rect(5, 5, 5, 5, 3); // no extent: only pending
    EXPECT_TRUE(m.is_pending());
    EXPECT_TRUE(m.dirty_list().empty());
    m.flush(false);
    ASSERT_EQ(p.calls.size(), 1u);
    // The pending update without a rectangle reaches invalidate as an empty list, meaning a full
    // repaint.
    EXPECT_TRUE(p.calls[0].empty());
    m.add_dirty_rect(-20, -20, -10, -10, 0); // clipped to the point (0,0)
    EXPECT_FALSE(m.is_pending());
    EXPECT_TRUE(m.dirty_list().empty());
    // Huge coordinates saturate rather than overflow.
    m.add_dirty_rect(-1e300, -1e300, 1e300, 1e300, 0);
    ASSERT_EQ(m.dirty_list().size(), 1u);
    // The huge rectangle is clipped to the 100-pixel surface.
    EXPECT_EQ(m.dirty_list()[0].right, 100);
}

TEST(UpdateManager, TooManyRectanglesRepaintEverything)
{
    paint_recorder p;
    update_manager m(&p);
    m.set_size(100000, 100);
    // The rectangles are 35 pixels apart and never merge, and 1001 of them switch the manager to a
    // full repaint.
    for (int i = 0; i < 1001; ++i) m.add_dirty_rect(i * 40, 0, i * 40 + 5, 5, 0);
    EXPECT_TRUE(m.is_full());
    m.flush(false);
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_TRUE(p.calls[0].empty());

    // 100 separate rectangles after merging: the whole surface instead.
    for (int i = 0; i < 100; ++i) m.add_dirty_rect(i * 40, 0, i * 40 + 5, 5, 0);
    m.flush(false);
    EXPECT_TRUE(p.calls[1].empty());
    for (int i = 0; i < 99; ++i) m.add_dirty_rect(i * 40, 0, i * 40 + 5, 5, 0);
    m.flush(false);
    // 99 separate rectangles are still painted one by one, so the switch to a full repaint happens
    // at 100.
    EXPECT_EQ(p.calls[2].size(), 99u);
}

TEST(UpdateManager, LocksAndSuspensionHoldRepaintsBack)
{
    paint_recorder p;
    update_manager m(&p);
    m.set_size(100, 100);
    const std::uint32_t first = m.acquire_lock(0);
    const std::uint32_t second = m.acquire_lock(0);
    EXPECT_EQ(first, 1u);
    // Lock ids start at 1 and count up.
    EXPECT_EQ(second, 2u);
    m.request_full_update();
    // While locked, flush paints nothing and returns 0.
    EXPECT_EQ(m.flush(false), 0);
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(m.release_lock(first));
    EXPECT_EQ(m.acquire_lock(0), 1u); // the freed id is taken again
    // An id that was never handed out is refused.
    EXPECT_FALSE(m.release_lock(42));
    EXPECT_TRUE(m.release_lock(1));
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(m.release_lock(second)); // the last lock: the repaint happens
    EXPECT_EQ(p.calls.size(), 1u);

    m.suspend();
    m.add_dirty_rect(0, 0, 10, 10, 0);
    // While suspended, flush(true) paints nothing and returns 0.
    EXPECT_EQ(m.flush(true), 0);
    EXPECT_EQ(p.calls.size(), 1u);
    m.resume(true);
    // resume(true) flushes what was held back.
    EXPECT_EQ(p.calls.size(), 2u);
    m.reset();
    EXPECT_FALSE(m.is_pending());
    // reset drops the pending repaint and every lock.
    EXPECT_EQ(m.lock_count(), 0u);
}

// A paint that asks for another repaint does not paint recursively.
struct reentrant_painter : update_events {
    update_manager* manager = nullptr;
    int calls = 0;
    // Adds a rectangle and flushes from inside the paint; the nested flush is held back, so
    // invalidate runs once.
    int invalidate(const device_rect_list&) override
    {
        ++calls;
        manager->add_dirty_rect(0, 0, 5, 5, 0);
        manager->flush(true);
        return 1;
    }
};

TEST(UpdateManager, FlushDuringPaintIsHeldBack)
{
    reentrant_painter painter;
    update_manager m(&painter);
    painter.manager = &m;
    m.set_size(10, 10);
    m.request_full_update();
    // The outer flush returns the 1 from the single invalidate call.
    EXPECT_EQ(m.flush(false), 1);
    EXPECT_EQ(painter.calls, 1);
}

struct throwing_painter : update_events {
    // Every paint throws, so flush has to catch the exception itself.
    int invalidate(const device_rect_list&) override { throw 1; }
};

TEST(UpdateManager, ExceptionsNeverLeaveFlush)
{
    throwing_painter painter;
    update_manager m(&painter);
    m.set_size(10, 10);
    m.request_full_update();
    EXPECT_EQ(m.flush(false), 0);
    EXPECT_FALSE(m.is_suspended());
    // After the throw, flush returns 0 and leaves the manager neither suspended nor pending.
    EXPECT_FALSE(m.is_pending());
}

} // namespace
} // namespace morvane
