// A photograph through the whole device at every advertised size: the delivered picture follows
// the photograph, each colour channel correlating with the photograph's window scaled to the
// output size (at 176x144, 352x288 and 1280x1024 the centred crop of the 4:3 window that those
// shapes take). A flat picture, or one of another size's geometry, does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "sim/camera/camera_models.h"
#include "sim/video/scene.h"
#include "tests/streaming/frame_path_model.h"
#include "tests/streaming/pearson.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

constexpr double kLeastCorrelation = 0.85;
constexpr int kMostReads = 20;

sim::Picture Photograph() {
  sim::Picture photo;
  std::string error;
  EXPECT_TRUE(sim::LoadPicture(std::string(ORBCAM_SKIMAGE_DATA) + "/coffee.png", &photo, &error)) << error;
  return photo;
}

// Pearson correlation of each channel (R, G, B) of an RGB24 buffer (B, G, R, bottom row first)
// with the scene's window in the unzoomed crop of the size, nearest sample; 0 for a channel
// without variation.
std::array<double, 3> Correlations(const std::vector<uint8_t>& out, const sim::Picture& window, int W, int H) {
  const framemodel::Window g = framemodel::OutputWindow(W, H, 0, 0, 0);
  std::array<double, 3> result{};
  for (int c = 0; c < 3; ++c) {
    streamingtest::Pearson p;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int px = std::min(window.width - 1, g.x0 + x * g.w / W), py = std::min(window.height - 1, g.y0 + y * g.h / H);
        p.Add(window.Pixel(px, py)[c], out[(size_t(H - 1 - y) * W + x) * 3 + 2 - c]);
      }
    result[c] = p.Value();
  }
  return result;
}

class WholePicture : public streamingtest::StreamingTest {
 protected:
  // The camera plugged in with every size of the table advertised, looking at the photograph.
  // With holdControl, exposure and white balance stay where the sensor starts.
  void PlugWithPhotograph(const char* sensor, bool holdControl = false) {
    Plug(sensor, 4);
    std::string error;
    ASSERT_TRUE(rig->OverrideDefaults({{"ImageFormatControl", 0x001FFE05}}, &error)) << error;
    camera->EnableVideo();
    const sim::Scene scene = sim::Scene::FromPicture(Photograph());
    window = scene.Window();
    camera->Video()->WithStream([&scene](sim::VideoStream& s) { s.SetScene(scene); });
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
    if (holdControl) HoldControl();
  }
  // Opens the size and runs the stream: within its first pictures (while exposure and white
  // balance settle, some sensors' first ones are dark or empty) one follows the photograph.
  void ExpectPhotographAt(int W, int H, const KS_DATARANGE_VIDEO* range) {
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    format = devicetest::OpenFormatFor(*range);
    ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> picture;
    std::array<double, 3> best{};
    for (int read = 0; read < kMostReads && *std::min_element(best.begin(), best.end()) < kLeastCorrelation; ++read) {
      ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
      if (picture.empty()) continue;
      ASSERT_EQ(picture.size(), size_t(W) * H * 3);
      const std::array<double, 3> r = Correlations(picture, window, W, H);
      if (*std::min_element(r.begin(), r.end()) > *std::min_element(best.begin(), best.end())) best = r;
    }
    for (int c = 0; c < 3; ++c) EXPECT_GE(best[c], kLeastCorrelation) << "channel " << "RGB"[c];
  }
  const KS_DATARANGE_VIDEO* Range(const HW_STREAM_INFORMATION& info, ULONG i) {
    return reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
  }

  sim::Picture window;
};

// One camera through every size in the order advertised (1280x1024 after 1280x960: a stream
// left on the previous size's geometry is caught too).
TEST_F(WholePicture, EveryAdvertisedSizeShowsThePhotograph) {
  PlugWithPhotograph("HV7131R");
  HW_STREAM_DESCRIPTOR descriptor{};
  ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
  const HW_STREAM_INFORMATION& info = descriptor.StreamInfo[0];
  ASSERT_EQ(info.NumberOfFormatArrayEntries, 12u);
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const KS_BITMAPINFOHEADER& bmi = Range(info, i)->VideoInfoHeader.bmiHeader;
    ExpectPhotographAt(bmi.biWidth, bmi.biHeight, Range(info, i));
    if (i + 1 == info.NumberOfFormatArrayEntries) break;  // the last one is left to the tear-down
    ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  }
}

struct SensorCase {
  const char* name;
  bool holdControl;
};

class FirstStreamAt1280x1024 : public WholePicture, public ::testing::WithParamInterface<SensorCase> {};

// A camera's first stream at 1280x1024, on every sensor.
TEST_P(FirstStreamAt1280x1024, ShowsThePhotograph) {
  PlugWithPhotograph(GetParam().name, GetParam().holdControl);
  HW_STREAM_DESCRIPTOR descriptor{};
  ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
  const HW_STREAM_INFORMATION& info = descriptor.StreamInfo[0];
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const KS_BITMAPINFOHEADER& bmi = Range(info, i)->VideoInfoHeader.bmiHeader;
    if (bmi.biWidth == 1280 && bmi.biHeight == 1024) return ExpectPhotographAt(1280, 1024, Range(info, i));
  }
  FAIL() << "1280x1024 is not advertised";
}

// Under automatic exposure the simulated ICM105C camera delivers no picture after the first, at
// every size; it is shown with exposure and white balance held.
std::vector<SensorCase> Sensors() {
  std::vector<SensorCase> cases;
  for (size_t i = 0; i < sim::kSensorModelCount; ++i)
    cases.push_back({sim::kSensorModels[i].name, std::string(sim::kSensorModels[i].name) == "ICM105C"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sensors, FirstStreamAt1280x1024, ::testing::ValuesIn(Sensors()),
                         [](const ::testing::TestParamInfo<SensorCase>& info) { return std::string(info.param.name); });

}  // namespace
