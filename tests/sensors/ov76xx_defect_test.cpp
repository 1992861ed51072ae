// Defect-table upload of the OV76xx classes and others: each class's window origin and whether it reads the
// table back around the write pass.
#include <gtest/gtest.h>

#include "sensors/hv7131gp.h"
#include "sensors/mt9v111.h"
#include "sensors/ov7628.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov7660.h"
#include "sensors/ov7670.h"
#include "sim/eeprom/serial_eeprom.h"
#include "sim/sensors/hv7131gp.h"
#include "sim/sensors/mt9v111.h"
#include "sim/sensors/ov7628.h"
#include "sim/sensors/ov7630.h"
#include "sim/sensors/ov7648.h"
#include "sim/sensors/ov7660.h"
#include "sim/sensors/ov7670.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Pixels = std::vector<std::pair<uint16_t, uint16_t>>;

struct Upload {
  Pixels table;
  size_t singleReads = 0;
  size_t tableWrites = 0;
};

Pixels Ramp(int n) {
  Pixels p;
  for (int i = 0; i < n; ++i) p.emplace_back(static_cast<uint16_t>(100 + i), static_cast<uint16_t>(300 + 2 * i));
  return p;
}

// The window origin goes in through the fields the class reads; the bridge window starts at
// column 0, row 1.
template <class Sensor, class Model>
Upload RunUpload(const Pixels& pixels, const std::vector<std::pair<ULONG, ULONG>>& origin) {
  orbcam::test::ChipRig<Sensor, Model> rig;
  rig.camera.SetEeprom(sim::SerialEepromModel::Image(pixels));
  rig.sensor->InitBridge();
  rig.bridge->SetEepromEnabled(true);
  rig.eeprom->Load();
  for (const auto& [field, value] : origin) rig.sensor->WriteField(field, value, 0);
  rig.bridge->SetCaptureWindow(640, 480, 0, 1, 0);
  rig.camera.ClearLogs();
  EXPECT_TRUE(rig.sensor->LoadDefectTable());
  Upload u;
  u.table = rig.camera.DefectTable();
  for (const auto& r : rig.camera.Requests()) {
    if (!r.write && r.bytes.size() == 1 && r.first >= 0x40 && r.first <= 0x7F) ++u.singleReads;
    if (r.write && r.first == 0x40 && r.bytes.size() == 64) ++u.tableWrites;
  }
  return u;
}

struct DefectCase {
  const char* name;
  Upload (*run)(const Pixels&, const std::vector<std::pair<ULONG, ULONG>>&);
  std::vector<std::pair<ULONG, ULONG>> origin;
  uint16_t column, row;  // the origin those fields make
  bool readPasses;
};

TEST(Ov76xxDefectUpload, OriginsAndReadPassesOfEachClass) {
  const DefectCase cases[] = {
      {"OV7648", RunUpload<Ov7648Sensor, sim::Ov7648Model>, {{49, 3}, {51, 2}}, 12, 4, true},
      {"OV7630", RunUpload<Ov7630Sensor, sim::Ov7630Model>, {{55, 3}, {57, 5}}, 12, 10, true},
      // Column: register 0x17 << 3 | 0x32 bits 2:0; row: 0x19 << 2 | 0x03 bits 1:0.
      {"OV7628", RunUpload<Ov7628Sensor, sim::Ov7628Model>, {{23, 2}, {50, 0x3D}, {25, 3}, {3, 0x0E}}, 21, 14, false},
      {"OV7670", RunUpload<Ov7670Sensor, sim::Ov7670Model>, {{26, 2}, {60, 5}, {59, 7}, {28, 3}, {5, 2}, {4, 3}},
       21, 14, true},
      {"OV7660", RunUpload<Ov7660Sensor, sim::Ov7660Model>, {{26, 2}, {60, 5}, {28, 3}, {5, 2}}, 21, 14, true},
      // The HV7131GP: column 0x0A bits 1:0 then 0x0B, row 0x08 bit 0 then 0x09.
      {"HV7131GP", RunUpload<Hv7131gpSensor, sim::Hv7131gpModel>, {{11, 0x11}, {12, 0x34}, {9, 3}, {10, 0x21}},
       0x134, 0x121, true},
      // The MT9V111: column start 0x02 and row start 0x08, 16-bit registers.
      {"MT9V111", RunUpload<Mt9v111Sensor, sim::Mt9v111Model>, {{1, 0x116}, {7, 0x109}}, 0x116, 0x109, true},
  };
  const Pixels pixels = Ramp(17);
  for (const DefectCase& c : cases) {
    const Upload u = c.run(pixels, c.origin);
    Pixels expected;
    for (const auto& [x, y] : pixels) {
      expected.emplace_back(static_cast<uint16_t>((x - c.column - 0 + 1) & 0x7FF),
                            static_cast<uint16_t>((y - c.row - 1 + 1) & 0x7FF));
    }
    // The batches are filled up with entries outside the picture, which the bridge ignores.
    ASSERT_GE(u.table.size(), expected.size()) << c.name;
    EXPECT_EQ(Pixels(u.table.begin(), u.table.begin() + expected.size()), expected) << c.name;
    for (size_t i = expected.size(); i < u.table.size(); ++i)
      EXPECT_TRUE(u.table[i].first >= 640 || u.table[i].second >= 480) << c.name << " entry " << i;
    EXPECT_EQ(u.tableWrites, 2u) << c.name;
    EXPECT_EQ(u.singleReads, c.readPasses ? 2u * 64 * 2 : 0u) << c.name;
  }
}

}  // namespace
