// MT9V111 sensor class on its simulated chip: the 16-bit transfers, the page-switching
// initialisation, power-on reset, exposure, colour gains with the global gain folded in, and
// the frame timing against the worked examples.
#include <gtest/gtest.h>

#include <cmath>

#include "host/kernel/host_kernel.h"
#include "sensors/mt9v111.h"
#include "sim/sensors/mt9v111.h"
#include "tests/sensors/chip_rig.h"
#include "tests/control/bridge_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;
using I2cWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Each Rig brings the bridge up in its constructor and then clears the camera logs. AllWrites and
// ReadLengths therefore see only the traffic of the test's own calls, not the bring-up.
struct Rig : orbcam::test::ChipRig<Mt9v111Sensor, sim::Mt9v111Model> {
  explicit Rig(ULONG clockMode = 0) : ChipRig(clockMode) {
    sensor->InitBridge();
    camera.ClearLogs();
  }
  // Every I2C transaction as (register, data), address-only ones included.
  I2cWrites AllWrites() const {
    I2cWrites out;
    for (const auto& t : camera.I2c()) {
      // Only read transactions are skipped. A write with no data, the address phase that comes
      // before a read, is still listed as (register, {}).
      if (!t.read) out.emplace_back(t.reg, t.data);
    }
    return out;
  }
  // Byte count of each read transaction in order. Each register is two bytes, so a 4 means two
  // registers were read in one chunk.
  std::vector<size_t> ReadLengths() const {
    std::vector<size_t> out;
    for (const auto& t : camera.I2c()) {
      if (t.read) out.push_back(t.data.size());
    }
    return out;
  }
};

// High byte first: 0x3002 becomes {0x30, 0x02} and 0x101 becomes {0x01, 0x01}.
Bytes Word(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)}; }
// Concatenates Word of each value, so {0x101, 0x102} gives the four bytes 01 01 01 02, as one
// two-register transaction carries them.
Bytes Words(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    const Bytes w = Word(v);
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

// Registers are written at most two per transaction. Three registers from 0x2B go as 0x2B with two
// words and then 0x2D with one. A count of 0 still issues one empty transaction at the first
// register.
TEST(Mt9v111, WritesGoInPairsHighByteFirst) {
  const struct {
    ULONG first, count;
    I2cWrites expected;
  } cases[] = {
      {0x2B, 3, {{0x2B, Words({0x101, 0x102})}, {0x2D, Words({0x103})}}},
      {0x2B, 4, {{0x2B, Words({0x101, 0x102})}, {0x2D, Words({0x103, 0x104})}}},
      {0x09, 1, {{0x09, Words({0x101})}}},
      {0x09, 0, {{0x09, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Rig rig;
    const USHORT values[4] = {0x101, 0x102, 0x103, 0x104};
    ASSERT_TRUE(rig.sensor->WriteRegisters(c.first, values, c.count, 0));
    EXPECT_EQ(rig.AllWrites(), c.expected);
    // After each case the simulated core registers hold the values, so the byte order and the
    // register advance both reached the chip.
    for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(rig.chip.Core(static_cast<uint8_t>(c.first + i)), values[i]);
  }
  Rig rig;
  const USHORT v = 1;
  EXPECT_FALSE(rig.sensor->WriteRegisters(0x3E, &v, 2, 0));  // past the 63 registers
  // The out-of-range request is refused before any bus traffic.
  EXPECT_TRUE(rig.AllWrites().empty());
}

// A read of several registers takes each chunk's bytes from the last data registers of the
// bridge, where a read of two registers leaves them.
TEST(Mt9v111, ChipReadsDecodeEveryChunk) {
  Rig rig;
  const uint16_t chip[5] = {0x155, 0x0AA, 0x2F0, 0x10F, 0xABC};  // registers 0x02 to 0x06
  for (int i = 0; i < 5; ++i) rig.chip.SetRegister(static_cast<uint8_t>(0x02 + i), chip[i]);
  USHORT out[5] = {};
  // Five registers from 0x02 are read in chunks of two, two and one. Every value must come back,
  // including the odd last register.
  ASSERT_TRUE(rig.sensor->ReadRegisters(0x02, out, 5, true));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], chip[i]) << i;
  // Address phases at 0x02, 0x04, 0x06; reads of 4, 4 and 2 bytes.
  EXPECT_EQ(rig.AllWrites(), (I2cWrites{{0x02, {}}, {0x04, {}}, {0x06, {}}}));
  EXPECT_EQ(rig.ReadLengths(), (std::vector<size_t>{4, 4, 2}));
  // 0x3E plus two registers runs past the last one and fails, as the write does.
  EXPECT_FALSE(rig.sensor->ReadRegisters(0x3E, out, 2, true));
}

// Probe costs one two-byte read and accepts only this chip's own version value. Writing the
// MI0360's value into register 0x36 makes the same call fail.
TEST(Mt9v111, ProbeKnowsItsOwnVersionOnly) {
  Rig rig;
  EXPECT_TRUE(rig.sensor->Probe());
  EXPECT_EQ(rig.ReadLengths(), (std::vector<size_t>{2}));
  rig.chip.SetRegister(0x36, 0x8232);  // an MI0360
  EXPECT_FALSE(rig.sensor->Probe());
}

TEST(Mt9v111, InitSensorWritesTwoRegistersOfPageOneThenPageFour) {
  Rig rig;
  // Register 0x01 selects the page: 1 first for writes to 0x08 and 0x06, then 4 for the core
  // registers. The order matters, because a write before the switch lands on the other page.
  ASSERT_TRUE(rig.sensor->InitSensor());
  const I2cWrites expected = {
      {0x01, Word(1)},   {0x08, Word(0x480)}, {0x06, Word(0)},   {0x01, Word(4)},      {0x08, Word(8)},
      {0x02, Word(22)},  {0x03, Word(487)},   {0x04, Word(647)}, {0x07, Word(0x3002)}, {0x0C, Word(0)},
      {0x12, Word(176)}, {0x13, Word(124)},   {0x1E, Word(0)},   {0x20, Word(0)},      {0x20, Word(0)},
  };
  EXPECT_EQ(rig.AllWrites(), expected);
  // The sensor's cached fields follow the last writes: field 7 holds register 0x08's 8 and field 0
  // holds the page value 4.
  EXPECT_EQ(rig.sensor->CachedField(7), 8);
  EXPECT_EQ(rig.sensor->CachedField(0), 4);
  EXPECT_EQ(rig.chip.Page(), 4);
  // The page-1 copies of 0x08 and 0x06 hold 0x480 and 0, separate from the core registers of the
  // same numbers.
  EXPECT_EQ(rig.chip.PageRegister(1, 0x08), 0x480);
  EXPECT_EQ(rig.chip.PageRegister(1, 0x06), 0);
  EXPECT_EQ(rig.chip.Core(0x08), 8);
  EXPECT_EQ(rig.chip.Core(0x04), 647);
  EXPECT_EQ(rig.chip.Core(0x06), 8);  // the core's reset value: the zero went to page 1
}

TEST(Mt9v111, PowerOnPulsesTheResetFor20Ms) {
  Rig rig;
  const int resets = rig.chip.ResetCount();
  // Now() counts in units where 10000 make one millisecond, so the check below asks for at least
  // 20 ms between reset assert and release.
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_GE(host::kernel::Now() - start, 20 * 10000LL);
  // Register 0x0D gets 1 and then 0, one reset pulse, which the model counts once.
  EXPECT_EQ(rig.AllWrites(), (I2cWrites{{0x0D, Word(1)}, {0x0D, Word(0)}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 1);
  EXPECT_EQ(rig.camera.BridgeRegister(0x01) & 0x40, 0);  // clock mode 0: 24 MHz
  // With the camera's requests made to fail, PowerOn must report the failure instead of returning
  // true.
  rig.camera.FailRequestsAfter(0, 1);
  EXPECT_FALSE(rig.sensor->PowerOn());
}

TEST(Mt9v111, BridgeBringUpAddressesTheSensorAt0x5C) {
  for (ULONG option : {0u, 1u}) {
    // A plain ChipRig is built here, not Rig, because Rig's constructor already calls InitBridge.
    // This test needs that call's own result, for option 0 and option 1.
    orbcam::test::ChipRig<Mt9v111Sensor, sim::Mt9v111Model> rig(0, option);
    ASSERT_TRUE(rig.sensor->InitBridge());
    BridgeChip& b = *rig.bridge;
    EXPECT_EQ(b.CachedField(bridge_field::kI2cDevice), 0x5C);
    // Bridge field 2 follows the interface option. The other fields checked are the same for both
    // options.
    EXPECT_EQ(b.CachedField(2), option);
    EXPECT_EQ(b.CachedField(20), 1);
    EXPECT_EQ(b.CachedField(54), 1);
    EXPECT_EQ(b.CachedField(56), 0);
    EXPECT_EQ(b.CachedField(57), 1);
    EXPECT_EQ(b.CachedField(177), 64);
    EXPECT_EQ(b.CachedField(178), 32);
    EXPECT_EQ(b.CachedField(181), 0);
    EXPECT_EQ(b.CachedField(16), 26);
  }
}

TEST(Mt9v111, WindowMirrorAndFlip) {
  Rig rig;
  // A scale of 1 (the fifth argument) is refused.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  // An 800x600 request is accepted, but GetWindow reports 640x480, so the size is held to the
  // sensor's frame. The offsets 4 and 6 are kept.
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 4, 6, 0, 0));
  int w = 0, h = 0, x = 0, y = 0, s = 1;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &s));
  // The bridge's window Y holds 8 for the requested y of 6.
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 8);
  EXPECT_EQ((std::vector<int>{w, h, x, y, s}), (std::vector<int>{640, 480, 4, 6, 0}));
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetMirror(true));
  ASSERT_TRUE(rig.sensor->SetFlip(true));
  // Mirror sets 0x4000 in register 0x20. Flip then writes 0xC000, so each write carries both bits,
  // and the model reports both states.
  EXPECT_EQ(rig.AllWrites(), (I2cWrites{{0x20, Word(0x4000)}, {0x20, Word(0xC000)}}));
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  EXPECT_TRUE(rig.chip.Physics().flipped);
}

TEST(Mt9v111, ExposureIsOneTo4095Lines) {
  Rig rig;
  const struct { ULONG asked, written; } cases[] = {{5000, 4095}, {0, 1}, {1, 1}, {700, 700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    rig.camera.ClearLogs();
    // Setting exposure to 2 before each case makes the cached value differ from every asked value,
    // so one write always follows.
    rig.sensor->exposure = 2;
    // The value is held to 1..4095 lines: 5000 is written as 4095 and 0 as 1.
    ASSERT_TRUE(rig.sensor->SetExposure(c.asked, 0));
    EXPECT_EQ(rig.AllWrites(), (I2cWrites{{0x09, Word(static_cast<uint16_t>(c.written))}}));
    EXPECT_EQ(rig.chip.ExposureLines(), c.written);
  }
  rig.camera.ClearLogs();
  // After the 700 case, asking 700 again writes nothing and returns false.
  EXPECT_FALSE(rig.sensor->SetExposure(700, 0));
  EXPECT_TRUE(rig.AllWrites().empty());
  // The default exposure takes the same 4095-line ceiling.
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(4096));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(4095));
  EXPECT_EQ(rig.sensor->defaultExposure, 4095u);
}

// The global gain times the colour request, coded x32 below 1.984375, x16 | 0x80 below 7.96875
// and x8 | 0x180 up to 15.874.
TEST(Mt9v111, ColorGainsFoldTheGlobalGainIntoTheCodes) {
  const struct {
    double gain, red, green, blue;
    uint16_t red_code, green_code, blue_code;
  } cases[] = {
      {1.0, 1.0, 1.0, 1.0, 0x20, 0x20, 0x20},
      {2.0, 1.0, 1.0, 1.0, 0xA0, 0xA0, 0xA0},
      {4.0, 2.0, 1.0, 2.0, 0x1C0, 0xC0, 0x1C0},
      {8.0, 2.5, 1.0, 0.5, 0x1FF, 0x1C0, 0xC0},  // 20 is held at 15.874
      {1.0, 0.5, 1.0, 3.0, 0x20, 0x20, 0xA8},    // 0.5 is held at 1.0, 3.0 at the limit 2.5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    Rig rig;
    // Scale 1, colour limits 0.5 to 2.5 and global limits 1 to 15.874 make each code depend only
    // on gain times colour. For example, gain 4 times red 2 gives 8, which is at least 7.96875, so
    // it is coded 8*8 | 0x180 = 0x1C0. Green's 4 is coded 4*16 | 0x80 = 0xC0.
    ASSERT_TRUE(rig.sensor->SetColorGainScale(1.0, 1.0, 1.0));
    ASSERT_TRUE(rig.sensor->SetColorGainLimits(2.5, 0.5, 2.5, 0.5, 2.5, 0.5));
    ASSERT_TRUE(rig.sensor->SetGainLimits(1.0, 15.874));
    // With gain 8 and red 2.5, the product 20 is held at 15.874, and 15.874*8 rounds to 127,
    // giving 0x7F | 0x180 = 0x1FF. Blue 3.0 at gain 1 is held at 2.5, and 2.5*16 = 40 gives 0x28 |
    // 0x80 = 0xA8.
    rig.sensor->SetGain(c.gain, 0);
    EXPECT_TRUE(rig.sensor->SetColorGains(c.red, c.green, c.blue, 0));
    // Green goes to both 0x2B and 0x2E, blue to 0x2C and red to 0x2D.
    EXPECT_EQ(rig.chip.Core(0x2B), c.green_code);
    EXPECT_EQ(rig.chip.Core(0x2C), c.blue_code);
    EXPECT_EQ(rig.chip.Core(0x2D), c.red_code);
    EXPECT_EQ(rig.chip.Core(0x2E), c.green_code);
    rig.camera.ClearLogs();
    // The same request again returns false with no transaction, because the codes are compared
    // with those already written.
    EXPECT_FALSE(rig.sensor->SetColorGains(c.red, c.green, c.blue, 0));  // nothing changed
    EXPECT_TRUE(rig.AllWrites().empty());
  }
}

TEST(Mt9v111, ColorGainsRecordWhatTheChipAndBridgeGive) {
  Rig rig;
  rig.Tune(0.5, 2.5, 4.0);
  rig.sensor->SetGain(1.0, 0);
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.sensor->blueGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.chip.Physics().redGain, 1.0);
  // 1.9 codes as 61 / 32 = 1.90625; the bridge's channel gain makes up the rest.
  rig.sensor->SetColorGains(1.9, 1.0, 1.0, 0);
  EXPECT_EQ(rig.chip.Core(0x2D), 61);
  // The recorded red gain is the combined result of chip code and bridge gain, within 0.02 of the
  // 1.9 asked for.
  EXPECT_NEAR(rig.sensor->redGain, 1.9, 0.02);
}

// A scale of 0 would divide the achieved colour gains by zero.
TEST(Mt9v111, ColorScalesMustBeAboveZero) {
  Rig rig;
  ASSERT_TRUE(rig.sensor->SetColorGainScale(1.0, 1.0, 1.0));
  // Scales must be above 0 and at most 15.874, so 0 and 15.9 are refused while 15.874 is kept.
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.0, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainScale(1.0, 1.0, 15.9));
  EXPECT_TRUE(rig.sensor->SetColorGainScale(15.874, 1.0, 1.0));
  EXPECT_DOUBLE_EQ(rig.sensor->redScale, 15.874);
  // A colour maximum of 2.6 is above the 2.5 allowed, and a minimum of 1.5 above its maximum of
  // 1.0 is refused.
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(2.6, 0.5, 1.0, 1.0, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(1.0, 1.5, 1.0, 1.0, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 8.0));  // 16 > 15.874
  EXPECT_TRUE(rig.sensor->SetGainLimits(2.0, 7.9));
  // Without any tuning the achieved gains stay finite.
  Rig untuned;
  // An untuned rig still gets finite achieved gains, so no scale of zero is used as a divisor.
  untuned.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_TRUE(std::isfinite(untuned.sensor->redGain));
  EXPECT_TRUE(std::isfinite(untuned.sensor->greenGain));
}

TEST(Mt9v111, FrameRatesOfTheWorkedExamples) {
  const struct {
    ULONG clockMode, bandwidthIndex;
    double asked, result;
    USHORT vb, hb;
  } cases[] = {
      {0, 0, 30, 12e6 / (777.0 * 515), 28, 9},     // the clock limit: 29.988
      {2, 0, 30, 12e6 / (777.0 * 515), 28, 9},     // whatever the clock mode
      {0, 0, 15, 12e6 / (777.0 * 1029), 542, 9},   // 15.009
      {0, 1, 30, 12e6 / (777.0 * 3017), 2530, 9},  // 128-byte packets: 5.119
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    Rig rig(c.clockMode);
    rig.sensor->InitSensor();
    // Bandwidth index 1 caps the rate, so 30 asked becomes vb 2530, that is 3017 rows and 5.119
    // fps.
    rig.bridge->SetBandwidthIndex(c.bandwidthIndex);
    EXPECT_NEAR(rig.sensor->SetFrameRate(c.asked), c.result, 1e-9);
    EXPECT_EQ(rig.sensor->CachedField(5), c.vb);
    EXPECT_EQ(rig.sensor->CachedField(4), c.hb);
    // timingValue is the frame in rows: vertical blanking plus the 487 kept in register 0x03.
    EXPECT_EQ(rig.sensor->timingValue, c.vb + 487);
    EXPECT_EQ(rig.chip.Core(0x06), c.vb);
    EXPECT_EQ(rig.chip.Core(0x05), c.hb);
    // The bridge is set to 48 MHz with divider 2 in every case, even for clock mode 2.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 1);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClockDivider), 2);
    // The model, running from the written registers, gives the same rate within 1%.
    EXPECT_NEAR(rig.ChipFrameRate(), c.result, c.result * 0.01);
  }
}

TEST(Mt9v111, TimingGettersFollowTheRegisters) {
  Rig rig;
  rig.sensor->InitSensor();
  rig.sensor->SetFrameRate(30);
  // Line length is the 647 width register plus the 9 of horizontal blanking plus 114, that is 770.
  EXPECT_EQ(rig.sensor->GetLineLength(), 647 + 9 + 114);
  EXPECT_EQ(rig.sensor->GetPixelClock(), 12000000u);
  rig.sensor->exposure = 100;
  // An exposure of 100 fits in the frame, so the frame is 28 + 489 = 517 lines. An exposure of 600
  // does not, so the frame becomes exposure + 1 = 601.
  EXPECT_EQ(rig.sensor->GetFrameLength(), 28 + 489);
  rig.sensor->exposure = 600;
  EXPECT_EQ(rig.sensor->GetFrameLength(), 601);
  // GetFrameRateFor(exposure, mode) applies the same rule, and mode 2 halves the 12 MHz pixel
  // clock to 6 MHz.
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(100, 0), 12e6 / (770.0 * 517));
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(1000, 0), 12e6 / (770.0 * 1001));
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(1000, 2), 6e6 / (770.0 * 1001));
  // Exposure time is lines times line length over the pixel clock: 600 * 770 / 12e6.
  EXPECT_DOUBLE_EQ(rig.sensor->GetExposureTime(), 600 * 770 / 12e6);
}

// Below about 3.4 frames per second the vertical blanking would pass its 12 bits: it stops at
// 4095 and the line grows instead, so the chip runs at the rate reported.
TEST(Mt9v111, SlowRatesNeverWrapTheBlanking) {
  Rig rig;
  rig.sensor->InitSensor();
  // At 2 fps, 12e6 / (777 * 4582) still gives about 3.37 with the blanking at its 4095 maximum.
  // The line is lengthened instead, bringing the rate to within 0.01 of 2.
  const double achieved = rig.sensor->SetFrameRate(2.0);
  EXPECT_EQ(rig.sensor->CachedField(5), 4095);
  EXPECT_EQ(rig.chip.Core(0x06), 4095);
  EXPECT_EQ(rig.sensor->timingValue, 4095 + 487);
  EXPECT_NEAR(achieved, 2.0, 0.01);
  EXPECT_NEAR(rig.ChipFrameRate(), achieved, achieved * 0.01);
}

}  // namespace
