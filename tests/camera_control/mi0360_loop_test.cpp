// The MI0360 cameras in the closed loop: the chip model exposes the scene as its registers say
// and the MI0360 step drives it, from dark and bright starts and under a coloured light.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/sensors/mi0360.h"
#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

class Mi0360LoopTest : public ClosedLoopTest, public testing::WithParamInterface<int> {
 protected:
  Mi0360LoopTest()
      : ClosedLoopTest(GetParam(), std::make_unique<sim::Mi0360Model>(GetParam() == 3 ? sim::Mi0360Model::kVersionB
                                                                                       : sim::Mi0360Model::kVersion)) {}
  sim::Mi0360Model& Chip() { return *static_cast<sim::Mi0360Model*>(camera.Chip()); }
  ULONG ChipExposure() override { return Chip().ExposureLines(); }
  double ChipPixelClock() override { return Chip().PixelClockHz(); }
  void Print() const {
    for (const LoopFrame& f : log) {
      std::printf("luma %.1f r %.3f b %.3f exp %u (%.4f s)\n", f.luma, f.redRatio, f.blueRatio, f.exposureClocks,
                  f.exposureSeconds);
    }
  }
};

// The bound is the one of the other loops: five control periods.
TEST_P(Mi0360LoopTest, ExposureReachesTheTargetFromDarkAndBrightStarts) {
  const struct { const char* name; double light; ULONG defaultExposure; } cases[] = {
      {"dark", 1.0, 4}, {"bright", 4.0, 4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunToTarget(c.light, c.defaultExposure);
    EXPECT_EQ(Chip().ExposureLines(), controller->Sensor()->exposure);
    if (HasFailure()) Print();
    TearDownStream();
  }
}

TEST_P(Mi0360LoopTest, WhiteBalanceNeutralisesAColouredLight) {
  settings.tuning[11] = 300;  // lines: a first picture that is not saturated
  RunUnderReddishLight();
  // The sensor's colour registers carry the balance.
  EXPECT_GT(Chip().Physics().blueGain, Chip().Physics().redGain);
  if (HasFailure()) Print();
}

INSTANTIATE_TEST_SUITE_P(Ids, Mi0360LoopTest, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int>& info) { return info.param == 2 ? "MI0360" : "MI0360B"; });

}  // namespace
}  // namespace orbcam::test
