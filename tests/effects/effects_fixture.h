// Pictures, a reset engine and independent models of the effects' shared arithmetic.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/effects_engine.h"
#include "imaging/effects_state.h"
#include "tests/effects/effect_codes.h"

namespace effects_test {

using Bytes = std::vector<uint8_t>;

struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};

inline void PrintTo(const Bgr& c, std::ostream* os) { *os << "(" << c.b << ", " << c.g << ", " << c.r << ")"; }

// An RGB24 picture in buffer order (row 0 first in memory).
struct Picture {
  int w = 0, h = 0;
  Bytes bytes;
  Picture() = default;
  Picture(int width, int height) : w(width), h(height), bytes(size_t(width) * height * 3) {}
  uint8_t* At(int x, int y) { return &bytes[(size_t(y) * w + x) * 3]; }
  const uint8_t* At(int x, int y) const { return &bytes[(size_t(y) * w + x) * 3]; }
  Bgr Pixel(int x, int y) const {
    const uint8_t* p = At(x, y);
    return {p[0], p[1], p[2]};
  }
  void Set(int x, int y, Bgr c) {
    uint8_t* p = At(x, y);
    p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
  }
};

inline uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352d;
  v ^= v >> 15;
  v *= 0x846ca68b;
  v ^= v >> 16;
  return v;
}

inline Bytes NoiseBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(Hash(uint32_t(i) * 2654435761u + seed));
  return b;
}

inline Picture Noise(int w, int h, uint32_t seed = 1) {
  Picture p(w, h);
  p.bytes = NoiseBytes(p.bytes.size(), seed);
  return p;
}

inline Picture Flat(int w, int h, Bgr c) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, c);
  return p;
}

// Smooth picture: neighbouring pixels close, so that edge-driven effects behave as on a photo.
inline Picture Smooth(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, {(x * 255) / w, (y * 255) / h, ((x + y) * 127) / (w + h) + 64});
  return p;
}

inline uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

inline void Apply(Picture& p, ULONG code) { ApplyEffectRgb24(p.bytes.data(), p.w, p.h, code); }
inline void ApplyI420(Bytes& frame, int w, int h, ULONG code) { ApplyEffectI420(frame.data(), w, w, h, h, code); }

// The random generator as specified: seed 30903, addend 0 on the first draw and 1 after.
struct RandomModel {
  uint32_t state = 30903;
  uint32_t addend = 0;
  uint32_t Next() {
    state = state * 1791398085u + addend;
    addend = 1;
    return state & 0xFFFFF;
  }
};

// Border fade toward white.
inline void FadeBorderModel(Picture& p) {
  const int n = std::max(std::clamp(p.w / 10, 6, 60), std::clamp(p.h / 10, 6, 60));
  const int e = 255 / n;
  auto fade = [&](int x, int y, int s) {
    uint8_t* q = p.At(x, y);
    for (int k = 0; k < 3; ++k) q[k] = Clamp(s * q[k] / 255 - s + 255);
  };
  for (int i = 0; i < n; ++i) {
    const int s = std::min(i * (e + 1), 255);
    for (int x = i; x <= p.w - 1 - i; ++x) {
      fade(x, i, s);
      fade(x, p.h - 1 - i, s);
    }
  }
  for (int i = 1; i < n; ++i) {
    const int s = std::min(i * (e + 1), 255);
    for (int y = i; y <= p.h - 1 - i; ++y) {
      fade(i - 1, y, s);
      fade(p.w - i, y, s);
    }
  }
}

// Bilinear scaling with the weights limited to a whole source pixel. `channels` bytes per
// pixel; the steps and caps from stepW x stepH source pixels.
inline Bytes ScaleModel(const uint8_t* src, int stride, int x0, int y0, int stepW, int stepH, int tw, int th,
                        int channels) {
  Bytes out(size_t(tw) * th * channels);
  const int xs = (1 << 20) / (tw * 1024 / stepW), ys = (1 << 20) / (th * 1024 / stepH);
  for (int j = 0; j < th; ++j) {
    const int r = std::min((j * ys) >> 10, stepH - 2);
    const int fy = std::min(j * ys - 1024 * r, 1024);
    for (int i = 0; i < tw; ++i) {
      const int c = std::min((i * xs) >> 10, stepW - 2);
      const int fx = std::min(i * xs - 1024 * c, 1024);
      for (int k = 0; k < channels; ++k) {
        auto P = [&](int cc, int rr) { return int(src[((y0 + rr) * stride + x0 + cc) * channels + k]); };
        const int v = ((P(c + 1, r + 1) * fx + P(c, r + 1) * (1024 - fx)) * fy +
                       (P(c + 1, r) * fx + P(c, r) * (1024 - fx)) * (1024 - fy)) >> 20;
        out[(size_t(j) * tw + i) * channels + k] = uint8_t(v);
      }
    }
  }
  return out;
}

// I420 <-> RGB24 as specified (rows flipped, chroma shared by pixel pairs).
inline Bgr YuvModel(int y, int u, int v) {
  return {Clamp(y + ((u * 454) >> 8)), Clamp(y - ((u * 88 + v * 183) >> 8)), Clamp(y + ((v * 359) >> 8))};
}

inline Picture I420ToRgbModel(const Bytes& f, int w, int h) {
  Picture p(w, h);
  const uint8_t* cb = f.data() + w * h;
  const uint8_t* cr = cb + (w / 2) * (h / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = (y / 2) * (w / 2) + x / 2;
      p.Set(x, h - 1 - y, YuvModel(f[y * w + x], cb[c] - 128, cr[c] - 128));
    }
  return p;
}

inline Bytes RgbToI420Model(const Picture& p) {
  const int w = p.w, h = p.h;
  Bytes f(size_t(w) * h * 3 / 2);
  uint8_t* cb = f.data() + w * h;
  uint8_t* cr = cb + (w / 2) * (h / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Bgr c = p.Pixel(x, h - 1 - y);
      f[y * w + x] = uint8_t((29 * c.b + 150 * c.g + 77 * c.r) >> 8);
      if (x % 2 == 0 && y % 2 == 1) {  // the second row of each pair remains
        cb[(y / 2) * (w / 2) + x / 2] = uint8_t(((128 * c.b - 43 * c.r - 85 * c.g) >> 8) + 128);
        cr[(y / 2) * (w / 2) + x / 2] = uint8_t(((128 * c.r - 21 * c.b - 107 * c.g) >> 8) + 128);
      }
    }
  return f;
}

// Model of an I420 effect that maps each plane on its own: the Y plane at w x h, then the
// Cb and Cr planes at half size.
template <class PlaneModel>
Bytes PlanesModel(const Bytes& f, int w, int h, PlaneModel model) {
  Bytes out = model(f.data(), w, h, false);
  for (int plane = 0; plane < 2; ++plane) {
    const Bytes c = model(f.data() + w * h + plane * (w / 2) * (h / 2), w / 2, h / 2, true);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEffectsEngine(); }
  void TearDown() override { ResetEffectsEngine(); }
};

}  // namespace effects_test
