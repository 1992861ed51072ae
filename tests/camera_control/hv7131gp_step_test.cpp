// The HV7131GP control step: the HV7131R step on the chip's own divider field, run by frame
// control for its sensor id.
#include <gtest/gtest.h>

#include "sensors/hv7131gp.h"
#include "sim/sensors/hv7131gp.h"
#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

class Hv7131gpStepTest : public ControllerTest {
 protected:
  Hv7131gpStepTest() : ControllerTest(1, std::make_unique<sim::Hv7131gpModel>()) {
    EXPECT_TRUE(OpenAndStart());
    for (ULONG& w : statistics->words) w = 0;
  }
  sim::Hv7131gpModel& Chip() { return *static_cast<sim::Hv7131gpModel*>(camera.Chip()); }
};

TEST_F(Hv7131gpStepTest, DividerGoesToTheChipsOwnField) {
  Hv7131gpSensor* sensor = static_cast<Hv7131gpSensor*>(controller->Sensor());
  ASSERT_NE(sensor, nullptr);
  EXPECT_TRUE(sensor->Probe());
  const double table[8] = {0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8};
  const struct { double total; USHORT divider; } cases[] = {{0.15, 1}, {0.5, 3}, {0.05, 0}, {20.0, 7}};
  for (const auto& c : cases) {
    for (int i = 0; i < 8; ++i) sensor->maxExposureTime[i] = table[i];
    sensor->clockDivider = 0;
    AutoExposure& ae = controller->Exposure();
    ae.requestedTotal = c.total;
    controller->MutableControlState().rateReductionChanged = 1;  // the step applies the total at once
    controller->RunFrameControl(1000);
    EXPECT_EQ(sensor->CachedField(6), c.divider) << c.total;
    EXPECT_EQ(Chip().Register(0x02) & 7, c.divider) << c.total;
    // The exposure the step asked for is in effect on the chip: total / gain seconds.
    const FrameControlState& state = controller->ControlState();
    EXPECT_EQ(Chip().Exposure(), state.requestedExposure) << c.total;
    const double pclk = static_cast<double>(controller->Bridge()->SensorClockHz()) / (2 << c.divider);
    EXPECT_NEAR(Chip().PixelClockHz(), pclk, 1e-6);
    EXPECT_NEAR(state.requestedExposure / pclk * state.requestedGain, c.total, c.total * 1e-6) << c.total;
  }
}

}  // namespace
}  // namespace orbcam::test
