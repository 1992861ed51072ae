// The search schedule, the decision with its hysteresis, the lost state, the idle mode and
// the face box.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "tests/face/face_fixture.h"

namespace {
using facetest::MakeTracker;
using facetest::Plane;
using facetest::SyntheticClassifier;
using facetest::TrackingSettings;

// Plane whose analysis samples (every third of every third row) are a pseudo-random texture.
std::vector<uint8_t> TexturedPlane() {
  auto plane = Plane();
  uint32_t seed = 7;
  for (size_t i = 0; i < plane.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    plane[i] = static_cast<uint8_t>(seed >> 24);
  }
  return plane;
}

// Which (scale, angle) map filled the search image: the one whose entries it matches.
std::pair<int, int> MapInUse(FaceTracker& t) {
  const UCHAR* image = t.AnalysisImage();
  std::pair<int, int> found{-1, -1};
  for (int s = 0; s < 9; ++s) {
    for (int a = 0; a < 7; ++a) {
      const FaceSamplingMap& m = t.Map(s, a);
      bool match = true;
      for (int i = 0; i < m.height && match; i += 3)
        for (int j = 0; j < m.width && match; j += 3) {
          const UCHAR* e = m.entries + 2 * (i * m.width + j);
          const int expected = e[0] == 255 ? 255 : image[e[1] * face_search::kAnalysisWidth + e[0]];
          match = t.SearchSample(j, i) == expected;
        }
      if (match) {
        EXPECT_EQ(found.first, -1) << "two maps match";
        found = {s, a};
      }
    }
  }
  return found;
}

TEST(FaceSearchSchedule, SixtyThreePairsInSevenCycles) {
  auto words = TrackingSettings();
  words[face_word::kLostCycles] = 100;
  words[face_word::kLostImages] = 100;
  auto t = MakeTracker(words);
  SyntheticClassifier rejectAll(1000.0f, 1000.0f);
  t->UseClassifier(&rejectAll.tables);
  auto plane = TexturedPlane();
  std::set<std::pair<int, int>> seen;
  for (int n = 0; n < 63; ++n) {
    t->SetDetect(1);
    t->Track(plane.data());
    // Scale and angle advance together; the angle runs on across cycles.
    const std::pair<int, int> expected{n % 9, n % 7};
    ASSERT_EQ(MapInUse(*t), expected) << "step " << n;
    seen.insert(expected);
    EXPECT_EQ(t->GetResult()->boxFlag, 0);
    // A new analysis image at the start of each nine-step cycle.
    EXPECT_EQ(t->State().imagesSinceDecision, n / 9 + 1) << n;
    EXPECT_EQ(t->State().cyclesWithoutHit, (n + 1) / 9) << n;
  }
  EXPECT_EQ(seen.size(), 63u);
}

TEST(FaceTrackIdle, ModeOtherThanTwoReadsZero) {
  for (ULONG mode : {0u, 1u, 3u}) {
    auto words = TrackingSettings();
    words[face_word::kMode] = mode;
    auto t = MakeTracker(words);
    FaceTrackState& s = t->State();
    s.targetZoom = 50;
    s.targetPanX = 40;
    s.hitCount = 5;
    s.lost = TRUE;
    FaceTrackResult* r = t->GetResult();
    auto plane = Plane();
    for (int frame = 0; frame < 3; ++frame) {
      r->currentZoom = 20;
      r->currentPanX = 30;
      r->currentPanY = -30;
      t->SetDetect(1);
      t->Track(plane.data());
      EXPECT_EQ(r->zoomStep, 0);
      EXPECT_EQ(r->panStepX, 0);
      EXPECT_EQ(r->panStepY, 0);
      EXPECT_EQ(r->currentZoom, 0);
      EXPECT_EQ(r->currentPanX, 0);
      EXPECT_EQ(r->currentPanY, 0);
      EXPECT_EQ(s.hitCount, 0);
      EXPECT_EQ(s.targetZoom, 0);
      EXPECT_FALSE(s.lost);
    }
  }
}

TEST(FaceTrackIdle, DetectFlagZeroOnlyStepsAndLostTest) {
  auto t = MakeTracker(TrackingSettings());
  auto plane = TexturedPlane();
  auto before = plane;
  FaceTrackState& s = t->State();
  s.targetPanX = 100;
  s.hitCount = 3;
  t->GetResult()->boxFlag = 1;
  t->SetDetect(0);
  t->Track(plane.data());
  EXPECT_EQ(s.imagesSinceDecision, 0);
  EXPECT_FALSE(s.inCycle);
  EXPECT_EQ(s.hitCount, 3);
  EXPECT_EQ(t->GetResult()->boxFlag, 1);
  EXPECT_EQ(t->GetResult()->panStepX, 4);
  EXPECT_EQ(plane, before);
}

// Hits placed straight into the lists, then the decision of the next frame.
void Decide(FaceTracker& t, const std::vector<std::pair<LONG, LONG>>& hits, int scaleIndex) {
  FaceTrackState& s = t.State();
  s.hitCount = 0;
  for (auto [x, y] : hits) {
    s.hitX[s.hitCount] = x;
    s.hitY[s.hitCount] = y;
    ++s.hitCount;
  }
  s.hitsPerScale[scaleIndex] = s.hitCount;
  auto plane = Plane();
  t.SetDetect(1);
  t.Track(plane.data());
}

std::vector<std::pair<LONG, LONG>> Around(LONG x, LONG y, int n) {
  std::vector<std::pair<LONG, LONG>> hits;
  for (int i = 0; i < n; ++i) hits.push_back({x + (i % 3) - 1, y + (i % 2)});
  return hits;
}

TEST(FaceDecision, FaceAtTheAnalysisCentre) {
  auto t = MakeTracker(TrackingSettings());
  std::vector<std::pair<LONG, LONG>> hits(10, {107, 80});
  Decide(*t, hits, 8);
  const FaceTrackState& s = t->State();
  EXPECT_EQ(s.decisions, 1);
  EXPECT_EQ(s.targetPanX, 1);
  // v = (int)((22 / 1.0) * 3 * 0.2) = 13; zoom = (int)(min(4, 160 / 48) * 32) = 106.
  EXPECT_EQ(s.targetPanY, 13);
  EXPECT_EQ(s.targetZoom, 106);
  EXPECT_EQ(s.hitCount, 0);
  EXPECT_FALSE(s.deciding);
  EXPECT_EQ(s.hit.centreX, 107);
  EXPECT_EQ(s.hit.centreY, 80);
}

TEST(FaceDecision, MeanOfTheAgreeingHitsAndScaleOfMostHits) {
  auto words = TrackingSettings();
  words[face_word::kMirrorVertical] = 1;
  auto t = MakeTracker(words);
  FaceTrackState& s = t->State();
  // Seven agree around (60, 40); three lie far away.
  std::vector<std::pair<LONG, LONG>> hits = {{58, 40}, {60, 41}, {61, 39}, {60, 40}, {62, 42},
                                             {59, 40}, {60, 38}, {150, 40}, {60, 140}, {5, 5}};
  s.hitsPerScale[2] = 3;
  s.hitsPerScale[5] = 4;  // most hits: scale 0.71666668
  s.hitsPerScale[7] = 4;  // a tie goes to the lower index
  for (size_t i = 0; i < hits.size(); ++i) {
    s.hitX[i] = hits[i].first;
    s.hitY[i] = hits[i].second;
  }
  s.hitCount = 10;
  auto plane = Plane();
  t->Track(plane.data());
  EXPECT_EQ(s.decisions, 1);
  EXPECT_EQ(s.hit.centreX, 60);  // 420 / 7
  EXPECT_EQ(s.hit.centreY, 40);  // 280 / 7
  EXPECT_FLOAT_EQ(s.hit.scale, 0.71666668f);
  const double b = 0.71666668f;
  const int v = -static_cast<int>((22 / b) * 3 * 0.2);  // negated with the vertical mirror
  EXPECT_EQ(s.targetPanX, 3 * 60 - 320);
  EXPECT_EQ(s.targetPanY, 3 * (40 - 80) + v);
  EXPECT_EQ(s.targetZoom, static_cast<int>(160 / (48 / b) * 32));
}

TEST(FaceDecision, ScatteredHitsLeaveTargetsAndBox) {
  auto t = MakeTracker(TrackingSettings());
  Decide(*t, Around(100, 60, 10), 8);
  FaceTrackState& s = t->State();
  const FaceHitRecord box = s.hit;
  const LONG panX = s.targetPanX, panY = s.targetPanY, zoom = s.targetZoom;
  // Five near the median, five far: fewer than 6 (10 x 0.6) agree.
  Decide(*t, {{10, 10}, {11, 10}, {12, 11}, {10, 12}, {11, 11}, {150, 100}, {160, 120}, {170, 110},
              {180, 140}, {190, 150}}, 3);
  EXPECT_EQ(s.decisions, 1);
  EXPECT_EQ(s.hitCount, 0);
  EXPECT_EQ(s.hitsPerScale[3], 0);
  EXPECT_FALSE(s.deciding);
  EXPECT_FALSE(s.faceFound);
  EXPECT_EQ(s.targetPanX, panX);
  EXPECT_EQ(s.targetPanY, panY);
  EXPECT_EQ(s.targetZoom, zoom);
  EXPECT_EQ(s.hit.centreX, box.centreX);
  EXPECT_EQ(s.hit.centreY, box.centreY);
}

// A decision needs (int)(required hits x agreement) agreeing hits: exactly that many are
// taken, one fewer is not. The others lie beyond the tolerance, split below and above the
// cluster so that both medians fall in it.
TEST(FaceDecision, ExactlyTheRequiredAgreementIsTaken) {
  struct Case {
    ULONG requiredHits, agreement;
    int needed;  // (int)(requiredHits * agreement / 10000)
  } cases[] = {{10, 6000, 6}, {20, 5000, 10}, {7, 6000, 4}, {80, 9000, 72}};
  for (const Case& c : cases) {
    for (int agreeing : {c.needed, c.needed - 1}) {
      auto words = TrackingSettings();
      words[face_word::kRequiredHits] = c.requiredHits;
      words[face_word::kAgreement] = c.agreement;
      auto t = MakeTracker(words);
      std::vector<std::pair<LONG, LONG>> hits(agreeing, {100, 60});
      for (int i = 0; hits.size() < c.requiredHits; ++i)
        hits.push_back(i % 2 == 0 ? std::pair<LONG, LONG>{10 + i, 5 + i} : std::pair<LONG, LONG>{200 - i, 150 - i});
      Decide(*t, hits, 8);
      const FaceTrackState& s = t->State();
      const bool taken = agreeing >= c.needed;
      SCOPED_TRACE(testing::Message() << agreeing << " of " << c.requiredHits << " agreeing");
      EXPECT_EQ(s.decisions, taken ? 1 : 0);
      EXPECT_EQ(s.targetPanX, taken ? 3 * 100 - 320 : 0);
      EXPECT_EQ(s.targetPanY, taken ? 3 * (60 - 80) + 13 : 0);  // v = 13 at scale 1.0
      EXPECT_EQ(s.hitCount, 0);
      EXPECT_FALSE(s.deciding);
    }
  }
}

// An agreement fraction that truncates the required count to 0 gives up when no hit agrees
// (instead of taking the mean of none).
TEST(FaceDecision, NoAgreeingHitGivesUp) {
  auto words = TrackingSettings();
  words[face_word::kRequiredHits] = 2;
  words[face_word::kAgreement] = 1;
  auto t = MakeTracker(words);
  FaceTrackState& s = t->State();
  s.targetPanX = 33;
  // Medians are (0, 0): neither hit lies within the tolerance in both directions.
  Decide(*t, {{0, 100}, {100, 0}}, 8);
  EXPECT_EQ(s.decisions, 0);
  EXPECT_EQ(s.targetPanX, 33);
  EXPECT_EQ(s.hitCount, 0);
}

struct HysteresisCase {
  const char* what;
  LONG x, y;
  int scaleIndex;
  bool moves;
};

TEST(FaceDecision, Hysteresis) {
  const HysteresisCase cases[] = {
      {"same place", 100, 60, 8, false},
      {"x by 5", 105, 60, 8, false},
      {"x by 6", 106, 60, 8, true},
      {"y by -6", 100, 54, 8, true},
      {"zoom: scale index 7 gives 96 against 106", 100, 60, 7, true},
  };
  for (const HysteresisCase& c : cases) {
    auto t = MakeTracker(TrackingSettings());
    Decide(*t, std::vector<std::pair<LONG, LONG>>(10, {100, 60}), 8);
    const FaceTrackState& s = t->State();
    ASSERT_EQ(s.targetPanX, -20);
    Decide(*t, std::vector<std::pair<LONG, LONG>>(10, {c.x, c.y}), c.scaleIndex);
    EXPECT_EQ(s.decisions, 2) << c.what;
    if (c.moves) {
      EXPECT_EQ(s.targetPanX, 3 * c.x - 320) << c.what;
      EXPECT_EQ(s.lastCentreX, c.x) << c.what;
      EXPECT_EQ(s.lastCentreY, c.y) << c.what;
      const float b = face_search::kScales[c.scaleIndex];
      EXPECT_EQ(s.targetZoom, static_cast<int>(std::min(4.0f, 160 / (48 / b)) * 32)) << c.what;
    } else {
      EXPECT_EQ(s.targetPanX, -20) << c.what;
      EXPECT_EQ(s.lastCentreX, 100) << c.what;
    }
  }
  // Zoom hysteresis alone: 106 against a target of 103 (below the hysteresis of 4) stays.
  auto t = MakeTracker(TrackingSettings());
  Decide(*t, std::vector<std::pair<LONG, LONG>>(10, {100, 60}), 8);
  t->State().targetZoom = 103;
  Decide(*t, std::vector<std::pair<LONG, LONG>>(10, {100, 60}), 8);
  EXPECT_EQ(t->State().targetZoom, 103);
  t->State().targetZoom = 102;
  Decide(*t, std::vector<std::pair<LONG, LONG>>(10, {100, 60}), 8);
  EXPECT_EQ(t->State().targetZoom, 106);
}

TEST(FaceSteps, StepTowardTheTargets) {
  auto t = MakeTracker(TrackingSettings());
  FaceTrackState& s = t->State();
  FaceTrackResult* r = t->GetResult();
  auto plane = Plane();
  struct Case {
    LONG current, target, step;
  } cases[] = {{0, 5, 4}, {0, 4, 0}, {0, -5, -4}, {0, -4, 0}, {10, 10, 0}, {-30, 100, 4}};
  for (const Case& c : cases) {
    r->currentPanX = c.current;
    s.targetPanX = c.target;
    r->currentPanY = c.current;
    s.targetPanY = c.target;
    r->currentZoom = c.current + 40;
    s.targetZoom = c.target + 40;
    t->Track(plane.data());
    EXPECT_EQ(r->panStepX, c.step) << c.current << " " << c.target;
    EXPECT_EQ(r->panStepY, c.step) << c.current << " " << c.target;
    // The zoom uses its own step of 2.
    const LONG zoomStep = c.target > c.current + 2 ? 2 : c.target < c.current - 2 ? -2 : 0;
    EXPECT_EQ(r->zoomStep, zoomStep) << c.current << " " << c.target;
  }
}

TEST(FaceLost, ZoomsOutUntilTheZoomReadsZero) {
  auto words = TrackingSettings();
  words[face_word::kLostCycles] = 1;
  auto t = MakeTracker(words);
  SyntheticClassifier rejectAll(1000.0f, 1000.0f);
  t->UseClassifier(&rejectAll.tables);
  FaceTrackState& s = t->State();
  FaceTrackResult* r = t->GetResult();
  s.targetZoom = 60;
  s.targetPanX = 200;
  s.targetPanY = -100;
  r->currentZoom = 7;
  r->currentPanX = 12;
  auto plane = TexturedPlane();
  int frames = 0;
  // Two cycles of nine steps without a hit exceed the limit of one.
  while (!s.lost && frames < 40) {
    t->SetDetect(1);
    t->Track(plane.data());
    ++frames;
    // Before the face is lost, the steps move toward the targets.
    if (!s.lost) {
      ASSERT_EQ(r->panStepX, 4);
      ASSERT_EQ(r->panStepY, -4);
    }
  }
  ASSERT_TRUE(s.lost);
  EXPECT_EQ(frames, 18);
  EXPECT_EQ(s.targetZoom, 0);
  EXPECT_EQ(s.targetPanX, 0);
  EXPECT_EQ(s.cyclesWithoutHit, 0);
  // The pan steps keep the values of the last frame before the loss while the zoom steps out.
  EXPECT_EQ(r->zoomStep, -2);
  EXPECT_EQ(r->panStepX, 4);
  EXPECT_EQ(r->panStepY, -4);
  // The camera device applies the steps and writes back what is in force.
  int more = 0;
  while (r->currentZoom != 0 || s.lost) {
    r->currentZoom = std::max<LONG>(0, r->currentZoom + r->zoomStep);
    r->currentPanX += r->panStepX;
    r->currentPanY += r->panStepY;
    t->SetDetect(0);
    t->Track(plane.data());
    if (s.lost) {
      EXPECT_EQ(r->zoomStep, -2);
      EXPECT_EQ(r->panStepX, 4);
      EXPECT_EQ(r->panStepY, -4);
    }
    ASSERT_LT(++more, 10);
  }
  EXPECT_EQ(more, 4);  // 7 -> 5 -> 3 -> 1 -> 0: the frame that reads 0 ends the lost state
  EXPECT_EQ(r->zoomStep, 0);
  EXPECT_EQ(r->panStepX, 0);
  EXPECT_EQ(r->panStepY, 0);
}

TEST(FaceLost, TooManyImagesWithoutADecision) {
  auto words = TrackingSettings();
  words[face_word::kLostImages] = 2;
  words[face_word::kLostCycles] = 100;
  auto t = MakeTracker(words);
  SyntheticClassifier rejectAll(1000.0f, 1000.0f);
  t->UseClassifier(&rejectAll.tables);
  auto plane = TexturedPlane();
  t->GetResult()->currentZoom = 4;
  for (int frame = 0; frame < 18; ++frame) {
    t->SetDetect(1);
    t->Track(plane.data());
    EXPECT_FALSE(t->State().lost) << frame;
  }
  t->SetDetect(1);
  t->Track(plane.data());  // the third image
  EXPECT_TRUE(t->State().lost);
}

TEST(FaceSettings, CountsClampedToTheListsAndTables) {
  struct Case {
    ULONG hits, c1, c2, c3;
    LONG wantHits, want1, want2, want3;
  } cases[] = {{0, 21, 41, 239, 1, 20, 40, 238},
               {81, 20, 40, 238, 80, 20, 40, 238},
               {0xFFFFFFFF, 0xFFFFFFFF, 0x80000000, 1000, 80, 20, 40, 238},
               {10, 5, 6, 7, 10, 5, 6, 7}};
  for (const Case& c : cases) {
    auto words = TrackingSettings();
    words[face_word::kRequiredHits] = c.hits;
    words[face_word::kStage1Count] = c.c1;
    words[face_word::kStage2Count] = c.c2;
    words[face_word::kStage3Count] = c.c3;
    auto t = MakeTracker(words);
    EXPECT_EQ(t->Settings().requiredHits, c.wantHits);
    EXPECT_EQ(t->Settings().featureCount[0], c.want1);
    EXPECT_EQ(t->Settings().featureCount[1], c.want2);
    EXPECT_EQ(t->Settings().featureCount[2], c.want3);
  }
  // Fractions arrive divided by 10000; the lost zoom step is signed.
  auto t = MakeTracker(TrackingSettings());
  EXPECT_DOUBLE_EQ(t->Settings().agreement, 0.6);
  EXPECT_DOUBLE_EQ(t->Settings().verticalOffset, 0.2);
  EXPECT_EQ(t->Settings().lostZoomStep, -2);
  t->LoadSettings(nullptr);  // ignored
  EXPECT_EQ(t->Settings().mode, 2);
}

// The expected plane drawn from the description: corner arms of 9 samples (offsets 1..9)
// inward along the box edges.
std::vector<uint8_t> BoxModel(int x0, int y0, int x1, int y1) {
  auto plane = Plane(0);
  auto set = [&](int x, int y) { plane[y * face_search::kPlanePitch + x] = 255; };
  for (int i = 1; i <= 9; ++i) {
    set(x0 + i, y0), set(x0, y0 + i);
    set(x1 - i, y0), set(x1, y0 + i);
    set(x0 + i, y1), set(x0, y1 - i);
    set(x1 - i, y1), set(x1, y1 - i);
  }
  return plane;
}

TEST(FaceBox, CornerArmsAndTheCentreMark) {
  auto t = MakeTracker(TrackingSettings());
  FaceTrackState& s = t->State();
  s.hit.centreX = 100;
  s.hit.centreY = 50;
  s.hit.scale = 1.0f;
  t->GetResult()->boxFlag = 1;
  auto plane = Plane(0);
  t->DrawFaceBox(plane.data());
  // X = 300, Y = 150, half = 22 * 3 / 2 = 33.
  EXPECT_EQ(plane, BoxModel(267, 117, 333, 183));

  s.faceFound = TRUE;
  plane = Plane(0);
  t->DrawFaceBox(plane.data());
  auto model = BoxModel(267, 117, 333, 183);
  for (int y = 140; y < 161; ++y)
    for (int x = 290; x < 311; ++x) model[y * face_search::kPlanePitch + x] = 255;
  EXPECT_EQ(plane, model);
  EXPECT_FALSE(s.faceFound);  // drawn once

  t->GetResult()->boxFlag = 0;
  plane = Plane(0);
  t->DrawFaceBox(plane.data());
  EXPECT_EQ(plane, Plane(0));
}

// The box stops at the last column and row of the plane, with its arms inside.
TEST(FaceBox, ClampedToTheLastColumnAndRow) {
  auto t = MakeTracker(TrackingSettings());
  FaceTrackState& s = t->State();
  s.hit.centreX = 420;  // X = 1260, half = 135: the box would end at 1395
  s.hit.centreY = 330;  // Y = 990: the box would end at 1125
  s.hit.scale = face_search::kScales[0];
  t->GetResult()->boxFlag = 1;
  auto plane = Plane(0);
  t->DrawFaceBox(plane.data());
  EXPECT_EQ(plane, BoxModel(1260 - 135, 990 - 135, 1295, 1039));
}

}  // namespace

// On a wider plane (the largest formats, and 1280x1024) the tracker samples the frame and draws
// the box at that plane's pitch, and clamps the box to its last column and row.
TEST(FaceBox, WiderPlanesAreReadAndMarkedAtTheirOwnPitch) {
  constexpr int kPitch = 2320, kRows = 1744;
  auto t = MakeTracker(TrackingSettings());
  t->SetPlane(kPitch, kRows);
  std::vector<uint8_t> plane(size_t(kPitch) * kRows);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 2654435761u) >> 24);
  t->AnalyseFrame(plane.data());
  const UCHAR* image = t->AnalysisImage();
  for (int y = 0; y < face_search::kAnalysisHeight; ++y)
    for (int x = 0; x < face_search::kAnalysisWidth; ++x)
      ASSERT_EQ(image[y * face_search::kAnalysisWidth + x], plane[size_t(3 * y) * kPitch + 3 * x]) << x << "," << y;

  FaceTrackState& s = t->State();
  s.hit.centreX = 700;  // X = 2100, half = 135: the box would end at 2235
  s.hit.centreY = 560;  // Y = 1680: the box would end at 1815, past the last row
  s.hit.scale = face_search::kScales[0];
  t->GetResult()->boxFlag = 1;
  std::fill(plane.begin(), plane.end(), 0);
  t->DrawFaceBox(plane.data());
  std::vector<uint8_t> model(plane.size(), 0);
  auto set = [&](int x, int y) { model[size_t(y) * kPitch + x] = 255; };
  const int x0 = 2100 - 135, y0 = 1680 - 135, x1 = 2235, y1 = kRows - 1;
  for (int i = 1; i <= 9; ++i) {
    set(x0 + i, y0), set(x0, y0 + i);
    set(x1 - i, y0), set(x1, y0 + i);
    set(x0 + i, y1), set(x0, y1 - i);
    set(x1 - i, y1), set(x1, y1 - i);
  }
  EXPECT_EQ(plane, model);
}
