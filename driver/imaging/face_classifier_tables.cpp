// Placeholder until the trained tables are generated.
#include "imaging/face_classifier.h"
namespace {
const FaceFeature kStage1[kFaceStage1Features] = {{1, 17, {}}, {2, 14, {}}, {4, 2, {}}, {4, 8, {}}, {5, 6, {}}, {8, 1, {}}};
const FaceFeature kStage2[kFaceStage2Features] = {};
const FaceFeature kStage3[kFaceStage3Features] = {};
const float kFinal[kFaceFinalScores] = {};
}
// The tracker's default tables: the constructor points classifier_ here, and UseClassifier can
// replace them with others for tests.
const FaceClassifier kFaceClassifier = {kStage1, kStage2, kStage3, kFinal};
