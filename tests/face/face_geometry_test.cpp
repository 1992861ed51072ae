// Sampling maps, census codes, the mapping of a hit back to the analysis image and the median.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/kernel/host_kernel.h"
#include "tests/face/face_fixture.h"

namespace {
using facetest::MakeTracker;
using facetest::TrackingSettings;

struct MapSize {
  int scaleIndex, angleIndex, width, height;
};

TEST(FaceSamplingMap, SizesAtFullScale) {
  auto t = MakeTracker(TrackingSettings());
  ASSERT_TRUE(t);
  const MapSize cases[] = {{8, 3, 213, 160}, {8, 0, 247, 209}, {8, 6, 247, 209}};
  for (const MapSize& c : cases) {
    const FaceSamplingMap& m = t->Map(c.scaleIndex, c.angleIndex);
    EXPECT_EQ(m.width, c.width) << c.angleIndex;
    EXPECT_EQ(m.height, c.height) << c.angleIndex;
  }
  // Every map fits the 248 x 248 search image.
  for (int s = 0; s < 9; ++s)
    for (int a = 0; a < 7; ++a) {
      EXPECT_LT(t->Map(s, a).width, face_search::kSearchSide);
      EXPECT_LT(t->Map(s, a).height, face_search::kSearchSide);
    }
}

// Every scale and angle: the map holds the scale's part of the analysis image turned by the
// angle, its width cos|a| Ws + sin|a| Hs and its height sin|a| Ws + cos|a| Hs.
TEST(FaceSamplingMap, SizesAtEveryScaleAndAngle) {
  auto t = MakeTracker(TrackingSettings());
  ASSERT_TRUE(t);
  for (int s = 0; s < 9; ++s) {
    for (int a = 0; a < 7; ++a) {
      const float b = face_search::kScales[s];
      const int ws = static_cast<int>(213 * b), hs = static_cast<int>(160 * b);
      const double th = std::abs(face_search::kAngles[a]) * 0.017452;
      const float sn = static_cast<float>(std::sin(th)), cs = static_cast<float>(std::cos(th));
      EXPECT_EQ(t->Map(s, a).width, static_cast<int>(cs * ws + sn * hs)) << "scale " << s << " angle " << a;
      EXPECT_EQ(t->Map(s, a).height, static_cast<int>(sn * ws + cs * hs)) << "scale " << s << " angle " << a;
    }
  }
}

// At 0 degrees entry (row i, column j) lies at (j + 1, i + 2) of the scaled picture.
TEST(FaceSamplingMap, UprightEntriesAndOutsideMarks) {
  auto t = MakeTracker(TrackingSettings());
  for (int s : {0, 4, 8}) {
    // Float arithmetic, as the table's scales are floats.
    const float b = face_search::kScales[s];
    const int ws = static_cast<int>(213 * b), hs = static_cast<int>(160 * b);
    const FaceSamplingMap& m = t->Map(s, 3);
    for (int i = 0; i < m.height; ++i) {
      for (int j = 0; j < m.width; ++j) {
        const UCHAR* e = m.entries + 2 * (i * m.width + j);
        if (j + 1 < ws && i + 2 < hs) {
          ASSERT_EQ(e[0], static_cast<int>(static_cast<float>(j + 1) / b)) << s << " " << i << " " << j;
          ASSERT_EQ(e[1], static_cast<int>(static_cast<float>(i + 2) / b)) << s << " " << i << " " << j;
        } else {
          ASSERT_EQ(e[0], 255);
          ASSERT_EQ(e[1], 255);
        }
      }
    }
  }
}

// A rotated map samples the picture along the rotated grid (x0 + (i+2) sin + (j+1) cos, ...).
TEST(FaceSamplingMap, RotatedEntriesFollowTheRotation) {
  auto t = MakeTracker(TrackingSettings());
  for (int a : {0, 2, 4, 6}) {
    const double deg = face_search::kAngles[a], th = deg * 0.017452;
    const double b = 1.0, sn = std::sin(th), cs = std::cos(th);
    const FaceSamplingMap& m = t->Map(8, a);
    const double x0 = deg <= 0 ? 213 * sn * sn : -160 * sn * cs;
    const double y0 = deg <= 0 ? 213 * sn * cs : 160 * sn * sn;
    int inside = 0;
    for (int i = 0; i < m.height; i += 7) {
      for (int j = 0; j < m.width; j += 5) {
        const double x = x0 + (i + 2) * sn + (j + 1) * cs, y = y0 + (i + 2) * cs - (j + 1) * sn;
        const UCHAR* e = m.entries + 2 * (i * m.width + j);
        // Keep away from the picture's edges, where float rounding may decide either way.
        if (x > 0.01 && x < 212.99 && y > 0.01 && y < 159.99) {
          ++inside;
          EXPECT_NEAR(e[0], x / b, 1.0);
          EXPECT_NEAR(e[1], y / b, 1.0);
        } else if (x < -0.01 || x > 213.01 || y < -0.01 || y > 160.01) {
          EXPECT_EQ(e[0], 255);
        }
      }
    }
    EXPECT_GT(inside, 500);
  }
}

TEST(FaceSamplingMap, AllocationFailureCreatesNoTrackerAndLeaksNothing) {
  for (uint64_t nth : {1, 2, 3, 33, 64}) {
    const auto before = host::kernel::GetPoolStats();
    host::kernel::FailNthAllocation(nth);
    FaceTracker* t = FaceTracker::Create();
    host::kernel::ClearAllocationFailures();
    EXPECT_EQ(t, nullptr) << nth;
    delete t;
    EXPECT_EQ(host::kernel::GetPoolStats().outstandingBlocks, before.outstandingBlocks) << nth;
  }
}

struct CensusCase {
  const char* what;
  UCHAR patch[9];  // u-1 column (v-1, v, v+1), then u, then u+1
  int code;
};

TEST(FaceCensus, CodeOfKnownPatches) {
  const CensusCase cases[] = {
      {"rising ramp: mean 50, four above", {10, 20, 30, 40, 50, 60, 70, 80, 90}, 32 + 64 + 128 + 256},
      {"flat", {7, 7, 7, 7, 7, 7, 7, 7, 7}, 0},
      {"one bright in the first column's last row", {0, 0, 90, 0, 0, 0, 0, 0, 0}, 4},
      {"one bright at the far corner", {0, 0, 0, 0, 0, 0, 0, 0, 90}, 256},
      {"mean truncated: 451 / 9 = 50.1, the 50 is not above", {50, 50, 50, 50, 51, 50, 50, 50, 50}, 16},
      {"the centre counts too", {0, 0, 0, 0, 200, 0, 0, 0, 0}, 16},
  };
  auto t = MakeTracker(TrackingSettings());
  for (const CensusCase& c : cases) {
    for (int du = 0; du < 3; ++du)
      for (int dv = 0; dv < 3; ++dv) t->SetSearchSample(10 + du, 20 + dv, c.patch[du * 3 + dv]);
    // A 3 x 3 area around (11, 21): the transform covers 1..W-2, so shift it by (10, 20).
    t->CensusTransform(13, 23);
    EXPECT_EQ(t->CensusCode(11, 21), c.code) << c.what;
  }
}

// With u along x, the fixture's model of the code matches the tracker.
TEST(FaceCensus, WholeGridMatchesTheModel) {
  auto t = MakeTracker(TrackingSettings());
  const auto patch = facetest::TexturePatch(5);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) t->SetSearchSample(x, y, patch[y * 24 + x]);
  t->CensusTransform(24, 24);
  const auto codes = facetest::CensusOfPatch(patch);
  for (int y = 1; y <= 22; ++y)
    for (int x = 1; x <= 22; ++x) ASSERT_EQ(t->CensusCode(x, y), codes[(y - 1) * 22 + x - 1]);
}

TEST(FaceUnrotate, UprightDividesByTheScale) {
  auto t = MakeTracker(TrackingSettings());
  LONG x = -1, y = -1;
  // The way round by radius and arc sine may land just below the integer.
  EXPECT_EQ(t->UnrotateHit(40, 30, 0, 1.0f, &x, &y), 0);
  EXPECT_NEAR(x, 40, 1);
  EXPECT_NEAR(y, 30, 1);
  EXPECT_EQ(t->UnrotateHit(40, 30, 0, 0.5f, &x, &y), 0);
  EXPECT_NEAR(x, 80, 1);
  EXPECT_NEAR(y, 60, 1);
  EXPECT_EQ(t->UnrotateHit(0, 0, 0, 1.0f, &x, &y), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// A rotated window maps back near the analysis sample that its map entry names (the map's
// entries sit one column and two rows further on).
TEST(FaceUnrotate, RotatedHitLandsOnItsMapEntry) {
  auto t = MakeTracker(TrackingSettings());
  for (int s : {4, 8}) {
    for (int a : {0, 1, 2, 4, 5, 6}) {
      const FaceSamplingMap& m = t->Map(s, a);
      const float b = face_search::kScales[s];
      int checked = 0;
      for (int v = 4; v < m.height - 4; v += 9) {
        for (int u = 4; u < m.width - 4; u += 11) {
          const UCHAR* e = m.entries + 2 * (v * m.width + u);
          if (e[0] == 255 || e[0] < 4 / b || e[1] < 4 / b) continue;
          LONG x, y;
          ASSERT_EQ(t->UnrotateHit(u, v, face_search::kAngles[a], b, &x, &y), 0) << u << "," << v;
          EXPECT_NEAR(x, e[0], 3.0 / b + 1) << s << " " << a << " " << u << "," << v;
          EXPECT_NEAR(y, e[1], 3.0 / b + 1) << s << " " << a << " " << u << "," << v;
          ++checked;
        }
      }
      EXPECT_GT(checked, 20);
    }
  }
}

TEST(FaceUnrotate, CornerOutsideThePictureIsRefused) {
  auto t = MakeTracker(TrackingSettings());
  LONG x = 7, y = 7;
  EXPECT_EQ(t->UnrotateHit(0, 0, -15, 1.0f, &x, &y), 1);  // above the picture
  EXPECT_EQ(t->UnrotateHit(0, 0, 15, 1.0f, &x, &y), 1);   // left of it
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 7);
}

struct MedianCase {
  std::vector<LONG> values;
};

TEST(FaceMedian, TheCeilHalfSmallestValue) {
  const MedianCase cases[] = {
      {{5}}, {{3, 9}}, {{9, 3}}, {{1, 2, 100}}, {{4, 4, 4, 4}}, {{7, 7, 1, 1}},
      {{10, 20, 30, 40, 50, 60}}, {{0, 0, 0, 212, 212, 212, 212}}, {{-5, -1, -9, 3}},
      {{100, 1, 50, 50, 50, 2, 99, 98}}, {{160, 0}}, {{2, 2, 2, 3, 3, 3}},
  };
  for (const MedianCase& c : cases) {
    std::vector<LONG> sorted = c.values;
    std::sort(sorted.begin(), sorted.end());
    const LONG n = static_cast<LONG>(sorted.size());
    EXPECT_EQ(MedianByBisection(c.values.data(), n), sorted[(n + 1) / 2 - 1]) << n;
  }
}

TEST(FaceMedian, RandomListsMatchSorting) {
  uint32_t seed = 1;
  for (int round = 0; round < 300; ++round) {
    seed = seed * 1103515245u + 12345u;
    const int n = 1 + static_cast<int>(seed >> 16) % 80;
    std::vector<LONG> v(n);
    for (LONG& x : v) {
      seed = seed * 1103515245u + 12345u;
      x = static_cast<LONG>((seed >> 16) % (round % 3 == 0 ? 5 : 214));
    }
    std::vector<LONG> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(MedianByBisection(v.data(), n), sorted[(n + 1) / 2 - 1]) << round;
  }
}

}  // namespace
