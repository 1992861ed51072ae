// The classifier as it is trained: three stages of census-code lookups with integer scores
// and a final stage over every window position, evaluated as the tracker evaluates it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace facetrain {

constexpr int kWindow = 22;
constexpr int kCodes = 512;

// A window's census codes: code at (du, dv) is codes[dv * stride + du].
struct Window {
  const uint16_t* codes;
  int stride;
  int At(int du, int dv) const { return codes[dv * stride + du]; }
};

struct Stage {
  std::vector<std::array<int, 2>> offset;          // (du, dv)
  std::vector<std::array<float, kCodes>> score;    // integral values, 0 and up
  int limit = 0;                                   // passes with a sum at or below it
  int Sum(const Window& w) const;
};

struct Cascade {
  std::vector<Stage> stages;
  std::vector<float> finalScore;  // [(dv * 22 + du) * 512 + code]
  float finalLimit = 0;           // passes with 0 <= sum < limit
  // Passes the first `stageCount` stages (and the final one when stageCount > stages).
  bool Passes(const Window& w, size_t stageCount) const;
  float FinalSum(const Window& w) const;
};

// Real AdaBoost over lookup features: each round picks the offset (from `candidates`, each
// at most once, after the `fixed` ones) whose code histogram splits the weighted samples
// best, and returns per round the offset and its score h(code) (positive = face-like).
// Without reweighting every round sees the same weights (each offset scored on its own).
struct Round {
  std::array<int, 2> offset;
  std::array<double, kCodes> h;
};
std::vector<Round> Boost(const std::vector<Window>& faces, const std::vector<Window>& others,
                         const std::vector<std::array<int, 2>>& fixed,
                         const std::vector<std::array<int, 2>>& candidates, size_t rounds,
                         bool reweight = true);

}  // namespace facetrain
