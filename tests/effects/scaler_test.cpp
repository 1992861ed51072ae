// The bilinear scalers.
#include "effects_fixture.h"

namespace effects_test {
namespace {

TEST_F(EffectsTest, SameSizeScaleIsACopy) {
  const Picture p = Noise(160, 120, 2);
  Bytes out(p.bytes.size());
  ScaleBilinearRgb24({p.bytes.data(), 160, 120, 0, 0, 159, 119}, {out.data(), 160, 120});
  EXPECT_EQ(out, p.bytes);
}

struct ScaleCase {
  int x0, y0, x1, y1, tw, th;
};

class RgbScale : public EffectsTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(RgbScale, MatchesTheModel) {
  const ScaleCase& c = GetParam();
  const Picture p = Noise(640, 480, 3);
  Bytes out(size_t(c.tw) * c.th * 3);
  ScaleBilinearRgb24({p.bytes.data(), 640, 480, c.x0, c.y0, c.x1, c.y1}, {out.data(), c.tw, c.th});
  EXPECT_EQ(out, ScaleModel(p.bytes.data(), 640, c.x0, c.y0, c.x1 - c.x0 + 1, c.y1 - c.y0 + 1, c.tw, c.th, 3));
}

INSTANTIATE_TEST_SUITE_P(Cases, RgbScale,
                         ::testing::Values(ScaleCase{0, 0, 639, 479, 207, 154},    // thumbnail
                                           ScaleCase{238, 102, 358, 222, 220, 220},  // frame-9 window
                                           ScaleCase{200, 0, 439, 479, 640, 480},  // squeeze
                                           ScaleCase{8, 16, 631, 463, 640, 480}));

// Enlarging with the source cap in force: the weights stop at a whole pixel instead of
// extrapolating past the rectangle's last column, where bytes would wrap.
TEST_F(EffectsTest, EnlargingNeverExtrapolatesPastTheLastColumn) {
  Picture p = Flat(640, 4, {100, 100, 100});
  for (int y = 0; y < 4; ++y) p.Set(439, y, {250, 250, 250});
  Bytes out(640 * 2 * 3);
  ScaleBilinearRgb24({p.bytes.data(), 640, 4, 200, 0, 439, 3}, {out.data(), 640, 2});
  EXPECT_EQ(out[639 * 3], 250);  // unlimited weights give 343, stored as 87
  for (int i = 0; i < 640; ++i) EXPECT_GE(out[i * 3], 100) << i;
}

TEST_F(EffectsTest, ZeroHeightTargetWritesNothing) {
  const Picture p = Noise(64, 64, 4);
  Bytes out(16, 7);
  ScaleBilinearRgb24({p.bytes.data(), 64, 64, 0, 0, 63, 63}, {out.data(), 4, 0});
  EXPECT_EQ(out, Bytes(16, 7));
}

TEST_F(EffectsTest, I420ScalersMatchTheirModels) {
  const int w = 320, h = 240;
  const Bytes f = NoiseBytes(w * h * 3 / 2, 6);
  const int x0 = 24, y0 = 18, x1 = 295, y1 = 221;
  Bytes out(w * h * 3 / 2);
  const ScaleSource source = {f.data(), w, h, x0, y0, x1, y1};
  ScaleBilinearI420Luma(source, {out.data(), w, h});
  ScaleBilinearI420Chroma(source, {out.data(), w, h});
  Bytes expected = ScaleModel(f.data(), w, x0, y0, x1 - x0 + 1, y1 - y0 + 1, w, h, 1);
  // Chroma: half-size rectangle whose steps use one pixel less than the luma form.
  const int cw = x1 / 2 - x0 / 2, ch = y1 / 2 - y0 / 2;
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* src = f.data() + w * h + plane * (w / 2) * (h / 2);
    const Bytes c = ScaleModel(src, w / 2, x0 / 2, y0 / 2, cw, ch, w / 2, h / 2, 1);
    expected.insert(expected.end(), c.begin(), c.end());
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace effects_test
