// Face tracker: corner marks of the face box and the centre mark after a decision, drawn into
// the luma plane (its pitch and rows from SetPlane).
#include "imaging/face_tracker.h"
#include "imaging/face_tracker_internal.h"

namespace {
using namespace face;
constexpr UCHAR kMark = 255;
constexpr LONG kArm = 9;
constexpr LONG kCentreMark = 21;

struct LumaPlane {
  PUCHAR luma;
  LONG pitch, rows;
};

void Mark(const LumaPlane& p, LONG x, LONG y) {
  if (x >= 0 && x < p.pitch && y >= 0 && y < p.rows) p.luma[static_cast<SIZE_T>(y) * p.pitch + x] = kMark;
}

// Two arms from the corner (x, y) inward: along x in direction dx, along y in direction dy.
void Corner(const LumaPlane& p, LONG x, LONG y, LONG dx, LONG dy) {
  for (LONG i = 1; i <= kArm; ++i) {
    Mark(p, x + i * dx, y);
    Mark(p, x, y + i * dy);
  }
}
}  // namespace

void FaceTracker::DrawFaceBox(PUCHAR luma) {
  FaceTrackState& t = state_;
  if (result_.boxFlag != 1 || !(t.hit.scale > 0.0f)) return;
  const LONG x = 3 * t.hit.centreX, y = 3 * t.hit.centreY;
  const LONG half = (static_cast<LONG>(kFaceWindow / t.hit.scale) * 3) / 2;
  // The last column and row of the plane are the limits (inside the plane).
  const LumaPlane p = {luma, planePitch_, planeRows_};
  const LONG x0 = Max(x - half, 0), x1 = Min(x + half, p.pitch - 1);
  const LONG y0 = Max(y - half, 0), y1 = Min(y + half, p.rows - 1);
  Corner(p, x0, y0, 1, 1);
  Corner(p, x1, y0, -1, 1);
  Corner(p, x0, y1, 1, -1);
  Corner(p, x1, y1, -1, -1);
  if (t.faceFound) {
    for (LONG j = 0; j < kCentreMark; ++j)
      for (LONG i = 0; i < kCentreMark; ++i) Mark(p, x - 10 + i, y - 10 + j);
    t.faceFound = FALSE;
  }
}
