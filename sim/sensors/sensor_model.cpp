/*
 * Implements the shared register-file behaviour. The constructor loads the reset table and resets
 * the chip, and Reset restores all 256 registers. OnWrite filters every write through the
 * read-only masks, then handles soft reset, page switching and latch strobes in that order.
 * Inactive pages are saved in pages_ by page number, while the selected page lives in the device's
 * registers.
 */
#include "sim/sensors/sensor_model.h"

namespace sim {

uint32_t BridgeSensorClockHz(uint8_t control01, uint8_t clock17) {
  const uint32_t divider = clock17 & 0x1F;
  if (divider == 0) return 48000000;
  // For example, 0x01 bit 6 set with a divider of 2 gives 24 MHz, and bit 6 clear with 3 gives 8
  // MHz.
  return ((control01 & 0x40) ? 48000000u : 24000000u) / divider;
}

SimSensor::SimSensor(const SimSensorSpec& spec) : I2cRegisterDevice(spec.address, spec.bytesPerRegister), spec_(spec) {
  for (size_t i = 0; i < spec.defaultCount; ++i) {
    resetValue_[spec.defaults[i].reg] = spec.defaults[i].value;
    readOnly_[spec.defaults[i].reg] = spec.defaults[i].readOnlyMask;
  }
  // Inside the base constructor this reaches only SimSensor's empty OnReset. resets_ is then
  // zeroed so the construction reset is not counted.
  SimSensor::Reset();
  resets_ = 0;
}

void SimSensor::Reset() {
  pages_.clear();
  page_ = spec_.pageRegister >= 0 ? resetValue_[spec_.pageRegister] : 0;
  for (int r = 0; r < 256; ++r) {
    SetRegister(static_cast<uint8_t>(r), resetValue_[r]);
    // Latched registers lose any written value still waiting for its strobe.
    effective_[r] = resetValue_[r];
  }
  ++resets_;
  OnReset();
}

void SimSensor::SetLatch(SensorBits trigger, std::initializer_list<uint8_t> latched) {
  latchTrigger_ = trigger;
  latched_.reset();
  for (uint8_t reg : latched) {
    latched_.set(reg);
    effective_[reg] = Register(reg);
  }
}

void SimSensor::SelectPage(int page) {
  if (page == page_) return;
  // The outgoing page is saved with its page register included; a page never selected gets only
  // the read-only bits of the reset values.
  std::array<uint16_t, 256>& saved = pages_[page_];
  for (int r = 0; r < 256; ++r) saved[r] = Register(static_cast<uint8_t>(r));
  const auto next = pages_.find(page);
  for (int r = 0; r < 256; ++r) {
    if (r == spec_.pageRegister) continue;
    SetRegister(static_cast<uint8_t>(r), next != pages_.end() ? next->second[r] : resetValue_[r] & readOnly_[r]);
  }
  page_ = page;
}

uint16_t SimSensor::PageRegister(int page, uint8_t reg) const {
  if (page == page_) return Register(reg);
  const auto saved = pages_.find(page);
  return saved != pages_.end() ? saved->second[reg] : static_cast<uint16_t>(resetValue_[reg] & readOnly_[reg]);
}

void SimSensor::OnWrite(uint8_t reg, uint16_t value) {
  // For example, with reset value 0x00 and mask 0xC0, a written 0xFF is kept as 0x3F.
  const uint16_t kept = static_cast<uint16_t>((value & ~readOnly_[reg]) | (resetValue_[reg] & readOnly_[reg]));
  SetRegister(reg, kept);
  if (spec_.softReset.mask != 0 && reg == spec_.softReset.reg && (kept & spec_.softReset.mask) != 0) {
    Reset();
    // Reset has already restored every register, so page and latch handling are skipped.
    return;
  }
  if (spec_.pageRegister == reg) SelectPage(kept);
  if (latchTrigger_.mask != 0 && reg == latchTrigger_.reg && (kept & latchTrigger_.mask) != 0) {
    for (int r = 0; r < 256; ++r) {
      if (latched_.test(r)) effective_[r] = Register(static_cast<uint8_t>(r));
    }
  }
}

}  // namespace sim
