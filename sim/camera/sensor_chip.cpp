#include "sim/camera/sensor_chip.h"

namespace sim {

SensorChip::SensorChip(const SensorModel& model)
    : I2cRegisterDevice(model.i2cAddress, model.wordRegisters ? 2 : 1), model_(model) {
  for (size_t i = 0; i < model.idCount; ++i) SetReadOnly(model.ids[i].reg, model.ids[i].value);
}

bool SensorChip::Write(uint8_t address, const uint8_t* bytes, size_t count) {
  if (!I2cRegisterDevice::Write(address, bytes, count)) return false;
  // The next read starts at the written register address, not after the data.
  return count <= 1 || I2cRegisterDevice::Write(address, bytes, 1);
}

}  // namespace sim
