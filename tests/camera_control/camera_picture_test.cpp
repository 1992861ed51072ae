// The simulated camera's picture: light integrated over the exposure under flicker, exposure and
// gains with clipping, and the white-pixel gates choosing the gated sums.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/video/camera_picture.h"

namespace {

TEST(CameraPicture, FlickerAveragesOutOverWholeBandsOnly) {
  sim::SceneLight light;
  light.level = 2.0;
  light.mainsHz = 50;  // bands of 1/100 s
  for (double start : {0.0, 0.0013, 0.0071}) {
    EXPECT_NEAR(sim::MeanLight(light, start, 0.03), 2.0, 1e-12) << start;
  }
  // The light is level x (1 - 0.8 cos(2 pi 100 t)): a quarter band from the dark point, and half
  // a band around the bright one.
  EXPECT_NEAR(sim::MeanLight(light, 0.0, 0.0025), 2.0 * (1 - 0.8 / (M_PI / 2)), 1e-9);
  EXPECT_NEAR(sim::MeanLight(light, 0.0025, 0.005), 2.0 * (1 + 1.6 / M_PI), 1e-9);
  light.mainsHz = 0;
  EXPECT_EQ(sim::MeanLight(light, 0.0013, 0.004), 2.0);
}

TEST(CameraPicture, ExposureAndGainsScaleTheSceneAndClipAtFullScale) {
  sim::Picture scene;
  scene.width = 2;
  scene.height = 1;
  scene.rgb = {100, 100, 100, 200, 200, 200};
  sim::SensorPhysics sensor;
  sensor.exposureSeconds = 1.0 / 60;  // half the reference exposure
  sensor.analogGain = 2.0;
  sensor.redGain = 1.5;
  sim::BridgeProcessing bridge;
  bridge.channelGain[0] = 0.8;
  bridge.channelGain[2] = 0.5;
  const double white[3] = {1, 1, 1};
  const sim::Picture out = sim::ExposePicture(scene, 1.0, white, sensor, bridge, 1);
  // 100 x 0.5 x 2 = 100 (+ 0 to 4 of noise floor); red x 1.5 at the sensor and x 0.8 on the
  // bridge; blue halved by the bridge.
  EXPECT_NEAR(out.rgb[0], 120, 4);
  EXPECT_NEAR(out.rgb[1], 102, 3);
  EXPECT_NEAR(out.rgb[2], 51, 2);
  EXPECT_EQ(out.rgb[3], 204);  // 300 clipped at the sensor to 255, then x 0.8
  EXPECT_NEAR(out.rgb[5], 101, 2);
}

TEST(CameraPicture, GatedSumsCountOnlyThePixelsTheGatesPass) {
  sim::Picture picture;
  picture.width = 2;
  picture.height = 1;
  picture.rgb = {128, 128, 128, 200, 60, 60};  // grey, and a red that no gate passes
  sim::WhitePixelGate gate;
  gate.sinAngle = gate.cosAngle = 45 / 64.0;
  gate.lumaHigh = 240;
  gate.lumaLow = 16;
  gate.rotatedLimit = 100;
  gate.chromaLimit = 240;
  const int limits[4] = {40, -40, 40, -40};
  for (int i = 0; i < 4; ++i) gate.a[i] = gate.b[i] = limits[i];
  sim::FrameMeasures m;
  sim::MeasureExposed(picture, gate, &m);
  EXPECT_EQ(m.values[sim::kFooterGatedSums], 128u * 512);
  EXPECT_EQ(m.values[sim::kFooterColourSums], (128u + 200u) * 512 / 2);
  // Opening limits A to the red pixel's Cr (about 64) lets it through the Cb/Cr box, and the
  // rotated box B still stops it.
  gate.a[2] = 127;
  sim::MeasureExposed(picture, gate, &m);
  EXPECT_EQ(m.values[sim::kFooterGatedSums], 128u * 512);
  gate.b[0] = gate.b[2] = 127;
  gate.b[1] = gate.b[3] = -128;
  sim::MeasureExposed(picture, gate, &m);
  EXPECT_EQ(m.values[sim::kFooterGatedSums], (128u + 200u) * 512 / 2);
}

}  // namespace
