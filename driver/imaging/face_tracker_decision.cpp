// Face tracker: the per-frame step, the decision on the collected hits, the targets with
// hysteresis and the lost state.
#include "imaging/face_tracker.h"
#include "imaging/face_tracker_internal.h"

namespace {
using namespace face;
constexpr LONG kModeTracking = 2;
constexpr float kMaxFaceZoom = 4.0f;
constexpr LONG kZoomUnits = 32;      // target zoom steps per unit of face zoom
constexpr LONG kFrameCentreX = 320;  // pan targets are offsets from the 640x480 frame centre
constexpr LONG kAnalysisCentreY = 80;

// +k when the target lies beyond the current value by more than k, -k below it, else 0.
LONG StepToward(LONG current, LONG target, LONG k) {
  if (target > current + k) return k;
  if (target < current - k) return -k;
  return 0;
}
}  // namespace

LONG MedianByBisection(const LONG* values, LONG n) {
  if (n < 1) return 0;
  const LONG k = (n + 1) / 2;
  LONGLONG low = values[0], high = values[0];
  for (LONG i = 1; i < n; ++i) {
    if (values[i] < low) low = values[i];
    if (values[i] > high) high = values[i];
  }
  for (;;) {
    const LONGLONG mid = (low + high) >> 1;
    LONG below = 0, above = 0, equal = 0;
    LONGLONG largestBelow = low, smallestAbove = high;
    bool anyBelow = false, anyAbove = false;
    for (LONG i = 0; i < n; ++i) {
      const LONGLONG x = values[i];
      if (x < mid) {
        ++below;
        if (!anyBelow || x > largestBelow) largestBelow = x;
        anyBelow = true;
      } else if (x > mid) {
        ++above;
        if (!anyAbove || x < smallestAbove) smallestAbove = x;
        anyAbove = true;
      } else {
        ++equal;
      }
    }
    // Counts run over all values, so those left outside [low, high] stay on their side.
    if (below > k) {
      high = largestBelow;
    } else if (above > k) {
      low = smallestAbove;
    } else {
      if (below >= k) return static_cast<LONG>(largestBelow);
      if (below + equal >= k) return static_cast<LONG>(mid);
      return static_cast<LONG>(smallestAbove);
    }
  }
}

void FaceTracker::UpdateFaceBox() {
  FaceTrackState& t = state_;
  const FaceTrackSettings& s = settings_;
  const LONG n = t.hitCount;
  const LONG mx = MedianByBisection(t.hitX, n);
  const LONG my = MedianByBisection(t.hitY, n);
  LONG agreeing = 0, sumX = 0, sumY = 0;
  for (LONG i = 0; i < n; ++i) {
    if (Abs(t.hitX[i] - mx) <= s.tolerance && Abs(t.hitY[i] - my) <= s.tolerance) {
      ++agreeing;
      sumX += t.hitX[i];
      sumY += t.hitY[i];
    }
  }
  // With no agreeing hit there is no mean to take, whatever the agreement fraction says.
  if (agreeing == 0 || agreeing < static_cast<LONG>(s.requiredHits * s.agreement)) {
    t.faceFound = t.deciding = FALSE;
    ClearHits();
    t.cursorScale = t.cursorAngle = 0;
    return;
  }
  ++t.decisions;
  t.faceFound = TRUE;
  const LONG cx = static_cast<LONG>(static_cast<float>(sumX) / agreeing);
  const LONG cy = static_cast<LONG>(static_cast<float>(sumY) / agreeing);
  LONG best = 0;
  for (LONG i = 1; i < kFaceScales; ++i)
    if (t.hitsPerScale[i] > t.hitsPerScale[best]) best = i;
  const float b = kFaceScaleTable[best];
  t.hit.centreX = cx;
  t.hit.centreY = cy;
  t.hit.scale = b;
  LONG offset = static_cast<LONG>((kFaceWindow / b) * 3 * static_cast<float>(s.verticalOffset));
  if (s.mirrorVertical) offset = -offset;
  // A size reference of 0 is the limit of the formula: the largest zoom.
  float fz = kMaxFaceZoom;
  if (s.sizeReference != 0) {
    const float zoom = kFaceAnalysisHeight / (s.sizeReference / b);
    if (zoom < fz) fz = zoom;
  }
  const LONG zoom = static_cast<LONG>(fz * kZoomUnits);
  if (Abs(t.lastCentreX - cx) >= s.positionHysteresis ||
      Abs(t.lastCentreY - cy) >= s.positionHysteresis ||
      Abs(zoom - t.targetZoom) >= s.zoomHysteresis) {
    t.targetZoom = zoom;
    t.targetPanX = 3 * cx - kFrameCentreX;
    t.targetPanY = 3 * (cy - kAnalysisCentreY) + offset;
    t.lastCentreX = cx;
    t.lastCentreY = cy;
  }
  ClearHits();
  t.deciding = FALSE;
  t.imagesSinceDecision = 0;
}

void FaceTracker::Track(PUCHAR luma) {
  FaceTrackState& t = state_;
  const FaceTrackSettings& s = settings_;
  if (s.mode != kModeTracking) {
    ClearTracking();
    return;
  }
  if (t.hitCount >= s.requiredHits) t.deciding = TRUE;
  if (t.detect != 0 && !t.deciding) AnalyseFrame(luma);
  if (t.deciding) UpdateFaceBox();
  if (s.drawBox != 0) DrawFaceBox(luma);

  if (t.imagesSinceDecision > s.lostImages || t.cyclesWithoutHit > s.lostCycles) {
    t.lost = TRUE;
    ClearHits();
    t.deciding = t.faceFound = FALSE;
    t.imagesSinceDecision = t.cyclesWithoutHit = 0;
    t.decisions = 0;
    t.targetPanX = t.targetPanY = t.targetZoom = 0;
    t.cursorScale = t.cursorAngle = 0;
  }
  FaceTrackResult& r = result_;
  if (!t.lost) {
    r.panStepX = StepToward(r.currentPanX, t.targetPanX, s.panStepX);
    r.panStepY = StepToward(r.currentPanY, t.targetPanY, s.panStepY);
    r.zoomStep = StepToward(r.currentZoom, t.targetZoom, s.zoomStep);
  } else if (r.currentZoom == 0) {
    t.lost = FALSE;
    r.zoomStep = r.panStepX = r.panStepY = 0;
  } else {
    r.zoomStep = s.lostZoomStep;
  }
}
