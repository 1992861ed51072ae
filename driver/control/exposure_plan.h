// The exposure a control step asks for the auto-exposure total, in a sensor's own unit.
#pragma once
#include "os/os.h"
#include "os/math.h"
#include "control/auto_exposure.h"

inline ULONG ClampToExposure(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<ULONG>(v);
}

// What a step needs besides the auto-exposure state.
struct ExposureLimits {
  double unitRate;     // exposure units per second
  double maxGain;      // the sensor's maximum gain
  double minimumRate;  // frames per second the exposure should still allow
  double frameUnits;   // the sensor's frame length, for the gain without anti-flicker
};

// With anti-flicker: whole bands of the flicker period, at least the minimum band count; without
// the gain flag the count walks down from the most bands to the first whose frame rate is high
// enough, unless the gain that count would need exceeds the maximum. Without anti-flicker: the
// total itself, or without the gain flag the share of it the frame holds at a gain of 1 to the
// maximum. `bandsFound` is the band count chosen (0 without anti-flicker). `rateFor` gives the
// frame rate of an exposure.
template <typename RateFor>
ULONG PlanExposure(const AutoExposure& ae, const ExposureLimits& limits, RateFor rateFor, LONG* bandsFound) {
  const double total = ae.requestedTotal;
  const double f = static_cast<double>(ae.flickerFrequency);
  const bool gainFlag = ae.lowLight ? ae.gainOnBandChangeLowLight : ae.gainOnBandChange;
  const double rate = limits.unitRate;
  *bandsFound = 0;
  if (ae.antiFlicker) {
    const LONG floor = ae.minBandCount > 1 ? static_cast<LONG>(ae.minBandCount) : 1;
    LONG bands = TruncToInt32(f * total);
    if (bands < floor) bands = floor;
    const auto Units = [&](LONG n) { return ClampToExposure(static_cast<double>(n) * rate / f); };
    ULONG exposure = Units(bands);
    *bandsFound = bands;
    if (!gainFlag) {
      for (LONG n = bands;; --n) {
        if (total / (static_cast<double>(n) / f) > limits.maxGain) break;
        exposure = Units(n);
        *bandsFound = n;
        if (rateFor(exposure) >= limits.minimumRate || n - 1 < floor) break;
      }
    }
    return exposure;
  }
  if (gainFlag) return ClampToExposure(static_cast<double>(TruncToInt32(rate * total)));
  double g = limits.frameUnits > 0 ? rate * total / limits.frameUnits : 1.0;
  if (g >= limits.maxGain) g = limits.maxGain;
  if (!(g >= 1.0)) g = 1.0;
  return ClampToExposure(static_cast<double>(TruncToInt32(total / g * rate)));
}
