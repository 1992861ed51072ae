// A capture application's road through the driver: open a format, run, read frames, stop and
// close, with the simulated camera sending the scene. Pictures are compared with what the
// camera rendered, in the orientation Windows gives each format: RGB24 bottom row first, I420
// top row first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "control/image_controller.h"
#include "core/camera_device.h"
#include "core/request_worker.h"
#include "core/stream_formats.h"
#include "imaging/effects_engine.h"
#include "imaging/frame_processor.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

// Only RGB24 formats can be opened (the I420 records are never advertised).
struct SizeCase {
  LONG width, height;
  double psnr;  // lower bound: JPEG loss at the start level, plus resampling for the small sizes
};

class StreamingSizes : public StreamingTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StreamingSizes, ReadsDeliverTheScene) {
  const SizeCase c = GetParam();
  Open("HV7131R", c.width, c.height);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  KSSTREAM_HEADER header{};
  LONGLONG lastNumber = -1;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Read(&picture, &header), STATUS_SUCCESS);
    ASSERT_EQ(header.DataUsed, format.header.bmiHeader.biSizeImage);
    EXPECT_GT(lastInfo.PictureNumber, lastNumber);
    lastNumber = lastInfo.PictureNumber;
  }
  const double psnr = BestPsnr(picture);
  EXPECT_GT(psnr, c.psnr) << c.width << "x" << c.height;
  RecordProperty("psnr", std::to_string(psnr));
  ASSERT_EQ(rig->SetStreamState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(Read(&picture, &header), STATUS_SUCCESS);
  EXPECT_GT(BestPsnr(picture), c.psnr);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamingSizes,
                         ::testing::Values(SizeCase{640, 480, 28.0}, SizeCase{320, 240, 20.0},
                                           SizeCase{160, 120, 16.0}, SizeCase{176, 144, 16.0},
                                           SizeCase{352, 288, 16.0}));

// Each of these sensors streams the scene through its own class and control step.
class StreamingSensors : public StreamingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamingSensors, ReadsDeliverTheScene) {
  Open(GetParam(), 640, 480);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  KSSTREAM_HEADER header{};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(Read(&picture, &header), STATUS_SUCCESS);
    ASSERT_EQ(header.DataUsed, format.header.bmiHeader.biSizeImage);
  }
  EXPECT_GT(BestPsnr(picture), 28.0) << GetParam();
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Sensors, StreamingSensors, ::testing::Values("OV7648", "OV7630", "OV7628", "OV7660", "PO1030xC",
                                                               "PO2030N", "S5K53BEB", "IGT99268", "OM6802",
                                                               "MT9V111", "GC0305"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Mi0360, StreamingSensors, ::testing::Values("MI0360", "MI0360B"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The defect repair of the table-controlled camera follows its exposure, not the step size its
// auto exposure asks: below the threshold (longer than any row of its tables) it stays off.
TEST_F(StreamingTest, TableControlledCameraRepairsDefectsByExposure) {
  Plug("PO1030xC", 4);
  const std::string defaults = std::string(devicetest::kClassKey) + "\\DefaultSettings\\PO1030xC";
  HostRegistry::SetDword(defaults, "Defect0000", 1);  // repair 640-wide crops
  HostRegistry::SetDword(defaults, "Defect0001", 50);  // above 50 (flicker frequency x seconds)
  OpenPlugged(640, 480);
  camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::Uniform(8, 8, 8)); });
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  const ImageController* controller = Device()->imageController;
  ASSERT_GT(controller->ExposureTableIndex(), 1);  // the dark scene asked for longer exposures
  EXPECT_LT(controller->TableExposureSeconds() * 100, 50);
  EXPECT_EQ(Device()->frameProcessor->GetDefectControl()->mode, 0);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// Choosing no effect between two runs of the demonstration resets its cycle: it starts again at
// its first code (the picture unchanged), not where it left off.
TEST_F(StreamingTest, NoEffectBetweenTwoDemonstrationsRestartsTheCycle) {
  ResetEffectsEngine();
  Open("HV7131R", 160, 120);
  ULONG& effect = Device()->settings.UserSettings[kUserEffect];
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  // Old photo (the cycle's second code) fades the bottom picture row, the first in the buffer,
  // to white, which its curves make (248, 253, 253); the scene's own bottom row is not that.
  auto bottomRowFaded = [&] {
    for (int x = 0; x < 160; ++x)
      if (picture[x * 3] != 248 || picture[x * 3 + 1] != 253 || picture[x * 3 + 2] != 253) return false;
    return true;
  };
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);  // the first read delivers with no effect
  ASSERT_FALSE(bottomRowFaded());
  effect = kEffectDemonstration;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  // The engine's RGB24 cycle is driver-wide: the rest of its code-0 frames are stepped here.
  std::vector<uint8_t> small(16 * 12 * 3);
  for (int i = 0; i < 90; ++i) ApplyEffectRgb24(small.data(), 16, 12, kEffectDemonstration);
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ASSERT_TRUE(bottomRowFaded());  // 90 frames of code 0, then old photo
  effect = kEffectNone;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_FALSE(bottomRowFaded());
  effect = kEffectDemonstration;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
    EXPECT_FALSE(bottomRowFaded()) << "demonstration frame " << i + 1 << " after the reset";
  }
  ResetEffectsEngine();
}

TEST_F(StreamingTest, ReadWhileStoppedIsCancelledAndEmpty) {
  Open("HV7131R", 640, 480);
  std::vector<uint8_t> picture;
  EXPECT_EQ(Read(&picture), STATUS_CANCELLED);
  EXPECT_TRUE(picture.empty());
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
