// OM6802 sensor class on its simulated write-only chip: bring-up, power, the paced initial
// writes, exposure and gain codes with their pauses, the bridge's colour codes, the window and
// the frame timing by clock, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/om6802.h"
#include "sim/sensors/om6802.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig = orbcam::test::ChipRig<Om6802Sensor, sim::Om6802Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// A rig whose bridge is already brought up, with the logs cleared, so a test sees only its own
// calls.
struct Initialised : Rig {
  explicit Initialised(ULONG clockMode = 0) : Rig(clockMode) {
    sensor->InitBridge();
    camera.ClearLogs();
  }
};

TEST(Om6802, BringUpPresetsTheChannelGainsAndAddress) {
  Rig rig;
  ASSERT_TRUE(rig.sensor->InitBridge());
  const BridgeChip& b = *rig.bridge;
  // The sensor is addressed at 0x34, and the bridge's red, blue and green channel gains start at
  // 52, 39 and 32.
  EXPECT_EQ(b.CachedField(bridge_field::kI2cDevice), 0x34);
  EXPECT_EQ(b.CachedField(bridge_field::kRedGain), 52);
  EXPECT_EQ(b.CachedField(bridge_field::kBlueGain), 39);
  EXPECT_EQ(b.CachedField(bridge_field::kGreenGain), 32);
  EXPECT_EQ(b.CachedField(7), 0);
  EXPECT_EQ(b.CachedField(10), 1);
  EXPECT_EQ(b.CachedField(12), 1);
  EXPECT_EQ(b.CachedField(13), 1);
  EXPECT_EQ(b.CachedField(54), 1);
  EXPECT_EQ(b.CachedField(57), 0);
  EXPECT_EQ(b.CachedField(61), 1);
  EXPECT_EQ(b.CachedField(178), 32);
  EXPECT_EQ(b.CachedField(9), 1);
  // Probe succeeds without a single read transaction; no test here reads the chip back.
  EXPECT_TRUE(rig.sensor->Probe());
  EXPECT_EQ(rig.ReadTransactions(), 0u);
}

TEST(Om6802, InitialisationIsElevenPacedWrites) {
  Initialised rig;
  const LONGLONG before = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->InitSensor());
  // The eleven single-byte writes are spaced so that the whole sequence takes at least 205 ms.
  EXPECT_GE(host::kernel::Now() - before, 205 * 10000);
  const SensorWrites expected = {{0xDF, {0x6D}}, {0xDD, {0x18}}, {0x5A, {0xC0}}, {0xFB, {0x11}},
                                 {0xF0, {0x03}}, {0xE9, {0x00}}, {0xE4, {0xFF}}, {0xFB, {0xEE}},
                                 {0x5D, {0x80}}, {0x98, {0xFF}}, {0x99, {0xFF}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  EXPECT_EQ(rig.ReadTransactions(), 0u);
}

TEST(Om6802, PowerOnAndOff) {
  Initialised rig;
  ASSERT_TRUE(rig.sensor->PowerOn());
  // PowerOn selects the 48 MHz clock and raises field 53. PowerOff lowers both and sets field 1.
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 1);
  EXPECT_EQ(rig.bridge->CachedField(52), 4);
  EXPECT_EQ(rig.bridge->CachedField(53), 1);
  EXPECT_EQ(rig.bridge->CachedField(10), 0);
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_EQ(rig.bridge->CachedField(53), 0);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 0);
  EXPECT_EQ(rig.bridge->CachedField(1), 1);
}

TEST(Om6802, GainCodes) {
  struct Case {
    double gain;
    uint8_t low, high;
    double achieved;
  };
  // The achieved gain is the 12-bit code over 128: 0x80 is 1.0, 0xFF is 1.9921875, and 0xF62 =
  // 3938 is 30.765625. The request of 40 gives the same code as 31, even with the gain limit at
  // 64.
  for (const Case& c : {Case{1.0, 0x80, 0x00, 1.0}, Case{2.0, 0xFF, 0x00, 1.9921875}, Case{31.0, 0x62, 0x0F, 30.765625},
                        Case{40.0, 0x62, 0x0F, 30.765625}}) {
    Initialised rig;
    rig.sensor->SetGainLimits(1.0, 64.0);
    const LONGLONG before = host::kernel::Now();
    ASSERT_TRUE(rig.sensor->SetGain(c.gain, 5));
    // With mode 5 the call lasts at least 10 ms.
    EXPECT_GE(host::kernel::Now() - before, 10 * 10000);
    // The low byte goes to 0x68 and the high nibble to 0x69, in that order.
    const SensorWrites expected = {{0x68, {c.low}}, {0x69, {c.high}}};
    EXPECT_EQ(rig.SensorWrites(), expected) << c.gain;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved);
    EXPECT_DOUBLE_EQ(rig.chip.Physics().analogGain, c.achieved);
  }
}

TEST(Om6802, ExposureIsTwelveBitsOfLines) {
  Initialised rig;
  // 5000 lines are held to 4095 = 0x0FFF, split as low byte 0x71 = 0xFF and high 0x72 = 0x0F.
  ASSERT_TRUE(rig.sensor->SetExposure(5000, 2));
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x71, {0xFF}}, {0x72, {0x0F}}}));
  EXPECT_EQ(rig.chip.ExposureLines(), 4095u);
  EXPECT_FALSE(rig.sensor->SetExposure(4095, 2));  // unchanged
  rig.camera.ClearLogs();
  // 0 lines becomes 1.
  ASSERT_TRUE(rig.sensor->SetExposure(0, 2));
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x71, {0x01}}, {0x72, {0x00}}}));
  // With applying set, an unchanged exposure of 1 still reports true.
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetExposure(1, 2));
}

TEST(Om6802, ColourGainsWriteTheCodesThatDiffer) {
  Initialised rig;
  // The bridge already holds green 32 from bring-up, so only red (52 to 32) and blue (39 to 32)
  // need field writes.
  rig.sensor->SetColorGainLimits(2.49, 0.5, 1.0, 1.0, 2.49, 0.5);
  ASSERT_TRUE(rig.sensor->SetColorGainScale(1.0, 1.0, 1.0));
  ASSERT_TRUE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 1));
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kRedGain), 32);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kBlueGain), 32);
  EXPECT_EQ(rig.FieldWrites().size(), 2u);  // green already held 32
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.sensor->greenGain, 1.0);
  EXPECT_DOUBLE_EQ(rig.sensor->blueGain, 1.0);
  // The scale must stay below 2.5 and not go below 0.4 or under. 2.49 is accepted, while 2.5 and
  // 0.4 are refused.
  EXPECT_TRUE(rig.sensor->SetColorGainScale(2.49, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainScale(2.5, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.4, 1.0, 1.0));
}

TEST(Om6802, WindowStartsAtColumn81) {
  Initialised rig;
  // A scale of 1 is refused.
  EXPECT_FALSE(rig.sensor->SetWindow(320, 240, 10, 10, 1, 1));
  ASSERT_TRUE(rig.sensor->SetWindow(320, 240, 10, 10, 0, 1));
  // An x of 10 gives bridge column 81 and a y of 10 gives row 1. Width and height are set in
  // sixteens: 320/16 = 20 and 240/16 = 15.
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowX), 81);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 1);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowWidth16), 20);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowHeight16), 15);
}

TEST(Om6802, FrameRateByClock) {
  struct Case {
    double request;
    ULONG clockMode;
    int sensorClock;
    int frameLines;
    double returned;
  };
  // The rate is clock / (800 * lines): 12e6/(800*500) = 30, 6e6/(800*500) = 15, and 6e6/(800*1071)
  // = 7.0028. At 7 fps, clock mode 0 keeps the 6 MHz clock and lengthens the frame.
  const Case cases[] = {{30, 1, 12000000, 500, 30.0}, {15, 1, 6000000, 500, 15.0}, {7, 0, 6000000, 1071, 7.0028}};
  for (const Case& c : cases) {
    Initialised rig(c.clockMode);
    rig.bridge->SetBandwidthIndex(0);
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(rate, c.returned, 1e-4) << c.request;
    EXPECT_EQ(rig.bridge->SensorClockHz(), c.sensorClock) << c.request;
    EXPECT_EQ(rig.sensor->frameLines, c.frameLines);
    EXPECT_EQ(rig.sensor->GetLineLength(), 800);
    // No chip reads happen in any frame-rate case.
    EXPECT_EQ(rig.ReadTransactions(), 0u);
  }
}

using namespace orbcam::test::tables;

// The template's six lists with this sensor's differences, then bridge field 9 raised on its own;
// bridge field 2 is 1 without the interface option, field 11 follows the bridge kind.
TEST(Om6802, BridgeBringUpListsForEachKindAndInterfaceOption) {
  // Called for each bridge kind v and interface option s. Returns the expected list of field
  // writes, with each Send closing one batch.
  orbcam::test::ExpectBringUpOnEachKind<Rig>([](uint16_t v, uint16_t s) {
    return std::vector<InitStep>{
        L(1, 1), L(2, s ? 0 : 1), L(3, 0), L(6, 1), L(7, 0), L(8, 0), L(9, 0), L(10, 1), L(11, v), L(12, 1),
        L(13, 1), L(14, 1), Send(),
        L(17, 52), L(18, 39), L(19, 32), L(20, 0), L(25, 1), L(26, 0x34), Send(),
        L(53, 0), L(54, 1), L(56, 1), L(57, 0), L(58, 1), L(59, 0), L(61, 1), L(63, 70, 0), Send(),
        L(176, 0), L(177, 64), L(178, 32), L(179, 0), L(180, 0), L(181, 0), Send(),
        L(202, 96), L(203, 0), L(204, 0), Send(),
        L(15, 0), L(16, 26), L(36, 0), L(38, 3), L(39, 42, 0), Send(),
        L(9, 1), Send(),
    };
  });
}

}  // namespace
