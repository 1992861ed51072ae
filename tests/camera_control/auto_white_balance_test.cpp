// Auto white balance: ratios from the colour sums, the balance step and its residual gains, the
// start of a stream, and the white-pixel gates as the controller programs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/auto_white_balance.h"
#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

// Records the gate hooks that Restart calls.
class GateRecorder : public AutoWhiteBalance {
 public:
  explicit GateRecorder(FrameStatistics* s) : AutoWhiteBalance(s) {}
  // Records the angle truncated to an integer and reports success without programming anything, so
  // the fixture's Restart leaves only its call order behind.
  bool SetWhitePixelHue(double angle, int, int, int, int) override {
    calls.push_back("hue " + std::to_string(static_cast<int>(angle)));
    return true;
  }
  // Only the first limit is kept, enough to tell which value Restart passed.
  bool SetWhitePixelLimitsA(int a, int, int, int) override {
    calls.push_back("A " + std::to_string(a));
    return true;
  }
  bool SetWhitePixelLimitsB(int a, int, int, int) override {
    calls.push_back("B " + std::to_string(a));
    return true;
  }
  // Calls in the order made; the constructor's Restart fills it before any test runs.
  std::vector<std::string> calls;
};

class WhiteBalanceTest : public testing::Test {
 protected:
  // Zeroes every statistics word before the first Restart, so no measurement starts from stale
  // sums, then loads the default white-balance settings.
  WhiteBalanceTest() : awb(&stats) {
    for (ULONG& w : stats.words) w = 0;
    awb.LoadSettings(SettingsBlock{settings.awb, kAwbSettingsCount});
    awb.Restart();
  }
  // Words 35 to 37 are the colour sums that feed the averaged ratios, and words 38 to 40 are the
  // gated sums that feed the corrections, each as red, green, blue.
  void Sums(ULONG r, ULONG g, ULONG b, ULONG gr, ULONG gg, ULONG gb) {
    const ULONG v[6] = {r, g, b, gr, gg, gb};
    for (int i = 0; i < 6; ++i) stats.words[35 + i] = v[i];
  }

  ControllerSettings settings;
  FrameStatistics stats;
  GateRecorder awb;
};

// Corrections are green over red and green over blue of the gated group, held to 0.5..2: 1000 /
// 1000 = 1 and 1000 / 2000 = 0.5.
TEST_F(WhiteBalanceTest, CorrectionRatiosComeFromTheGatedSums) {
  struct Case {
    ULONG r, g, b;
    double red, blue;
  } cases[] = {
      {1000, 1000, 2000, 1.0, 0.5},
      {500, 1500, 1000, 2.0, 1.5},  // 3.0 is limited to 2.0
      {4000, 1000, 1000, 0.5, 1.0},  // 0.25 is raised to 0.5
  };
  for (const Case& c : cases) {
    Sums(1, 1, 1, c.r, c.g, c.b);
    awb.MeasureRatios();
    EXPECT_DOUBLE_EQ(awb.redCorrection, c.red);
    EXPECT_DOUBLE_EQ(awb.blueCorrection, c.blue);
  }
}

// Each averaged ratio moves half way from its last value toward the measured one: (1 + 1.5) / 2 =
// 1.25, then (1.25 + 2.5) / 2 = 1.875 once 10 is held to 2.5.
TEST_F(WhiteBalanceTest, AveragedRatiosMoveHalfWayAndAreLimited) {
  Sums(1000, 1500, 3000, 0, 0, 0);  // 1.5 and 0.5
  awb.MeasureRatios();
  EXPECT_DOUBLE_EQ(awb.averagedRed, 1.25);
  EXPECT_DOUBLE_EQ(awb.averagedBlue, 0.75);
  Sums(100, 1000, 1000, 0, 0, 0);  // 10 limited to 2.5
  awb.MeasureRatios();
  EXPECT_DOUBLE_EQ(awb.averagedRed, 1.875);
}

// The zero red colour sum freezes the averaged pair at (1 + 2) / 2 = 1.5, and the zero gated green
// freezes the correction at 1500 / 1000.
TEST_F(WhiteBalanceTest, AGroupWithAZeroSumKeepsItsRatios) {
  Sums(1000, 2000, 1000, 1000, 1500, 1000);
  awb.MeasureRatios();
  Sums(0, 2000, 1000, 1000, 0, 1000);
  awb.MeasureRatios();
  EXPECT_DOUBLE_EQ(awb.redCorrection, 1.5);
  EXPECT_DOUBLE_EQ(awb.averagedRed, 1.5);
}

// The speed moves each correction toward 1 before it multiplies the current gain: at 0.5, red
// becomes 1.2 x 1.25; green is never corrected.
TEST_F(WhiteBalanceTest, OutOfBalanceMovesTheSensorGainsBySpeed) {
  struct Case {
    double speed, red, blue;
  } cases[] = {{1.0, 1.5 * 1.2, 0.8 * 0.5}, {0.5, 1.2 * (1.5 + 1) / 2, 0.8 * (0.5 + 1) / 2}};
  for (const Case& c : cases) {
    ASSERT_TRUE(awb.SetSpeed(c.speed));
    awb.redCorrection = 1.5;
    awb.blueCorrection = 0.5;
    awb.Update(1.2, 1.0, 0.8);
    EXPECT_TRUE(awb.sensorGainsChanged);
    EXPECT_FALSE(awb.residualGainsChanged);
    EXPECT_DOUBLE_EQ(awb.newRed, c.red);
    EXPECT_DOUBLE_EQ(awb.newGreen, 1.0);
    EXPECT_DOUBLE_EQ(awb.newBlue, c.blue);
  }
}

// A correction equal to a window edge still counts as balanced, so the sensor gains stay and only
// the residual gains move half way toward the averaged ratios.
TEST_F(WhiteBalanceTest, BalancedIncludesTheWindowEdgesAndMovesOnlyTheResidualGains) {
  awb.redCorrection = 1.05;  // the window's maximum
  awb.blueCorrection = 0.95;  // its minimum
  awb.averagedRed = 1.1;
  awb.averagedBlue = 0.5;  // limited to the residual minimum 0.8
  awb.Update(1.0, 1.0, 1.0);
  EXPECT_FALSE(awb.sensorGainsChanged);
  EXPECT_TRUE(awb.residualGainsChanged);
  EXPECT_DOUBLE_EQ(awb.residualRed, (1.1 + 1.0) / 2);
  EXPECT_DOUBLE_EQ(awb.residualBlue, (0.8 + 1.0) / 2);
  EXPECT_DOUBLE_EQ(awb.residualGreen, 1.0);
}

// After disabling, an update with gains of 2.0 leaves currentRed at 1.0 and keeps the changed flag
// that the enabled update set.
TEST_F(WhiteBalanceTest, DisabledUpdateChangesNothing) {
  awb.redCorrection = 1.5;
  awb.Update(1.0, 1.0, 1.0);
  ASSERT_TRUE(awb.sensorGainsChanged);
  awb.SetEnabled(false);
  awb.redCorrection = 1.0;
  awb.Update(2.0, 2.0, 2.0);
  EXPECT_TRUE(awb.sensorGainsChanged);
  EXPECT_DOUBLE_EQ(awb.currentRed, 1.0);
}

// A second Restart puts the corrections and averages back to 1 but leaves the new and residual
// gains as they were set.
TEST_F(WhiteBalanceTest, RestartResetsRatiosEveryTimeAndGainsOnlyOnce) {
  EXPECT_EQ(awb.calls, (std::vector<std::string>{"hue 45", "A 40", "B 40"}));
  awb.redCorrection = 1.7;
  awb.averagedBlue = 0.6;
  awb.newRed = 1.4;
  awb.residualBlue = 0.9;
  awb.Restart();
  EXPECT_DOUBLE_EQ(awb.redCorrection, 1.0);
  EXPECT_DOUBLE_EQ(awb.averagedBlue, 1.0);
  EXPECT_DOUBLE_EQ(awb.newRed, 1.4);
  EXPECT_DOUBLE_EQ(awb.residualBlue, 0.9);
}

// Speed must lie in (0, 1]; the window refuses a maximum of 1.6, a minimum of 0.4 and a residual
// minimum of 0.49.
TEST_F(WhiteBalanceTest, SettersRefuseOutOfRangeValues) {
  EXPECT_FALSE(awb.SetSpeed(0));
  EXPECT_FALSE(awb.SetSpeed(1.01));
  EXPECT_FALSE(awb.SetBalancedWindow(1.6, 0.9, 1.1, 0.9));
  EXPECT_FALSE(awb.SetBalancedWindow(1.1, 0.4, 1.1, 0.9));
  EXPECT_FALSE(awb.SetBalancedWindow(1.0, 1.0, 1.0, 0.49));
  EXPECT_TRUE(awb.SetBalancedWindow(1.0, 1.0, 1.5, 0.5));
}

// ---- The gates on the bridge ----

class GateTest : public ControllerTest {};

// The hue angle is stored as 64 x sin and 64 x cos, truncated.
TEST_F(GateTest, HueAngleAndLimitsGoToTheGateFields) {
  BridgeChip* bridge = controller->Bridge();
  ASSERT_TRUE(controller->SetWhitePixelHue(45.0, 240, 16, 100, 252));
  const USHORT expected[] = {45, 45, 60, 4, 25, 63};  // 64 x sin 45 truncated; limits >> 2
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bridge->CachedField(182 + i), expected[i]) << 182 + i;
  ASSERT_TRUE(controller->SetWhitePixelHue(30.0, 240, 16, 100, 252));
  EXPECT_EQ(bridge->CachedField(182), 31);  // 64 x 0.49999999 truncated
  EXPECT_EQ(bridge->CachedField(183), 55);
  ASSERT_TRUE(controller->SetWhitePixelLimitsA(40, -40, 127, -128));
  // Negative limits are stored as their low byte: -40 is 0xD8 and -128 is 0x80.
  const USHORT limits[] = {40, 0xD8, 127, 0x80};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bridge->CachedField(192 + i), limits[i]);
  ASSERT_TRUE(controller->SetWhitePixelLimitsB(1, 0, 3, 2));
  EXPECT_EQ(bridge->CachedField(199), 2);
  EXPECT_EQ(camera.BridgeRegister(static_cast<uint16_t>(bridge->FieldRegister(192))), 40);
}

// Every refused call leaves the bridge unwritten and keeps limits A at the values set before the
// log was cleared.
TEST_F(GateTest, InvalidGateSettingsChangeNothing) {
  ASSERT_TRUE(controller->SetWhitePixelLimitsA(40, -40, 40, -40));
  camera.ClearLogs();
  struct Hue {
    double angle;
    int l1, l2, l3, l4;
  } hues[] = {{0, 240, 16, 100, 240}, {90, 240, 16, 100, 240}, {45, 16, 16, 100, 240},
              {45, 256, 16, 100, 240}, {45, 240, 16, 125, 240}, {45, 240, 16, 100, 253}, {45, 240, -1, 100, 240}};
  for (const Hue& h : hues) EXPECT_FALSE(controller->SetWhitePixelHue(h.angle, h.l1, h.l2, h.l3, h.l4)) << h.angle;
  EXPECT_FALSE(controller->SetWhitePixelLimitsA(10, 20, 0, 0));
  EXPECT_FALSE(controller->SetWhitePixelLimitsA(0, 0, 0, 1));
  EXPECT_FALSE(controller->SetWhitePixelLimitsB(128, 0, 0, 0));
  EXPECT_FALSE(controller->SetWhitePixelLimitsB(0, -129, 0, 0));
  EXPECT_TRUE(camera.Writes().empty());
  EXPECT_EQ(controller->gateLimitsA[0], 40);
}

}  // namespace
}  // namespace orbcam::test
