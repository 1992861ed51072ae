// The clock cap of the frame-rate operations: with the clock rule each class's frame-rate
// operation uses, a request above the cap that the 1023-byte packet still carries comes back at
// the cap written out for that class, with the clock the clock mode chooses.
#include <gtest/gtest.h>

#include "sensors/gc0305.h"
#include "sensors/hv7131r.h"
#include "sensors/mi0360.h"
#include "sensors/mo4000.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov76xx_shared.h"
#include "sensors/pas202.h"
#include "sensors/sensor_clock.h"
#include "tests/sensors/sensor_rig.h"
#include "tests/control/bridge_fields.h"

namespace {

using orbcam::test::Hv7131rRig;

// Each class's clock cap written out: frames per second for a sensor clock and scale mode.
double Hv7131rCap(ULONG m, bool scaled) { return static_cast<double>((m / (scaled ? 1 : 2)) >> 1) / 418200; }
double Gc0305Cap(ULONG m, bool scaled) { return static_cast<double>((m / (scaled ? 1 : 2)) / 2) / 413560; }
double Mi0360Cap(ULONG m, bool) { return static_cast<double>(m / 4) / 332010; }
double Pas202Cap(ULONG m, bool scaled) { return static_cast<double>(m / (scaled ? 2 : 4)) / 376736.0; }
double Ov7670Cap(ULONG m, bool scaled) { return static_cast<double>((m / (scaled ? 1 : 2)) / 2) / 399840.0; }
double Icm105cCap(ULONG m, bool scaled) { return static_cast<double>((m / (scaled ? 1 : 2)) / 2) / 400400.0; }
double Mo4000Cap(ULONG m, bool) {
  const ULONG bridgeClock = m / (m == 48000000u ? 2 : 1);
  return static_cast<double>(bridgeClock / 2) / 393216.0;
}
// OV7648 and OV7630 at field 36 / 41 clear: 525 lines of 764 pixel clocks.
constexpr ULONG kOvShortestFrame = 525 * 764;
double Ov7648Cap(ULONG m, bool scaled) {
  const ULONG base = m / 2, k0 = scaled ? 0 : 1;
  return static_cast<double>(base / (k0 + 1)) / kOvShortestFrame;
}
double Ov7630Cap(ULONG m, bool scaled) {
  const ULONG b = m == 48000000u ? 2 : 1;
  const ULONG k0 = !scaled && m == 24000000u ? 1 : 0;
  const ULONG base = (m / b) / 2;
  return static_cast<double>(base / (k0 + 1)) / kOvShortestFrame;
}

// The rule a class's frame-rate operation passes; the prescaler classes keep theirs in the
// object, with and without the fixed 48 MHz clock.
template <const SensorClockRule& Rule>
const SensorClockRule& ClassRule(BridgeChip&) {
  return Rule;
}
template <class Sensor, bool Always48>
const SensorClockRule& PrescalerRule(BridgeChip& bridge) {
  const Sensor sensor(&bridge, nullptr);
  return sensor.ClockRule(Always48);
}

struct ClockClass {
  const char* name;
  const SensorClockRule& (*rule)(BridgeChip&);
  double frameClocks;  // the shortest frame in pixel clocks
  bool always48;
  double (*cap)(ULONG clock, bool scaled);
};

const ClockClass kClasses[] = {
    {"HV7131R", ClassRule<Hv7131rSensor::kClockRule>, 418200, false, Hv7131rCap},
    {"GC0305", ClassRule<Gc0305Sensor::kClockRule>, 413560, false, Gc0305Cap},
    {"PAS202", ClassRule<Pas202Sensor::kClockRule>, 376736, false, Pas202Cap},
    {"OV7670 and OV7660", ClassRule<kDividerClockRule>, 399840, false, Ov7670Cap},
    {"ICM105C", ClassRule<kDividerClockRule>, 400400, false, Icm105cCap},
    {"OV7648", PrescalerRule<Ov7648Sensor, false>, kOvShortestFrame, false, Ov7648Cap},
    {"OV7648 with mode", PrescalerRule<Ov7648Sensor, true>, kOvShortestFrame, true, Ov7648Cap},
    {"OV7630", PrescalerRule<Ov7630Sensor, false>, kOvShortestFrame, false, Ov7630Cap},
    {"MO4000", ClassRule<Mo4000Sensor::kClockRule>, 393216, false, Mo4000Cap},
    {"MI0360", ClassRule<Mi0360Sensor::kClockRule>, 332010, false, Mi0360Cap},
};

TEST(SensorClockCap, RequestAboveTheClockCapComesBackAtTheClassCap) {
  for (const ClockClass& c : kClasses) {
    for (ULONG clockMode : {0u, 1u, 2u}) {
      for (bool scaled : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << " clock mode " << clockMode << (scaled ? " scaled" : " unscaled"));
        Hv7131rRig rig(clockMode);
        rig.bridge->WriteField(bridge_field::kScaleMode, scaled ? 1 : 0);
        // Just under what 1023 bytes a millisecond carry at a sixteenth of a byte a pixel clock.
        const double bandwidth = 1023 * 1000.0 / (c.frameClocks / 16);
        const double request = bandwidth * 0.99;

        // The need: the request's pixel clocks, at most 12 MHz, doubled while scaling, else
        // quadrupled; mode 1 takes 48 MHz only above 24 MHz.
        double need = c.frameClocks * request;
        if (need > 12e6) need = 12e6;
        need *= scaled ? 2 : 4;
        const bool fast = c.always48 || clockMode == 2 || (clockMode == 1 && need > 24e6);
        const ULONG clock = fast ? 48000000u : 24000000u;
        const double cap = c.cap(clock, scaled);
        const double expected = request >= cap ? cap : request;

        const SensorClockPlan plan = PlanSensorClock(*rig.bridge, request, c.frameClocks, c.rule(*rig.bridge));
        EXPECT_EQ(plan.clock, static_cast<LONG>(clock));
        EXPECT_EQ(plan.shift, scaled ? 1u : 2u);
        EXPECT_NEAR(plan.fps, expected, 1e-9);
      }
    }
  }
}

}  // namespace
