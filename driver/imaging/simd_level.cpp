/*
 * Returns SSSE3 when CPUID leaf 1 reports it on an x86 build, and the SSE2 level in every other
 * case.
 */
#include "imaging/simd_level.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

SimdLevel DetectSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 1, ECX bit 9: SSSE3.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) != 0) return kSimdSsse3;
#endif
  return kSimdSse2;
}
