// Time of the frame path, from a camera scan to the picture a read returns, against
// libjpeg-turbo (and libyuv) making the same picture from the same scan.
//  1. 640x480 RGB24: FrameProcessor (decode, defect repair, face-track pass, conversion with
//     mirror) against tjDecompress2 to BGR, with its default flags and with the fast transform
//     and plain upsampling (the work our decoder does).
//  2. 2304x1728 RGB24, the largest format: FrameProcessor (decode of the zoom window, the
//     ZoomScaler's enlargement, conversion) against TurboJPEG's planar decode, libyuv's
//     bilinear ScalePlane of the same window (4:2:2 chroma scaled straight to 4:2:0 size) and
//     J420ToRGB24.
// Scans are photographs through the simulated camera, encoded at the quality levels' tables.
// The contenders take turns; each one's fastest run counts. A FrameProcessor call converts the
// frame taken by the call before and decodes the new one: in a stream, one call per frame.
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/quality_level.h"
#include "imaging/frame_processor.h"
#include "tests/support_jpeg/camera_jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRepetitions = 25;
constexpr int kFrameWidth = 640, kFrameHeight = 480;
constexpr LONG kStatisticsFooter = 56;

// The window and plane SetZoomWindow chooses for 2304x1728 (no zoom step, no pan): the crop
// (4, 2) 630x473 enlarged by 128 / 35 into a 2320x1744 plane.
struct Window {
  LONG planeWidth, planeHeight, cropX, cropY, cropWidth, cropHeight, outWidth, outHeight, zoom;
};
constexpr Window kFullFrame = {1296, 1040, 0, 0, 640, 480, 640, 480, 128};
constexpr Window kLargest = {2320, 1744, 4, 2, 630, 473, 2304, 1728, 35};

// Defect repair as the tuner switches it on above the exposure threshold (the default
// settings' start limits).
constexpr LONG kDefectMode = 3, kDefectLumaLimit = 0x30, kDefectChromaLimit = 0x40;

struct Scan {
  std::string name;
  int level;
  jpegtest::CameraFrame camera;
  std::vector<uint8_t> raw;
};

Scan MakeScan(const std::string& name, const jpegtest::RgbPicture& p, int level) {
  Scan s{name, level, jpegtest::EncodeCameraFrame(p, QualityLumaTable(level), QualityChromaTable(level)), {}};
  s.raw = s.camera.RawBuffer();
  return s;
}

// One FrameProcessor with its slot, work and output buffers, as the read path drives it.
class Processor {
 public:
  Processor(const Window& w, bool mirror) : window_(w) {
    bank_.Reset();
    const ULONG shell[kShellSettingCount] = {0, ULONG(mirror), 0, 1, 0};
    fp_->LoadSettings(shell);
    if (!fp_->SetGeometry(kFrameWidth, kFrameHeight, w.planeWidth, w.planeHeight, w.cropX, w.cropY,
                          w.cropWidth, w.cropHeight, w.outWidth, w.outHeight, 0, w.zoom, 0)) {
      std::fprintf(stderr, "geometry refused\n");
      std::exit(1);
    }
    DefectControl* defects = fp_->GetDefectControl();
    defects->mode = kDefectMode;
    defects->lumaLimit = kDefectLumaLimit;
    defects->chromaLimit = kDefectChromaLimit;
  }
  void Load(Scan& s) {
    scan_ = &s;
    bank_.Reset();
    bank_.Record(0, s.level);
    std::fill(std::begin(stats_->words), std::end(stats_->words), 0);
  }
  bool Run() {
    const LONG length = LONG(scan_->camera.scanLength) + 2 * kStatisticsFooter + 2;
    fp_->SetFrameBuffers(length, scan_->raw.data(), work_.data(), out_.data(), &bank_);
    return fp_->ProcessFrame(0) && fp_->GetDecoderStatus()->incomplete == 0;
  }

 private:
  Window window_;
  std::unique_ptr<FrameStatistics> stats_{FrameStatistics::Create()};
  std::unique_ptr<FrameProcessor> fp_{FrameProcessor::Create(stats_.get())};
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kFrameWorkBufferBytes);
  std::vector<uint8_t> out_ = std::vector<uint8_t>(size_t(window_.outWidth) * window_.outHeight * 3);
  QuantTableBank bank_{};
  Scan* scan_ = nullptr;
};

// libjpeg-turbo's whole-frame decode to BGR.
class TurboBgr {
 public:
  explicit TurboBgr(int flags) : flags_(flags) {}
  ~TurboBgr() { tjDestroy(handle_); }
  bool Run(const Scan& s) {
    const std::vector<uint8_t>& jpeg = s.camera.jpeg;
    return tjDecompress2(handle_, jpeg.data(), jpeg.size(), bgr_.data(), kFrameWidth, 0,
                         kFrameHeight, TJPF_BGR, flags_) == 0;
  }

 private:
  int flags_;
  tjhandle handle_ = tjInitDecompress();
  std::vector<uint8_t> bgr_ = std::vector<uint8_t>(kFrameWidth * kFrameHeight * 3);
};

// TurboJPEG's planar decode, then libyuv enlarges the window and converts it to RGB24.
class TurboYuvZoom {
 public:
  explicit TurboYuvZoom(int flags) : flags_(flags) {}
  ~TurboYuvZoom() { tjDestroy(handle_); }
  bool Run(const Scan& s) {
    const Window& w = kLargest;
    const int cw = kFrameWidth / 2;  // 4:2:2 chroma: half width, every row
    unsigned char* planes[3] = {y_.data(), u_.data(), v_.data()};
    int strides[3] = {kFrameWidth, cw, cw};
    const std::vector<uint8_t>& jpeg = s.camera.jpeg;
    if (tjDecompressToYUVPlanes(handle_, jpeg.data(), jpeg.size(), planes, kFrameWidth, strides,
                                kFrameHeight, flags_) != 0)
      return false;
    const int ow = int(w.outWidth), oh = int(w.outHeight);
    libyuv::ScalePlane(y_.data() + w.cropY * kFrameWidth + w.cropX, kFrameWidth, int(w.cropWidth),
                       int(w.cropHeight), zy_.data(), ow, ow, oh, libyuv::kFilterBilinear);
    const size_t chromaOrigin = size_t(w.cropY) * cw + w.cropX / 2;
    libyuv::ScalePlane(u_.data() + chromaOrigin, cw, int(w.cropWidth / 2), int(w.cropHeight), zu_.data(),
                       ow / 2, ow / 2, oh / 2, libyuv::kFilterBilinear);
    libyuv::ScalePlane(v_.data() + chromaOrigin, cw, int(w.cropWidth / 2), int(w.cropHeight), zv_.data(),
                       ow / 2, ow / 2, oh / 2, libyuv::kFilterBilinear);
    return libyuv::J420ToRGB24(zy_.data(), ow, zu_.data(), ow / 2, zv_.data(), ow / 2, rgb_.data(), ow * 3,
                               ow, oh) == 0;
  }

 private:
  int flags_;
  tjhandle handle_ = tjInitDecompress();
  std::vector<uint8_t> y_ = std::vector<uint8_t>(kFrameWidth * kFrameHeight);
  std::vector<uint8_t> u_ = std::vector<uint8_t>(kFrameWidth / 2 * kFrameHeight), v_ = u_;
  size_t outPixels_ = size_t(kLargest.outWidth) * kLargest.outHeight;
  std::vector<uint8_t> zy_ = std::vector<uint8_t>(outPixels_);
  std::vector<uint8_t> zu_ = std::vector<uint8_t>(outPixels_ / 4), zv_ = zu_;
  std::vector<uint8_t> rgb_ = std::vector<uint8_t>(outPixels_ * 3);
};

template <class F>
double Once(F&& run) {
  const auto start = Clock::now();
  if (!run()) {
    std::fprintf(stderr, "a frame failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Fastest time of each contender, taking turns.
template <size_t N, class F>
std::vector<double> Fastest(const F (&runs)[N], int repetitions) {
  std::vector<double> best(N, 1e30);
  for (const F& run : runs) Once(run);  // warm caches and state
  for (int i = 0; i < repetitions; ++i)
    for (size_t k = 0; k < N; ++k) best[k] = std::min(best[k], Once(runs[k]));
  return best;
}

using Run = std::function<bool()>;

// One table: our frame path against a reference with two flag sets, per scan.
template <class Reference>
void Table(const char* title, const char* fastColumn, const Window& window, bool mirror,
           std::vector<Scan>& scans, int repetitions, int fastFlags) {
  Processor ours(window, mirror);
  Reference plain(0), fast(fastFlags);
  std::printf("%s, fastest of %d:\n", title, repetitions);
  std::printf("  %-24s %7s %9s   %-14s %s\n", "picture/level", "ratio", "ours us", "default us", fastColumn);
  for (Scan& s : scans) {
    ours.Load(s);
    const Run runs[3] = {[&] { return ours.Run(); }, [&] { return plain.Run(s); },
                         [&] { return fast.Run(s); }};
    const std::vector<double> t = Fastest(runs, repetitions);
    const std::string row = s.name + "/level" + std::to_string(s.level);
    std::printf("  %-24s %7.3f %9.0f   %-14.0f %.3f (%.0f)\n", row.c_str(), t[0] / t[1], t[0], t[1],
                t[0] / t[2], t[2]);
    std::fflush(stdout);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // bench_frame [repetitions]: both tables. bench_frame profile full|zoom PHOTO LEVEL COUNT: our
  // frame path alone, COUNT frames, for a profiler; prints the fastest.
  const bool profile = argc == 6 && std::string(argv[1]) == "profile";
  const int repetitions = argc == 2 ? std::atoi(argv[1]) : kRepetitions;
  if (profile) {
    Scan s = MakeScan(argv[3], jpegtest::Photo(argv[3]), std::atoi(argv[4]));
    const bool full = std::string(argv[2]) == "full";
    Processor ours(full ? kFullFrame : kLargest, full);
    ours.Load(s);
    double fastest = 1e30;
    for (int i = std::atoi(argv[5]); i > 0; --i) fastest = std::min(fastest, Once([&] { return ours.Run(); }));
    std::printf("fastest %.0f us\n", fastest);
    return 0;
  }
  std::vector<Scan> scans;
  for (const char* photo : jpegtest::kPhotoNames) {
    const jpegtest::RgbPicture p = jpegtest::Photo(photo);
    if (p.width != kFrameWidth) {
      std::fprintf(stderr, "photograph %s is missing\n", photo);
      return 1;
    }
    for (int level : {0, 7, 29}) scans.push_back(MakeScan(std::string("photo-") + photo, p, level));
  }
  Table<TurboBgr>("640x480 RGB24 frame path (decode, defect repair, conversion, mirror) / tjDecompress2 to BGR",
                   "fast-flags ratio (us)", kFullFrame, true, scans, repetitions,
                   TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
  Table<TurboYuvZoom>("2304x1728 RGB24 zoomed picture (decode, ZoomScaler, conversion) / TurboJPEG planar "
                      "decode + libyuv ScalePlane bilinear + J420ToRGB24",
                      "fast-DCT ratio (us)", kLargest, false, scans, repetitions, TJFLAG_FASTDCT);
  return 0;
}
