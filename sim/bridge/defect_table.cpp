/*
 * Turns writes of the bridge's defect-table registers into a list of pixel coordinates through two
 * write hooks, added on construction and removed on destruction so that neither runs on a
 * destroyed table.
 */
#include "sim/bridge/defect_table.h"

namespace sim {

namespace {
constexpr uint16_t kFirstEntry = 0x40;
constexpr uint16_t kLastEntry = 0x7F;
constexpr uint16_t kClockControl = 0x17;
constexpr uint8_t kEepromEnableBit = 0x80;
}  // namespace

DefectTable::DefectTable(BridgeRegisterFile& bridge) : bridge_(bridge) {
  tableHook_ = bridge_.AddWriteHook(kLastEntry, kLastEntry, [this](uint16_t, uint8_t) {
    ++batches_;
    for (int k = 0; k < 16; ++k) {
      // Entry k starts at 0x40 + 4k, so entry 15 starts at 0x7C and the sixteen entries cover
      // exactly 0x40-0x7F.
      const uint16_t reg = static_cast<uint16_t>(kFirstEntry + 4 * k);
      // Only the low 3 bits of the high register count: a low byte of 0x65 with a high byte of
      // 0x09 gives 0x165, column 357.
      const uint16_t x = static_cast<uint16_t>(bridge_.Stored(reg) | ((bridge_.Stored(reg + 1) & 7) << 8));
      const uint16_t y = static_cast<uint16_t>(bridge_.Stored(reg + 2) | ((bridge_.Stored(reg + 3) & 7) << 8));
      pixels_.emplace_back(x, y);
    }
  });
  enableHook_ = bridge_.AddWriteHook(kClockControl, kClockControl, [this](uint16_t, uint8_t value) {
    // Only a write with bit 7 clear resets; writing it set leaves the collected pixels and the
    // batch count as they are.
    if ((value & kEepromEnableBit) == 0) {
      pixels_.clear();
      batches_ = 0;
    }
  });
}

DefectTable::~DefectTable() {
  bridge_.RemoveWriteHook(tableHook_);
  bridge_.RemoveWriteHook(enableHook_);
}

std::vector<std::pair<uint16_t, uint16_t>> DefectTable::Pixels() const { return pixels_; }
size_t DefectTable::Batches() const { return batches_; }

}  // namespace sim
