// Shared pieces of the face tracker tests: settings, planes, synthetic classifier tables.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/face_tracker.h"
#include "tests/face/face_words.h"

namespace facetest {

// FaceTrack words as a camera would ship them, with tracking on (mode 2).
std::array<ULONG, face_word::kCount> TrackingSettings();

// A luma plane of 1296 x 1040 samples, all `value`.
std::vector<uint8_t> Plane(uint8_t value = 128);

struct TrackerDeleter {
  void operator()(FaceTracker* t) const { delete t; }
};
using TrackerPtr = std::unique_ptr<FaceTracker, TrackerDeleter>;
TrackerPtr MakeTracker(const std::array<ULONG, face_word::kCount>& words);

// Classifier tables kept in ordinary memory.
struct SyntheticClassifier {
  std::vector<FaceFeature> stage1, stage2, stage3;
  std::vector<float> finalStage;
  FaceClassifier tables;
  // Every stage score is `stageScore`; every final score is `finalScore`.
  SyntheticClassifier(float stageScore, float finalScore);
};

// Stages that pass everything; the final stage scores the number of window positions whose
// census code differs from `codes` ([dv][du], 22 x 22).
std::unique_ptr<SyntheticClassifier> PatternClassifier(const std::vector<int>& codes);

// Census codes (22 x 22, [dv][du]) of a 24 x 24 patch ([y][x]) as the tracker computes them.
std::vector<int> CensusOfPatch(const std::vector<uint8_t>& patch);

// A seeded 24 x 24 patch of strong texture.
std::vector<uint8_t> TexturePatch(uint32_t seed);

}  // namespace facetest
