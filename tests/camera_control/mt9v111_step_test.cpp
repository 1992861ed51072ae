// The MT9V111 control step on its chip: exposure in lines at half the sensor clock, the gain
// carried into the colour gains, whole flicker bands, the manual path, no held output.
#include <gtest/gtest.h>

#include "sensors/mt9v111.h"
#include "sim/sensors/mt9v111.h"
#include "tests/camera_control/step_fixture.h"

namespace orbcam::test {
namespace {

class Mt9v111StepTest : public StepTest<sim::Mt9v111Model> {
 protected:
  Mt9v111StepTest() : StepTest(4, 25000) {}
  Mt9v111Sensor* Sensor() { return static_cast<Mt9v111Sensor*>(controller->Sensor()); }
  // Lines a second: half the 24 MHz sensor clock over the line length.
  double LineRate() { return 12e6 / Sensor()->GetLineLength(); }
};

TEST_F(Mt9v111StepTest, ExposureGoesOutInLinesWithWriteModeZero) {
  ASSERT_EQ(controller->Bridge()->SensorClockHz(), 24000000);
  StepWithTotal(200 / LineRate());
  EXPECT_EQ(Chip().ExposureLines(), 200u);
  EXPECT_EQ(controller->ControlState().requestedExposure, 200u);
  EXPECT_NEAR(controller->ControlState().requestedGain, 1.0, 0.01);
  for (const I2cTransaction& t : camera.I2c()) EXPECT_EQ(t.mode, 0) << int(t.reg);
  EXPECT_EQ(controller->ControlState().holdOutput, 0);
}

// The gain exists only inside the colour gains: when white balance has nothing new, a changed
// gain still reaches the chip's colour registers.
TEST_F(Mt9v111StepTest, NewGainReachesTheColourRegistersWithoutWhiteBalanceNews) {
  controller->awbEnabled = true;
  controller->sensorGainsChanged = false;
  controller->newRed = controller->newGreen = controller->newBlue = 1.0;
  const double frame = Sensor()->timingValue / LineRate();
  StepWithTotal(3 * frame);
  EXPECT_NEAR(controller->ControlState().requestedGain, 3.0, 0.05);
  EXPECT_NEAR(Sensor()->gain, 3.0, 0.05);
  // 3.0 is coded x16 in the upper range: 48 | 0x80.
  EXPECT_EQ(Chip().Core(0x2B), 0xB0);
  EXPECT_NEAR(Chip().Physics().greenGain, 3.0, 0.05);
}

TEST_F(Mt9v111StepTest, AntiFlickerExposesWholeBands) {
  AutoExposure& ae = controller->Exposure();
  ae.antiFlicker = true;
  ae.gainOnBandChange = true;
  const double f = ae.flickerFrequency;
  StepWithTotal(3.4 / f);
  EXPECT_EQ(Chip().ExposureLines(), static_cast<uint32_t>(3 * LineRate() / f));
  EXPECT_EQ(controller->ControlState().bandLines, static_cast<ULONG>(LineRate() / f));
}

TEST_F(Mt9v111StepTest, ManualExposureRunsAfterARateReductionChange) {
  AutoExposure& ae = controller->Exposure();
  ae.enabled = false;
  ae.manualLevel = 24;  // three bands
  const double f = ae.flickerFrequency;
  StepWithTotal(0);
  EXPECT_EQ(Chip().ExposureLines(), static_cast<uint32_t>(LineRate() * 3 / f));
  EXPECT_EQ(controller->ControlState().rateReductionChanged, 0);
}

}  // namespace
}  // namespace orbcam::test
