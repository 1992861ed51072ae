/*
 * Builds what the face tracker tests share: shipped settings words, a uniform luma plane, a
 * tracker loaded with those words, and classifier tables in ordinary vectors. PatternClassifier
 * sets every stage score to 0 and every final score to 1, then zeroes the score of each window
 * position's expected code, so the final sum counts mismatches. CensusOfPatch supplies those codes
 * and TexturePatch a seeded patch to take them from.
 */
#include "tests/face/face_fixture.h"

#include <random>

namespace facetest {

std::array<ULONG, face_word::kCount> TrackingSettings() {
  std::array<ULONG, face_word::kCount> w{};
  w[face_word::kMode] = 2;
  w[face_word::kRequiredHits] = 10;
  w[face_word::kStage1Count] = 20;
  w[face_word::kStage2Count] = 40;
  w[face_word::kStage3Count] = 238;
  w[face_word::kAgreement] = 6000;
  w[face_word::kTolerance] = 8;
  w[face_word::kPanStepX] = 4;
  w[face_word::kPanStepY] = 4;
  w[face_word::kZoomStep] = 2;
  w[face_word::kLostZoomStep] = 0xFFFFFFFE;  // -2
  w[face_word::kSizeReference] = 48;
  w[face_word::kPositionHysteresis] = 6;
  w[face_word::kZoomHysteresis] = 4;
  w[face_word::kStage1Limit] = 60;
  w[face_word::kStage2Limit] = 120;
  w[face_word::kStage3Limit] = 300;
  w[face_word::kFinalLimit] = 40;
  w[face_word::kLostImages] = 30;
  w[face_word::kLostCycles] = 3;
  w[face_word::kVerticalOffset] = 2000;
  return w;
}

std::vector<uint8_t> Plane(uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(face_search::kPlanePitch) * face_search::kPlaneRows, value);
}

TrackerPtr MakeTracker(const std::array<ULONG, face_word::kCount>& words) {
  TrackerPtr t(FaceTracker::Create());
  // Create can return null, for example when an allocation fails, so settings are loaded only into
  // a tracker that exists, and callers must check.
  if (t) t->LoadSettings(words.data());
  return t;
}

SyntheticClassifier::SyntheticClassifier(float stageScore, float finalScore)
    : stage1(kFaceStage1Features), stage2(kFaceStage2Features), stage3(kFaceStage3Features),
      finalStage(kFaceFinalScores, finalScore) {
  int n = 0;
  for (auto* stage : {&stage1, &stage2, &stage3}) {
    for (FaceFeature& f : *stage) {
      // n runs on across all three stages, so offsets cycle through 1..20; for example, n = 25
      // gives du 6 and dv 2.
      f.du = 1 + n % 20;
      f.dv = 1 + (n / 20) % 20;
      ++n;
      for (float& s : f.score) s = stageScore;
    }
  }
  // tables holds the vectors' data pointers, so resizing a vector afterwards would leave it
  // pointing at freed storage.
  tables = {stage1.data(), stage2.data(), stage3.data(), finalStage.data()};
}

std::unique_ptr<SyntheticClassifier> PatternClassifier(const std::vector<int>& codes) {
  auto c = std::make_unique<SyntheticClassifier>(0.0f, 1.0f);
  using face_search::kWindow;
  for (int dv = 0; dv < kWindow; ++dv)
    for (int du = 0; du < kWindow; ++du)
      c->finalStage[(dv * kWindow + du) * face_search::kCensusCodes + codes[dv * kWindow + du]] = 0.0f;
  return c;
}

std::vector<int> CensusOfPatch(const std::vector<uint8_t>& patch) {
  std::vector<int> codes(face_search::kWindow * face_search::kWindow);
  for (int y = 1; y <= face_search::kWindow; ++y) {
    for (int x = 1; x <= face_search::kWindow; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += patch[(y + dy) * 24 + x + dx];
      // The mean is truncated before comparing: a sum of 451 gives 50, so a sample of 50 is not
      // above it.
      const double mean = static_cast<int>(sum / 9.0);
      int code = 0;
      // Weights 1, 2, 4 down the left column, 8, 16, 32 down the middle, 64, 128, 256 right.
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          if (patch[(y + dy) * 24 + x + dx] > mean) code |= 1 << ((dx + 1) * 3 + dy + 1);
      codes[(y - 1) * face_search::kWindow + x - 1] = code;
    }
  }
  return codes;
}

std::vector<uint8_t> TexturePatch(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(24 * 24);
  for (auto& v : p) v = static_cast<uint8_t>(rng() % 256);
  return p;
}

}  // namespace facetest
