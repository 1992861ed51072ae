// Layout of the face classifier: three stages of census-code features and a final stage with
// one score table per window position. Every score is indexed by a 9-bit census code.
#pragma once
#include "os/os.h"

constexpr LONG kCensusCodes = 512;
constexpr LONG kFaceWindow = 22;  // window side in search-image samples
constexpr LONG kFaceStage1Features = 20;
constexpr LONG kFaceStage2Features = 40;
constexpr LONG kFaceStage3Features = 238;
constexpr LONG kFaceFinalScores = kFaceWindow * kFaceWindow * kCensusCodes;

// One feature: the census code at window offset (du, dv), each 1..20, looks up its score.
struct FaceFeature {
  LONG du;
  LONG dv;
  float score[kCensusCodes];
};

struct FaceClassifier {
  const FaceFeature* stage1;  // kFaceStage1Features
  const FaceFeature* stage2;  // kFaceStage2Features
  const FaceFeature* stage3;  // kFaceStage3Features
  // By window row dv, then column du, then census code: [(dv * 22 + du) * 512 + code].
  const float* finalStage;
};

// The trained tables (generated file).
extern const FaceClassifier kFaceClassifier;
