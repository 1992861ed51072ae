// Face tracker: construction, the angle tables and sampling maps, settings and clearing.
#include "imaging/face_tracker.h"
#include "imaging/face_tracker_internal.h"

#include "os/math.h"

// Window of 22 search samples = 22 / scale analysis samples, from 90 down to 22.
const float kFaceScaleTable[kFaceScales] = {0.24444444f, 0.33888889f, 0.43333334f,
                                            0.52777778f, 0.62222223f, 0.71666668f,
                                            0.81111111f, 0.90555556f, 1.0f};
// Degrees for angle index 0..6; each angle and its magnitude index inside the -90..89 span of the
// sine and cosine tables.
const LONG kFaceAngleTable[kFaceAngles] = {-15, -10, -5, 0, 5, 10, 15};

namespace {
using namespace face;
// Table length per stage; LoadSettings cuts each feature count to the matching one.
constexpr ULONG kStageFeatureLimit[3] = {kFaceStage1Features, kFaceStage2Features,
                                         kFaceStage3Features};
// Entry value for samples outside the scaled image; SearchStep writes 255 into the search image
// there.
constexpr UCHAR kOutside = 255;
}  // namespace

// BuildMaps allocates all 63 sampling maps and can fail, so it runs after construction. On failure
// the tracker is deleted with whatever maps it holds, and null is returned.
FaceTracker* FaceTracker::Create() {
  FaceTracker* tracker = new FaceTracker();
  if (tracker == nullptr) return nullptr;
  if (!tracker->BuildMaps()) {
    delete tracker;  // frees the maps made so far
    return nullptr;
  }
  return tracker;
}

// Fills the tables for whole degrees -90..89 at index degree + 90; sinCos_ and sin2_ give
// BuildSamplingMap its map origins.
FaceTracker::FaceTracker()
    : classifier_(&kFaceClassifier), planePitch_(kFacePlanePitch), planeRows_(kFacePlaneRows), current_(0) {
  RtlZeroMemory(&settings_, sizeof settings_);
  RtlZeroMemory(&result_, sizeof result_);
  RtlZeroMemory(&state_, sizeof state_);
  RtlZeroMemory(analysis_, sizeof analysis_);
  RtlZeroMemory(search_, sizeof search_);
  RtlZeroMemory(census_, sizeof census_);
  RtlZeroMemory(maps_, sizeof maps_);
  state_.analysisWidth = kFaceAnalysisWidth;
  state_.analysisHeight = kFaceAnalysisHeight;
  // Unset, so the first SearchStep takes its angle from cursorAngle.
  state_.runAngle = kFaceUnset;
  for (LONG i = 0; i < 180; ++i) {
    const double theta = (i - 90) * kRadiansPerDegree;
    const double s = Sin(theta), c = Cos(theta);
    sin_[i] = static_cast<float>(s);
    cos_[i] = static_cast<float>(c);
    sinCos_[i] = static_cast<float>(s * c);
    sin2_[i] = static_cast<float>(s * s);
  }
}

// Runs over all 63 maps, including any Create never reached, whose entries are still null from the
// constructor.
FaceTracker::~FaceTracker() {
  for (FaceSamplingMap& map : maps_) FreePool(map.entries);
}

// Map (scale s, angle a) sits at index 7 s + a, the order Map and SearchStep read; the loop stops
// at the first failure.
bool FaceTracker::BuildMaps() {
  for (LONG s = 0; s < kFaceScales; ++s)
    for (LONG a = 0; a < kFaceAngles; ++a)
      if (!BuildSamplingMap(&maps_[kFaceAngles * s + a], kFaceAngleTable[a], kFaceScaleTable[s]))
        return false;
  return true;
}

// The scaled image is ws x hs, and the map is the bounding box of that image turned by the angle.
// Entry (i, j) is rotated back from origin (x0, y0) and, when it lands inside the scaled image,
// stores analysis sample (x / scale, y / scale). For example, scale 1 and angle 0 give a 213 x 160
// map with x0 = y0 = 0, where entry (i, j) reads (j + 1, i + 2), or 255 past the edge.
bool FaceTracker::BuildSamplingMap(FaceSamplingMap* map, LONG angle, float scale) const {
  const LONG ws = static_cast<LONG>(kFaceAnalysisWidth * scale);
  const LONG hs = static_cast<LONG>(kFaceAnalysisHeight * scale);
  const LONG magnitude = angle < 0 ? -angle : angle;
  const float sinAbs = SinDeg(magnitude), cosAbs = CosDeg(magnitude);
  const float sn = SinDeg(angle), cs = CosDeg(angle);
  const LONG width = static_cast<LONG>(cosAbs * ws + sinAbs * hs);
  const LONG height = static_cast<LONG>(sinAbs * ws + cosAbs * hs);
  float x0, y0;
  if (angle <= 0) {
    x0 = ws * sin2_[angle + 90];
    y0 = ws * sinCos_[angle + 90];
  } else {
    x0 = -hs * sinCos_[angle + 90];
    y0 = hs * sin2_[angle + 90];
  }
  // Two bytes per entry. Stored coordinates stay below 213, so they fit a byte and never equal the
  // 255 outside mark.
  UCHAR* entries = static_cast<UCHAR*>(AllocatePool(static_cast<SIZE_T>(width) * height * 2));
  if (entries == nullptr) return false;
  for (LONG i = 0; i < height; ++i) {
    for (LONG j = 0; j < width; ++j) {
      const float x = x0 + (i + 2) * sn + (j + 1) * cs;
      const float y = y0 + (i + 2) * cs - (j + 1) * sn;
      UCHAR* entry = entries + 2 * (static_cast<SIZE_T>(i) * width + j);
      if (x >= 0 && x < ws && y >= 0 && y < hs) {
        entry[0] = static_cast<UCHAR>(static_cast<LONG>(x / scale));
        entry[1] = static_cast<UCHAR>(static_cast<LONG>(y / scale));
      } else {
        entry[0] = entry[1] = kOutside;
      }
    }
  }
  // The old entries are freed only after the new ones exist, so a failed rebuild leaves the map as
  // it was.
  FreePool(map->entries);
  map->width = width;
  map->height = height;
  map->entries = entries;
  return true;
}

void FaceTracker::LoadSettings(const ULONG* words) {
  state_.analysisWidth = kFaceAnalysisWidth;
  state_.analysisHeight = kFaceAnalysisHeight;
  if (words == nullptr) return;
  FaceTrackSettings& s = settings_;
  s.mode = static_cast<LONG>(words[kFaceMode]);
  // The hit lists hold 80 centres and a decision needs at least one.
  s.requiredHits = static_cast<LONG>(words[kFaceRequiredHits] > kFaceMaxHits ? kFaceMaxHits
                                         : words[kFaceRequiredHits] < 1 ? 1
                                         : words[kFaceRequiredHits]);
  for (LONG k = 0; k < 3; ++k) {
    const ULONG count = words[kFaceStage1Count + k];
    s.featureCount[k] = static_cast<LONG>(count > kStageFeatureLimit[k] ? kStageFeatureLimit[k] : count);
  }
  // Fractions arrive in units of 1/10000, so 7500 gives 0.75.
  s.agreement = words[kFaceAgreement] / 10000.0;
  s.tolerance = static_cast<LONG>(words[kFaceTolerance]);
  s.panStepX = static_cast<LONG>(words[kFacePanStepX]);
  s.panStepY = static_cast<LONG>(words[kFacePanStepY]);
  s.zoomStep = static_cast<LONG>(words[kFaceZoomStep]);
  s.lostZoomStep = static_cast<LONG>(words[kFaceLostZoomStep]);
  s.sizeReference = static_cast<LONG>(words[kFaceSizeReference]);
  s.positionHysteresis = static_cast<LONG>(words[kFacePositionHysteresis]);
  s.zoomHysteresis = static_cast<LONG>(words[kFaceZoomHysteresis]);
  for (LONG k = 0; k < 3; ++k) s.stageLimit[k] = static_cast<LONG>(words[kFaceStage1Limit + k]);
  s.finalLimit = static_cast<LONG>(words[kFaceFinalLimit]);
  s.lostImages = static_cast<LONG>(words[kFaceLostImages]);
  s.lostCycles = static_cast<LONG>(words[kFaceLostCycles]);
  // The word is read as signed first, so 0xFFFFD8F0 gives -10000 / 10000 = -1.0.
  s.verticalOffset = static_cast<LONG>(words[kFaceVerticalOffset]) / 10000.0;
  s.drawBox = static_cast<LONG>(words[kFaceDrawBox]);
  s.mirrorVertical = static_cast<LONG>(words[kFaceMirrorVertical]);
  s.mirrorHorizontal = static_cast<LONG>(words[kFaceMirrorHorizontal]);
}

// The analysis reads rows up to 3 x 159 and columns up to 3 x 212: any plane that holds the
// 640 x 480 frame will do; a smaller one is not taken.
void FaceTracker::SetPlane(LONG pitch, LONG rows) {
  if (pitch < 640 || rows < 480) return;
  planePitch_ = pitch;
  planeRows_ = rows;
}

// Restores only the analysis size; hits, targets, settings and the search cycle stay.
void FaceTracker::Reset() {
  state_.analysisWidth = kFaceAnalysisWidth;
  state_.analysisHeight = kFaceAnalysisHeight;
}

// Empties the hit list and per-scale counts; the last hit record and the resume point stay.
void FaceTracker::ClearHits() {
  state_.hitCount = 0;
  RtlZeroMemory(state_.hitsPerScale, sizeof state_.hitsPerScale);
}

// Track calls this whenever mode is not tracking. inCycle is cleared, so the next tracked frame
// starts a cycle at scale 0; runAngle, the resume point and imagesSinceDecision are left as they
// are.
void FaceTracker::ClearTracking() {
  FaceTrackState& t = state_;
  ClearHits();
  t.deciding = t.faceFound = t.lost = FALSE;
  t.inCycle = FALSE;
  t.cyclesWithoutHit = 0;
  t.decisions = 0;
  t.lastCentreX = t.lastCentreY = 0;
  t.targetPanX = t.targetPanY = t.targetZoom = 0;
  t.cursorScale = t.cursorAngle = 0;
  result_.zoomStep = result_.panStepX = result_.panStepY = 0;
  result_.currentZoom = result_.currentPanX = result_.currentPanY = 0;
}
