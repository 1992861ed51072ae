// What a stream start makes of the format and the settings: the frame rate the sensor is asked
// for (the pipe's bandwidth, the format's interval and the sensor-clock rule), and the sensor's
// register overrides, whose pairs the sensor cannot take are refused while the others are
// written.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "control/image_controller.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

// ---- The frame rate ----

// The rate rule of a stream start: the smaller of the bandwidth limit (packet bytes x 35000 /
// (width x height x 3) on the isochronous pipe, 15 on the bulk pipe) and the format's whole
// frames per second; an output 640 or more wide on the 24 MHz sensor clock runs 14 from 15 on,
// others 28 from 30 on (30 for the MO4000); at least 5 either way.
struct RateCase {
  const char* name;
  const char* sensor;
  LONG width, height;
  ULONG alternateSetting;  // 0: the bulk pipe
  LONGLONG interval;       // the format's AvgTimePerFrame
  ULONG clockMode;         // ASIC0032
  double rate;             // the rate the sensor is asked for
};

const RateCase kRateCases[] = {
    {"VgaFifteen", "OM6802", 640, 480, 8, 666666, 0, 14.0},
    {"VgaJustBelowFifteen", "OM6802", 640, 480, 3, 333333, 0, 384 * 35000.0 / 921600},
    {"VgaBulk", "OM6802", 640, 480, 0, 333333, 0, 14.0},
    {"VgaThirty", "OM6802", 640, 480, 8, 333333, 0, 14.0},
    {"VgaSlowPipe", "OM6802", 640, 480, 1, 333333, 0, 5.0},
    {"VgaFastClock", "OM6802", 640, 480, 8, 333333, 2, 28.0},
    {"VgaFastClockFifteen", "OM6802", 640, 480, 8, 666666, 2, 15.0},
    {"QvgaThirty", "OM6802", 320, 240, 8, 333333, 0, 28.0},
    {"QvgaJustBelowThirty", "OM6802", 320, 240, 8, 344827, 0, 29.0},
    {"QvgaBulk", "OM6802", 320, 240, 0, 333333, 0, 15.0},
    {"QvgaThirtyMo4000", "MO4000", 320, 240, 8, 333333, 0, 30.0},
};

class StartRate : public StreamingTest, public ::testing::WithParamInterface<RateCase> {};

// The sensor runs what its class makes of the request: the rate a stream start asked for is the
// one whose achieved rate the controller keeps. The same sensor object is then asked for the
// rule's rate directly. The OM6802 runs each of these rates apart, also on the 24 MHz clock.
TEST_P(StartRate, IsTheRuleOfTheBandwidthFormatAndClock) {
  const RateCase& c = GetParam();
  adjustFormat = [&c](devicetest::OpenFormat& f) { f.header.AvgTimePerFrame = c.interval; };
  Plug(c.sensor, 4);
  OpenPlugged(c.width, c.height, true);
  DeviceSettings& s = Device()->settings;
  s.UserSettings[kUserBandwidthAuto] = 0;
  s.UserSettings[kUserBandwidth] = c.alternateSetting;
  s.AsicSettings[32] = c.clockMode;
  ASSERT_EQ(Worker()->streamFormat[0]->AvgTimePerFrame, c.interval) << "the format's range holds the interval";
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(Device()->isochronousMode != 0, c.alternateSetting != 0);
  ImageController* controller = Device()->imageController;
  const double asked = controller->FrameRateSetting();
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_TRUE(controller->SetFrameRate(c.rate));
  EXPECT_DOUBLE_EQ(asked, controller->FrameRateSetting()) << "asked for " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(Rows, StartRate, ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

// ---- Register overrides ----

class RegisterOverrides : public StreamingTest {
 protected:
  // Plugs the sensor's camera with the override pairs as its defaults and opens 160 x 120.
  void OpenWithPairs(const char* sensor, const std::vector<std::pair<ULONG, ULONG>>& pairs) {
    Plug(sensor, 4);
    std::vector<std::pair<std::string, ULONG>> defaults = {{"Sensor0014", ULONG(pairs.size())}};
    for (size_t i = 0; i < pairs.size(); ++i) {
      defaults.push_back({"Sensor00" + std::to_string(15 + 2 * i), pairs[i].first});
      defaults.push_back({"Sensor00" + std::to_string(16 + 2 * i), pairs[i].second});
    }
    std::string error;
    ASSERT_TRUE(rig->OverrideDefaults(defaults, &error)) << error;
    OpenPlugged(160, 120, true);
  }
  // Sensor writes of exactly this register and value.
  size_t WritesOf(uint16_t reg, uint8_t value) {
    size_t n = 0;
    for (const sim::BridgeEvent& e : camera->Bridge().Log(sim::BridgeEvent::kI2cWrite)) {
      n += e.reg == reg && e.bytes == std::vector<uint8_t>{value} ? 1 : 0;
    }
    return n;
  }
};

// A register the sensor does not have (the OM6802's 0xFFFF, the OV7660's 0x5678) or a value
// wider than its 8-bit registers is refused at the load; the stream starts, delivers whole
// frames, and the pair the sensor can take is written.
TEST_F(RegisterOverrides, PairsTheSensorCannotTakeAreRefusedAndTheStreamStarts) {
  const struct {
    const char* sensor;
    std::vector<std::pair<ULONG, ULONG>> pairs;
  } cases[] = {
      {"OM6802", {{0xFFFFFFFF, 0x00}, {0x0C, 0x5A}}},
      {"OV7660", {{0x5678, 0x00}, {0x0C, 0x5A}, {0x0D, 0x1A5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sensor);
    OpenWithPairs(c.sensor, c.pairs);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> picture;
    ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
    EXPECT_EQ(picture.size(), format.header.bmiHeader.biSizeImage);
    EXPECT_EQ(WritesOf(0x0C, 0x5A), 1u) << "the pair the sensor has is written once";
    EXPECT_EQ(WritesOf(0x0D, 0xA5), 0u) << "a 9-bit value is not cut to 8";
    StreamingTest::TearDown();
    DeviceTest::SetUp();
  }
}

// A pair the sensor can take whose write fails on the bus still fails the start.
TEST_F(RegisterOverrides, FailedWriteOfAPairTheSensorHasFailsTheStart) {
  OpenWithPairs("OV7660", {{0x0C, 0x5A}, {0x0D, 0x3C}});
  bool failed = false;
  camera->Bridge().AddWriteHook(sim::bridge_reg::kI2cGo, sim::bridge_reg::kI2cGo, [&](uint16_t, uint8_t value) {
    sim::BridgeRegisterFile& b = camera->Bridge();
    if (failed || !(value & sim::bridge_reg::kI2cGoBit) || (b.Stored(sim::bridge_reg::kI2cCommand) & sim::bridge_reg::kI2cReadBit))
      return;
    if (b.Stored(sim::bridge_reg::kI2cData) == 0x0C && b.Stored(sim::bridge_reg::kI2cData + 1) == 0x5A) {
      failed = true;
      camera->Usb().StallVendorRequests(1);  // the next pair's transfer
    }
  });
  EXPECT_FALSE(NT_SUCCESS(rig->SetStreamState(KSSTATE_RUN)));
  EXPECT_TRUE(failed);
  EXPECT_EQ(WritesOf(0x0D, 0x3C), 0u);
}

}  // namespace
