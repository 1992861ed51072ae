// HV7131R sensor class on the simulated camera: the bridge and sensor sequences, exposure,
// gains, colour gains and frame timing against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "tests/sensors/sensor_rig.h"

namespace {

using orbcam::test::Hv7131rRig;
using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint16_t, Bytes>>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

TEST(Hv7131r, InitBridgeWritesSixListsAsRangeRequests) {
  const struct { ULONG option; int variant; uint8_t reg01, reg02; } cases[] = {
      {0, 2, 0x23, 0x60}, {1, 2, 0x21, 0x60}, {0, 1, 0x23, 0x64}, {0, 3, 0x23, 0x64}};
  for (const auto& c : cases) {
    Hv7131rRig rig(0, c.option);
    rig.bridge->SetVariant(c.variant);
    ASSERT_TRUE(rig.sensor->InitBridge());
    const auto& requests = rig.camera.Requests();
    ASSERT_GE(requests.size(), 2u);
    // The bring-up starts by reading bridge register 0x00 before any write.
    EXPECT_FALSE(requests[0].write);
    EXPECT_EQ(requests[0].first, 0x00);
    EXPECT_EQ(requests[1].first, 0x01);
    const Writes expected = {
        {0x01, {c.reg01, c.reg02}},
        {0x08, {0x81, 0x11}},
        {0x17, {0x40, 0x0A, 0x00, 0x00, 0x00}},
        {0x9A, {0x00, 64, 32, 0, 0, 0}},
        {0xD4, {96, 0, 0}},
        {0x03, {0, 26, 32, 32, 32, 0x81, 0x11, 0, 0, 0, 0, 0, 0x00, 0x03, 0x00}},  // gains from the shadow
    };
    EXPECT_EQ(rig.BridgeWrites(), expected) << c.option << " " << c.variant;
    // Bridge bring-up touches no sensor register.
    EXPECT_TRUE(rig.camera.I2c().empty());
  }
}

TEST(Hv7131r, PowerOnAndOff) {
  for (ULONG mode : {0u, 2u}) {
    Hv7131rRig rig(mode);
    rig.sensor->InitBridge();
    rig.camera.ClearLogs();
    const LONGLONG start = host::kernel::Now();
    ASSERT_TRUE(rig.sensor->PowerOn());
    // At least 10 ms pass, as 10 * 10000 ticks of Now().
    EXPECT_GE(host::kernel::Now() - start, 10 * 10000LL);
    const auto writes = rig.BridgeWrites();
    ASSERT_EQ(writes.size(), 6u);
    const uint16_t order[6] = {0x01, 0x17, 0x01, 0x01, 0x08, 0x02};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(writes[i].first, order[i]) << i;
    // The 48 MHz bit is set in the first write only for a clock mode other than 0.
    EXPECT_EQ((writes[0].second[0] & 0x40) != 0, mode != 0);  // 48 MHz select
    EXPECT_EQ(writes[5].second[0] & 0x02, 0x02);                // bridge field 10 after the wait
    // Besides the six bridge writes, the sensor's register 0x02 gets 0x00 to leave standby.
    EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x02, {0x00}}}));

    rig.camera.ClearLogs();
    ASSERT_TRUE(rig.sensor->PowerOff());
    // Power off puts 0x08 into sensor register 0x02, and its last bridge write clears the 48 MHz
    // bit in 0x01.
    EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x02, {0x08}}}));
    const auto off = rig.BridgeWrites();
    ASSERT_EQ(off.size(), 5u);
    EXPECT_EQ(off[4].first, 0x01);
    EXPECT_EQ(off[4].second[0] & 0x40, 0);
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x20, 0);
  }
}

TEST(Hv7131r, PowerOnStopsAtTheFirstFailedWrite) {
  for (size_t k = 0; k < 5; ++k) {
    Hv7131rRig rig;
    rig.sensor->InitBridge();
    rig.camera.ClearLogs();
    // The request after the first k fails, so k runs from the first write to the fifth.
    rig.camera.FailRequestsAfter(k, 1);
    const LONGLONG start = host::kernel::Now();
    EXPECT_FALSE(rig.sensor->PowerOn()) << k;
    // The log holds the k requests that went through plus the failed one, and nothing after it.
    EXPECT_EQ(rig.camera.Requests().size(), k + 1) << k;
    // The failure comes before the wait, so PowerOn returns at once.
    EXPECT_LT(host::kernel::Now() - start, 10 * 10000LL) << k;  // no wait
  }
}

TEST(Hv7131r, InitSensorRefreshesThenWritesFourBatches) {
  Hv7131rRig rig;
  rig.sensor->InitBridge();
  rig.camera.SetSensorRegister(0x3A, 0x5A);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  size_t reads = 0;
  for (const auto& t : rig.camera.I2c()) reads += t.read ? 1 : 0;
  // Reading 32 registers five at a time takes 7 reads, and the refresh does it twice: 14.
  EXPECT_EQ(reads, 14u);  // 32 registers twice, five at a time
  const SensorWrites expected = {
      {0x01, {0x08, 0x01, 0x00}},
      {0x10, {0, 0, 0, 0}},
      {0x14, {1, 226, 2, 130}},
      {0x34, {0x17, 0x7F}},
      {0x40, {255, 127, 127, 127}},
  };
  EXPECT_EQ(rig.SensorWrites(), expected);
  EXPECT_EQ(rig.sensor->CachedField(0), 0);
  EXPECT_EQ(rig.sensor->CachedField(1), 2);
  // After InitSensor has cached fields 0 and 1, Probe answers true.
  EXPECT_TRUE(rig.sensor->Probe());
}

TEST(Hv7131r, MirrorAndFlip) {
  Hv7131rRig rig;
  rig.sensor->InitBridge();
  const struct { bool mirror, flip; uint8_t reg01; } cases[] = {
      {true, false, 0x02}, {true, true, 0x03}, {false, true, 0x01}, {false, false, 0x00}};
  for (const auto& c : cases) {
    EXPECT_TRUE(rig.sensor->SetMirror(c.mirror));
    EXPECT_TRUE(rig.sensor->SetFlip(c.flip));
    EXPECT_EQ(rig.camera.SensorRegister(0x01), c.reg01);
    EXPECT_EQ(rig.sensor->mirror, c.mirror);
  }
}

TEST(Hv7131r, ExposureIsLimitedAndWrittenOnChange) {
  Hv7131rRig rig;
  rig.sensor->InitBridge();
  const struct { ULONG asked, programmed; } cases[] = {
      {0, 1}, {1, 1}, {2, 2}, {0x123456, 0x123456}, {16777215, 16777215}, {16777216, 16777215}, {0xFFFFFFFF, 16777215}};
  for (const auto& c : cases) {
    // Resetting to 5 first makes every case a change, so each one writes.
    rig.sensor->SetExposure(5, 0);
    rig.camera.ClearLogs();
    EXPECT_TRUE(rig.sensor->SetExposure(c.asked, 2));
    const Bytes bytes = {static_cast<uint8_t>(c.programmed >> 16), static_cast<uint8_t>(c.programmed >> 8),
                         static_cast<uint8_t>(c.programmed)};
    EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x25, bytes}})) << c.asked;
    // Mode argument 2 shows up as mode bits 0x06 on the transaction.
    EXPECT_EQ(rig.camera.I2c().back().mode, 0x06);  // write mode 2
  }
  rig.camera.ClearLogs();
  // 0xFFFFFFFF is held at 16777215, already programmed, so nothing is sent and the call returns
  // false.
  EXPECT_FALSE(rig.sensor->SetExposure(0xFFFFFFFF, 0));  // unchanged
  EXPECT_TRUE(rig.camera.Requests().empty());
  rig.sensor->applying = true;
  // With applying set the same value is written again.
  EXPECT_TRUE(rig.sensor->SetExposure(16777215, 0));
  EXPECT_EQ(rig.SensorWrites().size(), 1u);
}

TEST(Hv7131r, GainCodes) {
  Hv7131rRig rig;
  rig.sensor->InitBridge();
  ASSERT_TRUE(rig.sensor->SetGainLimits(1.0, 16.0));
  const struct { double asked; uint8_t code; double achieved; } cases[] = {
      {1.0, 8, 1.0}, {0.3, 8, 1.0}, {2.0, 24, 2.0}, {16.0, 248, 16.0}, {40.0, 248, 16.0}, {3.03, 40, 3.0}};
  for (const auto& c : cases) {
    // A gain different from the one asked is set first so every case changes the code.
    rig.sensor->SetGain(c.asked == 2.0 ? 3.0 : 2.0, 0);
    rig.camera.ClearLogs();
    EXPECT_TRUE(rig.sensor->SetGain(c.asked, 0)) << c.asked;
    EXPECT_EQ(rig.camera.SensorRegister(0x30), c.code) << c.asked;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved) << c.asked;
  }
  rig.camera.ClearLogs();
  // The last case left code 40, which 3.0 also gives.
  EXPECT_FALSE(rig.sensor->SetGain(3.0, 0));  // same code: nothing written
  EXPECT_TRUE(rig.camera.Requests().empty());
}

TEST(Hv7131r, LimitAndScaleRefusals) {
  Hv7131rRig rig;
  const struct { double scale, max; bool accepted; } limits[] = {
      {1.0, 16.5, false}, {1.0, 16.0, true}, {0.49, 4.0, false}, {1.0, 1.99, false}, {16.4375, 2.0, false}, {0.5, 32.0, true}};
  // Each pair is tried on its own; a refused pair leaves the limits as they were, so the last
  // accepted one decides maxGain.
  for (const auto& c : limits) EXPECT_EQ(rig.sensor->SetGainLimits(c.scale, c.max), c.accepted) << c.scale << " " << c.max;
  EXPECT_DOUBLE_EQ(rig.sensor->maxGain, 32.0);
  EXPECT_TRUE(rig.sensor->SetColorGainScale(0.5, 1.0, 2.46));
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.5, 1.0, 2.46875));
  // The refused 2.46875 left the accepted 2.46 in place.
  EXPECT_DOUBLE_EQ(rig.sensor->blueScale, 2.46);
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(2.46875, 0.5, 1.0, 1.0, 2.0, 0.6));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(1.0, 1.1, 1.0, 1.0, 2.0, 0.6));  // maximum below minimum
  // 2.5 is refused for the red maximum while 2.46875 above was accepted.
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(2.5, 0.5, 1.0, 1.0, 2.0, 0.6));
  EXPECT_DOUBLE_EQ(rig.sensor->redMax, 2.46875);
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(16777216));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(16777215));
}

TEST(Hv7131r, ColourGainsSplitBetweenSensorAndBridge) {
  Hv7131rRig rig;
  rig.sensor->InitBridge();
  rig.sensor->SetColorGainScale(1.0, 1.0, 1.0);
  rig.sensor->SetColorGainLimits(2.0, 0.5, 2.0, 0.5, 2.0, 0.5);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetColorGains(1.0, 1.0, 1.0, 1));
  // With all limits at 0.5 to 2.0, a gain of 1.0 is sensor code 16 (0.5 + 16 / 32) and bridge code
  // 32 ((1.0 - 0.5) x 64).
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x31, {16, 16, 16}}}));
  for (uint16_t reg : {0x05, 0x06, 0x07}) EXPECT_EQ(rig.camera.BridgeRegister(reg), 32) << reg;
  EXPECT_DOUBLE_EQ(rig.sensor->redDeviceGain, 1.0);

  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetColorGains(1.2, 1.0, 3.0, 1));
  // red 1.2: code 22 (1.1875), the bridge adds 1.2 / 1.1875; blue is limited to 2.0: code 48.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x31, {22, 16, 48}}}));
  // 1.2 on the sensor is (1.2 - 0.5) x 32 = 22.4, cut to 22, which is 1.1875; the remainder 1.2 /
  // 1.1875 goes to the bridge.
  EXPECT_EQ(rig.camera.BridgeRegister(0x05), 32);  // trunc((1.0105 - 0.5) x 64)
  EXPECT_NEAR(rig.sensor->redDeviceGain, 1.2, 1e-12);
  EXPECT_NEAR(rig.sensor->blueDeviceGain, 2.0, 1e-12);
  // The device gain is the product of both stages, 1.2, while blue stops at its 2.0 maximum.
  EXPECT_NEAR(rig.sensor->redGain, 1.2, 1e-12);

  rig.camera.ClearLogs();
  rig.sensor->SetColorGains(1.2, 1.0, 3.0, 1);
  // The second call with the same gains sends no sensor write.
  EXPECT_TRUE(rig.SensorWrites().empty());  // codes unchanged
}

// One worked example: clock mode, bandwidth index, asked and achieved rate, vertical and
// horizontal blanking, clocks a frame and whether the 48 MHz bit ends set.
struct FrameRateCase {
  ULONG clockMode;
  int bandwidthIndex;
  double fps;
  double achieved;
  int vb, hb;
  int timing;
  bool clock48;
};

TEST(Hv7131r, FrameRateWorkedExamples) {
  const FrameRateCase cases[] = {
      {0, 0, 30, 6000000.0 / 421080, 8, 208, 421080, false},
      {2, 0, 30, 12000000.0 / 421080, 8, 208, 421080, true},
      {2, 0, 15, 12000000.0 / 799330, 453, 208, 799330, true},
      {1, 0, 30, 12000000.0 / 421080, 8, 208, 421080, true},   // needs more than 24 MHz
      {1, 0, 10, 6000000.0 / 599580, 218, 208, 599580, false},  // does not
  };
  for (const auto& c : cases) {
    Hv7131rRig rig(c.clockMode);
    rig.bridge->SetBandwidthIndex(c.bandwidthIndex);
    rig.sensor->InitBridge();
    rig.sensor->InitSensor();
    rig.camera.ClearLogs();
    const double achieved = rig.sensor->SetFrameRate(c.fps);
    EXPECT_NEAR(achieved, c.achieved, 1e-9) << c.clockMode << " " << c.fps;
    EXPECT_EQ(rig.sensor->timingValue, c.timing);
    EXPECT_EQ(rig.camera.SensorRegister(0x20) * 256 + rig.camera.SensorRegister(0x21), c.hb);
    EXPECT_EQ(rig.camera.SensorRegister(0x22) * 256 + rig.camera.SensorRegister(0x23), c.vb);
    EXPECT_EQ((rig.camera.BridgeRegister(0x01) & 0x40) != 0, c.clock48);
    // The divider field in bridge register 0x17 ends at 2 in every example, with the sensor's own
    // divider at 0.
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, 2);
    EXPECT_EQ(rig.sensor->clockDivider, 0);
    // field 2, then the four blanking registers, each its own transaction
    const auto writes = rig.SensorWrites();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].first, 0x01);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), achieved, 1e-9);
  }
}

TEST(Hv7131r, FrameRateLimitsAndExposureTable) {
  Hv7131rRig rig(0);
  rig.sensor->InitBridge();
  rig.sensor->InitSensor();
  rig.sensor->SetFrameRate(30);
  // 16777215 clocks at 6 MHz are 2.796 seconds.
  EXPECT_NEAR(rig.sensor->maxExposureTime[0], 16777215.0 / 6000000, 1e-12);
  EXPECT_NEAR(rig.sensor->maxExposureTime[0], 2.796, 5e-4);
  // Entry 7 is 128 times entry 0: 2.796 x 128 is about 357.9.
  EXPECT_NEAR(rig.sensor->maxExposureTime[7], 357.9, 0.05);
  EXPECT_EQ(rig.sensor->GetPixelClock(), 6000000u);
  // 128-byte packets: the USB budget limits the rate to 128000 / (421080 / 16).
  rig.bridge->SetBandwidthIndex(1);
  const double achieved = rig.sensor->SetFrameRate(30);
  // The budget gives about 4.864 frames a second, below the 30 asked.
  EXPECT_NEAR(achieved, 128000.0 / 26317.5, 0.01);
  // Zero and negative rates return -1.
  EXPECT_EQ(rig.sensor->SetFrameRate(0), -1.0);
  EXPECT_EQ(rig.sensor->SetFrameRate(-5), -1.0);
}

// At a very low rate the vertical blanking would pass its 16-bit registers: it stops at 0xFFFF,
// the horizontal blanking takes the rest, and the chip's registers give the rate reported.
TEST(Hv7131r, FrameRateBlankingStaysInItsSixteenBitFields) {
  Hv7131rRig rig(0);
  rig.sensor->InitBridge();
  rig.sensor->InitSensor();
  const double fps = 0.05;
  const double achieved = rig.sensor->SetFrameRate(fps);
  // The divider search ends at n = 4 (24 MHz / 4 / 2 = 3 MHz pixel clock).
  EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, 4);
  const long x = 2880;
  // 3 MHz / 0.05 = 60,000,000 clocks a frame, less the 2880 extension: 59,997,120.
  const long available = static_cast<long>(3000000 / fps) - x;
  const long vb = 0xFFFF;  // available / 850 - 484 = 70104 does not fit
  // 59,997,120 / (65535 + 484) = 908.8, cut to 908, so hb = 908 - 642 = 266.
  const long hb = available / (vb + 484) - 642;
  EXPECT_EQ(rig.camera.SensorRegister(0x22) * 256 + rig.camera.SensorRegister(0x23), vb);
  EXPECT_EQ(rig.camera.SensorRegister(0x20) * 256 + rig.camera.SensorRegister(0x21), hb);
  // 908 x 66019 + 2880 = 59,948,132 clocks, a rate of about 0.050043.
  EXPECT_EQ(rig.sensor->timingValue, (hb + 642) * (vb + 484) + x);
  EXPECT_NEAR(achieved, 3000000.0 / ((hb + 642) * (vb + 484) + x), 1e-12);
  // The rate of the registers as written (the read-back formula counts 4 x hb + 2048 for the
  // extension): far from a rate of blanking cut to its low 16 bits.
  EXPECT_NEAR(rig.sensor->GetFrameRate(), 3000000.0 / ((hb + 642) * (vb + 484) + 4 * hb + 2048),
              1e-12);
  // The rate read back stays within 0.001 of the 0.05 asked.
  EXPECT_NEAR(rig.sensor->GetFrameRate(), fps, 1e-3);
}

TEST(Hv7131r, FrameRateForExposure) {
  Hv7131rRig rig(2);
  rig.sensor->InitBridge();
  rig.sensor->InitSensor();
  rig.sensor->SetFrameRate(15);
  // L = 850 x 937 + 4 x 208 + 2048; a longer exposure stretches the frame.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(1000, 0), 12000000.0 / 799330, 1e-9);
  // Index 1 uses 6 MHz: 6e6 / (850 x 453 + 1,000,000) is about 4.332.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(1000000, 1), 6000000.0 / (850.0 * 453 + 1000000), 1e-9);
  rig.sensor->SetExposure(1000000, 0);
  // One million clocks at 12 MHz is 0.0833 seconds.
  EXPECT_NEAR(rig.sensor->GetExposureTime(), 1000000 / 12000000.0, 1e-12);
  // The frame becomes the exposure plus 850 x 453 clocks, so the rate drops to about 8.66.
  EXPECT_NEAR(rig.sensor->GetFrameRate(), 12000000.0 / (850.0 * 453 + 1000000), 1e-9);
}

TEST(Hv7131r, ApplySettingsPushesTheTuning) {
  Hv7131rRig rig;
  rig.sensor->InitBridge();
  ULONG tuning[kSensorTuningCount] = {};
  const ULONG values[11] = {5000, 20000, 10000, 5000, 20000, 10000, 5000, 20000, 10000, 10000, 160000};
  for (int i = 0; i < 11; ++i) tuning[i] = values[i];
  // Entry 11 is the exposure: 30000 is written as 0x00 0x75 0x30 to register 0x25.
  tuning[11] = 30000;
  tuning[12] = 1;
  rig.sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  rig.camera.ClearLogs();
  EXPECT_TRUE(rig.sensor->ApplySettings());  // no defect list: the upload does nothing
  const SensorWrites expected = {
      {0x01, {0x02}}, {0x01, {0x02}}, {0x25, {0x00, 0x75, 0x30}}, {0x30, {8}}, {0x31, {16, 16, 16}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  // The applying flag is cleared when ApplySettings finishes.
  EXPECT_FALSE(rig.sensor->applying);
  rig.camera.ClearLogs();
  rig.sensor->ApplySettings();  // the applying flag writes everything again
  EXPECT_EQ(rig.SensorWrites(), expected);
}

TEST(Hv7131r, WindowGoesToTheBridge) {
  Hv7131rRig rig;
  EXPECT_TRUE(rig.sensor->SetWindow(800, 600, 3, 4, 0, 0));
  int w, h, x, y, mode;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &mode));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(x, 3);  // x start kept
  // Bridge register 0x13 holds 5, the y start 4 plus one.
  EXPECT_EQ(y, 4);  // y start stored plus one
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 5);
  rig.camera.ClearLogs();
  // Mode 1 is refused before any request reaches the camera.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  EXPECT_TRUE(rig.camera.Requests().empty());
}

}  // namespace
