// Wave, sphere, block pattern, squeeze, rotation blur, zoom blur and thumbnails.
#include <algorithm>
#include <cmath>

#include "effect_models.h"

namespace effects_test {
namespace {

TEST_F(EffectsTest, IntSqrtIsTheCeilingUpTo89999) {
  EXPECT_EQ(IntSqrt(0), 0);
  EXPECT_EQ(IntSqrt(101), 11);
  EXPECT_EQ(IntSqrt(90000), 300);
  EXPECT_EQ(IntSqrt(2000000), 300);
  for (int a = 1; a <= 89999; ++a) {
    const int r = int(std::ceil(std::sqrt(double(a))));
    ASSERT_EQ(IntSqrt(a), r) << a;
  }
}

TEST_F(EffectsTest, SphereMapsThePictureOntoADisc) {
  const Picture in = Noise(320, 240, 20);
  Picture p = in;
  Apply(p, effect_code::kSphere);
  for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}}) EXPECT_EQ(p.Pixel(x, y), (Bgr{0, 0, 0}));
  EXPECT_EQ(p.Pixel(160, 120), in.Pixel(160, 120));
  EXPECT_EQ(p.bytes, SphereModel(in.bytes.data(), 320, 240, 3, 0));

  const Bytes f = NoiseBytes(320 * 240 * 3 / 2, 21);
  Bytes out = f;
  ApplyI420(out, 320, 240, effect_code::kSphere);
  EXPECT_EQ(out, PlanesModel(f, 320, 240, [](const uint8_t* in, int w, int h, bool chroma) {
              return SphereModel(in, w, h, 1, chroma ? 128 : 0);
            }));
}

TEST_F(EffectsTest, BlockPatternCompressesEachBandAroundItsCentre) {
  Picture in(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) in.Set(x, y, {y & 255, y >> 8, x & 255});
  Picture p = in;
  Apply(p, effect_code::kBlockPattern);
  EXPECT_EQ(p.Pixel(100, 16).b, 0);   // output row 16 shows source row 0
  EXPECT_EQ(p.Pixel(100, 47).b, 62);  // and row 47 source row 62
  EXPECT_EQ(p.bytes, BlockModel(in.bytes.data(), 640, 480, 3, 32));

  const Bytes f = NoiseBytes(320 * 240 * 3 / 2, 22);
  Bytes out = f;
  ApplyI420(out, 320, 240, effect_code::kBlockPattern);
  EXPECT_EQ(out, PlanesModel(f, 320, 240, [](const uint8_t* in, int w, int h, bool chroma) {
              return BlockModel(in, w, h, 1, chroma ? 16 : 32);
            }));
}

TEST_F(EffectsTest, SqueezeNarrowsAndWidensOneAxisAtATime) {
  const Picture in = Noise(640, 480, 23);
  Picture p = in;
  Apply(p, effect_code::kSqueeze);
  EXPECT_EQ(p.bytes, in.bytes);  // the first frame shows the whole picture
  // Each frame shows the rectangle the previous frame left, scaled to the full size.
  std::vector<int> widths;
  int frames = 0;
  while (gEffects.squeezeHorizontal && frames < 200) {
    const int x0 = gEffects.squeezeX0, x1 = gEffects.squeezeX1;
    widths.push_back(x1 - x0);
    Picture q = in;
    Apply(q, effect_code::kSqueeze);
    ASSERT_EQ(q.bytes, ScaleModel(in.bytes.data(), 640, x0, 0, x1 - x0 + 1, 480, 640, 480, 3)) << frames;
    EXPECT_EQ(gEffects.squeezeY0, 0);
    EXPECT_EQ(gEffects.squeezeY1, 479);
    ++frames;
  }
  ASSERT_FALSE(gEffects.squeezeHorizontal);
  // 639, 623, ... narrowing by 16 until under 213, then widening back.
  ASSERT_GE(widths.size(), 3u);
  EXPECT_EQ(widths[0], 639);
  EXPECT_EQ(widths[1], 623);
  const int narrowest = *std::min_element(widths.begin(), widths.end());
  EXPECT_LT(narrowest, 640 / 3);
  EXPECT_GE(narrowest + 16, 640 / 3);
  // The vertical phase follows.
  Picture q = in;
  Apply(q, effect_code::kSqueeze);
  EXPECT_EQ(gEffects.squeezeY0, 8);
  EXPECT_EQ(gEffects.squeezeY1, 471);
}

TEST_F(EffectsTest, SqueezeOnI420UsesTheLumaAndChromaScalers) {
  const Bytes f = NoiseBytes(320 * 240 * 3 / 2, 24);
  // The whole picture twice (the restart turns the rectangle toward shrinking), then 6..313.
  for (auto [x0, x1] : {std::pair{0, 319}, {0, 319}, {6, 313}, {12, 307}}) {
    Bytes out = f;
    ApplyI420(out, 320, 240, effect_code::kSqueeze);
    EXPECT_EQ(out, SqueezeI420Model(f, 320, 240, {x0, 0, x1, 239})) << x0;
  }
}

TEST_F(EffectsTest, RotationBlurAveragesThreeRotatedSamplesThenFades) {
  Picture p = Noise(320, 240, 25);
  Picture model = p;
  Apply(p, effect_code::kRotationBlur);
  RotationBlurModel(model);
  EXPECT_EQ(p.bytes, model.bytes);
}

TEST_F(EffectsTest, ZoomBlurAveragesSamplesOutwardFromTheCentre) {
  for (int w : {640, 160}) {
    Picture p = Noise(w, w * 3 / 4, 26);
    Picture model = p;
    Apply(p, effect_code::kZoomBlur);
    ZoomBlurModel(model);
    EXPECT_EQ(p.bytes, model.bytes) << w;
  }
}

TEST_F(EffectsTest, WaveShiftsRowsAndColumnsByARandomWalk) {
  const int w = 320, h = 240;
  const Picture in = Noise(w, h, 27);
  Picture p = in;
  Apply(p, effect_code::kWave);
  RandomModel random;
  std::vector<int> column(w), row(h);
  int walk = 0;
  for (int x = 0; x < w; ++x) column[x] = int8_t(walk += (random.Next() & 256) ? -1 : 1);
  for (int y = 0; y < h; ++y) row[y] = walk += (random.Next() & 256) ? -1 : 1;
  Picture model(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = x + row[y], sy = y + column[x];
      if (sx < 0 || sx >= w) sx = x;
      if (sy < 0 || sy >= h) sy = y;
      model.Set(x, y, in.Pixel(sx, sy));
    }
  EXPECT_EQ(p.bytes, model.bytes);
}

TEST_F(EffectsTest, ThumbnailsFillTheGridEveryTenthFrame) {
  const Bgr live = {30, 60, 90};
  // v = ((90 + 2 * 60) * 38 + 14 * 30) >> 6 = 131; blue = red = 4 * 131 / 5.
  const Bgr thumb = {104, 131, 104};
  auto inCell = [](int x, int y, int cell) {
    const int cx = (cell % 3) * (5 + 207) + 5, cy = (2 - cell / 3) * (4 + 154) + 4;
    return x >= cx && x < cx + 207 && y >= cy && y < cy + 154;
  };
  Picture negative = Flat(640, 480, live);
  Apply(negative, effect_code::kNegative);  // another effect first: the grid starts black
  for (int frame = 1; frame <= 11; ++frame) {
    Picture p = Flat(640, 480, live);
    Apply(p, effect_code::kThumbnails);
    const int cells = frame <= 10 ? 1 : 2;
    for (int y = 0; y < 480; y += 3)
      for (int x = 0; x < 640; x += 3) {
        bool drawn = false;
        for (int c = 0; c < cells; ++c) drawn = drawn || inCell(x, y, c);
        ASSERT_EQ(p.Pixel(x, y), drawn ? thumb : (Bgr{0, 0, 0})) << frame << ": " << x << "," << y;
      }
  }
  // Cell 0 is the top-left cell of the bottom-up picture.
  EXPECT_TRUE(inCell(5, 320, 0));
}

// Thumbnails selected after an effect that wrote buffer B start on black, at the same size
// (where the thumbnails' own size change clears nothing): after the sketch and the mosaic
// chosen directly, and after the wave in the demonstration cycle.
TEST_F(EffectsTest, ThumbnailsAfterAnEffectThatWritesBufferBStartOnBlack) {
  const int w = 160, h = 120, tw = 51, th = 38, gap = 2;  // the 160 row of the size table
  const Bgr live = {30, 60, 90}, thumb = {104, 131, 104};  // as in the grid test above
  // Black, with cell 1 (the top middle cell of the bottom-up picture) drawn when `drawn`.
  auto grid = [&](bool drawn) {
    Picture p = Flat(w, h, {0, 0, 0});
    if (!drawn) return p;
    const int x0 = 1 * (gap + tw) + gap, y0 = 2 * (gap + th) + gap;
    for (int y = y0; y < y0 + th; ++y)
      for (int x = x0; x < x0 + tw; ++x) p.Set(x, y, thumb);
    return p;
  };
  struct Case {
    const char* before;
    ULONG code;  // the code given for the effect before and for the thumbnails
  };
  for (const Case& c : {Case{"sketch", effect_code::kSketch}, Case{"mosaic", effect_code::kMosaic},
                        Case{"wave in the demonstration cycle", effect_code::kDemonstration}}) {
    ResetEffectsEngine();
    Picture first = Flat(w, h, live);
    Apply(first, effect_code::kThumbnails);  // the grid at this size: cell 0, then nine quiet frames
    const bool demo = c.code == effect_code::kDemonstration;
    if (demo) {  // the cycle at the start of the wave's 90 frames; its 90th shows code 9
      gEffects.demoIndex[kPixelRgb24] = effect_code::kWave;
      gEffects.demoFrames[kPixelRgb24] = 0;
    }
    for (int frame = 0; frame < (demo ? 89 : 1); ++frame) {
      Picture p = Noise(w, h, 40 + frame);
      Apply(p, c.code);
    }
    for (int frame = 1; frame <= 10; ++frame) {
      Picture p = Flat(w, h, live);
      Apply(p, demo ? effect_code::kDemonstration : effect_code::kThumbnails);
      const Picture expected = grid(frame == 10);
      const auto differs = std::mismatch(p.bytes.begin(), p.bytes.end(), expected.bytes.begin()).first;
      if (differs != p.bytes.end()) {
        ADD_FAILURE() << "after the " << c.before << ", frame " << frame << ": byte "
                      << (differs - p.bytes.begin()) << " is " << int(*differs);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace effects_test
