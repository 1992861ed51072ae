// A capture application's road through the driver: open a format, run, read frames, stop and
// close, with the simulated camera sending the scene. Pictures are compared with what the
// camera rendered, in the orientation Windows gives each format: RGB24 bottom row first, I420
// top row first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "control/image_controller.h"
#include "core/camera_device.h"
#include "core/request_worker.h"
#include "core/stream_formats.h"
#include "imaging/effects_engine.h"
#include "imaging/frame_processor.h"
#include "host/registry/file_store.h"
#include "tests/effects/effect_codes.h"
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

// The user's frame file (effect 254) when it cannot be opened: the driver opens it for reading
// and shares nothing, so a frame editor that holds it open, even only to read it, keeps it
// closed; a directory or a missing folder is no file either. At stream start the effect is then
// turned off; the frame-file property item fails, keeps effect 254 and nothing is drawn. Once
// the file is free it loads and covers the picture.
enum class FrameFileBlock { kEditorHoldsExclusively, kEditorReads, kDirectory, kMissingFolder };

class FrameFileNotOpened : public StreamingTest, public ::testing::WithParamInterface<FrameFileBlock> {
 protected:
  void TearDown() override {
    HostFiles::Reset();
    StreamingTest::TearDown();
    ResetEffectsEngine();
  }
  // The frame-file property item with an ANSI path behind "\DosDevices\".
  NTSTATUS SetFrameFile(const char* path) {
    static const GUID kUserSettings = {0x3C9E1F47, 0x8B25, 0x4D6A, {0x9F, 0x03, 0xB2, 0x7E, 0x51, 0xC0, 0xD8, 0x4A}};
    struct {
      KSPROPERTY property;
      char path[264];
    } request{}, data{};
    request.property.Set = kUserSettings;
    request.property.Id = 36;
    request.property.Flags = KSPROPERTY_TYPE_SET;
    data = request;
    std::strcpy(data.path, path);
    ULONG returned = 0;
    return rig->StreamDevice().Property(false, &request, sizeof request, &data, sizeof data, &returned);
  }
  static bool AllGreen(const std::vector<uint8_t>& picture) {
    for (size_t i = 0; i + 2 < picture.size(); i += 3)
      if (picture[i] != 0 || picture[i + 1] != 255 || picture[i + 2] != 0) return false;
    return true;
  }
};

TEST_P(FrameFileNotOpened, StreamStartTurnsTheEffectOffAndThePropertyItemFails) {
  const FrameFileBlock block = GetParam();
  // A flat green 64x48 frame file: B, G, R rows from offset 54.
  std::vector<uint8_t> bmp(54 + 64 * 48 * 3);
  auto put = [&](size_t at, ULONG v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B', bmp[1] = 'M';
  put(2, ULONG(bmp.size()));
  put(10, 54), put(14, 40), put(18, 64), put(22, 48);
  bmp[26] = 1, bmp[28] = 24;
  for (size_t i = 54; i < bmp.size(); i += 3) bmp[i + 1] = 255;
  const char* ansi = block == FrameFileBlock::kMissingFolder ? "C:\\frames\\frame.bmp" : "C:\\frame.bmp";
  const std::string path = std::string("\\DosDevices\\") + ansi;
  uint64_t hold = 0;
  switch (block) {
    case FrameFileBlock::kEditorHoldsExclusively:
    case FrameFileBlock::kEditorReads:
      HostFiles::SetFile(path, bmp);
      ASSERT_EQ(HostFiles::Hold(path,
                                block == FrameFileBlock::kEditorReads ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                block == FrameFileBlock::kEditorReads ? FILE_SHARE_READ : 0, &hold),
                STATUS_SUCCESS);
      break;
    case FrameFileBlock::kDirectory:
      ASSERT_TRUE(HostFiles::MakeDirectory(path));
      break;
    case FrameFileBlock::kMissingFolder:
      break;
  }
  ResetEffectsEngine();
  Open("HV7131R", 160, 120);
  for (size_t i = 0; i <= path.size(); ++i) Device()->settings.frameFilePath[i] = WCHAR(path.c_str()[i]);
  ULONG& effect = Device()->settings.UserSettings[kUserEffect];
  effect = effect_code::kFrameFile;
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(effect, effect_code::kNone) << "a frame file that does not load turns the effect off at stream start";
  std::vector<uint8_t> picture;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_FALSE(AllGreen(picture));

  EXPECT_EQ(SetFrameFile(ansi), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(effect, effect_code::kFrameFile);
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_FALSE(AllGreen(picture)) << "nothing is drawn without a loaded file";

  switch (block) {
    case FrameFileBlock::kEditorHoldsExclusively:
    case FrameFileBlock::kEditorReads:
      HostFiles::Release(hold);
      break;
    case FrameFileBlock::kDirectory:
      HostFiles::Reset();
      [[fallthrough]];
    case FrameFileBlock::kMissingFolder:
      HostFiles::SetFile(path, bmp);
      break;
  }
  EXPECT_EQ(SetFrameFile(ansi), STATUS_SUCCESS);
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_TRUE(AllGreen(picture)) << "the loaded file covers the picture";
}

INSTANTIATE_TEST_SUITE_P(Blocks, FrameFileNotOpened,
                         ::testing::Values(FrameFileBlock::kEditorHoldsExclusively, FrameFileBlock::kEditorReads,
                                           FrameFileBlock::kDirectory, FrameFileBlock::kMissingFolder));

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
  effect = effect_code::kDemonstration;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  // The engine's RGB24 cycle is driver-wide: the rest of its code-0 frames are stepped here.
  std::vector<uint8_t> small(16 * 12 * 3);
  for (int i = 0; i < 90; ++i) ApplyEffectRgb24(small.data(), 16, 12, effect_code::kDemonstration);
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ASSERT_TRUE(bottomRowFaded());  // 90 frames of code 0, then old photo
  effect = effect_code::kNone;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_FALSE(bottomRowFaded());
  effect = effect_code::kDemonstration;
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
