// The zoom scaler against a direct evaluation of the enlargement, in place and back to front.
#include "imaging/zoom_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Plane {
  int width, height;
  std::vector<uint8_t> data;
  Plane(int w, int h) : width(w), height(h), data(size_t(w) * h * 3 / 2) {}
  uint8_t* Luma() { return data.data(); }
  uint8_t* Chroma(int i) {
    return data.data() + size_t(width) * height + size_t(i) * (width / 2) * (height / 2);
  }
};

// Output X (from the window origin) reads source position 1 + (X - 1) zoom / 128: the left
// neighbour floor of it with weight 128 minus the fraction, the right one with the fraction.
// Samples are formed in the scaler's order (128 x 128 tiles, everything back to front), which
// decides what the first row and column read in place.
void Reference(uint8_t* p, size_t pitch, int w, int h, int zoom, int g) {
  for (int ty = (h - 1) / 128; ty >= 0; --ty)
    for (int tx = (w - 1) / 128; tx >= 0; --tx)
      for (int y = std::min(h, ty * 128 + 128) - 1; y >= ty * 128; --y)
        for (int x = std::min(w, tx * 128 + 128) - 1; x >= tx * 128; --x) {
          if ((x - tx * 128) % g || (y - ty * 128) % g) continue;
          int px = 128 + (x - 1) * zoom, py = 128 + (y - 1) * zoom;
          int sx = px >> 7, sy = py >> 7, wx = 128 - (px & 127), wy = 128 - (py & 127);
          const uint8_t* s = p + size_t(sy) * pitch + sx;
          int v = s[0] * wy * wx + (wx < 128 ? s[1] * wy * (128 - wx) : 0) +
                  (wy < 128 ? s[pitch] * (128 - wy) * wx : 0) +
                  (wx < 128 && wy < 128 ? s[pitch + 1] * (128 - wy) * (128 - wx) : 0);
          p[size_t(y) * pitch + x] = uint8_t(v >> 14);
        }
}

struct ZoomCase {
  const char* name;
  int outWidth, outHeight, shift, zoom, cropX, cropY;
};

class ZoomTest : public ::testing::TestWithParam<ZoomCase> {};

// Both instruction sets (SSE2 and, where the processor has it, SSSE3) against the model.
TEST_P(ZoomTest, MatchesTheDirectEvaluation) {
  const ZoomCase& c = GetParam();
  for (SimdLevel level : {kSimdSse2, kSimdSsse3}) {
    SCOPED_TRACE(level == kSimdSse2 ? "SSE2" : "SSSE3");
    Plane plane(1296, 1040);
    std::mt19937 rng(5);
    for (uint8_t& b : plane.data) b = uint8_t(rng());
    Plane expected = plane;
    const int cropW = (c.outWidth << c.shift) * c.zoom / 128,
              cropH = (c.outHeight << c.shift) * c.zoom / 128;
    ZoomScaler z;
    z.SetSimdLevel(level);
    ASSERT_EQ(z.SetGeometry(1296, 1040, c.cropX, c.cropY, cropW, cropH, c.outWidth, c.outHeight,
                            c.shift, c.zoom),
              1);
    z.Scale(plane.data.data(), plane.data.data());
    const int w = c.outWidth << c.shift, h = c.outHeight << c.shift, g = 1 << c.shift;
    Reference(expected.Luma() + size_t(c.cropY) * 1296 + c.cropX, 1296, w, h, c.zoom, g);
    for (int i = 0; i < 2; ++i)
      Reference(expected.Chroma(i) + size_t(c.cropY / 2) * 648 + c.cropX / 2, 648, w / 2, h / 2,
                c.zoom, g);
    // Samples the conversion does not read (off the 1 << shift grid) stay as they were.
    size_t first = 0;
    while (first < plane.data.size() && plane.data[first] == expected.data[first]) ++first;
    EXPECT_EQ(first, plane.data.size())
        << "first difference at " << first << " (x " << first % 1296 << ", y " << first / 1296 << ")";
  }
}

// The largest format's window reaches the plane's last columns and rows: the SSSE3 and SSE2
// scalers give the same plane for every zoom such a window allows.
TEST(Zoom, InstructionSetsAgreeAtTheLargestFormat) {
  if (DetectSimdLevel() < kSimdSsse3) GTEST_SKIP() << "no SSSE3";
  for (LONG zoom : {1, 35, 77, 127}) {
    SCOPED_TRACE(zoom);
    Plane sse2(2320, 1744);
    std::mt19937 rng(zoom);
    for (uint8_t& b : sse2.data) b = uint8_t(rng());
    Plane ssse3 = sse2;
    const LONG cropW = 2304 * zoom / 128, cropH = 1728 * zoom / 128;
    for (auto [level, plane] : {std::pair{kSimdSse2, &sse2}, std::pair{kSimdSsse3, &ssse3}}) {
      ZoomScaler z;
      z.SetSimdLevel(level);
      ASSERT_EQ(z.SetGeometry(2320, 1744, 16, 16, cropW, cropH, 2304, 1728, 0, zoom), 1);
      z.Scale(plane->data.data(), plane->data.data());
    }
    EXPECT_TRUE(sse2.data == ssse3.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Zooms, ZoomTest,
                         ::testing::Values(ZoomCase{"double", 640, 480, 0, 64, 0, 0},
                                           ZoomCase{"user_zoom", 640, 480, 0, 100, 64, 32},
                                           ZoomCase{"largest_steps", 640, 480, 0, 42, 200, 120},
                                           ZoomCase{"small_output", 160, 120, 2, 120, 2, 2},
                                           ZoomCase{"half", 320, 240, 1, 90, 10, 6},
                                           ZoomCase{"enlarge_1280", 1280, 960, 0, 64, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Zoom, NoScalingLeavesThePlaneUnchanged) {
  Plane plane(1296, 1040);
  for (size_t i = 0; i < plane.data.size(); ++i) plane.data[i] = uint8_t(i * 7);
  std::vector<uint8_t> before = plane.data;
  ZoomScaler z;
  ASSERT_EQ(z.SetGeometry(1296, 1040, 0, 0, 640, 480, 640, 480, 0, 128), 1);
  z.Scale(plane.data.data(), plane.data.data());
  EXPECT_EQ(plane.data, before);
}

TEST(Zoom, DoublingRepeatsAndAveragesTheSourceSamples) {
  Plane plane(1296, 1040);
  // Rows alike, so the vertical pass changes nothing: column x holds 10 x (x + 1).
  for (int y = 0; y < 1040; ++y)
    for (int x = 0; x < 1296; ++x) plane.Luma()[size_t(y) * 1296 + x] = uint8_t(10 * (x % 25 + 1));
  std::vector<uint8_t> source(plane.Luma(), plane.Luma() + 1296);
  ZoomScaler z;
  ASSERT_EQ(z.SetGeometry(1296, 1040, 0, 0, 320, 240, 640, 480, 0, 64), 1);
  z.Scale(plane.data.data(), plane.data.data());
  const uint8_t* row = plane.Luma() + 1296 * 5;
  EXPECT_EQ(row[1], source[1]);
  EXPECT_EQ(row[3], source[2]);
  EXPECT_EQ(row[2], (source[1] + source[2]) / 2);
  // Across the tile boundary the mapping goes on: X = 128 reads source 1 + 127 x 64 / 128.
  EXPECT_EQ(row[129], source[65]);
  EXPECT_EQ(row[128], (source[64] + source[65]) / 2);
}

TEST(Zoom, ShiftTwoFormsOnlyEveryFourthSample) {
  Plane plane(1296, 1040);
  std::fill(plane.data.begin(), plane.data.end(), 77);
  ZoomScaler z;
  ASSERT_EQ(z.SetGeometry(1296, 1040, 0, 0, 400, 300, 160, 120, 2, 80), 1);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) plane.Luma()[size_t(y) * 1296 + x] = uint8_t(200 + (x & 3));
  z.Scale(plane.data.data(), plane.data.data());
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (x % 4 || y % 4)
        ASSERT_EQ(plane.Luma()[size_t(y) * 1296 + x], 200 + (x & 3)) << x << "," << y;
}

struct GeometryCase {
  const char* name;
  LONG pw, ph, cx, cy, cw, ch, ow, oh, shift, zoom;
  LONG accepted;
};

class ZoomGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ZoomGeometryTest, RefusedGeometryKeepsThePreviousOne) {
  const GeometryCase& c = GetParam();
  ZoomScaler z;
  ASSERT_EQ(z.SetGeometry(1296, 1040, 8, 6, 320, 240, 640, 480, 0, 64), 1);
  EXPECT_EQ(z.SetGeometry(c.pw, c.ph, c.cx, c.cy, c.cw, c.ch, c.ow, c.oh, c.shift, c.zoom),
            c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(z.Zoom(), 64);
    EXPECT_EQ(z.CropX(), 8);
    EXPECT_EQ(z.OutWidth(), 640);
    EXPECT_EQ(z.Weights()[2], 64);  // the tables still belong to zoom 64
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, ZoomGeometryTest,
    ::testing::Values(
        GeometryCase{"largest_format", 2320, 1744, 0, 0, 630, 472, 2304, 1728, 0, 35, 1},
        GeometryCase{"format_2048", 2064, 1552, 0, 0, 640, 480, 2048, 1536, 0, 40, 1},
        GeometryCase{"zoom_41_below_1600", 1296, 1040, 0, 0, 640, 480, 1280, 960, 0, 41, 0},
        GeometryCase{"zoom_above_128", 1296, 1040, 0, 0, 640, 480, 640, 480, 0, 129, 0},
        GeometryCase{"zoom_zero_wide", 2320, 1744, 0, 0, 640, 480, 2304, 1728, 0, 0, 0},
        GeometryCase{"shift_3", 1296, 1040, 0, 0, 640, 480, 160, 120, 3, 128, 0},
        GeometryCase{"negative_shift", 1296, 1040, 0, 0, 640, 480, 160, 120, -1, 128, 0},
        GeometryCase{"crop_wider_than_plane", 600, 1040, 0, 0, 640, 480, 320, 240, 0, 128, 0},
        GeometryCase{"output_wider_than_plane", 1296, 1040, 0, 0, 640, 480, 1600, 1200, 0, 51, 0},
        GeometryCase{"window_leaves_plane", 1296, 1040, 700, 0, 320, 240, 640, 480, 0, 64, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
