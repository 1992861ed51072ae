#include "apps/capture/capture_session.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "apps/capture/png_file.h"
#include "control/image_controller.h"
#include "core/camera_device.h"
#include "host/kernel/host_kernel.h"

namespace capture {

namespace {

struct OpenFormat {
  KSDATAFORMAT format;
  KS_VIDEOINFOHEADER header;
};

const KS_DATARANGE_VIDEO* FindRange(const HW_STREAM_INFORMATION& info, int width, int height) {
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
    if (range->VideoInfoHeader.bmiHeader.biWidth == width && range->VideoInfoHeader.bmiHeader.biHeight == height)
      return range;
  }
  return nullptr;
}

// A delivered RGB24 frame (B, G, R, bottom row first) as R, G, B rows top first.
std::vector<uint8_t> ToRgbTopDown(const uint8_t* bgr, int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bgr + static_cast<size_t>(height - 1 - y) * width * 3;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return rgb;
}

}  // namespace

int CaptureFrames(CameraRig& rig, const HW_STREAM_INFORMATION& info, const Options& options,
                  const std::function<bool()>& beforeFrame) {
  const KS_DATARANGE_VIDEO* range = FindRange(info, options.width, options.height);
  if (!range) {
    std::fprintf(stderr, "orbcam-capture: no advertised format of %dx%d\n", options.width, options.height);
    return 2;
  }
  if (!options.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec) {
      std::fprintf(stderr, "orbcam-capture: cannot create %s: %s\n", options.outDir.c_str(), ec.message().c_str());
      return 1;
    }
  }
  OpenFormat open{};
  open.format = range->DataRange;
  open.format.FormatSize = sizeof(open);
  open.header = range->VideoInfoHeader;
  const KS_BITMAPINFOHEADER& bmi = open.header.bmiHeader;
  NTSTATUS status = rig.OpenStream(&open.format);
  if (NT_SUCCESS(status)) status = rig.SetStreamState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "orbcam-capture: the stream did not start (status 0x%08X)\n", static_cast<unsigned>(status));
    rig.CloseStream();
    return 1;
  }

  const LONGLONG start = host::kernel::Now();
  int read = 0, written = 0, empty = 0, result = 0;
  LONGLONG drops = 0;
  for (int i = 0; i < options.frames; ++i) {
    if (beforeFrame && i == options.propertiesAtFrame && !beforeFrame()) {
      result = 1;
      break;
    }
    host::streamclass::Srb srb(rig.StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig.StreamDevice().Stream();
    srb.SetReadBuffers(1, bmi.biSizeImage);
    status = rig.Send(srb);
    if (!NT_SUCCESS(status)) {
      std::fprintf(stderr, "\norbcam-capture: read %d failed (status 0x%08X)\n", i, static_cast<unsigned>(status));
      result = 1;
      break;
    }
    const PKSSTREAM_HEADER header = srb.Header(0);
    drops = srb.FrameInfo(0)->DropCount;
    if (header->DataUsed == 0) {
      ++empty;
    } else {
      ++read;
      if (!options.outDir.empty() && i % options.every == 0) {
        char name[32];
        std::snprintf(name, sizeof(name), "frame-%05d.png", i);
        std::string error;
        const auto rgb = ToRgbTopDown(static_cast<const uint8_t*>(header->Data), bmi.biWidth, bmi.biHeight);
        if (!WritePng(options.outDir + "/" + name, bmi.biWidth, bmi.biHeight, rgb, &error)) {
          std::fprintf(stderr, "\norbcam-capture: %s\n", error.c_str());
          result = 1;
          break;
        }
        ++written;
      }
    }
    const double seconds = (host::kernel::Now() - start) / 1e7;
    std::fprintf(stderr, "\rframes %d/%d  %.1f fps  drops %lld", i + 1, options.frames,
                 seconds > 0 ? (i + 1) / seconds : 0.0, static_cast<long long>(drops));
  }
  std::fprintf(stderr, "\n");
  CameraDevice* device = rig.Device();
  if (device && device->imageController) {
    const FrameControlState& state = device->imageController->ControlState();
    const QuantTableBank& bank = device->imageController->QuantBank();
    std::printf("camera: exposure %u, gain %.2f, frame rate %.1f, quality level %d\n", state.exposure, state.gain,
                state.frameRate, static_cast<int>(bank.level[bank.currentBank & 1]));
  }
  rig.SetStreamState(KSSTATE_STOP);
  rig.CloseStream();
  std::printf("captured %d frames of %dx%d (%d empty, %lld dropped)%s%s\n", read, bmi.biWidth, bmi.biHeight, empty,
              static_cast<long long>(drops), written ? ", written to " : "", written ? options.outDir.c_str() : "");
  return result;
}

}  // namespace capture
