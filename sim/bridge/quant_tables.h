// The bridge's two quantisation-table banks. Registers 0x100-0x13F (luma) and 0x140-0x17F
// (chroma) load the bank the encoder does not use; register 0x18 bit 6 selects the bank it
// encodes with.
#pragma once
#include <stdint.h>

#include <array>

#include "sim/bridge/bridge_registers.h"

namespace sim {

class QuantTableBanks {
 public:
  explicit QuantTableBanks(BridgeRegisterFile& bridge);
  ~QuantTableBanks();
  QuantTableBanks(const QuantTableBanks&) = delete;
  QuantTableBanks& operator=(const QuantTableBanks&) = delete;

  int ActiveBank() const;
  // Table of a bank: chroma false for luma.
  std::array<uint8_t, 64> Table(int bank, bool chroma) const;

 private:
  BridgeRegisterFile& bridge_;
  int hook_;
  std::array<std::array<std::array<uint8_t, 64>, 2>, 2> tables_{};
};

}  // namespace sim
