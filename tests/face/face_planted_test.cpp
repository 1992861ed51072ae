// With tables that accept one planted census pattern, the tracker finds it where it was
// planted, decides on it and steers the zoom and pan toward it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/face/face_fixture.h"

namespace {
using facetest::MakeTracker;
using facetest::Plane;
using facetest::TrackingSettings;

// Puts a 24 x 24 patch at analysis position (px, py): frame samples (3x, 3y).
// Mirrored, the patch lands where the mirrored analysis image shows it at (px, py).
void PlantAt(std::vector<uint8_t>& plane, const std::vector<uint8_t>& patch, int px, int py,
             bool mirrorX = false, bool mirrorY = false) {
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const int ax = mirrorX ? 212 - (px + x) : px + x;
      const int ay = mirrorY ? 159 - (py + y) : py + y;
      plane[(3 * ay) * face_search::kPlanePitch + 3 * ax] = patch[y * 24 + x];
    }
}

// The camera device's side of a frame: apply the steps, write back what is in force.
void ApplySteps(FaceTrackResult* r) {
  r->currentZoom = std::clamp<LONG>(r->currentZoom + r->zoomStep, 0, 86);
  r->currentPanX = std::clamp<LONG>(r->currentPanX + r->panStepX, -320, 320);
  r->currentPanY = std::clamp<LONG>(r->currentPanY + r->panStepY, -240, 240);
}

struct Planted {
  std::vector<uint8_t> patch = facetest::TexturePatch(11);
  std::unique_ptr<facetest::SyntheticClassifier> tables =
      facetest::PatternClassifier(facetest::CensusOfPatch(patch));
};

std::array<ULONG, face_word::kCount> PatternSettings() {
  auto words = TrackingSettings();
  words[face_word::kStage1Limit] = words[face_word::kStage2Limit] = words[face_word::kStage3Limit] = 0;
  words[face_word::kFinalLimit] = 5;  // at most four positions may differ
  words[face_word::kLostCycles] = 100;
  return words;
}

// At scale 1 and 0 degrees the search image is the analysis image moved by (-1, -2), so a
// patch at analysis (px, py) is the window at (px, py - 1); windows lie on a grid of 2.
TEST(FacePlanted, FoundAtItsPlaceAndSearchedAgainFromThere) {
  Planted p;
  auto t = MakeTracker(PatternSettings());
  t->UseClassifier(&p.tables->tables);
  auto plane = Plane();
  PlantAt(plane, p.patch, 60, 41);
  FaceTrackResult* r = t->GetResult();
  int step = 0;
  for (; step < 63 && r->boxFlag == 0; ++step) {
    t->SetDetect(1);
    t->Track(plane.data());
  }
  // (scale 8, angle 3) is the eighteenth pair of the schedule.
  ASSERT_EQ(r->boxFlag, 1);
  EXPECT_EQ(step, 18);
  const FaceTrackState& s = t->State();
  EXPECT_EQ(s.hit.u, 60);
  EXPECT_EQ(s.hit.v, 40);
  // The way back through radius and arc sine may truncate one sample short.
  EXPECT_NEAR(s.hit.centreX, 60 + 11, 1);
  EXPECT_NEAR(s.hit.centreY, 40 + 11, 1);
  EXPECT_EQ(s.cursorScale, 8);
  EXPECT_EQ(s.cursorAngle, 3);
  EXPECT_EQ(s.resumeU, 58);
  EXPECT_EQ(s.resumeV, 38);
  EXPECT_EQ(s.hitCount, 1);
  EXPECT_EQ(s.hitsPerScale[8], 1);

  // Moved to the resume position: found there in the same scale and angle.
  plane = Plane();
  PlantAt(plane, p.patch, 58, 39);
  t->SetDetect(1);
  t->Track(plane.data());
  EXPECT_EQ(r->boxFlag, 1);
  EXPECT_EQ(s.hit.u, 58);
  EXPECT_EQ(s.hit.v, 38);
  EXPECT_EQ(s.imagesSinceDecision, 3);  // a new analysis image for the step after a hit

  // Moved left of the resume position: the scan starts right of it and misses it.
  plane = Plane();
  PlantAt(plane, p.patch, 50, 39);
  t->SetDetect(1);
  t->Track(plane.data());
  EXPECT_EQ(r->boxFlag, 0);
  EXPECT_EQ(s.resumeU, 0);
  EXPECT_EQ(s.resumeV, 0);
}

TEST(FacePlanted, DecidesAndSteersTheZoomWindow) {
  Planted p;
  auto words = PatternSettings();
  words[face_word::kLostCycles] = 3;
  auto t = MakeTracker(words);
  t->UseClassifier(&p.tables->tables);
  auto plane = Plane();
  PlantAt(plane, p.patch, 140, 81);  // centre (151, 91)
  FaceTrackResult* r = t->GetResult();
  const FaceTrackState& s = t->State();
  for (int frame = 0; frame < 200; ++frame) {
    t->SetDetect(1);
    t->Track(plane.data());
    ApplySteps(r);
  }
  EXPECT_GE(s.decisions, 1);
  // Target pan x 3 * 151 - 320, pan y 3 * (91 - 80) + 13 (each centre within one sample),
  // zoom 106 (the device stops at 86).
  EXPECT_NEAR(s.targetPanX, 133, 3);
  EXPECT_NEAR(s.targetPanY, 46, 3);
  EXPECT_EQ(s.targetZoom, 106);
  EXPECT_NEAR(r->currentPanX, s.targetPanX, 4);
  EXPECT_NEAR(r->currentPanY, s.targetPanY, 4);
  EXPECT_EQ(r->currentZoom, 86);
  EXPECT_FALSE(s.lost);

  // The pattern gone: the face is lost and the zoom returns to 0.
  plane = Plane();
  for (int frame = 0; frame < 200; ++frame) {
    t->SetDetect(1);
    t->Track(plane.data());
    ApplySteps(r);
  }
  EXPECT_EQ(r->currentZoom, 0);
  EXPECT_EQ(s.targetZoom, 0);
}

// A mirrored analysis image reports the centre in the picture's own coordinates.
TEST(FacePlanted, MirroredAnalysisReportsThePictureCentre) {
  struct Case {
    bool horizontal, vertical;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    Planted p;
    auto words = PatternSettings();
    words[face_word::kMirrorHorizontal] = c.horizontal;
    words[face_word::kMirrorVertical] = c.vertical;
    words[face_word::kRequiredHits] = 3;
    auto t = MakeTracker(words);
    t->UseClassifier(&p.tables->tables);
    auto plane = Plane();
    // Mirrored in the frame, the patch reads as planted at (60, 41) in the analysis image.
    PlantAt(plane, p.patch, 60, 41, c.horizontal, c.vertical);
    for (int frame = 0; frame < 40 && t->State().decisions == 0; ++frame) {
      t->SetDetect(1);
      t->Track(plane.data());
    }
    ASSERT_EQ(t->State().decisions, 1) << c.horizontal << c.vertical;
    // In the analysis image the centre is (71, 51); in the picture 213 - 71 and 160 - 51.
    EXPECT_NEAR(t->State().hit.centreX, c.horizontal ? 213 - 71 : 71, 1) << c.vertical;
    EXPECT_NEAR(t->State().hit.centreY, c.vertical ? 160 - 51 : 51, 1) << c.horizontal;
  }
}

// Required hits above the lists' 80 are held to 80: the decision comes after 80 hits.
TEST(FacePlanted, RequiredHitsAboveTheListsDecideAtEighty) {
  Planted p;
  auto words = PatternSettings();
  words[face_word::kRequiredHits] = 200;
  words[face_word::kLostImages] = 1000;
  auto t = MakeTracker(words);
  t->UseClassifier(&p.tables->tables);
  auto plane = Plane();
  PlantAt(plane, p.patch, 60, 41);
  int frames = 0;
  while (t->State().decisions == 0 && frames < 400) {
    t->SetDetect(1);
    t->Track(plane.data());
    ++frames;
  }
  EXPECT_EQ(t->State().decisions, 1);
  EXPECT_EQ(frames, 17 + 80 + 1);  // 17 empty steps, 80 hits, the deciding frame
}

}  // namespace
