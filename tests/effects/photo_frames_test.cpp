// The built-in photo frames.
#include "effect_models.h"
#include "host/kernel/host_kernel.h"

namespace effects_test {
namespace {

int Count(const Picture& p, Bgr c) {
  int n = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) n += p.Pixel(x, y) == c;
  return n;
}

TEST_F(EffectsTest, EveryFrameInflatesToAFullPictureWithKeyPixels) {
  std::vector<Bytes> seen;
  for (int n = 0; n < 10; ++n) {
    const Picture& p = FramePicture(n);
    Bytes inflated(p.bytes.size());
    ASSERT_TRUE(InflateFramePicture(*BuiltinFrameTable[n], inflated.data())) << n;
    EXPECT_EQ(inflated, p.bytes) << n;
    EXPECT_GT(Count(p, kKey), 0) << n;
    EXPECT_LT(Count(p, kKey), 640 * 480) << n;
    for (const Bytes& other : seen) EXPECT_NE(p.bytes, other) << n;
    seen.push_back(p.bytes);
  }
}

// A frame record is drawn only when its stream inflates to exactly one picture: a valid stream
// of a byte less or a byte more is refused, and the picture buffer is then not to be trusted.
TEST_F(EffectsTest, OnlyAStreamOfExactlyOnePictureInflates) {
  for (const auto& [bytes, accepted] : {std::pair<size_t, bool>{640 * 480 * 3, true},
                                        {640 * 480 * 3 - 1, false},
                                        {640 * 480 * 3 + 1, false},
                                        {1000, false}}) {
    const Bytes picture(bytes, 0x3C);
    Bytes packed(compressBound(uLong(bytes)));
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress(packed.data(), &packedSize, picture.data(), uLong(bytes)), Z_OK);
    const FrameRecord record = {ULONG(packedSize), 1, packed.data()};
    Bytes out(640 * 480 * 3, 0);
    EXPECT_EQ(InflateFramePicture(record, out.data()), accepted) << bytes;
  }
}

TEST_F(EffectsTest, FrameNineWindowHasTheStatedExtentAndSize) {
  const Picture p = FramePicture(9);
  int count = 0, x0 = 640, x1 = -1, y0 = 480, y1 = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (p.Pixel(x, y) == kWindow) {
        ++count;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  EXPECT_EQ(count, 36474);
  EXPECT_EQ(x0, 189);
  EXPECT_EQ(x1, 405);
  EXPECT_EQ(y0, 55);
  EXPECT_EQ(y1, 268);
  EXPECT_EQ(p.Pixel(189, 55), kWindow);
  for (int n = 0; n < 9; ++n) EXPECT_EQ(Count(FramePicture(n), kWindow), 0) << n;
}

struct OverlayCase {
  int frame, w, h;
};

class FrameOverlay : public EffectsTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(FrameOverlay, FollowsTheFramesRules) {
  const OverlayCase& c = GetParam();
  const Picture live = Noise(c.w, c.h, 30 + c.frame);
  Picture p = live;
  Apply(p, effect_code::kFirstBuiltinFrame + c.frame);
  EXPECT_EQ(p.bytes, OverlayModel(live, FramePicture(c.frame), c.frame).bytes);
}

// Frame 0 blends 4:1 at 640x480; frame 4 at 320x240 uses every second picture pixel of every
// second row; frame 3 tints its key rows blue, green, red in turn.
INSTANTIATE_TEST_SUITE_P(Cases, FrameOverlay,
                         ::testing::Values(OverlayCase{0, 640, 480}, OverlayCase{4, 320, 240},
                                           OverlayCase{3, 640, 480}, OverlayCase{6, 176, 144},
                                           OverlayCase{7, 352, 288}, OverlayCase{8, 160, 120},
                                           OverlayCase{1, 1280, 1024}, OverlayCase{2, 640, 480},
                                           OverlayCase{5, 800, 600}));

TEST_F(EffectsTest, FrameThreeKeyRowsAreTintedInTurn) {
  Picture p = Flat(640, 480, {100, 100, 100});
  Apply(p, effect_code::kFirstBuiltinFrame + 3);
  // v = (76 + 38 + 14) * 100 >> 7 = 100; the row's channel doubles.
  EXPECT_EQ(p.Pixel(320, 240), (Bgr{200, 100, 100}));  // 240 mod 3 = 0: blue
  EXPECT_EQ(p.Pixel(320, 241), (Bgr{100, 200, 100}));
  EXPECT_EQ(p.Pixel(320, 242), (Bgr{100, 100, 200}));
}

TEST_F(EffectsTest, FrameNineWindowShowsTheScaledLiveRectangle) {
  const Picture live = Noise(640, 480, 40);
  Picture p = live;
  Apply(p, effect_code::kLastBuiltinFrame);
  const Bytes scaled = ScaleModel(live.bytes.data(), 640, 238, 102, 358 - 238 + 1, 222 - 102 + 1, 220, 220, 3);
  const uint8_t* c = &scaled[(1 + 3 * 220) * 3];
  EXPECT_EQ(p.Pixel(189, 55), (Bgr{c[0], c[1], c[2]}));
  const uint8_t* centre = &scaled[((297 - 188) + (161 - 52) * 220) * 3];
  EXPECT_EQ(p.Pixel(297, 161), (Bgr{centre[0], centre[1], centre[2]}));
}

// The picture in the frame buffer is reused until the frame or the width changes: a mark
// left in it shows on the next overlay only when nothing was inflated again.
class FrameCache : public EffectsTest {
 protected:
  bool Reinflates(ULONG code, int w, int h) {
    FramePictureBuffer[0] = 7;  // top-left picture pixel, outside every frame's key area
    FramePictureBuffer[1] = 7;
    FramePictureBuffer[2] = 7;
    Picture p = Flat(w, h, {0, 0, 0});
    Apply(p, code);
    return p.Pixel(0, 0) != (Bgr{7, 7, 7}) && p.Pixel(0, 0) != (Bgr{5, 5, 5});
  }
};

TEST_F(FrameCache, InflatesOnlyWhenFrameOrWidthChanges) {
  EXPECT_TRUE(Reinflates(17 + 5, 640, 480));
  EXPECT_FALSE(Reinflates(17 + 5, 640, 480));
  EXPECT_TRUE(Reinflates(17 + 6, 640, 480));
  EXPECT_TRUE(Reinflates(17 + 5, 640, 480));
  EXPECT_TRUE(Reinflates(17 + 5, 320, 240));
  EXPECT_FALSE(Reinflates(17 + 5, 320, 240));
}

// A frame that does not inflate (no memory for zlib here) leaves the picture alone and the
// cache empty, so the next frame tries again.
TEST_F(FrameCache, FailedInflateSkipsTheOverlayAndRetries) {
  const Picture live = Noise(640, 480, 41);
  Picture p = live;
  host::kernel::FailAllocations();
  Apply(p, effect_code::kFirstBuiltinFrame);
  host::kernel::ClearAllocationFailures();
  EXPECT_EQ(p.bytes, live.bytes);
  EXPECT_EQ(gEffects.cachedFrame, -1);
  Apply(p, effect_code::kFirstBuiltinFrame);
  EXPECT_EQ(p.bytes, OverlayModel(live, FramePicture(0), 0).bytes);
}

}  // namespace
}  // namespace effects_test
