// The MI0360 control step: its divider field and exposure in lines, the control bit around its
// work, white balance at phase 0, and the global gain reaching the colour registers.
#include <gtest/gtest.h>

#include "sensors/mi0360.h"
#include "sim/sensors/mi0360.h"
#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

class Mi0360StepTest : public ControllerTest, public testing::WithParamInterface<int> {
 protected:
  Mi0360StepTest() : ControllerTest(GetParam(), std::make_unique<sim::Mi0360Model>(Version())) {
    EXPECT_TRUE(OpenAndStart());
    for (ULONG& w : statistics->words) w = 0;
  }
  static uint16_t Version() { return GetParam() == 3 ? sim::Mi0360Model::kVersionB : sim::Mi0360Model::kVersion; }
  sim::Mi0360Model& Chip() { return *static_cast<sim::Mi0360Model*>(camera.Chip()); }
  Mi0360Sensor* Sensor() { return static_cast<Mi0360Sensor*>(controller->Sensor()); }
  // The next frame applies the auto-exposure total at once, at phase 0.
  void RunAtPhaseZero(double total) {
    controller->Exposure().requestedTotal = total;
    controller->MutableControlState().rateReductionChanged = 1;
    controller->RunFrameControl(1000);
  }
  std::vector<uint16_t> ControlRegisterWrites() {
    std::vector<uint16_t> out;
    for (const auto& t : camera.I2c()) {
      if (!t.read && t.reg == 0x07 && t.data.size() == 2) out.push_back(static_cast<uint16_t>(t.data[0] << 8 | t.data[1]));
    }
    return out;
  }
};

TEST_P(Mi0360StepTest, DividerAndExposureInLines) {
  Mi0360Sensor* sensor = Sensor();
  ASSERT_NE(sensor, nullptr);
  EXPECT_TRUE(sensor->Probe());
  AutoExposure& ae = controller->Exposure();
  ae.antiFlicker = false;
  ae.gainOnBandChange = true;  // the exposure takes the whole total
  const struct { double total; USHORT divider; } cases[] = {{0.15, 1}, {0.05, 0}, {0.3, 2}, {0.5, 3}, {1e4, 15}};
  for (const auto& c : cases) {
    for (int i = 0; i < Mi0360Sensor::kDividerCount; ++i) sensor->maxExposureTime[i] = 0.1 * (1 << i);
    sensor->clockDivider = 0;
    camera.ClearLogs();
    RunAtPhaseZero(c.total);
    EXPECT_EQ(controller->ControlPhase(), 0u);
    EXPECT_EQ(Chip().Register(0x0A), c.divider) << c.total;
    if (c.total > 100) continue;  // longer than the longest exposure
    const FrameControlState& state = controller->ControlState();
    EXPECT_EQ(Chip().ExposureLines(), state.requestedExposure) << c.total;
    // Lines of the chip's line length at its pixel clock: the clock / (divider + 2).
    const double pclk = controller->Bridge()->SensorClockHz() / (c.divider + 2.0);
    EXPECT_NEAR(Chip().PixelClockHz(), pclk, 1e-6);
    const double lineSeconds = Chip().LineClocks() / pclk;
    EXPECT_EQ(state.requestedExposure, static_cast<ULONG>(c.total / lineSeconds)) << c.total;
    EXPECT_NEAR(Chip().Physics().exposureSeconds * state.requestedGain, c.total, 1e-9) << c.total;
    // The control bit of register 0x07 is set before the work and cleared after it.
    const std::vector<uint16_t> control = ControlRegisterWrites();
    ASSERT_GE(control.size(), 2u);
    EXPECT_EQ(control.front() & 1, 1);
    EXPECT_EQ(control.back() & 1, 0);
    EXPECT_EQ(Chip().Register(0x07), 0x0002);
  }
}

// With auto exposure off, a rate-reduction change applies the manual level: eighths of a band.
TEST_P(Mi0360StepTest, ManualLevelInWholeBands) {
  AutoExposure& ae = controller->Exposure();
  ae.enabled = false;
  ae.flickerFrequency = 50;
  ae.manualLevel = 24;  // three bands of 1/50 s
  Mi0360Sensor* sensor = Sensor();
  const double pclk = sensor->GetPixelClock();  // divider 0 after the frame rate
  const ULONG line = static_cast<ULONG>(sensor->GetLineLength());
  RunAtPhaseZero(0);
  EXPECT_EQ(Chip().Register(0x0A), 0);
  EXPECT_EQ(Chip().ExposureLines(), static_cast<ULONG>(pclk * 3 / (50.0 * line)));
  EXPECT_EQ(controller->ControlState().bandLines, static_cast<ULONG>(pclk / (50.0 * line)));
  EXPECT_EQ(controller->ControlState().rateReductionChanged, 0);
  EXPECT_NEAR(Chip().Physics().exposureSeconds, 0.06, 760.0 / pclk);
}

// White balance is updated and applied at phase 0, in write mode 0; the other phases do nothing.
TEST_P(Mi0360StepTest, WhiteBalanceGoesOutAtPhaseZero) {
  controller->awbEnabled = true;
  controller->Exposure().adjusting = false;
  controller->Exposure().darkCount = 0;
  controller->sensorGainsChanged = true;
  controller->newRed = 1.5, controller->newGreen = 1.0, controller->newBlue = 2.0;
  camera.ClearLogs();
  RunAtPhaseZero(0.02);
  EXPECT_EQ(Chip().Register(0x2D), 48);    // 1.5
  EXPECT_EQ(Chip().Register(0x2C), 0xA0);  // 2.0
  for (const auto& t : camera.I2c()) EXPECT_EQ(t.mode, 0) << int(t.reg);
  EXPECT_NEAR(controller->ControlState().redGain, Sensor()->redGain, 1e-12);
  for (int phase = 1; phase < 6; ++phase) {
    camera.ClearLogs();
    controller->RunFrameControl(1000);
    EXPECT_EQ(controller->ControlPhase(), static_cast<ULONG>(phase));
    EXPECT_TRUE(camera.I2c().empty()) << phase;
  }
}

// The global gain lives in the colour codes: a new gain reaches them while white balance has
// nothing new for the sensor (here: auto exposure still adjusting).
TEST_P(Mi0360StepTest, GainChangeReachesTheColourRegisters) {
  AutoExposure& ae = controller->Exposure();
  ae.antiFlicker = false;
  ae.gainOnBandChange = false;
  ae.lowLight = false;
  ae.adjusting = true;
  controller->awbEnabled = true;
  controller->sensorGainsChanged = false;
  controller->newRed = controller->newGreen = controller->newBlue = 1.0;
  Mi0360Sensor* sensor = Sensor();
  // Twice the time of a frame: the frame's exposure at a gain of 2.
  const double lineRate = sensor->GetPixelClock() / static_cast<double>(sensor->GetLineLength());
  RunAtPhaseZero(2.0 * sensor->timingValue / lineRate);
  EXPECT_NEAR(sensor->gain, 2.0, 0.01);
  EXPECT_EQ(Chip().Register(0x2B), 0xA0);
  EXPECT_EQ(Chip().Register(0x2D), 0xA0);
  EXPECT_NEAR(Chip().Physics().greenGain, 2.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Ids, Mi0360StepTest, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int>& info) { return info.param == 2 ? "MI0360" : "MI0360B"; });

}  // namespace
}  // namespace orbcam::test
