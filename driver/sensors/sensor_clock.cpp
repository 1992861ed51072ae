// The sensor clock and the rate caps of the frame-rate operations.
#include "sensors/sensor_clock.h"
#include "os/math.h"

LONG ChooseSensorClock(const BridgeChip& bridge, LONG need) {
  switch (bridge.ClockMode()) {
    case 1: return need > kSensorClock24 ? kSensorClock48 : kSensorClock24;
    case 2: return kSensorClock48;
    default: return kSensorClock24;
  }
}

// The frame's bytes are frameClocks / 16, so 1000-byte packets and 640000-clock frames give 1000 *
// 1000 / 40000 = 25 frames per second.
double BandwidthCap(const BridgeChip& bridge, double frameClocks) {
  return bridge.PacketBytes() * 1000.0 / (frameClocks * 0.0625);
}

SensorClockPlan PlanSensorClock(const BridgeChip& bridge, double fps, double frameClocks,
                                const SensorClockRule& rule) {
  const bool scaled = bridge.CachedField(kBridgeScaleMode) != 0;
  const ULONG shift = scaled ? 1 : 2;
  // Capping before the shift keeps the need at most 48 MHz: 500000 clocks at 30 fps is 15 MHz,
  // capped to 12 MHz and shifted by 2 to 48 MHz.
  LONG need = TruncToInt32(frameClocks * fps);
  if (need > kMaxClockNeed) need = kMaxClockNeed;
  need <<= shift;
  const double bandwidth = BandwidthCap(bridge, frameClocks);
  if (fps >= bandwidth) fps = bandwidth;
  const LONG clock = rule.always48 ? kSensorClock48 : ChooseSensorClock(bridge, need);
  const ULONG divisor = rule.divisor[scaled ? 1 : 0][clock == kSensorClock48 ? 1 : 0];
  // The integer division comes first: 48 MHz over divisor 2 is 24000000, which caps 500000-clock
  // frames at 48 fps.
  const double clockCap = static_cast<double>(static_cast<ULONG>(clock) / divisor) / frameClocks;
  if (fps >= clockCap) fps = clockCap;
  return SensorClockPlan{fps, clock, shift};
}
