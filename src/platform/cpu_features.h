#pragma once

// Whether the processor and the system let this process use AVX2.
//
// With GCC and glibc 2.33 on, the answer is the one the C library found when it started: the
// compiler's own check runs a dozen cpuid instructions in a constructor at every start, and on
// a virtual machine each of them is a trip to the hypervisor. (clang cannot read glibc's
// header in C++, and falls back to that check.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define PIXTONE_CPU_FEATURES_FROM_LIBC 1
#endif

namespace pixtone {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline bool haveAvx2() {
#ifdef PIXTONE_CPU_FEATURES_FROM_LIBC
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}
#endif

}  // namespace pixtone
