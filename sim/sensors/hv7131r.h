// The HV7131R image sensor as the bridge's I2C bus sees it: device 0x11, 68 eight-bit
// registers, identification 0x02 in register 0x00.
#pragma once
#include <stdint.h>

#include "sim/bridge/i2c.h"

namespace sim {

class Hv7131rModel : public I2cRegisterDevice {
 public:
  static constexpr uint8_t kAddress = 0x11;
  static constexpr uint8_t kChipId = 0x02;

  Hv7131rModel();

  bool Mirrored() const { return (Register(0x01) & 0x02) != 0; }
  bool Flipped() const { return (Register(0x01) & 0x01) != 0; }
  bool Standby() const { return (Register(0x02) & 0x08) != 0; }
  uint32_t Exposure() const;         // pixel clocks, registers 0x25-0x27
  uint8_t GlobalGainCode() const { return static_cast<uint8_t>(Register(0x30)); }
  uint32_t HorizontalBlanking() const { return Register(0x20) * 256u + Register(0x21); }
  uint32_t VerticalBlanking() const { return Register(0x22) * 256u + Register(0x23); }
  // Pixel clocks of one frame: (hb + 642) x (vb + 484), plus 4 hb + 2048 with the frame
  // extension (register 0x01 bit 3); a longer exposure stretches the frame.
  uint64_t FrameClocks() const;
  // Pixel-clock divider exponent, register 0x01 bits 6:4.
  int ClockDividerExponent() const { return (Register(0x01) >> 4) & 7; }
};

}  // namespace sim
