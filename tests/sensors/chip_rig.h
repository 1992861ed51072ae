// A sensor class over the simulated camera with the sensor's own chip model on the bus, and the
// camera settings the frame-rate cases vary.
#pragma once
#include <memory>

#include "tests/sensors/sensor_rig.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {

template <class Sensor, class Model>
struct ChipRig : SensorRig<Sensor> {
  explicit ChipRig(ULONG clockMode = 0, ULONG interfaceOption = 0, Model* model = new Model)
      : SensorRig<Sensor>(std::unique_ptr<sim::SimSensor>(model), clockMode, interfaceOption), chip(*model) {}

  // Bridge field 60 (the scale mode) as a window with scaling leaves it; the running system
  // leaves it 0.
  void SetScaled(bool scaled) { this->bridge->WriteField(bridge_field::kScaleMode, scaled ? 1 : 0); }
  // The tuning every class accepts: scales 1.0, colour limits [low, high] with green at 1.0,
  // gain scale 1.0 and the given maximum gain.
  void Tune(double low, double high, double maxGain) {
    Sensor& s = *this->sensor;
    s.SetColorGainScale(1.0, 1.0, 1.0);
    s.SetColorGainLimits(high, low, 1.0, 1.0, high, low);
    s.SetGainLimits(1.0, maxGain);
  }
  // I2C write transactions as (register, data, mode bits).
  struct Transaction {
    uint8_t reg;
    std::vector<uint8_t> data;
    uint8_t mode;
  };
  std::vector<Transaction> Transactions() const {
    std::vector<Transaction> out;
    for (const auto& t : this->camera.I2c()) {
      if (!t.read && !t.data.empty()) out.push_back({t.reg, t.data, t.mode});
    }
    return out;
  }
  // Bridge writes other than the I2C master's commands.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> FieldWrites() const {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
    for (const auto& w : this->BridgeWrites()) {
      if (w.first != kBridgeI2cCommandRegister) out.push_back(w);
    }
    return out;
  }
  size_t ReadTransactions() const {
    size_t n = 0;
    for (const auto& t : this->camera.I2c()) n += t.read ? 1 : 0;
    return n;
  }
  // Frames per second and exposure as the chip's registers make them.
  double ChipFrameRate() const { return 1.0 / chip.Physics().frameSeconds; }

  Model& chip;
};

// The mode bits of register 0x0F for a sensor write mode.
inline uint8_t ModeBits(ULONG writeMode) {
  return static_cast<uint8_t>(((writeMode >> 2) & 1) | (writeMode & 2) | ((((writeMode >> 1) | (writeMode >> 2)) & 1) << 2) |
                              ((writeMode & 1) << 3));
}

}  // namespace orbcam::test
