/*
 * Tests the work budget that bounds processing. It first checks spending steps, drawing
 * primitives, reserving memory and running out of time directly on a budget, then the scope stack
 * that makes one budget current. Last, it loads and paints whole SVG documents through the engine
 * while one phase is held to low limits. Each limit trips its own overrun kind. Once one trips,
 * the budget refuses further spends, reservations and primitives until restart. The run helper
 * loads with open limits unless the load itself is the phase under test, so each case measures
 * only the loop it targets.
 */
#include "core/work_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"

namespace morvane {
namespace {

TEST(work_budget, counts_steps_primitives_and_memory)
{
    work_limits limits;
    limits.steps = 10;
    limits.primitives = 3;
    limits.memory = 1000;
    work_budget budget(limits);
    EXPECT_TRUE(budget.spend(9));
    EXPECT_TRUE(budget.spend());
    // With steps=10, spend(9) brings the count to 9 and spend() to 10, both within the limit; this
    // next spend() would be the 11th and is refused.
    EXPECT_FALSE(budget.spend());
    // The overrun kind records which limit tripped first, which is how the later cases tell loops
    // apart.
    EXPECT_EQ(budget.overrun(), work_overrun::steps);
    // Once exhausted, everything is refused.
    EXPECT_FALSE(budget.reserve(1));
    EXPECT_FALSE(budget.draw_primitive());

    // restart clears the exhausted state so the next limit can be tested on the same budget;
    // without it every later call would still fail on the steps overrun.
    budget.restart();
    EXPECT_FALSE(budget.exhausted());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.draw_primitive());
    // The fourth primitive exceeds the cap of 3.
    EXPECT_FALSE(budget.draw_primitive());
    EXPECT_EQ(budget.overrun(), work_overrun::primitives);

    budget.restart();
    EXPECT_TRUE(budget.reserve(600));
    // 600 already held plus 401 makes 1001, one over the ceiling of 1000, so the request is
    // refused; 400 would still have fit.
    EXPECT_FALSE(budget.reserve(401));
    EXPECT_EQ(budget.overrun(), work_overrun::memory);
    // describe_overrun must give readable text for an overrun kind, checked here for time.
    EXPECT_FALSE(describe_overrun(work_overrun::time).empty());
}

TEST(work_budget, time_runs_out)
{
    work_limits limits;
    limits.seconds = 0;
    work_budget budget(limits);
    bool stopped = false;
    // seconds=0 leaves no time at all; the loop allows up to 100 000 spends, so the test only
    // needs the clock to be read at some point, not on every spend.
    for (int i = 0; i < 100000 && !stopped; ++i) stopped = !budget.spend();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(budget.overrun(), work_overrun::time);
}

TEST(work_budget, scopes_nest_and_reservations_outlive_their_budget)
{
    EXPECT_EQ(work_budget::current(), nullptr);
    // With no budget in scope, spending is unbounded and succeeds.
    EXPECT_TRUE(work_spend());  // no budget: unbounded
    auto outer = std::make_unique<work_budget>();
    work_budget inner;
    // Declared outside both scopes so it outlives them and can still be released after outer is
    // destroyed.
    work_reservation kept;
    {
        work_budget::scope a(*outer);
        {
            // A nested document's budget does not replace its host's.
            work_budget::scope b(inner);
            // The nested scope leaves the outer budget current, so the 4096-byte reservation below
            // is charged to outer's account.
            EXPECT_EQ(work_budget::current(), outer.get());
            EXPECT_TRUE(kept.reserve(4096));
        }
        EXPECT_EQ(work_budget::current(), outer.get());
    }
    EXPECT_EQ(work_budget::current(), nullptr);
    // The account is shared, so holding it here keeps the byte count readable after outer.reset()
    // destroys the budget.
    std::shared_ptr<work_account> account = outer->account();
    EXPECT_EQ(account->bytes.load(), 4096u);
    outer.reset();
    kept.release();  // after its budget is gone: into the shared account
    EXPECT_EQ(account->bytes.load(), 0u);
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string svg(const std::string& body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>" + body + "</svg>";
}

enum class phase { load, paint };

// What a run reports: the overrun kind the budget ended with, the steps it spent, and how many of
// the 40×40 pixels got nonzero alpha.
struct outcome {
    work_overrun overrun = work_overrun::none;
    std::uint64_t steps = 0;
    int painted = 0;
};

// Loads with a free hand, then gives the phase under test the low limits.
outcome run(const std::string& text, phase limited, const work_limits& limits)
{
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(40, 40, true));
    outcome out;
    {
        // The engine lives in this block so it is destroyed before the pixels are counted; the
        // surface, declared outside, outlives it.
        engine_base engine(nullptr, 0);
        engine.budget().m_one_deadline = true;
        engine.set_surface(surface.get());
        engine.add_implementor(new svg::svg_implementor);
        // A zero background keeps undrawn pixels at alpha 0, so painted counts only what the
        // document drew.
        for (std::uint8_t& channel : engine.m_background) channel = 0;
        if (limited == phase::load) engine.budget().set_limits(limits);
        std::istringstream in(text);
        io_bin_istream stream(in);
        engine.load(stream, u"file:///test.svg", nullptr, false);
        if (limited == phase::paint) {
            engine.budget().set_limits(limits);
            // restart after the load discards the steps the unlimited load spent, so painting
            // starts from zero against the low limits.
            engine.budget().restart();
        }
        engine.paint(device_rect_list{});
        out.overrun = engine.budget().overrun();
        out.steps = engine.budget().steps_spent();
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) out.painted += surface->row(y)[4 * x + 3] != 0;
    return out;
}

TEST(work_budget, every_growing_loop_stops_at_a_low_budget)
{
    // 3000 full-size rectangles, used as a long body for layout and as the contents of the pattern
    // and the mask.
    const std::string rects = repeat("<rect width='40' height='40' fill='red'/>", 3000);
    struct loop_case {
        const char* name;
        std::string document;
        phase limited;
        std::uint64_t steps;
        work_overrun expected;
    };
    // Each case grows one loop far past its step limit; selector matching, for example, pairs 300
    // rules with 300 elements, 90 000 tests against a limit of 20 000.
    const loop_case cases[] = {
        {"selector matching", "<style>" + repeat(".c{fill:red}", 300) + "</style>" +
                                  repeat("<rect class='c' width='1' height='1'/>", 300),
         phase::load, 20000, work_overrun::steps},
        {"layout", rects, phase::load, 1000, work_overrun::steps},
        {"text layout", "<text y='20' font-size='4'>" + repeat("word ", 2000) + "</text>", phase::load, 1000,
         work_overrun::steps},
        {"render walk", repeat("<g/>", 3000), phase::paint, 1000, work_overrun::steps},
        {"path flattening",
         "<path fill='red' d='M0 0" + repeat("Q 20 80 40 1 T 0 2", 1000) + "'/>", phase::paint,
         50, work_overrun::steps},
        {"pattern tile", "<pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'>" + rects +
                             "</pattern><rect width='40' height='40' fill='url(#p)'/>",
         phase::paint, 1000, work_overrun::steps},
        {"mask", "<mask id='m'>" + rects + "</mask><rect width='40' height='40' mask='url(#m)'/>", phase::paint,
         1000, work_overrun::steps},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        work_limits limits;
        limits.steps = c.steps;
        // svg() wraps each body in a 40×40 root that matches the surface.
        const outcome out = run(svg(c.document), c.limited, limits);
        EXPECT_EQ(out.overrun, c.expected);
        // The loop noticed at once: no more than one step past the limit
        // (a flattened primitive is charged whole, after it is rasterised).
        if (c.limited == phase::load || c.document.find("<path") == std::string::npos) {
            EXPECT_LE(out.steps, c.steps + 1);
        }
    }
}

TEST(work_budget, drawing_stops_at_the_primitive_cap_and_the_memory_ceiling)
{
    // Forty one-pixel rows, each a separate primitive covering 40 pixels.
    const std::string rows = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += "<rect y='" + std::to_string(i) + "' width='40' height='1' fill='red'/>";
        return s;
    }();
    work_limits few;
    few.primitives = 10;
    outcome out = run(svg(rows), phase::paint, few);
    EXPECT_EQ(out.overrun, work_overrun::primitives);
    // Ten rows are drawn before the cap refuses the eleventh: 10 × 40 = 400 pixels.
    EXPECT_EQ(out.painted, 10 * 40);

    // A mask needs a surface of its own; the ceiling refuses it.
    work_limits tight;
    tight.memory = 1024;
    out = run(svg("<mask id='m'><rect width='40' height='40' fill='white'/></mask>"
                  "<rect width='40' height='40' fill='red' mask='url(#m)'/>"),
              phase::paint, tight);
    EXPECT_EQ(out.overrun, work_overrun::memory);

    work_limits none;
    none.seconds = 0;
    // With no time at all, painting 2000 rectangles stops on the clock rather than on a count.
    out = run(svg(repeat("<rect width='1' height='1'/>", 2000)), phase::paint, none);
    EXPECT_EQ(out.overrun, work_overrun::time);
}

TEST(work_budget, ordinary_documents_stay_within_the_defaults)
{
    // Default limits must let a 20×20 square paint all 400 of its pixels.
    const outcome out = run(svg("<rect width='20' height='20' fill='red'/>"), phase::paint, work_limits{});
    EXPECT_EQ(out.overrun, work_overrun::none);
    EXPECT_EQ(out.painted, 400);
}

} // namespace
} // namespace morvane
