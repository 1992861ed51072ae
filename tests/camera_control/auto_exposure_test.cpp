// Auto exposure: luma from the window sums, banding, the hysteresis and trigger counts, the
// anti-flicker step, damping, the disabled path, the manual step size and the guarded inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "control/auto_exposure.h"

namespace {

// A block with target 100, inner band 0.9..1.1, damping 0.5 (growth 2, decay 0.5), limits
// 1/1000 s to 1/5 s (1/2 s in low light), trigger counts 0 and 3, step ratios 0.5..2, equal weights.
struct AeBlock {
  ULONG v[kAeSettingsCount] = {};
  AeBlock() {
    v[0] = 1;            // enabled
    v[1] = 0;            // anti-flicker
    v[2] = 100;          // flicker frequency
    v[3] = 1;            // J
    v[4] = 100 * 10000;  // target
    v[5] = 11000;
    v[6] = 9000;
    v[7] = 5000;
    v[8] = 20000;
    v[9] = 5000;
    v[10] = 1000 * 10000;  // shortest 1/1000 s
    v[11] = 5 * 10000;     // longest 1/5 s
    v[14] = 2 * 10000;     // longest in low light 1/2 s
    v[17] = 0;
    v[18] = 20000;
    v[19] = 5000;
    v[20] = 3;
    v[21] = v[22] = v[23] = v[24] = 10000;
    v[26] = v[27] = v[28] = v[29] = 10000;
    v[30] = 10000;
  }
  SettingsBlock Block() const { return SettingsBlock{v, kAeSettingsCount}; }
};

class AutoExposureTest : public testing::Test {
 protected:
  AutoExposureTest() : ae(&stats) {
    stats.words[0] = 0;
    for (ULONG& w : stats.words) w = 0;
    ae.LoadSettings(block.Block());
    ae.pixelCount = 307200;
    ae.Reset();
  }
  // A step at the given luma, exposure time and gain.
  void StepAt(double luma, double time, double gain = 1.0) {
    ae.luma = luma;
    ae.Step(time, time * gain);
  }
  // Leaves the adjustment started by Reset with a picture inside the inner band.
  void Settle() {
    StepAt(100, 0.03);
    StepAt(100, 0.03);
    ASSERT_FALSE(ae.adjusting);
  }

  AeBlock block;
  FrameStatistics stats;
  AutoExposure ae;
};

TEST_F(AutoExposureTest, LumaWeighsTheNineWindowsAsTheirPositionsSay) {
  // Windows 1..9 (x 1000) with centre 3, top 2, bottom 0.5, sides 1.5: corners 20000, sides
  // 1.5 x 10000, bottom 0.5 x 8000, top 2 x 2000, centre 3 x 5000 = 58000 over weight 12.5.
  for (int i = 0; i < 9; ++i) stats.words[20 + i] = (i + 1) * 1000;
  ae.SetWindowWeights(3.0, 2.0, 0.5, 1.5);
  ae.LumaSum();
  EXPECT_DOUBLE_EQ(ae.luma, 58000.0 * 32 * 9 / 12.5 / 307200);

  // Backlight compensation takes its own weights.
  ae.SetBacklightCompensation(true, 1.0);
  ae.SetBacklightWeights(1.0, 1.0, 1.0, 1.0);
  ae.LumaSum();
  EXPECT_DOUBLE_EQ(ae.luma, 45000.0 * 32 * 9 / 9 / 307200);
}

TEST_F(AutoExposureTest, ZeroPixelCountKeepsTheLuma) {
  ae.luma = 42;
  stats.words[24] = 5000;
  ae.pixelCount = 0;
  ae.LumaSum();
  EXPECT_EQ(ae.luma, 42);
}

TEST_F(AutoExposureTest, ZeroLumaSkipsTheStepAndKeepsTheRequest) {
  StepAt(50, 0.03);
  const double requested = ae.requestedTotal;
  StepAt(0, 0.03);
  EXPECT_FALSE(ae.resultChanged);
  EXPECT_EQ(ae.requestedTotal, requested);
}

TEST_F(AutoExposureTest, AntiFlickerBandsTheExposureTime) {
  ae.SetAntiFlicker(true);
  StepAt(100, 0.0299, 2.0);  // 0.0299 x 1.02 x 100 = 3.05: three bands
  EXPECT_DOUBLE_EQ(ae.bandedExposureTime, 0.03);
  EXPECT_DOUBLE_EQ(ae.bandedTotal, 0.06);
}

TEST_F(AutoExposureTest, ExposureShorterThanABandCountsAsOneBand) {
  ae.SetAntiFlicker(true);
  StepAt(100, 0.004);  // 0.41 bands
  EXPECT_DOUBLE_EQ(ae.bandedExposureTime, 0.01);
  EXPECT_TRUE(std::isfinite(ae.exposureValue));
  EXPECT_DOUBLE_EQ(ae.exposureValue, std::log2(100 * 0.01));
}

TEST_F(AutoExposureTest, TargetIsLimitedToOneThrough255) {
  struct Case {
    double in, out;
  } cases[] = {{0, 1.0}, {-3, 1.0}, {300, 255.0}, {255, 255.0}, {80, 80}};
  for (const Case& c : cases) {
    ae.SetTarget(c.in);
    EXPECT_EQ(ae.target, c.out) << c.in;
  }
}

TEST_F(AutoExposureTest, BrightPictureStartsAdjustingOnlyPastTheOuterBandAndTheTrigger) {
  Settle();
  // Outer upper threshold ((1.1 - 1) x 2 + 1) x 100 = 120.
  StepAt(115, 0.03);
  EXPECT_FALSE(ae.adjusting);
  EXPECT_EQ(ae.brightCount, 0);
  StepAt(125, 0.03);
  EXPECT_EQ(ae.brightCount, 2);
  EXPECT_FALSE(ae.adjusting);  // 2 is not above the trigger 3
  StepAt(125, 0.03);
  EXPECT_EQ(ae.brightCount, 4);
  EXPECT_TRUE(ae.adjusting);
  EXPECT_TRUE(ae.resultChanged);
}

TEST_F(AutoExposureTest, AdjustingStopsOnlyStrictlyInsideTheInnerBand) {
  // Band edges that are exact in binary: 128 x 1.125 = 144, 128 x 0.875 = 112.
  ae.SetTarget(128);
  ae.SetBandRatios(1.125, 0.875);
  StepAt(50, 0.03);
  ASSERT_TRUE(ae.adjusting);
  StepAt(144, 0.05);
  EXPECT_TRUE(ae.adjusting);
  StepAt(112, 0.05);
  EXPECT_TRUE(ae.adjusting);
  StepAt(143.9, 0.05);
  EXPECT_FALSE(ae.adjusting);
  EXPECT_EQ(ae.darkCount, 0);
  EXPECT_EQ(ae.brightCount, 0);
}

TEST_F(AutoExposureTest, AdjustingStopsWhenTheSameTotalIsRequestedAgain) {
  StepAt(50, 0.2);  // asks for more than the longest exposure: the longest
  EXPECT_DOUBLE_EQ(ae.requestedTotal, 0.2);
  StepAt(50, 0.2);
  EXPECT_FALSE(ae.resultChanged);
  EXPECT_FALSE(ae.adjusting);
}

TEST_F(AutoExposureTest, WithoutAntiFlickerTheAimIsDampedAndLimited) {
  // D = 0.5: aim = 0.5 x 50 + 0.5 x 100 = 75, I = 75 x 0.03 / 50 = 0.045.
  StepAt(50, 0.03);
  EXPECT_DOUBLE_EQ(ae.aimLuma, 75);
  EXPECT_DOUBLE_EQ(ae.requestedTotal, 0.045);
  EXPECT_TRUE(ae.resultChanged);
  // The shortest exposure bounds a very bright picture: 0.001 s.
  StepAt(250, 0.0011);
  EXPECT_DOUBLE_EQ(ae.requestedTotal, 0.001);
}

TEST_F(AutoExposureTest, AntiFlickerDarkSceneLengthensByAtLeastOneBand) {
  ae.SetAntiFlicker(true);
  struct Case {
    double luma;
    double expected;  // from the step's formulas at three bands of 0.01 s and gain 1
  } cases[] = {
      // K = 2, L = 75/50 = 1.5, M = min(4/3 x 1.02, 2) = 1.36: L = 1.5, I = 0.045.
      {50, 0.045},
      // K = 100/95, L = 97.5/95, M = min(1.36, K) = K: I = 0.03 x 100/95; the gap is smaller
      // than a band, so the band ratio does not apply.
      {95, 0.03 * 100 / 95},
      // K = 4, L = 62.5/25 = 2.5, M = 1.36: L = 2.5, limited to the largest step 2: 0.06;
      // that is 6 bands (6.12), and 6 x 1.02 / 100 = 0.0612 exceeds it.
      {25, 0.0612},
  };
  for (const Case& c : cases) {
    ae.Reset();
    StepAt(c.luma, 0.03);
    EXPECT_NEAR(ae.requestedTotal, c.expected, 1e-12) << c.luma;
  }
}

TEST_F(AutoExposureTest, AntiFlickerNeverRequestsFewerBandsThanTheMinimum) {
  ae.SetAntiFlicker(true);
  ae.SetMinBandCount(3);
  // Three bands and a bright picture: M = 1 (N < J + 1), L = 175 / 250 = 0.7, I = 0.021 s is
  // two bands, raised to J = 3: 3 x 1.02 / 100 = 0.0306.
  StepAt(250, 0.03);
  EXPECT_DOUBLE_EQ(ae.requestedTotal, 0.0306);
}

// A gain below one band's step (4 / 3 at three bands) is the fraction the band count left and is
// kept over the change. A gain of a band's step or more made up for an exposure the chip did not
// run: the new total is the aim's, never the aim times that gain once more.
TEST_F(AutoExposureTest, GainOnBandChangeKeepsOnlyTheFractionOfABand) {
  ae.SetAntiFlicker(true);
  ae.gainOnBandChange = true;
  const struct {
    double gain;
    double expected;
  } cases[] = {
      // b = 0.036: I = 1.5 x 0.036 = 0.054, N' = 5 differs from 3: I = 5 x 1.02 / 100 x 1.2.
      {1.2, 0.0612},
      // b = 0.06: I = 1.5 x 0.06 = 0.09, N' = 9, kept as it is; below 9 x 1.02 / 100, raised to it.
      {2.0, 0.0918},
  };
  for (const auto& c : cases) {
    ae.Reset();
    StepAt(50, 0.03, c.gain);
    EXPECT_NEAR(ae.requestedTotal, c.expected, 1e-12) << c.gain;
  }
}

TEST_F(AutoExposureTest, DampingGrowsFarFromTheTargetAndFallsBackToTheBase) {
  StepAt(50, 0.03);  // 50 < 100 / 1.4: 0.5 x 2
  EXPECT_DOUBLE_EQ(ae.damping, 1.0);
  StepAt(50, 0.03);  // at most 1
  EXPECT_DOUBLE_EQ(ae.damping, 1.0);
  StepAt(80, 0.04);  // inside 1.4: x 0.5, not below the base
  EXPECT_DOUBLE_EQ(ae.damping, 0.5);
  StepAt(100, 0.05);  // settles: the base
  EXPECT_FALSE(ae.adjusting);
  EXPECT_DOUBLE_EQ(ae.damping, 0.5);
}

TEST_F(AutoExposureTest, DisablingKeepsTheLastExposure) {
  ae.SetAntiFlicker(true);
  StepAt(100, 0.05, 2.0);  // five bands, total 0.1
  ae.SetEnabled(false);
  EXPECT_EQ(ae.manualLevel, 40);
  StepAt(100, 0.05, 2.0);  // latches the exposure value log2(100 x 0.1)
  EXPECT_DOUBLE_EQ(ae.manualExposureValue, std::log2(10.0));
  StepAt(100, 0.05, 2.0);
  EXPECT_NEAR(ae.requestedTotal, 0.1, 1e-12);
}

TEST_F(AutoExposureTest, DisablingCapsTheManualLevelAtThirtyBands) {
  ae.SetAntiFlicker(true);
  StepAt(100, 0.45);
  ae.SetEnabled(false);
  EXPECT_EQ(ae.manualLevel, 240);
}

TEST_F(AutoExposureTest, ResetMakesTheFirstStepAdjust) {
  Settle();
  ae.Reset();
  EXPECT_EQ(ae.manualLevel, 24);
  StepAt(100, 0.03);
  EXPECT_TRUE(ae.adjusting);
  EXPECT_TRUE(ae.resultChanged);
}

TEST_F(AutoExposureTest, ManualStepSizeFollowsTheLuma) {
  struct Case {
    double luma, step;
  } cases[] = {{201, -15}, {151, -8}, {111, -1}, {100, 0}, {89, 1}, {49, 8}, {19, 15}};
  for (const Case& c : cases) {
    ae.luma = c.luma;
    ae.StepManual();
    EXPECT_EQ(ae.requestedTotal, c.step) << c.luma;
  }
}

TEST_F(AutoExposureTest, SettersRefuseOutOfRangeValues) {
  EXPECT_FALSE(ae.SetBandRatios(1.6, 0.9));
  EXPECT_FALSE(ae.SetBandRatios(1.1, 0.4));
  EXPECT_TRUE(ae.SetBandRatios(1.5, 0.5));
  EXPECT_FALSE(ae.SetDamping(1.1, 1.5, 0.7));
  EXPECT_FALSE(ae.SetDamping(0.5, 2.1, 0.7));
  EXPECT_FALSE(ae.SetDamping(0.5, 1.5, 0.4));
  EXPECT_TRUE(ae.SetDamping(0.5, 1.5, 0.7));
  EXPECT_FALSE(ae.SetExposureLimits(0.1, 0.2, 0.5));
  EXPECT_FALSE(ae.SetExposureLimits(0.5, 0.2, 0.1));
  EXPECT_FALSE(ae.SetExposureLimits(INFINITY, 0.001, 0.5));
  EXPECT_DOUBLE_EQ(ae.longestExposure, 0.2);
}

TEST_F(AutoExposureTest, FlickerFrequencyIsOneHundredOrOneHundredTwenty) {
  EXPECT_FALSE(ae.SetFlickerFrequency(0));
  EXPECT_FALSE(ae.SetFlickerFrequency(50));
  EXPECT_EQ(ae.flickerFrequency, 100u);
  EXPECT_TRUE(ae.SetFlickerFrequency(120));
  EXPECT_EQ(ae.flickerFrequency, 120u);
  block.v[2] = 0;
  ae.LoadSettings(block.Block());
  EXPECT_EQ(ae.flickerFrequency, 120u);
}

TEST_F(AutoExposureTest, ExposureLimitRateOfZeroKeepsTheLimit) {
  block.v[11] = 0;
  ae.LoadSettings(block.Block());
  EXPECT_DOUBLE_EQ(ae.longestExposure, 0.2);
  StepAt(10, 0.2);
  EXPECT_DOUBLE_EQ(ae.requestedTotal, 0.2);
}

// Loaded limits meet the rule of SetExposureLimits: a set it refuses (the shortest not below
// both longest ones, as rates 1 and 0xFFFFFFFF give: 10000 s and about 2 us) leaves the limits
// held, here those of the fixture's block.
TEST_F(AutoExposureTest, LoadedExposureLimitsTheSetterRefusesKeepTheLimitsHeld) {
  struct Case {
    ULONG word, rate;
  };
  const Case cases[] = {{10, 1}, {10, 2 * 10000}, {11, 0xFFFFFFFF}, {11, 0x7FFFFFFF}, {14, 0xFFFFFFFF},
                        {14, 1000 * 10000}, {11, 1000 * 10000}};
  for (const Case& c : cases) {
    AeBlock loaded;
    loaded.v[c.word] = c.rate;
    ae.LoadSettings(loaded.Block());
    EXPECT_DOUBLE_EQ(ae.shortestExposure, 0.001) << c.word << " " << c.rate;
    EXPECT_DOUBLE_EQ(ae.longestExposure, 0.2) << c.word << " " << c.rate;
    EXPECT_DOUBLE_EQ(ae.longestExposureLowLight, 0.5) << c.word << " " << c.rate;
  }
  // A usable set is taken whole.
  AeBlock usable;
  usable.v[10] = 2000 * 10000, usable.v[11] = 10 * 10000, usable.v[14] = 4 * 10000;
  ae.LoadSettings(usable.Block());
  EXPECT_DOUBLE_EQ(ae.shortestExposure, 0.0005);
  EXPECT_DOUBLE_EQ(ae.longestExposure, 0.1);
  EXPECT_DOUBLE_EQ(ae.longestExposureLowLight, 0.25);
}

}  // namespace
