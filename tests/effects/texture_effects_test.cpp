// Emboss, grey relief, mosaic, diffuse and streaks.
#include <cmath>

#include "effects_fixture.h"

namespace effects_test {
namespace {

// Channel values a*x + b*y give dx = 6a + 2b and dy = 8b, so g = 6a + 10b: (2, 2) gives 32,
// (4, 4) gives 64 and (3, 11) gives 128, whose tones are 18, 50 and 135.
TEST_F(EffectsTest, EmbossMapsTheGradientThroughTheToneSamplePoints) {
  Picture p(16, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) p.Set(x, y, {2 * x + 2 * y, 4 * x + 4 * y, 3 * x + 11 * y});
  Apply(p, kEffectEmboss);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool edge = y == 0 || y >= 10 || x == 0 || x == 15;
      EXPECT_EQ(p.Pixel(x, y), edge ? (Bgr{0, 0, 0}) : (Bgr{18, 50, 135})) << x << "," << y;
    }
  }
}

TEST_F(EffectsTest, EmbossSteepGradientSaturates) {
  Picture p(16, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) p.Set(x, y, {x < 8 ? 0 : 255, 0, 0});  // |dx| = 3 * 255 at the step
  Apply(p, kEffectEmboss);
  EXPECT_EQ(p.Pixel(7, 5).b, 255);
  EXPECT_EQ(p.Pixel(3, 5).b, 0);  // flat: g = 0
}

// Grey relief from the first byte of each pixel, written from the formulas.
Picture ReliefModel(const Picture& in) {
  Picture out(in.w, in.h);
  for (int y = 0; y < in.h; ++y) {
    const int rows[3] = {std::max(y - 1, 0), y, std::min(y + 1, in.h - 1)};
    auto B = [&](int x, int r) { return int(in.At(x, rows[r])[0]); };
    for (int x = 1; x <= in.w - 2; ++x) {
      const int e = B(x - 1, 0) + B(x - 1, 1) + B(x - 1, 2) - B(x + 1, 0) - B(x + 1, 1) - B(x + 1, 2);
      const int f = B(x - 1, 2) + B(x, 2) + B(x + 1, 2) - B(x - 1, 0) - B(x, 0) - B(x + 1, 0);
      int v = 181;
      if (e || f) {
        const int h = 13752 + 90 * f + 16 * e;
        v = h < 0 ? 0 : h / int(std::floor(std::sqrt(double(5776 + f * f + e * e))));
      }
      out.Set(x, y, {v, v, v});
    }
    out.Set(0, y, out.Pixel(1, y));
    out.Set(in.w - 1, y, out.Pixel(in.w - 2, y));
  }
  return out;
}

TEST_F(EffectsTest, ReliefOfAFlatPictureIsGrey181) {
  Picture p = Flat(176, 144, {77, 3, 250});
  Apply(p, kEffectSketch);
  EXPECT_EQ(p.bytes, Flat(176, 144, {181, 181, 181}).bytes);
}

TEST_F(EffectsTest, ReliefMatchesItsModel) {
  const Picture in = Noise(160, 120, 12);
  Picture p = in;
  Apply(p, kEffectSketch);
  EXPECT_EQ(p.bytes, ReliefModel(in).bytes);
}

Bytes MosaicModel(const uint8_t* in, int w, int h, int channels, int s, int shift) {
  Bytes out(size_t(w) * h * channels);
  for (int by = 0; by < h; by += s)
    for (int bx = 0; bx < w; bx += s)
      for (int k = 0; k < channels; ++k) {
        int sum = 0;
        for (int y = by; y < by + s; ++y)
          for (int x = bx; x < bx + s; ++x) sum += in[(y * w + x) * channels + k];
        for (int y = by; y < by + s; ++y)
          for (int x = bx; x < bx + s; ++x) out[(y * w + x) * channels + k] = uint8_t(sum >> shift);
      }
  return out;
}

struct MosaicCase {
  int w, h, size, shift;
};

class Mosaic : public EffectsTest, public ::testing::WithParamInterface<MosaicCase> {};

TEST_P(Mosaic, ReplacesEachBlockByItsMean) {
  const MosaicCase& c = GetParam();
  const Picture in = Noise(c.w, c.h, 13);
  Picture p = in;
  Apply(p, kEffectMosaic);
  EXPECT_EQ(p.bytes, MosaicModel(in.bytes.data(), c.w, c.h, 3, c.size, c.shift));

  const Bytes f = NoiseBytes(size_t(c.w) * c.h * 3 / 2, 14);
  Bytes out = f;
  ApplyI420(out, c.w, c.h, kEffectMosaic);
  EXPECT_EQ(out, PlanesModel(f, c.w, c.h, [&](const uint8_t* in, int w, int h, bool) {
              return MosaicModel(in, w, h, 1, c.size, c.shift);
            }));
}

INSTANTIATE_TEST_SUITE_P(Widths, Mosaic,
                         ::testing::Values(MosaicCase{640, 480, 16, 8}, MosaicCase{320, 240, 8, 6},
                                           MosaicCase{176, 144, 4, 4}, MosaicCase{160, 120, 4, 4},
                                           MosaicCase{352, 288, 4, 4}));

void DiffuseModel(uint8_t* f, int w, int h, int channels, RandomModel& random) {
  const int spread = w > 319 ? 8 : 4;
  const int sx = w * spread / 640 + 2, sy = h * spread / 480 + 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t r1 = random.Next(), r2 = random.Next();
      const int fx = x + int(sx * r1 / (1 << 20)) - sx / 2, fy = y + int(sy * r2 / (1 << 20));
      if (fx < 0 || fx >= w || fy < 0 || fy >= h) continue;
      for (int k = 0; k < channels; ++k) f[(y * w + x) * channels + k] = f[(fy * w + fx) * channels + k];
    }
}

TEST_F(EffectsTest, DiffuseDisplacesInRasterOrderWithTheEnginesRandomNumbers) {
  RandomModel random;
  for (int w : {320, 160}) {
    const int h = w * 3 / 4;
    Picture p = Noise(w, h, 15);
    Picture model = p;
    Apply(p, kEffectDiffuse);
    DiffuseModel(model.bytes.data(), w, h, 3, random);
    EXPECT_EQ(p.bytes, model.bytes) << w;
  }
  Bytes f = NoiseBytes(320 * 240 * 3 / 2, 16);
  Bytes model = f;
  ApplyI420(f, 320, 240, kEffectDiffuse);
  DiffuseModel(model.data(), 320, 240, 1, random);
  EXPECT_EQ(f, model);
}

TEST_F(EffectsTest, StreaksLeaveFlatPicturesAndTheLastColumnsAlone) {
  Picture flat = Flat(320, 240, {40, 80, 120});
  Apply(flat, kEffectStreaks);
  EXPECT_EQ(flat.bytes, Flat(320, 240, {40, 80, 120}).bytes);

  const Picture in = Noise(640, 480, 17);
  Picture p = in;
  Apply(p, kEffectStreaks);
  EXPECT_NE(p.bytes, in.bytes);
  for (int y = 0; y < 480; ++y)
    for (int x = 637; x < 640; ++x) ASSERT_EQ(p.Pixel(x, y), in.Pixel(x, y)) << x << "," << y;
}

// Streaks written from the rules: edge strength from pixel a to pixel b, streak length from two
// random numbers, ramp toward the aim, re-aim at a strong edge, early end at a weak one.
int EdgeModel(const uint8_t* a, const uint8_t* b) {
  const int dB = b[0] - a[0], dG = b[1] - a[1], dR = b[2] - a[2];
  const int q = -std::abs(dB);
  return (std::abs(dB) + (dR > 0 ? dR : q) + (dG > 0 ? dG : q)) >> 2;
}

void StreaksModel(Picture& p, RandomModel& random) {
  const int w = p.w, t = w == 160 ? 4 : (w == 320 ? 6 : 10);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x <= w - 4; ++x) {
      uint8_t* s = p.At(x, y);
      if (EdgeModel(s, s + 3) <= t) continue;
      const uint32_t r1 = random.Next(), r2 = random.Next();
      const int d = r1 % 3 == 0 ? 4 * t : t;
      const int L = int(int64_t(d) * r2 / 1048575) + 1;
      const int end = std::min(x + 1 + L, w - 3);
      int c[3] = {s[0], s[1], s[2]};
      int aim[3] = {s[3] - s[0], s[4] - s[1], s[5] - s[2]};
      int a = 65536 / (L * (L + 1)), k = L;
      for (int q = x + 1; q < end; ++q, --k) {
        uint8_t* px = p.At(q, y);
        if (EdgeModel(px, s) <= t && (random.Next() & 1)) break;
        for (int ch = 0; ch < 3; ++ch) {
          c[ch] = Clamp(c[ch] + ((k * a * aim[ch]) >> 15));
          px[ch] = uint8_t((px[ch] + 2 * c[ch]) / 3);
        }
        if (EdgeModel(px, px + 3) > t) {
          for (int ch = 0; ch < 3; ++ch) aim[ch] = px[3 + ch] - c[ch];
          a = 65536 / (k * (k + 1));
        }
      }
    }
  }
}

TEST_F(EffectsTest, StreaksMatchTheirModel) {
  RandomModel random;
  for (int w : {160, 320, 640}) {
    Picture p = Smooth(w, w * 3 / 4);
    for (int y = 0; y < p.h; y += 7)
      for (int x = y % 13; x < w; x += 29) p.Set(x, y, {250, 20, 240});  // edges to start streaks on
    const Picture before = p;
    Picture model = p;
    Apply(p, kEffectStreaks);
    StreaksModel(model, random);
    EXPECT_EQ(p.bytes, model.bytes) << w;
    EXPECT_NE(p.bytes, before.bytes) << w;
  }
}

// Strong edges at every pixel, frame after frame: streaks that run their full length and
// re-aim on their last pixel must not divide by zero.
TEST_F(EffectsTest, StreaksSurviveEdgesEverywhere) {
  for (int w : {160, 320, 640}) {
    for (int frame = 0; frame < 8; ++frame) {
      Picture p(w, w * 3 / 4);
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < w; ++x) p.Set(x, y, (x + y + frame) % 2 ? Bgr{0, 255, 255} : Bgr{255, 0, 0});
      Apply(p, kEffectStreaks);
    }
  }
}

}  // namespace
}  // namespace effects_test
