// FaceTracker::Track per frame (one search step, trained tables, shipped settings) on a frame
// with a face and on one without, next to JpegDecoder::Decode of a 640x480 camera frame, the
// larger part of a frame's path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "control/quality_level.h"
#include "imaging/face_tracker.h"
#include "imaging/jpeg_decoder.h"
#include "tests/support_jpeg/camera_jpeg.h"
#include "tools/facetrain/face_data.h"

namespace {

// Loads the picture, resizes it to 640x480 and writes it into the top-left corner of a zeroed
// plane 1296 bytes wide and 1040 rows tall. If loading fails (width 0), the all-zero plane is
// returned and the benchmark still runs.
std::vector<uint8_t> Plane(const char* name) {
  facedata::Grey g = facedata::LoadPicture(std::string(ORBCAM_SKIMAGE_DATA) + "/" + name);
  std::vector<uint8_t> plane(1296 * 1040, 0);
  if (g.width == 0) return plane;
  g = facedata::Resize(g, 640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      plane[y * 1296 + x] = static_cast<uint8_t>(std::lround(std::clamp(g.At(x, y), 0.0f, 255.0f)));
  return plane;
}

void Track(benchmark::State& state, const char* picture) {
  std::vector<uint8_t> plane = Plane(picture);
  // The settings words are loaded once, before the timed loop.
  ULONG words[kFaceTrackWords] = {2, 10, 0, 0, 20, 40, 238, 6000, 8, 4, 4, 2, 0xFFFFFFFE,
                                  48, 6, 4, 60, 120, 300, 40, 30, 3, 2000, 0, 0, 0};
  FaceTracker* tracker = FaceTracker::Create();
  tracker->LoadSettings(words);
  for (auto _ : state) {
    // SetDetect is called inside the loop, so its cost is counted in each timed frame along with
    // Track.
    tracker->SetDetect(1);
    tracker->Track(plane.data());
    benchmark::DoNotOptimize(tracker->GetResult()->boxFlag);
  }
  // Create returns a raw pointer, which is deleted after the loop.
  delete tracker;
}

void Decode(benchmark::State& state) {
  // The scan is encoded once, at level 7's tables, outside the timing.
  jpegtest::CameraFrame frame = jpegtest::EncodeCameraFrame(
      jpegtest::SmoothPicture(640, 480), QualityLumaTable(7), QualityChromaTable(7));
  std::vector<uint8_t> raw = frame.RawBuffer();
  // Room for a 1296x1040 luma plane plus half that again, 2021760 bytes.
  std::vector<uint8_t> plane(1296 * 1040 * 3 / 2);
  std::unique_ptr<JpegDecoder> decoder(new JpegDecoder);
  decoder->SetGeometry(640, 480, 1296, 1040, 0, 0, 640, 480);
  for (auto _ : state) {
    // The quantisation tables are set on every iteration, so their cost is included in each decode
    // time.
    decoder->SetLumaQuantTable(QualityLumaTable(7));
    decoder->SetChromaQuantTable(QualityChromaTable(7));
    // The length passed is the header room plus the scan length.
    decoder->Decode(raw.data(), plane.data(), LONG(jpegtest::kHeaderRoom + frame.scanLength), 1);
    benchmark::DoNotOptimize(plane.data());
  }
}

}  // namespace

// Registers the three benchmarks with microsecond units, then Initialize reads benchmark flags
// from the command line before RunSpecifiedBenchmarks runs those selected.
int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("face_track/astronaut", Track, "astronaut.png")->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("face_track/coffee", Track, "coffee.png")->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("jpeg_decode/640x480", Decode)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
