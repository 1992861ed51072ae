// Initial sequences as tables of field = value rows, turned into the writes they must produce by
// a plain model of a sensor's field map and register shadow, and compared write by write with
// what the class sent; the bridge's bring-up lists are compared request by request.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "control/bridge_chip.h"
#include "tests/control/test_camera.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {

// The names the tables are written in.
namespace tables {

enum Access : uint8_t { kRead, kWrite, kReadWrite };

// Consecutive fields on consecutive registers with the same bits.
struct MapRun {
  uint16_t field;
  uint16_t reg;
  uint16_t count;
  uint8_t shift;
  uint8_t width;
  Access access;
};

// One row of a sequence: a single field write, fields first to last := value added to the list
// being gathered, or the gathered list sent as one range write.
enum class StepKind : uint8_t { kWrite, kAdd, kSend };
struct InitStep {
  StepKind kind;
  uint16_t first, last;
  uint16_t value;
};
constexpr InitStep W(uint16_t field, uint16_t value) { return {StepKind::kWrite, field, field, value}; }
constexpr InitStep L(uint16_t field, uint16_t value) { return {StepKind::kAdd, field, field, value}; }
constexpr InitStep L(uint16_t first, uint16_t last, uint16_t value) { return {StepKind::kAdd, first, last, value}; }
constexpr InitStep Send() { return {StepKind::kSend, 0, 0, 0}; }

}  // namespace tables
using namespace tables;

// An I2C write transaction and the table row that makes it.
struct ExpectedWrite {
  uint8_t reg;
  std::vector<uint8_t> data;
  uint8_t mode;
  size_t row;
};

// The field map and register shadow of an 8-bit sensor: a single write composes a writable field
// and sends its register; a list composes into a copy of the shadow and sends the registers from
// the lowest to the highest touched, four data bytes a transaction; the writable fields of the
// registers sent then take the bytes sent.
class SensorShadowModel {
 public:
  template <size_t N>
  SensorShadowModel(const MapRun (&runs)[N], size_t registers) : shadow_(registers, 0) {
    for (const MapRun& run : runs) {
      for (uint16_t k = 0; k < run.count; ++k) {
        if (rows_.size() <= size_t(run.field + k)) rows_.resize(run.field + k + 1);
        rows_[run.field + k] = Row{int(run.reg + k), run.shift, run.width, run.access};
      }
    }
  }

  // Registers read back from the chip from `first` on: every field takes its bits of the byte read.
  void Seed(int first, const std::vector<uint8_t>& bytes) {
    for (const Row& r : rows_) {
      if (r.reg >= first && r.reg < first + int(bytes.size())) Compose(shadow_[r.reg], r, bytes[r.reg - first] >> r.shift);
    }
  }

  template <size_t N>
  std::vector<ExpectedWrite> Run(const InitStep (&steps)[N], uint8_t mode = 0) {
    return Run(steps, N, mode);
  }
  std::vector<ExpectedWrite> Run(const std::vector<InitStep>& steps, uint8_t mode = 0) {
    return Run(steps.data(), steps.size(), mode);
  }
  std::vector<ExpectedWrite> Run(const InitStep* steps, size_t N, uint8_t mode) {
    std::vector<ExpectedWrite> out;
    std::vector<uint16_t> copy;
    int low = INT32_MAX, high = -1;
    for (size_t i = 0; i < N; ++i) {
      const InitStep& s = steps[i];
      if (s.kind == StepKind::kWrite) {
        const Row& row = At(s.first);
        if (row.access != kRead) Compose(shadow_[row.reg], row, s.value);
        Send(row.reg, {shadow_[row.reg]}, mode, i, out);
      } else if (s.kind == StepKind::kAdd) {
        if (copy.empty()) copy = shadow_;
        for (uint16_t f = s.first; f <= s.last; ++f) {
          const Row& row = At(f);
          Compose(copy[row.reg], row, s.value);
          low = std::min(low, row.reg);
          high = std::max(high, row.reg);
        }
      } else {
        Send(low, std::vector<uint16_t>(copy.begin() + low, copy.begin() + high + 1), mode, i, out);
        copy.clear();
        low = INT32_MAX;
        high = -1;
      }
    }
    return out;
  }

 private:
  struct Row {
    int reg = -1;
    uint8_t shift = 0, width = 0;
    Access access = kRead;
  };
  const Row& At(size_t field) const {
    static const Row kNone;
    EXPECT_TRUE(field < rows_.size() && rows_[field].reg >= 0) << "field " << field << " is not in the map";
    return field < rows_.size() && rows_[field].reg >= 0 ? rows_[field] : kNone;
  }
  static void Compose(uint16_t& reg, const Row& row, unsigned value) {
    const unsigned mask = (1u << row.width) - 1;
    reg = uint16_t((reg & ~(mask << row.shift)) | ((value & mask) << row.shift));
  }
  void Send(int first, const std::vector<uint16_t>& values, uint8_t mode, size_t row,
            std::vector<ExpectedWrite>& out) {
    if (first < 0) return;
    for (size_t i = 0; i < values.size(); i += 4) {
      ExpectedWrite w{uint8_t(first + i), {}, mode, row};
      for (size_t k = i; k < values.size() && k < i + 4; ++k) w.data.push_back(uint8_t(values[k]));
      out.push_back(w);
    }
    for (const Row& r : rows_) {
      if (r.reg >= first && r.reg < first + int(values.size()) && r.access != kRead) {
        Compose(shadow_[r.reg], r, values[r.reg - first] >> r.shift);
      }
    }
  }

  std::vector<Row> rows_;
  std::vector<uint16_t> shadow_;
};

inline std::string Hex(unsigned reg, const std::vector<uint8_t>& data) {
  std::ostringstream s;
  s << std::hex << "0x" << reg << " :=";
  for (uint8_t b : data) s << " 0x" << unsigned(b);
  return s.str();
}

// The I2C writes sent (register, data, mode bits) against the model's: the first write that
// differs is reported with the table row that should have made it.
template <class Transaction>
void ExpectWrites(const std::vector<Transaction>& sent, const std::vector<ExpectedWrite>& expected) {
  const size_t n = std::min(sent.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    const ExpectedWrite& e = expected[i];
    if (sent[i].reg != e.reg || sent[i].data != e.data || sent[i].mode != e.mode) {
      ADD_FAILURE() << "write " << i << " (table row " << e.row << "): expected " << Hex(e.reg, e.data) << " mode "
                    << unsigned(e.mode) << ", sent " << Hex(sent[i].reg, sent[i].data) << " mode "
                    << unsigned(sent[i].mode);
      return;
    }
  }
  if (sent.size() > n) ADD_FAILURE() << "an extra write " << n << ": " << Hex(sent[n].reg, sent[n].data);
  if (expected.size() > n) {
    ADD_FAILURE() << "write " << n << " (table row " << expected[n].row << ") missing: "
                  << Hex(expected[n].reg, expected[n].data);
  }
}

// The bridge's bring-up lists: one register request per list, from the lowest to the highest
// register of the list's fields, every field holding its value in the bytes sent and in the
// bridge's map afterwards. Field positions are the bridge map's.
inline void ExpectBridgeLists(const BridgeChip& bridge, const std::vector<RegisterRequest>& writes,
                              const std::vector<InitStep>& lists) {
  size_t request = 0, begin = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].kind != StepKind::kSend) continue;
    int low = INT32_MAX, high = -1;
    for (size_t k = begin; k < i; ++k) {
      for (uint16_t f = lists[k].first; f <= lists[k].last; ++f) {
        low = std::min(low, int(bridge.Map().Row(f).reg));
        high = std::max(high, int(bridge.Map().Row(f).reg));
      }
    }
    if (request >= writes.size()) {
      ADD_FAILURE() << "list ending at row " << i << " was not sent";
      return;
    }
    const RegisterRequest& w = writes[request++];
    EXPECT_EQ(w.first, low) << "list ending at row " << i;
    EXPECT_EQ(w.bytes.size(), size_t(high - low + 1)) << "list ending at row " << i;
    for (size_t k = begin; k < i; ++k) {
      for (uint16_t f = lists[k].first; f <= lists[k].last; ++f) {
        const RegisterField& row = bridge.Map().Row(f);
        const unsigned mask = (1u << row.width) - 1;
        const size_t at = row.reg - w.first;
        const unsigned sentValue = at < w.bytes.size() ? (w.bytes[at] >> row.shift) & mask : ~0u;
        EXPECT_EQ(sentValue, lists[k].value & mask) << "bridge field " << f << " (row " << k << ")";
        // The map keeps the value of the last list that names the field.
        bool namedLater = false;
        for (size_t later = i + 1; later < lists.size(); ++later) {
          namedLater = namedLater || (lists[later].kind == StepKind::kAdd && lists[later].first <= f && f <= lists[later].last);
        }
        if (!namedLater) {
          EXPECT_EQ(bridge.CachedField(f), lists[k].value & mask) << "bridge field " << f << " (row " << k << ")";
        }
      }
    }
    begin = i + 1;
  }
  EXPECT_EQ(writes.size(), request) << "requests beyond the lists";
}

// InitBridge on every bridge kind (0 to 5) with the interface option off and on, against the
// lists that lists(v, s) gives: v is 1 for kinds 1 and 3, s is 1 with the option on.
template <class Rig, class Lists>
void ExpectBringUpOnEachKind(Lists lists) {
  for (int kind = 0; kind <= 5; ++kind) {
    for (ULONG option : {0u, 1u}) {
      Rig rig(0, option);
      rig.bridge->SetVariant(kind);
      rig.camera.ClearLogs();
      ASSERT_TRUE(rig.sensor->InitBridge());
      SCOPED_TRACE(testing::Message() << "kind " << kind << " option " << option);
      ExpectBridgeLists(*rig.bridge, rig.camera.Writes(), lists(kind == 1 || kind == 3 ? 1 : 0, option != 0 ? 1 : 0));
    }
  }
}

// The class's field map row by row against the table: every field on its register and bits
// with its access, and no row beyond the table.
template <size_t M>
void ExpectMapRows(const FieldMap& map, const MapRun (&runs)[M]) {
  ULONG rows = 0;
  for (const MapRun& run : runs) {
    for (uint16_t k = 0; k < run.count; ++k) {
      const ULONG field = run.field + k;
      ++rows;
      ASSERT_TRUE(map.IsField(field)) << "field " << field;
      const RegisterField& row = map.Row(field);
      EXPECT_EQ(row.reg, run.reg + k) << "field " << field;
      EXPECT_EQ(row.shift, run.shift) << "field " << field;
      EXPECT_EQ(row.width, run.width) << "field " << field;
      EXPECT_EQ(unsigned(row.access), unsigned(run.access)) << "field " << field;
    }
  }
  ULONG defined = 0;
  for (ULONG f = 0; f < map.FieldCount(); ++f) defined += map.IsField(f) ? 1 : 0;
  EXPECT_EQ(defined, rows);
}

// After the bring-up, PowerOn, InitSensor and then `after` (what else the opening does) make
// the power-on table's writes and then the initial table's, on every sensor-clock mode; the
// power-on sets the bridge's 48 MHz select by the mode.
// The tables are arrays of rows or vectors of them.
template <class Rig, size_t M, class PowerOn, class Init, class After>
void ExpectOpenWrites(const MapRun (&map)[M], size_t registers, const PowerOn& powerOn, const Init& init,
                      After after) {
  for (ULONG mode : {0u, 1u, 2u}) {
    Rig rig(mode);
    if (mode == 0) ExpectMapRows(rig.sensor->Map(), map);
    rig.sensor->InitBridge();
    rig.camera.ClearLogs();
    ASSERT_TRUE(rig.sensor->PowerOn());
    ASSERT_TRUE(rig.sensor->InitSensor());
    after(rig);
    SensorShadowModel model(map, registers);
    std::vector<ExpectedWrite> expected = model.Run(powerOn);
    const std::vector<ExpectedWrite> initial = model.Run(init);
    expected.insert(expected.end(), initial.begin(), initial.end());
    SCOPED_TRACE(testing::Message() << "clock mode " << mode);
    ExpectWrites(rig.Transactions(), expected);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), mode != 0 ? 1 : 0);
  }
}

// After the bring-up and the power-on, InitSensor reads `count` registers from `first` back from
// the chip, then makes the initial table's writes, composed over what the chip held.
template <class Rig, size_t M, size_t I>
void ExpectReadBackInitWrites(const MapRun (&map)[M], size_t registers, const InitStep (&init)[I], int first,
                              int count) {
  Rig rig;
  ExpectMapRows(rig.sensor->Map(), map);
  rig.sensor->InitBridge();
  ASSERT_TRUE(rig.sensor->PowerOn());
  std::vector<uint8_t> held;
  for (int r = first; r < first + count; ++r) held.push_back(uint8_t(rig.chip.Register(r)));
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  SensorShadowModel model(map, registers);
  model.Seed(first, held);
  ExpectWrites(rig.Transactions(), model.Run(init));
}

}  // namespace orbcam::test
