// Where a thumbnail's time goes: the engine's stages (loading, layout,
// rendering) timed on the calling thread, for tools that report them. The
// clock runs only on a thread that asked for it; elsewhere a stage scope
// costs one test of a thread-local flag.
#pragma once

#include <chrono>

namespace morvane {

enum class stage : unsigned char { other, load, layout, render };
constexpr int k_stage_count = 4;

// Milliseconds per stage since the last take_stage_times on this thread.
struct stage_times {
    double ms[k_stage_count] = {};
    double operator[](stage s) const { return ms[static_cast<int>(s)]; }
};

// Starts (or stops) timing the stages on the calling thread.
void enable_stage_clock(bool on);
// The times gathered so far on the calling thread; the clock starts again from zero.
stage_times take_stage_times();

// Bills the time until its end to one stage. Scopes nest: time spent in an
// inner scope counts for the inner stage only (layout run from inside
// loading is layout).
class stage_scope {
public:
    explicit stage_scope(stage s);
    stage_scope(const stage_scope&) = delete;
    stage_scope& operator=(const stage_scope&) = delete;
    ~stage_scope();

private:
    stage m_outer = stage::other;
    bool m_active = false;
};

} // namespace morvane
