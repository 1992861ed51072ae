// The HV7131GP image sensor on the bridge's I2C bus: device 0x11, 159 eight-bit registers,
// identification 0x40 in register 0x00, standby in register 0x02 bit 4; exposure in pixel clocks
// of the bridge's sensor clock divided by 2 to the power (register 0x02 bits 2:0) + 1.
#pragma once
#include <stdint.h>

#include "sim/sensors/sensor_model.h"

namespace sim {

class Hv7131gpModel : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x11;
  static constexpr uint8_t kChipId = 0x40;
  static constexpr int kRegisterCount = 159;

  Hv7131gpModel();

  double PixelClockHz() const { return SensorClockHz() / static_cast<double>(2u << (Register(0x02) & 7)); }
  uint32_t Exposure() const { return (Register(0x63) << 16) | (Register(0x64) << 8) | Register(0x65); }
  uint32_t HorizontalBlanking() const { return Register(0x10) * 256u + Register(0x11); }
  uint32_t VerticalBlanking() const { return Register(0x12) * 256u + Register(0x13); }
  // Pixel clocks of one frame, (hb + 642) x (vb + 484); a longer exposure stretches the frame to
  // (hb + 642) x vb + exposure.
  uint64_t FrameClocks() const;
  // Global gain 0.5 + code / 16 (0x17), colour gains 0.5 + code / 32 (0x14-0x16), mirror
  // 0x01 bit 3, flip 0x01 bit 2.
  SensorPhysics Physics() const override;
};

}  // namespace sim
