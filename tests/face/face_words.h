// The numbers the face tracker tests hold the tracker to: its settings words (FaceTrack0000 to
// FaceTrack0025) by number, the search's scales and angles, and the sizes it works on.
#pragma once

namespace face_word {
enum : int {
  kMode = 0,
  kRequiredHits = 1,
  kStage1Count = 4,
  kStage2Count = 5,
  kStage3Count = 6,
  kAgreement = 7,
  kTolerance = 8,
  kPanStepX = 9,
  kPanStepY = 10,
  kZoomStep = 11,
  kLostZoomStep = 12,
  kSizeReference = 13,
  kPositionHysteresis = 14,
  kZoomHysteresis = 15,
  kStage1Limit = 16,
  kStage2Limit = 17,
  kStage3Limit = 18,
  kFinalLimit = 19,
  kLostImages = 20,
  kLostCycles = 21,
  kVerticalOffset = 22,
  kDrawBox = 23,
  kMirrorVertical = 24,
  kMirrorHorizontal = 25,
};
constexpr int kCount = 26;
}  // namespace face_word

namespace face_search {
// Scale index 0 to 8 and angle index 0 to 6 (degrees).
inline constexpr float kScales[9] = {0.24444444f, 0.33888889f, 0.43333334f, 0.52777778f, 0.62222223f,
                                     0.71666668f, 0.81111111f, 0.90555556f, 1.0f};
inline constexpr int kAngles[7] = {-15, -10, -5, 0, 5, 10, 15};
constexpr int kAnalysisWidth = 213;  // every third sample of every third row
constexpr int kAnalysisHeight = 160;
constexpr int kSearchSide = 248;     // the search image, 248 x 248
constexpr int kPlanePitch = 1296;    // the luma plane, 1296 x 1040
constexpr int kPlaneRows = 1040;
constexpr int kWindow = 22;          // the classifier window, 22 x 22 census codes of 9 bits
constexpr int kCensusCodes = 512;
}  // namespace face_search
