// The ICM105C, MO4000, PAS202, PO2030N and S5K53BEB control steps on their chips: what one step at phase 0 writes
// (divider, exposure, gain, the PAS202 strobe) for a total the auto exposure asks for.
#include <gtest/gtest.h>

#include <functional>

#include "sensors/icm105c.h"
#include "sensors/mo4000.h"
#include "sensors/pas202.h"
#include "sensors/po2030n.h"
#include "sensors/s5k53beb.h"
#include "sim/sensors/icm105c.h"
#include "sim/sensors/mo4000.h"
#include "sim/sensors/pas202.h"
#include "sim/sensors/po2030n.h"
#include "sim/sensors/s5k53beb.h"
#include "tests/camera_control/step_fixture.h"
#include "tests/sensors/chip_rig.h"

namespace orbcam::test {
namespace {

class Icm105cStepTest : public StepTest<sim::Icm105cModel> {
 protected:
  Icm105cStepTest() : StepTest(11, 16000) {}
};

// A total longer than the frame: the exposure fills the frame and the gain makes up the rest.
// The sensor has no gain register, so the gain reaches the chip in its colour gains.
TEST_F(Icm105cStepTest, GainBeyondTheFrameReachesTheChipsColourGains) {
  Icm105cSensor* sensor = static_cast<Icm105cSensor*>(controller->Sensor());
  const double frameTime = sensor->timingValue * sensor->GetLineLength() / static_cast<double>(sensor->GetPixelClock());
  StepWithTotal(3 * frameTime);
  EXPECT_NEAR(controller->ControlState().requestedGain, 3.0, 0.01);
  EXPECT_NEAR(sensor->gain, 2.0, 0.01);  // the mean of 1.0 and 3.0
  EXPECT_EQ(Chip().ExposureLines(), static_cast<uint32_t>(sensor->timingValue));
  EXPECT_NEAR(Chip().GreenGain(), 2.0, 0.01);
  EXPECT_NEAR(Chip().RedGain(), 2.0 * sensor->redGain * sensor->redScale / controller->Bridge()->Signal().gainRatio[0], 0.02);
}

class Pas202StepTest : public StepTest<sim::Pas202Model> {
 protected:
  Pas202StepTest() : StepTest(20, 24000) {}
};

// The step writes in modes that leave the latch open and then strobes it itself.
TEST_F(Pas202StepTest, ExposureAndGainTakeEffectThroughTheStrobe) {
  Pas202Sensor* sensor = static_cast<Pas202Sensor*>(controller->Sensor());
  const double pclk = sensor->GetPixelClock();
  const double line = sensor->GetLineLength();
  StepWithTotal(200 * line / pclk);
  EXPECT_EQ(Chip().ExposureLines(), 200u);
  EXPECT_NEAR(controller->ControlState().requestedGain, 1.0, 0.01);
  StepWithTotal(2 * sensor->GetFrameLength() * line / pclk);
  EXPECT_NEAR(Chip().GlobalGain(), (sensor->gain) * sensor->gainScale, 1e-9);
  EXPECT_GT(Chip().GlobalGain(), 1.0);
  EXPECT_GE(sensor->CachedField(4), 2u);  // the sensor clock divider
}

class Mo4000StepTest : public StepTest<sim::Mo4000Model> {
 protected:
  Mo4000StepTest() : StepTest(12, 24000) {}
};

TEST_F(Mo4000StepTest, ExposureInLinesAtTheClockCodesRate) {
  Mo4000Sensor* sensor = static_cast<Mo4000Sensor*>(controller->Sensor());
  const double lineTime = 768.0 / sensor->GetPixelClock();
  StepWithTotal(300 * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), 300u);
  // The code stays as the frame rate set it.
  EXPECT_EQ(Chip().Register(0x11) & 7, static_cast<uint16_t>(sensor->clockCode));
  StepWithTotal(2 * 512 * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), 512u);
  EXPECT_NEAR(Chip().Gain(), 2.0, 0.04);
}

// I2C writes as (register, mode bits), in order.
std::vector<std::pair<uint8_t, uint8_t>> WritesAndModes(const TestCamera& camera) {
  std::vector<std::pair<uint8_t, uint8_t>> out;
  for (const auto& t : camera.I2c()) {
    if (!t.read && !t.data.empty()) out.emplace_back(t.reg, t.mode);
  }
  return out;
}

class Po2030nStepTest : public StepTest<sim::Po2030nModel> {
 protected:
  Po2030nStepTest() : StepTest(17, 40000) {}
  std::vector<std::pair<uint8_t, uint8_t>> Writes() const { return WritesAndModes(camera); }
};

// Lines at the sensor's own pixel clock (12 MHz, 880-clock lines); the gain code goes out in
// mode 4 before the exposure, which the class writes in mode 0.
TEST_F(Po2030nStepTest, GainGoesOutBeforeTheExposureInLines) {
  Po2030nSensor* sensor = static_cast<Po2030nSensor*>(controller->Sensor());
  ASSERT_EQ(sensor->GetPixelClock(), 12000000u);
  const double lineTime = 880 / 12e6;
  camera.ClearLogs();
  StepWithTotal(300 * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), 300u);
  EXPECT_EQ(Chip().Register(0x15), 4);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x15, ModeBits(4)}, {0x1A, ModeBits(0)}, {0x1B, ModeBits(0)}};
  EXPECT_EQ(Writes(), expected);
  // Twice the frame: the exposure fills the frame, the gain code makes up twice (code 20).
  StepWithTotal(2 * sensor->frameLines * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), static_cast<uint32_t>(sensor->frameLines));
  EXPECT_EQ(Chip().Register(0x15), 20);
  EXPECT_NEAR(controller->ControlState().requestedGain, 2.0, 1e-6);
  EXPECT_EQ(controller->ControlState().frameLength, static_cast<ULONG>(sensor->frameLines));
}

class S5k53bebStepTest : public StepTest<sim::S5k53bebModel> {
 protected:
  S5k53bebStepTest() : StepTest(15, 24000) {}
};

// Lines at half the sensor clock (12 MHz) of the 778-clock line; the gain code goes out in mode
// 4 before the blanking and the exposure, which the class writes in mode 0.
TEST_F(S5k53bebStepTest, GainGoesOutBeforeTheExposureInLines) {
  S5k53bebSensor* sensor = static_cast<S5k53bebSensor*>(controller->Sensor());
  ASSERT_EQ(sensor->GetLineLength(), 778);
  const double lineTime = 778 / 12e6;
  camera.ClearLogs();
  StepWithTotal(300 * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), 300u);
  EXPECT_EQ(Chip().Register(0x1C), 0);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x1C, ModeBits(4)}, {0x14, ModeBits(0)}, {0x15, ModeBits(0)}, {0x0E, ModeBits(0)}, {0x0D, ModeBits(0)}};
  EXPECT_EQ(WritesAndModes(camera), expected);
  // Twice the frame: the exposure fills the frame, the gain code makes up twice (code 64).
  StepWithTotal(2 * sensor->GetFrameLength() * lineTime);
  EXPECT_EQ(Chip().ExposureLines(), static_cast<uint32_t>(sensor->timingValue));
  EXPECT_EQ(Chip().Register(0x1C), 64);
  EXPECT_NEAR(controller->ControlState().requestedGain, 2.0, 1e-6);
}

}  // namespace
}  // namespace orbcam::test

namespace orbcam::test {
namespace {

// A stream start with auto exposure off: the settings' exposure goes to the chip before the
// frame rate rewrites the frame timing, and the start's own exposure call finds it unchanged.
// Whatever the rate, the chip must then run the exposure the class reports.
struct ManualStart {
  const char* name;
  int sensorId;
  std::function<std::unique_ptr<sim::SimSensor>()> make;
  ULONG exposure;  // the settings' default exposure, in the class's unit
  double fps;
};

class ManualStartTest : public ControllerTest, public testing::WithParamInterface<ManualStart> {
 protected:
  ManualStartTest() : ControllerTest(GetParam().make(), GetParam().sensorId) {
    for (int ch = 0; ch < 3; ++ch) {
      settings.tuning[3 * ch] = 5000;
      settings.tuning[3 * ch + 1] = 24000;
    }
    if (GetParam().sensorId == 15) settings.tuning[3] = settings.tuning[4] = 10000;
    settings.tuning[10] = 40000;
    settings.tuning[11] = GetParam().exposure;
    settings.ae[0] = 0;
    settings.asc[1] = static_cast<ULONG>(GetParam().fps * 10000);
  }
};

TEST_P(ManualStartTest, ChipRunsTheExposureTheClassReports) {
  ASSERT_TRUE(OpenAndStart());
  const double reported = controller->Sensor()->GetExposureTime();
  const double run = camera.Chip()->Physics().exposureSeconds;
  EXPECT_NEAR(run, reported, 0.01 * reported);
}

std::unique_ptr<sim::SimSensor> MakePas202() { return std::make_unique<sim::Pas202Model>(); }
std::unique_ptr<sim::SimSensor> MakeS5k53beb() { return std::make_unique<sim::S5k53bebModel>(); }

// PAS202: 300 lines of the shortest 772-clock line, in pixel clocks; S5K53BEB: 1000 lines, longer
// than the frame at 30 frames per second.
const ManualStart kManualStarts[] = {
    {"Pas202At30", 20, MakePas202, 300 * 772, 30}, {"Pas202At15", 20, MakePas202, 300 * 772, 15},
    {"Pas202At5", 20, MakePas202, 300 * 772, 5},   {"S5k53bebAt30", 15, MakeS5k53beb, 1000, 30},
    {"S5k53bebAt15", 15, MakeS5k53beb, 1000, 15},  {"S5k53bebAt5", 15, MakeS5k53beb, 1000, 5},
};
INSTANTIATE_TEST_SUITE_P(Sensors, ManualStartTest, testing::ValuesIn(kManualStarts),
                         [](const testing::TestParamInfo<ManualStart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbcam::test
