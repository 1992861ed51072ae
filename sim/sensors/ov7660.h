// The OV7660 image sensor: the OV7670's design with 166 registers and ids 0x76 0x60, in two
// variants told apart by the reset value of register 0x29 (0x10 on the plain chip).
#pragma once
#include "sim/sensors/ov7670.h"

namespace sim {

class Ov7660Model : public Ov7670Model {
 public:
  static constexpr uint8_t kPlainVariantValue = 0x10;
  static constexpr uint8_t kAltVariantValue = 0x00;

  explicit Ov7660Model(bool altVariant = false);
  bool AltVariant() const { return alt_; }
  // After each reset register 0x29 reads 0 for this many reads before it shows its value.
  void SetVariantSettleReads(int reads) { settleReads_ = settleLeft_ = reads; }
  int VariantReads() const { return variantReads_; }

 protected:
  uint16_t OnRead(uint8_t reg) override;
  void OnReset() override { settleLeft_ = settleReads_; }

 private:
  bool alt_;
  int settleReads_ = 0;
  int settleLeft_ = 0;
  int variantReads_ = 0;
};

}  // namespace sim
