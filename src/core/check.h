// Internal consistency checks. Valid operation never fails one; a failed
// check is reported (condition, file stem, line) and execution continues,
// so a host process is never ended by the engine.
#pragma once

namespace morvane {

struct check_failure {
    const char* condition;
    const char* source;
    int line;
};

// Called for every failed check. The default handler prints one line to
// stderr; tests install their own to count failures. Returns the previous one.
using check_handler = void (*)(const check_failure&);
check_handler set_check_handler(check_handler handler);
void report_check_failure(const char* condition, const char* source, int line);

} // namespace morvane

// MORVANE_CHECK(cond, "stem"): evaluates to cond; reports when it is false.
#define MORVANE_CHECK(cond, stem) \
    ((cond) ? true : (::morvane::report_check_failure(#cond, stem, __LINE__), false))
