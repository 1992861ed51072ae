// What the camera makes of the scene: the light on it (level, colour of the illuminant, mains
// flicker integrated over the exposure), the sensor's exposure, gain and colour gains with a
// noise floor and clipping at full scale, then the bridge's channel gains (the picture the
// statistics are measured on) and its colour matrix (the picture that is compressed). Gamma and
// sharpness are not modelled.
#pragma once
#include <cstdint>

#include "sim/bridge/bridge_registers.h"
#include "sim/sensors/sensor_model.h"
#include "sim/video/scene.h"
#include "sim/video/statistics_footer.h"

namespace sim {

struct SceneLight {
  // 1.0: a scene value reaches the same value at unity gain in a 1/30 s exposure.
  double level = 1.0;
  double illuminant[3] = {1.0, 1.0, 1.0};  // red, green, blue of the light
  int mainsHz = 0;                         // 50 or 60: light modulated at twice this; 0 steady
  double flickerDepth = 0.8;               // modulation depth of flickering light
};

// The mean light during an exposure of `seconds` that starts at `start`, relative to the level.
double MeanLight(const SceneLight& light, double start, double seconds);

// The bridge's processing as its registers hold it.
struct BridgeProcessing {
  double channelGain[3] = {1.0, 1.0, 1.0};  // registers 0x05 (red), 0x07 (green), 0x06 (blue)
  double matrix[3][3] = {};                 // RGB to YCbCr, registers 0x84-0x95
  double offset[3] = {};                    // registers 0x96-0x98
};
BridgeProcessing ReadBridgeProcessing(const BridgeRegisterFile& bridge);

// The white-pixel gates (registers 0xC0-0xC5, 0xCA-0xD1) that choose the pixels of the gated
// sums: luma between limits 2 and 1 (x 4), |Cb| + |Cr| at most limit 4 (x 4), chroma rotated by
// the hue angle (u, v) with |v| at most limit 3 (x 4); limits A bound Cb and Cr, limits B u and v.
struct WhitePixelGate {
  double sinAngle = 0, cosAngle = 0;  // x 64 in the registers
  int lumaHigh = 0, lumaLow = 0, rotatedLimit = 0, chromaLimit = 0;
  int a[4] = {}, b[4] = {};
};
WhitePixelGate ReadWhitePixelGate(const BridgeRegisterFile& bridge);

// The sensor's output after the bridge's channel gains: scene x light x exposure x gain x
// colour gain plus a noise floor, clipped at 255. `seed` varies the noise from frame to frame.
Picture ExposePicture(const Picture& scene, double light, const double illuminant[3], const SensorPhysics& sensor,
                      const BridgeProcessing& bridge, uint32_t seed);
// The same into `out`, reusing its buffer.
void ExposePicture(const Picture& scene, double light, const double illuminant[3], const SensorPhysics& sensor,
                   const BridgeProcessing& bridge, uint32_t seed, Picture* out);
// The colour matrix applied (and turned back into RGB for the encoder).
Picture ApplyColourMatrix(const Picture& exposed, const BridgeProcessing& bridge);
void ApplyColourMatrix(const Picture& exposed, const BridgeProcessing& bridge, Picture* out);
// Window, colour and gated sums of the exposed picture at the footer's scales (window sums: luma
// total / 32; colour sums: mean x 512), the gated sums of the pixels the gates let through.
void MeasureExposed(const Picture& exposed, const WhitePixelGate& gate, FrameMeasures* measures);

}  // namespace sim
