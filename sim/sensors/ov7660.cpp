#include "sim/sensors/ov7660.h"

namespace sim {

namespace {
constexpr uint8_t kVersionRegister = 0x0B;
constexpr uint8_t kVariantRegister = 0x29;
}  // namespace

// The OV7670's reset values with this chip's version and variant.
Ov7660Model::Ov7660Model(bool altVariant) : alt_(altVariant) {
  SetResetValue(kVersionRegister, 0x60, 0xFF);
  SetResetValue(kVariantRegister, altVariant ? kAltVariantValue : kPlainVariantValue);
  Reset();
}

uint16_t Ov7660Model::OnRead(uint8_t reg) {
  if (reg != kVariantRegister) return Ov7670Model::OnRead(reg);
  ++variantReads_;
  if (settleLeft_ > 0) {
    --settleLeft_;
    return 0;
  }
  return Register(reg);
}

}  // namespace sim
