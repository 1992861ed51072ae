// MI0360 sensor class on its simulated chip: the 16-bit transfers, identification, the bridge and
// sensor sequences, the gain codes, the setters' ranges and the frame timing against the worked
// examples.
#include <gtest/gtest.h>

#include <cmath>

#include "sensors/mi0360.h"
#include "sim/sensors/mi0360.h"
#include "tests/sensors/chip_rig.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig = orbcam::test::ChipRig<Mi0360Sensor, sim::Mi0360Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// I2C transactions as (read, register, byte count).
struct Shape {
  // True for a read transaction, false for a write; the address phase before a read is logged as a
  // write with no data bytes.
  bool read;
  uint8_t reg;
  // Data bytes only, without the register address: 4 for a two-register transfer, 2 for one
  // register, 0 for an address-only phase.
  size_t bytes;
  // EXPECT_EQ on vectors of Shape needs this comparison, and also prints the values on failure.
  bool operator==(const Shape& o) const { return read == o.read && reg == o.reg && bytes == o.bytes; }
};
// Keeps the direction, register and length of every logged I2C transaction and drops the data, so
// tests compare the pattern of traffic without its contents.
std::vector<Shape> Shapes(const Rig& rig) {
  std::vector<Shape> out;
  for (const auto& t : rig.camera.I2c()) out.push_back({t.read, t.reg, t.data.size()});
  return out;
}

// InitBridge itself generates bridge traffic, so the logs are cleared afterwards and each test
// sees only the transactions its own calls cause; the same pointer is returned.
Rig* Ready(Rig* rig) {
  rig->sensor->InitBridge();
  rig->camera.ClearLogs();
  return rig;
}

TEST(Mi0360Transfers, WritesGoInPairsHighByteFirst) {
  // Three values become one four-byte write at the first register and a two-byte write of the odd
  // one at first + 2 (0x2B, then 0x2D). An empty list produces only the one-byte address
  // transaction, which SensorWrites does not list but the I2C log does.
  const struct { ULONG first; std::vector<USHORT> values; SensorWrites expected; Bytes addressOnly; } cases[] = {
      {0x2B, {0x1234, 0x5678, 0x9ABC}, {{0x2B, {0x12, 0x34, 0x56, 0x78}}, {0x2D, {0x9A, 0xBC}}}, {}},
      {0x2B, {0x0102, 0x0304}, {{0x2B, {0x01, 0x02, 0x03, 0x04}}}, {}},
      {0x09, {0x0ABC}, {{0x09, {0x0A, 0xBC}}}, {}},
      {0x09, {}, {}, {0x09}},  // the address phase of a read: one byte
  };
  for (const auto& c : cases) {
    Rig rig;
    Ready(&rig);
    ASSERT_TRUE(rig.sensor->WriteRegisters(c.first, c.values.data(), static_cast<ULONG>(c.values.size()), 0));
    EXPECT_EQ(rig.SensorWrites(), c.expected) << c.first;
    if (c.values.empty()) {
      ASSERT_EQ(rig.camera.I2c().size(), 1u);
      EXPECT_EQ(rig.camera.I2c()[0].reg, c.first);
      EXPECT_TRUE(rig.camera.I2c()[0].data.empty());
    }
    // Each value lands in consecutive registers first + i of the simulated chip, which checks the
    // high-byte-first order from the chip's side.
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(rig.chip.Register(static_cast<uint8_t>(c.first + i)), c.values[i]);
    }
  }
  // This rig is not made Ready, and the range check alone decides the result: 100 + 2 - 1 = 101
  // lies past the map, while 99 to 100 fits, so register 100 (0x64) is the last one.
  Rig rig;
  const USHORT v[2] = {1, 2};
  EXPECT_FALSE(rig.sensor->WriteRegisters(100, v, 2, 0));  // register 101 does not exist
  EXPECT_TRUE(rig.sensor->WriteRegisters(99, v, 2, 0));
}

// Register overrides of a 16-bit sensor: a value of 16 bits is written, a wider one and a
// register past the map are refused.
TEST(Mi0360Transfers, OverridesTakeSixteenBitValuesOfItsRegisters) {
  Rig rig;
  Ready(&rig);
  ULONG tuning[kSensorTuningCount] = {};
  // Slot 14 is set to 3, and slots 15 to 20 hold three (register, value) pairs, which
  // OverrideRefused numbers 0 to 2.
  tuning[14] = 3;
  tuning[15] = 100, tuning[16] = 0xFFFF;
  tuning[17] = 101, tuning[18] = 0x0001;
  tuning[19] = 0x09, tuning[20] = 0x10000;
  rig.sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  // Pair 0 (register 100, 0xFFFF) fits both rules; pair 1 names register 101, past the map; pair 2
  // carries 0x10000, one bit too wide.
  EXPECT_FALSE(rig.sensor->OverrideRefused(0));
  EXPECT_TRUE(rig.sensor->OverrideRefused(1));
  EXPECT_TRUE(rig.sensor->OverrideRefused(2));
  // Only the accepted pair reaches the chip; the two refused ones produce no transaction at all.
  ASSERT_TRUE(rig.sensor->ApplyRegisterOverrides());
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{100, {0xFF, 0xFF}}}));
}

// Chunks of two registers; the bytes of each read are the last ones of the data registers.
TEST(Mi0360Transfers, ChipReadsDecodeEveryChunk) {
  Rig rig;
  Ready(&rig);
  const USHORT values[5] = {0x07FF, 0x0123, 0x0456, 0x0789, 0xF7B0};
  // Registers 0x2B to 0x2F get distinct values so that each element of the result can be matched
  // to its register.
  for (int i = 0; i < 5; ++i) rig.chip.SetRegister(static_cast<uint8_t>(0x2B + i), values[i]);
  USHORT out[5] = {};
  ASSERT_TRUE(rig.sensor->ReadRegisters(0x2B, out, 5, true));
  // Registers 0x2B to 0x2E are compared through an 11-bit mask and 0x2F in full; the four values
  // chosen already fit in 11 bits, so here the mask changes none of them.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], values[i] & (i < 4 ? 0x7FF : 0xFFFF)) << i;
  // Field 39 holds register 0x2C's value and field 42 register 0x2F's, so a read with the last
  // argument true also refreshes the sensor's cached fields.
  EXPECT_EQ(rig.sensor->CachedField(39), 0x0123);
  EXPECT_EQ(rig.sensor->CachedField(42), 0xF7B0);
  // Five registers are read in chunks of two, two and one: each chunk is an address-only write
  // followed by a read of 4 or 2 bytes, at 0x2B, 0x2D and 0x2F.
  const std::vector<Shape> expected = {{false, 0x2B, 0}, {true, 0x2B, 4}, {false, 0x2D, 0},
                                       {true, 0x2D, 4},  {false, 0x2F, 0}, {true, 0x2F, 2}};
  EXPECT_EQ(Shapes(rig), expected);
  // 0x61 + 5 - 1 = 0x65 is one past the last register, so the read is refused.
  EXPECT_FALSE(rig.sensor->ReadRegisters(0x61, out, 5, true));  // past register 0x64
}

TEST(Mi0360Transfers, OneRegisterReadIsAddressThenTwoBytes) {
  Rig rig;
  Ready(&rig);
  USHORT version = 0;
  // Field 0 is register 0x00; the model's default version is 0x8243.
  ASSERT_TRUE(rig.sensor->ReadField(0, version, true));
  EXPECT_EQ(version, 0x8243);
  EXPECT_EQ(Shapes(rig), (std::vector<Shape>{{false, 0x00, 0}, {true, 0x00, 2}}));
}

TEST(Mi0360, ProbeKnowsBothVersionsAndNoOther) {
  const struct { USHORT version; bool known; } cases[] = {
      {0x8243, true}, {0x8232, true}, {0x8221, true}, {0x823A, false}, {0x0000, false}};
  for (const auto& c : cases) {
    // The model is built with the version under test instead of the default one.
    Rig rig(0, 0, new sim::Mi0360Model(c.version));
    rig.sensor->InitBridge();
    EXPECT_EQ(rig.sensor->Probe(), c.known) << std::hex << c.version;
  }
}

TEST(Mi0360, InitBridgeAddsItsOwnFieldToTheSharedLists) {
  for (ULONG option : {0u, 1u}) {
    Rig rig(0, option);
    // Field 55 is set to 1 beforehand so that the 0 expected below can only come from InitBridge
    // writing it.
    rig.bridge->WriteField(55, 1);  // field 55 is part of the third list
    rig.camera.ClearLogs();
    ASSERT_TRUE(rig.sensor->InitBridge());
    const struct { ULONG field; USHORT value; } expected[] = {
        {1, 1}, {2, static_cast<USHORT>(option)}, {3, 0}, {6, 1}, {7, 1}, {8, 0}, {9, 0}, {10, 0}, {12, 0},
        {13, 0}, {14, 1}, {20, 1}, {25, 1}, {26, 0x5D}, {53, 0}, {54, 1}, {55, 0}, {56, 0}, {57, 1}, {58, 1},
        {59, 0}, {61, 0}, {63, 0}, {70, 0}, {176, 0}, {177, 64}, {178, 32}, {179, 0}, {180, 0}, {181, 0},
        {202, 96}, {203, 0}, {204, 0}, {15, 0}, {16, 26}, {38, 3}, {39, 0}, {42, 0}};
    for (const auto& e : expected) EXPECT_EQ(rig.bridge->CachedField(e.field), e.value) << e.field;
    // Two reads, then the six lists, one request each.
    size_t writes = 0;
    // Only write requests are counted; the remaining two of the eight requests are reads.
    for (const auto& r : rig.camera.Requests()) writes += r.write ? 1 : 0;
    EXPECT_EQ(writes, 6u);
    EXPECT_EQ(rig.camera.Requests().size(), 8u);
  }
}

// Registers a run of consecutive registers covers, two to a transaction, the odd one alone.
std::vector<Shape> RangeWrites(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<Shape> out;
  for (const auto& r : ranges) {
    // Worked example: 0x01 to 0x07 gives n = 7, so four-byte writes at 0x01, 0x03 and 0x05, then
    // 0x07 alone with two bytes.
    const int n = r.second - r.first + 1;
    // k + 1 < n stops before a register that has no partner, which the next line writes alone.
    for (int k = 0; k + 1 < n; k += 2) out.push_back({false, static_cast<uint8_t>(r.first + k), 4});
    // A run of one register, such as 0x3D to 0x3D, skips the loop and produces only this two-byte
    // write.
    if (n % 2 == 1) out.push_back({false, static_cast<uint8_t>(r.second), 2});
  }
  return out;
}

TEST(Mi0360, InitSensorWritesItsBatchesAndKeepsMirrorAndFlip) {
  Rig rig;
  Ready(&rig);
  // The mirror is set before InitSensor, so the checks at the end show that initialisation keeps
  // the orientation already chosen.
  rig.sensor->SetMirror(true);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  // Eight runs, each written in pairs with the odd register alone, in ascending register order.
  EXPECT_EQ(Shapes(rig), RangeWrites({{0x01, 0x07}, {0x0A, 0x1E}, {0x20, 0x27}, {0x2F, 0x34}, {0x3D, 0x3D},
                                      {0x40, 0x42}, {0x58, 0x5F}, {0x62, 0x62}}));
  // Every register that a field of the batches lies in.
  const struct { uint8_t reg; USHORT value; } expected[] = {
      {0x01, 8},      {0x02, 22},     {0x03, 482},    {0x04, 642},    {0x07, 0x0002}, {0x0A, 0},
      {0x0B, 0},      {0x0C, 0},      {0x0D, 0},      {0x1E, 0},      {0x20, 0x5101}, {0x27, 0x0024},
      {0x2F, 0xF7B0}, {0x30, 0x0004}, {0x31, 0},      {0x32, 0},      {0x34, 256},    {0x3D, 0x068F},
      {0x40, 480},    {0x41, 0x00D1}, {0x42, 0x0082}, {0x58, 0x0078}, {0x59, 0x0043}, {0x5F, 0xA31D},
      {0x62, 0x0411}};
  for (const auto& e : expected) EXPECT_EQ(rig.chip.Register(e.reg), e.value) << std::hex << int(e.reg);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  EXPECT_FALSE(rig.chip.Physics().flipped);
}

TEST(Mi0360, PowerOnPulsesTheResetTwiceAndPowerOffStandsBy) {
  Rig rig;
  Ready(&rig);
  // Standby is a single write of 0 to register 0x07, together with bridge fields 53 and 6 going to
  // 0 and 1.
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x07, {0x00, 0x00}}}));
  EXPECT_TRUE(rig.chip.Physics().standby);
  EXPECT_EQ(rig.bridge->CachedField(53), 0);
  EXPECT_EQ(rig.bridge->CachedField(6), 1);
  rig.camera.ClearLogs();
  const int resets = rig.chip.ResetCount();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // Register 0x07 leaves standby with 0x0002, then register 0x0D is pulsed 1, 0, 1, 0, which the
  // model counts as two resets.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x07, {0x00, 0x02}},
                                              {0x0D, {0x00, 0x01}},
                                              {0x0D, {0x00, 0x00}},
                                              {0x0D, {0x00, 0x01}},
                                              {0x0D, {0x00, 0x00}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 2);
  EXPECT_FALSE(rig.chip.Physics().standby);
  EXPECT_EQ(rig.bridge->CachedField(53), 1);
  EXPECT_EQ(rig.bridge->CachedField(6), 0);
}

TEST(Mi0360, PowerOnStopsAtTheFirstFailedWrite) {
  // k runs over the first six requests, so a failure is injected at each point of the power-on
  // sequence in turn.
  for (size_t k = 0; k < 6; ++k) {
    Rig rig;
    Ready(&rig);
    rig.camera.FailRequestsAfter(k);
    EXPECT_FALSE(rig.sensor->PowerOn()) << k;
    rig.camera.StopFailing();
    // The count includes the failed request, so PowerOn issues nothing after the first failure.
    EXPECT_EQ(rig.camera.Requests().size(), k + 1) << k;  // the failed one is the last
  }
}

TEST(Mi0360, ExposureAndDefaultExposureRanges) {
  Rig rig;
  Ready(&rig);
  // The line count is clamped to 1 to 4095: 5000 gives 4095, and 0 gives 1. The case {1, 1}
  // repeats the previous result.
  const struct { ULONG asked; USHORT lines; } cases[] = {{5000, 4095}, {0, 1}, {1, 1}, {2, 2}, {300, 300}};
  for (const auto& c : cases) {
    // With applying set, the setter writes and returns true even when the line count is unchanged,
    // as in case {1, 1} after {0, 1}.
    rig.sensor->applying = true;
    ASSERT_TRUE(rig.sensor->SetExposure(c.asked, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.ExposureLines(), c.lines) << c.asked;
    EXPECT_EQ(rig.sensor->exposure, c.lines);
  }
  rig.camera.ClearLogs();
  // Without applying, an unchanged count of 300 returns false and sends nothing.
  EXPECT_FALSE(rig.sensor->SetExposure(300, 0));  // unchanged: nothing written
  EXPECT_TRUE(rig.camera.I2c().empty());
  EXPECT_TRUE(rig.sensor->SetExposure(301, 5));
  // The last argument ends up in the mode bits of the I2C transaction.
  EXPECT_EQ(rig.camera.I2c().back().mode, orbcam::test::ModeBits(5));

  // The default exposure is checked against the same 12-bit limit, and a refused value leaves the
  // field alone.
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(4096));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(4095));
  EXPECT_EQ(rig.sensor->defaultExposure, 4095u);
}

TEST(Mi0360, GainCodesFollowTheirThreeRanges) {
  const struct { double gain; USHORT code; double back; } cases[] = {
      {1.0, 0x20, 1.0},         {1.5, 48, 1.5},          {1.98, 63, 63 / 32.0},  {1.984375, 0xA0, 2.0},
      {2.0, 0xA0, 2.0},         {7.9, 0xFE, 126 / 16.0}, {7.96875, 0x1C0, 8.0},  {8.0, 0x1C0, 8.0},
      {15.874, 0x1FF, 15.875},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mi0360Shared::GainCode(c.gain), c.code) << c.gain;
    EXPECT_DOUBLE_EQ(Mi0360Shared::GainOfCode(c.code), c.back) << c.gain;
  }
  const struct { USHORT code; double gain; } readBack[] = {
      {0, 0.0}, {64, 1.0}, {159, 1.0}, {256, 1.0}, {0x3C0, 16.0}, {0x3FF, 31.75}, {0x7FF, 63.5}, {1983, 1.0}};
  for (const auto& c : readBack) EXPECT_DOUBLE_EQ(Mi0360Shared::GainOfCode(c.code), c.gain) << c.code;
}

TEST(Mi0360, SettersRefuseOutOfRangeValuesAndKeepTheOldOnes) {
  Rig rig;
  SensorBase& s = *rig.sensor;
  // The second call's product of 15.874 is accepted; 2.0 × 8.0 = 16 and 15.9 × 2.0 pass the top
  // code's 15.875, 0.99 falls below 1.0 for the first value, and 1.99 below 2.0 for the second.
  EXPECT_TRUE(s.SetGainLimits(1.0, 2.0));
  EXPECT_TRUE(s.SetGainLimits(2.0, 7.937));  // product 15.874
  for (const auto& bad : {std::pair<double, double>{0.99, 2.0}, {2.0, 8.0}, {1.0, 1.99}, {15.9, 2.0}}) {
    EXPECT_FALSE(s.SetGainLimits(bad.first, bad.second)) << bad.first << " " << bad.second;
  }
  // After all the refusals, the fields still hold the last accepted pair.
  EXPECT_EQ(s.gainScale, 2.0);
  EXPECT_EQ(s.maxGain, 7.937);

  // 15.874 is accepted where 15.875 is refused, and both zero and a negative scale are refused.
  EXPECT_TRUE(s.SetColorGainScale(15.874, 1.0, 0.25));
  // A zero scale would divide the achieved gains by zero.
  EXPECT_FALSE(s.SetColorGainScale(0.0, 1.0, 1.0));
  EXPECT_FALSE(s.SetColorGainScale(1.0, 1.0, 15.875));
  EXPECT_FALSE(s.SetColorGainScale(1.0, -0.5, 1.0));
  EXPECT_EQ(s.redScale, 15.874);
  EXPECT_EQ(s.blueScale, 0.25);

  // The six values are maximum and minimum for red, green and blue; an equal maximum and minimum
  // (2.5, 2.5) is accepted.
  EXPECT_TRUE(s.SetColorGainLimits(2.5, 0.5, 1.2, 0.8, 2.5, 2.5));
  // 2.51 exceeds the 2.5 upper bound, and 0.49 falls below the 0.5 lower bound.
  EXPECT_FALSE(s.SetColorGainLimits(2.51, 0.5, 1.0, 1.0, 2.0, 0.5));
  EXPECT_FALSE(s.SetColorGainLimits(2.0, 0.49, 1.0, 1.0, 2.0, 0.5));
  EXPECT_FALSE(s.SetColorGainLimits(1.0, 1.1, 1.0, 1.0, 2.0, 0.5));  // maximum below minimum
  EXPECT_EQ(s.greenMax, 1.2);
  EXPECT_EQ(s.greenMin, 0.8);
}

TEST(Mi0360, ColorGainsCarryTheGlobalGain) {
  Rig rig;
  Ready(&rig);
  rig.Tune(0.5, 2.5, 8.0);
  const struct { double gain, red, green, blue; USHORT r, g, b; } cases[] = {
      {1.0, 1.0, 1.0, 1.0, 0x20, 0x20, 0x20},
      {2.0, 1.0, 1.0, 1.0, 0xA0, 0xA0, 0xA0},
      {1.0, 1.5, 1.0, 2.0, 48, 0x20, 0xA0},
      {4.0, 2.0, 1.0, 2.5, 0x1C0, 0xC0, 0x1D0},  // 8.0, 4.0 and 10.0
      {8.0, 2.5, 1.0, 0.5, 0x1FF, 0x1C0, 0xC0},  // 20 is cut to 15.874
  };
  for (const auto& c : cases) {
    rig.sensor->SetGain(c.gain, 0);
    rig.sensor->SetColorGains(c.red, c.green, c.blue, 0);
    // Red is register 0x2D, green is both 0x2B and 0x2E, and blue is 0x2C.
    EXPECT_EQ(rig.chip.Register(0x2D), c.r) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x2B), c.g) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x2E), c.g) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x2C), c.b) << c.gain;
  }
  // 1.5 x 1.0 is code 48 (1.5 on the chip); the bridge adds nothing.
  rig.sensor->SetGain(1.0, 0);
  rig.sensor->SetColorGains(1.5, 1.0, 1.0, 0);
  EXPECT_DOUBLE_EQ(rig.sensor->redDeviceGain, 1.5);
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 1.5);
  EXPECT_DOUBLE_EQ(rig.sensor->greenGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.chip.Physics().redGain, 1.5);
}

TEST(Mi0360, ColorGainsWriteOnlyChangedCodes) {
  Rig rig;
  Ready(&rig);
  rig.Tune(0.5, 2.5, 8.0);
  rig.sensor->SetGain(1.0, 0);
  // Applying forces every code to be written once; the first transfer covers 0x2B and 0x2C and the
  // second 0x2D and 0x2E.
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0));
  rig.sensor->applying = false;
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x2B, {0, 0x20, 0, 0x20}}, {0x2D, {0, 0x20, 0, 0x20}}}));
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0));  // nothing changed
  EXPECT_TRUE(rig.camera.I2c().empty());
  // Only red's code changes, so 0x2D goes out alone with the mode bits of the last argument.
  EXPECT_TRUE(rig.sensor->SetColorGains(1.5, 1.0, 1.0, 1));  // red only: register 0x2D
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x2D, {0, 48}}}));
  EXPECT_EQ(rig.camera.I2c().back().mode, orbcam::test::ModeBits(1));
}

// Below the global gain the chip stays at 1.0 and the bridge's channel gain turns the colour down.
TEST(Mi0360, BridgeMakesUpWhatTheCodesCannotHold) {
  Rig rig;
  Ready(&rig);
  rig.Tune(0.5, 2.5, 8.0);
  // Red at 0.75 × 1.0 is below the chip's lowest code, so the chip keeps 0x20 and the bridge's
  // first gain ratio carries the 0.75; the green ratio stays 1.0.
  rig.sensor->SetGain(1.0, 0);
  rig.sensor->SetColorGains(0.75, 1.0, 1.0, 0);
  EXPECT_EQ(rig.chip.Register(0x2D), 0x20);
  EXPECT_DOUBLE_EQ(rig.bridge->Signal().gainRatio[0], 0.75);
  EXPECT_DOUBLE_EQ(rig.sensor->redDeviceGain, 0.75);
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 0.75);
  EXPECT_DOUBLE_EQ(rig.bridge->Signal().gainRatio[1], 1.0);
}

// Without tuning the scales and the gain scale stay 0: the achieved gains stay finite.
TEST(Mi0360, ColorGainsWithoutTuningStayFinite) {
  Rig rig;
  Ready(&rig);
  // No Tune is called here, so the scales and the gain scale keep their initial values.
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  for (double g : {rig.sensor->redGain, rig.sensor->greenGain, rig.sensor->blueGain}) EXPECT_TRUE(std::isfinite(g));
  EXPECT_EQ(rig.chip.Register(0x2D), 0x20);  // the product is cut to 1.0
}

TEST(Mi0360, FrameRateWorkedExamples) {
  const struct { ULONG clockMode; double achieved; int vb, hb, lines; bool clock48; } cases[] = {
      {0, 6000000.0 / (758.0 * 510), 28, 9, 510, false},   // 15.52: the clock limit
      {2, 12000000.0 / (759.0 * 527), 45, 10, 527, true},  // 30.0005
  };
  for (const auto& c : cases) {
    Rig rig(c.clockMode);
    Ready(&rig);
    rig.sensor->InitSensor();
    const double achieved = rig.sensor->SetFrameRate(30);
    EXPECT_NEAR(achieved, c.achieved, 1e-9) << c.clockMode;
    EXPECT_NEAR(achieved, c.clockMode == 0 ? 15.52 : 30.0005, 5e-3);
    EXPECT_EQ(rig.sensor->clockDivider, 0);
    EXPECT_EQ(rig.chip.VerticalBlanking(), static_cast<uint32_t>(c.vb));
    EXPECT_EQ(rig.chip.HorizontalBlanking(), static_cast<uint32_t>(c.hb));
    // The timing value is the frame length behind the returned rate, vertical blanking + 482.
    EXPECT_EQ(rig.sensor->timingValue, c.lines);
    // The bridge divider field is 2 in both modes; only the 48 MHz field differs, and it selects a
    // 12 MHz pixel clock.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClockDivider), 2);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), c.clock48 ? 1 : 0);
    const double pclk = c.clock48 ? 12e6 : 6e6;
    EXPECT_EQ(rig.sensor->GetPixelClock(), static_cast<ULONG>(pclk));
    EXPECT_NEAR(rig.chip.PixelClockHz(), pclk, 1e-6);
    // 4095 lines of 642 + hb + 1 + 107 pixel clocks.
    EXPECT_NEAR(rig.sensor->maxExposureTime[0], (750.0 + c.hb) * 4095 / pclk, 1e-12);
    // Index 3 is computed at two fifths of the pixel clock; together with the other tests, index i
    // runs at 2 / (i + 2) of it.
    EXPECT_NEAR(rig.sensor->maxExposureTime[3], (750.0 + c.hb) * 4095 / (pclk * 2 / 5), 1e-12);
    // The getters count one more line: the chip's frame is vb + 483 lines of 750 + hb clocks.
    const double chipRate = pclk / ((750.0 + c.hb) * (c.vb + 483));
    EXPECT_NEAR(rig.sensor->GetFrameRate(), chipRate, 1e-9);
    EXPECT_NEAR(rig.ChipFrameRate(), chipRate, 1e-9);
  }
  // The default rig gives the clock-limit case: 759 × 4095 / 6 MHz is about 0.518 s.
  Rig rig;
  Ready(&rig);
  rig.sensor->InitSensor();
  rig.sensor->SetFrameRate(30);
  EXPECT_NEAR(rig.sensor->maxExposureTime[0], 0.518, 5e-4);
}

// At one frame a second the blanking would pass its 12 bits: it stops at 4095.
TEST(Mi0360, SlowRatesClampTheBlankingInsteadOfWrapping) {
  Rig rig(0);
  Ready(&rig);
  rig.sensor->InitSensor();
  const double achieved = rig.sensor->SetFrameRate(1.0);
  // No line length fits at full clock, so divider 1 is chosen, which register 0x0A records and
  // which leaves 4 MHz at clock mode 0.
  EXPECT_EQ(rig.sensor->clockDivider, 1);
  EXPECT_EQ(rig.chip.Register(0x0A), 1);
  EXPECT_EQ(rig.chip.VerticalBlanking(), 4095u);
  // The blanking stops at its 12-bit maximum of 4095, so the frame is 4095 + 482 = 4577 lines and
  // the line length takes up the rest.
  EXPECT_EQ(rig.sensor->timingValue, 4095 + 482);
  // hb = 4,000,000 / 4577 - 107 - 642 = 124.
  EXPECT_EQ(rig.chip.HorizontalBlanking(), 124u);
  // 873 = 642 + 124 + 107 clocks per line give about 1.0010 frames a second; the chip, at 874 ×
  // 4578, runs at about 0.9997.
  EXPECT_NEAR(achieved, 4e6 / (873.0 * 4577), 1e-9);
  EXPECT_NEAR(rig.ChipFrameRate(), 4e6 / (874.0 * 4578), 1e-9);
  EXPECT_EQ(rig.sensor->maxExposureTime[0], 0.0);  // below the divider chosen: not written
  // Index 1 is the divider in use: 874 × 4095 / 4 MHz is about 0.895 s.
  EXPECT_NEAR(rig.sensor->maxExposureTime[1], 874.0 * 4095 / 4e6, 1e-12);
}

// A rate that is not a positive finite number is refused: nothing reaches the bridge or the chip
// and the timing stays as the last rate set it.
TEST(Mi0360, RatesThatAreNotPositiveAreRefused) {
  // Zero, a negative value, NaN and infinity are each tried on a fresh rig.
  const double rates[] = {0.0, -5.0, std::nan(""), HUGE_VAL};
  for (double fps : rates) {
    Rig rig;
    Ready(&rig);
    rig.sensor->InitSensor();
    rig.sensor->SetFrameRate(30);
    const int timing = rig.sensor->timingValue;
    rig.camera.ClearLogs();
    // The comparison passes whether the refusal returns zero, a negative value or NaN, since NaN >
    // 0 is false.
    EXPECT_FALSE(rig.sensor->SetFrameRate(fps) > 0) << fps;
    EXPECT_TRUE(rig.camera.I2c().empty()) << fps;
    EXPECT_TRUE(rig.BridgeWrites().empty()) << fps;
    EXPECT_EQ(rig.sensor->timingValue, timing) << fps;
  }
}

TEST(Mi0360, FrameRateForAnExposure) {
  Rig rig(2);
  Ready(&rig);
  rig.sensor->InitSensor();
  rig.sensor->SetFrameRate(30);  // vb 45, hb 10: frames of 528 lines of 760 clocks
  // 100 lines fit in the 528-line frame, so the rate is unchanged; the second argument selects the
  // clock index.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(100, 0), 12e6 / (760.0 * 528), 1e-9);
  // 1000 lines pass the frame, which stretches to 1000 + 1 lines, and index 2 runs at half of 12
  // MHz.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(1000, 2), 6e6 / (760.0 * 1001), 1e-9);
  rig.sensor->SetExposure(1000, 0);
  // The exposure stretches the frame to exposure + 1 lines, and the chip's own rate agrees with
  // the getter.
  EXPECT_EQ(rig.sensor->GetFrameLength(), 1001);
  EXPECT_NEAR(rig.ChipFrameRate(), rig.sensor->GetFrameRate(), 1e-9);
  EXPECT_NEAR(rig.chip.Physics().exposureSeconds, rig.sensor->GetExposureTime(), 1e-12);
  // 1000 lines of 760 clocks at 12 MHz is about 63.3 ms.
  EXPECT_NEAR(rig.sensor->GetExposureTime(), 1000 * 760.0 / 12e6, 1e-12);
}

TEST(Mi0360, WindowMirrorAndFlip) {
  Rig rig;
  Ready(&rig);
  // A fifth argument of 1 is refused before any request is sent.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  EXPECT_TRUE(rig.camera.Requests().empty());
  // The result is 640 by 480 even though 800 by 600 was asked for.
  rig.sensor->SetWindow(800, 600, 4, 6, 0, 0);
  int w = 0, h = 0, x = 0, y = 0, mode = 0;
  rig.sensor->GetWindow(&w, &h, &x, &y, 0, &mode);
  // The bridge's window Y field is the y start plus 2: 6 + 2 = 8.
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 8);  // y start + 2
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(x, rig.bridge->CachedField(bridge_field::kWindowX));

  rig.sensor->SetFlip(true);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  EXPECT_FALSE(rig.chip.Physics().mirrored);
  rig.sensor->SetMirror(true);
  // Bit 15 of register 0x20 is the flip and bit 14 the mirror; clearing the flip leaves 0x4000.
  EXPECT_EQ(rig.chip.Register(0x20) & 0xC000, 0xC000);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.chip.Register(0x20) & 0xC000, 0x4000);
}

}  // namespace
