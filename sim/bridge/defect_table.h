// The bridge's defect-pixel table: each write of register 0x7F takes the sixteen entries of
// registers 0x40-0x7F (11-bit column, 11-bit row, little-endian, four registers an entry) into
// the list of pixels the bridge conceals. The bridge is told no count: every entry of a batch is
// taken, also those past the end of the driver's list, whatever they hold.
// Writing the EEPROM-enable bit (0x17 bit 7) as 0 starts a new upload: the list empties.
#pragma once
#include <stdint.h>

#include <utility>
#include <vector>

#include "sim/bridge/bridge_registers.h"

namespace sim {

class DefectTable {
 public:
  explicit DefectTable(BridgeRegisterFile& bridge);
  ~DefectTable();
  DefectTable(const DefectTable&) = delete;
  DefectTable& operator=(const DefectTable&) = delete;

  std::vector<std::pair<uint16_t, uint16_t>> Pixels() const;
  size_t Batches() const;

 private:
  BridgeRegisterFile& bridge_;
  int tableHook_;
  int enableHook_;
  std::vector<std::pair<uint16_t, uint16_t>> pixels_;
  size_t batches_ = 0;
};

}  // namespace sim
