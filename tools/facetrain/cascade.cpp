/*
 * Scores a 22×22 window of census codes and trains the tables behind those scores. Each stage adds
 * one table entry per listed offset and rejects the window once its sum exceeds the limit; the
 * final stage adds a float for every position. Boost accumulates weighted code histograms of faces
 * and others at each offset. It picks the offset whose histograms overlap least and turns the
 * smoothed histograms into half log-ratios. It then reweights the samples by those scores.
 */
#include "tools/facetrain/cascade.h"

#include <cmath>

namespace facetrain {
namespace {
constexpr double kNeighbourShare = 0.4;
constexpr double kSmoothing = 2.0;
}  // namespace

int Stage::Sum(const Window& w) const {
  int sum = 0;
  for (size_t f = 0; f < offset.size(); ++f)
    sum += static_cast<int>(score[f][w.At(offset[f][0], offset[f][1])]);
  return sum;
}

float Cascade::FinalSum(const Window& w) const {
  float sum = 0.0f;
  for (int dv = 0; dv < kWindow; ++dv)
    for (int du = 0; du < kWindow; ++du) sum += finalScore[(dv * kWindow + du) * kCodes + w.At(du, dv)];
  return sum;
}

bool Cascade::Passes(const Window& w, size_t stageCount) const {
  for (size_t k = 0; k < stages.size() && k < stageCount; ++k)
    if (stages[k].Sum(w) > stages[k].limit) return false;
  // When stageCount is within the number of stages, or there is no final table, the window passes
  // here. Only a larger stageCount runs the final stage: with 3 stages, stageCount 4 does.
  if (stageCount <= stages.size() || finalScore.empty()) return true;
  const float sum = FinalSum(w);
  // A negative final sum rejects the window, as does one at or above finalLimit.
  return sum >= 0.0f && sum < finalLimit;
}

std::vector<Round> Boost(const std::vector<Window>& faces, const std::vector<Window>& others,
                         const std::vector<std::array<int, 2>>& fixed,
                         const std::vector<std::array<int, 2>>& candidates, size_t rounds,
                         bool reweight) {
  const size_t np = faces.size(), nn = others.size();
  std::vector<double> wp(np, 0.5 / np), wn(nn, 0.5 / nn);
  std::vector<bool> used(candidates.size(), false);
  // eps keeps the log ratio finite for codes that no sample hit. Example: 3000 faces and 5000
  // others give eps = 2/8000 = 0.00025.
  const double eps = kSmoothing / (np + nn);
  std::vector<double> hp(candidates.size() * kCodes), hn(candidates.size() * kCodes);
  std::vector<Round> result;
  for (size_t r = 0; r < rounds; ++r) {
    Round round;
    std::array<double, kCodes> p{}, n{};
    // Fixed offsets come first, in order, and are marked used so that the search never picks them
    // again.
    if (r < fixed.size()) {
      round.offset = fixed[r];
      for (size_t i = 0; i < np; ++i) p[faces[i].At(round.offset[0], round.offset[1])] += wp[i];
      for (size_t i = 0; i < nn; ++i) n[others[i].At(round.offset[0], round.offset[1])] += wn[i];
      for (size_t c = 0; c < candidates.size(); ++c)
        if (candidates[c] == round.offset) used[c] = true;
    } else {
      std::fill(hp.begin(), hp.end(), 0.0);
      std::fill(hn.begin(), hn.end(), 0.0);
      for (size_t i = 0; i < np; ++i)
        for (size_t c = 0; c < candidates.size(); ++c)
          if (!used[c]) hp[c * kCodes + faces[i].At(candidates[c][0], candidates[c][1])] += wp[i];
      for (size_t i = 0; i < nn; ++i)
        for (size_t c = 0; c < candidates.size(); ++c)
          if (!used[c]) hn[c * kCodes + others[i].At(candidates[c][0], candidates[c][1])] += wn[i];
      size_t best = candidates.size();
      double bestZ = 0;
      for (size_t c = 0; c < candidates.size(); ++c) {
        if (used[c]) continue;
        double z = 0;
        // z is the sum of sqrt(p·n) over all codes. It is 0 when faces and others never share a
        // code, so the smallest z separates best, and a tie keeps the earlier candidate.
        for (int k = 0; k < kCodes; ++k) z += std::sqrt(hp[c * kCodes + k] * hn[c * kCodes + k]);
        if (best == candidates.size() || z < bestZ) best = c, bestZ = z;
      }
      // The loop stops early once every candidate is used, so the result can have fewer entries
      // than rounds.
      if (best == candidates.size()) break;
      used[best] = true;
      round.offset = candidates[best];
      for (int k = 0; k < kCodes; ++k) p[k] = hp[best * kCodes + k], n[k] = hn[best * kCodes + k];
    }
    // Codes one bit apart look alike: each bin borrows from its nine neighbours, which keeps
    // the sparse histograms of a few thousand samples from learning them by heart.
    std::array<double, kCodes> ps, ns;
    for (int k = 0; k < kCodes; ++k) {
      ps[k] = p[k];
      ns[k] = n[k];
      for (int b = 0; b < 9; ++b) {
        // k ^ (1 << b) flips bit b, which reaches the nine codes one bit away. For example, code 5
        // borrows 0.4 of codes 4, 7, 1 and 13, and so on.
        ps[k] += kNeighbourShare * p[k ^ (1 << b)];
        ns[k] += kNeighbourShare * n[k ^ (1 << b)];
      }
    }
    // Example, ignoring eps: ps 0.03 and ns 0.01 give 0.5·ln 3 ≈ 0.55, a face-like code.
    for (int k = 0; k < kCodes; ++k) round.h[k] = 0.5 * std::log((ps[k] + eps) / (ns[k] + eps));
    result.push_back(round);
    if (!reweight) continue;
    // Reweight: misclassified samples gain weight.
    double sum = 0;
    for (size_t i = 0; i < np; ++i)
      sum += wp[i] *= std::exp(-round.h[faces[i].At(round.offset[0], round.offset[1])]);
    for (size_t i = 0; i < nn; ++i)
      sum += wn[i] *= std::exp(round.h[others[i].At(round.offset[0], round.offset[1])]);
    // Dividing both sets by one joint sum keeps the total weight at 1 but lets the shares of faces
    // and others shift.
    for (double& w : wp) w /= sum;
    for (double& w : wn) w /= sum;
  }
  return result;
}

}  // namespace facetrain
