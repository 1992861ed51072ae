// An image controller on the simulated camera (HV7131R sensor, EEPROM, bridge), with settings
// blocks written out here, and a recording sensor for the tests that need one.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/image_controller.h"
#include "sensors/hv7131r.h"
#include "tests/control/test_camera.h"

namespace orbcam::test {

// Settings of one camera, as the registry would hold them (x 10000 where the values are fractions).
struct ControllerSettings {
  ULONG asc[kAscSettingsCount] = {};
  ULONG asic[kAsicSettingsCount] = {};
  ULONG tuning[kSensorTuningCount] = {};
  ULONG ae[kAeSettingsCount] = {};
  ULONG awb[kAwbSettingsCount] = {};

  ControllerSettings() {
    asc[0] = 6;             // control period
    asc[1] = 30 * 10000;    // frame rate
    asc[2] = 5000;          // minimum rate ratio
    asic[4] = asic[5] = asic[6] = 10000;  // channel gain bases 1.0
    asic[8] = 10000;                      // gamma 1
    asic[10] = 10000;                     // contrast 1
    asic[11] = 180 * 10000;               // hue 0
    asic[12] = 10000;                     // saturation 1
    asic[13] = asic[17] = asic[21] = 10000;  // colour correction: identity
    asic[25] = asic[26] = asic[27] = 10000;  // manual gains 1
    asic[28] = asic[29] = 10000;          // chroma scales 1
    asic[32] = 2;           // sensor clock always 48 MHz
    const ULONG gainLimits[] = {5000, 24687, 10000, 5000, 24687, 10000, 5000, 24687, 10000, 10000, 80000};
    for (int i = 0; i < 11; ++i) tuning[i] = gainLimits[i];  // colour min, max, scale; gain scale, max
    tuning[11] = 100000;    // default exposure, pixel clocks
    ae[0] = 1;
    ae[2] = 100;
    ae[3] = 1;
    ae[4] = 100 * 10000;
    ae[5] = 11000;
    ae[6] = 9000;
    ae[7] = 5000;
    ae[8] = 15000;
    ae[9] = 7000;
    ae[10] = 2000 * 10000;  // shortest 1/2000 s
    ae[11] = 5 * 10000;     // longest 1/5 s
    ae[14] = 2 * 10000;
    ae[17] = 1;
    ae[18] = 40000;
    ae[19] = 2500;
    ae[20] = 3;
    for (int i = 21; i < 30; ++i) ae[i] = 10000;
    ae[30] = 10000;
    awb[0] = 1;
    awb[1] = 10000;  // speed 1
    awb[2] = awb[3] = awb[4] = 10000;
    awb[5] = 12000;  // residual red 0.8..1.2, blue 0.8..1.2
    awb[6] = 8000;
    awb[7] = 12000;
    awb[8] = 8000;
    awb[9] = 45 * 10000;  // gate hue angle
    awb[10] = 240;
    awb[11] = 16;
    awb[12] = 100;
    awb[13] = 240;
    const ULONG limits[] = {128 + 40, 128 - 40, 128 + 40, 128 - 40};
    for (int i = 0; i < 4; ++i) awb[14 + i] = awb[18 + i] = limits[i];
    awb[22] = 10500;  // balanced window: red 0.95..1.05, blue 0.95..1.05
    awb[23] = 9500;
    awb[24] = 10500;
    awb[25] = 9500;
  }
};

// A sensor that records the controller's calls and answers as told.
class RecordingSensor : public SensorBase {
 public:
  RecordingSensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorBase(4, 4, bridge, eeprom) {}
  bool InitBridge() override { return Note("InitBridge", initBridge); }
  bool PowerOn() override { return Note("PowerOn", powerOn); }
  bool PowerOff() override { return Note("PowerOff", true); }
  bool InitSensor() override { return Note("InitSensor", initSensor); }
  bool ApplyRegisterOverrides() override { return Note("ApplyRegisterOverrides", overrides); }
  bool SetWindow(int, int, int, int, int, int) override { return Note("SetWindow", true); }
  bool SetExposure(ULONG e, ULONG) override {
    exposure = e;
    return Note("SetExposure " + std::to_string(e), true);
  }
  bool SetGain(double g, ULONG) override {
    gain = g;
    return Note("SetGain " + std::to_string(g), true);
  }
  bool SetColorGains(double r, double g, double b, ULONG) override {
    redGain = r;
    greenGain = g;
    blueGain = b;
    return Note("SetColorGains " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b), true);
  }
  double SetUsableFrameRate(double fps) override {
    Note("SetFrameRate " + std::to_string(fps), true);
    return fps;
  }
  void SetFlickerMode(bool on, int hz) override { Note("SetFlickerMode", true); }

  bool initBridge = true, powerOn = true, initSensor = true, overrides = true;
  std::vector<std::string> calls;

 private:
  bool Note(const std::string& what, bool result) {
    calls.push_back(what);
    return result;
  }
};

inline SensorBase* MakeRecordingSensor(int, BridgeChip* bridge, SerialEeprom* eeprom) {
  return new RecordingSensor(bridge, eeprom);
}

class ControllerTest : public testing::Test {
 protected:
  explicit ControllerTest(SensorFactory factory = CreateSensor, int sensorId = 0)
      : statistics(FrameStatistics::Create()), controller(new ImageController(camera.Device(), sensorId, statistics, factory)) {}
  ControllerTest(int sensorId, std::unique_ptr<sim::SimSensor> chip) : ControllerTest(std::move(chip), sensorId) {}
  // A camera with this chip model on the bus and the controller of its SensorId.
  ControllerTest(std::unique_ptr<sim::SimSensor> chip, int sensorId)
      : camera(std::move(chip)), statistics(FrameStatistics::Create()),
        controller(new ImageController(camera.Device(), sensorId, statistics)) {}
  ~ControllerTest() override {
    delete controller;
    delete statistics;
  }

  // The pipeline's calls of one stream start, in their order.
  void Configure() {
    controller->LoadSettings(SettingsBlock{settings.asc, kAscSettingsCount});
    if (controller->Sensor() != nullptr) controller->Sensor()->LoadTuning(SettingsBlock{settings.tuning, kSensorTuningCount});
    controller->Bridge()->LoadSettings(SettingsBlock{settings.asic, kAsicSettingsCount});
    controller->Exposure().LoadSettings(SettingsBlock{settings.ae, kAeSettingsCount});
    controller->AutoWhiteBalance::LoadSettings(SettingsBlock{settings.awb, kAwbSettingsCount});
  }
  bool OpenAndStart() {
    Configure();
    bool bridgeOk = false;
    if (!controller->Open(&bridgeOk) || !bridgeOk) return false;
    controller->SetWindowForFormat(640, 480, 0, 0, 0, 0, 1);
    controller->SetOutputMode(true);
    controller->Start();
    controller->SetFrameRate(controller->FrameRateSetting());
    return true;
  }
  Hv7131rSensor* Hv7131r() { return static_cast<Hv7131rSensor*>(controller->Sensor()); }
  RecordingSensor* Recording() { return static_cast<RecordingSensor*>(controller->Sensor()); }

  TestCamera camera;
  ControllerSettings settings;
  FrameStatistics* statistics;
  ImageController* controller;
};

}  // namespace orbcam::test
