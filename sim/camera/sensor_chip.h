// A sensor on the simulated bridge's I2C bus: its register file with the chip-id registers of
// its model. As on the serial camera control bus, a read starts at the register address of the
// last write, so a write of an address and one data byte followed by a two-byte read returns
// that register and the next one.
#pragma once
#include "sim/bridge/i2c.h"
#include "sim/camera/camera_models.h"

namespace sim {

class SensorChip : public I2cRegisterDevice {
 public:
  explicit SensorChip(const SensorModel& model);

  bool Write(uint8_t address, const uint8_t* bytes, size_t count) override;
  const SensorModel& Model() const { return model_; }

 private:
  const SensorModel& model_;
};

}  // namespace sim
