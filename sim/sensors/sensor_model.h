// What every simulated image sensor has in common: a register file on the bridge's I2C bus with
// reset defaults, read-only bits and chip ids, soft reset and standby, register pages, latched
// registers, and what its registers mean physically. The video source renders the scene through
// SensorPhysics, so a control loop sees the picture its register writes would give on a real chip.
#pragma once
#include <stdint.h>

#include <array>
#include <bitset>
#include <functional>
#include <map>

#include "sim/bridge/i2c.h"

namespace sim {

// The physical state a sensor's registers describe at this moment.
struct SensorPhysics {
  double exposureSeconds = 0.01;  // integration time of one frame
  double analogGain = 1.0;        // global gain, 1.0 = unity
  double redGain = 1.0;           // colour-channel gains on top of the global gain
  double greenGain = 1.0;
  double blueGain = 1.0;
  double frameSeconds = 1.0 / 30; // time from one frame start to the next
  bool mirrored = false;
  bool flipped = false;
  bool standby = false;
  // For a chip that runs its own exposure or colour loop: told each frame's mean red, green and
  // blue as the chip sensed them (0 to 255), after the frame is exposed.
  std::function<void(const double mean[3])> observe;
};

// One register's reset value and the bits a write cannot change.
struct SensorRegisterDefault {
  uint8_t reg;
  uint16_t value;
  uint16_t readOnlyMask;  // 0xFFFF: a chip-id register
};

// Bits of one register (mask 0: the chip has no such bits).
struct SensorBits {
  uint8_t reg;
  uint16_t mask;
};

// How a chip's register file behaves: its reset values and read-only bits, the bits whose
// write resets the chip, its standby bits and the register that selects a page (-1: none).
struct SimSensorSpec {
  uint8_t address;
  int bytesPerRegister;
  const SensorRegisterDefault* defaults;
  size_t defaultCount;
  SensorBits softReset;
  SensorBits standby;
  int pageRegister = -1;  // its reset value is the page at reset
};

// The sensor clock the bridge gives: register 0x01 bit 6 selects 48 MHz (else 24 MHz), register
// 0x17 bits 4:0 divide it; a divider of 0 gives 48 MHz.
uint32_t BridgeSensorClockHz(uint8_t control01, uint8_t clock17);

class SimSensor : public I2cRegisterDevice {
 public:
  SimSensor(uint8_t address, int bytesPerRegister) : I2cRegisterDevice(address, bytesPerRegister) {}
  // A chip that behaves as its SimSensorSpec says; it starts at its reset values.
  explicit SimSensor(const SimSensorSpec& spec);

  // Registers at their reset values (the chip after power-on or a soft reset), on the page the
  // page register's reset value selects (0 without one).
  virtual void Reset();
  // Exposure, gains, timing and orientation as the registers set them now.
  virtual SensorPhysics Physics() const = 0;

  bool Standby() const { return spec_.standby.mask != 0 && (Register(spec_.standby.reg) & spec_.standby.mask) != 0; }
  int Page() const { return page_; }
  // A register of a page, selected or not (a page never selected holds its chip-id bits only).
  uint16_t PageRegister(int page, uint8_t reg) const;
  // Soft resets since construction.
  int ResetCount() const { return resets_; }

  // Registers that take a written value only when the latch bits are written: until then the
  // chip works with the value before (Effective), while a read returns the written one.
  void SetLatch(SensorBits trigger, std::initializer_list<uint8_t> latched);
  uint16_t Effective(uint8_t reg) const { return latched_.test(reg) ? effective_[reg] : Register(reg); }

  // The sensor clock the chip runs on (the bridge's); 24 MHz until a source is set.
  void SetSensorClock(std::function<uint32_t()> clock) { clock_ = std::move(clock); }
  double SensorClockHz() const { return clock_ ? clock_() : 24000000.0; }

 protected:
  // Keeps the read-only bits, runs a soft reset, switches pages and latches; models that react
  // to more call this first.
  void OnWrite(uint8_t reg, uint16_t value) override;
  // Runs after every reset, for what a model sets up besides the defaults.
  virtual void OnReset() {}
  // A reset value a model sets besides its table (takes effect at the next reset).
  void SetResetValue(uint8_t reg, uint16_t value, uint16_t readOnlyMask = 0) {
    resetValue_[reg] = value;
    readOnly_[reg] = readOnlyMask;
  }

 private:
  void SelectPage(int page);

  SimSensorSpec spec_{};
  std::array<uint16_t, 256> resetValue_{};
  std::array<uint16_t, 256> readOnly_{};
  std::map<int, std::array<uint16_t, 256>> pages_;
  int page_ = 0;
  int resets_ = 0;
  SensorBits latchTrigger_{0, 0};
  std::bitset<256> latched_;
  std::array<uint16_t, 256> effective_{};
  std::function<uint32_t()> clock_;
};

}  // namespace sim
