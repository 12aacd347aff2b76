// What the processor offers beyond the build's baseline, for the few loops
// that take a wider path where they can. Asked of the C library where it
// keeps the answer (worked out once as every process starts): in a virtual
// machine each question put to the processor itself traps to the host, and
// the compiler's own check puts several in every process.
#pragma once

// The C library's header is C (clang's C++ has no _Bool): GCC only.
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__has_include) && \
    !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define MORVANE_CPU_FROM_LIBC 1
#endif
#endif

namespace morvane::platform {

// AVX2 can be used: the processor has it and the system saves its registers.
inline bool cpu_has_avx2()
{
#if defined(MORVANE_CPU_FROM_LIBC)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

} // namespace morvane::platform
