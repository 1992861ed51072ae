// PO2030N sensor class on its simulated chip: power-on and initialisation, the octave gain
// code, the colour-gain codes with the bridge taking the rest, exposure, and the frame rate by
// frame length, against the worked examples.
#include <gtest/gtest.h>

#include <cmath>

#include "host/kernel/host_kernel.h"
#include "sensors/po2030n.h"
#include "sim/sensors/po2030n.h"
#include "tests/sensors/chip_rig.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig = orbcam::test::ChipRig<Po2030nSensor, sim::Po2030nModel>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Rig with only the bridge bring-up done. It sets gain limits 1 to 16, unity colour scales and
// colour limits 0.3 to 4. Tests that need InitSensor call it themselves.
struct Tuned : Rig {
  explicit Tuned(ULONG clockMode = 0) : Rig(clockMode) {
    sensor->InitBridge();
    sensor->SetGainLimits(1.0, 16.0);
    sensor->SetColorGainScale(1.0, 1.0, 1.0);
    sensor->SetColorGainLimits(4.0, 0.3, 4.0, 0.3, 4.0, 0.3);
    camera.ClearLogs();
  }
  // Reads a 16-bit register pair with the high byte first. After initialisation, Pair(0x06) is
  // 1:243 = 499 and Pair(0x04) is 3:131 = 899; each is the length minus 1.
  uint32_t Pair(uint8_t high) const { return chip.Register(high) << 8 | chip.Register(high + 1); }
};

TEST(Po2030n, BringUpIsTheSharedOneAtItsAddress) {
  Rig rig;
  ASSERT_TRUE(rig.sensor->InitBridge());
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kI2cDevice), 0x6E);
  EXPECT_TRUE(rig.sensor->Probe());
  rig.chip.SetRegister(0x00, 0x10);  // a PO1030xC answers 0x10 0x30
  // Probe fails once identification register 0x00 no longer holds this chip's value.
  EXPECT_FALSE(rig.sensor->Probe());
}

TEST(Po2030n, PowerOnSelects48MHzAndPulsesTheChip) {
  Rig rig;  // clock mode 0: the class selects 48 MHz all the same
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  const LONGLONG before = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // 10 × 10000 units of 100 ns is a minimum of 10 ms spent inside PowerOn.
  EXPECT_GE(host::kernel::Now() - before, 10 * 10000);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 1);
  EXPECT_EQ(rig.bridge->CachedField(53), 1);
  EXPECT_EQ(rig.bridge->CachedField(1), 0);
  EXPECT_EQ(rig.bridge->CachedField(6), 0);
  // Each register is written twice. The second pair clears bit 4 of 0x1E (0x1A to 0x0A) and bit 7
  // of 0x1F (0x99 to 0x19).
  const SensorWrites expected = {{0x1E, {0x1A}}, {0x1F, {0x99}}, {0x1E, {0x0A}}, {0x1F, {0x19}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  // The first failed write ends it with false.
  rig.camera.ClearLogs();
  rig.camera.FailRequestsAfter(0, 1);
  EXPECT_FALSE(rig.sensor->PowerOn());
  // No sensor write is logged once the request fails.
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST(Po2030n, InitialisationLeavesTheListedRegisters) {
  Tuned rig;
  ASSERT_TRUE(rig.sensor->InitSensor());
  const std::pair<uint8_t, uint8_t> expected[] = {
      {0x20, 68},  {0x04, 3},   {0x05, 131}, {0x06, 1},   {0x07, 243}, {0x08, 0},   {0x09, 208}, {0x0A, 0},
      {0x0B, 8},   {0x0C, 3},   {0x0D, 80},  {0x0E, 1},   {0x0F, 232}, {0x87, 0},   {0x88, 8},   {0x89, 1},
      {0x8A, 232}, {0x8B, 0},   {0x8C, 1},   {0x50, 237}, {0x51, 23},  {0x52, 74},  {0x53, 47},  {0x54, 192},
      {0x1D, 0x20}, {0x8D, 0},  {0x21, 0},   {0x2B, 189}, {0x28, 1},   {0x29, 230}, {0x2F, 104}, {0x30, 64},
      {0x31, 43},  {0x35, 48},  {0x2C, 3},   {0x2D, 65},  {0x2E, 56},  {0x33, 54},  {0x36, 48},  {0x37, 8},
      {0x3B, 51},  {0x3C, 6},   {0x3D, 6},   {0x3E, 2},
  };
  for (const auto& [reg, value] : expected) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  // The chip runs a line of 900 clocks and a frame of 500 lines at a third of the sensor clock.
  EXPECT_EQ(rig.chip.LineClocks(), 900u);
  EXPECT_EQ(rig.chip.FrameLines(), 500u);
  // The class reports a pixel clock of one sixth of the bridge's sensor clock.
  EXPECT_EQ(rig.sensor->GetPixelClock(), static_cast<ULONG>(rig.bridge->SensorClockHz()) / 6);
  // Read-only rows keep what they held; the chip got the values.
  EXPECT_EQ(rig.sensor->CachedField(8), 0);
  EXPECT_EQ(rig.sensor->CachedField(12), 0);
  // The range of the fourth list resends unlisted registers inside it (0x22 has no row).
  bool resent = false;
  // Looks for one transaction whose byte range covers register 0x22. Finding it shows the range
  // write also sends registers that have no row of their own.
  for (const auto& t : rig.Transactions()) resent = resent || (t.reg <= 0x22 && t.reg + t.data.size() > 0x22);
  EXPECT_TRUE(resent);
}

TEST(Po2030n, GainCodeDoublesEverySixteenSteps) {
  struct Case {
    double request;
    uint8_t code;
    double gain;
  };
  // 2^k (1 + j / 16) has code 4 + 16k + j.
  for (const Case c : {Case{1.0, 4, 1.0}, Case{1.5, 12, 1.5}, Case{2.0, 20, 2.0}, Case{3.0, 28, 3.0},
                       Case{5.0, 40, 5.0}, Case{16.0, 68, 16.0}, Case{40.0, 68, 16.0}, Case{0.5, 4, 1.0},
                       Case{1.99, 19, 1.9375}, Case{9.9, 55, 9.5}}) {
    Tuned rig;
    EXPECT_TRUE(rig.sensor->SetGain(c.request, 4));
    EXPECT_EQ(rig.chip.Register(0x15), c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.gain) << c.request;
    // The model's decoding of the written code agrees with the gain the class stores.
    EXPECT_DOUBLE_EQ(sim::Po2030nModel::GainOfCode(rig.chip.Register(0x15)), c.gain) << c.request;
  }
  // The gain scale multiplies the request; the member is the code's gain over the scale. The
  // code goes out every time.
  Tuned rig;
  ASSERT_TRUE(rig.sensor->SetGainLimits(2.0, 8.0));
  rig.sensor->SetGain(3.0, 4);
  rig.sensor->SetGain(3.0, 4);
  // 3 × 2 = 6 = 4 × 1.5, which is k = 2 and j = 8, so 4 + 32 + 8 = 44. The stored gain is 6 / 2 =
  // 3.
  EXPECT_EQ(rig.chip.Register(0x15), 44);  // 6 = 4 x 1.5
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 3.0);
  // Both identical calls wrote, since the gain code is sent without comparing it.
  EXPECT_EQ(rig.SensorWrites().size(), 2u);
  rig.sensor->SetGain(20.0, 4);  // limited to the maximum 8, times 2
  // 20 is limited to 8, and 8 × 2 = 16 gives code 68.
  EXPECT_EQ(rig.chip.Register(0x15), 68);
}

TEST(Po2030n, GainLimitsUpToSixteen) {
  struct Case {
    double scale, maximum;
    bool accepted;
  };
  // Every accepted pair keeps scale × maximum at most 16; 2 × 8.5 and 17 × 1 go past it. A scale
  // of 0.9 and a maximum of 0.9 are refused too. A refused call keeps the earlier 1.5 and 4.0.
  for (const Case c : {Case{1.0, 16.0, true}, Case{16.0, 1.0, true}, Case{2.0, 8.0, true}, Case{0.9, 2.0, false},
                       Case{2.0, 8.5, false}, Case{1.0, 0.9, false}, Case{17.0, 1.0, false}}) {
    Rig rig;
    rig.sensor->SetGainLimits(1.5, 4.0);
    EXPECT_EQ(rig.sensor->SetGainLimits(c.scale, c.maximum), c.accepted) << c.scale << " " << c.maximum;
    EXPECT_DOUBLE_EQ(rig.sensor->gainScale, c.accepted ? c.scale : 1.5);
    EXPECT_DOUBLE_EQ(rig.sensor->maxGain, c.accepted ? c.maximum : 4.0);
  }
}

TEST(Po2030n, ColourCodesAndTheBridgeRemainder) {
  struct Case {
    double r, g, b;
    uint8_t red, green, blue;
    double bridgeRed, bridgeBlue;  // the channel-gain ratios the bridge takes
  };
  // Codes are gain × 64 rounded down, and the bridge takes the ratio lost by rounding. 1.3 gives
  // 83, ratio 1.3 / 1.296875. 2.01 gives 128, ratio 2.01 / 2.0. 4.0 would be 256 and is held to
  // 255. Green 0.7 gives 44, but the bridge's green ratio stays 1.
  const Case cases[] = {
      {1.0, 1.0, 1.0, 64, 64, 64, 1.0, 1.0},
      {4.0, 1.0, 1.0, 255, 64, 64, 1.0, 1.0},
      {1.0, 1.0, 0.3, 64, 64, 25, 1.0, 0.4 / (25 / 64.0)},  // limited to 0.4: 0.4 / 0.390625 = 1.024
      {1.3, 0.7, 2.01, 83, 44, 128, 1.3 / (83 / 64.0), 2.01 / 2.0},
  };
  for (const Case& c : cases) {
    Tuned rig;
    ASSERT_TRUE(rig.sensor->SetColorGains(c.r, c.g, c.b, 1));
    EXPECT_EQ(rig.chip.Register(0x16), c.red) << c.r;
    EXPECT_EQ(rig.chip.Register(0x17), c.green) << c.g;
    EXPECT_EQ(rig.chip.Register(0x19), c.green) << c.g;
    EXPECT_EQ(rig.chip.Register(0x18), c.blue) << c.b;
    const double* ratio = rig.bridge->Signal().gainRatio;
    EXPECT_NEAR(ratio[0], c.bridgeRed, 1e-12);
    EXPECT_NEAR(ratio[1], 1.0, 1e-12);
    EXPECT_NEAR(ratio[2], c.bridgeBlue, 1e-12);
    // Achieved: the chip's code gain times the bridge's ratio, the scales being 1.
    const double chipRed = c.red == 255 ? 4.0 : c.red / 64.0;
    EXPECT_NEAR(rig.sensor->redGain, chipRed * c.bridgeRed, 1e-12);
    EXPECT_NEAR(rig.sensor->greenGain, c.green / 64.0, 1e-12);
    EXPECT_NEAR(rig.sensor->blueDeviceGain, c.blue / 64.0 * c.bridgeBlue, 1e-12);
  }
}

TEST(Po2030n, ColourCodesGoOutWhenTheyChangeOrWhileApplying) {
  Tuned rig;
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 1);
  rig.camera.ClearLogs();
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 1);
  EXPECT_TRUE(rig.SensorWrites().empty());
  // Blue 1.5 is 96, and it goes to 0x18 alone.
  rig.sensor->SetColorGains(1.0, 1.0, 1.5, 1);  // only blue changed
  SensorWrites expected = {{0x18, {96}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  rig.camera.ClearLogs();
  // Green sits at 0x17 and 0x19, so the unchanged blue at 0x18 is sent as part of one three-byte
  // run.
  rig.sensor->SetColorGains(1.0, 1.5, 1.5, 1);  // green goes to both of its registers
  expected = {{0x17, {96, 96, 96}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  rig.camera.ClearLogs();
  rig.sensor->applying = true;
  // While applying, all four colour registers from 0x16 go out in one run, unchanged red 64
  // included.
  rig.sensor->SetColorGains(1.0, 1.5, 1.5, 1);
  expected = {{0x16, {64, 96, 96, 96}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  // The write mode reaches the I2C command.
  EXPECT_EQ(rig.Transactions().back().mode, orbcam::test::ModeBits(1));
}

TEST(Po2030n, ColourScaleAndLimitsLieWithinPointThreeToFour) {
  Rig rig;
  // Scales and limits must lie within 0.3 to 4. The refused rows have a red minimum of 0.2, a
  // green maximum of 4.1, a red maximum below its minimum, a blue minimum above its maximum, and a
  // blue maximum of 4.1.
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(2.0, 0.5, 1.5, 0.7, 2.0, 0.5));
  EXPECT_DOUBLE_EQ(rig.sensor->greenMin, 0.7);
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(4.0, 0.3, 4.0, 0.3, 4.0, 0.3));
  const double refused[][6] = {
      {2.0, 0.2, 1.5, 0.7, 2.0, 0.5}, {2.0, 0.5, 4.1, 0.7, 2.0, 0.5}, {0.5, 0.6, 1.5, 0.7, 2.0, 0.5},
      {2.0, 0.5, 1.5, 0.7, 2.0, 2.1}, {2.0, 0.5, 1.5, 0.7, 4.1, 0.5},
  };
  for (const auto& l : refused) {
    EXPECT_FALSE(rig.sensor->SetColorGainLimits(l[0], l[1], l[2], l[3], l[4], l[5]));
    EXPECT_DOUBLE_EQ(rig.sensor->redMax, 4.0);
    EXPECT_DOUBLE_EQ(rig.sensor->blueMin, 0.3);
  }
  EXPECT_TRUE(rig.sensor->SetColorGainScale(0.3, 4.0, 1.2));
  // 0.29 and 4.01 fall just outside and are refused; blueScale keeps the 1.2 set by the accepted
  // call.
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.29, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainScale(1.0, 1.0, 4.01));
  EXPECT_DOUBLE_EQ(rig.sensor->blueScale, 1.2);
}

TEST(Po2030n, ExposureInFourteenBitsLeavesTheFrame) {
  Tuned rig;
  rig.sensor->SetFrameRate(30);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetExposure(20000, 2));
  // 20000 is held to the 14-bit maximum 16383 = 63 × 256 + 255.
  EXPECT_EQ(rig.chip.Register(0x1A), 63);
  EXPECT_EQ(rig.chip.Register(0x1B), 255);
  EXPECT_EQ(rig.sensor->exposure, 16383u);
  ASSERT_TRUE(rig.sensor->SetExposure(0, 2));
  // An exposure of 0 is raised to one line.
  EXPECT_EQ(rig.chip.ExposureLines(), 1u);
  // 549 is the 550-line frame of 30 fps minus 1.
  EXPECT_EQ(rig.Pair(0x06), 549u);  // the frame register is not touched
  rig.camera.ClearLogs();
  // Exposure 1 equals the stored value, so the call returns false with no writes. With applying
  // set it returns true.
  EXPECT_FALSE(rig.sensor->SetExposure(1, 2));
  EXPECT_TRUE(rig.SensorWrites().empty());
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetExposure(1, 2));
  rig.sensor->applying = false;
  // A longer exposure lengthens the frame the chip runs and the one the class reports.
  rig.sensor->SetExposure(700, 2);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 700);
  EXPECT_EQ(rig.chip.FrameLines(), 700u);
  EXPECT_NEAR(rig.sensor->GetFrameRate(), rig.ChipFrameRate(), 1e-9);
  // 700 lines × 880 clocks at 12 MHz.
  EXPECT_NEAR(rig.sensor->GetExposureTime(), 700 * 880 / 12e6, 1e-12);
  EXPECT_NEAR(rig.chip.Physics().exposureSeconds, 700 * 880 / 12e6, 1e-12);
  rig.sensor->SetExposure(300, 2);
  // 300 lines fits, so the frame returns to the 550 lines of the set rate.
  EXPECT_EQ(rig.sensor->GetFrameLength(), 550);
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(700, 0), 12e6 / (700.0 * 880));
  // An exposure of 100 uses the 550-line frame. Second argument 0 gives 12 MHz and 1 gives 6 MHz
  // in these two results.
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(100, 1), 6e6 / (550.0 * 880));
}

TEST(Po2030n, FrameRateByFrameLength) {
  struct Case {
    double request;
    int bandwidth;  // index of the packet size: 0 is 1023 bytes, 1 is 128
    double returned;
    int frameLines;
  };
  // 550 lines is the shortest frame, so 30 asked gives 12e6 / (880 × 550) ≈ 24.79. Other requests
  // take trunc(12e6 / (880 × rate)) lines: 15 gives 909 and 1 gives 13636. 0.5 would need 27272
  // lines and stops at 16383. With packet index 1, 30 asked becomes about 4.23 fps and 3222 lines.
  const Case cases[] = {
      {30, 0, 24.793388429752067, 550},
      {15, 0, 15.0, 909},
      {30, 1, 12e6 / std::trunc(12e6 / (128 * 1000 / 30250.0)), 3222},
      {1, 0, 1.0, 13636},
      {0.5, 0, 0.5, 16383},
  };
  for (const Case& c : cases) {
    Tuned rig;
    rig.sensor->InitSensor();
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double rate = rig.sensor->SetFrameRate(c.request);
    // SetFrameRate returns the rate asked when it is reached, 15.0 for 909 lines, while
    // GetFrameRate gives the chip's 12e6 / (880 × 909).
    EXPECT_DOUBLE_EQ(rate, c.returned) << c.request;
    EXPECT_EQ(rig.sensor->frameLines, c.frameLines) << c.request;
    EXPECT_EQ(rig.sensor->timingValue, c.frameLines);
    EXPECT_EQ(rig.Pair(0x06), static_cast<uint32_t>(c.frameLines - 1)) << c.request;
    // Line length register 879 means 880 clocks per line.
    EXPECT_EQ(rig.Pair(0x04), 879u);
    EXPECT_EQ(rig.chip.Register(0x1D), 0);  // the divider code back to 0 with its register
    EXPECT_EQ(rig.sensor->CachedField(25), 0);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 1);
    // With the 48 MHz bridge clock and divider 2, the pixel clock is 12 MHz.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClockDivider), 2);
    EXPECT_EQ(rig.sensor->GetPixelClock(), 12000000u);
    EXPECT_DOUBLE_EQ(rig.chip.PixelClock(), 12e6);
    // The chip runs the frame the class reports.
    EXPECT_NEAR(rig.ChipFrameRate(), 12e6 / (880.0 * c.frameLines), 1e-9);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), rig.ChipFrameRate(), 1e-9);
  }
}

TEST(Po2030n, NoRateToSetLeavesTheTiming) {
  Tuned rig;
  rig.sensor->SetFrameRate(15);
  rig.camera.ClearLogs();
  // A zero or NaN rate returns a negative value, makes no sensor write, and keeps the 909 lines of
  // the earlier 15 fps.
  EXPECT_LT(rig.sensor->SetFrameRate(0), 0);
  EXPECT_LT(rig.sensor->SetFrameRate(std::nan("")), 0);
  EXPECT_TRUE(rig.SensorWrites().empty());
  EXPECT_EQ(rig.sensor->frameLines, 909);
}

TEST(Po2030n, WindowIsTheBridgesAndOrientationIsRefusedQuietly) {
  Tuned rig;
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  // A nonzero fifth argument is refused. 800 × 600 is reported as 640 × 480, and the row comes
  // back as asked, with no shift.
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 2, 3, 0, 0));
  int w, h, x, y, scale;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(y, 3);
  rig.camera.ClearLogs();
  EXPECT_TRUE(rig.sensor->SetMirror(true));
  EXPECT_TRUE(rig.sensor->SetFlip(true));
  // Mirror and flip report success without any request to the camera.
  EXPECT_TRUE(rig.camera.Writes().empty());
  EXPECT_TRUE(rig.sensor->LoadDefectTable());
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(16383));
  // Default exposure goes up to the 14-bit 16383; 16384 is refused and the stored value stays.
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(16384));
  EXPECT_EQ(rig.sensor->defaultExposure, 16383u);
}

}  // namespace
