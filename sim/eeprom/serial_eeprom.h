// The serial EEPROM on the bridge's I2C bus: three 256-byte pages at devices 0x50, 0x51 and
// 0x52 (the low bits of the device address are the high address bits). One address counter
// serves all pages; it wraps inside its page, so a reader that knows only device 0x50 and
// 8-bit addresses sees the first page, and a reader that uses all three devices sees the
// whole image.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "sim/bridge/i2c.h"

namespace sim {

class SerialEepromModel : public I2cDevice {
 public:
  static constexpr uint8_t kFirstAddress = 0x50;
  static constexpr int kPages = 3;
  static constexpr size_t kBytes = 256 * kPages;

  // A camera's image: signature 01 12 23 34 and the given defect pixels (column, row).
  static std::vector<uint8_t> Image(const std::vector<std::pair<uint16_t, uint16_t>>& defects);
  // The image a camera ships with: a short defect list.
  SerialEepromModel();
  explicit SerialEepromModel(const std::vector<uint8_t>& image);

  bool Answers(uint8_t address) const override;
  bool Write(uint8_t address, const uint8_t* bytes, size_t count) override;
  bool Read(uint8_t address, uint8_t* bytes, size_t count) override;

  // Unwritten bytes read 0xFF.
  void Load(const std::vector<uint8_t>& image);
  uint8_t Byte(size_t offset) const { return offset < kBytes ? bytes_[offset] : 0xFF; }
  // A part that is not fitted answers no address.
  void SetPresent(bool present) { present_ = present; }

 private:
  std::vector<uint8_t> bytes_;
  size_t counter_ = 0;
  bool present_ = true;
};

}  // namespace sim
