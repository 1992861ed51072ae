#include "sim/video/camera_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim {
namespace {

constexpr double kReferenceExposure = 1.0 / 30;
constexpr double kNoiseFloor = 2.0;  // mean dark level, in output steps

int Signed(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  value &= (1u << bits) - 1;
  return static_cast<int>(value ^ sign) - static_cast<int>(sign);
}

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// Full-range BT.601.
void ToYcc(const uint8_t* p, double* y, double* cb, double* cr) {
  *y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  *cb = -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
  *cr = 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
}

}  // namespace

double MeanLight(const SceneLight& light, double start, double seconds) {
  if (light.mainsHz == 0 || !(seconds > 0)) return light.level;
  // level x (1 - depth x cos(2 pi F t)), F twice the mains frequency, averaged over the exposure.
  const double w = 2 * M_PI * 2 * light.mainsHz;
  const double integral = seconds - light.flickerDepth * (std::sin(w * (start + seconds)) - std::sin(w * start)) / w;
  return light.level * integral / seconds;
}

BridgeProcessing ReadBridgeProcessing(const BridgeRegisterFile& bridge) {
  BridgeProcessing p;
  const uint16_t gainRegister[3] = {0x05, 0x07, 0x06};
  for (int c = 0; c < 3; ++c) p.channelGain[c] = 0.5 + (bridge.Stored(gainRegister[c]) & 0x7F) / 64.0;
  for (int k = 0; k < 9; ++k) {
    const uint32_t raw = bridge.Stored(static_cast<uint16_t>(0x84 + 2 * k)) |
                         (bridge.Stored(static_cast<uint16_t>(0x85 + 2 * k)) & 0x0F) << 8;
    p.matrix[k / 3][k % 3] = Signed(raw, 12) / 64.0;
  }
  for (int c = 0; c < 3; ++c) p.offset[c] = Signed(bridge.Stored(static_cast<uint16_t>(0x96 + c)), 6);
  return p;
}

WhitePixelGate ReadWhitePixelGate(const BridgeRegisterFile& bridge) {
  WhitePixelGate g;
  g.sinAngle = (bridge.Stored(0xC0) & 0x3F) / 64.0;
  g.cosAngle = (bridge.Stored(0xC1) & 0x3F) / 64.0;
  g.lumaHigh = (bridge.Stored(0xC2) & 0x3F) * 4;
  g.lumaLow = (bridge.Stored(0xC3) & 0x3F) * 4;
  g.rotatedLimit = (bridge.Stored(0xC4) & 0x1F) * 4;
  g.chromaLimit = (bridge.Stored(0xC5) & 0x3F) * 4;
  for (int i = 0; i < 4; ++i) {
    g.a[i] = Signed(bridge.Stored(static_cast<uint16_t>(0xCA + i)), 8);
    g.b[i] = Signed(bridge.Stored(static_cast<uint16_t>(0xCE + i)), 8);
  }
  return g;
}

Picture ExposePicture(const Picture& scene, double light, const double illuminant[3], const SensorPhysics& sensor,
                      const BridgeProcessing& bridge, uint32_t seed) {
  Picture out;
  out.width = scene.width;
  out.height = scene.height;
  out.rgb.resize(scene.rgb.size());
  const double colourGain[3] = {sensor.redGain, sensor.greenGain, sensor.blueGain};
  double scale[3];
  for (int c = 0; c < 3; ++c) {
    scale[c] = sensor.standby ? 0.0
                              : light * illuminant[c] * sensor.exposureSeconds / kReferenceExposure *
                                    sensor.analogGain * colourGain[c];
  }
  uint32_t noise = seed * 2654435761u + 1;
  for (size_t i = 0; i < scene.rgb.size(); i += 3) {
    for (int c = 0; c < 3; ++c) {
      noise = noise * 1103515245u + 12345u;
      const double dark = kNoiseFloor * ((noise >> 16) & 0xFF) / 128.0;  // 0 to 4, mean 2
      const double sensed = std::min(scene.rgb[i + c] * scale[c] + dark, 255.0);
      out.rgb[i + c] = ToByte(sensed * bridge.channelGain[c]);
    }
  }
  return out;
}

Picture ApplyColourMatrix(const Picture& exposed, const BridgeProcessing& bridge) {
  Picture out = exposed;
  for (size_t i = 0; i < exposed.rgb.size(); i += 3) {
    const uint8_t* p = &exposed.rgb[i];
    double ycc[3];
    for (int r = 0; r < 3; ++r) {
      ycc[r] = bridge.offset[r];
      for (int c = 0; c < 3; ++c) ycc[r] += bridge.matrix[r][c] * p[c];
    }
    out.rgb[i] = ToByte(ycc[0] + 1.402 * ycc[2]);
    out.rgb[i + 1] = ToByte(ycc[0] - 0.344136 * ycc[1] - 0.714136 * ycc[2]);
    out.rgb[i + 2] = ToByte(ycc[0] + 1.772 * ycc[1]);
  }
  return out;
}

void MeasureExposed(const Picture& exposed, const WhitePixelGate& g, FrameMeasures* m) {
  // The plain sums are those of the picture as a whole.
  MeasurePicture(exposed, m);
  uint64_t gated[3] = {}, count = 0;
  for (size_t i = 0; i < exposed.rgb.size(); i += 3) {
    const uint8_t* p = &exposed.rgb[i];
    double y, cb, cr;
    ToYcc(p, &y, &cb, &cr);
    const double u = cb * g.cosAngle + cr * g.sinAngle;
    const double v = cr * g.cosAngle - cb * g.sinAngle;
    if (y < g.lumaLow || y > g.lumaHigh || std::abs(cb) + std::abs(cr) > g.chromaLimit) continue;
    if (std::abs(v) > g.rotatedLimit) continue;
    if (cb > g.a[0] || cb < g.a[1] || cr > g.a[2] || cr < g.a[3]) continue;
    if (u > g.b[0] || u < g.b[1] || v > g.b[2] || v < g.b[3]) continue;
    for (int c = 0; c < 3; ++c) gated[c] += p[c];
    ++count;
  }
  for (int c = 0; c < 3; ++c) {
    m->values[kFooterGatedSums + c] = count ? static_cast<uint32_t>(std::min<uint64_t>(gated[c] * 512 / count, 131071)) : 0;
  }
}

}  // namespace sim
