// OV7628 sensor class on its simulated chip: power and initialisation, the two exposure
// operations, colour gains and the frame rate with dummy lines against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7628.h"
#include "sim/sensors/ov7628.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Rig = orbcam::test::ChipRig<Ov7628Sensor, sim::Ov7628Model>;
using orbcam::test::ModeBits;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Each test starts with the bridge brought up, Tune applied and the logs cleared.
struct Ov7628Test : ::testing::Test {
  Ov7628Test() {
    rig.sensor->InitBridge();
    rig.Tune(0.3, 1.6, 8.0);
    rig.camera.ClearLogs();
  }
  // Dummy lines are 16 bits: register 0x2E is the high byte and 0x2D the low byte. A value of 90
  // reads as 0x2E = 0 and 0x2D = 90.
  uint32_t DummyLines() const { return rig.chip.Register(0x2E) * 256u + rig.chip.Register(0x2D); }
  Rig rig;
};

TEST(Ov7628, ObjectComesFromItsOwnAllocation) {
  orbcam::test::TestCamera camera;
  BridgeChip bridge(camera.Device());
  // The sensor is created by the factory and released with delete, which is where the object must
  // come from.
  Ov7628Sensor* sensor = CreateOv7628Sensor(&bridge, nullptr);
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->FieldCount(), 72u);
  delete sensor;
}

TEST_F(Ov7628Test, PowerOnResetsAndReportsTheReleaseWrite) {
  const int resets = rig.chip.ResetCount();
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  // PowerOn lasts at least 50 ms. It writes 0x80 and then 0x00 to register 0x12, one reset that
  // the model counts.
  EXPECT_GE(host::kernel::Now() - start, 50 * 10000LL);
  EXPECT_EQ(rig.FieldWrites().size(), 3u);  // fields 7, 53 and 1; field 6 stays
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x12, {0x80}}, {0x12, {0x00}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 1);
  rig.camera.ClearLogs();
  rig.camera.FailRequestsAfter(4, 1);  // the release write
  EXPECT_FALSE(rig.sensor->PowerOn());
  rig.camera.StopFailing();
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  // PowerOff writes only the reset value 0x80 and four bridge fields.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x12, {0x80}}}));
  EXPECT_EQ(rig.FieldWrites().size(), 4u);
}

TEST_F(Ov7628Test, InitSensorWritesThreeRegisters) {
  ASSERT_TRUE(rig.sensor->InitSensor());
  // Three writes and no reads. Probe succeeds afterwards without reading either.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x13, {0x80}}, {0x0F, {0x03}}, {0x19, {0x00}}}));
  EXPECT_EQ(rig.ReadTransactions(), 0u);
  EXPECT_TRUE(rig.sensor->Probe());
}

TEST_F(Ov7628Test, ExposureIntegratesToTheLimitThenAddsDummyLines) {
  const struct { ULONG lines; uint8_t reg10; uint8_t reg04; uint32_t dummy; ULONG exposure; } cases[] = {
      {600, 63, 6, 90, 600}, {0, 0, 1, 0, 1}, {70000, 63, 6, 65535 - 510, 65535}, {300, 37, 4, 0, 300}};
  for (const auto& c : cases) {
    // With applying set, every case writes even if a value repeats.
    rig.sensor->applying = true;
    // Integration covers up to 510 lines and the rest goes to dummy lines. 600 is 510 plus 90
    // dummy lines, 70000 is held to 65535, that is 510 plus 65025, and 0 becomes 1. The 300 case
    // needs no dummy lines and reads 37 and 4 in registers 0x10 and 0x04.
    EXPECT_TRUE(rig.sensor->SetExposureBanded(c.lines, 1, 3));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x10), c.reg10) << c.lines;
    EXPECT_EQ(rig.chip.Register(0x04), c.reg04) << c.lines;
    EXPECT_EQ(DummyLines(), c.dummy) << c.lines;
    EXPECT_EQ(rig.sensor->exposure, c.exposure) << c.lines;
    EXPECT_EQ(rig.chip.ExposureLines(), c.exposure) << c.lines;
  }
}

TEST_F(Ov7628Test, ExposureWritesOnlyWhatChanged) {
  rig.sensor->SetExposure(600, 0);
  rig.camera.ClearLogs();
  // 610 keeps the integration from 600 and changes only the dummy lines to 100. These go as one
  // two-byte write at 0x2D, low byte first, with the caller's mode 3.
  EXPECT_TRUE(rig.sensor->SetExposure(610, 3));  // dummy lines only
  auto t = rig.Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].reg, 0x2D);
  EXPECT_EQ(t[0].data, (Bytes{100, 0}));
  EXPECT_EQ(t[0].mode, ModeBits(3));
  rig.camera.ClearLogs();
  // When both change, the integration write at 0x10 goes first with mode 0, then the dummy lines
  // with the caller's mode.
  EXPECT_TRUE(rig.sensor->SetExposure(300, 3));  // both: the integration with mode 0
  t = rig.Transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].reg, 0x10);
  EXPECT_EQ(t[0].mode, ModeBits(0));
  EXPECT_EQ(t[1].reg, 0x2D);
  EXPECT_EQ(t[1].mode, ModeBits(3));
  rig.camera.ClearLogs();
  EXPECT_TRUE(rig.sensor->SetExposure(200, 3));  // integration only, with the caller's mode
  t = rig.Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].mode, ModeBits(3));
  rig.camera.ClearLogs();
  // An unchanged exposure sends nothing and returns false.
  EXPECT_FALSE(rig.sensor->SetExposure(200, 3));
  EXPECT_TRUE(rig.Transactions().empty());
}

TEST_F(Ov7628Test, ColourGainCodes) {
  const struct { double gain; uint8_t code; double chip; } cases[] = {
      {1.0, 127, 1.0}, {1.6, 166, 1.59375}, {0.8, 111, 0.8}, {0.5, 63, 0.5}, {0.3, 0, 64 / 191.0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    // Red and blue get the same request while green asks 3.0. The device gain for green stays 1.0,
    // and the test checks red and blue codes in registers 0x02 and 0x01.
    rig.sensor->SetColorGains(c.gain, 3.0, c.gain, 0);
    rig.sensor->applying = false;
    // 1.0 gives code 127, 1.6 gives 166, which is 1.59375 on the chip, and 0.3 goes to code 0,
    // which is 64/191 on the chip.
    EXPECT_EQ(rig.chip.Register(0x02), c.code) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x01), c.code) << c.gain;
    EXPECT_NEAR(rig.chip.Physics().redGain, c.chip, 1e-9);
    EXPECT_DOUBLE_EQ(rig.sensor->greenDeviceGain, 1.0);
  }
  // The gain minimum of 0.5 and maximum of 16 are refused, while a maximum equal to the minimum is
  // accepted.
  EXPECT_FALSE(rig.sensor->SetGainLimits(0.5, 2.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 16.0));
  EXPECT_TRUE(rig.sensor->SetGainLimits(1.0, 1.0));  // no lower bound on the maximum
}

TEST_F(Ov7628Test, FrameRateByDividerWithDummyLines) {
  const struct {
    bool scaled;
    USHORT bandwidth;
    double request;
    ULONG divider;
    uint32_t dummyLines;
    double result;
  } cases[] = {
      {true, 0, 30, 1, 37, 12e6 / (784 * 547.0) + 0.1},
      {true, 0, 5, 1, 2041, 12e6 / (784 * 2551.0) + 0.1},
      {false, 0, 30, 2, 0, 6e6 / 399840.0 + 0.1},
      {true, 1, 30, 1, 2551, 12e6 / (784 * 3061.0) + 0.1},  // capped at 128,000 / 24,990
  };
  for (const auto& c : cases) {
    rig.SetScaled(c.scaled);
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double fps = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(fps, c.result, 1e-6) << c.request;
    EXPECT_EQ(static_cast<ULONG>(rig.sensor->clockDivider), c.divider);
    // The bridge's divider is the low five bits of its register 0x17.
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, c.divider);
    EXPECT_EQ(DummyLines(), c.dummyLines);
    EXPECT_EQ(rig.chip.Register(0x2B), 0);
    // timingValue is the frame in lines: 510 plus the dummy lines.
    EXPECT_EQ(rig.sensor->timingValue, static_cast<int>(510 + c.dummyLines));
    EXPECT_NEAR(rig.ChipFrameRate() + 0.1, fps, 1e-6);
  }
  rig.SetScaled(true);
  rig.bridge->SetBandwidthIndex(0);
  rig.sensor->SetFrameRate(30);
  // The longest exposure for index 1 is 66082 lines of 784 pixel clocks at 12 MHz.
  EXPECT_NEAR(rig.sensor->maxExposureTime[1], 66082 * 784 / 12e6, 1e-9);
  // For 510 lines, the frame rate is the same under mode 0 and mode 1.
  EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(510, 0), rig.sensor->GetFrameRateFor(510, 1));
}

// The frame rate's dummy lines and the exposure's share fields 45 and 46: the exposure may
// lengthen the frame, never shorten it below the rate asked for.
TEST_F(Ov7628Test, ExposureKeepsTheFrameRatesDummyLines) {
  rig.SetScaled(true);
  const double fps = rig.sensor->SetFrameRate(12);
  const uint32_t rateLines = DummyLines();
  // 12 fps needs 766 dummy lines, a frame of 1276 lines.
  EXPECT_EQ(rateLines, 766u);
  rig.sensor->applying = true;
  rig.sensor->SetExposure(100, 0);
  rig.sensor->applying = false;
  // A 200-line exposure fits within the 1276-line frame, so the frame rate's dummy lines stay as
  // they were.
  rig.sensor->SetExposureBanded(200, 1, 3);
  EXPECT_EQ(DummyLines(), rateLines);
  EXPECT_NEAR(rig.ChipFrameRate() + 0.1, fps, 1e-6);
  EXPECT_EQ(rig.chip.ExposureLines(), 200u);
  rig.sensor->SetExposureBanded(2000, 1, 3);  // longer than the frame: the frame grows
  // 2000 lines is 510 integration plus 1490 dummy lines, more than the rate's 766, so the frame
  // rate falls.
  EXPECT_EQ(DummyLines(), 1490u);
  EXPECT_LT(rig.ChipFrameRate(), fps - 0.1);
}

}  // namespace
