// The view (surface size, zoom and pan, consumers told of view and loading
// changes) and the repaint scheduler that collects dirty device rectangles
// and asks the engine to repaint through update_events::invalidate.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/geometry.h"

namespace morvane {

// Events of view_context_consumer::view_notify.
constexpr int view_changed = 0;     // detail 1: scale changed, 2: translation changed or a fit
constexpr int surface_attached = 1;
constexpr int load_started = 2;
constexpr int load_finished = 3;
constexpr int load_completing = 4;

// Observer of the view; registered with, never owned by, the view.
class view_context_consumer {
public:
    virtual ~view_context_consumer() = default;
    virtual void view_notify(int /*event*/, int /*detail*/) {}
};

class view_context {
public:
    // Consumers stay registered for the life of the view; their owners are
    // destroyed before it.
    void add_consumer(view_context_consumer* consumer);
    void remove_consumer(view_context_consumer* consumer);
    // Calls view_notify on every consumer in registration order.
    void notify(int event, int detail);
    void set_size(std::uint32_t width, std::uint32_t height);
    // Rebuilds the matrix from scale and translation; true when nothing
    // changed (no notification), otherwise notifies view_changed with detail.
    bool update_view(int detail);
    // Fits a device rectangle (under the current view) into the surface,
    // scales clamped to 0.05 .. 300, centred.
    void zoom_to_rect(double left, double top, double right, double bottom, bool keep_aspect);

    bool m_loading = false;
    std::vector<view_context_consumer*> m_consumers;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    double m_scale_x = 1.0;
    double m_scale_y = 1.0;
    double m_translate_x = 0.0;
    double m_translate_y = 0.0;
    affine_matrix m_matrix;
    // When true the renderer clips to the outermost svg element's viewport.
    bool m_clip_root_viewport = true;
};

// Integer device rectangle: left, top, right, bottom.
struct device_rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};
// An empty list stands for the whole surface.
using device_rect_list = std::vector<device_rect>;

// The engine's side of repaint scheduling.
class update_events {
public:
    virtual ~update_events() = default;
    virtual int invalidate(const device_rect_list& /*rects*/) { return 0; }
};

class update_manager {
public:
    explicit update_manager(update_events* events) : m_events(events) {}

    void set_size(std::uint32_t width, std::uint32_t height);
    void suspend();
    void resume(bool flush_now);
    void request_full_update();
    void add_dirty_rect(double left, double top, double right, double bottom, double margin);
    // Repaints what was collected; returns invalidate's result (0 when
    // nothing was painted). Never throws.
    int flush(bool force);
    std::uint32_t acquire_lock(std::int32_t value);
    // Releasing a held lock flushes.
    bool release_lock(std::uint32_t id);
    // Every lock goes at once (a script's unsuspendRedrawAll); then flushes.
    void release_all_locks();
    void reset();

    bool is_suspended() const { return m_suspended; }
    bool is_pending() const { return m_pending; }
    bool is_full() const { return m_full; }
    std::size_t lock_count() const { return m_lock_count; }
    const device_rect_list& dirty_list() const { return m_dirty; }

    // Thresholds of the merge, as data.
    static constexpr int k_merge_distance = 15;
    static constexpr std::size_t k_max_dirty = 999;        // more collected rectangles: full repaint
    static constexpr std::size_t k_max_paint_rects = 99;   // more after merging: full repaint
    static constexpr int k_max_merge_steps = 1500;

private:
    void merge_dirty_list();

    update_events* m_events;
    std::map<std::uint32_t, std::int32_t> m_locks;
    std::size_t m_lock_count = 0;
    bool m_suspended = false;
    bool m_pending = false;
    bool m_full = false;
    device_rect_list m_paint;
    device_rect_list m_dirty;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
};

} // namespace morvane
