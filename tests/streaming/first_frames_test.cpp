// The first pictures of a stream: whatever the frame buffers or the application's buffer held
// before (the pool's fill, the read buffer's fill) never reaches a delivered picture. Every
// delivered picture is black or a frame the camera sent, on every sensor (the OV7628 and the
// OM6802 average two frames), and the first thumbnail of the thumbnail effect is the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/capture/property_client.h"
#include "sim/camera/camera_models.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

constexpr int kReads = 8;

bool AllBlack(const std::vector<uint8_t>& picture) {
  return std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0; });
}

class FirstFrames : public StreamingTest {
 protected:
  // The camera on a bridge that carries the sensor (kind 4 where it does), streaming with
  // exposure and white balance control on, as the capture tool runs it.
  void OpenAny(const char* sensor, LONG width, LONG height) {
    const sim::SensorModel* model = sim::FindSensorModel(sensor);
    ASSERT_NE(model, nullptr);
    uint16_t vendor = 0, product = 0;
    int kind = 4;
    for (int k : {4, 0, 1, 2, 3, 5}) {
      if (sim::CameraUsbIds(*model, k, &vendor, &product)) {
        kind = k;
        break;
      }
    }
    Plug(sensor, kind);
    OpenPlugged(width, height, false);
  }
  void Set(const std::string& item) {
    capture::PropertyClient client(rig->StreamDevice(), format.header.bmiHeader.biWidth,
                                   format.header.bmiHeader.biHeight);
    capture::PropertyAction action;
    std::string error, out;
    ASSERT_TRUE(capture::ParsePropertyAction(capture::PropertyAction::kSet, item, &action, &error)) << error;
    ASSERT_TRUE(client.Run({action}, &out, &error)) << error;
  }
};

class FirstFramesOfSensor : public FirstFrames, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstFramesOfSensor, AreBlackOrAFrameTheCameraSent) {
  OpenAny(GetParam(), 160, 120);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  int pictures = 0;
  for (int i = 0; i < kReads; ++i) {
    std::vector<uint8_t> picture;
    Read(&picture);
    if (picture.empty()) continue;  // an empty read is no picture
    ASSERT_EQ(picture.size(), format.header.bmiHeader.biSizeImage);
    if (AllBlack(picture)) continue;
    ++pictures;
    EXPECT_GT(BestPsnr(picture), 14.0) << "read " << i;
  }
  RecordProperty("pictures", pictures);
}

std::vector<const char*> AllSensors() {
  std::vector<const char*> names;
  for (size_t i = 0; i < sim::kSensorModelCount; ++i) names.push_back(sim::kSensorModels[i].name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Sensors, FirstFramesOfSensor, ::testing::ValuesIn(AllSensors()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// With the thumbnail effect chosen before the stream, the grid starts black and the first
// cell is a monochrome copy of the first picture: the test pattern's dark bar, checks and ramp
// give it dark samples, where a copy of unwritten memory is one flat colour.
struct ThumbnailCase {
  const char* sensor;
  LONG width, height;  // each case its own size: the effect's grid is one for the driver
};

class FirstThumbnail : public FirstFrames, public ::testing::WithParamInterface<ThumbnailCase> {};

TEST_P(FirstThumbnail, IsTheScene) {
  const ThumbnailCase c = GetParam();
  OpenAny(c.sensor, c.width, c.height);
  Set("usersettings.effect=9");
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  for (int i = 0; i < 3 * kReads && (picture.empty() || AllBlack(picture)); ++i) Read(&picture);
  ASSERT_FALSE(picture.empty() || AllBlack(picture)) << "no thumbnail in " << 3 * kReads << " reads";
  size_t cell = 0, dark = 0;
  for (size_t at = 0; at + 2 < picture.size(); at += 3) {
    if (picture[at] == 0 && picture[at + 1] == 0 && picture[at + 2] == 0) continue;
    ++cell;
    if (picture[at + 1] < 128) ++dark;
  }
  EXPECT_GT(dark * 10, cell) << dark << " dark samples of " << cell;
}

INSTANTIATE_TEST_SUITE_P(Sensors, FirstThumbnail,
                         ::testing::Values(ThumbnailCase{"OV7660", 160, 120}, ThumbnailCase{"OM6802", 176, 144},
                                           ThumbnailCase{"OV7628", 320, 240}, ThumbnailCase{"PO1030xC", 352, 288}),
                         [](const ::testing::TestParamInfo<ThumbnailCase>& info) {
                           return std::string(info.param.sensor);
                         });

}  // namespace
