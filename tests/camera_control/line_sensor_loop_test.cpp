// The closed loop on the ICM105C, MO4000, PAS202, PO2030N and S5K53BEB cameras: each chip model renders what its
// registers say, and the controller drives it through that sensor's own control step. Auto
// exposure from dark, bright and dim starts, white balance under a coloured light.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "sim/sensors/icm105c.h"
#include "sim/sensors/mo4000.h"
#include "sim/sensors/pas202.h"
#include "sim/sensors/po2030n.h"
#include "sim/sensors/s5k53beb.h"
#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

constexpr double kTarget = 100;

struct LoopCase {
  const char* name;
  int sensorId;
  std::function<std::unique_ptr<sim::SimSensor>()> chip;
  ULONG colourMin, colourMax;  // tuning x 10000: the limits each class accepts
  ULONG maxGain;
  ULONG darkExposure, brightExposure;  // default exposures in the sensor's own unit
};

const LoopCase kCases[] = {
    {"ICM105C", 11, [] { return std::make_unique<sim::Icm105cModel>(); }, 5000, 16000, 40000, 8, 500},
    {"MO4000", 12, [] { return std::make_unique<sim::Mo4000Model>(); }, 5000, 24000, 40000, 8, 500},
    {"PAS202", 20, [] { return std::make_unique<sim::Pas202Model>(); }, 5000, 24000, 40000, 8 * 772, 480 * 772},
    {"PO2030N", 17, [] { return std::make_unique<sim::Po2030nModel>(); }, 5000, 24000, 40000, 8, 500},
    {"S5K53BEB", 15, [] { return std::make_unique<sim::S5k53bebModel>(); }, 5000, 24000, 40000, 8, 500},
};

// Test names and messages show the sensor.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LineSensorLoopTest : public ClosedLoopTest, public testing::WithParamInterface<LoopCase> {
 protected:
  LineSensorLoopTest() : ClosedLoopTest(GetParam().chip(), GetParam().sensorId) {
    const LoopCase& c = GetParam();
    for (int ch = 0; ch < 3; ++ch) {
      settings.tuning[3 * ch] = c.colourMin;
      settings.tuning[3 * ch + 1] = c.colourMax;
    }
    // The green limits of the ICM105C and the S5K53BEB are exactly 1.0.
    if (c.sensorId == 11 || c.sensorId == 15) settings.tuning[3] = settings.tuning[4] = 10000;
    settings.tuning[10] = c.maxGain;
  }
  int FirstInside() const {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].luma > 0.9 * kTarget && log[i].luma < 1.1 * kTarget) return static_cast<int>(i);
    }
    return -1;
  }
};

// From a dark, a bright and a dim start the luma reaches the inner band within 60 controlled
// frames (ten control periods) and then stays inside the outer band.
TEST_P(LineSensorLoopTest, ExposureReachesTheTargetFromDarkBrightAndDimStarts) {
  struct Start {
    const char* name;
    double light;
    ULONG exposure;
  };
  for (const Start s : {Start{"dark", 1.0, GetParam().darkExposure}, Start{"bright", 4.0, GetParam().brightExposure},
                        Start{"dim", 0.2, GetParam().darkExposure}}) {
    SCOPED_TRACE(s.name);
    settings.tuning[11] = s.exposure;
    light.level = s.light;
    StartStream();
    Run(63);
    ASSERT_EQ(log.size(), 60u);
    EXPECT_TRUE(s.light < 1.5 ? log[0].luma < 0.5 * kTarget : log[0].luma > 1.5 * kTarget) << log[0].luma;
    const int reached = FirstInside();
    EXPECT_GE(reached, 0);
    std::printf("%s %s start: luma %.1f, inside the inner band after %d controlled frames\n", GetParam().name, s.name,
                log[0].luma, reached);
    Run(30);
    if (reached >= 0) {
      for (const LoopFrame& f : Since(static_cast<size_t>(reached))) {
        EXPECT_GT(f.luma, 0.8 * kTarget);
        EXPECT_LT(f.luma, 1.2 * kTarget);
      }
    }
    if (HasFailure()) PrintLog();
    TearDownStream();
  }
}

TEST_P(LineSensorLoopTest, WhiteBalanceNeutralisesAColouredLight) {
  settings.tuning[11] = GetParam().brightExposure / 4;  // a picture that does not clip
  RunUnderReddishLight(120);
  if (HasFailure()) PrintLog();
}

INSTANTIATE_TEST_SUITE_P(Sensors, LineSensorLoopTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbcam::test
