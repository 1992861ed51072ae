// Control against a picture that answers it: auto exposure from dark and bright starts, white
// balance under a coloured light, anti-flicker under mains flicker, and bit-rate control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

double Deviation(const std::vector<LoopFrame>& frames) {
  double mean = 0, square = 0;
  for (const LoopFrame& f : frames) mean += f.luma;
  mean /= frames.size();
  for (const LoopFrame& f : frames) square += (f.luma - mean) * (f.luma - mean);
  return std::sqrt(square / frames.size());
}

void Print(const std::vector<LoopFrame>& log) {
  for (const LoopFrame& f : log) {
    std::printf("luma %.1f r %.3f b %.3f exp %u lvl %d bytes %zu\n", f.luma, f.redRatio, f.blueRatio,
                f.exposureClocks, f.level, f.frameBytes);
  }
}

// From a dark and from a bright start the luma reaches the inner band within five control
// periods (30 frames): the first controlled frame steps at once, each period steps once by the
// measured error (damped at most half way), its change shows two frames later, and a clipped
// picture understates the error, which costs one or two more steps. Once there the luma stays
// inside the outer band, outside which adjustment would restart.
TEST_F(ClosedLoopTest, ExposureReachesTheTargetFromDarkAndBrightStartsAndStaysThere) {
  struct Case {
    const char* name;
    double light;
    ULONG defaultExposure;  // pixel clocks of 1/12 us
  } cases[] = {{"dark", 1.0, 2000}, {"bright", 4.0, 1200000}, {"dim", 0.2, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.tuning[11] = c.defaultExposure;
    light.level = c.light;
    StartStream();
    Run(63);  // 60 controlled frames: two are not controlled, the last is still open
    ASSERT_EQ(log.size(), 60u);
    EXPECT_TRUE(c.light < 1.5 ? log[0].luma < 0.5 * kTarget : log[0].luma > 1.5 * kTarget) << log[0].luma;
    const int reached = FirstInside(log);
    EXPECT_GE(reached, 0);
    EXPECT_LE(reached, 30);
    std::printf("%s start: luma %.1f, inside the inner band after %d controlled frames\n", c.name, log[0].luma, reached);
    Run(60);
    for (const LoopFrame& f : Since(static_cast<size_t>(reached))) {
      EXPECT_GT(f.luma, 0.8 * kTarget);
      EXPECT_LT(f.luma, 1.2 * kTarget);
    }
    if (HasFailure()) Print(log);
    TearDownStream();
  }
}

// A grey scene under a reddish light: the white balance brings red / green and blue / green of
// the picture inside the balanced window (0.95 to 1.05 in these settings).
TEST_F(ClosedLoopTest, WhiteBalanceNeutralisesAColouredLight) {
  RunUnderReddishLight();
  if (HasFailure()) Print(log);
}

// Under 50 and 60 Hz mains light, anti-flicker makes every exposure whole bands of the light's
// period, and the luma varies less from frame to frame than without it.
TEST_F(ClosedLoopTest, AntiFlickerExposesWholeBandsAndSteadiesTheLuma) {
  for (int mains : {50, 60}) {
    SCOPED_TRACE(mains);
    double deviation[2] = {};
    for (int antiFlicker = 0; antiFlicker < 2; ++antiFlicker) {
      settings.ae[1] = static_cast<ULONG>(antiFlicker);
      settings.ae[2] = static_cast<ULONG>(2 * mains);
      light.level = 1.5;
      light.mainsHz = mains;
      StartStream();
      Run(122);
      const std::vector<LoopFrame> settled = Since(60);
      if (antiFlicker) {
        for (const LoopFrame& f : settled) {
          EXPECT_EQ(std::fmod(f.exposureClocks, f.bandClocks), 0.0) << f.exposureClocks;
          EXPECT_GE(f.exposureClocks, f.bandClocks);
        }
      }
      deviation[antiFlicker] = Deviation(settled);
      TearDownStream();
    }
    std::printf("mains %d Hz: luma deviation %.2f without anti-flicker, %.2f with\n", mains, deviation[0],
                deviation[1]);
    EXPECT_LT(deviation[1], deviation[0] / 2);
  }
}

// A minimum band count that no exposure can meet, sent through the tuning item as any
// application could: the write is refused and the picture stays lit.
TEST_F(ClosedLoopTest, AnUnreachableMinimumBandCountIsRefusedAndThePictureStaysLit) {
  settings.ae[1] = 1;
  settings.ae[2] = 120;
  StartStream();
  Run(8);
  ULONG bands = 0xFFFFFFFF;
  controller->TuningParameter(3, &bands);
  EXPECT_EQ(controller->Exposure().minBandCount, 1u);
  Run(30);
  for (const LoopFrame& f : Since(log.size() - 6)) {
    EXPECT_GT(f.luma, 0.8 * kTarget);
    EXPECT_LT(f.luma, 1.2 * kTarget);
  }
  if (HasFailure()) Print(log);
}

// A busy scene over a narrow link: frames above the byte budget raise the quality level and the
// scans get smaller.
TEST_F(ClosedLoopTest, FramesOverTheBudgetRaiseTheLevelAndShrinkTheScans) {
  sim::Picture noise;
  noise.width = 640;
  noise.height = 480;
  noise.rgb.resize(640 * 480 * 3);
  uint32_t seed = 7;
  for (uint8_t& v : noise.rgb) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(64 + ((seed >> 16) & 0x7F));
  }
  video.SetScene(sim::Scene::FromPicture(noise));
  settings.asic[0] = 1;  // 128 bytes a millisecond
  StartStream();
  const LONG budget = controller->ControlState().byteBudget;
  Run(82);
  ASSERT_GT(log.front().frameBytes, static_cast<size_t>(budget));
  EXPECT_EQ(log.front().level, 7);
  LONG highest = 0;
  for (const LoopFrame& f : log) highest = std::max(highest, f.level);
  EXPECT_GT(highest, 7);
  EXPECT_LT(log.back().frameBytes, log.front().frameBytes * 3 / 4);
  EXPECT_GE(log.back().level, 0);
  EXPECT_LE(log.back().level, 29);
  std::printf("budget %d: first scan %zu bytes at level %d, last %zu at level %d\n", budget, log.front().frameBytes,
              log.front().level, log.back().frameBytes, log.back().level);
}

}  // namespace
}  // namespace orbcam::test
