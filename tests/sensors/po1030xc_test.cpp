// PO1030xC sensor class on its simulated chip: bring-up, power-on and initialisation, window,
// orientation, the exposure with the frame following it, gain and colour-gain codes, the
// flicker mode and the frame rate by clock code, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/po1030xc.h"
#include "sim/sensors/po1030xc.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Rig = orbcam::test::ChipRig<Po1030xcSensor, sim::Po1030xcModel>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct Initialised : Rig {
  Initialised() {
    sensor->InitBridge();
    sensor->InitSensor();
    camera.ClearLogs();
  }
  uint32_t FrameRegister() const { return chip.Register(0x06) << 8 | chip.Register(0x07); }
};

TEST(Po1030xc, BringUpUsesItsDifferencesAndAddressOnEitherInterfaceOption) {
  for (ULONG option : {0u, 1u}) {
    Rig rig(0, option);
    ASSERT_TRUE(rig.sensor->InitBridge());
    const BridgeChip& b = *rig.bridge;
    EXPECT_EQ(b.CachedField(2), 0) << option;
    EXPECT_EQ(b.CachedField(7), 0);
    EXPECT_EQ(b.CachedField(10), 1);
    EXPECT_EQ(b.CachedField(13), 1);
    EXPECT_EQ(b.CachedField(kBridgeI2cDevice), 0x6E);
    EXPECT_TRUE(rig.sensor->Probe());
  }
}

TEST(Po1030xc, PowerOnPulsesTheResetBitThenClearsTwoBits) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  const LONGLONG before = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_GE(host::kernel::Now() - before, 20 * 10000);  // 100 ns units
  // Register 0x3F bit 5 set and cleared, then bits 1 and 0 of 0x3E cleared one by one.
  const SensorWrites expected = {{0x3F, {0x20}}, {0x3F, {0x00}}, {0x3E, {0x00}}, {0x3E, {0x00}}};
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
  EXPECT_EQ(rig.sensor->GetLineLength(), 689);
  EXPECT_EQ(rig.chip.LineClocks(), 689u);
  EXPECT_EQ(rig.FrameRegister(), 569u);
  // The identification registers are not changed by the chip's writes.
  EXPECT_EQ(rig.chip.Register(0x00), 0x10);
}

TEST(Po1030xc, WindowMovesSixRowsDownAndRefusesTheFlag) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 4, 2, 0, 0));
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowWidth16), 40);
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowHeight16), 30);
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowY), 8);
  int w, h, x, y, scale;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 2);
  rig.bridge->WriteField(kBridgeWindowY, 3);
  rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
  EXPECT_EQ(y, 0);
}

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
  for (const Case& c : {Case{true, 100, 695}, Case{true, 120, 570}, Case{false, 100, 570}, Case{true, 50, 695}}) {
    Rig rig;
    rig.sensor->SetFlickerMode(c.antiBanding, c.frequency);
    EXPECT_EQ(rig.sensor->flickerFrameLines, c.lines);
    EXPECT_EQ(rig.sensor->exposureFrameLines, c.lines);
  }
  Rig rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetDefaultExposure(1000);
  EXPECT_EQ(rig.sensor->defaultExposure, 36480u);
  rig.sensor->SetDefaultExposure(100);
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
  const Case cases[] = {
      {30, 570, 0, 30.0285, 0, 580}, {30, 695, 0, 25.1321, 0, 693}, {24, 570, 0, 20.019, 0, 870},
      {13, 570, 0, 12.0114, 2, 725}, {30, 570, 1, 6e6 / 1666 / 689, 2, 1666}, {30, 695, 1, 3e6 / 1016 / 689, 3, 1016},
      {4, 570, 0, 6e6 / 1451 / 689, 2, 1451},
  };
  for (const Case& c : cases) {
    Initialised rig;
    rig.sensor->SetFlickerMode(c.flickerLines == 695, 100);
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(rate, c.returned, 1e-3) << c.request << " " << c.flickerLines;
    EXPECT_EQ(rig.sensor->frameLines, c.frameLines);
    EXPECT_EQ(rig.chip.Register(0x1D) & 7, c.code);
    EXPECT_EQ(rig.FrameRegister(), static_cast<uint32_t>(c.frameLines));
    // A 24 MHz sensor clock; the chip runs at the rate returned.
    EXPECT_EQ(rig.bridge->SensorClockHz(), 24000000);
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), rate, 1e-9);
  }
}

TEST(Po1030xc, FrameFollowsALongExposureAndComesBack) {
  Initialised rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetFrameRate(30);  // frame 580
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetExposure(40000, 2));
  const SensorWrites first = {{0x06, {2}}, {0x07, {114}}, {0x1A, {2, 113, 0}}};
  EXPECT_EQ(rig.SensorWrites(), first);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 626);
  EXPECT_EQ(rig.chip.Physics().exposureSeconds, 625 * 689 / 12e6);

  rig.camera.ClearLogs();
  rig.sensor->SetExposure(767 * 64 + 32, 2);
  const SensorWrites second = {{0x06, {3}}, {0x07, {0}}, {0x1A, {2, 255, 0x80}}};
  EXPECT_EQ(rig.SensorWrites(), second);
  EXPECT_DOUBLE_EQ(rig.chip.ExposureLines(), 767.5);

  // Back inside the frame: the rate's frame length again.
  rig.camera.ClearLogs();
  rig.sensor->SetExposure(128 * 64, 2);
  const SensorWrites third = {{0x06, {2}}, {0x07, {68}}, {0x1A, {0, 128, 0}}};
  EXPECT_EQ(rig.SensorWrites(), third);

  // Unchanged: nothing, also while the settings are applied.
  rig.camera.ClearLogs();
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetExposure(128 * 64, 2));
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST(Po1030xc, ExposureBeforeTheFirstRateComparesWithTheInitialFrame) {
  Initialised rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetExposure(100 * 64, 0);
  EXPECT_EQ(rig.FrameRegister(), 569u);
}

TEST(Po1030xc, GainIsTheChipsCode) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->SetGain(3.7, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
  EXPECT_TRUE(rig.sensor->SetGain(5.2, 0));
  EXPECT_EQ(rig.chip.Register(0x15), 5);
  EXPECT_EQ(rig.sensor->gain, 5.0);
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetGain(5.0, 0));
  EXPECT_EQ(rig.SensorWrites().size(), 2u);
  EXPECT_TRUE(rig.sensor->SetGainLimits(1.0, 32.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 17.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(0.9, 4.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(1.0, 1.9));
}

TEST(Po1030xc, ColorGainCodesAndAchievedGains) {
  Initialised rig;
  rig.sensor->SetColorGainScale(1.6, 0.7, 2.0);
  EXPECT_EQ(rig.sensor->redScale, 1.0);
  EXPECT_EQ(rig.sensor->blueScale, 1.0);
  rig.sensor->SetColorGainLimits(4.0, 0.5, 4.0, 0.5, 4.0, 0.5);
  ASSERT_TRUE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0));
  EXPECT_EQ(rig.chip.Register(0x16), 64);
  EXPECT_EQ(rig.chip.Register(0x18), 64);
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.sensor->blueGain, 1.0);

  // Blue at the limit: code 256 is cut to 255; red below the minimum takes it.
  rig.camera.ClearLogs();
  rig.sensor->SetColorGains(0.2, 1.3, 9.0, 0);
  EXPECT_EQ(rig.chip.Register(0x16), 32);
  EXPECT_EQ(rig.chip.Register(0x18), 255);
  EXPECT_DOUBLE_EQ(rig.sensor->blueDeviceGain, 255 / 64.0);
  EXPECT_DOUBLE_EQ(rig.sensor->greenGain, 1.3);
  EXPECT_DOUBLE_EQ(rig.chip.Physics().blueGain, 255 / 64.0);

  // The same codes again write nothing.
  rig.camera.ClearLogs();
  rig.sensor->SetColorGains(0.2, 1.3, 9.0, 0);
  EXPECT_TRUE(rig.SensorWrites().empty());
}

// The colour limits take the values asked (inside their ranges): a limit inside its range is
// stored, one outside is pulled in and reported.
TEST(Po1030xc, ColorGainLimitsStoreTheValuesAsked) {
  Rig rig;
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
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(4.0, 0.5, 2.0, 1.9, 4.0, 2.0));

  // Limits from the settings reach the colour gains.
  Initialised init;
  init.sensor->SetColorGainScale(1, 1, 1);
  init.sensor->SetColorGainLimits(3.0, 1.0, 3.0, 1.0, 3.0, 1.0);
  init.sensor->SetColorGains(0.5, 1.0, 3.5, 0);
  EXPECT_EQ(init.chip.Register(0x16), 64);
  EXPECT_EQ(init.chip.Register(0x18), 192);
}

// Seconds of the exposure: whole lines and sixty-fourths times the line time, whatever the gain.
TEST(Po1030xc, ExposureTimeIsSecondsOfTheLinesSet) {
  Initialised rig;
  rig.sensor->SetFlickerMode(false, 100);
  rig.sensor->SetFrameRate(30);
  rig.sensor->SetExposure(625 * 64 + 32, 0);
  rig.sensor->SetGain(5, 0);
  const double seconds = 625.5 * 689 / 12e6;
  EXPECT_NEAR(rig.sensor->GetExposureTime(), seconds, 1e-12);
  EXPECT_NEAR(rig.chip.Physics().exposureSeconds, seconds, 1e-12);
  EXPECT_NEAR(rig.sensor->GetExposureGainProduct(), seconds * 5, 1e-12);
}

}  // namespace
