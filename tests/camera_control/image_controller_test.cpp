// Image controller: the sensor factory, open and its order, the frame-rate caps and byte
// budgets, start (first and later), the LED-off routine and the settings guards.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/camera_control/controller_fixture.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {
namespace {

class RecordingControllerTest : public ControllerTest {
 protected:
  RecordingControllerTest() : ControllerTest(MakeRecordingSensor) { Configure(); }
  // Window fields 50 and 51 (units of 16 pixels) and the subsample shift, field 60.
  void SetBridgeWindow(ULONG width16, ULONG height16, ULONG shift) {
    BridgeChip* bridge = controller->Bridge();
    bridge->WriteField(bridge_field::kWindowWidth16, width16);
    bridge->WriteField(bridge_field::kWindowHeight16, height16);
    bridge->WriteField(bridge_field::kScaleMode, shift);
  }
};

TEST(SensorFactory, OnlyIdsWithAClassGetASensor) {
  TestCamera camera;
  FrameStatistics* stats = FrameStatistics::Create();
  struct Case {
    int id;
    bool has;
  } cases[] = {{0, true}, {13, false}, {18, false}, {21, false}, {-1, false}};
  for (const Case& c : cases) {
    ImageController* controller = new ImageController(camera.Device(), c.id, stats);
    EXPECT_EQ(controller->HasSensor(), c.has) << c.id;
    if (c.has) EXPECT_NE(controller->Sensor()->FieldCount(), 0u);
    delete controller;
  }
  delete stats;
}

TEST_F(RecordingControllerTest, OpenStopsAtTheFirstFailure) {
  struct Case {
    bool initBridge, powerOn, initSensor, overrides;
    bool result;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, true, true, true, {"InitBridge", "PowerOn", "InitSensor", "ApplyRegisterOverrides"}},
      {false, true, true, true, false, {"InitBridge"}},
      {true, false, true, true, true, {"InitBridge", "PowerOn", "InitSensor", "ApplyRegisterOverrides"}},
      {true, true, false, true, false, {"InitBridge", "PowerOn", "InitSensor"}},
      {true, true, true, false, false, {"InitBridge", "PowerOn", "InitSensor", "ApplyRegisterOverrides"}},
  };
  for (const Case& c : cases) {
    RecordingSensor* sensor = Recording();
    sensor->calls.clear();
    sensor->initBridge = c.initBridge;
    sensor->powerOn = c.powerOn;
    sensor->initSensor = c.initSensor;
    sensor->overrides = c.overrides;
    bool bridgeOk = false;
    EXPECT_EQ(controller->Open(&bridgeOk), c.result);
    EXPECT_TRUE(bridgeOk);
    EXPECT_EQ(sensor->calls, c.calls);
  }
}

TEST_F(RecordingControllerTest, FrameRateIsClampedAndSetsTheBudgetAndItsCap) {
  struct Case {
    double asked;
    int bandwidth;  // alternate setting
    ULONG width16, height16, shift;
    double rate;
    LONG budget, cap;
  } cases[] = {
      {31.0, 8, 40, 30, 0, 30.0, 34100, 13165},  // 1023 x 1000 / 30; 307200 x 3 / 70
      {2.0, 8, 40, 30, 0, 5.0, 204600, 13165},
      {30.0, 8, 40, 30, 1, 30.0, 34100, 3291},   // 320 x 240 pixels
      {30.0, 1, 40, 30, 0, 30.0, 4266, 4266},    // 128 bytes a millisecond
      {15.0, 4, 20, 15, 0, 15.0, 34133, 3291},
  };
  for (const Case& c : cases) {
    controller->Bridge()->SetBandwidthIndex(c.bandwidth);
    SetBridgeWindow(c.width16, c.height16, c.shift);
    ASSERT_TRUE(controller->SetFrameRate(c.asked));
    EXPECT_EQ(controller->FrameRateSetting(), c.rate) << c.asked;
    EXPECT_EQ(controller->ControlState().byteBudget, c.budget) << c.asked;
    EXPECT_EQ(controller->ControlState().byteBudgetCap, c.cap) << c.asked;
  }
}

TEST_F(RecordingControllerTest, FrameRateIsNotChangedWhileTheBridgeCaptures) {
  controller->Bridge()->WriteField(bridge_field::kCaptureEnable, 1);
  Recording()->calls.clear();
  EXPECT_FALSE(controller->SetFrameRate(15.0));
  EXPECT_TRUE(Recording()->calls.empty());
}

TEST_F(RecordingControllerTest, WindowSetsTheExposurePixelCount) {
  controller->Bridge()->WriteField(bridge_field::kWindowWidth16, 20);
  controller->Bridge()->WriteField(bridge_field::kWindowHeight16, 15);
  ASSERT_TRUE(controller->SetWindow(320, 240, 0, 0, 0, 0));
  EXPECT_EQ(controller->Exposure().pixelCount, 76800u);
}

TEST_F(RecordingControllerTest, FirstStartUsesDefaultsAndLaterStartsKeepWhatWasReached) {
  settings.awb[2] = 12000;  // manual gains 1.2, 1.0, 0.9
  settings.awb[4] = 9000;
  Configure();
  RecordingSensor* sensor = Recording();
  sensor->defaultExposure = 5000;
  sensor->calls.clear();
  controller->Start();
  auto has = [&](const std::string& call) {
    return std::find(sensor->calls.begin(), sensor->calls.end(), call) != sensor->calls.end();
  };
  EXPECT_TRUE(has("SetExposure 5000"));
  EXPECT_TRUE(has("SetGain 1.000000"));
  EXPECT_TRUE(has("SetColorGains 1.200000 1.000000 0.900000"));
  EXPECT_EQ(controller->ControlPhase(), 5u);  // period 6: the first controlled frame is phase 0

  FrameControlState& state = controller->MutableControlState();
  state.exposure = 7777;
  state.gain = 2.5;
  state.redGain = 1.1;
  sensor->calls.clear();
  controller->Start();
  EXPECT_TRUE(has("SetExposure 7777"));
  EXPECT_TRUE(has("SetGain 2.500000"));
  EXPECT_TRUE(has("SetColorGains 1.100000 1.000000 0.900000"));
}

TEST_F(RecordingControllerTest, ControlPeriodOfZeroActsAsOne) {
  settings.asc[0] = 0;
  Configure();
  controller->Start();
  EXPECT_EQ(controller->ControlPeriod(), 1u);
  EXPECT_EQ(controller->ControlPhase(), 0u);
}

// The LED-off routine on each line: enable field then level field, both through the bridge.
TEST_F(RecordingControllerTest, LedOffWritesTheLineOfTheVariantAndNothingForALineOutsideTheTable) {
  struct Case {
    int variant;
    ULONG line, lineAlternate;
    int reg;     // register of the level field, -1: no write at all
    UCHAR bit;
  } cases[] = {
      {0, 1, 3, 0x02, 0x01}, {2, 2, 0, 0x02, 0x02}, {1, 0, 3, 0x02, 0x04}, {3, 0, 0, 0x01, 0x08},
      {0, 4, 0, -1, 0},      {1, 0, 9, -1, 0},
  };
  for (const Case& c : cases) {
    settings.asc[3] = 1;  // LED mode: off
    settings.asc[4] = c.line;
    settings.asc[9] = c.lineAlternate;
    Configure();
    controller->Bridge()->SetVariant(c.variant);
    controller->Bridge()->WriteField(9, 1);
    controller->Bridge()->WriteField(10, 1);
    controller->Bridge()->WriteField(11, 1);
    controller->Bridge()->WriteField(4, 1);
    camera.ClearLogs();
    controller->Close(false);
    bool wrote = false;
    for (const RegisterRequest& r : camera.Writes()) {
      if (r.first == 0x02 || (r.first == 0x00 && r.bytes.size() == 1)) wrote = true;
    }
    if (c.reg < 0) {
      EXPECT_FALSE(wrote) << c.variant << " " << c.line << " " << c.lineAlternate;
    } else {
      // A write of the enable field, then one of the level register with the level cleared
      // (line 0's level bit is also the close handshake, which the bridge's close then sets).
      const int enableReg = c.reg == 0x01 ? 0x00 : 0x02;
      const auto writes = camera.Writes();
      const auto enable = std::find_if(writes.begin(), writes.end(), [&](const RegisterRequest& r) {
        return r.first == enableReg;
      });
      ASSERT_NE(enable, writes.end());
      const auto level = std::find_if(enable + 1, writes.end(), [&](const RegisterRequest& r) {
        return r.first == c.reg && (r.bytes[0] & c.bit) == 0;
      });
      EXPECT_NE(level, writes.end()) << c.variant;
    }
  }
}

TEST_F(RecordingControllerTest, AutomaticLedWithZeroThresholdsNeverSwitches) {
  settings.asc[3] = 3;
  settings.asc[4] = 1;
  settings.asc[5] = 0;
  settings.asc[6] = 0;
  Configure();
  controller->Exposure().adjusting = false;
  controller->Exposure().luma = 1;
  controller->Exposure().target = 100;
  camera.ClearLogs();
  for (int i = 0; i < 5; ++i) controller->UpdateAuxLed();
  EXPECT_TRUE(camera.Writes().empty());
}

TEST_F(RecordingControllerTest, AutomaticLedHoldsEachStateForTheHoldOff) {
  settings.asc[3] = 3;
  settings.asc[4] = 1;       // line 1: level register 0x02 bit 0
  settings.asc[5] = 400000;  // off at or below 1/40 s
  settings.asc[6] = 200000;  // on at or above 1/20 s
  settings.asc[7] = 4;
  settings.asc[8] = 3;
  Configure();
  AutoExposure& ae = controller->Exposure();
  ae.adjusting = false;
  ae.target = 100;
  ae.upperRatio = 1.1;
  ae.lowerRatio = 0.9;
  RecordingSensor* sensor = Recording();
  auto led = [&] { return controller->Bridge()->CachedField(9); };
  // Dark and long: on at once, then bright and short: off only after the hold-off.
  sensor->gain = 1.0;
  ae.luma = 50;
  std::vector<int> states;
  for (int frame = 0; frame < 6; ++frame) {
    // GetExposureTime of the base is -1: the product is -gain; use the gain as the product.
    sensor->gain = frame == 0 ? -0.1 : -0.01;
    ae.luma = frame == 0 ? 50 : 200;
    controller->UpdateAuxLed();
    states.push_back(led());
  }
  EXPECT_EQ(states, (std::vector<int>{1, 1, 1, 0, 0, 0}));
}

TEST_F(RecordingControllerTest, LowLightLowersSharpnessAndSaturationWithTheBandCount) {
  settings.asic[53] = 3;     // both factors
  settings.asic[54] = 2;     // band threshold
  settings.asic[55] = 1000;  // sharpness slope
  settings.asic[56] = 20;    // luma offset
  settings.asic[57] = 100;   // saturation slope
  settings.asic[58] = 5000;  // saturation factor at least 0.5
  Configure();
  AutoExposure& ae = controller->Exposure();
  ae.flickerFrequency = 100;
  ae.longestExposure = 0.04;  // four bands
  ae.target = 100;
  struct Case {
    double total, luma;
    double sharpness, saturation;
  } cases[] = {
      // 5 bands: 10000 - 3 x 1000 = 7000; dark = 100 - 20 = 80, 7000 - 30 x 100 = 4000, raised to 0.5.
      {0.05, 50, 0.7, 0.5},
      {0.05, 75, 0.7, 0.65},  // 7000 - 5 x 100
      {0.05, 90, 0.7, 0.7},   // not dark
      {0.015, 50, 1.0, 1.0},  // one band: under both thresholds
      {0.03, 70, 0.9, 0.9},   // three: short of the four bands of the longest exposure, dark is let be
      {0.04, 70, 0.8, 0.7},   // four: 8000 - 10 x 100
      {0.04, 79.9, 0.8, 0.79},  // truncated to 79: one below
      {0.15, 90, 0.0, 0.5},   // 15 bands: 10000 - 13 x 1000 is below 0, the sharpness factor stops at 0
  };
  for (const Case& c : cases) {
    ae.bandedTotal = c.total;
    ae.luma = c.luma;
    controller->AdjustLowLight();
    EXPECT_DOUBLE_EQ(controller->Bridge()->Signal().sharpnessFactor, c.sharpness) << c.total << " " << c.luma;
    EXPECT_DOUBLE_EQ(controller->Bridge()->Signal().saturationFactor, c.saturation) << c.total << " " << c.luma;
  }
}

}  // namespace
}  // namespace orbcam::test
