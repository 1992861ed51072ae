// Each effect code on a 640x480 frame, against copying the same frame once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/effects_engine.h"

namespace {

// The frame size every effect benchmark uses; an RGB24 row is kW * 3 = 1920 bytes.
constexpr int kW = 640, kH = 480;

// Builds a fixed, repeatable byte pattern rather than loading a picture: i * 7, plus 3 for each
// 1920-byte row, XORed with i >> 9, truncated to a byte, so each run and each effect sees
// identical input.
std::vector<uint8_t> Scene(size_t bytes) {
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i < bytes; ++i) frame[i] = uint8_t((i * 7 + (i / 1920) * 3) ^ (i >> 9));
  return frame;
}

// The baseline: one memcpy of the frame per iteration, the same copy each effect benchmark pays to
// restore its frame.
void PlainCopy(benchmark::State& state, size_t bytes) {
  const std::vector<uint8_t> source = Scene(bytes);
  std::vector<uint8_t> frame(bytes);
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), bytes);
    benchmark::DoNotOptimize(frame.data());
  }
}

// The frame is restored before every call so that each effect sees the same picture; the
// restore is the plain copy measured beside it.
void Rgb24Effect(benchmark::State& state, ULONG code) {
  const std::vector<uint8_t> source = Scene(kW * kH * 3);
  std::vector<uint8_t> frame(source.size());
  // Called once before the timed loop, so its cost is kept out of every measurement.
  ResetEffectsEngine();
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), frame.size());
    ApplyEffectRgb24(frame.data(), kW, kH, code);
    benchmark::DoNotOptimize(frame.data());
  }
}

void I420Effect(benchmark::State& state, ULONG code) {
  // 640 * 480 * 3 / 2 = 460800 bytes: a full-size luma plane plus two quarter-size chroma planes.
  const std::vector<uint8_t> source = Scene(kW * kH * 3 / 2);
  std::vector<uint8_t> frame(source.size());
  ResetEffectsEngine();
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), frame.size());
    ApplyEffectI420(frame.data(), kW, kW, kH, kH, code);
    benchmark::DoNotOptimize(frame.data());
  }
}

// Runs during static initialisation, so every benchmark is registered before BENCHMARK_MAIN's main
// starts; the int exists only to force the call. RGB24 gets codes 1 to 26 and 48, I420 only the
// seven listed codes.
const int kRegistered = [] {
  benchmark::RegisterBenchmark("copy/rgb24_640x480", PlainCopy, size_t(kW * kH * 3));
  for (ULONG code = 1; code <= 26; ++code)
    benchmark::RegisterBenchmark(("rgb24_640x480/effect_" + std::to_string(code)).c_str(), Rgb24Effect, code);
  benchmark::RegisterBenchmark("rgb24_640x480/effect_48", Rgb24Effect, ULONG(48));
  benchmark::RegisterBenchmark("copy/i420_640x480", PlainCopy, size_t(kW * kH * 3 / 2));
  for (ULONG code : {2u, 4u, 5u, 10u, 12u, 14u, 17u})
    benchmark::RegisterBenchmark(("i420_640x480/effect_" + std::to_string(code)).c_str(), I420Effect, code);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
