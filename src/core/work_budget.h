// work_budget: how much one document may cost before its drawing is given
// up. A thumbnail runs inside the file manager's process, so no document may
// hang it or make it grow without bound. Loops whose work grows with the
// document (the render walk and its nested passes, layout, selector
// matching, path flattening, text) spend from the budget of the work running
// on their thread and stop when it says no; surfaces (the picture's own,
// masks, pattern tiles, decoded images) reserve their bytes from it. Once the
// budget is exhausted every further request is refused, so the work unwinds
// quickly and the caller reports why.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morvane {

struct work_limits {
    // Wall-clock seconds from the start of the task.
    double seconds = 2.0;
    // Work steps (elements visited, vertices flattened, selectors tested);
    // unbounded by default: time is what the user waits for, steps are for
    // tests that must stop at a known place.
    std::uint64_t steps = UINT64_MAX;
    // Drawn primitives (fills, strokes, images).
    std::uint64_t primitives = 4'000'000;
    // Bytes of surfaces alive at once.
    std::uint64_t memory = std::uint64_t(512) << 20;
};

enum class work_overrun : std::uint8_t { none = 0, time = 1, steps = 2, primitives = 3, memory = 4 };

// The message of an overrun, for the thumbnail's error report.
std::u16string_view describe_overrun(work_overrun overrun);

// Bytes reserved by surfaces. Shared, so that a surface freed after its task
// (a decoded image kept until the engine goes) releases into live memory.
struct work_account {
    std::atomic<std::uint64_t> bytes{0};
};

class work_budget {
public:
    explicit work_budget(const work_limits& limits = {});

    const work_limits& limits() const { return m_limits; }
    void set_limits(const work_limits& limits) { m_limits = limits; }
    // A new task: the clock and the counters start again, the overrun clears.
    void restart();
    // With one deadline, the clock starts at construction or restart() only;
    // otherwise every outermost scope starts a new task.
    bool m_one_deadline = false;

    // False once the budget is exhausted (this call may exhaust it).
    bool spend(std::uint64_t steps = 1);
    bool draw_primitive();
    // Bytes of a new surface; false (nothing reserved) past the ceiling.
    bool reserve(std::size_t bytes);
    const std::shared_ptr<work_account>& account() const { return m_account; }

    bool exhausted() const { return m_overrun != work_overrun::none; }
    work_overrun overrun() const { return m_overrun; }
    std::uint64_t steps_spent() const { return m_steps; }
    std::uint64_t primitives_drawn() const { return m_primitives; }

    // The budget of the work running on this thread, or null (unbounded).
    static work_budget* current();

    // Makes `budget` current on this thread for its lifetime. An enclosing
    // scope's budget stays current (nested documents share their host's).
    class scope {
    public:
        explicit scope(work_budget& budget);
        ~scope();
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        bool m_installed = false;
    };

private:
    bool out_of_time();

    work_limits m_limits;
    std::chrono::steady_clock::time_point m_start;
    std::uint64_t m_steps = 0;
    std::uint64_t m_next_clock_check = 0;
    std::uint64_t m_primitives = 0;
    work_overrun m_overrun = work_overrun::none;
    std::shared_ptr<work_account> m_account = std::make_shared<work_account>();
};

// The current budget's answers; without one everything is allowed.
inline bool work_spend(std::uint64_t steps = 1)
{
    work_budget* b = work_budget::current();
    return !b || b->spend(steps);
}
inline bool work_draw_primitive()
{
    work_budget* b = work_budget::current();
    return !b || b->draw_primitive();
}
inline bool work_exhausted()
{
    const work_budget* b = work_budget::current();
    return b && b->exhausted();
}

// Memory held by one surface: reserved from the current budget when made,
// released into the same account when freed, whenever that is.
class work_reservation {
public:
    work_reservation() = default;
    ~work_reservation() { release(); }
    work_reservation(const work_reservation&) = delete;
    work_reservation& operator=(const work_reservation&) = delete;

    // False when the current budget refuses the bytes.
    bool reserve(std::size_t bytes);
    void release();

private:
    std::shared_ptr<work_account> m_account;
    std::size_t m_bytes = 0;
};

} // namespace morvane
