// What the OV76xx classes share: every class's field map, the shared bridge bring-up with each
// class's differences, the compile-time checks of tables, and setters whose write failed.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7628.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov7660.h"
#include "sensors/ov7670.h"
#include "sim/sensors/hv7131r.h"
#include "sim/sensors/ov7628.h"
#include "sim/sensors/ov7630.h"
#include "sim/sensors/ov7648.h"
#include "sim/sensors/ov7660.h"
#include "sim/sensors/ov7670.h"
#include "tests/sensors/chip_rig.h"

namespace {

using orbcam::test::ChipRig;
using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint16_t, Bytes>>;

// ---- Frame-rate snap ----

// The rates the OV7630, OV7628 and OV7660 run: a request is snapped down to 28, 25, 20, 18, 15,
// 12 or 6; below 6 the OV7630 takes the request as it is, the others run 6 (the OV7628 from
// below 12 on, which its last row gives as well).
const double kSnapRows[] = {28, 25, 20, 18, 15, 12, 6};

double SnappedRate(double request, bool raiseToLowest) {
  for (double row : kSnapRows) {
    if (request >= row) return row;
  }
  return raiseToLowest ? 6.0 : request;
}

// The chip's frame rate after the class's frame-rate operation, on a scaled window at 24 MHz.
template <class Sensor, class Model>
double ChipRateFor(double request) {
  ChipRig<Sensor, Model> rig;
  rig.sensor->InitBridge();
  rig.SetScaled(true);
  rig.sensor->SetFrameRate(request);
  return rig.ChipFrameRate();
}

template <class Sensor, class Model>
void ExpectSnapRows(const char* name, bool raiseToLowest) {
  SCOPED_TRACE(name);
  std::vector<double> requests = {30, 5};
  for (double row : kSnapRows) {
    requests.push_back(row);
    requests.push_back(row - 0.01);
  }
  for (double request : requests) {
    const double snapped = SnappedRate(request, raiseToLowest);
    const double rate = ChipRateFor<Sensor, Model>(request);
    EXPECT_NEAR(rate, snapped, 0.02 * snapped) << "asked " << request;
  }
}

TEST(Ov76xxFrameRate, EverySnapRowIsRun) {
  ExpectSnapRows<Ov7630Sensor, sim::Ov7630Model>("OV7630", false);
  ExpectSnapRows<Ov7628Sensor, sim::Ov7628Model>("OV7628", true);
  ExpectSnapRows<Ov7660Sensor, sim::Ov7660Model>("OV7660", true);
}

// ---- Field maps ----

// Rows in use and the highest register a row names.
template <class Sensor>
void ExpectMap(ULONG rows, ULONG registers) {
  ChipRig<Sensor, sim::Ov7670Model> rig;
  const FieldMap& map = rig.sensor->Map();
  ULONG used = 0, highest = 0;
  for (ULONG f = 0; f < map.FieldCount(); ++f) {
    if (!map.IsField(f)) continue;
    ++used;
    if (map.Row(f).reg > highest) highest = map.Row(f).reg;
  }
  EXPECT_EQ(map.FieldCount(), rows);
  EXPECT_EQ(used, rows) << "every row of the map is defined";
  EXPECT_EQ(map.RegisterCount(), registers);
  EXPECT_EQ(highest, registers - 1);
}

TEST(Ov76xxMaps, EveryClassDefinesAllItsRows) {
  ExpectMap<Ov7648Sensor>(206, 129);
  ExpectMap<Ov7630Sensor>(223, 129);
  ExpectMap<Ov7628Sensor>(72, 72);
  ExpectMap<Ov7670Sensor>(212, 202);
  ExpectMap<Ov7660Sensor>(176, 166);
  ExpectMap<Hv7131rSensor>(45, 68);
}

TEST(Ov76xxMaps, TheTestCameraCarriesTheChipGiven) {
  ChipRig<Ov7628Sensor, sim::Ov7628Model> rig;
  EXPECT_EQ(rig.camera.Chip(), &rig.chip);
  // The default camera carries the HV7131R model.
  orbcam::test::TestCamera plain;
  EXPECT_EQ(plain.Chip(), static_cast<sim::SimSensor*>(&plain.SimSensor()));
}

TEST(Ov76xxMaps, FieldsTheOperationsName) {
  ChipRig<Ov7630Sensor, sim::Ov7630Model> ov7630;
  const FieldMap& m = ov7630.sensor->Map();
  // Fields numbered out of bit order: register 0x74 bit 4 is field 197, 0x4D runs 145..143.
  EXPECT_EQ(m.Row(197).reg, 0x74);
  EXPECT_EQ(m.Row(197).shift, 4);
  EXPECT_EQ(m.Row(145).shift, 4);
  EXPECT_EQ(m.Row(143).shift, 0);
  EXPECT_EQ(m.Row(205).reg, 0x76);  // standby
  EXPECT_EQ(m.Row(205).shift, 5);
  ChipRig<Ov7660Sensor, sim::Ov7660Model> ov7660;
  EXPECT_EQ(ov7660.sensor->Map().Row(175).reg, 0xA5);
  EXPECT_EQ(ov7660.sensor->Map().Row(156).reg, 0x92);  // dummy lines
  EXPECT_EQ(ov7660.sensor->Map().Row(34).shift, 5);    // mirror, register 0x1E
}

// A table with a bad row does not count as a map: the classes' static checks fail to compile.
constexpr FieldSpec kOutsideRegisters[] = {Field(0, 0x00, 7, 0, FieldReadWrite), Field(1, 0x10, 7, 0, FieldReadWrite)};
constexpr FieldSpec kOutsideFields[] = {Field(0, 0x00, 7, 0, FieldReadWrite), Field(2, 0x01, 7, 0, FieldReadWrite)};
constexpr FieldSpec kTooWide[] = {Field(0, 0x00, 8, 0, FieldReadWrite)};
constexpr FieldSpec kReversed[] = {Field(0, 0x00, 3, 4, FieldReadWrite)};
constexpr FieldSpec kTwice[] = {Field(0, 0x00, 3, 0, FieldReadWrite), Field(0, 0x01, 3, 0, FieldReadWrite)};
constexpr FieldSpec kOverlap[] = {Field(0, 0x00, 4, 0, FieldReadWrite), Field(1, 0x00, 7, 4, FieldReadWrite)};
constexpr FieldSpec kGood[] = {FieldRun(0, 0x00, 2, 7, 0, FieldReadWrite), Field(2, 0x02, 7, 4, FieldReadOnly),
                               Field(3, 0x02, 3, 0, FieldReadWrite)};
static_assert(FieldTableRows(kOutsideRegisters, 2, 16, 8) == -1);
static_assert(FieldTableRows(kOutsideFields, 2, 16, 8) == -1);
static_assert(FieldTableRows(kTooWide, 1, 16, 8) == -1);
static_assert(FieldTableRows(kReversed, 1, 16, 8) == -1);
static_assert(FieldTableRows(kTwice, 2, 16, 8) == -1);
static_assert(FieldTableRows(kOverlap, 2, 16, 8) == -1);
static_assert(FieldTableRows(kGood, 4, 3, 8) == 4);
constexpr SequenceStep kOpenBatch[] = {Batch(0, 1)};
constexpr SequenceStep kWriteInsideBatch[] = {Batch(0, 1), Write(1, 0), EndBatch()};
constexpr SequenceStep kPastMap[] = {Batch(3, 0, 2), EndBatch()};
constexpr SequenceStep kSequence[] = {Batch(0, 1, 2), EndBatch(), Write(3, 0), Delay(5), Page(0xEC, 1)};
static_assert(!SequenceFits(kOpenBatch, 4) && !SequenceFits(kWriteInsideBatch, 4) && !SequenceFits(kPastMap, 4));
static_assert(SequenceFits(kSequence, 4));

TEST(Ov76xxSequences, StepKindsRunInOrder) {
  ChipRig<Ov7628Sensor, sim::Ov7628Model> rig;
  struct Runner : Ov7628Sensor {
    using Ov7628Sensor::RunSequence;
  };
  const SequenceStep steps[] = {Batch(1, 0x11), Batch(2, 0x22), EndBatch(), Delay(7), Write(16, 0x33),
                                Page(0x30, 0x44)};
  const LONGLONG start = host::kernel::Now();
  static_cast<Runner*>(rig.sensor)->RunSequence(steps, sizeof steps / sizeof steps[0], 0);
  EXPECT_GE(host::kernel::Now() - start, 7 * 10000LL);
  const auto t = rig.Transactions();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].reg, 0x01);
  EXPECT_EQ(t[0].data, (Bytes{0x11, 0x22}));  // one range write of the batch
  EXPECT_EQ(t[1].reg, 0x10);
  EXPECT_EQ(t[1].data, Bytes{0x33});
  EXPECT_EQ(t[2].reg, 0x30);  // a register write as it stands
  EXPECT_EQ(t[2].data, Bytes{0x44});
}

// ---- Bridge bring-up ----

struct BringUpCase {
  const char* name;
  Writes (*expected)(ULONG option, int variant);
  bool (*run)(ULONG option, int variant, Writes* writes, LONGLONG* elapsed);
  LONGLONG minimumWait;
};

template <class Sensor, class Model>
bool RunBringUp(ULONG option, int variant, Writes* writes, LONGLONG* elapsed) {
  ChipRig<Sensor, Model> rig(0, option);
  rig.bridge->SetVariant(variant);
  const LONGLONG start = host::kernel::Now();
  const bool ok = rig.sensor->InitBridge();
  *elapsed = host::kernel::Now() - start;
  *writes = rig.BridgeWrites();
  const auto& requests = rig.camera.Requests();
  EXPECT_TRUE(requests.size() >= 2 && !requests[0].write && requests[0].first == 0x00 && requests[1].first == 0x01);
  EXPECT_TRUE(rig.camera.I2c().empty());
  return ok;
}

// The six lists as the bridge receives them: registers 0x01-0x02, 0x08-0x09, the list-3 range
// from 0x17, 0x9A-0x9F, 0xD4-0xD6 and 0x03-0x11 (gains from the shadow, I2C address, 0x10 = 3).
Writes BringUpWrites(uint8_t reg01, uint8_t reg02, Bytes list3, Bytes list4) {
  return {{0x01, {reg01, reg02}},
          {0x08, {0x81, 0x21}},
          {0x17, list3},
          {0x9A, list4},
          {0xD4, {0x60, 0, 0}},
          {0x03, {0, 26, 32, 32, 32, 0x81, 0x21, 0, 0, 0, 0, 0, 0x00, 0x03, 0x00}}};
}
uint8_t Reg02(int variant) { return static_cast<uint8_t>(0x40 | (variant == 1 || variant == 3 ? 0x04 : 0)); }

const BringUpCase kBringUpCases[] = {
    {"OV7648",
     [](ULONG s, int v) { return BringUpWrites(s ? 0x61 : 0x63, Reg02(v), {0, 0x0B, 0, 0, 0}, {0, 0x40, 0x20, 0, 0, 0}); },
     RunBringUp<Ov7648Sensor, sim::Ov7648Model>, 0},
    // Field 7 is left out of list 1; list 3 ends at register 0x19.
    {"OV7630",
     [](ULONG s, int v) { return BringUpWrites(s ? 0x23 : 0x21, Reg02(v), {0x40, 0x0B, 0}, {0, 0x40, 0x20, 0, 0, 0}); },
     RunBringUp<Ov7630Sensor, sim::Ov7630Model>, 0},
    {"OV7628",
     [](ULONG s, int v) {
       return BringUpWrites(s ? 0x63 : 0x61, Reg02(v), {0, 0x07, 0, 0, 0}, {0, 0x40, 0x38, 0x30, 0x28, 0x20});
     },
     RunBringUp<Ov7628Sensor, sim::Ov7628Model>, 100 * 10000LL},
    {"OV7670",
     [](ULONG s, int v) {
       return BringUpWrites(s ? 0x61 : 0x63, Reg02(v), {0, 0x07, 0, 0, 0}, {0, 0x40, 0x38, 0x30, 0x28, 0x20});
     },
     RunBringUp<Ov7670Sensor, sim::Ov7670Model>, 0},
    {"OV7660",
     [](ULONG s, int v) {
       return BringUpWrites(s ? 0x61 : 0x63, Reg02(v), {0, 0x07, 0, 0, 0}, {0, 0x40, 0x38, 0x30, 0x28, 0x20});
     },
     RunBringUp<Ov7660Sensor, sim::Ov7660Model>, 0},
};

TEST(Ov76xxBringUp, SharedListsWithEachClassesDifferences) {
  for (const BringUpCase& c : kBringUpCases) {
    for (ULONG option : {0u, 1u}) {
      for (int variant : {0, 1, 2, 3}) {
        Writes writes;
        LONGLONG elapsed = 0;
        EXPECT_TRUE(c.run(option, variant, &writes, &elapsed));
        EXPECT_EQ(writes, c.expected(option, variant)) << c.name << " option " << option << " variant " << variant;
        EXPECT_GE(elapsed, c.minimumWait) << c.name;
      }
    }
  }
}

// List 6 covers the I2C command registers: a bring-up after sensor traffic (the next stream
// start) must not send a command with the go bit again.
TEST(Ov76xxBringUp, SecondBringUpStartsNoI2cTransaction) {
  ChipRig<Ov7648Sensor, sim::Ov7648Model> rig;
  rig.sensor->InitBridge();
  rig.sensor->PowerOn();
  rig.sensor->PowerOff();
  rig.camera.ClearLogs();
  rig.sensor->InitBridge();
  EXPECT_TRUE(rig.camera.I2c().empty());
  EXPECT_EQ(rig.camera.BridgeRegister(0x0F) & 0x10, 0);
}

// ---- A setter whose write failed ----

TEST(Ov76xxWriteFailure, ExposureIsSentAgainAfterAFailedWrite) {
  ChipRig<Ov7670Sensor, sim::Ov7670Model> rig;
  rig.sensor->InitBridge();
  rig.camera.FailRequestsAfter(0);
  EXPECT_FALSE(rig.sensor->SetExposure(300, 0));
  EXPECT_NE(rig.sensor->exposure, 300u);
  rig.camera.StopFailing();
  EXPECT_TRUE(rig.sensor->SetExposure(300, 0));
  EXPECT_EQ(rig.chip.Register(0x10), (300 + 2) >> 2);
  EXPECT_EQ(rig.sensor->exposure, 300u);
}

TEST(Ov76xxWriteFailure, GainAndColourGainsAreSentAgain) {
  ChipRig<Ov7630Sensor, sim::Ov7630Model> rig;
  rig.sensor->InitBridge();
  rig.Tune(0.5, 1.5, 4.0);
  rig.camera.FailRequestsAfter(0);
  EXPECT_FALSE(rig.sensor->SetGain(2.5, 0));
  EXPECT_FALSE(rig.sensor->SetColorGains(1.5, 1.0, 1.5, 0));
  rig.camera.StopFailing();
  EXPECT_TRUE(rig.sensor->SetGain(2.5, 0));
  EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, 0x14);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 2.5);
  EXPECT_TRUE(rig.sensor->SetColorGains(1.5, 1.0, 1.5, 0));
  EXPECT_EQ(rig.chip.Register(0x02), 248);
  EXPECT_EQ(rig.chip.Register(0x01), 248);
}

TEST(Ov76xxWriteFailure, SharedGainBodyIsSentAgain) {
  ChipRig<Ov7660Sensor, sim::Ov7660Model> rig;
  rig.sensor->InitBridge();
  rig.Tune(0.3, 1.6, 8.0);
  rig.sensor->SetGain(1.0, 0);
  rig.camera.FailRequestsAfter(0);
  EXPECT_FALSE(rig.sensor->SetGain(4.0, 0));
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 1.0);
  rig.camera.StopFailing();
  EXPECT_TRUE(rig.sensor->SetGain(4.0, 0));
  EXPECT_EQ(rig.chip.Register(0x00), 0x30);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 4.0);
}

TEST(Ov76xxWriteFailure, BandedExposureOfTheOv7628IsSentAgain) {
  ChipRig<Ov7628Sensor, sim::Ov7628Model> rig;
  rig.sensor->InitBridge();
  rig.camera.FailRequestsAfter(0);
  EXPECT_FALSE(rig.sensor->SetExposureBanded(600, 1, 3));
  rig.camera.StopFailing();
  EXPECT_TRUE(rig.sensor->SetExposureBanded(600, 1, 3));
  EXPECT_EQ(rig.chip.Register(0x10), 63);
  EXPECT_EQ(rig.chip.Register(0x2D), 90);
}

// ---- Identification ----

// A probe reads the chip's product (0x0A), version (0x0B) and, where the class names them, maker
// registers (0x1C, 0x1D): each version the class takes is found, any other version or any other
// byte in a compared register is not.
struct IdRegister {
  uint8_t reg;
  uint8_t value;
};
template <class Sensor, class Model>
void ExpectProbe(std::vector<IdRegister> ids, std::vector<uint8_t> versions, uint8_t otherVersion) {
  ChipRig<Sensor, Model> rig;
  ASSERT_TRUE(rig.sensor->InitBridge());  // the bridge's I2C master addresses the chip
  for (const IdRegister& id : ids) rig.chip.SetRegister(id.reg, id.value);
  for (uint8_t v : versions) {
    rig.chip.SetRegister(0x0B, v);
    EXPECT_TRUE(rig.sensor->Probe()) << std::hex << "version " << int(v);
  }
  rig.chip.SetRegister(0x0B, otherVersion);
  EXPECT_FALSE(rig.sensor->Probe()) << std::hex << "version " << int(otherVersion);
  rig.chip.SetRegister(0x0B, versions[0]);
  for (const IdRegister& id : ids) {
    rig.chip.SetRegister(id.reg, id.value ^ 0x01);
    EXPECT_FALSE(rig.sensor->Probe()) << std::hex << "register " << int(id.reg);
    rig.chip.SetRegister(id.reg, id.value);
  }
  EXPECT_TRUE(rig.sensor->Probe());
}

TEST(Ov76xxProbe, EachClassKnowsItsOwnChip) {
  const std::vector<IdRegister> full = {{0x0A, 0x76}, {0x1C, 0x7F}, {0x1D, 0xA2}};
  ExpectProbe<Ov7628Sensor, sim::Ov7628Model>({{0x0A, 0x76}}, {0x28}, 0x29);
  ExpectProbe<Ov7630Sensor, sim::Ov7630Model>(full, {0x31}, 0x30);
  ExpectProbe<Ov7648Sensor, sim::Ov7648Model>(full, {0x48, 0x49}, 0x4A);
  ExpectProbe<Ov7660Sensor, sim::Ov7660Model>(full, {0x60}, 0x61);
  ExpectProbe<Ov7670Sensor, sim::Ov7670Model>(full, {0x72, 0x73}, 0x74);
}

}  // namespace
