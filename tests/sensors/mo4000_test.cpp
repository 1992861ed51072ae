// MO4000 sensor class on its simulated chip: power and standby, initialisation, flip, exposure,
// gain and the eight clock-code frame rates, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/mo4000.h"
#include "sim/sensors/mo4000.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct MoRig : orbcam::test::ChipRig<Mo4000Sensor, sim::Mo4000Model> {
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
  EXPECT_GE(host::kernel::Now() - start, 10 * 10000LL);
  EXPECT_FALSE(rig.chip.Standby());
  EXPECT_TRUE(rig.sensor->Probe());
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_TRUE(rig.chip.Standby());
  // Standby goes first, then the bridge's power fields.
  const auto writes = rig.camera.Writes();
  ASSERT_FALSE(rig.SensorWrites().empty());
  EXPECT_EQ(rig.SensorWrites().front(), (std::pair<uint8_t, Bytes>{0x06, {0x10}}));
  rig.camera.FailRequestsAfter(0, 1);
  EXPECT_FALSE(rig.sensor->PowerOff());
}

TEST(Mo4000, InitSensorIsTwentyFiveSingleWrites) {
  MoRig rig;
  ASSERT_TRUE(rig.sensor->InitSensor());
  const auto writes = rig.SensorWrites();
  ASSERT_EQ(writes.size(), 25u);
  // The registers as the last write of each leaves them.
  EXPECT_EQ(rig.chip.Register(0x01), 0u);
  EXPECT_EQ(rig.chip.Register(0x05), 0x06u);  // bits 2 and 1
  EXPECT_EQ(rig.chip.Register(0x06), 0x81u);  // bits 7 and 0, out of standby
  EXPECT_EQ(rig.chip.Register(0x11), 0x38u);  // bits 5, 4, 3; clock code 0
  EXPECT_EQ(writes.front().first, 0x01);
  EXPECT_EQ(writes.back().first, 0x12);
}

TEST(Mo4000, WindowAndFlipMoveTheBridgeWindow) {
  MoRig rig;
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 0, 0, 0, 0));
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 11);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 15);
  rig.sensor->SetFlip(true);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 16);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 15);
  rig.sensor->SetMirror(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
}

TEST(Mo4000, ExposureInFourteenBits) {
  MoRig rig;
  ASSERT_TRUE(rig.sensor->SetExposure(0x5000, 2));
  EXPECT_EQ(rig.sensor->CachedField(25), 0x0Fu);
  EXPECT_EQ(rig.sensor->CachedField(22), 0xFFu);
  EXPECT_EQ(rig.sensor->CachedField(24), 3u);
  EXPECT_EQ(rig.chip.ExposureLines(), 0x3FFFu);
  EXPECT_FALSE(rig.sensor->SetExposure(0x3FFF, 2));
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetExposure(0x3FFF, 2));
  rig.sensor->applying = false;
  ASSERT_TRUE(rig.sensor->SetExposure(600, 2));
  EXPECT_EQ(rig.chip.ExposureLines(), 600u);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 600);
  rig.sensor->SetExposure(100, 2);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 512);
}

TEST(Mo4000, GainInThirtySeconds) {
  MoRig rig;
  rig.sensor->SetGainLimits(1.0, 4.5);
  ASSERT_TRUE(rig.sensor->SetGain(2.0, 5));
  EXPECT_EQ(rig.chip.Register(0x00), 32u);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 2.0);
  ASSERT_TRUE(rig.sensor->SetGain(6.0, 5));
  EXPECT_EQ(rig.chip.Register(0x00), 112u);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 4.5);
  EXPECT_FALSE(rig.sensor->SetGain(6.0, 5));
  EXPECT_FALSE(rig.sensor->SetGainLimits(4.96875, 2.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 2.484375));
}

TEST(Mo4000, FrameRateByClockCode) {
  struct Case {
    double request;
    int code;
    double rate;
  };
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
  orbcam::test::ChipRig<Mo4000Sensor, sim::Mo4000Model> rig(2);
  const double rate = rig.sensor->SetFrameRate(30);
  EXPECT_EQ(rig.sensor->bridgeDivider, 2);
  EXPECT_DOUBLE_EQ(rate, 30.517578125);
  EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9);
}

}  // namespace
