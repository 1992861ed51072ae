// Face tracking through the read path: a simulated camera looks at a photograph with a face;
// with tracking in zoom mode the zoom rises and the pan moves towards the face, and with the face
// gone the zoom returns to 0.
#include <gtest/gtest.h>

#include <string>

#include "core/camera_device.h"
#include "core/stream_formats.h"
#include "sim/video/scene.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

// The photograph (512 x 512, face near (225, 125)) at 480 x 480 in the middle of a grey frame.
sim::Picture FacePicture() {
  sim::Picture photo, out;
  std::string error;
  EXPECT_TRUE(sim::LoadPicture(std::string(ORBCAM_SKIMAGE_DATA) + "/astronaut.png", &photo, &error)) << error;
  out.width = 640;
  out.height = 480;
  out.rgb.assign(size_t(640) * 480 * 3, 110);
  for (int y = 0; y < 480 && photo.width > 0; ++y)
    for (int x = 0; x < 480; ++x) {
      const uint8_t* in = photo.Pixel(x * photo.width / 480, y * photo.height / 480);
      std::copy(in, in + 3, &out.rgb[(size_t(y) * 640 + 80 + x) * 3]);
    }
  return out;
}

TEST_F(StreamingTest, TrackingZoomsToTheFaceAndBackWhenItLeaves) {
  Open("HV7131R", 640, 480, false);
  camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::FromPicture(FacePicture())); });
  Device()->settings.FaceTrackSettings[0] = 2;  // track and zoom
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  LONG bestZoom = 0;
  for (int i = 0; i < 400 && bestZoom < 20; ++i) {
    ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
    bestZoom = std::max(bestZoom, Device()->zoomFactor);
  }
  EXPECT_GE(bestZoom, 20);
  // The face lies left of the centre (x about 291 of 640): the window pans left.
  EXPECT_LT(Device()->panX, 0);

  camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::Uniform(110, 110, 110)); });
  for (int i = 0; i < 600 && Device()->zoomFactor > 0; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_EQ(Device()->zoomFactor, 0);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
