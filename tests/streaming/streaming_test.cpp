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
#include "imaging/frame_processor.h"
#include "tests/device/device_fixture.h"
#include "tests/device/open_format.h"

namespace {

using devicetest::DeviceTest;
using devicetest::OpenFormat;
using devicetest::OpenFormatFor;

class StreamingTest : public DeviceTest {
 protected:
  // Plugs a streaming camera in, initialises it and opens the first advertised format of the size.
  void Open(const char* sensor, LONG width, LONG height) {
    Plug(sensor, 4);
    OpenPlugged(width, height);
  }
  void OpenPlugged(LONG width, LONG height) {
    camera->EnableVideo();
    camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
    HW_STREAM_DESCRIPTOR descriptor{};
    ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
    const HW_STREAM_INFORMATION& info = descriptor.StreamInfo[0];
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
      const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
      if (range->VideoInfoHeader.bmiHeader.biWidth == width && range->VideoInfoHeader.bmiHeader.biHeight == height) {
        format = OpenFormatFor(*range);
        break;
      }
    }
    ASSERT_EQ(format.header.bmiHeader.biWidth, width);
    ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
  }
  // One read of one frame; the SRB's status.
  NTSTATUS Read(std::vector<uint8_t>* picture, KSSTREAM_HEADER* header = nullptr) {
    host::streamclass::Srb srb(rig->StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig->StreamDevice().Stream();
    srb.SetReadBuffers(1, format.header.bmiHeader.biSizeImage);
    const NTSTATUS status = rig->Send(srb);
    const uint8_t* data = static_cast<const uint8_t*>(srb.Header(0)->Data);
    picture->assign(data, data + srb.Header(0)->DataUsed);
    if (header) *header = *srb.Header(0);
    lastInfo = *srb.FrameInfo(0);
    return status;
  }
  // PSNR of a delivered picture against the frames the camera last sent, sampled as the output
  // window takes them (nearest sample): the unzoomed crop is the frame scaled by r / 128 with
  // r = min(81920 / W, 61440 / H) halved into 1..128, centred. RGB24 is B, G, R with the bottom
  // row first; I420 is compared on its luma, top row first.
  double BestPsnr(const std::vector<uint8_t>& out, bool mirrored = false) {
    const int W = format.header.bmiHeader.biWidth, H = format.header.bmiHeader.biHeight;
    const bool rgb = format.header.bmiHeader.biBitCount == 24;
    int r = std::min(81920 / W, 61440 / H), k = 0;
    while (r > 128) r >>= 1, ++k;
    const int cw = int(((int64_t(W) << k) * r + 127) / 128), ch = int(((int64_t(H) << k) * r + 127) / 128);
    const int cx = (320 - (cw + 1) / 2) & ~1, cy = (240 - (ch + 1) / 2) & ~1;
    double best = 0;
    camera->Video()->WithStream([&](sim::VideoStream& s) {
      for (const sim::SentFrame& f : s.Sent()) {
        const sim::Picture& p = f.picture;
        double se = 0, n = 0;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const int px = std::min(p.width - 1, cx + (mirrored ? W - 1 - x : x) * cw / W);
            const int py = std::min(p.height - 1, cy + y * ch / H);
            const uint8_t* src = p.Pixel(px, py);
            if (rgb) {
              const size_t at = (size_t(H - 1 - y) * W + x) * 3;
              for (int c = 0; c < 3; ++c) {
                const int d = int(out[at + 2 - c]) - src[c];
                se += double(d) * d, n += 1;
              }
            } else {
              const double luma = 0.299 * src[0] + 0.587 * src[1] + 0.114 * src[2];
              const double d = out[size_t(y) * W + x] - luma;
              se += d * d, n += 1;
            }
          }
        best = std::max(best, 10 * std::log10(255.0 * 255.0 * n / std::max(se, 1.0)));
      }
    });
    return best;
  }

  OpenFormat format{};
  KS_FRAME_INFO lastInfo{};
};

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

// A camera with the table-walking exposure control streams the scene too.
TEST_F(StreamingTest, TableControlledCameraDeliversTheScene) {
  Open("PO1030xC", 640, 480);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_GT(BestPsnr(picture), 28.0);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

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

TEST_F(StreamingTest, ReadWhileStoppedIsCancelledAndEmpty) {
  Open("HV7131R", 640, 480);
  std::vector<uint8_t> picture;
  EXPECT_EQ(Read(&picture), STATUS_CANCELLED);
  EXPECT_TRUE(picture.empty());
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
