// The ICM105C, MO4000 and PAS202 control steps on their chips: what one step at phase 0 writes
// (divider, exposure, gain, the PAS202 strobe) for a total the auto exposure asks for.
#include <gtest/gtest.h>

#include "sensors/icm105c.h"
#include "sensors/mo4000.h"
#include "sensors/pas202.h"
#include "sim/sensors/icm105c.h"
#include "sim/sensors/mo4000.h"
#include "sim/sensors/pas202.h"
#include "tests/camera_control/step_fixture.h"

namespace orbcam::test {
namespace {

class Icm105cStepTest : public StepTest<sim::Icm105cModel> {
 protected:
  Icm105cStepTest() : StepTest(11, 16000) {}
};

// A total longer than the frame: the exposure fills the frame and the gain makes up the rest.
// The sensor has no gain register, so the gain reaches the chip in its colour gains.
TEST_F(Icm105cStepTest, GainBeyondTheFrameReachesTheChipsColourGains) {
  Icm105cSensor* sensor = static_cast<Icm105cSensor*>(controller->Sensor());
  const double frameTime = sensor->timingValue * sensor->GetLineLength() / static_cast<double>(sensor->GetPixelClock());
  StepWithTotal(3 * frameTime);
  EXPECT_NEAR(controller->ControlState().requestedGain, 3.0, 0.01);
  EXPECT_NEAR(sensor->gain, 2.0, 0.01);  // the mean of 1.0 and 3.0
  EXPECT_EQ(Chip().ExposureLines(), static_cast<uint32_t>(sensor->timingValue));
  EXPECT_NEAR(Chip().GreenGain(), 2.0, 0.01);
  EXPECT_NEAR(Chip().RedGain(), 2.0 * sensor->redGain * sensor->redScale / controller->Bridge()->Signal().gainRatio[0], 0.02);
}

class Pas202StepTest : public StepTest<sim::Pas202Model> {
 protected:
  Pas202StepTest() : StepTest(20, 24000) {}
};

// The step writes in modes that leave the latch open and then strobes it itself.
TEST_F(Pas202StepTest, ExposureAndGainTakeEffectThroughTheStrobe) {
  Pas202Sensor* sensor = static_cast<Pas202Sensor*>(controller->Sensor());
  const double pclk = sensor->GetPixelClock();
  const double line = sensor->GetLineLength();
  StepWithTotal(200 * line / pclk);
  EXPECT_EQ(Chip().ExposureLines(), 200u);
  EXPECT_NEAR(controller->ControlState().requestedGain, 1.0, 0.01);
  StepWithTotal(2 * sensor->GetFrameLength() * line / pclk);
  EXPECT_NEAR(Chip().GlobalGain(), (sensor->gain) * sensor->gainScale, 1e-9);
  EXPECT_GT(Chip().GlobalGain(), 1.0);
  EXPECT_GE(sensor->CachedField(Pas202Sensor::kDividerField), 2u);
}

class Mo4000StepTest : public StepTest<sim::Mo4000Model> {
 protected:
  Mo4000StepTest() : StepTest(12, 24000) {}
};

TEST_F(Mo4000StepTest, ExposureInLinesAtTheClockCodesRate) {
  Mo4000Sensor* sensor = static_cast<Mo4000Sensor*>(controller->Sensor());
  const double lineTime = 768.0 / sensor->GetPixelClock();
  StepWithTotal(300 * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), 300u);
  // The code stays as the frame rate set it.
  EXPECT_EQ(Chip().Register(0x11) & 7, static_cast<uint16_t>(sensor->clockCode));
  StepWithTotal(2 * 512 * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), 512u);
  EXPECT_NEAR(Chip().Gain(), 2.0, 0.04);
}

}  // namespace
}  // namespace orbcam::test
