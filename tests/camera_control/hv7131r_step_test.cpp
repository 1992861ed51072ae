// The HV7131R control step: the divider search with the rate reduction, whole flicker bands,
// the manual path, when the output is held, and the control period.
#include <gtest/gtest.h>

#include <vector>

#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

class Hv7131rStepTest : public ControllerTest {
 protected:
  Hv7131rStepTest() {
    EXPECT_TRUE(OpenAndStart());
    for (ULONG& w : statistics->words) w = 0;
  }
  // One step that skips the exposure measurement (a rate-reduction change restarts the period
  // at phase 0 and applies the total auto exposure asks for).
  void StepWithTotal(double total, LONG rateReduction = 0) {
    AutoExposure& ae = controller->Exposure();
    ae.requestedTotal = total;
    ae.luma = 100;
    FrameControlState& state = controller->MutableControlState();
    state.rateReduction = rateReduction;
    state.rateReductionChanged = 1;
    controller->Run3aHv7131r();
  }
  ULONG PixelClock() { return static_cast<ULONG>(controller->Bridge()->SensorClockHz()) >> (Hv7131r()->CachedField(2) + 1); }
};

TEST_F(Hv7131rStepTest, DividerIsTheFirstLongEnoughEntrySkippingTheRateReduction) {
  const double table[8] = {0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8};
  struct Case {
    double total;
    LONG reduction;
    int current;
    USHORT divider;
  } cases[] = {
      {0.15, 0, 0, 1}, {0.15, 2, 0, 3}, {0.05, 0, 2, 2}, {20.0, 0, 0, 7}, {0.15, 8, 0, 7}, {0.05, 0, 8, 0},
  };
  for (const Case& c : cases) {
    Hv7131rSensor* sensor = Hv7131r();
    for (int i = 0; i < 8; ++i) sensor->maxExposureTime[i] = table[i];
    sensor->clockDivider = c.current;
    StepWithTotal(c.total, c.reduction);
    EXPECT_EQ(sensor->CachedField(2), c.divider) << c.total << " " << c.reduction << " " << c.current;
    EXPECT_EQ(camera.SensorRegister(0x01) >> 4 & 7, c.divider);
    EXPECT_FALSE(controller->ControlState().rateReductionChanged);
  }
}

TEST_F(Hv7131rStepTest, AntiFlickerExposuresAreWholeBandsNeverFewerThanTheMinimum) {
  AutoExposure& ae = controller->Exposure();
  ae.antiFlicker = true;
  ae.minBandCount = 3;
  const double totals[] = {0.001, 0.02, 0.035, 0.08, 0.19};
  for (bool gainFlag : {true, false}) {
    ae.gainOnBandChange = gainFlag;
    for (double total : totals) {
      StepWithTotal(total);
      const ULONG band = PixelClock() / 100;
      const ULONG exposure = Hv7131r()->exposure;
      EXPECT_EQ(controller->ControlState().bandLines, band);
      EXPECT_EQ(exposure % band, 0u) << total;
      EXPECT_GE(exposure / band, 3u) << total;
      if (gainFlag) {
        const ULONG bands = total * 100 > 3 ? static_cast<ULONG>(total * 100) : 3;
        EXPECT_EQ(exposure / band, bands) << total;
      }
    }
  }
}

TEST_F(Hv7131rStepTest, WithoutTheGainFlagTheBandCountFallsUntilTheFrameRateIsHighEnough) {
  AutoExposure& ae = controller->Exposure();
  ae.antiFlicker = true;
  ae.minBandCount = 1;
  ae.gainOnBandChange = false;
  // 0.19 s is 19 bands; the minimum rate is half the 28.5 fps programmed: at most about 3 bands
  // of 1/100 s fit a 1/14 s frame with the blanking, and the gain for them stays under 8.
  StepWithTotal(0.19);
  const ULONG bands = Hv7131r()->exposure / (PixelClock() / 100);
  Hv7131rSensor* sensor = Hv7131r();
  EXPECT_GE(sensor->GetFrameRateFor(sensor->exposure, sensor->CachedField(2)), 0.5 * controller->FrameRateSetting());
  EXPECT_LT(bands, 19u);
  EXPECT_GT(bands, 2u);
  // The gain limit stops the walk first: 0.5 s at a maximum gain of 8 needs more than 6 bands.
  sensor->maxGain = 8.0;
  StepWithTotal(0.5);
  EXPECT_GE(Hv7131r()->exposure / (PixelClock() / 100), 7u);  // 0.5 / 8 = 6.25 bands
}

TEST_F(Hv7131rStepTest, ManualPathExposesTheManualLevel) {
  // The manual level in eighths of a band picks the divider as the auto path does; the chip gets
  // the divider whenever it changes and the exposure counts whole bands of its pixel clock.
  const double table[8] = {0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8};
  struct Case {
    LONG level;
    int current;
    USHORT divider;
  } cases[] = {
      {40, 0, 0},   // five bands: 0.05 s
      {120, 0, 1},  // fifteen: 0.15 s
      {200, 0, 2},  // twenty-five: 0.25 s
      {40, 0, 0},   // back down
      {40, 3, 3},   // the search starts at the current divider
  };
  AutoExposure& ae = controller->Exposure();
  ae.enabled = false;
  const ULONG clock = static_cast<ULONG>(controller->Bridge()->SensorClockHz());
  for (const Case& c : cases) {
    Hv7131rSensor* sensor = Hv7131r();
    for (int i = 0; i < 8; ++i) sensor->maxExposureTime[i] = table[i];
    sensor->clockDivider = c.current;
    ae.manualLevel = c.level;
    StepWithTotal(0);
    const ULONG pclk = clock >> (c.divider + 1);
    EXPECT_EQ(camera.SensorRegister(0x01) >> 4 & 7, c.divider) << c.level << " " << c.current;
    EXPECT_EQ(sensor->exposure, pclk * static_cast<ULONG>(c.level / 8) / 100) << c.level;
    EXPECT_EQ(controller->ControlState().bandLines, pclk / 100);
  }
}

TEST_F(Hv7131rStepTest, OutputIsHeldOnlyAtPhasesThreeAndFourAfterAnExposureChange) {
  // Period 6; Start left the phase at 5, so the first step is phase 0, which adjusts (a fresh
  // start) and changes the exposure.
  const double lumas[] = {50, 60, 200, 300, 60, 60};
  AutoExposure& ae = controller->Exposure();
  std::vector<int> held;
  for (double luma : lumas) {
    ae.luma = luma;
    controller->Run3aHv7131r();
    held.push_back(controller->ControlState().holdOutput);
  }
  EXPECT_EQ(held, (std::vector<int>{0, 0, 0, 1, 1, 0}));

  // The same picture without an exposure change holds nothing.
  ae.enabled = false;
  held.clear();
  for (double luma : lumas) {
    ae.luma = luma;
    controller->Run3aHv7131r();
    held.push_back(controller->ControlState().holdOutput);
  }
  EXPECT_EQ(held, (std::vector<int>(6, 0)));
}

TEST_F(Hv7131rStepTest, ColourGainsGoToTheSensorAtPhaseOneAndNeverWithAPeriodOfOne) {
  for (ULONG period : {6u, 1u}) {
    settings.asc[0] = period;
    ASSERT_TRUE(OpenAndStart());
    const USHORT redCode = Hv7131r()->CachedField(34);
    AutoExposure& ae = controller->Exposure();
    ae.enabled = false;  // auto exposure never adjusting
    ae.adjusting = false;
    for (int frame = 0; frame < 6; ++frame) {
      controller->redCorrection = 1.5;
      controller->Run3aHv7131r();
    }
    if (period == 1) {
      EXPECT_EQ(Hv7131r()->CachedField(34), redCode);
    } else {
      EXPECT_GT(Hv7131r()->CachedField(34), redCode);
      EXPECT_DOUBLE_EQ(controller->ControlState().redGain, Hv7131r()->redGain);
    }
  }
}


// White balance switched on while running has measured nothing yet: the next phase-1 frame
// gives the sensor no gains (it keeps the manual ones) until a phase-0 update asks for some.
TEST_F(Hv7131rStepTest, WhiteBalanceSwitchedOnGivesNoGainsBeforeItsFirstUpdate) {
  controller->AutoWhiteBalance::SetEnabled(false);
  controller->SetManualGains(1.5, 1.0, 0.75);
  AutoExposure& ae = controller->Exposure();
  ae.enabled = false;  // auto exposure never adjusting
  ae.adjusting = false;
  for (int frame = 0; frame < 7; ++frame) controller->Run3aHv7131r();  // phases 0-5, then 0
  const double red = Hv7131r()->redGain;
  const double blue = Hv7131r()->blueGain;
  ASSERT_NEAR(red, 1.5, 0.05);
  controller->AutoWhiteBalance::SetEnabled(true);
  controller->Run3aHv7131r();  // phase 1
  EXPECT_EQ(Hv7131r()->redGain, red);
  EXPECT_EQ(Hv7131r()->blueGain, blue);
}

}  // namespace
}  // namespace orbcam::test
