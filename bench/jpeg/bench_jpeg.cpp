// Decode time of one 640x480 4:2:2 camera frame: JpegDecoder (table set-up, header write,
// entropy decoding, dequantisation, transform into the I420 work plane) against libjpeg-turbo
// doing the same work through its libjpeg API: one decompress object reused, raw data out,
// no fancy upsampling, the fast integer transform, the same I420 rows written into the same
// plane (the chroma rows JpegDecoder does not keep go to a scratch row). TurboJPEG's
// planar decode (accurate transform, 4:2:2 planes) is a second reference. The decoders take
// turns; each one's fastest decode counts. The per-image fixed cost (a one-MCU image) is
// reported apart.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "control/quality_level.h"
#include "imaging/jpeg_decoder.h"
#include "tests/support_jpeg/camera_jpeg.h"

namespace {

using jpegtest::CameraFrame;
using Clock = std::chrono::steady_clock;

constexpr int kPlaneWidth = 1296, kPlaneHeight = 1040;
constexpr int kRepetitions = 25;

struct ErrorTrap {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// libjpeg-turbo set up for JpegDecoder's work, one object for every frame.
class LibjpegDecoder {
 public:
  LibjpegDecoder() {
    cinfo_.err = jpeg_std_error(&trap_.pub);
    trap_.pub.error_exit = OnError;
    trap_.pub.emit_message = OnMessage;
    jpeg_create_decompress(&cinfo_);
  }
  ~LibjpegDecoder() { jpeg_destroy_decompress(&cinfo_); }

  bool Decode(const std::vector<uint8_t>& file, uint8_t* plane) {
    if (setjmp(trap_.jump)) {
      jpeg_abort_decompress(&cinfo_);
      return false;
    }
    jpeg_mem_src(&cinfo_, file.data(), file.size());
    jpeg_read_header(&cinfo_, TRUE);
    cinfo_.raw_data_out = TRUE;
    cinfo_.do_fancy_upsampling = FALSE;
    cinfo_.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo_);
    const int width = int(cinfo_.output_width);
    uint8_t* cb = plane + size_t(kPlaneWidth) * kPlaneHeight;
    uint8_t* cr = cb + size_t(kPlaneWidth / 2) * (kPlaneHeight / 2);
    scratch_.resize(size_t(width));
    static const int kKept[8] = {0, -1, 1, -1, -1, 2, -1, 3};  // block row -> plane row
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const int top = int(cinfo_.output_scanline);
      JSAMPROW yRows[8], cbRows[8], crRows[8];
      for (int i = 0; i < 8; ++i) {
        yRows[i] = plane + size_t(top + i) * kPlaneWidth;
        const size_t at = size_t(top / 2 + kKept[i]) * (kPlaneWidth / 2);
        cbRows[i] = kKept[i] < 0 ? scratch_.data() : cb + at;
        crRows[i] = kKept[i] < 0 ? scratch_.data() : cr + at;
      }
      JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
      jpeg_read_raw_data(&cinfo_, planes, 8);
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

 private:
  jpeg_decompress_struct cinfo_{};
  ErrorTrap trap_{};
  std::vector<uint8_t> scratch_;
};

struct Frame {
  std::string name;
  int width, height;
  const UCHAR* luma;
  const UCHAR* chroma;
  CameraFrame camera;
  std::vector<uint8_t> raw;
};

Frame MakeFrame(const std::string& name, const jpegtest::RgbPicture& p, int level) {
  Frame f{name, p.width, p.height, QualityLumaTable(level), QualityChromaTable(level), {}, {}};
  f.camera = jpegtest::EncodeCameraFrame(p, f.luma, f.chroma);
  f.raw = f.camera.RawBuffer();
  return f;
}

struct Decoders {
  std::unique_ptr<JpegDecoder> orbcam{new JpegDecoder};
  LibjpegDecoder libjpeg;
  tjhandle turbo = tjInitDecompress();
  std::vector<uint8_t> plane = std::vector<uint8_t>(size_t(kPlaneWidth) * kPlaneHeight * 3 / 2);
  std::vector<uint8_t> y = std::vector<uint8_t>(640 * 480), u = y, v = y;
  ~Decoders() { tjDestroy(turbo); }

  bool Orbcam(Frame& f) {
    orbcam->SetLumaQuantTable(f.luma);
    orbcam->SetChromaQuantTable(f.chroma);
    orbcam->Decode(f.raw.data(), plane.data(), LONG(jpegtest::kHeaderRoom + f.camera.scanLength), 1);
    return orbcam->GetStatus()->incomplete == 0;
  }
  bool Libjpeg(Frame& f) { return libjpeg.Decode(f.camera.jpeg, plane.data()); }
  bool Turbo(Frame& f) {
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {f.width, f.width / 2, f.width / 2};
    return tjDecompressToYUVPlanes(turbo, f.camera.jpeg.data(), f.camera.jpeg.size(), planes,
                                   f.width, strides, f.height, 0) == 0;
  }
};

struct Times {
  double orbcam = 1e30, libjpeg = 1e30, turbo = 1e30;
};

template <class F>
double Once(F&& decode) {
  auto start = Clock::now();
  if (!decode()) {
    std::fprintf(stderr, "decode failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

Times Measure(Decoders& d, Frame& f, int repetitions) {
  Times t;
  d.Orbcam(f), d.Libjpeg(f), d.Turbo(f);  // warm the caches and the decoders' state
  for (int i = 0; i < repetitions; ++i) {
    t.orbcam = std::min(t.orbcam, Once([&] { return d.Orbcam(f); }));
    t.libjpeg = std::min(t.libjpeg, Once([&] { return d.Libjpeg(f); }));
    t.turbo = std::min(t.turbo, Once([&] { return d.Turbo(f); }));
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // bench_jpeg [repetitions]: the table. bench_jpeg profile PICTURE LEVEL DECODER COUNT:
  // one decoder (orbcam, libjpeg or turbo, or all in turn: both) on one photograph, COUNT times,
  // for a profiler; prints the fastest decode. One scan decoded over and over lets the branch
  // predictor learn it, so a single decoder runs well under its time in the table (orbcam by
  // about a third), where the other decoders run between its decodes as other frames would.
  const bool profile = argc == 6 && std::string(argv[1]) == "profile";
  const int repetitions = argc == 2 ? std::atoi(argv[1]) : kRepetitions;
  const std::string decoder = profile ? argv[4] : "";
  if ((!profile && argc > 2) || repetitions <= 0 ||
      (profile && (std::atoi(argv[5]) <= 0 || (decoder != "orbcam" && decoder != "libjpeg" &&
                                                decoder != "turbo" && decoder != "both")))) {
    std::fprintf(stderr,
                 "usage: bench_jpeg [REPETITIONS]\n"
                 "       bench_jpeg profile PICTURE LEVEL orbcam|libjpeg|turbo|both COUNT\n");
    return 2;
  }
  Decoders d;
  if (profile) {
    d.orbcam->SetGeometry(640, 480, kPlaneWidth, kPlaneHeight, 0, 0, 640, 480);
    jpegtest::RgbPicture photo = jpegtest::Photo(argv[2]);
    const int level = std::atoi(argv[3]);
    if (photo.width != 640 || level < 0 || level >= kQualityLevelCount) {
      std::fprintf(stderr, "no photograph %s (astronaut, chelsea or coffee) or no level %s (0 to 29)\n",
                   argv[2], argv[3]);
      return 2;
    }
    Frame f = MakeFrame(argv[2], photo, level);
    const std::string& which = decoder;
    if (which == "both") {
      Times t = Measure(d, f, std::atoi(argv[5]));
      std::printf("orbcam %.0f us, libjpeg %.0f us: %.3f\n", t.orbcam, t.libjpeg, t.orbcam / t.libjpeg);
      return 0;
    }
    double fastest = 1e30;
    for (int i = std::atoi(argv[5]); i > 0; --i)
      fastest = std::min(fastest, Once([&] {
        return which == "orbcam" ? d.Orbcam(f) : which == "libjpeg" ? d.Libjpeg(f) : d.Turbo(f);
      }));
    std::printf("fastest %.0f us\n", fastest);
    return 0;
  }
  d.orbcam->SetGeometry(640, 480, kPlaneWidth, kPlaneHeight, 0, 0, 640, 480);

  std::vector<std::pair<std::string, jpegtest::RgbPicture>> pictures = {
      {"natural", jpegtest::SmoothPicture(640, 480)},
      {"detailed", jpegtest::DetailedPicture(640, 480)}};
  for (const char* photo : jpegtest::kPhotoNames) {
    jpegtest::RgbPicture p = jpegtest::Photo(photo);
    if (p.width != 640) {
      std::fprintf(stderr, "photograph %s is missing\n", photo);
      return 1;
    }
    pictures.push_back({std::string("photo-") + photo, std::move(p)});
  }

  // Fixed cost per image: a one-MCU picture through the same set-up.
  {
    Decoders small;
    small.orbcam->SetGeometry(16, 8, kPlaneWidth, kPlaneHeight, 0, 0, 16, 8);
    Frame f = MakeFrame("mcu", jpegtest::SmoothPicture(16, 8), 7);
    Times t = Measure(small, f, repetitions * 4);
    std::printf("Per-image fixed cost (one 16x8 MCU): JpegDecoder %.2f us, libjpeg %.2f us, "
                "TurboJPEG %.2f us\n\n", t.orbcam, t.libjpeg, t.turbo);
  }

  std::printf("JpegDecoder time / libjpeg-turbo time (640x480 4:2:2 camera scan, fastest of %d):\n",
              repetitions);
  std::printf("  %-24s %6s  %-22s %s\n", "picture/level", "ratio", "(us / libjpeg us)",
              "vs TurboJPEG");
  for (auto& [name, picture] : pictures)
    for (int level : {0, 7, 15, 29}) {
      Frame f = MakeFrame(name, picture, level);
      Times t = Measure(d, f, repetitions);
      std::string row = name + "/level" + std::to_string(level);
      std::printf("  %-24s %6.3f  (%5.0f us / %5.0f us)   %.3f (%.0f us)\n", row.c_str(),
                  t.orbcam / t.libjpeg, t.orbcam, t.libjpeg, t.orbcam / t.turbo, t.turbo);
      std::fflush(stdout);
    }
  return 0;
}
