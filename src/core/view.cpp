/*
 * Keeps the view's zoom and pan as a matrix, tells registered consumers when it changes, and
 * schedules repaints from dirty device rectangles. add_dirty_rect grows the newest entry the new
 * rectangle touches, or appends a new entry, after clamping to the surface. flush runs
 * merge_dirty_list to join nearby entries and hands the result to update_events::invalidate, where
 * an empty list stands for the whole surface. While suspended or locked, a flush only leaves the
 * work pending. Releasing a lock or resuming flushes again.
 */
#include "core/view.h"

#include <algorithm>
#include <cmath>

namespace morvane {
namespace {

constexpr double k_min_scale = 0.05;
constexpr double k_max_scale = 300.0;

// Example: an 800-pixel surface fitting a 4000-unit extent gives 0.2. A zero extent gives
// infinity, which becomes 300.
double clamp_scale(double s)
{
    // NaN (0/0 of an empty surface and rectangle) falls to the minimum too.
    if (!(s > k_min_scale)) return k_min_scale;
    if (s >= k_max_scale) return k_max_scale;
    return s;
}

// Truncation toward zero, saturating instead of overflowing on huge values.
std::int32_t to_int(double v)
{
    // NaN is the only value unequal to itself, and it maps to 0. Values in range truncate toward
    // zero, so -3.7 gives -3.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

bool touches(const device_rect& a, const device_rect& b)
{
    // Edges are inclusive: rectangles that only share a border, such as a right edge of 10 and a
    // left edge of 10, count as touching and are joined.
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

void grow(device_rect& a, const device_rect& b)
{
    // The result is the bounding box of both rectangles.
    a.left = std::min(a.left, b.left);
    a.top = std::min(a.top, b.top);
    a.right = std::max(a.right, b.right);
    a.bottom = std::max(a.bottom, b.bottom);
}

// Entries absorbed by a merge are collapsed to zero size rather than erased, so indices stay
// stable; they are skipped from then on.
bool is_empty_entry(const device_rect& r) { return r.left == r.right && r.top == r.bottom; }

// Arrays grow by 8 entries at a time.
void push(device_rect_list& list, const device_rect& r)
{
    // Reserving the current capacity plus 8 makes the array grow by a fixed step instead of
    // leaving growth to push_back.
    if (list.size() == list.capacity()) list.reserve(list.capacity() + 8);
    list.push_back(r);
}

} // namespace

void view_context::add_consumer(view_context_consumer* consumer)
{
    // Null and an already registered consumer are ignored, so each consumer is notified once per
    // event.
    if (consumer && std::find(m_consumers.begin(), m_consumers.end(), consumer) == m_consumers.end())
        m_consumers.push_back(consumer);
}

void view_context::remove_consumer(view_context_consumer* consumer)
{
    // Removes every copy of the consumer. An unknown consumer leaves the list unchanged.
    m_consumers.erase(std::remove(m_consumers.begin(), m_consumers.end(), consumer), m_consumers.end());
}

void view_context::notify(int event, int detail)
{
    // By index: a consumer may register another while being notified.
    for (std::size_t i = 0; i < m_consumers.size(); ++i) m_consumers[i]->view_notify(event, detail);
}

void view_context::set_size(std::uint32_t width, std::uint32_t height)
{
    m_width = width;
    m_height = height;
}

bool view_context::update_view(int detail)
{
    const affine_matrix old = m_matrix;
    m_matrix = affine_matrix{m_scale_x, 0, 0, m_scale_y, m_translate_x, m_translate_y};
    const double a[6] = {old.a, old.b, old.c, old.d, old.e, old.f};
    const double b[6] = {m_matrix.a, m_matrix.b, m_matrix.c, m_matrix.d, m_matrix.e, m_matrix.f};
    bool same = true;
    // Each of the six coefficients must stay within k_epsilon of its old value. A NaN fails the
    // comparison and counts as a change.
    for (int i = 0; i < 6; ++i)
        if (!(std::fabs(a[i] - b[i]) <= k_epsilon)) same = false;
    if (same) return true;
    notify(view_changed, detail);
    return false;
}

void view_context::zoom_to_rect(double left, double top, double right, double bottom, bool keep_aspect)
{
    // The rectangle is in device space. Mapping it through the inverse matrix gives its extent in
    // document units, and the new scales are computed from that extent.
    const rect mapped = map_rect(rect{left, top, right, bottom}, invert(m_matrix));
    const double l = mapped.x1, t = mapped.y1, r = mapped.x2, b = mapped.y2;
    const double w = std::fabs(r - l), h = std::fabs(b - t);
    const double width = static_cast<double>(m_width), height = static_cast<double>(m_height);
    m_scale_x = clamp_scale(width / w);
    m_scale_y = clamp_scale(height / h);
    if (keep_aspect) m_scale_x = m_scale_y = std::min(m_scale_x, m_scale_y);
    // Centres the extent. Example: an 800 by 600 surface, a 400 by 100 extent at 0,0 and
    // keep_aspect give scales 2 and 6, which both become 2. The translation is then 800/2 - 2*200
    // = 0 and 600/2 - 2*50 = 200.
    m_translate_x = width / 2 - m_scale_x * (w / 2 + l);
    m_translate_y = height / 2 - m_scale_y * (h / 2 + t);
    // Detail 2 tells consumers that the view was fitted.
    update_view(2);
}

void update_manager::set_size(std::uint32_t width, std::uint32_t height)
{
    m_width = width;
    m_height = height;
}

void update_manager::suspend() { m_suspended = true; }

void update_manager::resume(bool flush_now)
{
    // Resuming when not suspended does nothing, not even a flush.
    if (!m_suspended) return;
    m_suspended = false;
    if (flush_now) flush(false);
}

void update_manager::request_full_update()
{
    // A full update needs no rectangles, so later add_dirty_rect calls return at once until flush
    // clears m_full.
    m_dirty.clear();
    m_pending = true;
    m_full = true;
}

void update_manager::add_dirty_rect(double left, double top, double right, double bottom, double margin)
{
    if (m_full) return;
    // A zero-size rectangle records nothing but still marks an update as pending.
    if (right == left && bottom == top) {
        m_pending = true;
        return;
    }
    // Once the list holds more than k_max_dirty entries, it is given up in favour of a full
    // repaint.
    if (m_dirty.size() > k_max_dirty) {
        m_dirty.clear();
        m_full = true;
        return;
    }
    // The surface size is capped to the int32 range so that the clamp bounds below are valid.
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(m_width, 0x7FFFFFFF));
    const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(m_height, 0x7FFFFFFF));
    // Example: margin 1 and a rectangle from 10.5,10.5 to 20.2,20.2 give 9,9 to 21,21 after
    // truncation.
    device_rect r{to_int(left - margin), to_int(top - margin), to_int(right + margin), to_int(bottom + margin)};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::clamp(r.right, 0, w);
    r.bottom = std::clamp(r.bottom, 0, h);
    // A rectangle wholly outside the surface collapses here and is dropped.
    if (r.left == r.right && r.top == r.bottom) return;
    // The search runs from the newest entry. The first entry the rectangle touches absorbs it, so
    // the list only grows for a rectangle that touches no entry.
    for (std::size_t i = m_dirty.size(); i-- > 0;) {
        if (touches(m_dirty[i], r)) {
            grow(m_dirty[i], r);
            m_pending = true;
            return;
        }
    }
    push(m_dirty, r);
    m_pending = true;
}

void update_manager::merge_dirty_list()
{
    device_rect_list& list = m_dirty;
    if (list.size() >= 2) {
        // steps bounds the total work, because each restart rescans the list from its first entry.
        int steps = 0;
        bool restart = true;
        // After any merge the scan restarts from the first entry. This is needed because j's grown
        // extent may now reach entries that were compared against its smaller size.
        while (restart) {
            restart = false;
            for (std::size_t j = 0; j + 1 < list.size(); ++j) {
                if (is_empty_entry(list[j])) continue;
                if (++steps >= k_max_merge_steps) {
                    m_paint.clear(); // the whole surface is repainted
                    return;
                }
                // The reach of this step is j's extent as it was at its start.
                const device_rect reach = list[j];
                bool merged = false;
                for (std::size_t k = j + 1; k < list.size(); ++k) {
                    device_rect& other = list[k];
                    if (is_empty_entry(other)) continue;
                    // Entries within k_merge_distance of each other merge. Example: j at 0,0 to
                    // 10,10 and other at 20,0 to 30,10 merge because 20 <= 10 + 15, giving 0,0 to
                    // 30,10. Using min and max accepts an entry whose edges are reversed.
                    if (other.right >= std::min(reach.left, reach.right) - k_merge_distance &&
                        other.left <= std::max(reach.left, reach.right) + k_merge_distance &&
                        other.bottom >= std::min(reach.top, reach.bottom) - k_merge_distance &&
                        other.top <= std::max(reach.top, reach.bottom) + k_merge_distance) {
                        grow(list[j], other);
                        other.right = other.left;
                        other.bottom = other.top;
                        merged = true;
                    }
                }
                if (merged) {
                    restart = true;
                    break;
                }
            }
        }
    }
    for (const device_rect& r : list) {
        if (is_empty_entry(r)) continue;
        // Too many rectangles remain after merging, so an empty paint list asks for the whole
        // surface.
        if (m_paint.size() >= k_max_paint_rects) {
            m_paint.clear();
            return;
        }
        push(m_paint, r);
    }
}

int update_manager::flush(bool force)
{
    // While suspended nothing is painted; the update stays pending for resume.
    if (m_suspended) {
        m_pending = true;
        return 0;
    }
    // Without force, a flush waits until every lock is released and something is pending.
    if (!force && !(m_lock_count == 0 && m_pending)) return 0;
    m_suspended = true; // a paint can not start another paint
    m_paint.clear();
    int result = 0;
    bool merged = true;
    // With m_full set, m_paint stays empty, so invalidate is asked to repaint the whole surface.
    if (!m_full) {
        try {
            merge_dirty_list();
        } catch (...) {
            // A failed merge skips invalidate, but the collected state is still reset below.
            merged = false;
        }
    }
    if (merged && m_events) {
        try {
            result = m_events->invalidate(m_paint);
        } catch (...) {
            result = 0;
        }
    }
    // This reset runs whatever happened above, so the next collection starts empty.
    m_suspended = false;
    m_dirty.clear();
    m_pending = false;
    m_full = false;
    return result;
}

std::uint32_t update_manager::acquire_lock(std::int32_t value)
{
    // Picks the smallest unused id starting from 1. Example: with ids 1, 2 and 4 held, the loop
    // stops at 4 and returns 3.
    std::uint32_t id = 1;
    for (const auto& entry : m_locks) {
        if (entry.first != id) break; // ids are ordered: the first gap is free
        if (id == 0xFFFFFFFFu) return id;
        ++id;
    }
    // 0xFFFFFFFF is returned without registering a lock.
    if (id == 0xFFFFFFFFu) return id;
    m_locks.emplace(id, value);
    ++m_lock_count;
    return id;
}

bool update_manager::release_lock(std::uint32_t id)
{
    const auto it = m_locks.find(id);
    // An unknown id returns false and does not flush.
    if (it == m_locks.end()) return false;
    m_locks.erase(it);
    --m_lock_count;
    flush(false);
    return true;
}

void update_manager::release_all_locks()
{
    m_locks.clear();
    m_lock_count = 0;
    flush(false);
}

void update_manager::reset()
{
    // Drops everything without calling invalidate.
    m_locks.clear();
    m_lock_count = 0;
    m_paint.clear();
    m_dirty.clear();
    m_suspended = false;
    m_pending = false;
    m_full = false;
}

} // namespace morvane
