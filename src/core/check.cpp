/*
 * Keeps the failed-check handler in an atomic; set_check_handler swaps it and report_check_failure
 * calls it with the condition, stem and line.
 */
#include "core/check.h"

#include <atomic>
#include <cstdio>

namespace morvane {
namespace {

void print_failure(const check_failure& f)
{
    std::fprintf(stderr, "morvane: internal check \"%s\" failed in %s, line %d\n", f.condition, f.source,
                 f.line);
}

std::atomic<check_handler> g_handler{&print_failure};

} // namespace

check_handler set_check_handler(check_handler handler)
{
    // Null restores the default printer, so report_check_failure never calls null.
    return g_handler.exchange(handler ? handler : &print_failure);
}

void report_check_failure(const char* condition, const char* source, int line)
{
    g_handler.load()(check_failure{condition, source, line});
}

} // namespace morvane
