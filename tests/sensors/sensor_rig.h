// A camera with the HV7131R sensor class on top: bridge, EEPROM and sensor objects over the
// simulated camera.
#pragma once
#include <vector>

#include "control/bridge_chip.h"
#include "control/serial_eeprom.h"
#include "sensors/hv7131r.h"
#include "tests/control/test_camera.h"

namespace orbcam::test {

struct Hv7131rRig {
  // AsicSettings value 32 (clock mode) and value 34 (interface option), bandwidth index 0.
  explicit Hv7131rRig(ULONG clockMode = 0, ULONG interfaceOption = 0) {
    ULONG asic[kAsicSettingsCount] = {};
    asic[4] = asic[5] = asic[6] = 10000;  // channel gain bases 1.0
    asic[32] = clockMode;
    asic[34] = interfaceOption;
    bridge->LoadSettings(SettingsBlock{asic, kAsicSettingsCount});
    bridge->SetChannelGainBase(1.0, 1.0, 1.0);
    camera.ClearLogs();
  }
  ~Hv7131rRig() {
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
  Hv7131rSensor* sensor = new Hv7131rSensor(bridge, eeprom);
};

}  // namespace orbcam::test
