// Bridge image-signal controls: the registers each control writes, at its boundaries.
#include <gtest/gtest.h>

#include <cmath>

#include "control/bridge_chip.h"
#include "tests/control/test_camera.h"

namespace {

using orbcam::test::TestCamera;

class SignalTest : public testing::Test {
 protected:
  SignalTest() : bridge(new BridgeChip(camera.Device())) {}
  ~SignalTest() override { delete bridge; }

  // Neutral settings: identity correction, unit gains and scales, gamma range 0 to 255.
  void LoadNeutral() {
    ULONG v[kAsicSettingsCount] = {};
    v[4] = v[5] = v[6] = 10000;
    v[8] = 10000;
    v[10] = 10000;
    v[11] = 1800000;
    v[12] = 10000;
    v[13] = v[17] = v[21] = 10000;
    v[25] = v[26] = v[27] = 10000;
    v[28] = v[29] = 10000;
    v[31] = 10000;
    v[36] = 255;
    v[59] = 10000;
    bridge->LoadSettings(SettingsBlock{v, kAsicSettingsCount});
  }
  // Coefficient k of the colour matrix as the chip holds it (12-bit two's complement).
  int Coefficient(int k) const {
    const int raw = camera.BridgeRegister(0x84 + 2 * k) | ((camera.BridgeRegister(0x85 + 2 * k) & 0x0F) << 8);
    return raw >= 0x800 ? raw - 0x1000 : raw;
  }
  int Offset(int i) const {
    const int raw = camera.BridgeRegister(0x96 + i) & 0x3F;
    return raw >= 0x20 ? raw - 0x40 : raw;
  }
  TestCamera camera;
  BridgeChip* bridge;
};

TEST_F(SignalTest, ChannelGainCodesFromBaseTimesRatio) {
  ASSERT_TRUE(bridge->SetChannelGainBase(2.5, 1.0, 0.5));
  EXPECT_EQ(camera.BridgeRegister(0x05), 127);  // red, base 2.5
  EXPECT_EQ(camera.BridgeRegister(0x07), 32);   // green, base 1.0
  EXPECT_EQ(camera.BridgeRegister(0x06), 0);    // blue, base 0.5
  ASSERT_TRUE(bridge->SetChannelGains(2.0, 3.0, 0.5));
  EXPECT_DOUBLE_EQ(bridge->Signal().gainApplied[0], 2.5);
  EXPECT_DOUBLE_EQ(bridge->Signal().gainRatio[0], 1.0);   // applied / base after limiting
  EXPECT_DOUBLE_EQ(bridge->Signal().gainRatio[1], 2.5);
  EXPECT_DOUBLE_EQ(bridge->Signal().gainApplied[2], 0.5);
  EXPECT_EQ(camera.BridgeRegister(0x07), 127);
  EXPECT_FALSE(bridge->SetChannelGainBase(2.51, 1.0, 1.0));
  EXPECT_FALSE(bridge->SetChannelGainBase(1.0, 0.49, 1.0));
  EXPECT_DOUBLE_EQ(bridge->Signal().gainBase[0], 2.5);
}

TEST_F(SignalTest, ChannelGainsWithoutUsableBasesWriteNothing) {
  // Bases 0 (no settings) would make the stored ratio infinite and the next code a NaN.
  EXPECT_FALSE(bridge->SetChannelGains(1.0, 1.0, 1.0));
  EXPECT_FALSE(bridge->SetChannelGains(NAN, 1.0, 1.0));
  EXPECT_TRUE(camera.Requests().empty());
  EXPECT_TRUE(std::isfinite(bridge->Signal().gainRatio[0]));
  ASSERT_TRUE(bridge->Start());  // an all-zero settings block
  for (const auto& w : camera.Writes()) EXPECT_FALSE(w.first >= 0x05 && w.first <= 0x07) << w.first;
  ASSERT_TRUE(bridge->SetChannelGainBase(1.0, 1.0, 1.0));
  EXPECT_TRUE(bridge->SetChannelGains(NAN, 1.0, 1.0));
  EXPECT_EQ(camera.BridgeRegister(0x05), 0);  // a NaN request is taken as the lowest gain
}

TEST_F(SignalTest, CaptureWindowFields) {
  ASSERT_TRUE(bridge->SetCaptureWindow(640, 480, 0, 1, 0));
  const struct { uint16_t reg; uint8_t value; } expected[] = {
      {0x15, 40}, {0x16, 30}, {0x12, 0}, {0x13, 1}, {0xD2, 106}, {0xD3, 80}, {0xC8, 80}, {0xC9, 60}, {0xC6, 0}};
  for (const auto& e : expected) EXPECT_EQ(camera.BridgeRegister(e.reg), e.value) << std::hex << e.reg;
  EXPECT_EQ(camera.Writes().size(), 11u);
  ASSERT_TRUE(bridge->SetCaptureWindow(1100, 600, 3, 2, 2));
  EXPECT_EQ(camera.BridgeRegister(0x15), 63);
  EXPECT_EQ(camera.BridgeRegister(0x16), 31);
  EXPECT_EQ(camera.BridgeRegister(0x18) & 0x30, 0x20);
  camera.ClearLogs();
  EXPECT_FALSE(bridge->SetCaptureWindow(640, 480, 256, 0, 0));
  EXPECT_FALSE(bridge->SetCaptureWindow(640, 480, 0, 0, 3));
  EXPECT_TRUE(camera.Requests().empty());
}

TEST_F(SignalTest, SingleRegisterControls) {
  EXPECT_TRUE(bridge->SetOutputMode(false));
  EXPECT_EQ(camera.BridgeRegister(0x18), 0x80);
  EXPECT_TRUE(bridge->SelectQuantBank(3));
  EXPECT_EQ(camera.BridgeRegister(0x18), 0xC0);
  EXPECT_TRUE(bridge->SetRegister9A(31));
  EXPECT_EQ(camera.BridgeRegister(0x9A), 31);
  EXPECT_FALSE(bridge->SetRegister9A(32));
  EXPECT_TRUE(bridge->SetRegister14(255));
  EXPECT_FALSE(bridge->SetRegister14(256));
  EXPECT_EQ(camera.BridgeRegister(0x14), 255);
}

TEST_F(SignalTest, SharpnessBoundaries) {
  LoadNeutral();
  bridge->Start();
  EXPECT_FALSE(bridge->SetSharpness(8.0, 1.0));
  EXPECT_FALSE(bridge->SetSharpness(1.0, 1.01));
  EXPECT_FALSE(bridge->SetSharpness(-0.1, 1.0));
  EXPECT_TRUE(bridge->SetSharpness(7.99, 1.0));
  EXPECT_EQ(camera.BridgeRegister(0x99), 255);
  EXPECT_TRUE(bridge->SetSharpnessFactor(0.5));
  EXPECT_EQ(camera.BridgeRegister(0x99), 127);
  EXPECT_FALSE(bridge->SetSharpnessFactor(0.5));
}

// The low-light saturation factor scales both chroma rows; the factor already held is refused
// and nothing is written.
TEST_F(SignalTest, SaturationFactorScalesTheChromaRows) {
  LoadNeutral();
  ASSERT_TRUE(bridge->Start());
  ASSERT_TRUE(bridge->SetSaturationFactor(0.5));
  // BT.601 x 64 with the Cb and Cr rows halved, truncated towards zero.
  const int expected[9] = {19, 37, 7, -5, -10, 16, 16, -13, -2};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Coefficient(k), expected[k]) << k;
  camera.ClearLogs();
  EXPECT_FALSE(bridge->SetSaturationFactor(0.5));
  EXPECT_TRUE(camera.Requests().empty());
}

// The manual gains and the white-balance matrix gains multiply the diagonal of the correction
// matrix, so each scales its own colour's column of the BT.601 rows and no other.
TEST_F(SignalTest, DiagonalGainsScaleTheirOwnColumn) {
  const double bt601[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
  struct Case {
    double manual[3], matrix[3];
  };
  const Case cases[] = {
      {{1.0, 1.0, 1.0}, {1.0, 1.5, 1.0}},     // green white-balance gain alone
      {{1.0, 1.0, 1.0}, {1.25, 1.0, 0.75}},   // red and blue white-balance gains
      {{1.25, 1.5, 0.75}, {1.0, 1.0, 1.0}},   // manual gains alone
      {{1.25, 0.75, 1.5}, {0.75, 1.5, 1.25}},  // both: their products
  };
  for (const Case& c : cases) {
    LoadNeutral();
    ASSERT_TRUE(bridge->Start());
    ASSERT_TRUE(bridge->SetManualGains(c.manual[0], c.manual[1], c.manual[2]));
    ASSERT_TRUE(bridge->SetMatrixGains(c.matrix[0], c.matrix[1], c.matrix[2]));
    for (int k = 0; k < 9; ++k) {
      const int column = k % 3;
      const double gain = c.manual[column] * c.matrix[column];
      EXPECT_EQ(Coefficient(k), static_cast<int>(bt601[k] * gain * 64)) << k << " " << c.matrix[1];
    }
  }
}

TEST_F(SignalTest, GammaKnots) {
  LoadNeutral();
  ASSERT_TRUE(bridge->SetGamma(1.0));
  EXPECT_EQ(camera.BridgeRegister(0x20), 0);
  EXPECT_EQ(camera.BridgeRegister(0x30), 255);
  for (int k = 1; k <= 15; ++k) {
    const int knot = camera.BridgeRegister(0x20 + k);
    EXPECT_TRUE(knot == 16 * k || knot == 16 * k - 1) << k << ": " << knot;
  }
  ASSERT_TRUE(bridge->SetGamma(0.0));
  for (int k = 1; k <= 15; ++k) EXPECT_EQ(camera.BridgeRegister(0x20 + k), 255);
  ASSERT_TRUE(bridge->SetGammaRange(16, 235));
  EXPECT_EQ(camera.BridgeRegister(0x20), 16);
  EXPECT_EQ(camera.BridgeRegister(0x27), 235);
  EXPECT_FALSE(bridge->SetGammaRange(100, 100));
  EXPECT_FALSE(bridge->SetGammaRange(0, 256));
  EXPECT_FALSE(bridge->SetGamma(1.01));
  // Every curve goes out as one request over 0x20-0x30.
  EXPECT_EQ(camera.Writes().back().first, 0x20);
  EXPECT_EQ(camera.Writes().back().bytes.size(), 17u);
}

TEST_F(SignalTest, WeightedGammaKnotsStopAt255) {
  ULONG v[kAsicSettingsCount] = {};
  v[8] = 5000;
  v[36] = 255;
  v[37] = 1;
  for (int k = 0; k < 15; ++k) v[38 + k] = 20000;
  bridge->LoadSettings(SettingsBlock{v, kAsicSettingsCount});
  ASSERT_TRUE(bridge->SetGamma(0.5));
  const int y1 = static_cast<int>(255 * std::sqrt(16.0 / 255));
  EXPECT_EQ(camera.BridgeRegister(0x21), 2 * y1);
  EXPECT_EQ(camera.BridgeRegister(0x2F), 255);
}

TEST_F(SignalTest, NeutralColourMatrixIsBt601) {
  LoadNeutral();
  ASSERT_TRUE(bridge->Start());
  const int expected[9] = {19, 37, 7, -10, -21, 32, 32, -26, -5};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Coefficient(k), expected[k]) << k;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Offset(i), 0);
  EXPECT_EQ(camera.Writes().back().first, 0x06);  // Start ends with the channel gains, blue last
  ASSERT_TRUE(bridge->SetMonochrome(true));
  EXPECT_EQ(Coefficient(0), 19);
  for (int k = 3; k < 9; ++k) EXPECT_EQ(Coefficient(k), 0);
  EXPECT_EQ(camera.Writes().back().first, 0x84);
  EXPECT_EQ(camera.Writes().back().bytes.size(), 21u);
}

// Start programs the loaded matrix only when SetColorMatrix takes it; a loaded matrix it
// refuses leaves the one held (the identity here), so the neutral matrix is programmed again.
TEST_F(SignalTest, LoadedColourMatrixTheSetterRefusesIsNotProgrammed) {
  const int neutral[9] = {19, 37, 7, -10, -21, 32, 32, -26, -5};
  struct Case {
    ULONG word, value;
  };
  const Case cases[] = {{13, 0xFFFFFFFF}, {13, 20000}, {14, 0x80000000}, {14, 5000}, {17, 0x7FFFFFFF},
                        {21, 0xFFFFFFFF}, {20, 5000}};
  for (const Case& c : cases) {
    ULONG v[kAsicSettingsCount] = {};
    v[4] = v[5] = v[6] = 10000;
    v[8] = 10000, v[10] = 10000, v[11] = 1800000, v[12] = 10000;
    v[13] = v[17] = v[21] = 10000;
    v[25] = v[26] = v[27] = v[28] = v[29] = 10000;
    v[31] = 10000, v[36] = 255, v[59] = 10000;
    v[c.word] = c.value;
    bridge->LoadSettings(SettingsBlock{v, kAsicSettingsCount});
    ASSERT_TRUE(bridge->Start());
    for (int k = 0; k < 9; ++k) EXPECT_EQ(Coefficient(k), neutral[k]) << c.word << " " << c.value << " " << k;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bridge->Signal().matrix[i], i % 4 == 0 ? 1.0 : 0.0) << c.word;
  }
  // A matrix the setter takes is programmed: red's diagonal 1.5 raises the Y row's red term.
  ULONG v[kAsicSettingsCount] = {};
  v[4] = v[5] = v[6] = v[8] = v[10] = v[12] = 10000;
  v[11] = 1800000;
  v[13] = 15000, v[17] = v[21] = 10000;
  v[25] = v[26] = v[27] = v[28] = v[29] = 10000;
  v[36] = 255;
  bridge->LoadSettings(SettingsBlock{v, kAsicSettingsCount});
  ASSERT_TRUE(bridge->Start());
  EXPECT_EQ(Coefficient(0), int(0.299 * 1.5 * 64));
}

// A loaded gamma range whose low end is not below its high end is refused as SetGammaRange
// refuses it: the curve keeps the range held (0 to 255 before any load).
TEST_F(SignalTest, LoadedGammaRangeTheSetterRefusesKeepsTheRange) {
  ULONG v[kAsicSettingsCount] = {};
  v[8] = 10000;
  v[35] = 200, v[36] = 100;
  bridge->LoadSettings(SettingsBlock{v, kAsicSettingsCount});
  ASSERT_TRUE(bridge->SetGamma(1.0));
  EXPECT_EQ(camera.BridgeRegister(0x20), 0);
  EXPECT_EQ(camera.BridgeRegister(0x30), 255);
  for (int k = 1; k <= 15; ++k) EXPECT_LE(camera.BridgeRegister(0x20 + k), camera.BridgeRegister(0x21 + k)) << k;
}

TEST_F(SignalTest, HueHalfTurnNegatesTheChromaRows) {
  LoadNeutral();
  bridge->Start();
  int before[9];
  for (int k = 0; k < 9; ++k) before[k] = Coefficient(k);
  ASSERT_TRUE(bridge->SetHue(180));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Coefficient(k), before[k]);
  for (int k = 3; k < 9; ++k) EXPECT_NEAR(Coefficient(k), -before[k], 1) << k;
  ASSERT_TRUE(bridge->SetHue(-180));
  for (int k = 3; k < 9; ++k) EXPECT_NEAR(Coefficient(k), -before[k], 1) << k;
  EXPECT_FALSE(bridge->SetHue(180.5));
}

TEST_F(SignalTest, BrightnessAndOffsetsAndRefusals) {
  LoadNeutral();
  bridge->Start();
  ASSERT_TRUE(bridge->SetBrightness(10));
  EXPECT_EQ(Offset(0), 10);  // Y offset of grey (10, 10, 10)
  EXPECT_EQ(Offset(1), 0);
  ASSERT_TRUE(bridge->SetBrightness(63));
  EXPECT_EQ(Offset(0), 31);  // each colour offset stops at 31
  EXPECT_FALSE(bridge->SetBrightness(64));
  EXPECT_FALSE(bridge->SetContrast(2.01));
  EXPECT_FALSE(bridge->SetSaturation(3.0));
  EXPECT_FALSE(bridge->SetManualGains(2.0, 1.0, 1.0));
  EXPECT_FALSE(bridge->SetChromaScales(1.0, 0.49));
  EXPECT_FALSE(bridge->SetMatrixGains(1.0, 1.0, 2.0));
  const double offDiagonal[9] = {1, 0.5, 0, 0, 1, 0, 0, 0, 1};
  const ULONG offsets[3] = {0, 0, 0};
  EXPECT_FALSE(bridge->SetColorMatrix(offDiagonal, offsets));
  const double diagonal[9] = {2.0, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(bridge->SetColorMatrix(diagonal, offsets));
  const ULONG bigOffsets[3] = {64, 0, 0};
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(bridge->SetColorMatrix(identity, bigOffsets));
  EXPECT_FALSE(bridge->SetColorOptions(0, 0, 0, 0, 0, -0.1));
  ASSERT_TRUE(bridge->SetContrast(2.0));
  EXPECT_EQ(Coefficient(0), 38);
}

TEST_F(SignalTest, QuantTablesGoToTheIdleBankInTwoRequests) {
  UCHAR luma[64], chroma[64];
  for (int i = 0; i < 64; ++i) luma[i] = static_cast<UCHAR>(i + 1), chroma[i] = static_cast<UCHAR>(200 - i);
  bridge->SelectQuantBank(0);
  camera.ClearLogs();
  ASSERT_TRUE(bridge->LoadQuantTables(luma, chroma));
  ASSERT_EQ(camera.Writes().size(), 2u);
  EXPECT_EQ(camera.Writes()[0].first, 0x100);
  EXPECT_EQ(camera.Writes()[0].bytes.size(), 64u);
  EXPECT_EQ(camera.Writes()[1].first, 0x140);
  EXPECT_EQ(camera.QuantTable(1, 0), std::vector<uint8_t>(luma, luma + 64));
  EXPECT_EQ(camera.QuantTable(1, 1), std::vector<uint8_t>(chroma, chroma + 64));
  EXPECT_FALSE(bridge->LoadQuantTables(nullptr, chroma));
}

}  // namespace
