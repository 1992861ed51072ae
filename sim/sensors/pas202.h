// The PAS202 image sensor on the bridge's I2C bus: device 0x40, 25 eight-bit registers, chip ids
// 0x01 in 0x00 and 0x70 in 0x01. Registers 0x03 to 0x10 take a written value only when register
// 0x11 bit 0 is written 1 (the update strobe). The exposure is the frame's lines minus an offset
// from the frame's end.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Pas202Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x40;
  Pas202Model();

  // The sensor clock over the divider of 0x02 bits 5:0 (0 counts as 1).
  double PixelClock() const;
  uint32_t LineClocks() const { return 644 + 2u * Effective(0x03); }
  // Frame lines minus 1: 0x04 bits 13:6, 0x05 bits 5:0.
  uint32_t FrameLastLine() const { return Effective(0x04) * 64u + (Effective(0x05) & 0x3F); }
  uint32_t FrameLines() const { return FrameLastLine() + 1; }
  uint32_t Offset() const { return Effective(0x0F) * 2u + (Effective(0x0E) & 1); }
  uint32_t ExposureLines() const { return FrameLastLine() > Offset() ? FrameLastLine() - Offset() : 0; }
  // Eighths above 1.0: global gain 0x10 bits 4:0, blue 0x07, green 0x08, red 0x09 bits 3:0.
  double GlobalGain() const { return 1.0 + (Effective(0x10) & 0x1F) / 8.0; }
  double ChannelGain(uint8_t reg) const { return 1.0 + (Effective(reg) & 0x0F) / 8.0; }
  SensorPhysics Physics() const override;
};

}  // namespace sim
