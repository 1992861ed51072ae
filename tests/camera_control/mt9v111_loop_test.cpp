// The closed loop on the MT9V111 and GC0305 cameras: the chip model renders what its registers
// say and the MT9V111 step drives it, from dark and bright starts and under a coloured light.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "sim/sensors/gc0305.h"
#include "sim/sensors/mt9v111.h"
#include "tests/camera_control/closed_loop.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {
namespace {

struct LoopCase {
  const char* name;
  int sensorId;
  std::function<std::unique_ptr<sim::SimSensor>()> chip;
  ULONG darkExposure, brightExposure;  // default exposures, lines
  // Gain scale x 10000: colour codes start at a gain of 1.0, so colour gains below 1 need one.
  ULONG gainScale;
};

const LoopCase kCases[] = {
    {"MT9V111", 4, [] { return std::make_unique<sim::Mt9v111Model>(); }, 8, 500, 20000},
    {"GC0305", 19, [] { return std::make_unique<sim::Gc0305Model>(); }, 8, 500, 15000},
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class WordSensorLoopTest : public ClosedLoopTest, public testing::WithParamInterface<LoopCase> {
 protected:
  WordSensorLoopTest() : ClosedLoopTest(GetParam().chip(), GetParam().sensorId) {
    for (int ch = 0; ch < 3; ++ch) {
      settings.tuning[3 * ch] = 5000;
      settings.tuning[3 * ch + 1] = 25000;
    }
    settings.tuning[9] = GetParam().gainScale;
    settings.tuning[10] = 40000;  // maximum gain 4
  }
};

// From a dark and a bright start the luma reaches the inner band within 30 controlled frames
// (five control periods) and then stays inside the outer band.
TEST_P(WordSensorLoopTest, ExposureReachesTheTargetFromDarkAndBrightStarts) {
  struct Start {
    const char* name;
    double light;
    ULONG exposure;
  };
  for (const Start s : {Start{"dark", 1.0, GetParam().darkExposure}, Start{"bright", 4.0, GetParam().brightExposure}}) {
    SCOPED_TRACE(s.name);
    RunToTarget(s.light, s.exposure);
    if (HasFailure()) PrintLog();
    TearDownStream();
  }
}

TEST_P(WordSensorLoopTest, WhiteBalanceNeutralisesAColouredLight) {
  settings.tuning[11] = GetParam().brightExposure / 4;  // a picture that does not clip
  RunUnderReddishLight();
  // The chip's colour gains carry the balance; the GC0305 has none, the bridge's carry it.
  if (GetParam().sensorId == 19) {
    const BridgeChip* bridge = controller->Bridge();
    EXPECT_GT(bridge->CachedField(bridge_field::kBlueGain), bridge->CachedField(bridge_field::kRedGain));
  } else {
    EXPECT_GT(camera.Chip()->Physics().blueGain, camera.Chip()->Physics().redGain);
  }
  if (HasFailure()) PrintLog();
}

INSTANTIATE_TEST_SUITE_P(Sensors, WordSensorLoopTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbcam::test
