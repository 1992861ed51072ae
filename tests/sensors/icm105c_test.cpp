// ICM105C sensor class on its simulated chip: initialisation, direct exposure writes and what
// they send after a new stream start, colour gains with the global gain, and frame lengths in
// whole flicker periods, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/icm105c.h"
#include "sim/sensors/icm105c.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct IcmRig : orbcam::test::ChipRig<Icm105cSensor, sim::Icm105cModel> {
  explicit IcmRig(ULONG clockMode = 0) : ChipRig(clockMode) {
    sensor->InitBridge();
    Tune(0.3, 1.6, 4.0);
    camera.ClearLogs();
  }
  uint32_t ChipExposure() const { return chip.ExposureLines(); }
  uint32_t ChipFrame() const { return chip.FrameLines(); }
};

TEST(Icm105c, InitSensorIsNinetyFourSingleWrites) {
  IcmRig rig;
  rig.sensor->frameExtensionOn = 1;
  ASSERT_TRUE(rig.sensor->InitSensor());
  EXPECT_EQ(rig.sensor->frameExtensionOn, 0);
  SensorWrites expected = {{0x01, {0x30}}};
  const uint8_t table[14][3] = {{0x00, 0x20, 0x05}, {0x02, 0x20, 0x01}, {0x12, 0xA0, 0x01}, {0x14, 0x20, 0x01},
                                {0x16, 0x20, 0x05}, {0x18, 0x20, 0x0D}, {0x1A, 0x20, 0x05}, {0xFA, 0x25, 0x05},
                                {0xFC, 0x21, 0x05}, {0x1C, 0xAA, 0x05}, {0x1E, 0xAA, 0x0D}, {0x20, 0xAA, 0x05},
                                {0xF7, 0x2E, 0x05}, {0xFF, 0x2A, 0x05}};
  for (uint8_t i = 0; i < 14; ++i) {
    expected.push_back({0x03, {i}});
    for (int k = 0; k < 3; ++k) expected.push_back({static_cast<uint8_t>(0x04 + k), {table[i][k]}});
    expected.push_back({0x08, {0x00}});
  }
  const std::pair<uint8_t, uint8_t> tail[] = {
      {0x07, 0x0E}, {0x9B, 0xF8}, {0x9C, 0x02}, {0x0C, 0x02}, {0x0E, 0x08}, {0x1C, 0x07}, {0x20, 0x33}, {0x21, 0x01},
      {0x22, 0x33}, {0x23, 0x01}, {0x24, 0x33}, {0x25, 0x01}, {0x26, 0x33}, {0x27, 0x01}, {0x10, 0x64}, {0x94, 0x00},
      {0x91, 0x09}, {0x00, 0x84}, {0x01, 0x09}, {0x57, 0x01}, {0x56, 0xE0}, {0x55, 0x00}, {0x54, 0xD7}};
  for (const auto& w : tail) expected.push_back({w.first, {w.second}});
  ASSERT_EQ(expected.size(), 94u);
  EXPECT_EQ(rig.SensorWrites(), expected);
  // The chip is at its shortest frame: 770 clocks by 520 lines.
  EXPECT_EQ(rig.chip.LineClocks(), 770u);
  EXPECT_EQ(rig.ChipFrame(), 520u);
}

TEST(Icm105c, PowerOnProbeAndWindow) {
  IcmRig rig;
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_GE(host::kernel::Now() - start, 1 * 10000LL);
  EXPECT_TRUE(rig.sensor->Probe());
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 0, 0, 0, 0));
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 104);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 16);
  rig.camera.FailRequestsAfter(0, 1);
  EXPECT_FALSE(rig.sensor->PowerOn());
}

TEST(Icm105c, ExposureIsClampedTo500AndLatched) {
  IcmRig rig;
  ASSERT_TRUE(rig.sensor->SetExposure(1000, 2));
  EXPECT_EQ(rig.sensor->exposure, 500u);
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x1C, {0xF4}}, {0x1D, {0x01}}, {0x00, {0x84}}}));
  EXPECT_EQ(rig.ChipExposure(), 500u);
  ASSERT_TRUE(rig.sensor->SetDefaultExposure(900));
  EXPECT_EQ(rig.sensor->defaultExposure, 520u);
}

TEST(Icm105c, DirectExposureGrowsTheFrameFirstAndShrinksItAfter) {
  IcmRig rig;
  // A fresh object: the frame was last written at 520 lines.
  EXPECT_TRUE(rig.sensor->WriteExposureDirect(600, 77, 3));
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x01, {0x01}},
                                              {0x0E, {0x5C}},
                                              {0x0F, {0x02}},
                                              {0x00, {0x80}},
                                              {0x1C, {0x58}},
                                              {0x1D, {0x02}},
                                              {0x00, {0x04}}}));
  EXPECT_EQ(rig.ChipExposure(), 600u);
  EXPECT_EQ(rig.ChipFrame(), 604u);
  rig.camera.ClearLogs();
  EXPECT_TRUE(rig.sensor->WriteExposureDirect(100, 0, 3));
  // The frame extension is written once.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x1C, {0x64}},
                                              {0x1D, {0x00}},
                                              {0x00, {0x04}},
                                              {0x0E, {0x08}},
                                              {0x0F, {0x02}},
                                              {0x00, {0x80}}}));
  EXPECT_EQ(rig.ChipFrame(), 520u);
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->WriteExposureDirect(100, 0, 3));
  EXPECT_TRUE(rig.SensorWrites().empty());
  EXPECT_FALSE(rig.sensor->WriteExposureDirect(0, 0, 3) && rig.sensor->exposure != 1);
  EXPECT_EQ(rig.sensor->exposure, 1u);
}

TEST(Icm105c, DirectExposureNeverWrapsTheSixteenBitRegisters) {
  IcmRig rig;
  EXPECT_TRUE(rig.sensor->WriteExposureDirect(70000, 0, 3));
  EXPECT_EQ(rig.sensor->exposure, 65531u);
  EXPECT_EQ(rig.ChipExposure(), 65531u);
  EXPECT_EQ(rig.ChipFrame(), 65535u);
}

// A second stream start runs the initialisation, the exposure of the settings and the frame
// rate; the first control step's exposure must then reach the chip even when it equals the one
// the last stream ended with.
TEST(Icm105c, DirectExposureReachesTheChipAfterANewStreamStart) {
  IcmRig rig;
  rig.sensor->InitSensor();
  rig.SetScaled(true);
  rig.sensor->SetFrameRate(30);
  ASSERT_TRUE(rig.sensor->WriteExposureDirect(600, 0, 3));
  ASSERT_EQ(rig.ChipExposure(), 600u);

  rig.sensor->InitSensor();
  rig.sensor->applying = true;
  rig.sensor->SetExposure(600, 0);
  rig.sensor->applying = false;
  rig.sensor->SetFrameRate(30);
  ASSERT_EQ(rig.ChipExposure(), 500u);
  ASSERT_EQ(rig.ChipFrame(), 520u);
  EXPECT_TRUE(rig.sensor->WriteExposureDirect(600, 0, 3));
  EXPECT_EQ(rig.ChipExposure(), 600u);
  EXPECT_EQ(rig.ChipFrame(), 604u);
}

// The initialisation puts the chip's exposure and frame registers back to its own values: the
// same exposure asked again in the next stream still reaches the chip.
TEST(Icm105c, InitSensorForgetsWhatTheLastStreamWrote) {
  IcmRig rig;
  rig.sensor->InitSensor();
  rig.SetScaled(true);
  rig.sensor->SetFrameRate(30);
  ASSERT_TRUE(rig.sensor->WriteExposureDirect(600, 0, 3));

  rig.sensor->InitSensor();
  ASSERT_NE(rig.ChipExposure(), 600u);
  rig.sensor->SetFrameRate(30);
  EXPECT_TRUE(rig.sensor->WriteExposureDirect(600, 0, 3));
  EXPECT_EQ(rig.ChipExposure(), 600u);
  EXPECT_EQ(rig.ChipFrame(), 604u);
}

// Two cameras: one's writes never make the other skip its own.
TEST(Icm105c, TwoSensorsKeepTheirOwnWriteRecords) {
  IcmRig a, b;
  ASSERT_TRUE(a.sensor->WriteExposureDirect(600, 0, 3));
  EXPECT_TRUE(b.sensor->WriteExposureDirect(600, 0, 3));
  EXPECT_EQ(b.ChipExposure(), 600u);
  EXPECT_EQ(b.ChipFrame(), 604u);
}

TEST(Icm105c, ColourGainsCarryTheGlobalGain) {
  IcmRig rig;
  rig.sensor->SetGain(1.0, 0);
  ASSERT_TRUE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 1));
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x24, {0x00}},
                                              {0x25, {0x01}},
                                              {0x22, {0x00}},
                                              {0x23, {0x01}},
                                              {0x20, {0x00}},
                                              {0x21, {0x01}},
                                              {0x26, {0x00}},
                                              {0x27, {0x01}},
                                              {0x00, {0x80}}}));
  EXPECT_DOUBLE_EQ(rig.chip.RedGain(), 1.0);
  rig.camera.ClearLogs();
  // Gain 4.0, red 1.6 x scale 1.6: 10.24, clamped to 7.0, code 0x0700.
  rig.sensor->SetColorGainScale(1.6, 1.0, 1.0);
  rig.sensor->SetGain(4.0, 4);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 4.0);
  EXPECT_TRUE(rig.SensorWrites().empty());  // the gain alone writes nothing
  ASSERT_TRUE(rig.sensor->SetColorGains(1.6, 1.0, 1.0, 1));
  EXPECT_DOUBLE_EQ(rig.chip.RedGain(), 7.0);
  EXPECT_DOUBLE_EQ(rig.chip.GreenGain(), 4.0);
  EXPECT_DOUBLE_EQ(rig.chip.BlueGain(), 4.0);
  EXPECT_DOUBLE_EQ(rig.sensor->greenDeviceGain, 4.0);
  EXPECT_DOUBLE_EQ(rig.sensor->greenGain, 1.0);
  // Unchanged codes are not sent again.
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetColorGains(1.6, 1.0, 1.0, 1));
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST(Icm105c, ColourGainLimitsRanges) {
  struct Case {
    double rMax, rMin, gMax, gMin, bMax, bMin;
    bool ok;
  };
  const Case cases[] = {
      {1.6, 0.3, 1.0, 1.0, 3.0, 0.3, true},  {1.7, 0.3, 1.0, 1.0, 1.6, 0.3, false},
      {1.6, 0.3, 1.1, 1.0, 1.6, 0.3, false}, {1.6, 0.3, 1.0, 1.0, 3.1, 0.3, false},
      {1.6, 0.3, 1.0, 1.0, 3.0, 1.7, false}, {0.5, 0.6, 1.0, 1.0, 1.6, 0.3, false},
  };
  for (const Case& c : cases) {
    IcmRig rig;
    EXPECT_EQ(rig.sensor->SetColorGainLimits(c.rMax, c.rMin, c.gMax, c.gMin, c.bMax, c.bMin), c.ok) << c.rMax;
    EXPECT_DOUBLE_EQ(rig.sensor->blueMax, c.ok ? c.bMax : 1.6);
  }
}

TEST(Icm105c, FrameRateAtTheShortestFrame) {
  IcmRig rig;
  rig.sensor->InitSensor();
  rig.SetScaled(true);
  rig.sensor->SetFlickerFrequency(100);
  const double rate = rig.sensor->SetFrameRate(30);
  EXPECT_DOUBLE_EQ(rate, 12000000.0 / (770 * 520) + 0.1);
  EXPECT_EQ(rig.sensor->clockDivider, 1);
  EXPECT_EQ(rig.sensor->lineLength, 770);
  EXPECT_EQ(rig.sensor->frameLines, 520);
  EXPECT_EQ(rig.sensor->timingValue, 520);
  EXPECT_EQ(rig.chip.LineClocks(), 770u);
  EXPECT_EQ(rig.ChipFrame(), 520u);
  EXPECT_NEAR(rig.ChipFrameRate(), rate - 0.1, 1e-9);
  EXPECT_NEAR(rig.sensor->GetFrameRate(), rate - 0.1, 1e-9);
}

TEST(Icm105c, FrameLengthInWholeFlickerPeriods) {
  // 48 MHz, divider 2: 12 MHz pixel clock; 15 fps gives 1039 lines, rounded to 7 x 155 at 100 Hz
  // and to 9 x 129 at 120 Hz; other frequencies count as 100 Hz.
  struct Case {
    int flicker;
    int lines;
  };
  for (const Case c : {Case{100, 1085}, Case{120, 1161}, Case{0, 1085}, Case{50, 1085}}) {
    IcmRig rig(2);
    rig.sensor->InitSensor();
    rig.sensor->SetFlickerFrequency(c.flicker);
    const double rate = rig.sensor->SetFrameRate(15);
    EXPECT_EQ(rig.sensor->clockDivider, 2);
    EXPECT_EQ(rig.sensor->timingValue, 1039);
    EXPECT_EQ(rig.sensor->lineLength, 770);
    EXPECT_EQ(rig.sensor->frameLines, c.lines) << c.flicker;
    EXPECT_DOUBLE_EQ(rate, 12000000.0 / (770.0 * c.lines) + 0.1);
    EXPECT_NEAR(rig.ChipFrameRate(), rate - 0.1, 1e-9);
    // The longest exposure at divider 2: (519 + 66055) lines of 770 clocks at 12 MHz.
    EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[2], (519.0 + 66055) * 770 / 12000000.0);
  }
}

using namespace orbcam::test::tables;

// The template's six lists with this sensor's differences: the address 0x20 and fields 57 to 59
// of the third list; bridge field 2 is 1 without the interface option, field 11 follows the kind.
TEST(Icm105c, BridgeBringUpListsForEachKindAndInterfaceOption) {
  orbcam::test::ExpectBringUpOnEachKind<orbcam::test::ChipRig<Icm105cSensor, sim::Icm105cModel>>(
      [](uint16_t v, uint16_t s) {
        return std::vector<InitStep>{
            L(1, 1), L(2, s ? 0 : 1), L(3, 0), L(6, 1), L(7, 1), L(8, 0), L(9, 0), L(10, 0), L(11, v), L(12, 0),
            L(13, 0), L(14, 1), Send(),
            L(20, 1), L(25, 1), L(26, 0x20), Send(),
            L(53, 0), L(54, 0), L(56, 1), L(57, 0), L(58, 0), L(59, 1), L(61, 0), L(63, 70, 0), Send(),
            L(176, 0), L(177, 64), L(178, 56), L(179, 48), L(180, 40), L(181, 32), Send(),
            L(202, 96), L(203, 0), L(204, 0), Send(),
            L(15, 0), L(16, 26), L(38, 3), L(39, 42, 0), Send(),
        };
      });
}

}  // namespace
