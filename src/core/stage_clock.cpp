/*
 * Times the engine stages on each calling thread. One thread-local stage_state holds the current
 * stage and the moment it began, and switch_to adds the elapsed milliseconds to that stage's
 * total. enable_stage_clock resets everything, scopes switch in and back out, and take_stage_times
 * bills the open interval first.
 */
#include "core/stage_clock.h"

namespace morvane {
namespace {

using clock_type = std::chrono::steady_clock;

struct stage_state {
    bool on = false;
    stage current = stage::other;
    clock_type::time_point since{};
    stage_times times;

    // Bills the time since the last switch to the current stage and makes `next` current.
    void switch_to(stage next)
    {
        const clock_type::time_point now = clock_type::now();
        times.ms[static_cast<int>(current)] += std::chrono::duration<double, std::milli>(now - since).count();
        since = now;
        current = next;
    }
};

stage_state& state()
{
    thread_local stage_state s;
    return s;
}

} // namespace

void enable_stage_clock(bool on)
{
    stage_state& s = state();
    s = stage_state{};
    s.on = on;
    s.since = clock_type::now();
}

stage_times take_stage_times()
{
    stage_state& s = state();
    // Switching to the current stage only bills the open interval.
    if (s.on) s.switch_to(s.current);
    const stage_times out = s.times;
    s.times = stage_times{};
    return out;
}

stage_scope::stage_scope(stage s)
{
    stage_state& st = state();
    if (!st.on) return;
    m_active = true;
    m_outer = st.current;
    st.switch_to(s);
}

stage_scope::~stage_scope()
{
    if (m_active) state().switch_to(m_outer);
}

} // namespace morvane
