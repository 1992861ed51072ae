// The IGT99268 camera in the closed loop: its step switches the chip's own exposure and colour
// loops on, and the chip brings the picture to its target from dark and bright starts and
// neutralises a coloured light while the bridge's gains stay at unity.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/bridge/bridge_registers.h"
#include "sim/sensors/igt99268.h"
#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

class Igt99268LoopTest : public ClosedLoopTest {
 protected:
  Igt99268LoopTest() : ClosedLoopTest(std::make_unique<sim::Igt99268Model>(), 8) {}
};

TEST_F(Igt99268LoopTest, ExposureReachesTheTargetFromDarkAndBrightStarts) {
  for (double level : {0.15, 8.0}) {
    SCOPED_TRACE(level);
    light.level = level;
    StartStream();
    Run(43);
    ASSERT_EQ(log.size(), 40u);
    EXPECT_TRUE(level < 1 ? log[0].luma < 0.5 * kTarget : log[0].luma > 1.5 * kTarget) << log[0].luma;
    const int reached = FirstInside(log);
    EXPECT_GE(reached, 0);
    EXPECT_LE(reached, 20);
    for (const LoopFrame& f : Since(static_cast<size_t>(reached < 0 ? 0 : reached))) {
      EXPECT_GT(f.luma, 0.8 * kTarget);
      EXPECT_LT(f.luma, 1.2 * kTarget);
    }
    if (HasFailure()) {
      for (const LoopFrame& f : log) std::printf("luma %.1f %.4f s\n", f.luma, f.exposureSeconds);
    }
    TearDownStream();
  }
}

// The chip balances from its first frames on, before control starts: its own gains show the
// light it corrected.
TEST_F(Igt99268LoopTest, ChipBalancesAColouredLight) {
  light.illuminant[0] = 1.3;
  light.illuminant[2] = 0.75;
  StartStream();
  Run(60);
  for (const LoopFrame& f : Since(log.size() - 12)) {
    EXPECT_GE(f.redRatio, 0.95);
    EXPECT_LE(f.redRatio, 1.05);
    EXPECT_GE(f.blueRatio, 0.95);
    EXPECT_LE(f.blueRatio, 1.05);
  }
  auto& chip = static_cast<sim::Igt99268Model&>(camera.SensorModel());
  EXPECT_NEAR(chip.RedGain(), 1 / 1.3, 0.05);
  EXPECT_NEAR(chip.BlueGain(), 1 / 0.75, 0.07);
  EXPECT_EQ(camera.SimBridge().Stored(0x05), 32);
  EXPECT_EQ(camera.SimBridge().Stored(0x06), 32);
}

}  // namespace
}  // namespace orbcam::test
