// Face tracker: finds a face in a grey copy of the frame (every third sample of every third
// row) and hands out one pan and zoom step per frame toward it. One scale and angle of the
// search per frame; a four-stage census-code classifier; a decision by median and agreement.
// Uses floating point (SSE2 only): PASSIVE_LEVEL.
#pragma once
#include "os/os.h"

#include "imaging/face_classifier.h"

// The tracker's per-frame output; the camera device writes the current values after a frame.
struct FaceTrackResult {
  LONG boxFlag;   // 1 when this frame's search step accepted a window
  LONG zoomStep;
  LONG panStepX;
  LONG panStepY;
  LONG currentZoom;
  LONG currentPanX;
  LONG currentPanY;
};

// FaceTrack%04d words.
enum FaceTrackWord : ULONG {
  kFaceMode = 0,
  kFaceRequiredHits = 1,
  kFaceStage1Count = 4,
  kFaceStage2Count = 5,
  kFaceStage3Count = 6,
  kFaceAgreement = 7,
  kFaceTolerance = 8,
  kFacePanStepX = 9,
  kFacePanStepY = 10,
  kFaceZoomStep = 11,
  kFaceLostZoomStep = 12,
  kFaceSizeReference = 13,
  kFacePositionHysteresis = 14,
  kFaceZoomHysteresis = 15,
  kFaceStage1Limit = 16,
  kFaceStage2Limit = 17,
  kFaceStage3Limit = 18,
  kFaceFinalLimit = 19,
  kFaceLostImages = 20,
  kFaceLostCycles = 21,
  kFaceVerticalOffset = 22,
  kFaceDrawBox = 23,
  kFaceMirrorVertical = 24,
  kFaceMirrorHorizontal = 25,
  kFaceTrackWords = 26,
};

constexpr LONG kFaceAnalysisWidth = 213;
constexpr LONG kFaceAnalysisHeight = 160;
constexpr LONG kFaceSearchSide = 248;
constexpr LONG kFaceScales = 9;
constexpr LONG kFaceAngles = 7;
constexpr LONG kFaceMaxHits = 80;
// The luma plane the tracker reads and draws into until told otherwise (SetPlane).
constexpr LONG kFacePlanePitch = 1296;
constexpr LONG kFacePlaneRows = 1040;
constexpr LONG kFaceUnset = -1;

extern const float kFaceScaleTable[kFaceScales];
extern const LONG kFaceAngleTable[kFaceAngles];

// Map entries are (x, y) analysis samples; (255, 255) marks an entry outside the picture.
struct FaceSamplingMap {
  LONG width;
  LONG height;
  UCHAR* entries;  // 2 bytes per entry, by row then column
};

struct FaceTrackSettings {
  LONG mode;
  LONG requiredHits;  // 1..80
  LONG featureCount[3];
  double agreement;   // fraction
  LONG tolerance;
  LONG panStepX, panStepY, zoomStep, lostZoomStep;
  LONG sizeReference;
  LONG positionHysteresis, zoomHysteresis;
  LONG stageLimit[3];
  LONG finalLimit;
  LONG lostImages, lostCycles;
  double verticalOffset;  // fraction
  LONG drawBox, mirrorVertical, mirrorHorizontal;
};

// The last accepted window (after a decision: the decided face).
struct FaceHitRecord {
  LONG u, v;            // window position in the search image
  LONG mappedX, mappedY;
  LONG centreX, centreY;
  LONG score[4];        // stage sums; the final score truncated
  LONG angle;           // degrees
  float scale;
};

struct FaceTrackState {
  LONG analysisWidth, analysisHeight;
  LONG cursorScale, cursorAngle;  // where a cycle starts (set by a hit)
  LONG runScale, runAngle;        // runAngle kFaceUnset when unset
  BOOLEAN inCycle;
  LONG resumeU, resumeV;
  LONG hitX[kFaceMaxHits];
  LONG hitY[kFaceMaxHits];
  LONG hitCount;
  LONG hitsPerScale[kFaceScales];
  FaceHitRecord hit;
  BOOLEAN deciding, faceFound, lost;
  LONG imagesSinceDecision, cyclesWithoutHit, decisions;
  LONG lastCentreX, lastCentreY;
  LONG targetPanX, targetPanY, targetZoom;
  LONG detect;
};

class FaceTracker : public PoolObject {
 public:
  // Null when a sampling map cannot be allocated (the maps made so far are freed).
  static FaceTracker* Create();
  ~FaceTracker();

  // Copies the 26 FaceTrack words; null is ignored. Out-of-range hit and feature counts are
  // clamped to what the hit lists and the tables hold.
  void LoadSettings(const ULONG* faceTrackSettings);
  void Reset();
  FaceTrackResult* GetResult() { return &result_; }
  // The camera device sets this before every frame: non-zero lets the frame take a search step.
  void SetDetect(LONG detect) { state_.detect = detect; }
  // The luma plane Track reads and draws into: its row pitch and its rows (at least 640 x 480).
  void SetPlane(LONG pitch, LONG rows);
  // The per-frame step on the luma plane set by SetPlane.
  void Track(PUCHAR luma);

  // Steps of Track, public so that each can be checked on its own.
  void AnalyseFrame(const UCHAR* luma);
  void MirrorAnalysisPlane();
  void SearchStep();
  // Fills a map for an angle in degrees and a scale; false when its entries cannot be allocated.
  bool BuildSamplingMap(FaceSamplingMap* map, LONG angle, float scale) const;
  void CensusTransform(LONG width, LONG height);
  // Scans the census grid; true when a window was accepted and stored as a hit.
  bool Detect(LONG width, LONG height, LONG angleIndex, LONG scaleIndex);
  // Maps a window position of the rotated, scaled search image back to the analysis image;
  // 0 with the position in *x, *y, or 1 when it lies outside.
  LONG UnrotateHit(LONG u, LONG v, LONG angle, float scale, LONG* x, LONG* y) const;
  void UpdateFaceBox();
  void DrawFaceBox(PUCHAR luma);

  // For tests: other classifier tables, the state and the buffers.
  void UseClassifier(const FaceClassifier* classifier) { classifier_ = classifier; }
  FaceTrackState& State() { return state_; }
  const FaceTrackSettings& Settings() const { return settings_; }
  const FaceSamplingMap& Map(LONG scaleIndex, LONG angleIndex) const {
    return maps_[kFaceAngles * scaleIndex + angleIndex];
  }
  UCHAR* AnalysisImage() { return analysis_[current_]; }
  UCHAR SearchSample(LONG u, LONG v) const { return search_[u * kFaceSearchSide + v]; }
  void SetSearchSample(LONG u, LONG v, UCHAR value) { search_[u * kFaceSearchSide + v] = value; }
  SHORT CensusCode(LONG u, LONG v) const { return census_[u * kFaceSearchSide + v]; }

 private:
  FaceTracker();
  bool BuildMaps();
  void ClearTracking();
  void ClearHits();
  LONG StageScore(const FaceFeature* features, LONG count, LONG u, LONG v) const;
  float FinalScore(LONG u, LONG v) const;
  bool StoreHit(LONG u, LONG v, LONG angleIndex, LONG scaleIndex, const LONG* scores);
  float SinDeg(LONG degrees) const { return sin_[degrees + 90]; }
  float CosDeg(LONG degrees) const { return cos_[degrees + 90]; }

  FaceTrackSettings settings_;
  FaceTrackResult result_;
  FaceTrackState state_;
  const FaceClassifier* classifier_;
  LONG planePitch_, planeRows_;
  UCHAR analysis_[2][kFaceAnalysisWidth * kFaceAnalysisHeight];
  LONG current_;
  UCHAR search_[kFaceSearchSide * kFaceSearchSide];   // [u][v]
  SHORT census_[kFaceSearchSide * kFaceSearchSide];   // [u][v]
  FaceSamplingMap maps_[kFaceScales * kFaceAngles];
  // Angles -90..89 degrees.
  float cos_[180], sin_[180], sinCos_[180], sin2_[180];
};

// The ceil(n/2)-th smallest of n >= 1 values by bisection of the value range; 0 for n < 1.
LONG MedianByBisection(const LONG* values, LONG n);
