// Small helpers shared by the face tracker's sources.
#pragma once
#include "os/os.h"

namespace face {
constexpr double kRadiansPerDegree = 0.017452;
inline LONG Min(LONG a, LONG b) { return a < b ? a : b; }
inline LONG Max(LONG a, LONG b) { return a > b ? a : b; }
inline LONG Abs(LONG a) { return a < 0 ? -a : a; }
}  // namespace face
