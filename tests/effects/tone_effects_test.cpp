// Negative, grain, old photo, curve, colour stripes, the border fade and the random generator.
#include "effect_models.h"

namespace effects_test {
namespace {

TEST_F(EffectsTest, RandomGeneratorStartsFromItsSeed) {
  RandomModel model;
  // Unsigned arithmetic wraps modulo 2^32, and the mask keeps the low 20 bits of the product, so
  // the first value depends on the seed alone.
  EXPECT_EQ(NextRandom(), (30903u * 1791398085u) & 0xFFFFF);
  // The model has not been drawn from yet, so this call brings it level with the generator before
  // the two are compared value by value.
  model.Next();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NextRandom(), model.Next());
}

TEST_F(EffectsTest, NegativeTwiceRestoresTheFrame) {
  Picture p = Noise(160, 120, 8);
  const Bytes before = p.bytes;
  Apply(p, effect_code::kNegative);
  EXPECT_EQ(p.bytes[0], 255 - before[0]);
  // Inversion maps each byte v to 255 - v, so a second pass gives 255 - (255 - v) = v for every
  // byte.
  Apply(p, effect_code::kNegative);
  EXPECT_EQ(p.bytes, before);
}

TEST_F(EffectsTest, NegativeOnI420InvertsEveryPlane) {
  // A 160 x 120 I420 frame is 28800 bytes: 19200 luma samples, then 4800 for each quarter-size
  // chroma plane.
  Bytes f = NoiseBytes(160 * 120 * 3 / 2, 9);
  const Bytes before = f;
  ApplyI420(f, 160, 120, effect_code::kNegative);
  for (size_t i = 0; i < f.size(); ++i) ASSERT_EQ(f[i], 255 - before[i]) << i;
}

TEST_F(EffectsTest, GrainTileHasTheStatedProperties) {
  const int firstRow[8] = {-19, 28, 22, -24, -3, 19, -14, 19};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kGrainTile[i], firstRow[i]);
  int low = 0, high = 0;
  long sum = 0;
  for (int v : kGrainTile) {
    low = std::min(low, v);
    high = std::max(high, v);
    sum += v;
  }
  EXPECT_EQ(low, -74);
  EXPECT_EQ(high, 71);
  EXPECT_EQ(sum, 0);
}

TEST_F(EffectsTest, GrainAddsTheTileRepeatedEvery64Pixels) {
  Picture p = Flat(160, 120, {100, 10, 250});
  Apply(p, effect_code::kGrain);
  const int firstRow[8] = {-19, 28, 22, -24, -3, 19, -14, 19};
  for (int x = 0; x < 8; ++x) {
    for (int y : {0, 64}) {
      for (int xx : {x, x + 64, x + 128}) {
        // Blue 100 stays in range for these offsets, but green and red are clamped: at x = 0 the
        // offset -19 gives {81, 0, 231}, and at x = 1 the offset 28 gives {128, 38, 255}.
        EXPECT_EQ(p.Pixel(xx, y), (Bgr{100 + firstRow[x], Clamp(10 + firstRow[x]), Clamp(250 + firstRow[x])}));
      }
    }
  }
}

TEST_F(EffectsTest, GrainOnI420ChangesOnlyLuma) {
  Bytes f(160 * 120 * 3 / 2, 128);
  ApplyI420(f, 160, 120, effect_code::kGrain);
  // Luma 128 plus the tile gives 109 at x = 0, the same again at x = 64 where the tile repeats,
  // and 156 at x = 1.
  EXPECT_EQ(f[0], 128 - 19);
  EXPECT_EQ(f[64], 128 - 19);
  EXPECT_EQ(f[1], 128 + 28);
  for (size_t i = 160 * 120; i < f.size(); ++i) ASSERT_EQ(f[i], 128) << i;
}

TEST_F(EffectsTest, BorderFadeAt640x480) {
  Picture p = Flat(640, 480, {100, 100, 100});
  FadeBorder(640, 480, p.bytes.data());
  EXPECT_EQ(p.Pixel(300, 0), (Bgr{255, 255, 255}));
  EXPECT_EQ(p.Pixel(300, 479), (Bgr{255, 255, 255}));
  // Strength 5 in rows 1 and 478 and in column 0: 5 * 100 / 255 - 5 + 255.
  EXPECT_EQ(p.Pixel(300, 1).b, 251);
  EXPECT_EQ(p.Pixel(300, 478).b, 251);
  EXPECT_EQ(p.Pixel(0, 240).b, 251);
  EXPECT_EQ(p.Pixel(639, 240).b, 251);
  // Row 50 has strength 250: 25000 / 255 truncates to 98, and 98 - 250 + 255 = 103; at row 60 the
  // value is back to 100.
  EXPECT_EQ(p.Pixel(300, 50).b, 250 * 100 / 255 - 250 + 255);
  EXPECT_EQ(p.Pixel(300, 60).b, 100);
  Picture model = Flat(640, 480, {100, 100, 100});
  FadeBorderModel(model);
  EXPECT_EQ(p.bytes, model.bytes);
}

// Old photo: the curves' sample points, then half of each channel plus half the luminance.
TEST_F(EffectsTest, OldPhotoUsesTheCurvesSamplePoints) {
  Picture p = Flat(640, 480, {96, 128, 128});
  p.Set(300, 0, {255, 255, 255});
  Apply(p, effect_code::kOldPhoto);
  // b 11, g 126, r 163; m = (601 * 126 + 306 * 163 + 117 * 11) >> 11 = 61.
  EXPECT_EQ(p.Pixel(320, 240), (Bgr{5 + 61, 63 + 61, 81 + 61}));
  // The faded top row is white: b 245, g 255, r 254; m = 126.
  EXPECT_EQ(p.Pixel(300, 0), (Bgr{122 + 126, 127 + 126, 127 + 126}));
  // Blue inputs up to 65 give 0: (0, 64, 64) -> b 0, g 64, r 92.
  Picture q = Flat(640, 480, {65, 64, 64});
  Apply(q, effect_code::kOldPhoto);
  // Blue is 0, so only green and red count: (38464 + 28152) >> 11 = 32, giving {32, 64, 78}.
  const int m = (601 * 64 + 306 * 92) >> 11;
  EXPECT_EQ(q.Pixel(320, 240), (Bgr{m, 32 + m, 46 + m}));
}

TEST_F(EffectsTest, CurveFollowsItsSamplePoints) {
  struct Point {
    int in, out;
  };
  // Outputs fall from 128 to 1 around input 64, climb to 255 around 192 and drop to 131 at 255.
  const Point points[] = {{0, 128}, {16, 80}, {32, 38}, {48, 10}, {59, 1}, {64, 1}, {69, 1}, {96, 38},
                          {128, 128}, {160, 218}, {187, 255}, {192, 255}, {197, 255}, {224, 218}, {255, 131}};
  for (const Point& pt : points) {
    Picture p = Flat(160, 120, {pt.in, pt.in, pt.in});
    Apply(p, effect_code::kCurve);
    EXPECT_EQ(p.Pixel(7, 9), (Bgr{pt.out, pt.out, pt.out})) << pt.in;
  }
}

TEST_F(EffectsTest, StripesBrightenOneChannelInTheTwoBySixPattern) {
  Picture p = Flat(160, 120, {10, 20, 200});
  Apply(p, effect_code::kStripes);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 4; ++x) {
      int c[3] = {10, 20, 200};
      // kStripe picks the channel index (0 blue, 1 green, 2 red) by row modulo 6 and column modulo
      // 2; the loops cover two periods each way.
      const int k = kStripe[y % 6][x % 2];
      // A chosen red 200 becomes 255; blue becomes 20 and green 40.
      c[k] = std::min(2 * c[k], 255);
      EXPECT_EQ(p.Pixel(x, y), (Bgr{c[0], c[1], c[2]})) << x << "," << y;
    }
  }
}

TEST_F(EffectsTest, StripesOnI420) {
  const int w = 160, h = 120;
  Bytes f(w * h * 3 / 2);
  std::fill(f.begin(), f.begin() + w * h, 100);
  std::fill(f.begin() + w * h, f.begin() + w * h * 5 / 4, 40);  // 2 * 40 - 128 < 0
  std::fill(f.begin() + w * h * 5 / 4, f.end(), 200);
  ApplyI420(f, w, h, effect_code::kStripes);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(f[y * w + x], kStripe[y % 6][x] == 0 ? 200 : 100);
  const uint8_t* cb = f.data() + w * h;
  // Cr follows the Cb plane, which is (w / 2) x (h / 2) = 4800 bytes with a row pitch of w / 2.
  const uint8_t* cr = cb + (w / 2) * (h / 2);
  for (int v = 0; v < 12; ++v)
    for (int u = 0; u < 2; ++u) {
      // Chroma uses the same pattern at chroma resolution; where it applies, Cb drops to 0 and Cr
      // clamps to 255 (2 * 200 - 128 = 272).
      const bool changed = kStripe[v % 6][u] == 0;
      EXPECT_EQ(cb[v * (w / 2) + u], changed ? 0 : 40);
      EXPECT_EQ(cr[v * (w / 2) + u], changed ? 255 : 200);
    }
}

}  // namespace
}  // namespace effects_test
