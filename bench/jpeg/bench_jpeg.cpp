// Decode time of one 640x480 4:2:2 camera frame: JpegDecoder (header write, table set-up,
// entropy decoding, dequantisation, transform into the I420 work plane) against libjpeg-turbo
// (tjDecompressToYUVPlanes: the same work into planar YUV). Prints the ratio per case.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/quality_level.h"
#include "imaging/jpeg_decoder.h"
#include "tests/support_jpeg/camera_jpeg.h"

namespace {

using jpegtest::CameraFrame;

struct Case {
  const char* picture;
  int level;
};
const Case kCases[] = {{"natural", 0},  {"natural", 7},  {"natural", 29},
                       {"detailed", 0}, {"detailed", 7}, {"detailed", 29}};

CameraFrame MakeFrame(const Case& c) {
  jpegtest::RgbPicture p = std::string(c.picture) == "natural"
                               ? jpegtest::SmoothPicture(640, 480)
                               : jpegtest::DetailedPicture(640, 480);
  return jpegtest::EncodeCameraFrame(p, QualityLumaTable(c.level), QualityChromaTable(c.level));
}

void DecodeOrbcam(benchmark::State& state, Case c) {
  CameraFrame frame = MakeFrame(c);
  std::vector<uint8_t> raw = frame.RawBuffer();
  std::vector<uint8_t> plane(1296 * 1040 * 3 / 2);
  std::unique_ptr<JpegDecoder> decoder(new JpegDecoder);
  decoder->SetGeometry(640, 480, 1296, 1040, 0, 0, 640, 480);
  const LONG length = LONG(jpegtest::kHeaderRoom + frame.scanLength);
  for (auto _ : state) {
    decoder->SetLumaQuantTable(QualityLumaTable(c.level));
    decoder->SetChromaQuantTable(QualityChromaTable(c.level));
    decoder->Decode(raw.data(), plane.data(), length, 1);
    benchmark::DoNotOptimize(plane.data());
  }
  if (decoder->GetStatus()->incomplete) state.SkipWithError("decode incomplete");
  state.counters["scan_bytes"] = double(frame.scanLength);
}

void DecodeTurbo(benchmark::State& state, Case c) {
  CameraFrame frame = MakeFrame(c);
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> y(640 * 480), u(320 * 480), v(320 * 480);
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {640, 320, 320};
  for (auto _ : state) {
    int rc = tjDecompressToYUVPlanes(tj, frame.jpeg.data(), frame.jpeg.size(), planes, 640, strides,
                                     480, 0);
    if (rc != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(y.data());
  }
  tjDestroy(tj);
}

// Keeps each benchmark's fastest repetition (the machine may be busy with other work) to
// print the ratios at the end; a single run counts as its own fastest.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        times[r.run_name.str()] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && !times.count(r.run_name.str()))
        times[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    std::string name = std::string(c.picture) + "/level" + std::to_string(c.level);
    for (auto* b : {benchmark::RegisterBenchmark(("orbcam/" + name).c_str(), DecodeOrbcam, c),
                    benchmark::RegisterBenchmark(("turbojpeg/" + name).c_str(), DecodeTurbo, c)})
      b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
  }
  // Without arguments: five repetitions of each, interleaved, and the fastest of each compared.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (argc == 1) args.insert(args.end(), {repetitions, interleave, aggregates});
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nJpegDecoder time / libjpeg-turbo time (640x480 4:2:2 camera scan):\n");
  for (const Case& c : kCases) {
    std::string name = std::string(c.picture) + "/level" + std::to_string(c.level);
    auto a = reporter.times.find("orbcam/" + name), b = reporter.times.find("turbojpeg/" + name);
    if (a != reporter.times.end() && b != reporter.times.end())
      std::printf("  %-18s %.3f  (%.0f us / %.0f us)\n", name.c_str(), a->second / b->second,
                  a->second, b->second);
  }
  benchmark::Shutdown();
  return 0;
}
