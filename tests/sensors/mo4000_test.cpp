// MO4000 sensor class on its simulated chip: power and standby, initialisation, flip, exposure,
// gain and the eight clock-code frame rates, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/mo4000.h"
#include "sim/sensors/mo4000.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct MoRig : orbcam::test::ChipRig<Mo4000Sensor, sim::Mo4000Model> {
  // Every MoRig starts with an initialised bridge, gain limits of 1.0 and 4.5 and empty logs.
  MoRig() {
    sensor->InitBridge();
    sensor->SetGainLimits(1.0, 4.5);
    camera.ClearLogs();
  }
};

TEST(Mo4000, PowerTakesTheChipInAndOutOfStandby) {
  MoRig rig;
  ASSERT_TRUE(rig.chip.Standby());
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // PowerOn must wait at least 10 × 10000 ticks of host::kernel::Now before returning.
  EXPECT_GE(host::kernel::Now() - start, 10 * 10000LL);
  EXPECT_FALSE(rig.chip.Standby());
  // Probe succeeds once the chip is out of standby.
  EXPECT_TRUE(rig.sensor->Probe());
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_TRUE(rig.chip.Standby());
  // Standby goes first, then the bridge's power fields.
  const auto writes = rig.camera.Writes();
  ASSERT_FALSE(rig.SensorWrites().empty());
  // Register 0x06 is sent 0x10, bit 4, which the table below names field 14, the standby bit that
  // power-on clears.
  EXPECT_EQ(rig.SensorWrites().front(), (std::pair<uint8_t, Bytes>{0x06, {0x10}}));
  rig.camera.FailRequestsAfter(0, 1);
  // A failing request makes PowerOff return false.
  EXPECT_FALSE(rig.sensor->PowerOff());
}

TEST(Mo4000, InitSensorIsTwentyFiveSingleWrites) {
  MoRig rig;
  ASSERT_TRUE(rig.sensor->InitSensor());
  const auto writes = rig.SensorWrites();
  ASSERT_EQ(writes.size(), 25u);
  // The registers as the last write of each leaves them.
  EXPECT_EQ(rig.chip.Register(0x01), 0u);
  // Bits 2 and 1 of register 0x05 are fields 9 and 10, the two fields set to 1 in that register's
  // part of the table below.
  EXPECT_EQ(rig.chip.Register(0x05), 0x06u);  // bits 2 and 1
  EXPECT_EQ(rig.chip.Register(0x06), 0x81u);  // bits 7 and 0, out of standby
  EXPECT_EQ(rig.chip.Register(0x11), 0x38u);  // bits 5, 4, 3; clock code 0
  EXPECT_EQ(writes.front().first, 0x01);
  // The writes follow the table's order, from field 1 in register 0x01 to field 31 in register
  // 0x12.
  EXPECT_EQ(writes.back().first, 0x12);
}

TEST(Mo4000, WindowAndFlipMoveTheBridgeWindow) {
  MoRig rig;
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 0, 0, 0, 0));
  // With no flip, the bridge's window registers 0x12 and 0x13 hold 11 and 15; the flip moves 0x13
  // up by one and back again.
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 11);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 15);
  rig.sensor->SetFlip(true);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 16);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 15);
  rig.sensor->SetMirror(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  // As with the MI0360, a fifth argument of 1 is refused.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
}

TEST(Mo4000, ExposureInFourteenBits) {
  MoRig rig;
  // 0x5000 is clamped to 14 bits, 0x3FFF, spread over fields 25 (4 bits), 22 (8 bits) and 24 (2
  // bits), all ones here.
  ASSERT_TRUE(rig.sensor->SetExposure(0x5000, 2));
  EXPECT_EQ(rig.sensor->CachedField(25), 0x0Fu);
  EXPECT_EQ(rig.sensor->CachedField(22), 0xFFu);
  EXPECT_EQ(rig.sensor->CachedField(24), 3u);
  EXPECT_EQ(rig.chip.ExposureLines(), 0x3FFFu);
  // An unchanged value returns false unless applying is set.
  EXPECT_FALSE(rig.sensor->SetExposure(0x3FFF, 2));
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetExposure(0x3FFF, 2));
  rig.sensor->applying = false;
  ASSERT_TRUE(rig.sensor->SetExposure(600, 2));
  EXPECT_EQ(rig.chip.ExposureLines(), 600u);
  // The frame length follows an exposure of 600 lines but does not drop below 512, the length
  // expected at 100 lines.
  EXPECT_EQ(rig.sensor->GetFrameLength(), 600);
  rig.sensor->SetExposure(100, 2);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 512);
}

TEST(Mo4000, GainInThirtySeconds) {
  MoRig rig;
  rig.sensor->SetGainLimits(1.0, 4.5);
  ASSERT_TRUE(rig.sensor->SetGain(2.0, 5));
  // The code is (gain − 1) × 32: 2.0 gives 32, and 6.0, clamped to the 4.5 maximum, gives 3.5 × 32
  // = 112.
  EXPECT_EQ(rig.chip.Register(0x00), 32u);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 2.0);
  ASSERT_TRUE(rig.sensor->SetGain(6.0, 5));
  EXPECT_EQ(rig.chip.Register(0x00), 112u);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 4.5);
  EXPECT_FALSE(rig.sensor->SetGain(6.0, 5));
  // The 7-bit code tops out at 1 + 127 / 32 = 4.96875; limits with a scale or a product of 4.96875
  // are refused.
  EXPECT_FALSE(rig.sensor->SetGainLimits(4.96875, 2.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 2.484375));
}

TEST(Mo4000, FrameRateByClockCode) {
  struct Case {
    double request;
    int code;
    double rate;
  };
  // Every expected rate is this base divided by 2 × (code + 1): code 0 gives 30.5176, code 1
  // 15.2588, code 5 base / 12 and code 7 base / 16.
  const double base = 24000000.0 / 393216;
  for (const Case c : {Case{30, 0, 30.517578125}, Case{25, 1, 15.2587890625}, Case{15, 1, 15.2587890625},
                       Case{5, 5, base / 12}, Case{3, 7, base / 16}}) {
    MoRig rig;
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_EQ(rig.sensor->clockCode, c.code) << c.request;
    EXPECT_DOUBLE_EQ(rate, c.rate) << c.request;
    EXPECT_EQ(rig.sensor->timingValue, 512) << c.request;
    // The rate returned is the one the chip runs at.
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9) << c.request;
    EXPECT_NEAR(rig.sensor->GetFrameRate(), rate, 1e-9) << c.request;
  }
}

TEST(Mo4000, FrameRateAt48MHzHalvesTheBridgeClock) {
  // Clock mode 2 without MoRig's setup: the bridge divider doubles to 2 and the chip keeps the
  // same 30.517578125.
  orbcam::test::ChipRig<Mo4000Sensor, sim::Mo4000Model> rig(2);
  const double rate = rig.sensor->SetFrameRate(30);
  EXPECT_EQ(rig.sensor->bridgeDivider, 2);
  EXPECT_DOUBLE_EQ(rate, 30.517578125);
  EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9);
}

// ---- The bring-up, power-on and initial tables, write by write ----

using namespace orbcam::test::tables;

// The chip's 34 fields: (first field, register, count, shift, width, access).
const MapRun kMap[] = {
    {0, 0x00, 1, 0, 7, kReadWrite},  {1, 0x01, 4, 0, 4, kReadWrite},  {5, 0x05, 1, 6, 1, kReadWrite},
    {6, 0x05, 1, 5, 1, kReadWrite},  {7, 0x05, 1, 4, 1, kReadWrite},  {8, 0x05, 1, 3, 1, kReadWrite},
    {9, 0x05, 1, 2, 1, kReadWrite},  {10, 0x05, 1, 1, 1, kReadWrite}, {11, 0x05, 1, 0, 1, kReadWrite},
    {12, 0x06, 1, 7, 1, kReadWrite}, {13, 0x06, 1, 6, 1, kReadWrite}, {14, 0x06, 1, 4, 1, kReadWrite},
    {15, 0x06, 1, 3, 1, kReadWrite}, {16, 0x06, 1, 2, 1, kReadWrite}, {17, 0x06, 1, 1, 1, kReadWrite},
    {18, 0x06, 1, 0, 1, kReadWrite}, {19, 0x0A, 1, 0, 8, kRead},      {20, 0x0B, 1, 0, 8, kRead},
    {21, 0x0E, 1, 0, 7, kReadWrite}, {22, 0x0F, 1, 0, 8, kReadWrite}, {23, 0x10, 1, 6, 2, kReadWrite},
    {24, 0x10, 1, 4, 2, kReadWrite}, {25, 0x10, 1, 0, 4, kReadWrite}, {26, 0x11, 1, 6, 2, kReadWrite},
    {27, 0x11, 1, 5, 1, kReadWrite}, {28, 0x11, 1, 4, 1, kReadWrite}, {29, 0x11, 1, 3, 1, kReadWrite},
    {30, 0x11, 1, 0, 3, kReadWrite}, {31, 0x12, 1, 7, 1, kReadWrite}, {32, 0x12, 1, 6, 1, kReadWrite},
    {33, 0x12, 1, 4, 1, kReadWrite},
};

// Power-on after the bridge's power lines: out of standby.
const InitStep kPowerOn[] = {W(14, 0)};

// The 25 initial writes.
const InitStep kInitSensor[] = {
    W(1, 0),  W(2, 0),  W(3, 0),  W(4, 0),                                                  // 0x01 to 0x04
    W(5, 0),  W(6, 0),  W(7, 0),  W(8, 0),  W(9, 1),  W(10, 1), W(11, 0),                   // 0x05
    W(12, 1), W(13, 0), W(14, 0), W(15, 0), W(16, 0), W(17, 0), W(18, 1),                   // 0x06
    W(21, 0),                                                                               // 0x0E
    W(26, 0), W(27, 1), W(28, 1), W(29, 1), W(30, 0),                                       // 0x11
    W(31, 0),                                                                               // 0x12
};

using PlainRig = orbcam::test::ChipRig<Mo4000Sensor, sim::Mo4000Model>;

// The power-on also raises bridge field 10 after its wait.
TEST(Mo4000, PowerOnAndInitialisationWriteTheirTablesInOrder) {
  // Checks the register map, the power-on table and the initial table write by write.
  orbcam::test::ExpectOpenWrites<PlainRig>(kMap, 19, kPowerOn, kInitSensor,
                                           [](PlainRig& rig) { EXPECT_EQ(rig.bridge->CachedField(10), 1); });
}

// The template's six lists with this sensor's differences; bridge field 11 follows the bridge
// kind, field 2 is 1 without the interface option.
TEST(Mo4000, BridgeBringUpListsForEachKindAndInterfaceOption) {
  // v is the value expected in field 11 for each bridge kind, and s is the interface option, which
  // turns field 2 from 1 to 0.
  orbcam::test::ExpectBringUpOnEachKind<PlainRig>([](uint16_t v, uint16_t s) {
    // Each Send closes one of the six lists, in the same order as the MI0360's. Field 55, which
    // the MI0360 test expects InitBridge to set, has no entry here.
    return std::vector<InitStep>{
        L(1, 1), L(2, s ? 0 : 1), L(3, 0), L(6, 1), L(7, 0), L(8, 0), L(9, 0), L(10, 0), L(11, v), L(12, 0),
        L(13, 1), L(14, 1), Send(),
        L(20, 1), L(25, 1), L(26, 0x21), Send(),
        L(53, 0), L(54, 1), L(56, 0), L(57, 0), L(58, 0), L(59, 1), L(61, 0), L(63, 70, 0), Send(),
        L(176, 0), L(177, 64), L(178, 32), L(179, 0), L(180, 0), L(181, 0), Send(),
        L(202, 96), L(203, 0), L(204, 0), Send(),
        L(15, 0), L(16, 26), L(38, 3), L(39, 42, 0), Send(),
    };
  });
}

}  // namespace
