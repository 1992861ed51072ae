// A streaming camera plugged in and a format opened as a capture application does: reads of one
// frame, and the quality of a delivered picture against the frames the camera sent.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/camera_device.h"
#include "core/request_worker.h"
#include "core/stream_formats.h"
#include "tests/device/device_fixture.h"
#include "tests/device/open_format.h"

namespace streamingtest {

using devicetest::DeviceTest;
using devicetest::OpenFormat;
using devicetest::OpenFormatFor;

class StreamingTest : public DeviceTest {
 protected:
  // Whatever a test left running is stopped, closed and uninitialised.
  void TearDown() override {
    if (rig && Device()) {
      EXPECT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
      EXPECT_EQ(rig->CloseStream(), STATUS_SUCCESS);
      EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
    }
    DeviceTest::TearDown();
  }
  // Plugs a streaming camera in, initialises it and opens the first advertised format of the size.
  // With auto exposure and white balance held, every frame the camera sends is the same picture.
  void Open(const char* sensor, LONG width, LONG height, bool holdControl = true) {
    Plug(sensor, 4);
    OpenPlugged(width, height, holdControl);
  }
  // The same for a camera already plugged in (with its registry prepared).
  void OpenPlugged(LONG width, LONG height, bool holdControl = false) {
    camera->EnableVideo();
    camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
    if (holdControl) HoldControl();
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
    if (adjustFormat) adjustFormat(format);
    ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
  }
  // Auto exposure and white balance off, from the next stream start on.
  void HoldControl() {
    DeviceSettings& s = Device()->settings;
    s.AeSettings[0] = s.AwbSettings[0] = 0;
    s.UserSettings[kUserExposureAuto] = s.UserSettings[kUserWhiteBalanceAuto] = 0;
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
  // window takes them (nearest sample): the crop is the frame scaled by (r - zoom) / 128 with
  // r = min(81920 / W, 61440 / H) halved into 1..128, centred. RGB24 is B, G, R with the bottom
  // row first; I420 is compared on its luma, top row first. Mirrored and flipped pictures are
  // compared with the frame reversed left to right and top to bottom.
  double BestPsnr(const std::vector<uint8_t>& out, bool mirrored = false, bool flipped = false, int zoom = 0) {
    const int W = format.header.bmiHeader.biWidth, H = format.header.bmiHeader.biHeight;
    const bool rgb = format.header.bmiHeader.biBitCount == 24;
    int r = std::min(81920 / W, 61440 / H), k = 0;
    while (r > 128) r >>= 1, ++k;
    r -= zoom;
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
            const int py = std::min(p.height - 1, cy + (flipped ? H - 1 - y : y) * ch / H);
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
  // Changes the advertised format as an application may before the open, when set.
  std::function<void(OpenFormat&)> adjustFormat;
  KS_FRAME_INFO lastInfo{};
};

}  // namespace streamingtest
