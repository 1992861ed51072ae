// The I2C bus behind the simulated bridge: the device interface and a generic register-file
// device that sensor and EEPROM models build on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <bitset>

namespace sim {

// A device on the bridge's I2C bus. The bridge calls it with its own lock held.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // True when the device acknowledges the 7-bit address.
  virtual bool Answers(uint8_t address) const = 0;
  // A write transaction: bytes[0] is the register address, the rest are data. False: NACK.
  virtual bool Write(uint8_t address, const uint8_t* bytes, size_t count) = 0;
  // A read transaction of `count` bytes from the current register address. False: NACK.
  virtual bool Read(uint8_t address, uint8_t* bytes, size_t count) = 0;
};

// A device with 256 registers of one or two bytes (sent high byte first) at one address.
// A write sets the register pointer from its first byte and stores its data in consecutive
// registers from there, leaving the pointer at that first register (so a read that follows
// starts there); a read returns registers from the pointer on and advances it. Read-only
// registers (chip ids) ignore writes. Derived models react to writes and compute reads.
class I2cRegisterDevice : public I2cDevice {
 public:
  explicit I2cRegisterDevice(uint8_t address, int bytesPerRegister = 1);

  bool Answers(uint8_t address) const override { return address == address_; }
  bool Write(uint8_t address, const uint8_t* bytes, size_t count) override;
  bool Read(uint8_t address, uint8_t* bytes, size_t count) override;

  uint8_t Address() const { return address_; }
  // Direct access for set-up and checks (no hooks run).
  uint16_t Register(uint8_t reg) const { return registers_[reg]; }
  void SetRegister(uint8_t reg, uint16_t value) { registers_[reg] = value; }
  // A chip-id register: its value, and writes leave it alone.
  void SetReadOnly(uint8_t reg, uint16_t value);
  uint8_t Pointer() const { return pointer_; }

 protected:
  // Called after a write stored `value` in `reg`.
  virtual void OnWrite(uint8_t reg, uint16_t value) {}
  // The value a read returns; the stored value unless a model computes it.
  virtual uint16_t OnRead(uint8_t reg) { return registers_[reg]; }

 private:
  uint8_t address_;
  int width_;
  uint8_t pointer_ = 0;
  std::array<uint16_t, 256> registers_{};
  std::bitset<256> readOnly_;
};

}  // namespace sim
