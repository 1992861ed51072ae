// The IGT99268 control step on its simulated chip: the exposure, low-light and white-balance
// register sets go out when their switch changes, the bridge gets unity or the manual colour
// gains on every step, and every stream start writes the sets its settings ask for.
#include <gtest/gtest.h>

#include <memory>

#include "sensors/igt99268.h"
#include "sim/bridge/bridge_registers.h"
#include "sim/sensors/igt99268.h"
#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// The sets as (register, value), fields mapped to their registers.
const Writes kExposureOn = {{0x8D, 7}};
const Writes kExposureOff = {{0x8D, 4}, {0x9B, 18}, {0x9C, 2}, {0xA1, 58}, {0xA2, 64}};
const Writes kLowLightOn = {{0x9D, 93}, {0x17, 4},   {0x16, 0},  {0x18, 1},  {0x19, 48},  {0x2A, 59},  {0x2B, 0},
                            {0x2C, 187}, {0x2D, 2},  {0x2E, 26}, {0x2F, 0},  {0x30, 220}, {0x31, 3},   {0x29, 1},
                            {0xDB, 95}, {0xDC, 0},   {0xDD, 159}, {0xE5, 158}, {0xEF, 133}};
// With the frame of 513 lines that 30 frames per second give: 512 = 0x200.
const Writes kLowLightOff = {{0x9D, 93}, {0x17, 2},  {0x16, 0},  {0x18, 0},  {0x19, 176}, {0x2A, 61},  {0x2B, 0},
                             {0x2C, 191}, {0x2D, 2}, {0x2E, 20}, {0x2F, 0},  {0x30, 250}, {0x31, 1},   {0x29, 3},
                             {0xDB, 0},  {0xDC, 3},  {0xDD, 39}, {0xE5, 190}, {0xEF, 36}};
const Writes kBalanceOn = {{0x65, 165}};
const Writes kBalanceOff = {{0x65, 164}};

Writes Join(std::initializer_list<const Writes*> sets) {
  Writes out;
  for (const Writes* s : sets) out.insert(out.end(), s->begin(), s->end());
  return out;
}

class Igt99268StepTest : public ControllerTest {
 protected:
  Igt99268StepTest() : ControllerTest(8, std::make_unique<sim::Igt99268Model>()) {
    settings.awb[2] = 15000;  // manual gains 1.5, 1.0, 0.75
    settings.awb[4] = 7500;
  }
  sim::Igt99268Model& Chip() { return static_cast<sim::Igt99268Model&>(camera.SensorModel()); }
  // The sensor writes of one step (each a single register).
  Writes Step() {
    camera.ClearLogs();
    controller->Run3aIgt99268();
    Writes out;
    for (const auto& t : camera.I2c()) {
      if (!t.read && t.data.size() == 1) out.emplace_back(t.reg, t.data[0]);
    }
    return out;
  }
  // The colour codes the step left in bridge registers 0x05 (red), 0x06 (blue), 0x07 (green).
  std::vector<uint8_t> ChannelCodes() {
    return {camera.SimBridge().Stored(0x05), camera.SimBridge().Stored(0x06), camera.SimBridge().Stored(0x07)};
  }
  void Restart() {
    controller->Close(false);
    ASSERT_TRUE(OpenAndStart());
  }
};

TEST_F(Igt99268StepTest, FirstStepWritesTheSetsOfTheSettings) {
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(controller->Sensor()->GetFrameLength(), 513);
  EXPECT_EQ(Step(), Join({&kExposureOn, &kLowLightOff, &kBalanceOn}));
  EXPECT_TRUE(Chip().AutoExposure());
  EXPECT_TRUE(Chip().AutoWhiteBalance());
  // Nothing changed: no sensor writes, the unity gains again.
  EXPECT_TRUE(Step().empty());
  EXPECT_EQ(ChannelCodes(), (std::vector<uint8_t>{32, 32, 32}));
}

TEST_F(Igt99268StepTest, EachSwitchWritesItsSetWhenItChanges) {
  ASSERT_TRUE(OpenAndStart());
  Step();
  controller->Exposure().SetLowLight(true);
  EXPECT_EQ(Step(), kLowLightOn);
  EXPECT_EQ(Chip().FrameLines(), 1025u);
  controller->Exposure().SetLowLight(false);
  EXPECT_EQ(Step(), kLowLightOff);
  EXPECT_EQ(Chip().FrameLines(), 513u);
  controller->Exposure().SetLowLight(true);
  EXPECT_EQ(Step(), kLowLightOn);

  controller->Exposure().SetEnabled(false);
  EXPECT_EQ(Step(), kExposureOff);
  EXPECT_FALSE(Chip().AutoExposure());
  controller->Exposure().SetEnabled(true);
  EXPECT_EQ(Step(), kExposureOn);

  controller->AutoWhiteBalance::SetEnabled(false);
  EXPECT_EQ(Step(), kBalanceOff);
  EXPECT_FALSE(Chip().AutoWhiteBalance());
  // The manual gains reach the bridge: 1.5 -> 64, 0.75 -> 16, 1.0 -> 32.
  EXPECT_EQ(ChannelCodes(), (std::vector<uint8_t>{64, 16, 32}));
  controller->AutoWhiteBalance::SetEnabled(true);
  EXPECT_EQ(Step(), kBalanceOn);
  EXPECT_EQ(ChannelCodes(), (std::vector<uint8_t>{32, 32, 32}));
}

// The chip is initialised at every stream start; the sets the settings ask for go out again on
// the first step of the new stream, those switched off included.
TEST_F(Igt99268StepTest, EveryStartWritesTheSetsAgain) {
  settings.ae[0] = 0;
  settings.awb[0] = 0;
  ASSERT_TRUE(OpenAndStart());
  controller->Exposure().SetLowLight(true);
  EXPECT_EQ(Step(), Join({&kExposureOff, &kLowLightOn, &kBalanceOff}));
  Restart();
  controller->Exposure().SetLowLight(true);
  EXPECT_EQ(Chip().Register(0x19), 0xB0);  // the initial values
  EXPECT_EQ(Step(), Join({&kExposureOff, &kLowLightOn, &kBalanceOff}));
  EXPECT_EQ(Chip().Register(0x19), 48);
  EXPECT_EQ(Chip().Register(0x65), 164);
}

// Two cameras keep their own switches: what one wrote is written for the other too.
TEST_F(Igt99268StepTest, TwoCamerasEachWriteTheirSets) {
  ASSERT_TRUE(OpenAndStart());
  controller->Exposure().SetLowLight(true);
  Step();
  TestCamera second(std::make_unique<sim::Igt99268Model>());
  FrameStatistics* stats = FrameStatistics::Create();
  ImageController* other = new ImageController(second.Device(), 8, stats);
  other->LoadSettings(SettingsBlock{settings.asc, kAscSettingsCount});
  other->Sensor()->LoadTuning(SettingsBlock{settings.tuning, kSensorTuningCount});
  other->Bridge()->LoadSettings(SettingsBlock{settings.asic, kAsicSettingsCount});
  other->Exposure().LoadSettings(SettingsBlock{settings.ae, kAeSettingsCount});
  other->AutoWhiteBalance::LoadSettings(SettingsBlock{settings.awb, kAwbSettingsCount});
  bool ok = false;
  ASSERT_TRUE(other->Open(&ok));
  other->SetWindowForFormat(640, 480, 0, 0, 0, 0, 1);
  other->Start();
  other->Exposure().SetLowLight(true);
  other->Run3aIgt99268();
  EXPECT_EQ(static_cast<sim::Igt99268Model&>(second.SensorModel()).Register(0x19), 48);
  EXPECT_EQ(static_cast<sim::Igt99268Model&>(second.SensorModel()).Register(0x8D), 7);
  delete other;
  delete stats;
}

}  // namespace
}  // namespace orbcam::test
