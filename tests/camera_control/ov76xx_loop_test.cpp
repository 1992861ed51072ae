// The OV76xx cameras in the closed loop, each driven by its own control step: auto exposure
// reaches the target from dark and bright starts, and white balance neutralises a coloured light.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "sim/sensors/ov7628.h"
#include "sim/sensors/ov7630.h"
#include "sim/sensors/ov7648.h"
#include "sim/sensors/ov7660.h"
#include "sim/sensors/om6802.h"
#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

constexpr double kTarget = 100;

struct Chip {
  const char* name;
  int sensorId;
  std::function<std::unique_ptr<sim::SimSensor>()> make;
  ULONG startExposure = 0;  // lines the colour case starts with; 0: the settings' default
};

const Chip kChips[] = {
    {"OV7648", 5, [] { return std::make_unique<sim::Ov7648Model>(); }},
    {"OV7630", 6, [] { return std::make_unique<sim::Ov7630Model>(); }},
    {"OV7628", 7, [] { return std::make_unique<sim::Ov7628Model>(); }},
    {"OV7660", 9, [] { return std::make_unique<sim::Ov7660Model>(); }},
    // Its default exposure holds every line the chip takes: the colour case starts unsaturated.
    {"OM6802", 14, [] { return std::make_unique<sim::Om6802Model>(); }, 250},
};

class Ov76xxLoopTest : public ClosedLoopTest, public testing::WithParamInterface<Chip> {
 protected:
  Ov76xxLoopTest() : ClosedLoopTest(GetParam().make(), GetParam().sensorId) {}
};

void Print(const std::vector<LoopFrame>& log) {
  for (const LoopFrame& f : log) {
    std::printf("luma %.1f r %.3f b %.3f exp %u (%.4f s)\n", f.luma, f.redRatio, f.blueRatio, f.exposureClocks,
                f.exposureSeconds);
  }
}

// From a dark start (short exposure, dim light) and a bright start (long exposure, strong light)
// the luma reaches the inner band within five control periods (as the HV7131R loop) and then stays inside the outer
// band.
TEST_P(Ov76xxLoopTest, ExposureReachesTheTargetFromDarkAndBrightStarts) {
  struct Case {
    const char* name;
    double light;
    ULONG defaultExposure;  // lines
  } cases[] = {{"dark", 1.0, 4}, {"bright", 4.0, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.tuning[11] = c.defaultExposure;
    light.level = c.light;
    StartStream();
    Run(63);
    ASSERT_EQ(log.size(), 60u);
    EXPECT_TRUE(c.light < 1.5 ? log[0].luma < 0.5 * kTarget : log[0].luma > 1.5 * kTarget) << log[0].luma;
    const int reached = FirstInside(log);
    EXPECT_GE(reached, 0);
    EXPECT_LE(reached, 30);
    std::printf("%s %s start: luma %.1f, inside the inner band after %d controlled frames\n", GetParam().name, c.name,
                log[0].luma, reached);
    Run(60);
    if (reached >= 0) {
      for (const LoopFrame& f : Since(static_cast<size_t>(reached))) {
        EXPECT_GT(f.luma, 0.8 * kTarget);
        EXPECT_LT(f.luma, 1.2 * kTarget);
      }
    }
    if (HasFailure()) Print(log);
    TearDownStream();
  }
}

// A grey scene under a reddish light ends with red / green and blue / green inside the balanced
// window.
TEST_P(Ov76xxLoopTest, WhiteBalanceNeutralisesAColouredLight) {
  if (GetParam().startExposure != 0) settings.tuning[11] = GetParam().startExposure;
  RunUnderReddishLight(110);
  if (HasFailure()) Print(log);
}

INSTANTIATE_TEST_SUITE_P(Chips, Ov76xxLoopTest, testing::ValuesIn(kChips),
                         [](const testing::TestParamInfo<Chip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbcam::test

namespace orbcam::test {
namespace {

class Ov7628SlowRateLoopTest : public ClosedLoopTest {
 protected:
  Ov7628SlowRateLoopTest() : ClosedLoopTest(std::make_unique<sim::Ov7628Model>(), 7) {}
};

// At the slow rates the frame is longer than the integration limit, so exposures between the
// limit and the frame length are ones the chip cannot run as asked. Under the shipped clock mode
// the loop still settles: after the first periods every control period's luma stays in the
// outer band, and the exposure the controller reports is the one the chip runs.
TEST_F(Ov7628SlowRateLoopTest, SettlesAtSixAndTwelveFramesPerSecond) {
  struct Case {
    double fps;
    double light;
  } cases[] = {{6, 0.25}, {6, 1}, {6, 4}, {12, 0.25}, {12, 1}, {12, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, light " << c.light);
    settings.asc[1] = static_cast<ULONG>(c.fps * 10000);
    settings.asic[32] = 1;
    settings.tuning[11] = 250;
    light.level = c.light;
    StartStream();
    Run(32);
    for (const LoopFrame& f : Since(18)) {
      EXPECT_GT(f.luma, 0.8 * kTarget);
      EXPECT_LT(f.luma, 1.2 * kTarget);
    }
    const double chipSeconds = camera.Chip()->Physics().exposureSeconds;
    EXPECT_NEAR(controller->Sensor()->GetExposureTime(), chipSeconds, 0.02 * chipSeconds);
    if (HasFailure()) Print(log);
    TearDownStream();
  }
}

}  // namespace
}  // namespace orbcam::test
