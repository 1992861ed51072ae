// The sensor clock of the frame-rate operations: 24 or 48 MHz by the bridge's clock mode, and
// the caps that the USB bandwidth and the clock put on a requested rate.
#pragma once
#include "sensors/sensor_class.h"

constexpr LONG kSensorClock24 = 24000000;
constexpr LONG kSensorClock48 = 48000000;
constexpr LONG kMaxClockNeed = 12000000;

// 24 or 48 MHz by the bridge's sensor-clock mode; mode 1 takes 48 MHz only for a need above
// 24 MHz, any mode but 1 and 2 acts as 0.
LONG ChooseSensorClock(const BridgeChip& bridge, LONG need);
// The highest rate the USB packet size carries for frames of `frameClocks` pixel clocks
// (a pixel clock moves a sixteenth of a byte).
double BandwidthCap(const BridgeChip& bridge, double frameClocks);

// How a class's clock caps the rate: at most (clock / divisor) / frame clocks, the divisor by
// the bridge's scale mode and the clock.
struct SensorClockRule {
  UCHAR divisor[2][2];  // [bridge scales][48 MHz]
  bool always48;        // 48 MHz whatever the clock mode
};
// The pixel clock is half the sensor clock, divided once more unless the bridge scales.
constexpr SensorClockRule kClockCapByScale = {{{4, 4}, {2, 2}}, false};
// Always 48 MHz, the same caps.
constexpr SensorClockRule kClockCapAt48ByScale = {{{4, 4}, {2, 2}}, true};
// 48 MHz runs halved through the bridge's divider: without scaling the 24 MHz clock is
// divided once more, the 48 MHz one is not.
constexpr SensorClockRule kClockCapHalvedFast = {{{4, 4}, {2, 4}}, false};
constexpr SensorClockRule kClockCapHalvedFastAt48 = {{{4, 4}, {2, 4}}, true};
// 48 MHz runs halved through the bridge's divider; the pixel clock is half the bridge clock
// whatever the scale mode.
constexpr SensorClockRule kClockCapHalvedBridgeClock = {{{2, 4}, {2, 4}}, false};
// A quarter of the sensor clock whatever the scale mode.
constexpr SensorClockRule kClockCapQuarter = {{{4, 4}, {4, 4}}, false};

struct SensorClockPlan {
  double fps;   // the request after the bandwidth and clock caps
  LONG clock;   // 24 or 48 MHz
  ULONG shift;  // 1 while the bridge scales, else 2
};
// The opening of every frame-rate operation that chooses its clock: the clock need of frames of
// `frameClocks` pixel clocks at the rate (at most 12 MHz, doubled while the bridge scales,
// quadrupled otherwise), the bandwidth cap, the clock and the clock cap.
SensorClockPlan PlanSensorClock(const BridgeChip& bridge, double fps, double frameClocks,
                                const SensorClockRule& rule);
