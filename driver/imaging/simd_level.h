// The vector instruction set the imaging code uses: SSE2 (the x64 baseline) or SSSE3, chosen
// once from CPUID when a processor or scaler is made.
#pragma once
#include "os/os.h"

enum SimdLevel : LONG { kSimdSse2 = 0, kSimdSsse3 = 1 };

// The highest level this processor supports.
SimdLevel DetectSimdLevel();
// The lower of the level asked for and the one this processor supports.
inline SimdLevel SupportedSimdLevel(SimdLevel wanted) {
  const SimdLevel have = DetectSimdLevel();
  return wanted < have ? wanted : have;
}
