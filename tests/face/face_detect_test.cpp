// The trained tables on pictures held back from training: faces of the held-back crops put
// into held-back pictures, a photograph with a face, and pictures without one. Each test
// prints what it measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/face/face_fixture.h"
#include "tools/facetrain/face_data.h"

namespace {
using facedata::Grey;
using facetest::MakeTracker;
using facetest::TrackingSettings;

const std::string kData = ORBCAM_SKIMAGE_DATA;

// Held back from training: crops 80..99 (faces) and these pictures.
constexpr int kFirstHeldBackFace = 80;
const char* const kFaceFreePictures[] = {"coffee.png", "horse.png"};

// A 640 x 480 picture in the top-left of a 1296 x 1040 luma plane.
std::vector<uint8_t> PlaneOf(const Grey& picture640) {
  auto plane = facetest::Plane(0);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      plane[y * face_search::kPlanePitch + x] =
          static_cast<uint8_t>(std::lround(std::fmin(255.0f, std::fmax(0.0f, picture640.At(x, y)))));
  return plane;
}

Grey Background(const char* name) {
  const Grey g = facedata::LoadPicture(kData + "/" + name);
  return g.width ? facedata::Resize(g, 640, 480) : g;
}

// `crop` enlarged to size x size frame pixels with its centre at (cx, cy).
void PutFace(Grey* picture, const Grey& crop, int size, int cx, int cy) {
  const Grey face = facedata::Resize(crop, size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int px = cx - size / 2 + x, py = cy - size / 2 + y;
      if (px >= 0 && px < 640 && py >= 0 && py < 480) picture->value[py * 640 + px] = face.At(x, y);
    }
}

struct Outcome {
  int decisions = 0;
  int hits = 0;
  LONG centreX = 0, centreY = 0;  // analysis samples, from the first decision
  LONG zoom = 0, panX = 0;
};

// Runs the tracker with the shipped settings as the camera device would, for `frames` frames.
Outcome TrackFrames(const std::vector<uint8_t>& plane, int frames) {
  auto t = MakeTracker(TrackingSettings());
  Outcome o;
  FaceTrackResult* r = t->GetResult();
  auto work = plane;
  for (int f = 0; f < frames; ++f) {
    t->SetDetect(1);
    t->Track(work.data());
    o.hits += r->boxFlag;
    if (o.decisions == 0 && t->State().decisions > 0) {
      o.centreX = t->State().hit.centreX;
      o.centreY = t->State().hit.centreY;
    }
    o.decisions = std::max(o.decisions, static_cast<int>(t->State().decisions));
    r->currentZoom = std::clamp<LONG>(r->currentZoom + r->zoomStep, 0, 86);
    r->currentPanX = std::clamp<LONG>(r->currentPanX + r->panStepX, -320, 320);
    r->currentPanY = std::clamp<LONG>(r->currentPanY + r->panStepY, -240, 240);
  }
  o.zoom = r->currentZoom;
  o.panX = r->currentPanX;
  return o;
}

class FaceDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    crops_ = facedata::LoadLfwSubset(kData + "/lfw_subset.npy", &error);
    ASSERT_EQ(crops_.size(), 200u) << error;
  }
  std::vector<Grey> crops_;
};

// Each held-back face at a size and place of its own, in each held-back picture; found when a
// decision lands within 12 analysis samples (36 frame pixels) of the face's centre.
TEST_F(FaceDetect, HeldBackFacesInHeldBackPictures) {
  int found = 0, tried = 0;
  for (const char* name : kFaceFreePictures) {
    const Grey background = Background(name);
    ASSERT_GT(background.width, 0) << name;
    for (int i = kFirstHeldBackFace; i < 100; ++i) {
      const int size = 100 + (i * 37) % 150;  // 100..249 frame pixels
      const int cx = size / 2 + 10 + (i * 53) % (620 - size);
      const int cy = size / 2 + 10 + (i * 29) % (460 - size);
      Grey picture = background;
      PutFace(&picture, crops_[i], size, cx, cy);
      const Outcome o = TrackFrames(PlaneOf(picture), 150);
      ++tried;
      const bool near = o.decisions > 0 && std::abs(3 * o.centreX - cx) <= 36 && std::abs(3 * o.centreY - cy) <= 36;
      found += near;
    }
  }
  std::printf("held-back faces found at their place: %d of %d\n", found, tried);
  EXPECT_GE(found * 10, tried * 6);  // at least 60 %
}

TEST_F(FaceDetect, NoDecisionInPicturesWithoutAFace) {
  for (const char* name : kFaceFreePictures) {
    const Grey background = Background(name);
    ASSERT_GT(background.width, 0) << name;
    const Outcome o = TrackFrames(PlaneOf(background), 400);
    std::printf("%s: %d accepted windows in 400 frames, %d decisions\n", name, o.hits, o.decisions);
    EXPECT_EQ(o.decisions, 0) << name;
    EXPECT_EQ(o.zoom, 0) << name;
  }
}

// A photograph with one face (not used in training), 480 x 480 in the middle of the frame;
// its face is centred near (225, 125) of the 512 x 512 picture by eye.
TEST_F(FaceDetect, FaceOfAPhotograph) {
  const Grey photo = facedata::LoadPicture(kData + "/astronaut.png");
  ASSERT_GT(photo.width, 0);
  Grey picture = Background("coffee.png");
  const Grey small = facedata::Resize(photo, 480, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 480; ++x) picture.value[y * 640 + 80 + x] = small.At(x, y);
  const int cx = 80 + 225 * 480 / 512, cy = 125 * 480 / 512;
  const Outcome o = TrackFrames(PlaneOf(picture), 300);
  std::printf("photograph: %d decisions, first centre (%d, %d) against (%d, %d), zoom %d, pan x %d\n",
              o.decisions, 3 * o.centreX, 3 * o.centreY, cx, cy, o.zoom, o.panX);
  ASSERT_GT(o.decisions, 0);
  EXPECT_NEAR(3 * o.centreX, cx, 36);
  EXPECT_NEAR(3 * o.centreY, cy, 36);
  EXPECT_GT(o.zoom, 0);
  EXPECT_NEAR(o.panX, cx - 320, 40);
}

}  // namespace
