// IGT99268 sensor class on its simulated chip: bring-up, power, the 120 initial writes, window,
// colour codes on the bridge, the operations that do nothing and the frame timing from the bridge
// divider and the chip's clock multiplier, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/igt99268.h"
#include "sim/sensors/igt99268.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig = orbcam::test::ChipRig<Igt99268Sensor, sim::Igt99268Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Brings a rig to the state a stream starts from: bridge lists sent, chip powered and its initial
// table written. Logs are then cleared, so each test sees only the writes of its own calls. The
// clock mode defaults to 0.
struct Initialised : Rig {
  explicit Initialised(ULONG clockMode = 0) : Rig(clockMode) {
    sensor->InitBridge();
    sensor->PowerOn();
    sensor->InitSensor();
    camera.ClearLogs();
  }
};

// Runs the bring-up with the interface option off and on. Bridge field 2 must equal the option,
// and every other field checked keeps the same value in both passes.
TEST(Igt99268, BringUpListsAndIdentification) {
  for (ULONG option : {0u, 1u}) {
    // The first argument is the sensor-clock mode and the second the interface option, as
    // ExpectBringUpOnEachKind builds its rigs.
    Rig rig(0, option);
    ASSERT_TRUE(rig.sensor->InitBridge());
    // CachedField reads the bridge's own copy of each field after the lists were sent, so these
    // checks need no further requests.
    const BridgeChip& b = *rig.bridge;
    EXPECT_EQ(b.CachedField(2), option) << option;
    EXPECT_EQ(b.CachedField(7), 0);
    EXPECT_EQ(b.CachedField(14), 1);
    EXPECT_EQ(b.CachedField(20), 0);
    EXPECT_EQ(b.CachedField(bridge_field::kI2cDevice), 0x3C);
    // The window fields start at 40 and 30. These are the values that GetWindow later reports as
    // 640 by 480.
    EXPECT_EQ(b.CachedField(bridge_field::kWindowWidth16), 40);
    EXPECT_EQ(b.CachedField(bridge_field::kWindowHeight16), 30);
    EXPECT_EQ(b.CachedField(52), 1);
    EXPECT_EQ(b.CachedField(54), 1);
    EXPECT_EQ(b.CachedField(56), 0);
    EXPECT_EQ(b.CachedField(69), 0x1D);
    EXPECT_EQ(b.CachedField(70), 0x10);
    EXPECT_EQ(b.CachedField(177), 0x40);
    EXPECT_EQ(b.CachedField(178), 0x20);
    EXPECT_EQ(b.CachedField(179), 0);
    EXPECT_EQ(b.CachedField(202), 0x60);
    EXPECT_EQ(b.CachedField(16), 0x1A);
    // Probe succeeds after the bring-up alone, before PowerOn has run.
    EXPECT_TRUE(rig.sensor->Probe());
  }
}

// The same twelve sensor writes are expected in both clock modes. Only the bridge's 48 MHz select
// depends on the mode.
TEST(Igt99268, PowerOnPulsesResetAndRestartThenSetsTheClock) {
  for (ULONG mode : {0u, 2u}) {
    Rig rig(mode);
    rig.sensor->InitBridge();
    rig.camera.ClearLogs();
    const LONGLONG before = host::kernel::Now();
    ASSERT_TRUE(rig.sensor->PowerOn());
    EXPECT_GE(host::kernel::Now() - before, 2 * 10000);  // two 1 ms waits, 100 ns units
    // Mode 0 leaves the 48 MHz select at 0, and any other mode sets it to 1.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), mode != 0 ? 1 : 0);
    EXPECT_EQ(rig.bridge->CachedField(53), 1);
    EXPECT_EQ(rig.bridge->CachedField(1), 0);
    EXPECT_EQ(rig.bridge->CachedField(6), 0);
    // Row for row this is kPowerOn through the map. Field 0 sits on 0x00 and field 3 on 0x04, each
    // pulsed 0 then 1; field 185 is 0xD1; the last write, field 182, is 0xCE := 0xA5.
    const SensorWrites expected = {{0x00, {0}},    {0x00, {1}}, {0x04, {0}}, {0x04, {1}}, {0xD1, {7}},
                                   {0x0B, {0x63}}, {0x0C, {0}}, {0x0E, {4}}, {0x11, {2}}, {0x12, {0}},
                                   {0x13, {1}},    {0xCE, {0xA5}}};
    EXPECT_EQ(rig.SensorWrites(), expected);
  }
}

// PowerOff sends a single sensor write. It then undoes the bridge settings that PowerOn made:
// fields 1 and 6 return to 1, and field 53 and the 48 MHz select return to 0.
TEST(Igt99268, PowerOffSetsTheStandbyModeThenTheBridgeLines) {
  Initialised rig;
  ASSERT_TRUE(rig.sensor->PowerOff());
  const SensorWrites expected = {{0xD1, {1}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  // The simulated chip reports standby from the 0xD1 := 1 write alone.
  EXPECT_TRUE(rig.chip.Physics().standby);
  EXPECT_EQ(rig.bridge->CachedField(6), 1);
  EXPECT_EQ(rig.bridge->CachedField(1), 1);
  EXPECT_EQ(rig.bridge->CachedField(53), 0);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 0);
}

// PowerOn is skipped, so the log holds only InitSensor's writes. All 120 of them must be single
// bytes, none a multi-byte range.
TEST(Igt99268, InitialisationIs120SingleWrites) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  const SensorWrites writes = rig.SensorWrites();
  ASSERT_EQ(writes.size(), 120u);
  for (const auto& w : writes) EXPECT_EQ(w.second.size(), 1u);
  // The first writes: 0x18 := 0, 0x19 := 0xB0.
  EXPECT_EQ(writes[0], (std::pair<uint8_t, Bytes>{0x18, {0}}));
  EXPECT_EQ(writes[1], (std::pair<uint8_t, Bytes>{0x19, {0xB0}}));
  // The 5-bit field of 0xD0 keeps 0x1E of 0xFE; 0x66 is written 0, then 2.
  size_t d0 = 0, first66 = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].first == 0xD0) d0 = i;
    if (writes[i].first == 0x66 && first66 == 0) first66 = i;
  }
  EXPECT_EQ(writes[d0].second, Bytes{0x1E});
  EXPECT_EQ(writes[first66].second, Bytes{0});
  // Field 89 lies in the run starting at field 87 on 0x64, so it is register 0x64 + 2 = 0x66. The
  // table writes it twice in adjacent rows, and the second write must follow directly.
  EXPECT_EQ(writes[first66 + 1], (std::pair<uint8_t, Bytes>{0x66, {2}}));
  // The last seven pulse 0x04 around the clock multiplier code 0xA4.
  const SensorWrites last(writes.end() - 7, writes.end());
  const SensorWrites expected = {{0xBE, {9}}, {0x04, {0}}, {0xCE, {0xA4}}, {0x04, {1}},
                                 {0x09, {1}}, {0xBF, {1}}, {0xBA, {0x0E}}};
  EXPECT_EQ(last, expected);
  // Register 0x65 is field 88, which the table sets to 0x8D. Reading it back shows the chip kept
  // the write.
  EXPECT_EQ(rig.chip.Register(0x65), 0x8D);
  EXPECT_EQ(rig.chip.Register(0x01), 6);  // the id stays
}

// A fifth argument of 1 is refused. Requested offsets are ignored, because the window fields are
// set to column 1 and row 1 whatever x and y ask.
TEST(Igt99268, WindowStartsAtColumnOneRowOne) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 7, 9, 0, 0));
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowX), 1);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 1);
  // An 800 by 600 request leaves the same 40 and 30 as 640 by 480. GetWindow then reports 640 by
  // 480 at offset 0,0, even though the offset fields hold 1.
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 0, 0, 0, 0));
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowWidth16), 40);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowHeight16), 30);
  int w, h, x, y, scale;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // Mirroring is checked on the chip model's state rather than on a particular register write.
  rig.sensor->SetMirror(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
}

// Every setter here returns true except LoadDefectTable, which returns false. None of them sends a
// bridge request or an I2C write.
TEST(Igt99268, ExposureGainAndFlipOperationsTouchNothing) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->LoadDefectTable());
  EXPECT_TRUE(rig.sensor->SetExposure(1000, 2));
  EXPECT_TRUE(rig.sensor->SetGain(4.0, 5));
  EXPECT_TRUE(rig.sensor->SetFlip(true));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(500));
  EXPECT_TRUE(rig.sensor->SetGainLimits(1.0, 8.0));
  EXPECT_TRUE(rig.sensor->SetColorGainScale(1.2, 1.0, 0.8));
  EXPECT_TRUE(rig.camera.Writes().empty());
  EXPECT_TRUE(rig.camera.I2c().empty());
  // The pixel clock, exposure time and both frame-rate queries all report zero.
  EXPECT_EQ(rig.sensor->GetPixelClock(), 0u);
  EXPECT_EQ(rig.sensor->GetExposureTime(), 0.0);
  EXPECT_EQ(rig.sensor->GetFrameRate(), 0.0);
  EXPECT_EQ(rig.sensor->GetFrameRateFor(100, 0), 0.0);
}

// Code = trunc((gain - 0.5) x 64) in bridge registers 0x05 (red), 0x07 (green), 0x06 (blue),
// one request; gains outside 0.5 .. 2.484 are held at the ends instead of wrapping in 7 bits.
TEST(Igt99268, ColourGainsAreBridgeCodesHeldToTheirRange) {
  // Worked codes: 1.5 gives (1.5 - 0.5) x 64 = 64, 0.75 gives 16 and 2.0 gives 96. 2.484375 gives
  // 1.984375 x 64 = 127, the 7-bit top. 0.4, 0.0 and -1.0 hold at 0, and 2.6 and 3.96 hold at 127.
  struct Case {
    double r, g, b;
    uint8_t red, green, blue;
  };
  const Case cases[] = {
      {1.0, 1.0, 1.0, 32, 32, 32}, {0.5, 0.5, 0.5, 0, 0, 0},   {1.5, 2.0, 0.75, 64, 96, 16},
      {0.4, 2.6, 0.0, 0, 127, 0},  {2.484375, 3.96, -1.0, 127, 127, 0},
  };
  for (const Case& c : cases) {
    Initialised rig;
    // Each case starts from a freshly initialised rig, so no code is skipped as unchanged from an
    // earlier case.
    ASSERT_TRUE(rig.sensor->SetColorGains(c.r, c.g, c.b, 4));
    const auto writes = rig.FieldWrites();
    ASSERT_EQ(writes.size(), 1u) << c.r;
    ASSERT_EQ(writes[0].first, 0x05);
    // The bytes run red, blue, green because the request starts at 0x05 and covers 0x05, 0x06 and
    // 0x07 in register order.
    EXPECT_EQ(writes[0].second, (Bytes{c.red, c.blue, c.green})) << c.r << " " << c.g << " " << c.b;
    EXPECT_TRUE(rig.camera.I2c().empty());
  }
}

// A bare rig is enough here, because the limits are only stored and nothing is sent.
TEST(Igt99268, ColourGainLimitsInRangeAreStored) {
  Rig rig;
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(3.96, 0.5, 2.0, 1.0, 3.0, 0.6));
  EXPECT_EQ(rig.sensor->redMax, 3.96);
  EXPECT_EQ(rig.sensor->greenMin, 1.0);
  EXPECT_EQ(rig.sensor->blueMin, 0.6);
  // A red maximum of 4.0 is refused while 3.96 was accepted. A red minimum of 0.4 is refused, and
  // so is a minimum of 2.5 above its maximum of 2.0.
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(4.0, 0.5, 2.0, 1.0, 3.0, 0.6));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(2.0, 0.4, 2.0, 1.0, 3.0, 0.6));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(2.0, 2.5, 2.0, 1.0, 3.0, 0.6));
  // Refused calls leave the stored limits as the last accepted call set them.
  EXPECT_EQ(rig.sensor->redMax, 3.96);
}

// The returned rate times line times frame gives the clocks per second. For example, 29.535 x 792
// x 513 is about 12.0 million at divider 1, and 7.507 x 779 x 513 is about 3.0 million at divider
// 4.
TEST(Igt99268, FrameRateFromDividerAndMultiplier) {
  struct Case {
    double request;
    ULONG divider;
    uint8_t multiplierCode;
    int line, frame;
    double returned;
  };
  // Only the 20 fps case uses multiplier code 0xA5. The 1 fps case lengthens both line and frame,
  // because the divider alone cannot slow it enough.
  const Case cases[] = {
      {30, 1, 0xA4, 792, 513, 29.535},  {15, 2, 0xA4, 779, 513, 15.014}, {20, 3, 0xA5, 779, 513, 20.019},
      {1, 10, 0xA4, 1024, 1171, 1.0007}, {7.5, 4, 0xA4, 779, 513, 7.507},
  };
  for (const Case& c : cases) {
    Initialised rig;
    rig.camera.ClearLogs();
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(rate, c.returned, 1e-3) << c.request;
    EXPECT_EQ(rig.bridge->CachedField(52), c.divider) << c.request;
    // SetFrameRate turns the 48 MHz select on even in clock mode 0, where PowerOn left it off.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 1);
    EXPECT_EQ(rig.chip.Register(0xCE), c.multiplierCode) << c.request;
    EXPECT_EQ(rig.sensor->GetLineLength(), c.line);
    EXPECT_EQ(rig.sensor->GetFrameLength(), c.frame);
    // timingValue holds the frame length in lines.
    EXPECT_EQ(rig.sensor->timingValue, c.frame);
    const SensorWrites expected = {{0xCE, {c.multiplierCode}},
                                   {0x14, {static_cast<uint8_t>((c.line - 1) & 0xFF)}},
                                   {0x15, {static_cast<uint8_t>((c.line - 1) >> 8)}},
                                   {0x16, {static_cast<uint8_t>((c.frame - 1) & 0xFF)}},
                                   {0x17, {static_cast<uint8_t>((c.frame - 1) >> 8)}}};
    // Exactly five writes are expected, with the multiplier code sent before the line and frame
    // lengths.
    EXPECT_EQ(rig.SensorWrites(), expected) << c.request;
    // The chip runs at the rate returned.
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9) << c.request;
  }
}

// ---- The bring-up, power-on and initial tables, write by write ----

using namespace orbcam::test::tables;

// The chip's 215 fields: (first field, register, count, shift, width, access).
const MapRun kMap[] = {
    {0, 0x00, 1, 0, 1, kWrite}, {1, 0x01, 1, 0, 8, kRead}, {2, 0x02, 1, 0, 8, kRead}, {3, 0x04, 1, 0, 1, kWrite},
    {4, 0x09, 1, 0, 1, kReadWrite}, {5, 0x0A, 1, 0, 5, kReadWrite}, {6, 0x0B, 1, 0, 7, kReadWrite},
    {7, 0x0C, 1, 0, 5, kReadWrite}, {8, 0x0E, 1, 0, 8, kReadWrite}, {9, 0x0F, 1, 0, 4, kReadWrite},
    {10, 0x11, 1, 0, 3, kReadWrite}, {11, 0x12, 1, 0, 4, kReadWrite}, {12, 0x13, 1, 0, 1, kReadWrite},
    {13, 0x14, 1, 0, 8, kReadWrite}, {14, 0x15, 1, 0, 2, kReadWrite}, {15, 0x16, 1, 0, 8, kReadWrite},
    {16, 0x17, 1, 0, 4, kReadWrite}, {17, 0x18, 5, 0, 8, kReadWrite}, {22, 0x1D, 1, 0, 1, kReadWrite},
    {23, 0x1E, 1, 0, 8, kReadWrite}, {24, 0x1F, 1, 0, 1, kReadWrite}, {25, 0x20, 4, 0, 8, kReadWrite},
    {29, 0x24, 1, 0, 1, kReadWrite}, {30, 0x25, 1, 0, 8, kReadWrite}, {31, 0x26, 1, 0, 6, kReadWrite},
    {32, 0x27, 1, 0, 8, kReadWrite}, {33, 0x28, 1, 0, 4, kReadWrite}, {34, 0x29, 1, 0, 6, kReadWrite},
    {35, 0x2A, 1, 0, 8, kReadWrite}, {36, 0x2B, 1, 0, 2, kReadWrite}, {37, 0x2C, 1, 0, 8, kReadWrite},
    {38, 0x2D, 1, 0, 2, kReadWrite}, {39, 0x2E, 1, 0, 8, kReadWrite}, {40, 0x2F, 1, 0, 4, kReadWrite},
    {41, 0x30, 1, 0, 8, kReadWrite}, {42, 0x31, 1, 0, 4, kReadWrite}, {43, 0x32, 1, 0, 8, kReadWrite},
    {44, 0x33, 1, 0, 2, kReadWrite}, {45, 0x34, 1, 0, 8, kReadWrite}, {46, 0x35, 1, 0, 2, kReadWrite},
    {47, 0x36, 1, 0, 6, kReadWrite}, {48, 0x3D, 1, 0, 5, kReadWrite}, {49, 0x3E, 1, 0, 8, kReadWrite},
    {50, 0x3F, 1, 0, 5, kReadWrite}, {51, 0x40, 1, 0, 6, kReadWrite}, {52, 0x41, 1, 0, 7, kReadWrite},
    {53, 0x42, 1, 0, 7, kReadWrite}, {54, 0x43, 1, 0, 7, kReadWrite}, {55, 0x44, 1, 0, 7, kReadWrite},
    {56, 0x45, 1, 0, 7, kReadWrite}, {57, 0x46, 1, 0, 7, kReadWrite}, {58, 0x47, 1, 0, 6, kReadWrite},
    {59, 0x48, 1, 0, 6, kReadWrite}, {60, 0x49, 1, 0, 4, kReadWrite}, {61, 0x4A, 1, 0, 4, kReadWrite},
    {62, 0x4B, 1, 0, 7, kReadWrite}, {63, 0x4C, 1, 0, 8, kReadWrite}, {64, 0x4D, 1, 0, 8, kReadWrite},
    {65, 0x4E, 1, 0, 7, kReadWrite}, {66, 0x4F, 1, 0, 8, kReadWrite}, {67, 0x50, 1, 0, 4, kReadWrite},
    {68, 0x51, 1, 0, 7, kReadWrite}, {69, 0x52, 1, 0, 7, kReadWrite}, {70, 0x53, 3, 0, 8, kReadWrite},
    {73, 0x56, 1, 0, 6, kReadWrite}, {74, 0x57, 1, 0, 6, kReadWrite}, {75, 0x58, 1, 0, 7, kReadWrite},
    {76, 0x59, 1, 0, 7, kReadWrite}, {77, 0x5A, 1, 0, 3, kReadWrite}, {78, 0x5B, 1, 0, 4, kReadWrite},
    {79, 0x5C, 1, 0, 8, kReadWrite}, {80, 0x5D, 1, 0, 4, kReadWrite}, {81, 0x5E, 1, 0, 6, kReadWrite},
    {82, 0x5F, 1, 0, 6, kReadWrite}, {83, 0x60, 1, 0, 5, kReadWrite}, {84, 0x61, 1, 0, 8, kReadWrite},
    {85, 0x62, 1, 0, 8, kReadWrite}, {86, 0x63, 1, 0, 7, kReadWrite}, {87, 0x64, 3, 0, 8, kReadWrite},
    {90, 0x67, 1, 0, 6, kReadWrite}, {91, 0x68, 15, 0, 8, kReadWrite}, {106, 0x77, 1, 0, 4, kReadWrite},
    {107, 0x78, 1, 0, 1, kReadWrite}, {108, 0x79, 20, 0, 8, kReadWrite}, {128, 0x8D, 1, 0, 6, kReadWrite},
    {129, 0x8E, 7, 0, 8, kReadWrite}, {136, 0x95, 1, 0, 7, kReadWrite}, {137, 0x96, 1, 0, 8, kReadWrite},
    {138, 0x97, 1, 0, 4, kReadWrite}, {139, 0x98, 1, 0, 8, kWrite}, {140, 0x99, 1, 0, 5, kWrite},
    {141, 0x9A, 1, 0, 5, kReadWrite}, {142, 0x9B, 1, 0, 8, kReadWrite}, {143, 0x9C, 1, 0, 8, kReadWrite},
    {144, 0x9D, 1, 0, 7, kReadWrite}, {145, 0x9E, 1, 0, 7, kReadWrite}, {146, 0x9F, 1, 0, 8, kReadWrite},
    {147, 0xA0, 1, 0, 8, kReadWrite}, {148, 0xA1, 1, 0, 7, kReadWrite}, {149, 0xA2, 3, 0, 8, kReadWrite},
    {152, 0xA6, 4, 0, 8, kRead}, {156, 0xAA, 1, 0, 7, kRead}, {157, 0xAB, 1, 0, 8, kRead},
    {158, 0xAC, 1, 0, 3, kRead}, {159, 0xAD, 8, 0, 8, kRead}, {167, 0xB9, 1, 0, 2, kReadWrite},
    {168, 0xBA, 1, 0, 4, kReadWrite}, {169, 0xBE, 1, 0, 7, kReadWrite}, {170, 0xBF, 1, 0, 1, kReadWrite},
    {171, 0xC3, 1, 0, 4, kReadWrite}, {172, 0xC4, 3, 0, 8, kReadWrite}, {175, 0xC7, 1, 0, 7, kReadWrite},
    {176, 0xC8, 1, 0, 6, kReadWrite}, {177, 0xC9, 1, 0, 7, kReadWrite}, {178, 0xCA, 1, 0, 6, kReadWrite},
    {179, 0xCB, 1, 0, 8, kReadWrite}, {180, 0xCC, 1, 0, 4, kReadWrite}, {181, 0xCD, 1, 0, 8, kReadWrite},
    {182, 0xCE, 1, 0, 8, kReadWrite}, {183, 0xCF, 1, 0, 8, kReadWrite}, {184, 0xD0, 1, 0, 5, kReadWrite},
    {185, 0xD1, 1, 0, 3, kReadWrite}, {186, 0xD2, 1, 0, 1, kReadWrite}, {187, 0xD3, 1, 0, 7, kReadWrite},
    {188, 0xD4, 1, 0, 8, kReadWrite}, {189, 0xD5, 1, 0, 7, kReadWrite}, {190, 0xD6, 3, 0, 8, kReadWrite},
    {193, 0xD9, 1, 0, 6, kReadWrite}, {194, 0xDA, 1, 0, 8, kReadWrite}, {195, 0xDB, 1, 0, 8, kReadWrite},
    {196, 0xDC, 1, 0, 2, kReadWrite}, {197, 0xDD, 1, 0, 8, kReadWrite}, {198, 0xDE, 1, 0, 2, kReadWrite},
    {199, 0xDF, 1, 0, 8, kReadWrite}, {200, 0xE0, 1, 0, 2, kReadWrite}, {201, 0xE2, 1, 0, 6, kReadWrite},
    {202, 0xE3, 1, 0, 5, kReadWrite}, {203, 0xE4, 1, 0, 6, kReadWrite}, {204, 0xE5, 1, 0, 8, kReadWrite},
    {205, 0xE7, 3, 0, 8, kReadWrite}, {208, 0xEA, 1, 0, 1, kReadWrite}, {209, 0xEC, 1, 0, 1, kReadWrite},
    {210, 0xED, 3, 0, 8, kReadWrite}, {213, 0xF0, 1, 0, 8, kWrite}, {214, 0xF7, 1, 0, 1, kWrite},
};

// Power-on after the bridge's power lines: reset and restart pulses, power mode, clock set-up.
const InitStep kPowerOn[] = {
    W(0, 0), W(0, 1), W(3, 0), W(3, 1), W(185, 7), W(6, 0x63), W(7, 0), W(8, 4), W(10, 2), W(11, 0), W(12, 1),
    W(182, 0xA5),
};

// The 120 initial writes.
const InitStep kInitFields[] = {
    W(17, 0), W(18, 0xB0), W(25, 0x19), W(26, 0x30), W(29, 0), W(30, 0x87), W(34, 3), W(35, 0x3D), W(36, 0),
    W(37, 0xBF), W(38, 2), W(39, 0x14), W(40, 0), W(41, 0xFA), W(42, 1), W(43, 0x31), W(44, 0), W(45, 0xFF),
    W(46, 2), W(47, 0x22), W(48, 0x1B), W(49, 0xC3), W(50, 1), W(51, 4), W(52, 0x16), W(53, 0x1E), W(54, 0x32),
    W(55, 0x7F), W(56, 0x52), W(58, 4), W(59, 4), W(60, 7), W(61, 4), W(62, 0x3F), W(63, 0xA4), W(64, 0x85),
    W(65, 0x1B), W(66, 0x20), W(67, 0x0F), W(68, 0x14), W(69, 0x2F), W(70, 0x46), W(71, 0xB4), W(72, 0xD7),
    W(73, 0x1B), W(74, 0x22), W(75, 0x22), W(76, 0x24), W(77, 5), W(87, 0x50), W(88, 0x8D), W(89, 0), W(89, 2),
    W(91, 1), W(92, 0xAA), W(93, 0x80), W(94, 0x80), W(95, 0x40), W(96, 0x40), W(97, 0x40), W(98, 0x40),
    W(99, 0x40), W(100, 0x40), W(101, 8), W(102, 5), W(103, 0xB8), W(104, 0x0B), W(105, 0), W(107, 1), W(110, 2),
    W(115, 0x8C), W(116, 0xC1), W(117, 0x86), W(118, 0x8A), W(123, 0), W(129, 0x3C), W(130, 0xDA), W(131, 0xB4),
    W(132, 0x76), W(133, 0x6B), W(134, 0xA7), W(135, 0x4D), W(136, 0x36), W(141, 0), W(144, 0x5D), W(145, 0x4B),
    W(171, 4), W(172, 0x44), W(173, 0x81), W(174, 0x81), W(175, 0x13), W(176, 1), W(177, 0x7E), W(178, 0x0A),
    W(179, 0x1A), W(180, 5), W(183, 0x81), W(184, 0xFE), W(188, 0x4C), W(190, 0xFB), W(191, 0x86), W(195, 0),
    W(196, 3), W(197, 0x27), W(199, 0x0E), W(200, 0), W(201, 0x39), W(204, 0xBE), W(206, 0), W(207, 0),
    W(212, 0x24), W(213, 4), W(214, 0), W(169, 9), W(3, 0), W(182, 0xA4), W(3, 1), W(4, 1), W(170, 1),
    W(168, 0x0E),
};

// Compares the writes of PowerOn then InitSensor with kPowerOn then kInitFields, composed over a
// 256-register shadow, in clock modes 0, 1 and 2. The field map is also checked row by row in mode
// 0. The empty lambda means opening does nothing more.
TEST(Igt99268, PowerOnAndInitialisationWriteTheirTablesInOrder) {
  orbcam::test::ExpectOpenWrites<Rig>(kMap, 256, kPowerOn, kInitFields, [](Rig&) {});
}

// The six bring-up lists; bridge field 11 follows the bridge kind, field 2 the interface option.
TEST(Igt99268, BridgeBringUpListsForEachKindAndInterfaceOption) {
  // v is 1 for bridge kinds 1 and 3, and s is 1 with the interface option on. Field 2 takes s as
  // it is.
  orbcam::test::ExpectBringUpOnEachKind<Rig>([](uint16_t v, uint16_t s) {
    // A row L(63, 68, 0) sets fields 63 through 68 to zero, and each Send() closes one list that
    // must arrive as a single register request.
    return std::vector<InitStep>{
        L(1, 1), L(2, s), L(3, 0), L(6, 1), L(7, 0), L(8, 0), L(9, 0), L(10, 0), L(11, v), L(12, 0), L(13, 0),
        L(14, 1), Send(),
        L(20, 0), L(25, 1), L(26, 0x3C), Send(),
        L(47, 0), L(48, 0), L(50, 0x28), L(51, 0x1E), L(52, 1), L(53, 0), L(54, 1), L(56, 0), L(57, 1), L(58, 1),
        L(59, 0), L(61, 0), L(63, 68, 0), L(69, 0x1D), L(70, 0x10), Send(),
        L(176, 0), L(177, 0x40), L(178, 0x20), L(179, 0), L(180, 0), L(181, 0), Send(),
        L(202, 0x60), L(203, 0), L(204, 0), Send(),
        L(15, 0), L(16, 0x1A), L(38, 3), L(39, 0), L(40, 0), L(41, 0), L(42, 0), Send(),
    };
  });
}

}  // namespace
