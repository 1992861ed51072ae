// OV7630 sensor class on its simulated chip: power and initialisation sequences, window and
// mirror, exposure, gains, colour gains and the frame rate against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7630.h"
#include "sim/sensors/ov7630.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"

namespace {

using Rig = orbcam::test::ChipRig<Ov7630Sensor, sim::Ov7630Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Each test starts with the bridge brought up, Tune applied and the logs cleared.
struct Ov7630Test : ::testing::Test {
  Ov7630Test() {
    rig.sensor->InitBridge();
    rig.Tune(0.5, 1.5, 4.0);
    rig.camera.ClearLogs();
  }
  Rig rig;
};

TEST_F(Ov7630Test, PowerOnPulsesTheResetAndPowerOffHoldsStandby) {
  const int resets = rig.chip.ResetCount();
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // PowerOn lasts at least 40 ms. It writes 0x76 and then pulses reset twice on 0x12, so the model
  // counts two resets.
  EXPECT_GE(host::kernel::Now() - start, 40 * 10000LL);
  const auto bridge = rig.FieldWrites();
  ASSERT_EQ(bridge.size(), 4u);
  EXPECT_EQ(bridge[2].second[0] & 0x01, 0x00);  // field 1 is 0 while this sensor runs
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x76, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 2);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  // PowerOff leaves the chip in standby, and its second field write sets bit 0 of field 1.
  EXPECT_TRUE(rig.chip.Standby());
  EXPECT_EQ(rig.FieldWrites()[1].second[0] & 0x01, 0x01);
}

TEST_F(Ov7630Test, InitSensorWritesTheWindowBatchTwiceAndThreeSingleWrites) {
  ASSERT_TRUE(rig.sensor->InitSensor());
  // Init reads 28 transactions before writing, so it can keep the bits it does not own.
  EXPECT_EQ(rig.ReadTransactions(), 28u);
  std::vector<uint8_t> starts;
  for (const auto& t : rig.Transactions()) starts.push_back(t.reg);
  const std::vector<uint8_t> expected = {0x03, 0x0C, 0x11, 0x15, 0x17, 0x1B, 0x1F, 0x23, 0x27,
                                         0x2A, 0x2E, 0x21, 0x22, 0x2E, 0x32, 0x4C, 0x60, 0x64,
                                         0x65, 0x69, 0x6F, 0x73, 0x77, 0x7B, 0x17, 0x1B};
  // Writes start at each batch's first register. The batch at 0x17..0x1B appears twice, and 0x21,
  // 0x22 and 0x2E are the three single writes between batches.
  EXPECT_EQ(starts, expected);
  const std::pair<uint8_t, uint8_t> chip[] = {{0x17, 0x1B}, {0x18, 0xBD}, {0x19, 0x05}, {0x1A, 0xF6}, {0x1B, 0x04},
                                              {0x21, 0x08}, {0x22, 0x00}, {0x2E, 0x00}, {0x06, 0x80}, {0x30, 0x18},
                                              {0x62, 0x12}, {0x63, 0x57}, {0x64, 0x73}, {0x78, 0x90}};
  for (const auto& [reg, value] : chip) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  EXPECT_EQ(rig.chip.Register(0x2D) & 0x80, 0x80);  // a read-only bit keeps the chip's value
}

TEST_F(Ov7630Test, MirrorMovesTheWindowOneColumn) {
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 0, 0, 0, 0));
  // A window at x 0 starts the sensor at column 4.
  EXPECT_EQ(rig.sensor->columnStart, 4);
  rig.sensor->SetMirror(true);
  // Mirror sets bit 4 of 0x12 and leaves bit 6 clear. The bridge's register 0x12 becomes 5.
  EXPECT_EQ(rig.chip.Register(0x12) & 0x50, 0x10);
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 5);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  rig.sensor->SetFlip(true);
  // Flip leaves bit 7 of 0x75 clear and still turns the image over.
  EXPECT_EQ(rig.chip.Register(0x75) & 0x80, 0);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  // A scale of 1 is refused with no bridge or chip write.
  EXPECT_TRUE(rig.camera.Writes().empty());
}

// The window read back is the window set, mirrored or not.
TEST_F(Ov7630Test, GetWindowGivesTheWindowSet) {
  for (bool mirrored : {false, true}) {
    ASSERT_TRUE(rig.sensor->SetWindow(320, 240, 10, 20, 0, 0));
    // GetWindow gives back the x and y set, whether mirrored or not, even though mirroring moves
    // the chip's window.
    rig.sensor->SetMirror(mirrored);
    int w, h, x, y, scale;
    rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
    EXPECT_EQ(x, 10) << mirrored;
    EXPECT_EQ(y, 20) << mirrored;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
  }
}

// The exposure kept is the lines the chip integrates: the code's four lines each, within the frame.
TEST_F(Ov7630Test, ExposureInUnitsOfFourLines) {
  const struct { bool half; ULONG lines; uint8_t code; ULONG exposure; } cases[] = {
      {false, 600, 131, 524}, {false, 1, 0, 0},     {false, 0, 0, 0},      {true, 300, 66, 262},
      {false, 117, 29, 116},  {false, 119, 30, 120}, {false, 100, 25, 100}};
  for (const auto& c : cases) {
    // Field 41 chooses the half mode for the 300-line case.
    rig.sensor->WriteField(41, c.half ? 1 : 0, 0);
    rig.sensor->applying = true;
    // With the half mode off, the code is lines over four, rounded: 117 gives 29 (116 lines) and
    // 119 gives 30 (120 lines). 600 is held to 131 codes, 524 lines, the longest in the frame, and
    // 1 line rounds down to 0.
    EXPECT_TRUE(rig.sensor->SetExposure(c.lines, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x10), c.code) << c.lines;
    EXPECT_EQ(rig.sensor->exposure, c.exposure) << c.lines;
  }
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetExposure(100, 0));
  // An unchanged exposure of 100 sends no request at all.
  EXPECT_TRUE(rig.camera.Requests().empty());
}

TEST_F(Ov7630Test, GainThresholdsBelongToTheUpperRange) {
  const struct { double request; uint8_t code; double achieved; } cases[] = {
      {3.875, 0x30, 4.0}, {2.5, 0x14, 2.5}, {1.9375, 0x10, 2.0}, {1.0, 0x00, 1.0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetGain(c.request, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved) << c.request;
  }
  // Asking again for the 1.0 already set returns false.
  EXPECT_FALSE(rig.sensor->SetGain(1.0, 0));
}

TEST_F(Ov7630Test, ColourGainsScaleFirstAndLimitLast) {
  // 1.0 gives 128, 1.5 gives 248 and 0.5 gives 0. 2.0 also gives 248, because the limit is applied
  // after the scale.
  const struct { double gain; uint8_t reg; } cases[] = {{1.0, 128}, {1.5, 248}, {0.5, 0}, {2.0, 248}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetColorGains(c.gain, 1.0, c.gain, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x02), c.reg) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x01), c.reg) << c.gain;
  }
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  // For a request of 1.0, the chip's red gain is 16/31 + 0.5. The bridge's ratio is its
  // reciprocal, so the product comes back to about 1.0.
  EXPECT_NEAR(rig.bridge->Signal().gainRatio[0], 1.0 / (16 / 31.0 + 0.5), 0.02);
  EXPECT_NEAR(rig.chip.Physics().redGain, 16 / 31.0 + 0.5, 1e-9);
  // The scale minimum 0.4 and gain maximum 8.0 are refused. The default exposure may go up to 525
  // lines but not to 526.
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.4, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(1.0, 8.0));
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(526));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(525));
}

TEST_F(Ov7630Test, FrameRateSnapsAndSearchesThePrescaler) {
  const struct {
    bool scaled;
    ULONG clockMode;
    double request;
    double result;
    ULONG prescaler;
    ULONG dummyPixels;
    uint8_t bridgeDivider;
  } cases[] = {
      {true, 0, 30, 12e6 / (816 * 525.0), 0, 52, 1},
      {true, 0, 7, 3e6 / (952 * 525.0), 3, 188, 1},
      {true, 0, 5, 2.4e6 / (914 * 525.0), 4, 150, 1},
      {false, 0, 30, 6e6 / 401100.0, 1, 0, 1},
      {false, 1, 30, 12e6 / (816 * 525.0), 0, 52, 2},  // the clock need selects 48 MHz
  };
  for (const auto& c : cases) {
    Rig rig(c.clockMode);
    rig.sensor->InitBridge();
    rig.SetScaled(c.scaled);
    const double fps = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(fps, c.result, 1e-6) << c.request;
    EXPECT_EQ(static_cast<ULONG>(rig.sensor->clockDivider), c.prescaler) << c.request;
    EXPECT_EQ(rig.sensor->lineLength, static_cast<int>(764 + c.dummyPixels));
    // The dummy pixels are ten bits: bits 5..6 of 0x2A are the high part and 0x2B is the low byte.
    EXPECT_EQ(((rig.chip.Register(0x2A) >> 5) & 3) * 256u + rig.chip.Register(0x2B), c.dummyPixels);
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, c.bridgeDivider);
    // The model runs at exactly the rate returned.
    EXPECT_NEAR(rig.ChipFrameRate(), fps, 1e-6);
  }
  Rig fast;
  fast.sensor->InitBridge();
  fast.SetScaled(true);
  fast.sensor->SetFrameRate(30);
  // The longest exposure at 30 fps is 525 lines of 1787 pixel clocks at 12 MHz.
  EXPECT_DOUBLE_EQ(fast.sensor->maxExposureTime[0], 525 * 1787 / 12e6);
}

// ---- The initial table, write by write ----

using namespace orbcam::test::tables;

// Short names for the access column of kMap below.
constexpr Access r = kRead;
constexpr Access rw = kReadWrite;

// The chip's 223 fields: (first field, register, count, shift, width, access).
const MapRun kMap[] = {
    {0, 0x00, 1, 6, 2, r},     {1, 0x00, 1, 0, 6, rw},    {2, 0x01, 2, 0, 8, rw},    {4, 0x03, 1, 4, 4, rw},
    {5, 0x03, 1, 0, 4, r},     {6, 0x04, 1, 6, 2, r},     {7, 0x04, 1, 5, 1, rw},    {8, 0x04, 1, 0, 5, rw},
    {9, 0x05, 1, 6, 2, r},     {10, 0x05, 1, 5, 1, rw},   {11, 0x05, 1, 0, 5, rw},   {12, 0x06, 1, 0, 8, rw},
    {13, 0x0A, 2, 0, 8, r},    {15, 0x0C, 1, 6, 2, r},    {16, 0x0C, 1, 0, 6, rw},   {17, 0x0D, 1, 6, 2, r},
    {18, 0x0D, 1, 0, 6, rw},   {19, 0x10, 1, 0, 8, rw},   {20, 0x11, 1, 7, 1, rw},   {21, 0x11, 1, 6, 1, rw},
    {22, 0x11, 1, 0, 6, rw},   {23, 0x12, 1, 7, 1, rw},   {24, 0x12, 1, 6, 1, rw},   {25, 0x12, 1, 5, 1, rw},
    {26, 0x12, 1, 4, 1, rw},   {27, 0x12, 1, 3, 1, rw},   {28, 0x12, 1, 2, 1, rw},   {29, 0x12, 1, 1, 1, rw},
    {30, 0x12, 1, 0, 1, rw},   {31, 0x13, 1, 7, 1, rw},   {32, 0x13, 1, 6, 1, rw},   {33, 0x13, 1, 5, 1, rw},
    {34, 0x13, 1, 4, 1, rw},   {35, 0x13, 1, 3, 1, rw},   {36, 0x13, 1, 2, 1, rw},   {37, 0x13, 1, 1, 1, rw},
    {38, 0x13, 1, 0, 1, rw},   {39, 0x14, 1, 7, 1, rw},   {40, 0x14, 1, 6, 1, r},    {41, 0x14, 1, 5, 1, rw},
    {42, 0x14, 1, 4, 1, rw},   {43, 0x14, 1, 3, 1, rw},   {44, 0x14, 1, 2, 1, rw},   {45, 0x14, 1, 0, 2, r},
    {46, 0x15, 1, 7, 1, rw},   {47, 0x15, 1, 6, 1, rw},   {48, 0x15, 1, 4, 2, rw},   {49, 0x15, 1, 3, 1, rw},
    {50, 0x15, 1, 2, 1, rw},   {51, 0x15, 1, 1, 1, r},    {52, 0x15, 1, 0, 1, rw},   {53, 0x16, 1, 2, 6, rw},
    {54, 0x16, 1, 0, 2, rw},   {55, 0x17, 5, 0, 8, rw},   {60, 0x1C, 2, 0, 8, r},    {62, 0x1F, 1, 7, 1, rw},
    {63, 0x1F, 1, 6, 1, rw},   {64, 0x1F, 1, 5, 1, rw},   {65, 0x1F, 1, 1, 4, r},    {66, 0x1F, 1, 0, 1, rw},
    {67, 0x20, 1, 7, 1, r},    {68, 0x20, 1, 6, 1, rw},   {69, 0x20, 1, 5, 1, r},    {70, 0x20, 1, 4, 1, rw},
    {71, 0x20, 1, 3, 1, rw},   {72, 0x20, 1, 2, 1, rw},   {73, 0x20, 1, 1, 1, rw},   {74, 0x20, 1, 0, 1, rw},
    {75, 0x21, 2, 0, 8, rw},   {77, 0x23, 1, 6, 2, rw},   {78, 0x23, 1, 5, 1, rw},   {79, 0x23, 1, 4, 1, rw},
    {80, 0x23, 1, 2, 2, r},    {81, 0x23, 1, 1, 1, rw},   {82, 0x23, 1, 0, 1, rw},   {83, 0x24, 2, 0, 8, rw},
    {85, 0x26, 1, 6, 2, rw},   {86, 0x26, 1, 4, 2, rw},   {87, 0x26, 1, 3, 1, r},    {88, 0x26, 1, 2, 1, rw},
    {89, 0x26, 1, 1, 1, rw},   {90, 0x26, 1, 0, 1, rw},   {91, 0x27, 1, 7, 1, r},    {92, 0x27, 1, 6, 1, rw},
    {93, 0x27, 1, 5, 1, r},    {94, 0x27, 1, 4, 1, rw},   {95, 0x27, 1, 3, 1, rw},   {96, 0x27, 1, 2, 1, rw},
    {97, 0x27, 1, 1, 1, rw},   {98, 0x27, 1, 0, 1, r},    {99, 0x28, 1, 7, 1, rw},   {100, 0x28, 1, 6, 1, rw},
    {101, 0x28, 1, 5, 1, rw},  {102, 0x28, 1, 4, 1, rw},  {103, 0x28, 1, 2, 2, r},   {104, 0x28, 1, 1, 1, rw},
    {105, 0x28, 1, 0, 1, r},   {106, 0x29, 1, 7, 1, r},   {107, 0x29, 1, 6, 1, rw},  {108, 0x29, 1, 4, 2, r},
    {109, 0x29, 1, 3, 1, rw},  {110, 0x29, 1, 2, 1, r},   {111, 0x29, 1, 0, 2, r},   {112, 0x2A, 1, 7, 1, rw},
    {113, 0x2A, 1, 5, 2, rw},  {114, 0x2A, 1, 4, 1, rw},  {115, 0x2A, 1, 3, 1, rw},  {116, 0x2A, 1, 2, 1, r},
    {117, 0x2A, 1, 1, 1, rw},  {118, 0x2A, 1, 0, 1, rw},  {119, 0x2B, 1, 0, 8, rw},  {120, 0x2C, 1, 4, 4, rw},
    {121, 0x2C, 1, 0, 4, rw},  {122, 0x2D, 1, 7, 1, r},   {123, 0x2D, 1, 6, 1, rw},  {124, 0x2D, 1, 5, 1, r},
    {125, 0x2D, 1, 4, 1, rw},  {126, 0x2D, 1, 3, 1, r},   {127, 0x2D, 1, 2, 1, rw},  {128, 0x2D, 1, 0, 2, r},
    {129, 0x2E, 1, 0, 8, rw},  {130, 0x2F, 1, 7, 1, rw},  {131, 0x2F, 1, 0, 7, rw},  {132, 0x30, 1, 0, 8, rw},
    {133, 0x32, 1, 4, 4, rw},  {134, 0x32, 1, 0, 4, rw},  {135, 0x33, 1, 7, 1, rw},  {136, 0x33, 1, 0, 7, rw},
    {137, 0x4C, 1, 7, 1, rw},  {138, 0x4C, 1, 6, 1, r},   {139, 0x4C, 1, 5, 1, rw},  {140, 0x4C, 1, 4, 1, rw},
    {141, 0x4C, 1, 3, 1, r},   {142, 0x4C, 1, 0, 3, rw},  {143, 0x4D, 1, 0, 2, r},   {144, 0x4D, 1, 2, 2, rw},
    {145, 0x4D, 1, 4, 4, r},   {146, 0x60, 1, 7, 1, rw},  {147, 0x60, 1, 6, 1, rw},  {148, 0x60, 1, 5, 1, rw},
    {149, 0x60, 1, 4, 1, rw},  {150, 0x60, 1, 2, 2, rw},  {151, 0x60, 1, 0, 2, rw},  {152, 0x61, 1, 7, 1, rw},
    {153, 0x61, 1, 4, 3, rw},  {154, 0x61, 1, 3, 1, rw},  {155, 0x61, 1, 2, 1, rw},  {156, 0x61, 1, 0, 2, rw},
    {157, 0x62, 4, 0, 8, rw},  {161, 0x66, 1, 6, 2, rw},  {162, 0x66, 1, 4, 2, rw},  {163, 0x66, 1, 2, 2, rw},
    {164, 0x66, 1, 0, 2, rw},  {165, 0x67, 1, 6, 2, rw},  {166, 0x67, 1, 5, 1, r},   {167, 0x67, 1, 4, 1, rw},
    {168, 0x67, 1, 2, 2, rw},  {169, 0x67, 1, 0, 2, rw},  {170, 0x68, 1, 5, 3, rw},  {171, 0x68, 1, 0, 5, r},
    {172, 0x69, 1, 4, 4, rw},  {173, 0x69, 1, 3, 1, rw},  {174, 0x69, 1, 0, 3, rw},  {175, 0x6F, 1, 7, 1, rw},
    {176, 0x6F, 1, 5, 2, r},   {177, 0x6F, 1, 0, 5, rw},  {178, 0x70, 1, 7, 1, rw},  {179, 0x70, 1, 6, 1, rw},
    {180, 0x70, 1, 5, 1, rw},  {181, 0x70, 1, 3, 2, r},   {182, 0x70, 1, 2, 1, rw},  {183, 0x70, 1, 1, 1, rw},
    {184, 0x70, 1, 0, 1, r},   {185, 0x71, 1, 7, 1, rw},  {186, 0x71, 1, 6, 1, rw},  {187, 0x71, 1, 5, 1, rw},
    {188, 0x71, 1, 4, 1, r},   {189, 0x71, 1, 2, 2, rw},  {190, 0x71, 1, 0, 2, rw},  {191, 0x72, 2, 0, 8, rw},
    {193, 0x74, 1, 7, 1, rw},  {194, 0x74, 1, 5, 2, rw},  {195, 0x74, 1, 3, 1, rw},  {196, 0x74, 1, 0, 3, rw},
    {197, 0x74, 1, 4, 1, r},   {198, 0x75, 1, 7, 1, rw},  {199, 0x75, 1, 4, 3, r},   {200, 0x75, 1, 3, 1, rw},
    {201, 0x75, 1, 2, 1, rw},  {202, 0x75, 1, 0, 2, r},   {203, 0x76, 1, 7, 1, rw},  {204, 0x76, 1, 6, 1, r},
    {205, 0x76, 1, 5, 1, rw},  {206, 0x76, 1, 3, 2, r},   {207, 0x76, 1, 2, 1, rw},  {208, 0x76, 1, 0, 2, rw},
    {209, 0x77, 1, 4, 4, rw},  {210, 0x77, 1, 0, 4, rw},  {211, 0x78, 3, 0, 8, rw},  {214, 0x7C, 1, 0, 8, rw},
    {215, 0x7D, 1, 7, 1, rw},  {216, 0x7D, 1, 6, 1, rw},  {217, 0x7D, 1, 3, 3, r},   {218, 0x7D, 1, 2, 1, rw},
    {219, 0x7D, 1, 0, 2, r},   {220, 0x7E, 3, 0, 8, r},
};

// Twelve batches, three single writes and the window batch again.
const InitStep kInitSensor[] = {
    L(4, 8), L(7, 0), L(8, 0x10), L(10, 1), L(11, 0), L(12, 0x80), Send(),
    L(16, 0x20), L(18, 0x20), Send(),
    L(20, 0), L(21, 0), L(25, 0), L(26, 0), L(27, 1), L(28, 0), L(29, 0), L(30, 0), L(31, 1), L(32, 1), L(33, 39, 0),
    L(41, 0), L(42, 0), L(43, 0), L(44, 0), L(46, 1), L(47, 0), L(48, 0), L(49, 0), L(50, 0), L(52, 0), L(53, 0),
    L(54, 3), Send(),
    L(55, 0x1B), L(56, 0xBD), L(57, 5), L(58, 0xF6), L(59, 4), Send(),
    L(62, 0), L(63, 0), L(64, 0), L(66, 0), L(68, 0), L(70, 74, 0), L(77, 3), L(78, 0), L(79, 1), L(81, 1), L(82, 0),
    L(83, 0x10), L(84, 0x8A), L(85, 2), L(86, 2), L(88, 0), L(89, 0), L(90, 0), L(92, 1), L(94, 0), L(95, 1), L(96, 0),
    L(97, 1), L(99, 1), L(100, 0), L(101, 1), L(102, 0), L(104, 1), L(107, 3), L(109, 0), Send(),
    L(112, 1), L(114, 0), L(115, 1), L(117, 0), L(118, 0), L(122, 0), L(123, 0), L(125, 0), L(127, 0), L(130, 0),
    L(131, 0), L(132, 0x18), Send(),
    W(75, 8), W(76, 0), W(129, 0),
    L(133, 0x0C), L(134, 2), L(135, 0), L(136, 8), Send(),
    L(137, 0), L(139, 0), L(140, 0), L(142, 0), L(144, 0), Send(),
    L(146, 0), L(147, 0), L(148, 0), L(149, 0), L(150, 1), L(151, 1), L(152, 0), L(153, 4), L(154, 0), L(155, 0),
    L(156, 0), L(157, 0x12), L(158, 0x57), L(159, 0x73), Send(),
    L(160, 0), L(161, 1), L(162, 1), L(163, 1), L(164, 1), L(165, 0), L(167, 0), L(168, 0), L(170, 5), L(172, 3),
    L(173, 1), L(174, 0), Send(),
    L(175, 0), L(177, 0x1F), L(178, 0), L(179, 0), L(180, 0), L(182, 0), L(183, 0), L(185, 0), L(186, 0), L(187, 0),
    L(189, 0), L(190, 0), L(191, 0x10), L(192, 0x50), L(193, 0), L(194, 1), L(195, 0), L(196, 0), L(200, 0),
    L(201, 0), L(203, 0), L(205, 0), L(207, 0), L(209, 0x0F), L(210, 3), L(211, 0x90), L(212, 0x98), L(213, 0x98),
    L(215, 1), L(216, 1), L(218, 1), Send(),
    L(55, 0x1B), L(56, 0xBD), L(57, 5), L(58, 0xF6), L(59, 4), Send(),
};

// After the chip's registers 0x00 to 0x7F are read back.
TEST(Ov7630, InitialisationWritesItsTableOverTheRegistersReadBack) {
  // Compares the writes InitSensor makes with kInitSensor laid over the registers read back from
  // 0x00 up to 0x80. kMap's read-only fields keep the chip's bits.
  orbcam::test::ExpectReadBackInitWrites<Rig>(kMap, 129, kInitSensor, 0x00, 0x80);
}

}  // namespace
