/*
 * Implements the generic register device. A write sets the pointer and stores whole registers from
 * there, and a read streams registers from the pointer onward.
 */
#include "sim/bridge/i2c.h"

namespace sim {

// Any width other than 2 is taken as one byte per register.
I2cRegisterDevice::I2cRegisterDevice(uint8_t address, int bytesPerRegister)
    : address_(address), width_(bytesPerRegister == 2 ? 2 : 1) {}

void I2cRegisterDevice::SetReadOnly(uint8_t reg, uint16_t value) {
  registers_[reg] = value;
  readOnly_.set(reg);
}

bool I2cRegisterDevice::Write(uint8_t address, const uint8_t* bytes, size_t count) {
  if (!Answers(address) || count == 0) return false;
  pointer_ = bytes[0];
  uint8_t reg = pointer_;
  // A trailing partial register is dropped: with two-byte registers and count 4, bytes 1-2 are
  // stored and byte 3 is ignored. reg wraps from 0xFF to 0x00.
  for (size_t i = 1; i + width_ <= count; i += width_, ++reg) {
    const uint16_t value = width_ == 2 ? static_cast<uint16_t>((bytes[i] << 8) | bytes[i + 1]) : bytes[i];
    // A read-only register keeps its value and gets no OnWrite, but the next data still goes to
    // the following register.
    if (readOnly_.test(reg)) continue;
    registers_[reg] = value;
    OnWrite(reg, value);
  }
  return true;
}

bool I2cRegisterDevice::Read(uint8_t address, uint8_t* bytes, size_t count) {
  if (!Answers(address)) return false;
  for (size_t i = 0; i < count;) {
    const uint16_t value = OnRead(pointer_++);
    if (width_ == 2) {
      bytes[i++] = static_cast<uint8_t>(value >> 8);
      // An odd count ends with only the high byte of the last register, which the pointer has
      // already passed.
      if (i < count) bytes[i++] = static_cast<uint8_t>(value);
    } else {
      bytes[i++] = static_cast<uint8_t>(value);
    }
  }
  return true;
}

}  // namespace sim
