// OV7648 sensor class on its simulated chip: power and initialisation sequences, exposure with
// dummy lines, gains, colour gains and the two frame-rate operations against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7648.h"
#include "sim/sensors/ov7648.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"

namespace {

using Rig = orbcam::test::ChipRig<Ov7648Sensor, sim::Ov7648Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Each test starts from a bridge set up by InitBridge and tuned with 0.2, 1.8 and 4.0, values
// matched by the clamps below: colour gains of 0.2 and 1.8 give the lowest and highest codes (4
// and 252), and a gain request of 10 is held at 4.0.
struct Ov7648Test : ::testing::Test {
  Ov7648Test() {
    rig.sensor->InitBridge();
    rig.Tune(0.2, 1.8, 4.0);
    // Clearing the logs here means that every FieldWrites, SensorWrites and Transactions list in a
    // test holds only that test's own traffic, not the bridge setup's writes.
    rig.camera.ClearLogs();
  }
  // Dummy lines span two registers: 0x1E is the high byte and 0x16 the low byte. For example, 499
  // is 0x01F3, so 0x1E holds 1 and 0x16 holds 0xF3.
  uint32_t DummyLines() const { return rig.chip.Register(0x1E) * 256u + rig.chip.Register(0x16); }
  Rig rig;
};

TEST_F(Ov7648Test, PowerOnResetsTwiceAndPowerOffHoldsStandby) {
  // Register 0x76 is set to a non-zero value beforehand so that the power-on's first sensor write,
  // 0x00 to 0x76, can be seen to clear it.
  rig.chip.SetRegister(0x76, 0x20);
  const int resets = rig.chip.ResetCount();
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // The wait is checked in host::kernel::Now's units: the power-on must take at least 20 × 10,000
  // of them.
  EXPECT_GE(host::kernel::Now() - start, 20 * 10000LL);
  const auto bridge = rig.FieldWrites();
  ASSERT_EQ(bridge.size(), 4u);
  // These are the four bridge fields written, in order: 0x01, then 0x17, then 0x01 twice. Only the
  // last two writes have their bits checked.
  const uint16_t order[4] = {0x01, 0x17, 0x01, 0x01};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bridge[i].first, order[i]);
  EXPECT_EQ(bridge[2].second[0] & 0x01, 0x01);  // field 1 is 1 while this sensor runs
  EXPECT_EQ(bridge[3].second[0] & 0x20, 0x00);
  // Register 0x76 is cleared, then 0x12 is pulsed 0x80, 0x00 two times. That is why the chip's
  // reset count rises by exactly two and the chip leaves standby.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x76, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 2);
  EXPECT_FALSE(rig.chip.Standby());

  // The logs are cleared again so that `off` holds only PowerOff's four bridge field writes, not
  // PowerOn's.
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_TRUE(rig.chip.Standby());
  const auto off = rig.FieldWrites();
  ASSERT_EQ(off.size(), 4u);
  EXPECT_EQ(off[1].second[0] & 0x01, 0x00);  // field 1 back to 0
  EXPECT_EQ(off[2].first, 0x17);
}

TEST_F(Ov7648Test, PowerOnStopsAtAFailedBridgeWrite) {
  // The injected failure lands on a bridge request before any sensor register is written. PowerOn
  // reports false and stops there, so the sensor write log stays empty.
  rig.camera.FailRequestsAfter(2, 1);
  EXPECT_FALSE(rig.sensor->PowerOn());
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST_F(Ov7648Test, InitSensorReadsBackThenWritesSevenBatches) {
  ASSERT_TRUE(rig.sensor->InitSensor());
  // The read-back comes first. The 22 transactions checked below are the writes only.
  EXPECT_EQ(rig.ReadTransactions(), 28u);  // 0x00 to 0x7F, five registers a read
  // Each batch is one range from its lowest to its highest register, four bytes a transaction.
  const std::pair<uint8_t, size_t> ranges[] = {
      {0x03, 4}, {0x11, 2}, {0x13, 3}, {0x17, 4}, {0x1B, 1}, {0x1F, 4}, {0x23, 4}, {0x27, 4}, {0x2B, 4}, {0x2F, 3},
      {0x60, 4}, {0x64, 4}, {0x68, 4}, {0x6C, 4}, {0x70, 4}, {0x74, 4}, {0x78, 4}, {0x7C, 2}, {0x21, 4}, {0x25, 4},
      {0x29, 4}, {0x2D, 2}};
  // The seven batches become 22 transactions because every batch is split into chunks of at most
  // four bytes. For example, the 19 registers 0x1F to 0x31 go out as 4+4+4+4+3, and the window
  // batch 0x17 to 0x1B goes out as 4+1.
  const auto t = rig.Transactions();
  ASSERT_EQ(t.size(), sizeof ranges / sizeof ranges[0]);
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].reg, ranges[i].first) << i;
    EXPECT_EQ(t[i].data.size(), ranges[i].second) << i;
  }
  // The window batch, the dark-scene register and fields composed with the chip's read-back bits.
  const std::pair<uint8_t, uint8_t> chip[] = {{0x17, 0x1A}, {0x18, 0xBA}, {0x19, 0x02}, {0x1A, 0xF4}, {0x1B, 0x04},
                                              {0x21, 0x86}, {0x22, 0x00}, {0x2E, 0x00}, {0x03, 0xA0}, {0x05, 0x88},
                                              {0x0A, 0x76}, {0x1C, 0x7F}};
  // Register 0x03 shows composition at work: field 4 (bits 7:4) is written 0x0A over read-only
  // bits 3:0 read back as 0, giving 0xA0. Register 0x05 holds fields 9 and 10, both 8, giving
  // 0x88. Registers 0x0A and 0x1C are read-only and keep the chip's values.
  for (const auto& [reg, value] : chip) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  // Initialisation leaves both dark-scene members at zero. SetGain only switches to the fixed dark
  // gain once a test sets darkFixedGain itself.
  EXPECT_EQ(rig.sensor->darkModeApplied, 0);
  EXPECT_EQ(rig.sensor->darkFixedGain, 0);
}

TEST_F(Ov7648Test, ProbeReadsTheIds) { EXPECT_TRUE(rig.sensor->Probe()); }

TEST_F(Ov7648Test, ExposureSplitsIntoFrameAndDummyLines) {
  struct Case {
    bool half;
    ULONG lines;
    ULONG exposure;   // member after the call
    uint8_t reg10;    // in-frame bits 9:2
    uint8_t low;      // bits 1:0 in register 0x76
    uint32_t dummy;
  };
  // The in-frame part is register 0x10 × 4 plus the low bits in 0x76, and the rest goes to dummy
  // lines. For 600: 131 × 4 + 1 = 525 lines plus 75 dummy. Full mode tops out at 525 + 499 = 1024.
  // Half mode (field 36 set) tops out at 65 × 4 + 2 = 262 plus 255 = 517. A request of 0 becomes 1
  // line.
  const Case cases[] = {
      {false, 600, 600, 131, 1, 75},
      {false, 1024, 1024, 131, 1, 499},
      {false, 1025, 1024, 131, 1, 499},  // one limit: a longer request never gets less
      {false, 5000, 1024, 131, 1, 499},
      {false, 0, 1, 0, 1, 0},
      {true, 600, 517, 65, 2, 255},
  };
  for (const Case& c : cases) {
    // Field 36 (register 0x14 bit 5) is written for every case, so each case sets its own half or
    // full mode, whatever the previous case left.
    rig.sensor->WriteField(36, c.half ? 1 : 0, 0);
    // applying is raised only around the call and lowered straight after, so the next case and the
    // later tests start with it false.
    rig.sensor->applying = true;
    EXPECT_TRUE(rig.sensor->SetExposure(c.lines, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.sensor->exposure, c.exposure) << c.lines;
    EXPECT_EQ(rig.chip.Register(0x10), c.reg10) << c.lines;
    EXPECT_EQ(rig.chip.Register(0x76) & 3, c.low) << c.lines;
    EXPECT_EQ(DummyLines(), c.dummy) << c.lines;
  }
}

TEST_F(Ov7648Test, ExposureChangeOfTheLowBitsAloneWritesNothing) {
  // This call is made without applying raised, unlike the table cases above.
  rig.sensor->SetExposure(400, 0);
  rig.camera.ClearLogs();
  // 401 differs from 400 only in the two low bits. The call returns false and logs no sensor write
  // at all.
  EXPECT_FALSE(rig.sensor->SetExposure(401, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST_F(Ov7648Test, GainCodesAndTheDarkFixedGain) {
  // The code's bits 5:4 pick a doubling and its low four bits add sixteenths. 0x14 is 2 × (1 +
  // 4/16) = 2.5, 0x1F is 2 × (1 + 15/16) = 3.875, 0x0F is 1 + 15/16 = 1.9375, and 0x30 is 4 × 1 =
  // 4.0. Requests of 10 and 0.5 clamp to 4.0 and 1.0.
  const struct { double request; uint8_t code; double achieved; } cases[] = {
      {2.5, 0x14, 2.5}, {3.875, 0x1F, 3.875}, {10, 0x30, 4.0}, {1.9375, 0x0F, 1.9375}, {0.5, 0x00, 1.0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetGain(c.request, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved) << c.request;
  }
  // With darkFixedGain set, a request of 2.5 writes code 6 instead, which is 1 + 6/16 = 1.375.
  rig.sensor->darkFixedGain = 1;
  EXPECT_TRUE(rig.sensor->SetGain(2.5, 0));
  EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, 6);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 1.375);
  // With frameRateMode at 0, the same request is no longer replaced by the dark fixed gain and
  // writes 0x14 again.
  rig.sensor->frameRateMode = 0;
  EXPECT_TRUE(rig.sensor->SetGain(2.5, 0));
  EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, 0x14);
}

TEST_F(Ov7648Test, ColourGainCodesAndTheBridgeRemainder) {
  // Each register value is a multiple of four: 108 = 27 × 4, 252 = 63 × 4, 4 = 1 × 4 and 132 = 33
  // × 4. The red and blue registers 0x02 and 0x01 get the same code because both are requested at
  // the same gain.
  const struct { double gain; uint8_t reg; } cases[] = {{1.0, 108}, {1.8, 252}, {0.2, 4}, {1.05, 33 * 4}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    EXPECT_TRUE(rig.sensor->SetColorGains(c.gain, 1.0, c.gain, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x02), c.reg) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x01), c.reg) << c.gain;
  }
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  // After unit gains, the ratio left on the bridge for the first channel and the red gain kept on
  // the device are both within 0.02 of 1.0.
  EXPECT_NEAR(rig.bridge->Signal().gainRatio[0], 1.0, 0.02);
  EXPECT_NEAR(rig.sensor->redDeviceGain, 1.0, 0.02);
  rig.camera.ClearLogs();
  // Repeating gains that are already in place sends nothing to the sensor.
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST_F(Ov7648Test, ColourScalesAndLimitsRefuseValuesOutsideTheirRange) {
  // A red scale of 1.9 and a limit of 1.2 fall outside what the sensor accepts. A scale of 0.2,
  // 1.8 and 1.0 sits inside.
  EXPECT_FALSE(rig.sensor->SetColorGainScale(1.9, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(1.0, 1.2, 1.0, 1.0, 1.0, 1.0));
  EXPECT_TRUE(rig.sensor->SetColorGainScale(0.2, 1.8, 1.0));
  // 526 is one more than 525, the timingValue the frame-rate cases expect. It is refused.
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(526));
  // 7.75 is the top gain code's value, 4 × (1 + 15/16).
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 4.0));  // product above 7.75
}

// One frame-rate case: the bridge scale mode and bandwidth index to set up, the rate requested,
// the rate expected back, and the prescaler and dummy pixels expected on the chip.
struct RateCase {
  bool scaled;
  USHORT bandwidth;
  double request;
  double result;
  ULONG prescaler;
  ULONG dummyPixels;
};

TEST_F(Ov7648Test, FrameRateByPrescalerAndDummyPixels) {
  // Each frame has 525 lines of 764 + dummy pixels, so 401,100 = 764 × 525. At 15 fps scaled, 759
  // dummy pixels give 12e6 / (1523 × 525) ≈ 15.01. The unscaled case halves the clock with
  // prescaler 1. At bandwidth index 1, prescaler 4 and 131 dummy pixels give 895-pixel lines.
  const RateCase cases[] = {
      {true, 0, 15, 12e6 / (1523 * 525.0), 0, 759},
      {true, 0, 30, 12e6 / 401100.0, 0, 0},
      {false, 0, 30, 6e6 / 401100.0, 1, 0},
      {true, 1, 30, 2.4e6 / (895 * 525.0), 4, 131},  // capped at 128,000 / 25,068.75
  };
  for (const RateCase& c : cases) {
    rig.SetScaled(c.scaled);
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double fps = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(fps, c.result, 1e-6) << c.request;
    // The prescaler is checked twice, in the sensor's clockDivider member and in register 0x11
    // bits 5:0, so the two must agree.
    EXPECT_EQ(static_cast<ULONG>(rig.sensor->clockDivider), c.prescaler);
    EXPECT_EQ(rig.chip.Register(0x11) & 0x3F, c.prescaler);
    // Dummy pixels are bits 6:5 of register 0x2A as the high part and 0x2B as the low byte. For
    // example, 759 is 2 × 256 + 247.
    EXPECT_EQ(((rig.chip.Register(0x2A) >> 5) & 3) * 256u + rig.chip.Register(0x2B), c.dummyPixels);
    // Dummy lines stay at zero in every case: these rates are reached by the prescaler and dummy
    // pixels alone.
    EXPECT_EQ(DummyLines(), 0u);
    EXPECT_EQ(rig.sensor->timingValue, 525);
    // The simulated chip's own frame rate and the sensor's GetFrameRate both have to match the
    // value SetFrameRate returned.
    EXPECT_NEAR(rig.ChipFrameRate(), fps, 1e-6);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), fps, 1e-6);
  }
}

TEST_F(Ov7648Test, FrameRateWithModeRunsAt48MHz) {
  // Entry 0 is preset to a sentinel so the test can see that SetFrameRateWithMode does not touch
  // entries below the chosen prescaler.
  rig.sensor->maxExposureTime[0] = -1;
  const double fps = rig.sensor->SetFrameRateWithMode(28, 0);
  // 816-pixel lines at 12 MHz give 12e6 / (816 × 525) ≈ 28.01 fps for the request of 28.
  EXPECT_NEAR(fps, 12e6 / (816 * 525.0), 1e-6);
  EXPECT_EQ(rig.sensor->clockDivider, 1);
  EXPECT_EQ(rig.sensor->frameRateMode, 0);
  EXPECT_EQ(rig.camera.BridgeRegister(0x01) & 0x40, 0x40);
  EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, 1);
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[0], -1);  // below the prescaler: left alone
  // Entry i is a 780-line frame of 816-pixel lines at 24e6 / (i + 1). Entry 1 gives 816 × 780 /
  // 12e6 ≈ 0.053 s, and entry 63 gives 816 × 780 / 375,000 ≈ 1.70 s.
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[1], 816 * 780 / 12e6);
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[63], 816 * 780 / (24e6 / 64));
  EXPECT_NEAR(rig.ChipFrameRate(), fps, 1e-6);
}

TEST_F(Ov7648Test, MirrorFlipAndWindow) {
  // Mirror is register 0x12 bit 6. Flip is 0x75 bit 7, and it also moves the row start in 0x19
  // from 2 to 3 and back. The simulated image follows both.
  rig.sensor->SetMirror(true);
  EXPECT_EQ(rig.chip.Register(0x12) & 0x40, 0x40);
  rig.sensor->SetFlip(true);
  EXPECT_EQ(rig.chip.Register(0x75) & 0x80, 0x80);
  EXPECT_EQ(rig.chip.Register(0x19), 3);
  EXPECT_TRUE(rig.chip.Physics().flipped && rig.chip.Physics().mirrored);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.chip.Register(0x19), 2);
  // An 800 × 600 request is accepted, but the window read back is 640 × 480.
  EXPECT_TRUE(rig.sensor->SetWindow(800, 600, 0, 0, 0, 0));
  int w, h, x, y, scale;
  rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // A non-zero fifth argument is refused, even at 640 × 480.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
}

// ---- The initial table, write by write ----

using namespace orbcam::test::tables;

// Short names keep the 206-field map below to one compact table.
constexpr Access r = kRead;
constexpr Access rw = kReadWrite;

// The chip's 206 fields: (first field, register, count, shift, width, access).
const MapRun kMap[] = {
    {0, 0x00, 1, 6, 2, r},     {1, 0x00, 1, 0, 6, rw},    {2, 0x01, 2, 0, 8, rw},    {4, 0x03, 1, 4, 4, rw},
    {5, 0x03, 1, 0, 4, r},     {6, 0x04, 1, 6, 2, r},     {7, 0x04, 1, 5, 1, rw},    {8, 0x04, 1, 0, 5, rw},
    {9, 0x05, 1, 4, 4, rw},    {10, 0x05, 1, 0, 4, rw},   {11, 0x06, 1, 0, 8, rw},   {12, 0x0A, 2, 0, 8, r},
    {14, 0x10, 1, 0, 8, rw},   {15, 0x11, 1, 7, 1, rw},   {16, 0x11, 1, 6, 1, rw},   {17, 0x11, 1, 0, 6, rw},
    {18, 0x12, 1, 7, 1, rw},   {19, 0x12, 1, 6, 1, rw},   {20, 0x12, 1, 5, 1, r},    {21, 0x12, 1, 4, 1, rw},
    {22, 0x12, 1, 3, 1, rw},   {23, 0x12, 1, 2, 1, rw},   {24, 0x12, 1, 1, 1, r},    {25, 0x12, 1, 0, 1, rw},
    {26, 0x13, 1, 7, 1, r},    {27, 0x13, 1, 6, 1, rw},   {28, 0x13, 1, 5, 1, r},    {29, 0x13, 1, 4, 1, rw},
    {30, 0x13, 1, 3, 1, r},    {31, 0x13, 1, 2, 1, rw},   {32, 0x13, 1, 1, 1, rw},   {33, 0x13, 1, 0, 1, rw},
    {34, 0x14, 1, 7, 1, rw},   {35, 0x14, 1, 6, 1, r},    {36, 0x14, 1, 5, 1, rw},   {37, 0x14, 1, 4, 1, r},
    {38, 0x14, 1, 3, 1, rw},   {39, 0x14, 1, 2, 1, rw},   {40, 0x14, 1, 0, 2, r},    {41, 0x15, 1, 7, 1, rw},
    {42, 0x15, 1, 6, 1, rw},   {43, 0x15, 1, 4, 2, rw},   {44, 0x15, 1, 3, 1, rw},   {45, 0x15, 1, 2, 1, rw},
    {46, 0x15, 1, 1, 1, r},    {47, 0x15, 1, 0, 1, rw},   {48, 0x16, 6, 0, 8, rw},   {54, 0x1C, 2, 0, 8, r},
    {56, 0x1E, 1, 0, 8, rw},   {57, 0x1F, 1, 5, 3, rw},   {58, 0x1F, 1, 4, 1, rw},   {59, 0x1F, 1, 3, 1, r},
    {60, 0x1F, 1, 2, 1, rw},   {61, 0x1F, 1, 1, 1, r},    {62, 0x1F, 1, 0, 1, rw},   {63, 0x20, 1, 7, 1, r},
    {64, 0x20, 1, 6, 1, rw},   {65, 0x20, 1, 5, 1, r},    {66, 0x20, 1, 4, 1, rw},   {67, 0x20, 1, 3, 1, r},
    {68, 0x20, 1, 2, 1, rw},   {69, 0x20, 1, 1, 1, rw},   {70, 0x20, 1, 0, 1, rw},   {71, 0x21, 2, 0, 8, rw},
    {73, 0x23, 1, 1, 7, rw},   {74, 0x23, 1, 0, 1, rw},   {75, 0x24, 2, 0, 8, rw},   {77, 0x26, 1, 6, 2, rw},
    {78, 0x26, 1, 4, 2, rw},   {79, 0x26, 1, 3, 1, r},    {80, 0x26, 1, 2, 1, rw},   {81, 0x26, 1, 1, 1, rw},
    {82, 0x26, 1, 0, 1, rw},   {83, 0x27, 1, 5, 3, rw},   {84, 0x27, 1, 4, 1, rw},   {85, 0x27, 1, 3, 1, rw},
    {86, 0x27, 1, 2, 1, rw},   {87, 0x27, 1, 1, 1, rw},   {88, 0x27, 1, 0, 1, r},    {89, 0x28, 1, 7, 1, rw},
    {90, 0x28, 1, 6, 1, rw},   {91, 0x28, 1, 5, 1, rw},   {92, 0x28, 1, 0, 5, r},    {93, 0x29, 1, 2, 6, r},
    {94, 0x29, 1, 0, 2, r},    {95, 0x2A, 1, 7, 1, rw},   {96, 0x2A, 1, 5, 2, rw},   {97, 0x2A, 1, 4, 1, rw},
    {98, 0x2A, 1, 3, 1, r},    {99, 0x2A, 1, 2, 1, rw},   {100, 0x2A, 1, 1, 1, rw},  {101, 0x2A, 1, 0, 1, rw},
    {102, 0x2B, 1, 0, 8, rw},  {103, 0x2C, 1, 4, 4, rw},  {104, 0x2C, 1, 0, 4, rw},  {105, 0x2D, 1, 5, 3, rw},
    {106, 0x2D, 1, 4, 1, rw},  {107, 0x2D, 1, 3, 1, r},   {108, 0x2D, 1, 2, 1, rw},  {109, 0x2D, 1, 0, 2, r},
    {110, 0x2E, 1, 0, 8, rw},  {111, 0x2F, 1, 4, 4, rw},  {112, 0x2F, 1, 3, 1, rw},  {113, 0x2F, 1, 0, 3, rw},
    {114, 0x30, 1, 7, 1, rw},  {115, 0x30, 1, 6, 1, rw},  {116, 0x30, 1, 4, 2, rw},  {117, 0x30, 1, 3, 1, rw},
    {118, 0x30, 1, 0, 3, rw},  {119, 0x31, 1, 7, 1, rw},  {120, 0x31, 1, 4, 3, rw},  {121, 0x31, 1, 3, 1, rw},
    {122, 0x31, 1, 0, 3, rw},  {123, 0x60, 1, 7, 1, rw},  {124, 0x60, 1, 6, 1, rw},  {125, 0x60, 1, 5, 1, rw},
    {126, 0x60, 1, 4, 1, rw},  {127, 0x60, 1, 0, 4, r},   {128, 0x61, 1, 7, 1, rw},  {129, 0x61, 1, 5, 2, rw},
    {130, 0x61, 1, 4, 1, r},   {131, 0x61, 1, 3, 1, rw},  {132, 0x61, 1, 2, 1, rw},  {133, 0x61, 1, 0, 2, rw},
    {134, 0x62, 2, 0, 8, rw},  {136, 0x64, 1, 1, 7, r},   {137, 0x64, 1, 0, 1, rw},  {138, 0x65, 1, 7, 1, rw},
    {139, 0x65, 1, 6, 1, rw},  {140, 0x65, 1, 5, 1, rw},  {141, 0x65, 1, 4, 1, rw},  {142, 0x65, 1, 3, 1, rw},
    {143, 0x65, 1, 1, 2, rw},  {144, 0x65, 1, 0, 1, r},   {145, 0x67, 1, 6, 2, rw},  {146, 0x67, 1, 5, 1, rw},
    {147, 0x67, 1, 4, 1, rw},  {148, 0x67, 1, 2, 2, rw},  {149, 0x67, 1, 0, 2, rw},  {150, 0x68, 1, 5, 3, r},
    {151, 0x68, 1, 4, 1, rw},  {152, 0x68, 1, 2, 2, rw},  {153, 0x68, 1, 1, 1, rw},  {154, 0x68, 1, 0, 1, rw},
    {155, 0x69, 1, 6, 2, rw},  {156, 0x69, 1, 4, 2, rw},  {157, 0x69, 1, 3, 1, rw},  {158, 0x69, 1, 0, 3, rw},
    {159, 0x6C, 3, 0, 8, rw},  {162, 0x6F, 1, 6, 2, r},   {163, 0x6F, 1, 5, 1, rw},  {164, 0x6F, 1, 4, 1, rw},
    {165, 0x6F, 1, 0, 4, rw},  {166, 0x70, 1, 7, 1, r},   {167, 0x70, 1, 6, 1, rw},  {168, 0x70, 1, 5, 1, rw},
    {169, 0x70, 1, 3, 2, r},   {170, 0x70, 1, 2, 1, rw},  {171, 0x70, 1, 1, 1, rw},  {172, 0x70, 1, 0, 1, r},
    {173, 0x71, 1, 7, 1, rw},  {174, 0x71, 1, 6, 1, rw},  {175, 0x71, 1, 5, 1, rw},  {176, 0x71, 1, 4, 1, rw},
    {177, 0x71, 1, 2, 2, rw},  {178, 0x71, 1, 0, 2, rw},  {179, 0x72, 2, 0, 8, rw},  {181, 0x74, 1, 7, 1, r},
    {182, 0x74, 1, 5, 2, rw},  {183, 0x74, 1, 0, 5, r},   {184, 0x75, 1, 7, 1, rw},  {185, 0x75, 1, 4, 3, r},
    {186, 0x75, 1, 3, 1, rw},  {187, 0x75, 1, 2, 1, rw},  {188, 0x75, 1, 0, 2, r},   {189, 0x76, 1, 6, 2, r},
    {190, 0x76, 1, 5, 1, rw},  {191, 0x76, 1, 3, 2, r},   {192, 0x76, 1, 2, 1, rw},  {193, 0x76, 1, 0, 2, rw},
    {194, 0x77, 1, 4, 4, rw},  {195, 0x77, 1, 0, 4, rw},  {196, 0x78, 3, 0, 8, rw},  {199, 0x7C, 1, 0, 8, rw},
    {200, 0x7D, 1, 3, 5, r},   {201, 0x7D, 1, 2, 1, rw},  {202, 0x7D, 1, 0, 2, r},   {203, 0x7E, 3, 0, 8, r},
};

// Seven batches. The window batch's registers 0x18 and 0x19 are this class's choice: 0xBA and the
// row start 2.
const InitStep kInitSensor[] = {
    L(4, 0x0A), L(7, 1), L(8, 0x10), L(9, 8), L(10, 8), L(11, 0), Send(),
    L(15, 1), L(16, 0), L(21, 0), L(22, 1), L(23, 0), L(25, 0), Send(),
    L(27, 0), L(29, 0), L(31, 0), L(32, 0), L(33, 0), L(34, 0), L(36, 0), L(38, 0), L(39, 1), L(41, 1), L(42, 0),
    L(43, 0), L(44, 0), L(45, 1), L(47, 0), Send(),
    L(49, 0x1A), L(52, 0xF4), L(53, 4), L(50, 0xBA), L(51, 2), Send(),
    L(57, 2), L(58, 0), L(60, 0), L(62, 1), L(64, 1), L(66, 0), L(68, 0), L(69, 0), L(70, 0), L(73, 0x6F), L(74, 0),
    L(75, 0xA0), L(76, 0x80), L(77, 0), L(78, 3), L(80, 0), L(81, 1), L(82, 0), L(84, 1), L(85, 1), L(86, 1),
    L(87, 1), L(89, 1), L(90, 0), L(91, 1), L(95, 1), L(97, 1), L(99, 0), L(100, 0), L(101, 1), L(106, 0), L(108, 1),
    L(111, 9), L(112, 1), L(113, 4), L(114, 118, 0), L(119, 1), L(120, 4), L(121, 0), L(122, 4), Send(),
    L(123, 1), L(124, 0), L(125, 1), L(126, 0), L(128, 0), L(129, 3), L(131, 0), L(132, 0), L(133, 0), L(134, 0x88),
    L(135, 0x12), L(137, 143, 0), L(145, 2), L(146, 0), L(147, 1), L(148, 1), L(149, 0), L(150, 3), L(151, 1),
    L(152, 2), L(153, 1), L(154, 0), L(155, 0), L(156, 0), L(157, 1), L(158, 4), L(159, 0x11), L(160, 0x33),
    L(161, 0x22), L(163, 0), L(164, 0), L(165, 0), L(182, 1), L(186, 0), L(187, 1), L(193, 0), L(194, 0x0B),
    L(195, 5), L(196, 0x8A), L(197, 0), L(198, 0), L(201, 0), Send(),
    L(71, 0x86), L(72, 0), L(110, 0), Send(),
};

// After the chip's registers 0x00 to 0x7F are read back.
TEST(Ov7648, InitialisationWritesItsTableOverTheRegistersReadBack) {
  // The helper checks InitSensor's writes, made after registers 0x00 up to 0x80 (exclusive) are
  // read back, against kInitSensor composed over kMap.
  orbcam::test::ExpectReadBackInitWrites<Rig>(kMap, 129, kInitSensor, 0x00, 0x80);
}

}  // namespace
