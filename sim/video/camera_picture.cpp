/*
 * Models the camera's picture path. MeanLight averages flickering light over an exposure.
 * ExposePicture turns scene values into sensor output through a per-frame lookup table keyed by
 * channel, scene value and noise byte. ApplyColourMatrix runs the bridge's RGB-to-YCbCr matrix and
 * converts back to RGB. MeasureExposed adds the sums of the pixels the white-pixel gates pass. The
 * Read functions decode bridge registers into the structs these take, so they must be called again
 * after the registers change.
 */
#include "sim/video/camera_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sim {
namespace {

constexpr double kReferenceExposure = 1.0 / 30;
constexpr double kNoiseFloor = 2.0;  // mean dark level, in output steps

// Sign-extends the low `bits` bits. With bits 12, raw 0xFC0 XOR the sign bit gives 1984, minus
// 2048 is -64, which makes a matrix entry of -1.0.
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

// Remembers a per-pixel result by the pixel's RGB value (direct mapped, 4096 entries). A frame
// has far fewer distinct colours than pixels (a flat scene under noise has a few hundred), so
// each is worked out about once.
template <typename Result>
class PixelMemo {
 public:
  PixelMemo() : keys_(kEntries, kEmpty), results_(kEntries) {}
  template <typename Compute>
  const Result& Get(const uint8_t* p, Compute compute) {
    const uint32_t key = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    // Multiplying by an odd constant and keeping bits 20 to 31 spreads colours over the 4096
    // slots. Two colours sharing a slot evict each other, which only costs a recompute.
    const size_t slot = ((key * 2654435761u) >> 20) & (kEntries - 1);
    if (keys_[slot] != key) {
      keys_[slot] = key;
      results_[slot] = compute(p);
    }
    return results_[slot];
  }

 private:
  static constexpr size_t kEntries = 4096;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no RGB value has the top byte set
  std::vector<uint32_t> keys_;
  std::vector<Result> results_;
};

}  // namespace

double MeanLight(const SceneLight& light, double start, double seconds) {
  // Steady light, or an exposure that is not positive (the negated test also catches NaN), returns
  // the level unchanged.
  if (light.mainsHz == 0 || !(seconds > 0)) return light.level;
  // level x (1 - depth x cos(2 pi F t)), F twice the mains frequency, averaged over the exposure.
  const double w = 2 * M_PI * 2 * light.mainsHz;
  // This is the integral of 1 - depth cos(w t) over the exposure; over whole flicker periods the
  // sine terms cancel. At 50 Hz mains, w is 200 pi, and a 0.01 s exposure gives exactly the level.
  const double integral = seconds - light.flickerDepth * (std::sin(w * (start + seconds)) - std::sin(w * start)) / w;
  return light.level * integral / seconds;
}

BridgeProcessing ReadBridgeProcessing(const BridgeRegisterFile& bridge) {
  BridgeProcessing p;
  const uint16_t gainRegister[3] = {0x05, 0x07, 0x06};
  // Each gain is 7 bits, read as 0.5 + value / 64: 32 gives unity, 0 gives 0.5, and 127 gives
  // nearly 2.48.
  for (int c = 0; c < 3; ++c) p.channelGain[c] = 0.5 + (bridge.Stored(gainRegister[c]) & 0x7F) / 64.0;
  for (int k = 0; k < 9; ++k) {
    // Each 12-bit entry is a low byte plus the low nibble of the next register, in 1/64 steps,
    // filled row by row.
    const uint32_t raw = bridge.Stored(static_cast<uint16_t>(0x84 + 2 * k)) |
                         (bridge.Stored(static_cast<uint16_t>(0x85 + 2 * k)) & 0x0F) << 8;
    p.matrix[k / 3][k % 3] = Signed(raw, 12) / 64.0;
  }
  for (int c = 0; c < 3; ++c) p.offset[c] = Signed(bridge.Stored(static_cast<uint16_t>(0x96 + c)), 6);
  return p;
}

WhitePixelGate ReadWhitePixelGate(const BridgeRegisterFile& bridge) {
  WhitePixelGate g;
  // The angle terms are 6 bits over 64, so they run from 0 to 63/64. The luma, chroma and rotated
  // limits are stored divided by 4.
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

void ExposePicture(const Picture& scene, double light, const double illuminant[3], const SensorPhysics& sensor,
                   const BridgeProcessing& bridge, uint32_t seed, Picture* out) {
  out->width = scene.width;
  out->height = scene.height;
  out->rgb.resize(scene.rgb.size());
  const double colourGain[3] = {sensor.redGain, sensor.greenGain, sensor.blueGain};
  // A sample's output depends only on its channel, its scene value and its noise byte: the
  // outputs of all 256 x 256 pairs are worked out once per frame, not once per sample.
  std::vector<uint8_t> table(3 * 256 * 256);
  for (int c = 0; c < 3; ++c) {
    // In standby the scale is zero, so every sample is only the noise floor times the channel
    // gain.
    const double scale = sensor.standby ? 0.0
                                        : light * illuminant[c] * sensor.exposureSeconds / kReferenceExposure *
                                              sensor.analogGain * colourGain[c];
    const double channelGain = bridge.channelGain[c];
    uint8_t* row = &table[static_cast<size_t>(c) << 16];
    for (int v = 0; v < 256; ++v, row += 256) {
      const double scaled = v * scale;
      for (int n = 0; n < 256; ++n) {
        const double dark = kNoiseFloor * n / 128.0;  // 0 to 4, mean 2
        // Clipping happens at the sensor, before the bridge gain. With scale 1, v = 100 and n =
        // 128: dark is 2, sensed is 102, and unity gain gives 102.
        const double sensed = std::min(scaled + dark, 255.0);
        row[n] = ToByte(sensed * channelGain);
      }
    }
  }
  // Every sample steps a linear congruential generator and takes bits 16 to 23 as its noise byte.
  // The same seed and scene always give the same picture.
  uint32_t noise = seed * 2654435761u + 1;
  const uint8_t* in = scene.rgb.data();
  uint8_t* o = out->rgb.data();
  const uint8_t* t = table.data();
  for (size_t i = 0, end = scene.rgb.size(); i < end; i += 3) {
    for (int c = 0; c < 3; ++c) {
      noise = noise * 1103515245u + 12345u;
      o[i + c] = t[(static_cast<size_t>(c) << 16) | static_cast<size_t>(in[i + c]) << 8 | ((noise >> 16) & 0xFF)];
    }
  }
}

Picture ExposePicture(const Picture& scene, double light, const double illuminant[3], const SensorPhysics& sensor,
                      const BridgeProcessing& bridge, uint32_t seed) {
  Picture out;
  ExposePicture(scene, light, illuminant, sensor, bridge, seed, &out);
  return out;
}

void ApplyColourMatrix(const Picture& exposed, const BridgeProcessing& bridge, Picture* out) {
  out->width = exposed.width;
  out->height = exposed.height;
  out->rgb.resize(exposed.rgb.size());
  // Local copies: the byte stores below could otherwise alias them and force reloads.
  double m[3][3], offset[3];
  for (int r = 0; r < 3; ++r) {
    offset[r] = bridge.offset[r];
    for (int c = 0; c < 3; ++c) m[r][c] = bridge.matrix[r][c];
  }
  struct Rgb {
    uint8_t v[3];
  };
  auto convert = [&m, &offset](const uint8_t* p) {
    double ycc[3];
    for (int r = 0; r < 3; ++r) {
      ycc[r] = offset[r];
      for (int c = 0; c < 3; ++c) ycc[r] += m[r][c] * p[c];
    }
    // These constants turn full-range YCbCr back into RGB, inverting ToYcc's equations.
    return Rgb{{ToByte(ycc[0] + 1.402 * ycc[2]), ToByte(ycc[0] - 0.344136 * ycc[1] - 0.714136 * ycc[2]),
                ToByte(ycc[0] + 1.772 * ycc[1])}};
  };
  PixelMemo<Rgb> memo;
  const uint8_t* in = exposed.rgb.data();
  uint8_t* o = out->rgb.data();
  // The memo is local to the call, so results from an older matrix are never reused.
  for (size_t i = 0, end = exposed.rgb.size(); i < end; i += 3) std::memcpy(o + i, memo.Get(in + i, convert).v, 3);
}

Picture ApplyColourMatrix(const Picture& exposed, const BridgeProcessing& bridge) {
  Picture out;
  ApplyColourMatrix(exposed, bridge, &out);
  return out;
}

void MeasureExposed(const Picture& exposed, const WhitePixelGate& g, FrameMeasures* m) {
  // The plain sums are those of the picture as a whole.
  MeasurePicture(exposed, m);
  const double sinAngle = g.sinAngle, cosAngle = g.cosAngle;
  const int lumaLow = g.lumaLow, lumaHigh = g.lumaHigh, chromaLimit = g.chromaLimit, rotatedLimit = g.rotatedLimit;
  int a[4], b[4];
  for (int i = 0; i < 4; ++i) a[i] = g.a[i], b[i] = g.b[i];
  auto passes = [&](const uint8_t* p) {
    double y, cb, cr;
    ToYcc(p, &y, &cb, &cr);
    // The gates run cheapest first and a pixel must pass every one: luma range and |Cb| + |Cr|,
    // then |v|, then limits A on Cb and Cr, then limits B on u and v.
    if (y < lumaLow || y > lumaHigh || std::abs(cb) + std::abs(cr) > chromaLimit) return false;
    const double v = cr * cosAngle - cb * sinAngle;
    if (std::abs(v) > rotatedLimit) return false;
    // a[0] and a[1] are the upper and lower bounds on Cb, and a[2] and a[3] those on Cr; b bounds
    // u and v the same way.
    if (cb > a[0] || cb < a[1] || cr > a[2] || cr < a[3]) return false;
    const double u = cb * cosAngle + cr * sinAngle;
    return !(u > b[0] || u < b[1] || v > b[2] || v < b[3]);
  };
  PixelMemo<uint8_t> memo;  // 1: the gates let the colour through
  uint64_t gated[3] = {}, count = 0;
  const uint8_t* in = exposed.rgb.data();
  for (size_t i = 0, end = exposed.rgb.size(); i < end; i += 3) {
    const uint8_t* p = in + i;
    if (!memo.Get(p, passes)) continue;
    for (int c = 0; c < 3; ++c) gated[c] += p[c];
    ++count;
  }
  for (int c = 0; c < 3; ++c) {
    // The value is the mean times 512, capped at 17 bits: 10 pixels summing 2000 in a channel give
    // 102400. When no pixel passes, the value is 0.
    m->values[kFooterGatedSums + c] = count ? static_cast<uint32_t>(std::min<uint64_t>(gated[c] * 512 / count, 131071)) : 0;
  }
}

}  // namespace sim
