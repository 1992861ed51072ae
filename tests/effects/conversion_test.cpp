// I420 <-> RGB24 conversions.
#include "effects_fixture.h"

namespace effects_test {
namespace {

struct YuvCase {
  int y, u, v;
  Bgr expected;  // worked by hand from the fixed-point formulas
};

class YuvToRgb : public EffectsTest, public ::testing::WithParamInterface<YuvCase> {};

TEST_P(YuvToRgb, RoundsTowardMinusInfinityAndClamps) {
  const YuvCase& c = GetParam();
  UCHAR bgr[3];
  YuvToRgbPixel(c.y, c.u, c.v, bgr);
  EXPECT_EQ((Bgr{bgr[0], bgr[1], bgr[2]}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, YuvToRgb,
                         ::testing::Values(YuvCase{100, 0, 0, {100, 100, 100}},
                                           // -359 >> 8 = -2, -(-271 >> 8) = +2, -454 >> 8 = -2
                                           YuvCase{100, -1, -1, {98, 102, 98}},
                                           YuvCase{250, 100, 100, {255, 145, 255}},
                                           YuvCase{10, -128, -128, {0, 146, 0}},
                                           YuvCase{128, 127, -128, {255, 176, 0}}));

TEST_F(EffectsTest, I420ToRgb24FlipsRowsAndSharesChromaByPairs) {
  const int w = 4, h = 2;
  // Y rows: 10 20 30 40 / 50 60 70 80; Cb 100, 160; Cr 140, 90.
  Bytes f = {10, 20, 30, 40, 50, 60, 70, 80, 100, 160, 140, 90};
  Bytes rgb(w * h * 3);
  I420ToRgb24(f.data(), w, h, w, h, rgb.data());
  auto at = [&](int x, int row) { return Bgr{rgb[(row * w + x) * 3], rgb[(row * w + x) * 3 + 1], rgb[(row * w + x) * 3 + 2]}; };
  // I420 row 0 lands in RGB24 row 1. Pixel 1 shares the chroma of pixel 0 (u -28, v 12):
  // B = 20 + (-12712 >> 8) = 20 - 50, G = 20 - ((-2464 + 2196) >> 8) = 20 + 2, R = 20 + (4308 >> 8).
  EXPECT_EQ(at(1, 1), (Bgr{0, 22, 36}));
  // Pixel 3 of I420 row 1 uses the second chroma pair (u 32, v -38).
  EXPECT_EQ(at(3, 0), (Bgr{Clamp(80 + ((32 * 454) >> 8)), Clamp(80 - ((32 * 88 - 38 * 183) >> 8)),
                           Clamp(80 + ((-38 * 359) >> 8))}));
}

TEST_F(EffectsTest, ConversionsMatchTheirModelsOnNoise) {
  const int w = 176, h = 144;
  const Bytes f = NoiseBytes(w * h * 3 / 2, 11);
  Picture rgb(w, h);
  I420ToRgb24(f.data(), w, h, w, h, rgb.bytes.data());
  EXPECT_EQ(rgb.bytes, I420ToRgbModel(f, w, h).bytes);
  Bytes back(f.size());
  Rgb24ToI420(rgb.bytes.data(), w, h, w, h, back.data());
  EXPECT_EQ(back, RgbToI420Model(rgb));
}

TEST_F(EffectsTest, Rgb24ToI420TakesChromaFromTheSecondRowOfEachPair) {
  Picture p(2, 2);
  p.Set(0, 1, {255, 0, 0});  // I420 row 0 (RGB24 rows are bottom-up)
  p.Set(0, 0, {0, 0, 255});  // I420 row 1
  Bytes f(6);
  Rgb24ToI420(p.bytes.data(), 2, 2, 2, 2, f.data());
  EXPECT_EQ(f[0], (29 * 255) >> 8);
  EXPECT_EQ(f[2], (77 * 255) >> 8);
  EXPECT_EQ(f[4], uint8_t(((-43 * 255) >> 8) + 128));  // Cb of the pure red pixel
  EXPECT_EQ(f[5], uint8_t(((128 * 255) >> 8) + 128));  // Cr 255 (wraps modulo 256 only beyond)
}

}  // namespace
}  // namespace effects_test
