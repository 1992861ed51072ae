/*
 * Fills two banks of luma and chroma tables from register writes, each time into the bank that
 * register 0x18 bit 6 does not select.
 */
#include "sim/bridge/quant_tables.h"

namespace sim {

namespace {
constexpr uint16_t kOutputControl = 0x18;
constexpr uint8_t kBankBit = 0x40;
constexpr uint16_t kFirstTable = 0x100;
constexpr uint16_t kLastTable = 0x17F;
}  // namespace

QuantTableBanks::QuantTableBanks(BridgeRegisterFile& bridge) : bridge_(bridge) {
  hook_ = bridge_.AddWriteHook(kFirstTable, kLastTable, [this](uint16_t reg, uint8_t value) {
    // When bit 6 is set, bank 1 encodes, so bank 0 is the one that loads.
    const int idle = (bridge_.Stored(kOutputControl) & kBankBit) ? 0 : 1;
    const int offset = reg - kFirstTable;
    // Register 0x145 gives offset 69: chroma (69 / 64 = 1), entry 5.
    tables_[idle][offset / 64][offset % 64] = value;
  });
}

QuantTableBanks::~QuantTableBanks() { bridge_.RemoveWriteHook(hook_); }

int QuantTableBanks::ActiveBank() const { return (bridge_.Stored(kOutputControl) & kBankBit) ? 1 : 0; }

std::array<uint8_t, 64> QuantTableBanks::Table(int bank, bool chroma) const {
  // Only the low bit of bank counts, so any int names one of the two banks.
  return tables_[bank & 1][chroma ? 1 : 0];
}

}  // namespace sim
