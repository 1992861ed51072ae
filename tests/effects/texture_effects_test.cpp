// Emboss, grey relief, mosaic, diffuse and streaks.
#include <cmath>

#include "effect_models.h"

namespace effects_test {
namespace {

// Channel values a*x + b*y give dx = 6a + 2b and dy = 8b, so g = 6a + 10b: (2, 2) gives 32,
// (4, 4) gives 64 and (3, 11) gives 128, whose tones are 18, 50 and 135.
TEST_F(EffectsTest, EmbossMapsTheGradientThroughTheToneSamplePoints) {
  // Each channel is a plane a*x + b*y, so its gradient is the same at every inner pixel and one
  // expected colour covers the whole interior.
  Picture p(16, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) p.Set(x, y, {2 * x + 2 * y, 4 * x + 4 * y, 3 * x + 11 * y});
  Apply(p, effect_code::kEmboss);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The black border is one pixel wide on three sides but two rows, 10 and 11, wide at the far
      // end of y.
      const bool edge = y == 0 || y >= 10 || x == 0 || x == 15;
      EXPECT_EQ(p.Pixel(x, y), edge ? (Bgr{0, 0, 0}) : (Bgr{18, 50, 135})) << x << "," << y;
    }
  }
}

TEST_F(EffectsTest, EmbossSteepGradientSaturates) {
  Picture p(16, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) p.Set(x, y, {x < 8 ? 0 : 255, 0, 0});  // |dx| = 3 * 255 at the step
  Apply(p, effect_code::kEmboss);
  // Column 7 is the last flat pixel before the step at column 8, yet its gradient already takes in
  // the step and clamps at 255 instead of wrapping.
  EXPECT_EQ(p.Pixel(7, 5).b, 255);
  EXPECT_EQ(p.Pixel(3, 5).b, 0);  // flat: g = 0
}

TEST_F(EffectsTest, ReliefOfAFlatPictureIsGrey181) {
  // Any colour works here: with no difference between neighbours, every byte, borders included,
  // comes out 181.
  Picture p = Flat(176, 144, {77, 3, 250});
  Apply(p, effect_code::kSketch);
  EXPECT_EQ(p.bytes, Flat(176, 144, {181, 181, 181}).bytes);
}

TEST_F(EffectsTest, ReliefMatchesItsModel) {
  const Picture in = Noise(160, 120, 12);
  Picture p = in;
  Apply(p, effect_code::kSketch);
  EXPECT_EQ(p.bytes, ReliefModel(in).bytes);
}

struct MosaicCase {
  int w, h, size, shift;
};

class Mosaic : public EffectsTest, public ::testing::WithParamInterface<MosaicCase> {};

TEST_P(Mosaic, ReplacesEachBlockByItsMean) {
  const MosaicCase& c = GetParam();
  const Picture in = Noise(c.w, c.h, 13);
  Picture p = in;
  Apply(p, effect_code::kMosaic);
  // Each case's shift is log2 of the block's pixel count: 16*16 = 2^8, 8*8 = 2^6 and 4*4 = 2^4.
  EXPECT_EQ(p.bytes, MosaicModel(in.bytes.data(), c.w, c.h, 3, c.size, c.shift));

  const Bytes f = NoiseBytes(size_t(c.w) * c.h * 3 / 2, 14);
  Bytes out = f;
  ApplyI420(out, c.w, c.h, effect_code::kMosaic);
  // All three planes, the half-size chroma included, use the same block size and shift, since the
  // chroma flag is ignored.
  EXPECT_EQ(out, PlanesModel(f, c.w, c.h, [&](const uint8_t* in, int w, int h, bool) {
              return MosaicModel(in, w, h, 1, c.size, c.shift);
            }));
}

INSTANTIATE_TEST_SUITE_P(Widths, Mosaic,
                         ::testing::Values(MosaicCase{640, 480, 16, 8}, MosaicCase{320, 240, 8, 6},
                                           MosaicCase{176, 144, 4, 4}, MosaicCase{160, 120, 4, 4},
                                           MosaicCase{352, 288, 4, 4}));

TEST_F(EffectsTest, DiffuseDisplacesInRasterOrderWithTheEnginesRandomNumbers) {
  // One model generator serves every call in order, because the engine's random sequence carries
  // on from picture to picture: 320 wide, then 160, then the I420 frame.
  RandomModel random;
  for (int w : {320, 160}) {
    const int h = w * 3 / 4;
    Picture p = Noise(w, h, 15);
    Picture model = p;
    Apply(p, effect_code::kDiffuse);
    DiffuseModel(model.bytes.data(), w, h, 3, random);
    EXPECT_EQ(p.bytes, model.bytes) << w;
  }
  Bytes f = NoiseBytes(320 * 240 * 3 / 2, 16);
  Bytes model = f;
  ApplyI420(f, 320, 240, effect_code::kDiffuse);
  DiffuseModel(model.data(), 320, 240, 1, random);
  EXPECT_EQ(f, model);
}

TEST_F(EffectsTest, StreaksLeaveFlatPicturesAndTheLastColumnsAlone) {
  Picture flat = Flat(320, 240, {40, 80, 120});
  Apply(flat, effect_code::kStreaks);
  EXPECT_EQ(flat.bytes, Flat(320, 240, {40, 80, 120}).bytes);

  const Picture in = Noise(640, 480, 17);
  Picture p = in;
  Apply(p, effect_code::kStreaks);
  EXPECT_NE(p.bytes, in.bytes);
  // The three rightmost columns, 637 to 639, must keep their original pixels.
  for (int y = 0; y < 480; ++y)
    for (int x = 637; x < 640; ++x) ASSERT_EQ(p.Pixel(x, y), in.Pixel(x, y)) << x << "," << y;
}

TEST_F(EffectsTest, StreaksMatchTheirModel) {
  RandomModel random;
  for (int w : {160, 320, 640}) {
    Picture p = Smooth(w, w * 3 / 4);
    for (int y = 0; y < p.h; y += 7)
      for (int x = y % 13; x < w; x += 29) p.Set(x, y, {250, 20, 240});  // edges to start streaks on
    const Picture before = p;
    Picture model = p;
    Apply(p, effect_code::kStreaks);
    StreaksModel(model, random);
    EXPECT_EQ(p.bytes, model.bytes) << w;
    // This check keeps the smooth picture from making the model comparison trivially equal.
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
      Apply(p, effect_code::kStreaks);
    }
  }
}

}  // namespace
}  // namespace effects_test
