// Dispatch, the demonstration cycle, the buffer limits and the I420 round trip.
#include <atomic>
#include <thread>

#include "effects_fixture.h"

namespace effects_test {
namespace {

// A picture on which three listed codes are told apart: unchanged (0), negative (5) and the
// curve (11), whose table maps 0 to 128 and 64 to 1.
const Bgr kProbe = {0, 64, 200};
enum class Seen { kUnchanged, kNegative, kCurve, kOther };  // kOther: any other code

Seen Classify(const Picture& p) {
  const Bgr c = p.Pixel(80, 60);
  if (c == kProbe) return Seen::kUnchanged;
  if (c == Bgr{255, 191, 55}) return Seen::kNegative;
  if (c.b == 128 && c.g == 1) return Seen::kCurve;
  return Seen::kOther;
}

Seen Expected(int frame) {  // frame 1, 2, ... after a reset
  switch ((frame / 90) % 27) {
    case 0: return Seen::kUnchanged;
    case 5: return Seen::kNegative;
    case 11: return Seen::kCurve;
    default: return Seen::kOther;
  }
}

TEST_F(EffectsTest, DemonstrationShowsEachListedCodeForNinetyFrames) {
  Bytes i420(160 * 120 * 3 / 2, 100);
  for (int frame = 1; frame <= 27 * 90 + 100; ++frame) {
    Picture p = Flat(160, 120, kProbe);
    Apply(p, effect_code::kDemonstration);
    const Seen expected = Expected(frame);
    if (expected == Seen::kOther) {
      ASSERT_NE(Classify(p), Seen::kNegative) << "frame " << frame;
      ASSERT_NE(Classify(p), Seen::kCurve) << "frame " << frame;
    } else {
      ASSERT_EQ(Classify(p), expected) << "frame " << frame;
    }
    // The I420 counters are separate: resetting them leaves the RGB24 cycle alone.
    ApplyI420(i420, 160, 120, effect_code::kNone);
  }
}

TEST_F(EffectsTest, CodeZeroResetsOnlyItsOwnFormatsCycle) {
  Picture p = Flat(160, 120, kProbe);
  Bytes i420 = RgbToI420Model(p);
  for (int frame = 1; frame <= 5 * 90; ++frame) {
    ApplyI420(i420, 160, 120, effect_code::kDemonstration);
    Picture q = Flat(160, 120, kProbe);
    Apply(q, effect_code::kDemonstration);
  }
  Apply(p, effect_code::kNone);  // the RGB24 cycle starts again at code 0
  Picture q = Flat(160, 120, kProbe);
  Apply(q, effect_code::kDemonstration);
  EXPECT_EQ(Classify(q), Seen::kUnchanged);
  // The I420 cycle is at code 5 (negative): Y becomes 255 - Y.
  Bytes before = i420 = RgbToI420Model(Flat(160, 120, kProbe));
  ApplyI420(i420, 160, 120, effect_code::kDemonstration);
  EXPECT_EQ(i420[0], 255 - before[0]);
}

TEST_F(EffectsTest, UnknownCodesChangeNothingInRgb24) {
  for (ULONG code : {27u, 47u, 49u, 100u, 253u}) {
    Picture p = Noise(160, 120, code);
    const Bytes before = p.bytes;
    Apply(p, code);
    EXPECT_EQ(p.bytes, before) << code;
  }
}

TEST_F(EffectsTest, UnknownCodeOnI420ChangesOnlyByTheRoundTrip) {
  const Bytes frame = NoiseBytes(176 * 144 * 3 / 2, 5);
  Bytes out = frame;
  ApplyI420(out, 176, 144, 100);
  EXPECT_EQ(out, RgbToI420Model(I420ToRgbModel(frame, 176, 144)));
}

TEST_F(EffectsTest, I420EmbossIsTheRgb24EmbossBetweenTheTwoConversions) {
  const Bytes frame = NoiseBytes(320 * 240 * 3 / 2, 9);
  Bytes out = frame;
  ApplyI420(out, 320, 240, effect_code::kEmboss);
  Picture rgb = I420ToRgbModel(frame, 320, 240);
  Apply(rgb, effect_code::kEmboss);
  EXPECT_EQ(out, RgbToI420Model(rgb));
}

// Codes whose filters need the engine's buffers are not applied to pictures that do not fit
// them, whatever the caller let through; a code above 255 is never narrowed to a smaller one.
TEST_F(EffectsTest, EffectsThatDoNotFitTheBuffersAreNotApplied) {
  struct Case {
    ULONG code;
    int w, h;
  };
  for (const Case& c : {Case{3, 1280, 1024}, Case{0x103, 1280, 1024}, Case{9, 1024, 768}, Case{12, 800, 600},
                        Case{255, 1280, 1024}, Case{48, 2304, 1728},
                        Case{8, 160, 1600}}) {
    Picture p = Noise(c.w, c.h, c.code);
    const Bytes before = p.bytes;
    Apply(p, c.code);
    EXPECT_EQ(p.bytes, before) << c.code << " at " << c.w << "x" << c.h;
  }
}

TEST_F(EffectsTest, BuiltinFramesRunAtEverySize) {
  Picture p = Flat(1280, 1024, {10, 20, 30});
  Apply(p, effect_code::kFirstBuiltinFrame + 4);  // frame 4 covers the picture's edge
  EXPECT_NE(p.Pixel(0, 0), (Bgr{10, 20, 30}));
}

// I420 frames whose RGB24 copy would not fit the conversion buffer are left unchanged.
TEST_F(EffectsTest, LargeI420FramesSkipTheRoundTrip) {
  Bytes frame = NoiseBytes(1024 * 768 * 3 / 2, 3);
  const Bytes before = frame;
  ApplyI420(frame, 1024, 768, effect_code::kFirstBuiltinFrame);
  EXPECT_EQ(frame, before);
}

TEST_F(EffectsTest, OddOrMismatchedI420GeometryIsRefused) {
  Bytes frame = NoiseBytes(161 * 120 * 3 / 2 + 8, 3);
  const Bytes before = frame;
  ApplyEffectI420(frame.data(), 161, 161, 120, 120, effect_code::kNegative);
  ApplyEffectI420(frame.data(), 162, 160, 120, 120, effect_code::kNegative);
  EXPECT_EQ(frame, before);
}

}  // namespace
}  // namespace effects_test

namespace effects_test {
namespace {

// Two devices streaming at once share the engine's buffers: each call holds the engine until
// its copy-back is done, so both keep getting the picture a lone call gives.
TEST_F(EffectsTest, CallsFromTwoThreadsDoNotShareBufferContents) {
  const Picture first = Noise(160, 120, 70), second = Noise(320, 240, 71);
  Picture firstExpected = first, secondExpected = second;
  Apply(firstExpected, effect_code::kSketch);
  Apply(secondExpected, effect_code::kMosaic);
  std::atomic<int> mismatches{0};
  auto run = [&](const Picture& in, const Picture& expected, ULONG code) {
    for (int i = 0; i < 150; ++i) {
      Picture p = in;
      Apply(p, code);
      if (p.bytes != expected.bytes) ++mismatches;
    }
  };
  std::thread a(run, std::cref(first), std::cref(firstExpected), ULONG(effect_code::kSketch));
  std::thread b(run, std::cref(second), std::cref(secondExpected), ULONG(effect_code::kMosaic));
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace effects_test
