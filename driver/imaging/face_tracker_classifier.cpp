// Face tracker: the census transform, the four-stage window classifier and the mapping of an
// accepted window back to the analysis image.
#include "imaging/face_tracker.h"
#include "imaging/face_tracker_internal.h"

#include "os/math.h"

namespace {
using namespace face;
// UnrotateHit replaces alpha by kHalfTurn - alpha when the point does not lie past h.
constexpr double kHalfTurn = 3.1415;
// Windows are tried at every second u and v, and a resumed scan starts one step back.
constexpr LONG kScanStep = 2;
}  // namespace

// Bit k of a position's code is set when sample k of its 3x3 block exceeds the block's truncated
// mean. For example, eight 0s and one 90 at k = 4 give mean 10 and code 16. The outer rows and
// columns are not written and keep older codes.
void FaceTracker::CensusTransform(LONG width, LONG height) {
  for (LONG u = 1; u <= width - 2; ++u) {
    for (LONG v = 1; v <= height - 2; ++v) {
      // The neighbourhood in code order: the u-1 line (v-1, v, v+1), then u, then u+1.
      const LONG corner = (u - 1) * kFaceSearchSide + (v - 1);
      LONG sample[9];
      LONG sum = 0;
      for (LONG k = 0; k < 9; ++k) {
        sample[k] = search_[corner + (k / 3) * kFaceSearchSide + k % 3];
        sum += sample[k];
      }
      // The truncated mean: integer division gives the same value as sum / 9.0.
      const LONG mean = sum / 9;
      LONG code = 0;
      for (LONG k = 0; k < 9; ++k)
        if (sample[k] > mean) code |= 1 << k;
      census_[u * kFaceSearchSide + v] = static_cast<SHORT>(code);
    }
  }
}

// Sums, over the first count features, each feature's score for the census code (0..511) at its
// offset (du, dv) from the window origin.
LONG FaceTracker::StageScore(const FaceFeature* features, LONG count, LONG u, LONG v) const {
  LONG sum = 0;
  for (LONG f = 0; f < count; ++f) {
    const LONG code = census_[(u + features[f].du) * kFaceSearchSide + v + features[f].dv];
    sum += static_cast<LONG>(features[f].score[code]);
  }
  return sum;
}

// finalStage holds kCensusCodes floats per window cell, ordered q outer and r inner; cell (u + r,
// v + q) picks one float from its block by its code.
float FaceTracker::FinalScore(LONG u, LONG v) const {
  float sum = 0.0f;
  const float* scores = classifier_->finalStage;
  for (LONG q = 0; q < kFaceWindow; ++q) {
    for (LONG r = 0; r < kFaceWindow; ++r, scores += kCensusCodes)
      sum += scores[census_[(u + r) * kFaceSearchSide + v + q]];
  }
  return sum;
}

// A window passes when each stage sum is at most its limit and the final score lies in [0,
// finalLimit). The first window StoreHit keeps ends the call, and the next call resumes a step
// back; a scan that keeps nothing resets the resume point.
bool FaceTracker::Detect(LONG width, LONG height, LONG angleIndex, LONG scaleIndex) {
  CensusTransform(width, height);
  const FaceFeature* stages[3] = {classifier_->stage1, classifier_->stage2, classifier_->stage3};
  for (LONG u = state_.resumeU; u < width - kFaceWindow; u += kScanStep) {
    for (LONG v = state_.resumeV; v < height - kFaceWindow; v += kScanStep) {
      LONG scores[4];
      LONG k = 0;
      for (; k < 3; ++k) {
        scores[k] = StageScore(stages[k], settings_.featureCount[k], u, v);
        if (scores[k] > settings_.stageLimit[k]) break;
      }
      if (k < 3) continue;
      const float final = FinalScore(u, v);
      // The negated test also rejects a NaN score.
      if (!(final >= 0.0f && final < static_cast<float>(settings_.finalLimit))) continue;
      scores[3] = static_cast<LONG>(final);
      if (StoreHit(u, v, angleIndex, scaleIndex, scores)) {
        state_.resumeU = Max(u - kScanStep, 0);
        state_.resumeV = Max(v - kScanStep, 0);
        return true;
      }
    }
  }
  state_.resumeU = state_.resumeV = 0;
  return false;
}

// Stores the window as a hit when it maps back inside and its box fits the analysis image
// (boxFlag then becomes 1); false when the window is passed over.
bool FaceTracker::StoreHit(LONG u, LONG v, LONG angleIndex, LONG scaleIndex, const LONG* scores) {
  const LONG angle = kFaceAngleTable[angleIndex];
  const float scale = kFaceScaleTable[scaleIndex];
  LONG x, y;
  if (UnrotateHit(u, v, angle, scale, &x, &y) != 0) return false;
  // d is the window side in analysis samples, and p and q project it by the angle, giving corners
  // (x, y), (x - p, y + p), (x + q, y + q) and (x + q - p, y + q + p).
  const LONG d = static_cast<LONG>(kFaceWindow / scale);
  const LONG p = static_cast<LONG>(d * SinDeg(-angle));
  const LONG q = static_cast<LONG>(d * CosDeg(angle));
  if (Min(x, x - p) < 0 || Min(y, y + p) < 0 || Max(x + q, x + q - p) > kFaceAnalysisWidth ||
      Max(y + q, y + q + p) > kFaceAnalysisHeight)
    return false;
  // Integer midpoint of (x, y) and the opposite corner (x + q - p, y + q + p).
  LONG cx = (2 * x + q - p) / 2, cy = (2 * y + q + p) / 2;
  if (settings_.mirrorVertical) cy = kFaceAnalysisHeight - cy;
  if (settings_.mirrorHorizontal) cx = kFaceAnalysisWidth - cx;

  FaceTrackState& t = state_;
  // Past 80 centres a hit is not listed, but it still counts for its scale and becomes the last
  // hit.
  if (t.hitCount < kFaceMaxHits) {
    t.hitX[t.hitCount] = cx;
    t.hitY[t.hitCount] = cy;
    ++t.hitCount;
  }
  ++t.hitsPerScale[scaleIndex];
  FaceHitRecord& hit = t.hit;
  hit.u = u;
  hit.v = v;
  hit.mappedX = x;
  hit.mappedY = y;
  hit.centreX = cx;
  hit.centreY = cy;
  for (LONG k = 0; k < 4; ++k) hit.score[k] = scores[k];
  hit.angle = angle;
  hit.scale = scale;
  result_.boxFlag = 1;
  return true;
}

// Divides out the scale and turns the point about a rotation centre in polar form (distance r,
// angle alpha from asin). The outputs stay untouched when it returns 1.
LONG FaceTracker::UnrotateHit(LONG u, LONG v, LONG angle, float scale, LONG* outX,
                              LONG* outY) const {
  const double x = u / static_cast<double>(scale);
  const double y = v / static_cast<double>(scale);
  const double theta = angle * kRadiansPerDegree;
  double mappedX, mappedY;
  // For angles of 0 or below the centre is (0, h). At angle 0, h is 0 and a point maps to itself
  // up to rounding: u = 22, v = 44 and scale 0.5 give about (44, 88).
  if (theta <= 0) {
    const double h = Sin(-theta) * kFaceAnalysisWidth;
    const double square = (y - h) * (y - h) + x * x;
    const double r = square <= 1.0 ? 1.0 : Sqrt(square);
    double ratio = x / r;
    if (ratio > 1.0) ratio = 1.0;
    double alpha = Asin(ratio);
    if (y <= h) alpha = kHalfTurn - alpha;
    mappedX = r * Sin(alpha + theta);
    mappedY = r * Cos(alpha + theta);
  } else {
    const double h = Sin(theta) * kFaceAnalysisHeight;
    const double square = (x - h) * (x - h) + y * y;
    const double r = Sqrt(square);
    // A window at the rotation centre has r = 0: it maps to the centre itself.
    double ratio = r > 0 ? y / r : 0.0;
    if (ratio > 1.0) ratio = 1.0;
    double alpha = Asin(ratio);
    if (x <= h) alpha = kHalfTurn - alpha;
    mappedX = r * Cos(alpha - theta);
    mappedY = r * Sin(alpha - theta);
  }
  const LONG ix = TruncToInt32(mappedX), iy = TruncToInt32(mappedY);
  if (ix < 0 || iy < 0) return 1;
  *outX = ix;
  *outY = iy;
  return 0;
}
