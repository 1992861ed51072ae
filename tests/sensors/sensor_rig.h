// A camera with a sensor class on top: bridge, EEPROM and sensor objects over the simulated
// camera, with the HV7131R model on the bus or the model a test gives.
#pragma once
#include <memory>
#include <vector>

#include "control/bridge_chip.h"
#include "control/serial_eeprom.h"
#include "sensors/hv7131r.h"
#include "tests/control/test_camera.h"

namespace orbcam::test {

template <class Sensor>
struct SensorRig {
  // AsicSettings value 32 (clock mode) and value 34 (interface option), bandwidth index 0.
  explicit SensorRig(ULONG clockMode = 0, ULONG interfaceOption = 0) { Configure(clockMode, interfaceOption); }
  SensorRig(std::unique_ptr<sim::SimSensor> model, ULONG clockMode = 0, ULONG interfaceOption = 0)
      : camera(std::move(model)) {
    Configure(clockMode, interfaceOption);
  }
  ~SensorRig() {
    delete sensor;
    delete eeprom;
    delete bridge;
  }
  // Bridge writes as (first register, bytes).
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> BridgeWrites() const {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
    for (const auto& w : camera.Writes()) out.emplace_back(w.first, w.bytes);
    return out;
  }
  // I2C writes that carry data, as (register, data).
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> SensorWrites() const {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    for (const auto& t : camera.I2c()) {
      if (!t.read && !t.data.empty()) out.emplace_back(t.reg, t.data);
    }
    return out;
  }

  TestCamera camera;
  BridgeChip* bridge = new BridgeChip(camera.Device());
  SerialEeprom* eeprom = new SerialEeprom(bridge);
  Sensor* sensor = new Sensor(bridge, eeprom);

 private:
  void Configure(ULONG clockMode, ULONG interfaceOption) {
    ULONG asic[kAsicSettingsCount] = {};
    asic[4] = asic[5] = asic[6] = 10000;  // channel gain bases 1.0
    asic[32] = clockMode;
    asic[34] = interfaceOption;
    bridge->LoadSettings(SettingsBlock{asic, kAsicSettingsCount});
    bridge->SetChannelGainBase(1.0, 1.0, 1.0);
    camera.ClearLogs();
  }
};

using Hv7131rRig = SensorRig<Hv7131rSensor>;

}  // namespace orbcam::test
