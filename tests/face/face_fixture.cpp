#include "tests/face/face_fixture.h"

#include <random>

namespace facetest {

std::array<ULONG, kFaceTrackWords> TrackingSettings() {
  std::array<ULONG, kFaceTrackWords> w{};
  w[kFaceMode] = 2;
  w[kFaceRequiredHits] = 10;
  w[kFaceStage1Count] = 20;
  w[kFaceStage2Count] = 40;
  w[kFaceStage3Count] = 238;
  w[kFaceAgreement] = 6000;
  w[kFaceTolerance] = 8;
  w[kFacePanStepX] = 4;
  w[kFacePanStepY] = 4;
  w[kFaceZoomStep] = 2;
  w[kFaceLostZoomStep] = 0xFFFFFFFE;  // -2
  w[kFaceSizeReference] = 48;
  w[kFacePositionHysteresis] = 6;
  w[kFaceZoomHysteresis] = 4;
  w[kFaceStage1Limit] = 60;
  w[kFaceStage2Limit] = 120;
  w[kFaceStage3Limit] = 300;
  w[kFaceFinalLimit] = 40;
  w[kFaceLostImages] = 30;
  w[kFaceLostCycles] = 3;
  w[kFaceVerticalOffset] = 2000;
  return w;
}

std::vector<uint8_t> Plane(uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(kFacePlanePitch) * kFacePlaneRows, value);
}

TrackerPtr MakeTracker(const std::array<ULONG, kFaceTrackWords>& words) {
  TrackerPtr t(FaceTracker::Create());
  if (t) t->LoadSettings(words.data());
  return t;
}

SyntheticClassifier::SyntheticClassifier(float stageScore, float finalScore)
    : stage1(kFaceStage1Features), stage2(kFaceStage2Features), stage3(kFaceStage3Features),
      finalStage(kFaceFinalScores, finalScore) {
  int n = 0;
  for (auto* stage : {&stage1, &stage2, &stage3}) {
    for (FaceFeature& f : *stage) {
      f.du = 1 + n % 20;
      f.dv = 1 + (n / 20) % 20;
      ++n;
      for (float& s : f.score) s = stageScore;
    }
  }
  tables = {stage1.data(), stage2.data(), stage3.data(), finalStage.data()};
}

std::unique_ptr<SyntheticClassifier> PatternClassifier(const std::vector<int>& codes) {
  auto c = std::make_unique<SyntheticClassifier>(0.0f, 1.0f);
  for (int dv = 0; dv < kFaceWindow; ++dv)
    for (int du = 0; du < kFaceWindow; ++du)
      c->finalStage[(dv * kFaceWindow + du) * kCensusCodes + codes[dv * kFaceWindow + du]] = 0.0f;
  return c;
}

std::vector<int> CensusOfPatch(const std::vector<uint8_t>& patch) {
  std::vector<int> codes(kFaceWindow * kFaceWindow);
  for (int y = 1; y <= kFaceWindow; ++y) {
    for (int x = 1; x <= kFaceWindow; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += patch[(y + dy) * 24 + x + dx];
      const double mean = static_cast<int>(sum / 9.0);
      int code = 0;
      // Weights 1, 2, 4 down the left column, 8, 16, 32 down the middle, 64, 128, 256 right.
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          if (patch[(y + dy) * 24 + x + dx] > mean) code |= 1 << ((dx + 1) * 3 + dy + 1);
      codes[(y - 1) * kFaceWindow + x - 1] = code;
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
