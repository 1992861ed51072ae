// The HV7131GP camera in the closed loop: its chip model exposes the scene as its registers say
// and the HV7131GP step drives it, from dark and bright starts and under a coloured light.
#include <gtest/gtest.h>

#include "sim/sensors/hv7131gp.h"
#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

class Hv7131gpLoopTest : public ClosedLoopTest {
 protected:
  Hv7131gpLoopTest() : ClosedLoopTest(1, std::make_unique<sim::Hv7131gpModel>()) {}
  sim::Hv7131gpModel& Chip() { return *static_cast<sim::Hv7131gpModel*>(camera.Chip()); }
  ULONG ChipExposure() override { return Chip().Exposure(); }
  double ChipPixelClock() override { return Chip().PixelClockHz(); }
};

// The bound is the one of the HV7131R loop: five control periods.
TEST_F(Hv7131gpLoopTest, ExposureReachesTheTargetFromDarkAndBrightStarts) {
  const struct { const char* name; double light; ULONG defaultExposure; } cases[] = {
      {"dark", 1.0, 2000}, {"bright", 4.0, 1200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.tuning[11] = c.defaultExposure;
    light.level = c.light;
    StartStream();
    Run(63);
    ASSERT_EQ(log.size(), 60u);
    EXPECT_TRUE(c.light < 1.5 ? log[0].luma < 0.5 * kTarget : log[0].luma > 1.5 * kTarget) << log[0].luma;
    const int reached = FirstInside(log);
    EXPECT_GE(reached, 0);
    EXPECT_LE(reached, 30);
    for (const LoopFrame& f : Since(static_cast<size_t>(reached < 0 ? 0 : reached))) {
      EXPECT_GT(f.luma, 0.8 * kTarget);
      EXPECT_LT(f.luma, 1.2 * kTarget);
    }
    EXPECT_EQ(Chip().Exposure(), controller->Sensor()->exposure);
    TearDownStream();
  }
}

TEST_F(Hv7131gpLoopTest, WhiteBalanceNeutralisesAColouredLight) {
  RunUnderReddishLight();
  // The sensor's colour registers carry the balance.
  EXPECT_GT(Chip().Physics().blueGain, Chip().Physics().redGain);
}

}  // namespace
}  // namespace orbcam::test
