/*
 * Implements the per-thread work budget. A scope installs a budget in a thread-local pointer, and
 * the free functions and work_reservation find it through current(). spend, draw_primitive and
 * reserve charge steps, primitives and bytes against the limits. The first overrun is recorded,
 * and from then on every request is refused until restart.
 */
#include "core/work_budget.h"

namespace morvane {
namespace {

// Only the outermost scope sets and clears this pointer.
thread_local work_budget* t_current = nullptr;

// Reading the clock costs far more than a step: look at it every so many.
constexpr std::uint64_t k_steps_per_clock_check = 256;

} // namespace

std::u16string_view describe_overrun(work_overrun overrun)
{
    switch (overrun) {
    case work_overrun::none: return u"";
    case work_overrun::time:
    // Steps and time give the same message.
    case work_overrun::steps: return u"drawing took too long";
    case work_overrun::primitives: return u"drawing has too many shapes";
    case work_overrun::memory: return u"drawing needs too much memory";
    }
    return u"";
}

work_budget::work_budget(const work_limits& limits) : m_limits(limits) { restart(); }

void work_budget::restart()
{
    m_start = std::chrono::steady_clock::now();
    m_steps = 0;
    // The first clock read comes after 256 steps.
    m_next_clock_check = k_steps_per_clock_check;
    m_primitives = 0;
    m_overrun = work_overrun::none;
}

bool work_budget::out_of_time()
{
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - m_start;
    // Written as a negation so that a NaN limit counts as out of time at once.
    return !(spent.count() <= m_limits.seconds);
}

bool work_budget::spend(std::uint64_t steps)
{
    if (m_overrun != work_overrun::none) return false;
    // Saturating add: the counter stops at UINT64_MAX instead of wrapping around.
    m_steps = steps > UINT64_MAX - m_steps ? UINT64_MAX : m_steps + steps;
    if (m_steps > m_limits.steps) {
        m_overrun = work_overrun::steps;
        return false;
    }
    // Example: starting from 0, spend(1000) passes 256, reads the clock and moves the next check
    // to 1256.
    if (m_steps >= m_next_clock_check) {
        m_next_clock_check = m_steps + k_steps_per_clock_check;
        if (out_of_time()) {
            m_overrun = work_overrun::time;
            return false;
        }
    }
    return true;
}

bool work_budget::draw_primitive()
{
    // A primitive also costs one step, so it can fail on time or steps as well.
    if (!spend()) return false;
    if (++m_primitives > m_limits.primitives) {
        m_overrun = work_overrun::primitives;
        return false;
    }
    return true;
}

bool work_budget::reserve(std::size_t bytes)
{
    if (m_overrun != work_overrun::none) return false;
    // The account can still hold bytes from earlier tasks, since restart does not reset it.
    const std::uint64_t held = m_account->bytes.load(std::memory_order_relaxed);
    // Written with a subtraction so that the sum cannot overflow. Example: a 512 MiB limit with
    // 500 MiB held and 20 MiB asked gives 500 > 492, so the request is refused.
    if (bytes > m_limits.memory || held > m_limits.memory - bytes) {
        m_overrun = work_overrun::memory;
        return false;
    }
    m_account->bytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

work_budget* work_budget::current() { return t_current; }

work_budget::scope::scope(work_budget& budget)
{
    // A nested scope leaves the enclosing budget current and does not restart it.
    if (t_current) return;
    if (!budget.m_one_deadline) budget.restart();
    t_current = &budget;
    m_installed = true;
}

work_budget::scope::~scope()
{
    if (m_installed) t_current = nullptr;
}

bool work_reservation::reserve(std::size_t bytes)
{
    // A reservation holds at most one block, so a new reserve first returns the old bytes.
    release();
    work_budget* budget = work_budget::current();
    // Without a budget nothing is counted, and so nothing is released later.
    if (!budget) return true;
    if (!budget->reserve(bytes)) return false;
    // Keeping the shared account lets release reach it even after the budget is gone.
    m_account = budget->account();
    m_bytes = bytes;
    return true;
}

void work_reservation::release()
{
    if (m_account) m_account->bytes.fetch_sub(m_bytes, std::memory_order_relaxed);
    m_account.reset();
    m_bytes = 0;
}

} // namespace morvane
