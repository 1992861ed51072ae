// OV7670 and OV7660 sensor classes on their simulated chips: initialisation, the OV7660's
// variants, window and flip, exposure, colour gains and the divider frame rate against the
// worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7660.h"
#include "sensors/ov7670.h"
#include "sim/sensors/ov7660.h"
#include "sim/sensors/ov7670.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig70 = orbcam::test::ChipRig<Ov7670Sensor, sim::Ov7670Model>;
using Rig60 = orbcam::test::ChipRig<Ov7660Sensor, sim::Ov7660Model>;
using orbcam::test::ModeBits;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

template <class Rig>
struct Prepared : Rig {
  // The rig gets clock mode 0, a second argument of 0 and the model from MakeModel. It is then
  // prepared like the OV7648 fixture, with bridge setup, tuning to 0.3, 1.6 and 8.0, and cleared
  // logs.
  explicit Prepared(sim::Ov7660Model* model = nullptr) : Rig(0, 0, MakeModel(model)) {
    this->sensor->InitBridge();
    this->Tune(0.3, 1.6, 8.0);
    this->camera.ClearLogs();
  }
  static auto* MakeModel(sim::Ov7660Model* model) {
    using Model = std::remove_reference_t<decltype(std::declval<Rig>().chip)>;
    if constexpr (std::is_same_v<Model, sim::Ov7660Model>) {
      // A null argument gives the default OV7660 model, which the tests below use as the plain
      // variant.
      return model ? model : new sim::Ov7660Model;
    } else {
      return new Model;
    }
  }
  // Extra lines are register 0x2E as the high byte and 0x2D as the low byte. For example, 65,025
  // is 0xFE01.
  uint32_t ExtraLines() const { return this->chip.Register(0x2E) * 256u + this->chip.Register(0x2D); }
  // Dummy pixels are bits 6:4 of register 0x2A as the high part and 0x2B as the low byte. For
  // example, 1567 is 6 × 256 + 31.
  uint32_t DummyPixels() const { return ((this->chip.Register(0x2A) >> 4) & 7) * 256u + this->chip.Register(0x2B); }
};

// ---- OV7670 ----

TEST(Ov7670, PowerOnResetsTheChip) {
  Prepared<Rig70> rig;
  const int resets = rig.chip.ResetCount();
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_GE(host::kernel::Now() - start, 20 * 10000LL);
  EXPECT_EQ(rig.FieldWrites().size(), 4u);
  // Unlike the OV7648, this sensor's power-on is a single reset write, so the reset count rises by
  // one.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x12, {0x80}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 1);
  // A failure injected into the bridge requests makes a second PowerOn report false.
  rig.camera.FailRequestsAfter(1, 1);
  EXPECT_FALSE(rig.sensor->PowerOn());
}

TEST(Ov7670, InitSensorIsSeventyEightSingleWrites) {
  Prepared<Rig70> rig;
  ASSERT_TRUE(rig.sensor->InitSensor());
  // Register and the byte sent; fields of a shared register go out with the others' bits.
  const SensorWrites expected = {
      {0x17, {0x10}}, {0x32, {0x02}}, {0x18, {0x61}}, {0x32, {0x3A}}, {0x19, {0x02}}, {0x03, {0x00}}, {0x1A, {0x7A}},
      {0x03, {0x08}}, {0x12, {0x01}}, {0x0D, {0x40}}, {0x0E, {0x61}}, {0x0F, {0x4B}}, {0x13, {0xE0}}, {0x14, {0x38}},
      {0x16, {0x02}}, {0x1E, {0x07}}, {0x22, {0x91}}, {0x29, {0x07}}, {0x33, {0x03}}, {0x34, {0x11}}, {0x35, {0x0B}},
      {0x37, {0x0C}}, {0x38, {0x71}}, {0x39, {0x2A}}, {0x3A, {0x04}}, {0x3B, {0x02}}, {0x3C, {0x78}}, {0x3D, {0x08}},
      {0x3E, {0x00}}, {0x41, {0x3A}}, {0x4D, {0x40}}, {0x4E, {0x20}}, {0x69, {0x55}}, {0x6A, {0x80}}, {0x6B, {0x0A}},
      {0x70, {0x3A}}, {0x73, {0xF0}}, {0x74, {0x19}}, {0x76, {0x61}}, {0x8D, {0x4F}}, {0x8E, {0x00}}, {0x91, {0x00}},
      {0x96, {0x00}}, {0x97, {0x30}}, {0x98, {0x20}}, {0x99, {0x20}}, {0x9A, {0x84}}, {0x9B, {0x29}}, {0x9C, {0x03}},
      {0xB0, {0x8C}}, {0xB1, {0x0C}}, {0xB2, {0x0E}}, {0xB3, {0x82}}, {0xB8, {0x0A}}, {0x78, {0x04}}, {0x79, {0x01}},
      {0xC8, {0xF0}}, {0x79, {0x0F}}, {0xC8, {0x20}}, {0x79, {0x10}}, {0xC8, {0x7E}}, {0x79, {0x0A}}, {0xC8, {0x80}},
      {0x79, {0x0B}}, {0xC8, {0x01}}, {0x79, {0x0C}}, {0xC8, {0x07}}, {0x79, {0x0D}}, {0xC8, {0x20}}, {0x79, {0x09}},
      {0xC8, {0x80}}, {0x79, {0x02}}, {0xC8, {0xC0}}, {0x79, {0x03}}, {0xC8, {0x40}}, {0x79, {0x05}}, {0xC8, {0x30}},
      {0x79, {0x26}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
}

TEST(Ov7670, WindowAndFlipMoveTheBridgeWindow) {
  Prepared<Rig70> rig;
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 0, 0, 0, 0));
  // At 640 × 480, the bridge window registers read 13 at 0x12 and 1 at 0x13. On this sensor,
  // flipping toggles 0x13 between 1 and 2.
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 13);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 1);
  rig.sensor->SetFlip(true);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 2);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  rig.sensor->SetMirror(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 1);
  int w, h, x, y, scale;
  rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
  // The window origin reported back is x = 12 and y = 0.
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 0);
}

TEST(Ov7670, ExposureInFrameAndExtraLines) {
  Prepared<Rig70> rig;
  const struct { ULONG lines; uint8_t code; uint32_t extra; } cases[] = {
      {600, 128, 90}, {0, 0, 0}, {70000, 128, 65535 - 510}, {300, 75, 0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    EXPECT_TRUE(rig.sensor->SetExposure(c.lines, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x10), c.code) << c.lines;
    EXPECT_EQ(rig.ExtraLines(), c.extra) << c.lines;
  }
  rig.camera.ClearLogs();
  // Both registers change from the last case, which was 300 lines.
  EXPECT_TRUE(rig.sensor->SetExposure(600, 3));  // both change
  const auto t = rig.Transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].reg, 0x10);
  // Only the extra-lines transaction carries the call's mode argument of 3. The register 0x10
  // write keeps mode 0.
  EXPECT_EQ(t[0].mode, ModeBits(0));
  EXPECT_EQ(t[1].reg, 0x2D);
  // The extra lines are sent low byte first: 90 in 0x2D and 0 in 0x2E.
  EXPECT_EQ(t[1].data, (Bytes{90, 0}));
  EXPECT_EQ(t[1].mode, ModeBits(3));
  rig.camera.ClearLogs();
  // The same request again changes nothing, returns false and sends no transaction.
  EXPECT_FALSE(rig.sensor->SetExposure(600, 3));
  EXPECT_TRUE(rig.Transactions().empty());
  // The exposure time is the line count × 784 pixels per line ÷ the pixel clock.
  EXPECT_NEAR(rig.sensor->GetExposureTime(), 600 * 784 / static_cast<double>(rig.sensor->GetPixelClock()), 1e-12);
}

TEST(Ov7670, ColourGainCodesSkipSixteenAndSeventeen) {
  Prepared<Rig70> rig;
  // Registers hold the code shifted left by three: 120 = 15 × 8 and 248 = 31 × 8. A gain of 1.02
  // still gives code 15, while 1.03 jumps to 18 (144), so codes 16 and 17 are never written. 0.3,
  // the tuned minimum, gives 0.
  const struct { double gain; uint8_t reg; } cases[] = {{1.0, 120}, {1.6, 248}, {0.3, 0}, {1.02, 120}, {1.03, 18 * 8}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetColorGains(c.gain, 0.5, c.gain, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x02), c.reg) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x01), c.reg) << c.gain;
  }
  // Each of these gain and colour-limit settings is refused for this sensor.
  EXPECT_FALSE(rig.sensor->SetGainLimits(1.0, 1.5));
  EXPECT_FALSE(rig.sensor->SetGainLimits(4.0, 8.0));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(1.6, 0.3, 1.1, 1.0, 1.6, 0.3));
}

TEST(Ov7670, GainCodes) {
  Prepared<Rig70> rig;
  // The limits are widened to 1 to 31 first, so the 31 and 40 cases reach the top code.
  rig.sensor->SetGainLimits(1.0, 31.0);
  const struct { double request; uint8_t code; double achieved; } cases[] = {
      {1.0, 0x00, 1.0}, {2.0, 0x10, 2.0}, {4.0, 0x30, 4.0}, {31.0, 0xFF, 31.0}, {40.0, 0xFF, 31.0}, {0.5, 0x00, 1.0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetGain(c.request, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x00), c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved) << c.request;
    EXPECT_DOUBLE_EQ(rig.chip.Physics().analogGain, c.achieved) << c.request;
  }
}

struct RateCase {
  // clockMode is passed to the rigs' constructors, and divider is the bridge's cached
  // clock-divider field.
  bool scaled;
  ULONG clockMode;
  USHORT bandwidth;
  double request;
  ULONG divider;
  uint32_t dummyLines;
  uint32_t dummyPixels;
  double result;
};

void ExpectRates(const RateCase* cases, size_t n, bool ov7660) {
  for (size_t i = 0; i < n; ++i) {
    const RateCase& c = cases[i];
    // Both rigs are built for every case, and only one is driven. Binding the OV7660's chip to an
    // Ov7670Model reference requires its model type to convert to Ov7670Model.
    Rig70 rig70(c.clockMode);
    Rig60 rig60(c.clockMode);
    SensorClass* sensor = ov7660 ? static_cast<SensorClass*>(rig60.sensor) : rig70.sensor;
    BridgeChip* bridge = ov7660 ? rig60.bridge : rig70.bridge;
    sim::Ov7670Model& chip = ov7660 ? rig60.chip : rig70.chip;
    sensor->InitBridge();
    bridge->WriteField(bridge_field::kScaleMode, c.scaled ? 1 : 0);
    bridge->SetBandwidthIndex(c.bandwidth);
    const double fps = sensor->SetFrameRate(c.request);
    EXPECT_NEAR(fps, c.result, 1e-6) << c.request;
    EXPECT_EQ(bridge->CachedField(bridge_field::kClockDivider), c.divider) << c.request;
    // Dummy lines are register 0x93 as the high byte and 0x92 as the low byte.
    EXPECT_EQ(chip.Register(0x93) * 256u + chip.Register(0x92), c.dummyLines) << c.request;
    EXPECT_EQ(((chip.Register(0x2A) >> 4) & 7) * 256u + chip.Register(0x2B), c.dummyPixels) << c.request;
    // The rate returned is the rate the chip runs at.
    EXPECT_NEAR(1.0 / chip.Physics().frameSeconds + 0.1, fps, 1e-6) << c.request;
  }
}

TEST(Ov7670, FrameRateByDivider) {
  const RateCase cases[] = {
      {true, 0, 0, 30, 1, 0, 0, 12e6 / (784 * 510.0) + 0.1},
      {true, 0, 0, 5, 1, 511, 1567, 12e6 / (2351 * 1021.0) + 0.1},
      {false, 0, 0, 30, 2, 0, 0, 6e6 / 399840.0 + 0.1},
      {true, 3, 0, 30, 1, 0, 0, 12e6 / (784 * 510.0) + 0.1},  // clock mode 3 acts as 0
      // 48 MHz: the first divider whose longest frame is long enough (2, not 1), so the dummy
      // pixels fit their fields and the chip runs at the rate returned.
      {true, 2, 0, 5, 2, 511, 1567, 12e6 / (2351 * 1021.0) + 0.1},
      {true, 2, 0, 8, 2, 511, 685, 12e6 / (1469 * 1021.0) + 0.1},
  };
  ExpectRates(cases, sizeof cases / sizeof cases[0], false);
  Rig70 rig;
  rig.sensor->InitBridge();
  rig.SetScaled(true);
  rig.bridge->SetBandwidthIndex(1);
  // At bandwidth index 1, the rate returned stays at or below 128,000 / 24,990 + 0.1.
  EXPECT_LE(rig.sensor->SetFrameRate(30), 128000 / 24990.0 + 0.1);
  rig.sensor->maxExposureTime[0] = -1;
  rig.bridge->SetBandwidthIndex(0);
  rig.sensor->SetFrameRate(5);
  // After the 5 fps request, the line length is 784 + 1567 = 2351.
  EXPECT_EQ(rig.sensor->GetLineLength(), 2351);
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[0], -1);
  // Entry 1 covers the 1021-line frame plus the most extra lines, 65,535: 66,556 lines × 2351
  // pixels ÷ 12e6 ≈ 13.04 s. Entry 0, preset to −1, is left alone.
  EXPECT_NEAR(rig.sensor->maxExposureTime[1], (511 + 66045) * 2351.0 / 12e6, 1e-9);
  // The second argument makes no difference to the rate for 510 lines.
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(510, 0), rig.sensor->GetFrameRateFor(510, 1));
}

// ---- OV7660 ----

TEST(Ov7660, PowerOnTellsTheVariants) {
  {
    Prepared<Rig60> plain;
    ASSERT_TRUE(plain.sensor->PowerOn());
    EXPECT_FALSE(plain.sensor->altVariant);
    // A plain chip is settled after a single variant read.
    EXPECT_EQ(plain.chip.VariantReads(), 1);
  }
  {
    auto* model = new sim::Ov7660Model(false);
    // With two settle reads set, the variant is read three times, and the chip is still found
    // plain.
    model->SetVariantSettleReads(2);
    Prepared<Rig60> settling(model);
    ASSERT_TRUE(settling.sensor->PowerOn());
    EXPECT_FALSE(settling.sensor->altVariant);
    EXPECT_EQ(settling.chip.VariantReads(), 3);
  }
  {
    Prepared<Rig60> alt(new sim::Ov7660Model(true));
    const LONGLONG start = host::kernel::Now();
    ASSERT_TRUE(alt.sensor->PowerOn());
    // The alternate chip costs at least 50 × 10,000 units of Now and ten variant reads. Its three
    // writes match kOv7660PowerOn: reset, then 0x05 to 0x12 and 0xB8 to 0x13.
    EXPECT_GE(host::kernel::Now() - start, 50 * 10000LL);
    EXPECT_TRUE(alt.sensor->altVariant);
    EXPECT_EQ(alt.chip.VariantReads(), 10);
    const auto writes = alt.SensorWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], (std::pair<uint8_t, Bytes>{0x12, {0x05}}));
    EXPECT_EQ(writes[2], (std::pair<uint8_t, Bytes>{0x13, {0xB8}}));
  }
}

// The variant is the constructor's (the alternate one) until a PowerOn reads it: a PowerOn that
// fails at its first write leaves it, and the initialisation and the window that the image
// controller runs anyway treat even a plain chip as the alternate variant.
TEST(Ov7660, PowerOnFailingBeforeTheVariantReadLeavesTheAlternateVariant) {
  Prepared<Rig60> rig;  // a plain chip: register 0x29 would read 0x10
  // The very first request fails, so PowerOn stops before any variant read.
  rig.camera.FailRequestsAfter(0);
  EXPECT_FALSE(rig.sensor->PowerOn());
  rig.camera.StopFailing();
  EXPECT_EQ(rig.chip.VariantReads(), 0);
  ASSERT_TRUE(rig.sensor->InitSensor());
  // 0x08 in register 0x3A is the alternate variant's value, written even though the chip is plain.
  EXPECT_EQ(rig.chip.Register(0x3A), 0x08);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 0, 0, 0, 0));
  // The window still reads the identification (20 read transactions) and sets bridge register 0x12
  // to 0, the alternate value.
  EXPECT_EQ(rig.ReadTransactions(), 20u);  // the identification still reads 0x76
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 0);
}

TEST(Ov7660, InitSensorWritesFifteenBatchesWithTheVariantsRegister) {
  for (bool alt : {false, true}) {
    Prepared<Rig60> rig(new sim::Ov7660Model(alt));
    rig.sensor->PowerOn();
    rig.camera.ClearLogs();
    ASSERT_TRUE(rig.sensor->InitSensor());
    // The fifteen batches go out as 41 transactions, and only register 0x3A differs between
    // variants. Register 0x29 takes 0x30 from field 47, the last of the eleven fields starting at
    // 0x1F, and 0x0A is read-only.
    EXPECT_EQ(rig.Transactions().size(), 41u);
    EXPECT_EQ(rig.chip.Register(0x3A), alt ? 0x08 : 0x00);
    const std::pair<uint8_t, uint8_t> chip[] = {{0x00, 0x01}, {0x09, 0x01}, {0x12, 0x05}, {0x1F, 0x0E}, {0x29, 0x30},
                                                {0x32, 0xB4}, {0x42, 0x08}, {0x7B, 0x2B}, {0x8A, 0xDF},
                                                {0x8D, 0xCF}, {0x92, 0x00}, {0x0A, 0x76}};
    for (const auto& [reg, value] : chip) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  }
}

// The chip's soft reset brings register 0x29 back to its variant value, so the next stream
// start tells the variant again after the initialisation wrote 0x30 there.
TEST(Ov7660, NextPowerOnTellsTheVariantAgain) {
  Prepared<Rig60> rig;
  rig.sensor->PowerOn();
  rig.sensor->InitSensor();
  // The power-off and power-on in between run the reset again, so the plain value of 0x29 is what
  // the variant read sees.
  rig.sensor->PowerOff();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_FALSE(rig.sensor->altVariant);
}

TEST(Ov7660, WindowOfEachVariant) {
  {
    Prepared<Rig60> plain;
    plain.sensor->PowerOn();
    plain.camera.ClearLogs();
    ASSERT_TRUE(plain.sensor->SetWindow(640, 480, 0, 0, 0, 0));
    // For a plain chip, SetWindow reads nothing and sets bridge register 0x12 to 1.
    EXPECT_EQ(plain.ReadTransactions(), 0u);
    EXPECT_EQ(plain.camera.BridgeRegister(0x12), 1);
  }
  {
    Prepared<Rig60> alt(new sim::Ov7660Model(true));
    alt.sensor->PowerOn();
    alt.camera.ClearLogs();
    ASSERT_TRUE(alt.sensor->SetWindow(640, 480, 0, 0, 0, 0));
    EXPECT_EQ(alt.ReadTransactions(), 20u);
    EXPECT_EQ(alt.chip.Register(0x3A), 0x08);
    EXPECT_EQ(alt.camera.BridgeRegister(0x12), 0);
    EXPECT_TRUE(alt.sensor->altVariant);
    // For the alternate variant, SetWindow re-reads the identification each time. Once 0x0A stops
    // reading 0x76, the same call switches to the plain variant and rewrites 0x3A and the bridge
    // window.
    alt.chip.SetRegister(0x0A, 0x00);  // the identification no longer reads 0x76
    ASSERT_TRUE(alt.sensor->SetWindow(640, 480, 0, 0, 0, 0));
    EXPECT_FALSE(alt.sensor->altVariant);
    EXPECT_EQ(alt.chip.Register(0x3A), 0x00);
    EXPECT_EQ(alt.camera.BridgeRegister(0x12), 1);
  }
}

TEST(Ov7660, BandedExposureToTheLine) {
  Prepared<Rig60> rig;
  // 515 lines split as 0x10 = 127 and 0x04 bits 1:0 = 2, so 127 × 4 + 2 = 510 in-frame lines, plus
  // 5 extra lines. The mode argument 3 goes only on the 0x2D transaction.
  EXPECT_TRUE(rig.sensor->SetExposureBanded(515, 100, 3));
  EXPECT_EQ(rig.chip.Register(0x10), 127);
  EXPECT_EQ(rig.chip.Register(0x04) & 3, 2);
  EXPECT_EQ(rig.ExtraLines(), 5u);
  EXPECT_EQ(rig.chip.ExposureLines(), 515u);
  const auto t = rig.Transactions();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].mode, ModeBits(0));
  EXPECT_EQ(t[1].mode, ModeBits(0));
  EXPECT_EQ(t[2].reg, 0x2D);
  EXPECT_EQ(t[2].mode, ModeBits(3));
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetExposureBanded(515, 100, 3));
  EXPECT_TRUE(rig.Transactions().empty());
  // The same operation drives an OV7670 object.
  Prepared<Rig70> ov7670;
  EXPECT_TRUE(ov7670.sensor->SetExposureBanded(515, 100, 3));
  EXPECT_EQ(ov7670.chip.ExposureLines(), 515u);
}

TEST(Ov7660, FlipWritesThreeFields) {
  Prepared<Rig60> rig;
  rig.sensor->SetWindow(640, 480, 0, 0, 0, 0);
  const uint8_t row = rig.camera.BridgeRegister(0x13);
  rig.sensor->SetFlip(true);
  // Flip sets 0x1E bit 4 and writes 5 into 0x03 bits 3:0. Unlike the OV7670, it leaves bridge
  // register 0x13 where the window put it.
  EXPECT_EQ(rig.chip.Register(0x1E) & 0x10, 0x10);
  EXPECT_EQ(rig.chip.Register(0x03) & 0x0F, 0x05);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), row);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.chip.Register(0x1E) & 0x10, 0);
  EXPECT_EQ(rig.chip.Register(0x03) & 0x0F, 0);
}

TEST(Ov7660, FrameRateSnapsToTheSupportedRates) {
  const auto rate = [](double request) {
    Rig60 rig;
    rig.sensor->InitBridge();
    rig.SetScaled(true);
    return rig.sensor->SetFrameRate(request);
  };
  // Each pair of requests lands on the same supported rate, so requests between supported rates
  // are snapped rather than met exactly.
  EXPECT_DOUBLE_EQ(rate(27), rate(25));
  EXPECT_DOUBLE_EQ(rate(30), rate(28));
  EXPECT_DOUBLE_EQ(rate(5), rate(6));
  EXPECT_DOUBLE_EQ(rate(12), rate(12.9));
  const RateCase cases[] = {
      {true, 0, 0, 30, 1, 37, 0, 12e6 / (784 * 547.0) + 0.1},
      {false, 0, 0, 30, 2, 0, 0, 6e6 / 399840.0 + 0.1},
      // 48 MHz from divider 1: six frames a second need divider 2 to fit the dummy pixels.
      {true, 2, 0, 6, 2, 511, 1175, 12e6 / (1959 * 1021.0) + 0.1},
  };
  ExpectRates(cases, sizeof cases / sizeof cases[0], true);
}

// ---- The OV7660's power-on and initial tables, write by write ----

using namespace orbcam::test::tables;

// The chip's 176 fields, rows 0 to 175 of the OV7670 map: (first field, register, count, shift,
// width, access).
const MapRun kOv7660Map[] = {
    {0, 0x00, 3, 0, 8, kReadWrite},   {3, 0x03, 1, 4, 4, kReadWrite},   {4, 0x03, 1, 2, 2, kReadWrite},
    {5, 0x03, 1, 0, 2, kReadWrite},   {6, 0x04, 1, 2, 6, kReadWrite},   {7, 0x04, 1, 0, 2, kReadWrite},
    {8, 0x05, 2, 0, 8, kRead},        {10, 0x07, 1, 0, 6, kReadWrite},  {11, 0x08, 1, 0, 8, kRead},
    {12, 0x09, 1, 0, 8, kReadWrite},  {13, 0x0A, 2, 0, 8, kRead},       {15, 0x0C, 18, 0, 8, kReadWrite},
    {33, 0x1E, 1, 7, 1, kReadWrite},  {34, 0x1E, 1, 5, 1, kReadWrite},  {35, 0x1E, 1, 4, 1, kReadWrite},
    {36, 0x1E, 1, 0, 4, kReadWrite},  {37, 0x1F, 11, 0, 8, kReadWrite}, {48, 0x2A, 1, 4, 3, kReadWrite},
    {49, 0x2A, 1, 2, 2, kReadWrite},  {50, 0x2A, 1, 0, 2, kReadWrite},  {51, 0x2B, 4, 0, 8, kReadWrite},
    {55, 0x2F, 1, 0, 8, kRead},       {56, 0x30, 2, 0, 8, kReadWrite},  {58, 0x32, 1, 6, 2, kReadWrite},
    {59, 0x32, 1, 3, 3, kReadWrite},  {60, 0x32, 1, 0, 3, kReadWrite},  {61, 0x33, 4, 0, 8, kReadWrite},
    {65, 0x37, 1, 0, 4, kReadWrite},  {66, 0x38, 110, 0, 8, kReadWrite},
};

// Power-on after the bridge's power lines: the reset, then (after the variant reads) the
// common controls.
const InitStep kOv7660PowerOn[] = {W(21, 0x80), W(21, 0x05), W(22, 0xB8)};

// The fifteen batches; register 0x3A (field 68) in the sixth is the variant's.
const InitStep kOv7660Init[] = {
    // 1
    L(0, 0x01), L(1, 0x74), L(2, 0x92), L(3, 0x00), L(4, 0x00), L(5, 0x00), L(6, 0x00), L(8, 0x7D), L(9, 0x62),
    L(10, 0x00), L(11, 0x83), L(12, 0x01), Send(),
    // 2
    L(15, 0x00), L(16, 0x08), L(17, 0x04), L(18, 0x6F), L(19, 0x7F), L(20, 0x40), L(21, 0x05), L(22, 0xF8),
    L(23, 0x2C), L(24, 0x00), L(25, 0x02), Send(),
    // 3
    L(26, 0x10), L(27, 0x60), L(28, 0x02), L(29, 0x7B), L(30, 0x02), Send(),
    // 4
    L(33, 0), L(34, 0), L(35, 0), L(36, 0x01), L(37, 0x0E), Send(),
    // 5
    L(38, 41, 0x07), L(42, 0x68), L(43, 0x58), L(44, 0xD4), L(45, 0x80), L(46, 0x80), L(47, 0x30), L(48, 0),
    L(49, 0), L(50, 0), L(51, 0x00), L(52, 0x80), L(53, 0x00), L(54, 0x00), L(55, 0x62), L(56, 0x08), L(57, 0x30),
    L(58, 0x02), L(59, 0x06), L(60, 0x04), Send(),
    // 6
    L(61, 0x00), L(62, 0x07), L(63, 0x84), L(64, 0x00), L(65, 0x0C), L(66, 0x02), L(67, 0x43), L(68, 0x00),
    L(69, 0x02), L(70, 0x6C), L(71, 0x99), L(72, 0x0E), L(73, 0x41), L(74, 0xC1), L(75, 0x22), L(76, 0x08), Send(),
    // 7
    L(77, 0xF0), L(78, 0x10), L(79, 0x78), L(80, 0xA8), L(81, 0x60), L(82, 0x80), L(83, 88, 0x00), Send(),
    // 8
    L(89, 0x46), L(90, 0x36), L(91, 0x0F), L(92, 0x17), L(93, 0x7F), L(94, 0x96), L(95, 97, 0x40), L(98, 0x0F),
    Send(),
    // 9
    L(99, 0xBA), L(100, 0x9A), L(101, 0x22), L(102, 0xB9), L(103, 0x9B), L(104, 0x10), L(105, 0xF0), L(106, 0x05),
    L(107, 0x60), Send(),
    // 10
    L(108, 0x00), L(109, 0x00), L(110, 0x50), L(111, 0x30), L(112, 0x00), Send(),
    // 11
    L(113, 0x80), L(114, 0x7A), L(115, 0x90), L(116, 0x80), L(117, 0x0A), Send(),
    // 12
    L(118, 0x30), L(119, 0x48), L(120, 0x80), L(121, 0x74), L(122, 0x64), L(123, 0x60), L(124, 0x5C), L(125, 0x58),
    L(126, 0x54), L(127, 0x4C), L(128, 0x40), L(129, 0x38), L(130, 0x34), L(131, 0x30), L(132, 0x2F), L(133, 0x2B),
    Send(),
    // 13
    L(134, 0x03), L(135, 0x07), L(136, 0x17), L(137, 0x34), L(138, 0x41), L(139, 0x4D), L(140, 0x58), L(141, 0x63),
    L(142, 0x6E), L(143, 0x77), L(144, 0x87), L(145, 0x95), L(146, 0xAF), L(147, 0xC7), L(148, 0xDF), Send(),
    // 14
    L(149, 0x99), L(150, 0x99), L(151, 0xCF), Send(),
    // 15
    L(156, 0x00), L(157, 0x00), Send(),
};

// The variant the chip gives the power-on decides register 0x3A.
template <bool Alt>
struct VariantRig60 : Rig60 {
  // The variant is fixed in the type, so the helper can build the rig from a clock mode alone.
  explicit VariantRig60(ULONG clockMode) : Rig60(clockMode, 0, new sim::Ov7660Model(Alt)) {}
};

template <bool Alt>
void ExpectOv7660OpenWrites() {
  // The shared table is copied, and its value for field 68 (register 0x3A, the third of the run
  // starting at 0x38) is set to the variant's 0x08 or 0x00 before comparing.
  std::vector<InitStep> init(std::begin(kOv7660Init), std::end(kOv7660Init));
  for (InitStep& row : init) {
    if (row.kind == StepKind::kAdd && row.first == 68) row.value = Alt ? 0x08 : 0x00;
  }
  // The helper checks the power-on writes against kOv7660PowerOn and the initialisation against
  // the patched table, both over kOv7660Map. The callback checks that the sensor detected the same
  // variant as the model.
  orbcam::test::ExpectOpenWrites<VariantRig60<Alt>>(kOv7660Map, 166, kOv7660PowerOn, init, [](Rig60& rig) {
    EXPECT_EQ(rig.sensor->altVariant, Alt);
  });
}

TEST(Ov7660, PowerOnAndInitialisationWriteTheirTablesInOrder) {
  ExpectOv7660OpenWrites<false>();
  ExpectOv7660OpenWrites<true>();
}

}  // namespace
