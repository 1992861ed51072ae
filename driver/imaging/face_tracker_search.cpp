// Face tracker: the analysis image and the search schedule (one scale and angle per step;
// scale and angle advance together, so seven cycles of nine steps visit all 63 pairs).
#include "imaging/face_tracker.h"

void FaceTracker::AnalyseFrame(const UCHAR* luma) {
  if (!state_.inCycle) {
    UCHAR* image = analysis_[current_];
    for (LONG y = 0; y < kFaceAnalysisHeight; ++y) {
      const UCHAR* row = luma + static_cast<SIZE_T>(3 * y) * planePitch_;
      for (LONG x = 0; x < kFaceAnalysisWidth; ++x) image[y * kFaceAnalysisWidth + x] = row[3 * x];
    }
    ++state_.imagesSinceDecision;
    MirrorAnalysisPlane();
  }
  SearchStep();
}

void FaceTracker::MirrorAnalysisPlane() {
  if (!settings_.mirrorVertical && !settings_.mirrorHorizontal) return;
  const UCHAR* from = analysis_[current_];
  UCHAR* to = analysis_[current_ ^ 1];
  for (LONG y = 0; y < kFaceAnalysisHeight; ++y) {
    const LONG sy = settings_.mirrorVertical ? kFaceAnalysisHeight - 1 - y : y;
    for (LONG x = 0; x < kFaceAnalysisWidth; ++x) {
      const LONG sx = settings_.mirrorHorizontal ? kFaceAnalysisWidth - 1 - x : x;
      to[y * kFaceAnalysisWidth + x] = from[sy * kFaceAnalysisWidth + sx];
    }
  }
  current_ ^= 1;
}

void FaceTracker::SearchStep() {
  FaceTrackState& t = state_;
  result_.boxFlag = 0;
  if (!t.inCycle) {
    t.inCycle = TRUE;
    t.runScale = t.cursorScale;
  }
  if (t.runAngle == kFaceUnset) t.runAngle = t.cursorAngle;
  const LONG s = t.runScale, a = t.runAngle;

  // Map entry (row i, column j) goes to search position (u = j, v = i).
  const FaceSamplingMap& map = maps_[kFaceAngles * s + a];
  const UCHAR* image = analysis_[current_];
  for (LONG i = 0; i < map.height; ++i) {
    const UCHAR* entry = map.entries + 2 * static_cast<SIZE_T>(i) * map.width;
    for (LONG j = 0; j < map.width; ++j, entry += 2) {
      search_[j * kFaceSearchSide + i] =
          entry[0] == 255 ? 255 : image[entry[1] * kFaceAnalysisWidth + entry[0]];
    }
  }

  if (Detect(map.width, map.height, a, s)) {
    t.inCycle = FALSE;
    t.cursorScale = s;
    t.cursorAngle = a;
    t.cyclesWithoutHit = 0;
    t.runAngle = kFaceUnset;
    return;
  }
  t.runAngle = a + 1 < kFaceAngles ? a + 1 : kFaceUnset;
  t.runScale = s + 1;
  if (t.runScale == kFaceScales) {
    t.inCycle = FALSE;
    ++t.cyclesWithoutHit;
    t.cursorScale = t.cursorAngle = 0;
  }
}
