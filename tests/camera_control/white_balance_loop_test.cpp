// White balance against a picture that answers it, seen where the loop itself cannot look: the
// delivered colour after the bridge's colour matrix, and a scene whose neutral surface only the
// white-pixel gates pick out.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/camera_control/closed_loop.h"

namespace orbcam::test {
namespace {

struct Colour {
  double red = 0, green = 0, blue = 0;
  double RedRatio() const { return red / green; }
  double BlueRatio() const { return blue / green; }
  // Full-range BT.601, as the gates see a pixel.
  double Luma() const { return 0.299 * red + 0.587 * green + 0.114 * blue; }
  double Cb() const { return -0.168736 * red - 0.331264 * green + 0.5 * blue; }
  double Cr() const { return 0.5 * red - 0.418688 * green - 0.081312 * blue; }
};

Colour MeanOf(const sim::Picture& picture, const sim::SceneArea& area) {
  double sum[3] = {};
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const uint8_t* p = picture.Pixel(x, y);
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
  }
  const double n = static_cast<double>(area.width) * area.height;
  return Colour{sum[0] / n, sum[1] / n, sum[2] / n};
}

constexpr sim::SceneArea kWholeWindow{0, 0, sim::kCaptureWidth, sim::kCaptureHeight};

// A grey scene under a light whose cast lies inside the balanced window (widened to 0.85 to 1.15
// here): the sensor's colour gains stay where they are, so the statistics, measured before the
// colour matrix, keep the cast. The residual gains go to the matrix: each period they move half
// way to green / red and green / blue of the colour sums, so the delivered picture ends as the
// bridge delivers the grey under a white light: its matrix leaves a cast of its own, and its
// truncated 6-bit coefficients move the delivered ratios in steps of up to 3 %.
TEST_F(ClosedLoopTest, ResidualGainsInTheColourMatrixMakeTheDeliveredPictureNeutral) {
  settings.awb[22] = settings.awb[24] = 11500;
  settings.awb[23] = settings.awb[25] = 8500;
  StartStream();
  Run(3);
  const Colour white = MeanOf(video.Sent().back().picture, kWholeWindow);
  TearDownStream();

  light.illuminant[0] = 1.10;
  light.illuminant[2] = 0.88;
  StartStream();
  const double sensorRed = camera.SimSensor().Physics().redGain;
  const double sensorBlue = camera.SimSensor().Physics().blueGain;
  Run(3);
  const Colour first = MeanOf(video.Sent().back().picture, kWholeWindow);
  EXPECT_GT(first.RedRatio(), white.RedRatio() + 0.08);
  EXPECT_LT(first.BlueRatio(), white.BlueRatio() - 0.08);
  Run(48);
  const Colour delivered = MeanOf(video.Sent().back().picture, kWholeWindow);
  std::printf("delivered red / green %.3f, blue / green %.3f (first %.3f, %.3f; white light %.3f, %.3f); "
              "measured %.3f, %.3f\n",
              delivered.RedRatio(), delivered.BlueRatio(), first.RedRatio(), first.BlueRatio(), white.RedRatio(),
              white.BlueRatio(), log.back().redRatio, log.back().blueRatio);
  EXPECT_NEAR(delivered.RedRatio(), white.RedRatio(), 0.035);
  EXPECT_NEAR(delivered.BlueRatio(), white.BlueRatio(), 0.035);
  // The correction lies in the matrix alone: before it the cast is still there.
  EXPECT_GT(log.back().redRatio, 1.06);
  EXPECT_LT(log.back().blueRatio, 0.94);
  EXPECT_EQ(camera.SimSensor().Physics().redGain, sensorRed);
  EXPECT_EQ(camera.SimSensor().Physics().blueGain, sensorBlue);
}

// The white-balance chart under a reddish light. With the fixture's gates (luma 16 to 240, Cb and
// Cr within -40..40, the hue-rotated box the same), only the grey card passes: the green patch
// lies far outside the chroma limits, the clipped white above the luma limit, and the warm
// near-white, inside the chroma limits, above the luma limit too. So the correction ratios are
// those of the card, and the balance makes the card neutral, inside the balanced window (0.95 to
// 1.05), while the picture as a whole stays green: a balance on the plain sums would have moved
// the card far from neutral, and one that let the near-white through would have turned it blue.
TEST_F(ClosedLoopTest, TheWhitePixelGatesBalanceOnTheGreyCardAlone) {
  video.SetScene(sim::Scene::WhiteBalanceChart());
  light.illuminant[0] = 1.3;
  light.illuminant[2] = 0.75;
  StartStream();
  Run(3);
  const Colour start = MeanOf(video.LastExposed(), sim::kChartGreyCard);
  EXPECT_GT(start.RedRatio(), 1.2);
  EXPECT_LT(start.BlueRatio(), 0.8);
  Run(36);
  const sim::Picture& exposed = video.LastExposed();
  const Colour card = MeanOf(exposed, sim::kChartGreyCard);
  const Colour patch = MeanOf(exposed, sim::kChartGreenPatch);
  const Colour white = MeanOf(exposed, sim::kChartWhite);
  const Colour nearWhite = MeanOf(exposed, sim::kChartNearWhite);
  const Colour whole = MeanOf(exposed, kWholeWindow);
  std::printf("card red / green %.3f, blue / green %.3f (start %.3f, %.3f); picture %.3f, %.3f\n",
              card.RedRatio(), card.BlueRatio(), start.RedRatio(), start.BlueRatio(), whole.RedRatio(),
              whole.BlueRatio());
  // The chart is what the gates are meant for: the card passes them, each other area fails one.
  EXPECT_GT(card.Luma(), 16);
  EXPECT_LT(card.Luma(), 240);
  EXPECT_LT(patch.Cr(), -40);
  EXPECT_GT(white.blue, 250);
  EXPECT_GT(white.Luma(), 240);
  EXPECT_GT(nearWhite.green, 250);
  EXPECT_GT(nearWhite.Luma(), 240);
  EXPECT_GT(nearWhite.Cb(), -40);
  EXPECT_LT(nearWhite.Cb(), 40);
  EXPECT_GT(nearWhite.Cr(), -40);
  EXPECT_LT(nearWhite.Cr(), 40);
  // The card ends inside the balanced window; the picture-wide ratios stay far outside it.
  EXPECT_GE(card.RedRatio(), 0.95);
  EXPECT_LE(card.RedRatio(), 1.05);
  EXPECT_GE(card.BlueRatio(), 0.95);
  EXPECT_LE(card.BlueRatio(), 1.05);
  EXPECT_LT(whole.RedRatio(), 0.8);
  EXPECT_LT(whole.BlueRatio(), 0.8);
  if (HasFailure()) PrintLog();
}

}  // namespace
}  // namespace orbcam::test
