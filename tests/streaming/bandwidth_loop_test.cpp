// The exposure loop as an application drives it: the bandwidth is chosen through the user-settings
// property, the camera looks at a photograph, and the application reads frames. Whatever the
// bandwidth makes of the frame rate, the clock, the quality and the exposure limits, the pictures
// settle, and the exposure the driver keeps for the sensor is the one the chip runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "apps/capture/property_client.h"
#include "control/image_controller.h"
#include "sim/video/scene.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

// The photograph as it is, at a quarter of its brightness, and under four times the light.
struct Lighting {
  const char* name;
  double pixelScale;
  double light;
};
const Lighting kLightings[] = {{"Dim", 0.25, 1.0}, {"Normal", 1.0, 1.0}, {"Bright", 1.0, 4.0}};

// 0: the automatic choice; 1 and 2 the two slowest pipes (5 and 6 frames per second at 640 x 480).
const int kBandwidths[] = {0, 1, 2};

// Reads that leave every case of the sensor settled, with about a third to spare, at the automatic
// choice and at the slowest pipes (where many reads come back empty: a frame takes longer to come
// than the read waits). The table-controlled PO1030xC walks its table one step a period, and
// drops frames after each step.
struct Sensor {
  const char* name;
  int autoReads;
  int slowReads;
  bool reportsExposure;  // the IGT99268 step drives the chip's registers itself: its class reports none
};
const Sensor kSensors[] = {
    {"HV7131R", 24, 36, true},   {"HV7131GP", 24, 36, true}, {"MI0360", 24, 36, true},   {"MI0360B", 24, 36, true},
    {"MT9V111", 24, 40, true},   {"OV7648", 24, 100, true},  {"OV7630", 24, 64, true},   {"OV7628", 24, 40, true},
    {"IGT99268", 24, 92, false}, {"OV7660", 24, 36, true},   {"ICM105C", 48, 88, true},  {"MO4000", 24, 56, true},
    {"OM6802", 24, 40, true},    {"S5K53BEB", 24, 40, true}, {"PO1030xC", 124, 176, true}, {"PO2030N", 24, 48, true},
    {"GC0305", 24, 56, true},    {"PAS202", 24, 48, true}};

// The sanitizer tree runs the rows of the OV7628, the camera this table was first made for; the
// plain tree runs the whole table.
std::vector<Sensor> TableSensors() {
  std::vector<Sensor> sensors(std::begin(kSensors), std::end(kSensors));
#ifdef ORBCAM_SANITIZED_TREE
  sensors.erase(std::remove_if(sensors.begin(), sensors.end(),
                               [](const Sensor& s) { return std::string(s.name) != "OV7628"; }),
                sensors.end());
#endif
  return sensors;
}

// The pictures compared: one hunting cycle at the slowest rates (two control periods of four).
constexpr size_t kSettledPictures = 8;

sim::Picture Photograph(double scale) {
  sim::Picture photo;
  std::string error;
  EXPECT_TRUE(sim::LoadPicture(std::string(ORBCAM_SKIMAGE_DATA) + "/astronaut.png", &photo, &error)) << error;
  for (uint8_t& v : photo.rgb) v = static_cast<uint8_t>(std::min(255.0, v * scale + 0.5));
  return photo;
}

// Mean luma of a delivered RGB24 picture (B, G, R), every fifth pixel.
double MeanLuma(const std::vector<uint8_t>& picture) {
  double sum = 0;
  size_t n = 0;
  for (size_t at = 0; at + 2 < picture.size(); at += 15, ++n)
    sum += 0.114 * picture[at] + 0.587 * picture[at + 1] + 0.299 * picture[at + 2];
  return n ? sum / n : 0;
}

using LoopCase = std::tuple<Sensor, int, Lighting>;

void PrintTo(const Sensor& sensor, std::ostream* out) { *out << sensor.name; }
void PrintTo(const Lighting& lighting, std::ostream* out) { *out << lighting.name; }

class BandwidthLoopTest : public StreamingTest, public testing::WithParamInterface<LoopCase> {
 protected:
  // Sets one user-settings item as an application does.
  void SetUserSetting(capture::PropertyClient& client, const std::string& assignment) {
    capture::PropertyAction action;
    std::string error;
    ASSERT_TRUE(capture::ParsePropertyAction(capture::PropertyAction::kSet, "usersettings." + assignment, &action,
                                             &error))
        << error;
    ASSERT_EQ(client.Set(action), STATUS_SUCCESS) << assignment;
  }
};

TEST_P(BandwidthLoopTest, PicturesSettleAndTheReportedExposureIsTheChips) {
  const auto& [sensor, bandwidth, lighting] = GetParam();
  Open(sensor.name, 640, 480, false);
  const sim::Scene scene = sim::Scene::FromPicture(Photograph(lighting.pixelScale));
  camera->Video()->WithStream([&](sim::VideoStream& s) {
    s.SetScene(scene);
    camera->Light().level = lighting.light;
  });
  capture::PropertyClient client(rig->StreamDevice(), 640, 480);
  if (bandwidth == 0) {
    SetUserSetting(client, "usbbandwidthauto=1");
  } else {
    SetUserSetting(client, "usbbandwidthauto=0");
    SetUserSetting(client, "usbbandwidth=" + std::to_string(bandwidth));
  }
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);

  std::vector<double> lumas;
  std::vector<uint8_t> picture;
  const int reads = bandwidth == 0 ? sensor.autoReads : sensor.slowReads;
  for (int i = 0; i < reads; ++i) {
    Read(&picture);
    if (!picture.empty()) lumas.push_back(MeanLuma(picture));
  }
  ASSERT_GE(lumas.size(), kSettledPictures);
  const auto last = lumas.end() - kSettledPictures;
  const double low = *std::min_element(last, lumas.end()), high = *std::max_element(last, lumas.end());
  EXPECT_LE(high, 1.1 * low) << "last pictures' luma from " << low << " to " << high;

  if (sensor.reportsExposure) {
    double chipSeconds = 0;
    camera->Video()->WithStream([&](sim::VideoStream&) { chipSeconds = camera->Chip()->Physics().exposureSeconds; });
    const double driverSeconds = Device()->imageController->Sensor()->GetExposureTime();
    EXPECT_NEAR(driverSeconds, chipSeconds, 0.02 * chipSeconds);
  }

  if (HasFailure()) {
    std::string text;
    for (double l : lumas) text += " " + std::to_string(static_cast<int>(l + 0.5));
    ADD_FAILURE() << "luma of the delivered pictures:" << text;
  }
}

std::string CaseName(const testing::TestParamInfo<LoopCase>& info) {
  const auto& [sensor, bandwidth, lighting] = info.param;
  return std::string(sensor.name) + (bandwidth == 0 ? "_Auto_" : "_Bandwidth" + std::to_string(bandwidth) + "_") +
         lighting.name;
}

INSTANTIATE_TEST_SUITE_P(Cameras, BandwidthLoopTest,
                         testing::Combine(testing::ValuesIn(TableSensors()), testing::ValuesIn(kBandwidths),
                                          testing::ValuesIn(kLightings)),
                         CaseName);

}  // namespace
