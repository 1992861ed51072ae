/*
 * Models the HV7131R without a default table: the constructor and Reset clear registers 1 to 255
 * and pin 0x00 read-only at the chip id. Hv7131FrameClocks is shared with the HV7131GP model.
 * Physics divides clock counts by the pixel clock, which is the input clock set through
 * SetInputClock, divided down.
 */
#include "sim/sensors/hv7131r.h"

namespace sim {

Hv7131rModel::Hv7131rModel() : SimSensor(kAddress, 1) { Reset(); }

void Hv7131rModel::Reset() {
  for (int reg = 1; reg < 256; ++reg) SetRegister(static_cast<uint8_t>(reg), 0);
  SetReadOnly(0x00, kChipId);
}

uint32_t Hv7131rModel::Exposure() const {
  return (Register(0x25) << 16) | (Register(0x26) << 8) | Register(0x27);
}

uint64_t Hv7131FrameClocks(uint64_t hb, uint64_t vb, uint64_t extension, uint64_t exposure) {
  const uint64_t frame = (hb + 642) * (vb + 484) + extension;
  // With hb 0 and vb 0 the frame is 642 x 484 = 310728 clocks, and an exposure of 400000 stretches
  // it to 642 x 0 + 400000 = 400000.
  return exposure < frame ? frame : (hb + 642) * vb + exposure;
}

uint64_t Hv7131rModel::FrameClocks() const {
  const uint64_t hb = HorizontalBlanking();
  // The extension is added only while 0x01 bit 3 is set; with hb 0 it is 2048 clocks.
  return Hv7131FrameClocks(hb, VerticalBlanking(), (Register(0x01) & 0x08) ? 4 * hb + 2048 : 0, Exposure());
}

SensorPhysics Hv7131rModel::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClockHz();
  p.exposureSeconds = Exposure() / pclk;
  p.frameSeconds = static_cast<double>(FrameClocks()) / pclk;
  p.analogGain = 0.5 + GlobalGainCode() / 16.0;
  p.redGain = 0.5 + (Register(0x31) & 0x3F) / 32.0;
  p.greenGain = 0.5 + (Register(0x32) & 0x3F) / 32.0;
  p.blueGain = 0.5 + (Register(0x33) & 0x3F) / 32.0;
  p.mirrored = Mirrored();
  p.flipped = Flipped();
  p.standby = Standby();
  return p;
}

}  // namespace sim
