// PO1030xC sensor class on its simulated chip: bring-up, power-on and initialisation, window,
// orientation, the exposure with the frame following it, gain and colour-gain codes, the
// flicker mode and the frame rate by clock code, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/po1030xc.h"
#include "sim/sensors/po1030xc.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig = orbcam::test::ChipRig<Po1030xcSensor, sim::Po1030xcModel>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Test rig that has already run the bridge bring-up and the sensor initialisation. It then clears
// the logs, so each test sees only the requests its own calls make.
struct Initialised : Rig {
  Initialised() {
    sensor->InitBridge();
    sensor->InitSensor();
    camera.ClearLogs();
  }
  // Joins the frame-length pair, high byte from 0x06 and low byte from 0x07. After initialisation
  // this is 2 × 256 + 57 = 569.
  uint32_t FrameRegister() const { return chip.Register(0x06) << 8 | chip.Register(0x07); }
};

// Bring-up runs once for each interface option. Bridge field 2 stays 0 either way, and the chip is
// addressed at 0x6E, the same value the bring-up list at the end of the file loads into field 26.
TEST(Po1030xc, BringUpUsesItsDifferencesAndAddressOnEitherInterfaceOption) {
  for (ULONG option : {0u, 1u}) {
    // The first constructor argument is the clock mode, as in the PAS202 rig; the second is the
    // interface option under test.
    Rig rig(0, option);
    ASSERT_TRUE(rig.sensor->InitBridge());
    const BridgeChip& b = *rig.bridge;
    EXPECT_EQ(b.CachedField(2), 0) << option;
    EXPECT_EQ(b.CachedField(7), 0);
    EXPECT_EQ(b.CachedField(10), 1);
    EXPECT_EQ(b.CachedField(13), 1);
    EXPECT_EQ(b.CachedField(bridge_field::kI2cDevice), 0x6E);
    EXPECT_TRUE(rig.sensor->Probe());
  }
}

// The power-on steps here follow kPowerOn: field 67 (0x3F bit 5) set then cleared, then fields 65
// and 66 (0x3E bits 1 and 0) cleared separately.
TEST(Po1030xc, PowerOnPulsesTheResetBitThenClearsTwoBits) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  const LONGLONG before = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // 20 × 10000 units of 100 ns is a minimum of 20 ms spent inside PowerOn.
  EXPECT_GE(host::kernel::Now() - before, 20 * 10000);  // 100 ns units
  // Register 0x3F bit 5 set and cleared, then bits 1 and 0 of 0x3E cleared one by one.
  const SensorWrites expected = {{0x3F, {0x20}}, {0x3F, {0x00}}, {0x3E, {0x00}}, {0x3E, {0x00}}};
  // Only bring-up has run, so 0x3E holds nothing else and each single-bit clear writes the whole
  // register as 0x00.
  EXPECT_EQ(rig.SensorWrites(), expected);
}

TEST(Po1030xc, InitialisationLeavesTheListedRegisters) {
  Initialised rig;
  // (register, value) from the nine lists; unlisted registers inside a range stay 0.
  const std::pair<uint8_t, uint8_t> expected[] = {
      {0x04, 2},    {0x05, 177},  {0x06, 2},    {0x07, 57},   {0x08, 0},    {0x09, 1},    {0x0C, 2},
      {0x0D, 127},  {0x0E, 1},    {0x0F, 224},  {0x12, 3},    {0x13, 2},    {0x14, 0},    {0x15, 3},
      {0x16, 133},  {0x17, 64},   {0x18, 74},   {0x19, 64},   {0x1A, 0},    {0x1B, 128},  {0x1C, 0},
      {0x1D, 0x08}, {0x1E, 0x03}, {0x1F, 0},    {0x20, 0},    {0x24, 176},  {0x26, 148},  {0x27, 88},
      {0x2D, 20},   {0x34, 255},  {0x3D, 242},  {0x41, 3},    {0x42, 3},    {0x47, 128},  {0x48, 128},
      {0x4B, 2},    {0x4C, 239},  {0x56, 64},   {0x5A, 0x50}, {0x5B, 4},    {0x5C, 0x30}, {0x5D, 3},
      {0x5F, 16},   {0x60, 64},   {0x61, 255},  {0x63, 64},   {0x64, 64},   {0x73, 16},   {0x74, 128},
      {0x75, 235},
  };
  for (const auto& [reg, value] : expected) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  // The line length comes from the 0x04:0x05 pair, 2 × 256 + 177 = 689. The chip model runs the
  // same 689 clocks per line.
  EXPECT_EQ(rig.sensor->GetLineLength(), 689);
  EXPECT_EQ(rig.chip.LineClocks(), 689u);
  EXPECT_EQ(rig.FrameRegister(), 569u);
  // The identification registers are not changed by the chip's writes.
  EXPECT_EQ(rig.chip.Register(0x00), 0x10);
}

// A nonzero fifth argument is refused. An accepted window is stored on the bridge in units of 16
// and placed six rows lower than the row asked.
TEST(Po1030xc, WindowMovesSixRowsDownAndRefusesTheFlag) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 4, 2, 0, 0));
  // 800 × 600 is reported back as 640 × 480, stored as 640 / 16 = 40 and 480 / 16 = 30.
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowWidth16), 40);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowHeight16), 30);
  // The asked row 2 plus the six-row shift gives a bridge Y of 8.
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 8);
  int w, h, x, y, scale;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 2);
  // A bridge Y of 3 lies above the six-row shift. It reads back as row 0, not as a negative row.
  rig.bridge->WriteField(bridge_field::kWindowY, 3);
  rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
  EXPECT_EQ(y, 0);
}

// After initialisation 0x1E holds 0x03 in field 31. Mirror sets field 29, bit 7. Clearing the flip
// therefore leaves 0x80 | 0x03 = 0x83.
TEST(Po1030xc, MirrorAndFlipBits) {
  Initialised rig;
  rig.sensor->SetMirror(true);
  rig.sensor->SetFlip(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.chip.Register(0x1E), 0x83);
}

TEST(Po1030xc, FlickerModeSetsTheFrameLines) {
  struct Case {
    bool antiBanding;
    int frequency;
    int lines;
  };
  // Anti-banding at 100 Hz and at 50 Hz both give 695 lines. At 120 Hz, or with anti-banding off,
  // the frame is 570 lines, and the exposure frame follows the same value.
  for (const Case& c : {Case{true, 100, 695}, Case{true, 120, 570}, Case{false, 100, 570}, Case{true, 50, 695}}) {
    Rig rig;
    rig.sensor->SetFlickerMode(c.antiBanding, c.frequency);
    EXPECT_EQ(rig.sensor->flickerFrameLines, c.lines);
    EXPECT_EQ(rig.sensor->exposureFrameLines, c.lines);
  }
  Rig rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetDefaultExposure(1000);
  // The default exposure is in sixty-fourths of a line. 1000 lines lies past the 570-line frame
  // and is held to 570 × 64 = 36480.
  EXPECT_EQ(rig.sensor->defaultExposure, 36480u);
  rig.sensor->SetDefaultExposure(100);
  // 100 lines fits and is stored as 100 × 64 = 6400.
  EXPECT_EQ(rig.sensor->defaultExposure, 6400u);
}

TEST(Po1030xc, FrameRateByClockCode) {
  struct Case {
    double request;
    int flickerLines;
    ULONG bandwidth;
    double returned;
    uint8_t code;
    int frameLines;
  };
  // Each rate is the pixel clock over lines × 689. Code 0 gives 12 MHz: 12e6 / (580 × 689) =
  // 30.0285. With the 695-line mode the frame is 693 lines, 12e6 / (693 × 689) = 25.13. Asking 13
  // moves to code 2 (6 MHz) and 725 lines, giving 12.011. Asking 4 stops at 1451 lines, about 6.0.
  const Case cases[] = {
      {30, 570, 0, 30.0285, 0, 580}, {30, 695, 0, 25.1321, 0, 693}, {24, 570, 0, 20.019, 0, 870},
      {13, 570, 0, 12.0114, 2, 725}, {30, 570, 1, 6e6 / 1666 / 689, 2, 1666}, {30, 695, 1, 3e6 / 1016 / 689, 3, 1016},
      {4, 570, 0, 6e6 / 1451 / 689, 2, 1451},
  };
  for (const Case& c : cases) {
    Initialised rig;
    // Anti-banding is turned on exactly for the cases that expect the 695-line flicker frame.
    rig.sensor->SetFlickerMode(c.flickerLines == 695, 100);
    // Bandwidth index 1 lowers the rates that can be reached. With 30 asked, 570 lines gives 6e6 /
    // (1666 × 689) ≈ 5.23, and 695 lines gives code 3 with 3e6 / (1016 × 689) ≈ 4.29.
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(rate, c.returned, 1e-3) << c.request << " " << c.flickerLines;
    EXPECT_EQ(rig.sensor->frameLines, c.frameLines);
    // The clock code is field 28, the low three bits of 0x1D in kMap.
    EXPECT_EQ(rig.chip.Register(0x1D) & 7, c.code);
    // The frame register must hold the same length the class keeps in frameLines.
    EXPECT_EQ(rig.FrameRegister(), static_cast<uint32_t>(c.frameLines));
    // A 24 MHz sensor clock; the chip runs at the rate returned.
    EXPECT_EQ(rig.bridge->SensorClockHz(), 24000000);
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9);
    // The set rate, the chip's measured rate and the class's GetFrameRate all agree.
    EXPECT_NEAR(rig.sensor->GetFrameRate(), rate, 1e-9);
  }
}

// The exposure is in sixty-fourths of a line. The frame registers are written before the exposure
// registers each time, also when the frame shrinks back.
TEST(Po1030xc, FrameFollowsALongExposureAndComesBack) {
  Initialised rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetFrameRate(30);  // frame 580
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetExposure(40000, 2));
  // 40000 / 64 = 625 lines, past the 580-line frame. The frame becomes 2:114 = 626 lines, one more
  // than the exposure, and 0x1A gets 2:113 = 625 with no fraction.
  const SensorWrites first = {{0x06, {2}}, {0x07, {114}}, {0x1A, {2, 113, 0}}};
  EXPECT_EQ(rig.SensorWrites(), first);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 626);
  // The seconds are 625 lines × 689 clocks at the 12 MHz of code 0.
  EXPECT_EQ(rig.chip.Physics().exposureSeconds, 625 * 689 / 12e6);

  rig.camera.ClearLogs();
  rig.sensor->SetExposure(767 * 64 + 32, 2);
  // 767 lines plus 32/64. The frame becomes 3:0 = 768 lines. The fraction goes into 0x1C bits 7:2
  // (field 23), so 32 << 2 = 0x80.
  const SensorWrites second = {{0x06, {3}}, {0x07, {0}}, {0x1A, {2, 255, 0x80}}};
  EXPECT_EQ(rig.SensorWrites(), second);
  EXPECT_DOUBLE_EQ(rig.chip.ExposureLines(), 767.5);

  // Back inside the frame: the rate's frame length again.
  rig.camera.ClearLogs();
  // 128 lines fits inside 580, so the frame returns to 2:68 = 580.
  rig.sensor->SetExposure(128 * 64, 2);
  const SensorWrites third = {{0x06, {2}}, {0x07, {68}}, {0x1A, {0, 128, 0}}};
  EXPECT_EQ(rig.SensorWrites(), third);

  // Unchanged: nothing, also while the settings are applied.
  rig.camera.ClearLogs();
  rig.sensor->applying = true;
  // An unchanged exposure writes nothing even with applying set. It still returns true, and no
  // request reaches the sensor.
  EXPECT_TRUE(rig.sensor->SetExposure(128 * 64, 2));
  EXPECT_TRUE(rig.SensorWrites().empty());
}

// Before any SetFrameRate, a 100-line exposure fits inside the initial 569-line frame, so the
// frame register is left at 569.
TEST(Po1030xc, ExposureBeforeTheFirstRateComparesWithTheInitialFrame) {
  Initialised rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetExposure(100 * 64, 0);
  EXPECT_EQ(rig.FrameRegister(), 569u);
}

TEST(Po1030xc, GainIsTheChipsCode) {
  Initialised rig;
  // Initialisation left code 3 in 0x15. 3.7 falls to that same code, so the call returns false and
  // writes nothing.
  EXPECT_FALSE(rig.sensor->SetGain(3.7, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
  // 5.2 falls to the whole code 5, and the stored gain is that code, 5.0.
  EXPECT_TRUE(rig.sensor->SetGain(5.2, 0));
  EXPECT_EQ(rig.chip.Register(0x15), 5);
  EXPECT_EQ(rig.sensor->gain, 5.0);
  rig.sensor->applying = true;
  // While applying, an unchanged code is still written, giving the second logged write.
  EXPECT_TRUE(rig.sensor->SetGain(5.0, 0));
  EXPECT_EQ(rig.SensorWrites().size(), 2u);
  // Of the pairs tried, (1, 32) is accepted. Scale 2 with maximum 17, a scale of 0.9 and a maximum
  // of 1.9 are each refused.
  EXPECT_TRUE(rig.sensor->SetGainLimits(1.0, 32.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 17.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(0.9, 4.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(1.0, 1.9));
}

TEST(Po1030xc, ColorGainCodesAndAchievedGains) {
  Initialised rig;
  // This scale call leaves redScale and blueScale at 1.0, so these scales are not taken.
  rig.sensor->SetColorGainScale(1.6, 0.7, 2.0);
  EXPECT_EQ(rig.sensor->redScale, 1.0);
  EXPECT_EQ(rig.sensor->blueScale, 1.0);
  rig.sensor->SetColorGainLimits(4.0, 0.5, 4.0, 0.5, 4.0, 0.5);
  ASSERT_TRUE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0));
  // Colour codes are gain × 64, so 1.0 becomes 64.
  EXPECT_EQ(rig.chip.Register(0x16), 64);
  EXPECT_EQ(rig.chip.Register(0x18), 64);
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.sensor->blueGain, 1.0);

  // Blue at the limit: code 256 is cut to 255; red below the minimum takes it.
  rig.camera.ClearLogs();
  rig.sensor->SetColorGains(0.2, 1.3, 9.0, 0);
  // Red 0.2 is below its 0.5 minimum and is raised to 0.5, which is 0.5 × 64 = 32.
  EXPECT_EQ(rig.chip.Register(0x16), 32);
  // Blue 9.0 is held to 4.0, which would be 4 × 64 = 256. That does not fit the register and
  // becomes 255, so the achieved blue gain is 255 / 64 ≈ 3.98.
  EXPECT_EQ(rig.chip.Register(0x18), 255);
  EXPECT_DOUBLE_EQ(rig.sensor->blueDeviceGain, 255 / 64.0);
  // The stored green gain is 1.3, the value asked.
  EXPECT_DOUBLE_EQ(rig.sensor->greenGain, 1.3);
  EXPECT_DOUBLE_EQ(rig.chip.Physics().blueGain, 255 / 64.0);

  // The same codes again write nothing.
  rig.camera.ClearLogs();
  // Both the clamped red and the capped blue codes match what the registers already hold, so the
  // call makes no request.
  rig.sensor->SetColorGains(0.2, 1.3, 9.0, 0);
  EXPECT_TRUE(rig.SensorWrites().empty());
}

// The colour limits take the values asked (inside their ranges): a limit inside its range is
// stored, one outside is pulled in and reported.
TEST(Po1030xc, ColorGainLimitsStoreTheValuesAsked) {
  Rig rig;
  // Checks the limits stored by the first call below; every refused call must leave all six
  // unchanged.
  const auto ExpectStored = [&] {
    EXPECT_EQ(rig.sensor->redMax, 3.0);
    EXPECT_EQ(rig.sensor->redMin, 1.0);
    EXPECT_EQ(rig.sensor->greenMax, 2.5);
    EXPECT_EQ(rig.sensor->greenMin, 0.8);
    EXPECT_EQ(rig.sensor->blueMax, 3.5);
    EXPECT_EQ(rig.sensor->blueMin, 1.5);
  };
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(3.0, 1.0, 2.5, 0.8, 3.5, 1.5));
  ExpectStored();

  // A refused call keeps every stored limit: a value outside its range in any channel, or a
  // minimum at its maximum.
  const double refused[][6] = {{5.0, 0.1, 3.0, 1.0, 3.0, 1.0}, {3.0, 1.0, 1.9, 1.0, 3.0, 1.0},
                               {3.0, 1.0, 3.0, 1.0, 3.0, 0.4}, {3.0, 1.0, 3.0, 2.1, 3.0, 1.0},
                               {2.0, 2.0, 3.0, 1.0, 3.0, 1.0}};
  for (const auto& r : refused) {
    EXPECT_FALSE(rig.sensor->SetColorGainLimits(r[0], r[1], r[2], r[3], r[4], r[5]));
    ExpectStored();
  }
  // Edge values pass: maxima 4.0 and 2.0, and minima 1.9 and 2.0, each below its maximum.
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(4.0, 0.5, 2.0, 1.9, 4.0, 2.0));

  // Limits from the settings reach the colour gains.
  Initialised init;
  init.sensor->SetColorGainScale(1, 1, 1);
  init.sensor->SetColorGainLimits(3.0, 1.0, 3.0, 1.0, 3.0, 1.0);
  // With limits [1, 3], red 0.5 rises to 1.0, which is 64, and blue 3.5 falls to 3.0, which is 3 ×
  // 64 = 192.
  init.sensor->SetColorGains(0.5, 1.0, 3.5, 0);
  EXPECT_EQ(init.chip.Register(0x16), 64);
  EXPECT_EQ(init.chip.Register(0x18), 192);
}

// Seconds of the exposure: whole lines and sixty-fourths times the line time, whatever the gain.
TEST(Po1030xc, ExposureTimeIsSecondsOfTheLinesSet) {
  Initialised rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetFrameRate(30);
  // 625.5 lines lies past the 580-line frame at 30 fps, so the frame follows it. The gain set
  // afterwards leaves the seconds unchanged.
  rig.sensor->SetExposure(625 * 64 + 32, 0);
  rig.sensor->SetGain(5, 0);
  const double seconds = 625.5 * 689 / 12e6;
  EXPECT_NEAR(rig.sensor->GetExposureTime(), seconds, 1e-12);
  EXPECT_NEAR(rig.chip.Physics().exposureSeconds, seconds, 1e-12);
  // The exposure-gain product is the seconds times the whole gain code 5.
  EXPECT_NEAR(rig.sensor->GetExposureGainProduct(), seconds * 5, 1e-12);
}

// ---- The bring-up, power-on and initial tables, write by write ----

using namespace orbcam::test::tables;

// The chip's 110 fields: (first field, register, count, shift, width, access).
const MapRun kMap[] = {
    {0, 0x00, 2, 0, 8, kRead},        {2, 0x04, 4, 0, 8, kReadWrite},   {6, 0x08, 1, 0, 4, kReadWrite},
    {7, 0x09, 1, 0, 8, kReadWrite},   {8, 0x0A, 1, 0, 4, kReadWrite},   {9, 0x0B, 1, 0, 8, kReadWrite},
    {10, 0x0C, 1, 0, 4, kReadWrite},  {11, 0x0D, 1, 0, 8, kReadWrite},  {12, 0x0E, 1, 0, 4, kReadWrite},
    {13, 0x0F, 1, 0, 8, kReadWrite},  {14, 0x12, 1, 0, 4, kReadWrite},  {15, 0x13, 1, 0, 4, kReadWrite},
    {16, 0x15, 5, 0, 8, kReadWrite},  {21, 0x1A, 1, 0, 6, kReadWrite},  {22, 0x1B, 1, 0, 8, kReadWrite},
    {23, 0x1C, 1, 2, 6, kReadWrite},  {24, 0x1D, 1, 6, 1, kReadWrite},  {25, 0x1D, 1, 5, 1, kReadWrite},
    {26, 0x1D, 1, 4, 1, kReadWrite},  {27, 0x1D, 1, 3, 1, kReadWrite},  {28, 0x1D, 1, 0, 3, kReadWrite},
    {29, 0x1E, 1, 7, 1, kReadWrite},  {30, 0x1E, 1, 6, 1, kReadWrite},  {31, 0x1E, 1, 0, 6, kReadWrite},
    {32, 0x1F, 1, 5, 2, kReadWrite},  {33, 0x1F, 1, 2, 1, kReadWrite},  {34, 0x1F, 1, 0, 1, kReadWrite},
    {35, 0x20, 1, 7, 1, kReadWrite},  {36, 0x20, 1, 6, 1, kReadWrite},  {37, 0x20, 1, 5, 1, kReadWrite},
    {38, 0x20, 1, 4, 1, kReadWrite},  {39, 0x23, 7, 0, 8, kReadWrite},  {46, 0x2C, 18, 0, 8, kReadWrite},
    {64, 0x3E, 1, 3, 2, kReadWrite},  {65, 0x3E, 1, 1, 1, kReadWrite},  {66, 0x3E, 1, 0, 1, kReadWrite},
    {67, 0x3F, 1, 5, 1, kReadWrite},  {68, 0x3F, 1, 4, 1, kReadWrite},  {69, 0x3F, 1, 0, 1, kReadWrite},
    {70, 0x40, 1, 0, 8, kRead},       {71, 0x41, 2, 0, 8, kReadWrite},  {73, 0x47, 2, 0, 8, kReadWrite},
    {75, 0x4B, 12, 0, 8, kReadWrite}, {87, 0x5A, 1, 7, 1, kReadWrite},  {88, 0x5A, 1, 6, 1, kReadWrite},
    {89, 0x5A, 1, 5, 1, kReadWrite},  {90, 0x5A, 1, 4, 1, kReadWrite},  {91, 0x5A, 1, 3, 1, kReadWrite},
    {92, 0x5A, 1, 2, 1, kReadWrite},  {93, 0x5A, 1, 1, 1, kReadWrite},  {94, 0x5A, 1, 0, 1, kReadWrite},
    {95, 0x5B, 1, 0, 3, kReadWrite},  {96, 0x5C, 1, 4, 4, kReadWrite},  {97, 0x5C, 1, 0, 4, kReadWrite},
    {98, 0x5D, 1, 7, 1, kReadWrite},  {99, 0x5D, 1, 6, 1, kReadWrite},  {100, 0x5D, 1, 0, 6, kReadWrite},
    {101, 0x5E, 1, 0, 6, kReadWrite}, {102, 0x5F, 3, 0, 8, kReadWrite}, {105, 0x63, 2, 0, 8, kReadWrite},
    {107, 0x73, 3, 0, 8, kReadWrite},
};

// Power-on after the bridge's power lines: bit 5 of 0x3F pulsed, then two bits of 0x3E cleared.
const InitStep kPowerOn[] = {W(67, 1), W(67, 0), W(65, 0), W(66, 0)};

// The nine initial lists (decimal values).
const InitStep kInitSensor[] = {
    L(2, 2), L(3, 177), L(4, 2), L(5, 57), L(6, 0), L(7, 1), L(8, 0), L(9, 0), L(10, 2), L(11, 127), L(12, 1),
    L(13, 224), Send(),
    L(14, 3), L(15, 2), L(16, 3), L(17, 133), L(18, 64), L(19, 74), L(20, 64), L(21, 0), L(22, 128), L(23, 0),
    Send(),
    L(24, 0), L(25, 0), L(26, 0), L(27, 1), L(28, 0), L(29, 0), L(30, 0), L(31, 3), L(32, 38, 0), Send(),
    L(39, 0), L(40, 176), L(41, 0), L(42, 148), L(43, 88), L(44, 0), L(45, 0), L(46, 0), Send(),
    L(47, 20), L(48, 53), L(49, 97), L(50, 132), L(51, 162), L(52, 189), L(53, 216), L(54, 255), L(55, 6),
    L(56, 30), L(57, 18), L(58, 2), L(59, 170), L(60, 83), L(61, 55), L(62, 213), L(63, 242), Send(),
    L(64, 69, 0), L(70, 128), L(71, 3), L(72, 3), L(73, 128), L(74, 128), Send(),
    L(75, 2), L(76, 239), L(77, 8), L(78, 205), L(79, 0), L(80, 208), L(81, 0), L(82, 160), L(83, 1), L(84, 170),
    L(85, 1), L(86, 64), Send(),
    L(87, 0), L(88, 1), L(89, 0), L(90, 1), L(91, 94, 0), L(95, 4), L(96, 3), L(97, 0), L(98, 0), L(99, 0),
    L(100, 3), L(101, 0), Send(),
    L(102, 16), L(103, 64), L(104, 255), L(105, 64), L(106, 64), L(107, 16), L(108, 128), L(109, 235), Send(),
};

// In the order the image controller opens the sensor; the flicker mode that follows the
// initialisation writes nothing, whichever it is.
TEST(Po1030xc, PowerOnAndInitialisationWriteTheirTablesInOrder) {
  // Power-on and initialisation writes are checked against the field map and the two tables. The
  // lambda's three flicker-mode calls must add no writes.
  orbcam::test::ExpectOpenWrites<Rig>(kMap, 118, kPowerOn, kInitSensor, [](Rig& rig) {
    rig.sensor->SetFlickerMode(true, 100);
    rig.sensor->SetFlickerMode(true, 120);
    rig.sensor->SetFlickerMode(false, 100);
  });
}

// The template's six lists with this sensor's differences in the first two: field 2 is 0 with
// or without the interface option; bridge field 11 follows the bridge kind.
TEST(Po1030xc, BridgeBringUpListsForEachKindAndInterfaceOption) {
  orbcam::test::ExpectBringUpOnEachKind<Rig>([](uint16_t v, uint16_t) {
    // The second lambda parameter, the interface option, is ignored because field 2 is 0 either
    // way. Field 26 carries the chip address 0x6E, and v is the bridge-kind value in field 11.
    return std::vector<InitStep>{
        L(1, 1), L(2, 0), L(3, 0), L(6, 1), L(7, 0), L(8, 0), L(9, 0), L(10, 1), L(11, v), L(12, 0), L(13, 1),
        L(14, 1), Send(),
        L(20, 1), L(25, 1), L(26, 0x6E), Send(),
        L(53, 0), L(54, 0), L(56, 1), L(57, 1), L(58, 1), L(59, 0), L(61, 0), L(63, 70, 0), Send(),
        L(176, 0), L(177, 64), L(178, 56), L(179, 48), L(180, 40), L(181, 32), Send(),
        L(202, 96), L(203, 0), L(204, 0), Send(),
        L(15, 0), L(16, 26), L(38, 3), L(39, 42, 0), Send(),
    };
  });
}

}  // namespace
