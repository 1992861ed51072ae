// The OM6802 control step on its simulated chip: the exposure in lines of the sensor clock and
// the gain reach the chip at phase 0, and a long exposure clears the bridge's register 14 with
// its value coming back at the next decision.
#include <gtest/gtest.h>

#include <memory>

#include "sensors/om6802.h"
#include "sim/sensors/om6802.h"
#include "tests/camera_control/controller_fixture.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {
namespace {

class Om6802StepTest : public ControllerTest {
 protected:
  Om6802StepTest() : ControllerTest(14, std::make_unique<sim::Om6802Model>()) {
    settings.asc[0] = 1;        // every controlled frame is phase 0
    settings.asc[2] = 1000;     // rates down to a tenth of 30 may serve an exposure
    settings.tuning[10] = 20000;  // gain at most 2: a long total lengthens the exposure
    settings.asic[7] = 5;       // register 14
    settings.tuning[11] = 100;  // default exposure, lines
  }
  void SetUp() override { ASSERT_TRUE(OpenAndStart()); }
  sim::Om6802Model& Chip() { return static_cast<sim::Om6802Model&>(camera.SensorModel()); }
  void Step(double luma) {
    controller->Exposure().luma = luma;
    controller->Run3aOm6802();
  }
};

// The requested total becomes lines of 800 clocks of the 12 MHz sensor clock; the gain makes up
// the rest of the total.
TEST_F(Om6802StepTest, ExposureInLinesOfTheSensorClock) {
  ASSERT_EQ(controller->Bridge()->SensorClockHz(), 12000000);
  Step(50);
  const FrameControlState& s = controller->ControlState();
  const double total = controller->Exposure().requestedTotal;
  ASSERT_GT(total, 0);
  EXPECT_EQ(Chip().ExposureLines(), s.requestedExposure);
  EXPECT_NEAR(s.requestedGain, total * 15000.0 / s.requestedExposure, 1e-9);
  EXPECT_NEAR(Chip().Physics().exposureSeconds, s.requestedExposure / 15000.0, 1e-12);
  EXPECT_EQ(s.bandLines, 1u);
}

TEST_F(Om6802StepTest, LongExposureClearsRegister14UntilTheNextDecision) {
  BridgeChip* bridge = controller->Bridge();
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 5);
  for (int i = 0; i < 40 && controller->ControlState().requestedExposure <= 1000; ++i) Step(5);
  ASSERT_GT(controller->ControlState().requestedExposure, 1000u);
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 0);
  // The next decision (a brighter frame, the exposure still long) gives the value back.
  Step(125);
  ASSERT_GT(controller->ControlState().requestedExposure, 1000u);
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 5);
  Step(115);
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 0);
  // A short exposure again: the value stays.
  for (int i = 0; i < 40 && controller->ControlState().requestedExposure > 1000; ++i) Step(250);
  Step(250);
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 5);
}

}  // namespace
}  // namespace orbcam::test

namespace orbcam::test {
namespace {

// A stream that stopped while the exposure was long: the next stream starts with its own register
// 14, and its first long exposure clears that value (and gives it back at the decision after),
// rather than restoring the stopped stream's.
TEST_F(Om6802StepTest, ANewStreamForgetsTheStoppedStreamsRegister14) {
  for (int i = 0; i < 40 && controller->ControlState().requestedExposure <= 1000; ++i) Step(5);
  ASSERT_EQ(controller->Bridge()->CachedField(bridge_field::kRegister14), 0);
  controller->Close(true);
  settings.asic[7] = 9;
  ASSERT_TRUE(OpenAndStart());
  BridgeChip* bridge = controller->Bridge();
  ASSERT_EQ(bridge->CachedField(bridge_field::kRegister14), 9);
  Step(5);
  for (int i = 0; i < 40 && controller->ControlState().requestedExposure <= 1000; ++i) Step(5);
  ASSERT_GT(controller->ControlState().requestedExposure, 1000u);
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 0);
  Step(125);
  EXPECT_EQ(bridge->CachedField(bridge_field::kRegister14), 9);
}

}  // namespace
}  // namespace orbcam::test

namespace orbcam::test {
namespace {

// The colour gains' write modes as the steps hand them to the sensor.
class ModeSensor : public RecordingSensor {
 public:
  using RecordingSensor::RecordingSensor;
  bool SetColorGains(double r, double g, double b, ULONG writeMode) override {
    colorModes.push_back(writeMode);
    return RecordingSensor::SetColorGains(r, g, b, writeMode);
  }
  std::vector<ULONG> colorModes;
};

SensorBase* MakeModeSensor(int, BridgeChip* bridge, SerialEeprom* eeprom) { return new ModeSensor(bridge, eeprom); }

class ManualColourModeTest : public ControllerTest, public testing::WithParamInterface<int> {
 protected:
  ManualColourModeTest() : ControllerTest(MakeModeSensor, GetParam()) {}
  void Step() {
    if (GetParam() == 14) controller->Run3aOm6802();
    else controller->Run3aS5k53beb();
  }
};

// With white balance off, the OM6802 and S5K53BEB steps send the manual colour gains at phase 1
// in write mode 0.
TEST_P(ManualColourModeTest, ManualGainsGoOutInWriteModeZero) {
  settings.awb[0] = 0;
  ASSERT_TRUE(OpenAndStart());
  ModeSensor* sensor = static_cast<ModeSensor*>(controller->Sensor());
  Step();  // phase 0
  controller->Exposure().adjusting = false;
  controller->Exposure().darkCount = 0;
  sensor->colorModes.clear();
  Step();  // phase 1
  EXPECT_EQ(sensor->colorModes, std::vector<ULONG>{0});
}

INSTANTIATE_TEST_SUITE_P(Steps, ManualColourModeTest, testing::Values(14, 15));

}  // namespace
}  // namespace orbcam::test
