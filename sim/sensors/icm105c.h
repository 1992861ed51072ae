// The ICM105C image sensor on the bridge's I2C bus: device 0x20, 166 eight-bit registers, chip id
// 0x90 in 0x83. Line length (0x0D:0x0C), frame length (0x0F:0x0E), exposure (0x1D:0x1C) and the
// colour gains (0x20 to 0x27) take effect when register 0x00 is written with bit 7 or bit 2 set.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Icm105cModel : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x20;
  Icm105cModel();

  double PixelClock() const { return SensorClockHz() / 2; }
  uint32_t LineClocks() const { return Wide(0x0C); }
  uint32_t FrameLines() const { return Wide(0x0E); }
  uint32_t ExposureLines() const { return Wide(0x1C); }
  // Gain codes in 256ths: green (0x21:0x20), red (0x23:0x22), blue (0x25:0x24).
  double GreenGain() const { return Wide(0x20) / 256.0; }
  double RedGain() const { return Wide(0x22) / 256.0; }
  double BlueGain() const { return Wide(0x24) / 256.0; }
  SensorPhysics Physics() const override;

 private:
  uint32_t Wide(uint8_t low) const { return Effective(low + 1) * 256u + Effective(low); }
};

}  // namespace sim
