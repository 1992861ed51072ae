#include "sim/sensors/hv7131r.h"

namespace sim {

Hv7131rModel::Hv7131rModel() : I2cRegisterDevice(kAddress) { SetReadOnly(0x00, kChipId); }

uint32_t Hv7131rModel::Exposure() const {
  return (Register(0x25) << 16) | (Register(0x26) << 8) | Register(0x27);
}

uint64_t Hv7131rModel::FrameClocks() const {
  const uint64_t hb = HorizontalBlanking(), vb = VerticalBlanking();
  uint64_t frame = (hb + 642) * (vb + 484);
  if (Register(0x01) & 0x08) frame += 4 * hb + 2048;
  const uint64_t exposure = Exposure();
  return exposure < frame ? frame : (hb + 642) * vb + exposure;
}

}  // namespace sim
