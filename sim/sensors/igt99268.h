// The IGT99268 image sensor on the bridge's I2C bus: device 0x3C, 256 eight-bit registers, ids
// 6 and 5 in 0x01/0x02, write-only pulse and control registers that read as 0, and status
// registers 0xA6 to 0xB4 that writes do not change. The line is 0x15:0x14 + 1 pixel clocks, the
// frame 0x17:0x16 + 1 lines; the pixel clock is the sensor clock times the multiplier of the
// code in 0xCE (0xA4 x1, 0xA5 x2, 0xA7 x4) over 4. The chip runs its own loops: with 0x8D bits
// 1:0 set it moves its exposure (up to the frame) and then its gain towards a mean luma of
// kTargetLuma, and with 0x65 bit 0 set it moves its red and blue gains until the frame is grey.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Igt99268Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x3C;
  static constexpr double kTargetLuma = 100;
  Igt99268Model();

  double PixelClock() const;
  uint32_t LineClocks() const { return ((Register(0x15) & 3) << 8 | Register(0x14)) + 1; }
  uint32_t FrameLines() const { return ((Register(0x17) & 0x0F) << 8 | Register(0x16)) + 1; }
  bool AutoExposure() const { return (Register(0x8D) & 3) == 3; }
  bool AutoWhiteBalance() const { return (Register(0x65) & 1) != 0; }
  // The chip's own exposure (lines) and gains.
  double ExposureLines() const { return exposureLines_; }
  double Gain() const { return gain_; }
  double RedGain() const { return red_; }
  double BlueGain() const { return blue_; }
  SensorPhysics Physics() const override;

 protected:
  uint16_t OnRead(uint8_t reg) override;
  void OnReset() override;

 private:
  void Observe(const double mean[3]) const;

  mutable double exposureLines_ = 256;
  mutable double gain_ = 1.0;
  mutable double red_ = 1.0;
  mutable double blue_ = 1.0;
};

}  // namespace sim
