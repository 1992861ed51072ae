// Models of every effect and photo frame, written from their rules, and a model of the
// engine's dispatch (native I420 forms, the RGB24 round trip, the state kept across frames).
#pragma once
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "effects_fixture.h"
#include "imaging/builtin_frames.h"

namespace effects_test {

// ---- Tone and texture -------------------------------------------------------------------

inline void NegativeModel(Bytes& bytes) {
  // Each byte inverted in place. This works alike on RGB24 bytes and on all three I420 planes, so
  // the I420 form needs no round trip.
  for (uint8_t& b : bytes) b = uint8_t(255 - b);
}

// Grain on `channels`-byte pixels (I420: the Y plane only).
inline void GrainModel(uint8_t* f, int w, int h, int channels) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) {
        // The 64x64 tile repeats, and every channel of a pixel gets the same offset, e.g. pixel
        // (65, 130) uses entry (130%64)*64 + 65%64 = 129. Clamp keeps the sum within 0..255.
        uint8_t& b = f[(size_t(y) * w + x) * channels + k];
        b = Clamp(b + kGrainTile[(y % 64) * 64 + x % 64]);
      }
}

inline void OldPhotoModel(Picture& p) {
  // The border fade comes first, so the tone tables act on already faded pixels.
  FadeBorderModel(p);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      uint8_t* q = p.At(x, y);
      const int b = kOldPhotoBlue[q[0]], g = kOldPhotoGreen[q[1]], r = kOldPhotoRed[q[2]];
      // The weights sum to 1024, and >> 11 halves the weighted mean. Each channel ends as half its
      // own looked-up value plus m, at most 127 + 127 = 254.
      const int m = (601 * g + 306 * r + 117 * b) >> 11;
      q[0] = uint8_t(b / 2 + m), q[1] = uint8_t(g / 2 + m), q[2] = uint8_t(r / 2 + m);
    }
}

inline void CurveModel(Bytes& bytes) {
  for (uint8_t& b : bytes) b = kCurveTable[b];
}

inline Picture EmbossModel(const Picture& in) {
  Picture out(in.w, in.h);  // black where nothing is computed
  // Only rows 1 to h-3 and columns 1 to w-2 are computed; row 0 and the last two rows stay black.
  for (int y = 1; y <= in.h - 3; ++y)
    for (int x = 1; x <= in.w - 2; ++x)
      for (int k = 0; k < 3; ++k) {
        auto T = [&](int c) { return int(in.At(c, y - 1)[k]); };
        auto M = [&](int c) { return int(in.At(c, y)[k]); };
        auto U = [&](int c) { return int(in.At(c, y + 1)[k]); };
        const int dx = 2 * (M(x + 1) - M(x - 1)) + U(x + 1) - T(x - 1);
        const int dy = 2 * (U(x) - T(x)) + U(x - 1) + U(x + 1) - T(x - 1) - T(x + 1);
        // Once either gradient exceeds 255, g saturates at 255; otherwise the sum of their
        // magnitudes, capped at 255, indexes the tone table.
        const int g = (std::abs(dx) > 255 || std::abs(dy) > 255) ? 255 : std::min(std::abs(dx) + std::abs(dy), 255);
        out.At(x, y)[k] = kEmbossTone[g];
      }
  for (int y = 1; y <= in.h - 3; ++y) {
    out.Set(0, y, {0, 0, 0});
    out.Set(in.w - 1, y, {0, 0, 0});
  }
  return out;
}

// Grey relief from the first byte of each pixel.
inline Picture ReliefModel(const Picture& in) {
  Picture out(in.w, in.h);
  for (int y = 0; y < in.h; ++y) {
    // Rows past the picture repeat the nearest edge row, so the first and last rows get a relief
    // too.
    const int rows[3] = {std::max(y - 1, 0), y, std::min(y + 1, in.h - 1)};
    auto B = [&](int x, int r) { return int(in.At(x, rows[r])[0]); };
    for (int x = 1; x <= in.w - 2; ++x) {
      // e is the left column minus the right one, and f the next row minus the previous one, each
      // summed over three pixels of the first byte only.
      const int e = B(x - 1, 0) + B(x - 1, 1) + B(x - 1, 2) - B(x + 1, 0) - B(x + 1, 1) - B(x + 1, 2);
      const int f = B(x - 1, 2) + B(x, 2) + B(x + 1, 2) - B(x - 1, 0) - B(x, 0) - B(x + 1, 0);
      // A flat neighbourhood gets 181 directly. Through the formula, e = f = 0 would give 13752 /
      // floor(sqrt(5776)) = 13752 / 76 = 180.
      int v = 181;
      if (e || f) {
        const int h = 13752 + 90 * f + 16 * e;
        v = h < 0 ? 0 : h / int(std::floor(std::sqrt(double(5776 + f * f + e * e))));
      }
      out.Set(x, y, {v, v, v});
    }
    // The edge columns copy their inner neighbours.
    out.Set(0, y, out.Pixel(1, y));
    out.Set(in.w - 1, y, out.Pixel(in.w - 2, y));
  }
  return out;
}

// Channel brightened by (y mod 6, x mod 2): 0 B, 1 G, 2 R.
constexpr int kStripe[6][2] = {{0, 1}, {0, 2}, {1, 2}, {1, 0}, {2, 0}, {2, 1}};

inline void StripesModel(Picture& p) {
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      // For pixel (x, y), channel kStripe[y%6][x%2] is doubled and capped at 255, e.g. y = 2, x =
      // 1 doubles R.
      uint8_t& b = p.At(x, y)[kStripe[y % 6][x % 2]];
      b = uint8_t(std::min(2 * b, 255));
    }
}

inline void StripesI420Model(Bytes& f, int w, int h) {
  // Luma brightens only where the pattern names B (0): even x in rows 0 and 1 of each six, and odd
  // x in rows 3 and 4.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (kStripe[y % 6][x % 2] == 0) f[size_t(y) * w + x] = uint8_t(std::min(2 * f[size_t(y) * w + x], 255));
  // Cb follows the w*h luma plane, and Cr follows Cb's (w/2)*(h/2) bytes.
  uint8_t* cb = f.data() + size_t(w) * h;
  uint8_t* cr = cb + size_t(w / 2) * (h / 2);
  for (int v = 0; v < h / 2; ++v)
    for (int u = 0; u < w / 2; ++u)
      if (kStripe[v % 6][u % 2] == 0) {
        const size_t i = size_t(v) * (w / 2) + u;
        // Chroma is doubled around 128, e.g. 140 becomes 152 and 100 becomes 72, clamped to
        // 0..255.
        cb[i] = Clamp(2 * cb[i] - 128);
        cr[i] = Clamp(2 * cr[i] - 128);
      }
}

struct MosaicBlock {
  int size, shift;
};

inline MosaicBlock MosaicBlockFor(int w) {
  // The shift divides the block sum exactly: 2x2 sums 4 (>> 2), 8x8 sums 64 (>> 6), 16x16 sums 256
  // (>> 8), and the 4x4 default sums 16 (>> 4). Each block gets its mean, rounded down.
  return w == 80 ? MosaicBlock{2, 2} : w == 320 ? MosaicBlock{8, 6} : w == 640 ? MosaicBlock{16, 8} : MosaicBlock{4, 4};
}

inline Bytes MosaicModel(const uint8_t* in, int w, int h, int channels, int s, int shift) {
  Bytes out(size_t(w) * h * channels);
  // The loops read whole blocks, so w and h must be multiples of s.
  for (int by = 0; by < h; by += s)
    for (int bx = 0; bx < w; bx += s)
      for (int k = 0; k < channels; ++k) {
        int sum = 0;
        for (int y = by; y < by + s; ++y)
          for (int x = bx; x < bx + s; ++x) sum += in[(y * w + x) * channels + k];
        for (int y = by; y < by + s; ++y)
          for (int x = bx; x < bx + s; ++x) out[(y * w + x) * channels + k] = uint8_t(sum >> shift);
      }
  return out;
}

inline void DiffuseModel(uint8_t* f, int w, int h, int channels, RandomModel& random) {
  const int spread = w > 319 ? 8 : 4;
  // For w = 320, h = 240, spread is 8: sx = 320*8/640 + 2 = 6 and sy = 240*8/480 + 2 = 6.
  const int sx = w * spread / 640 + 2, sy = h * spread / 480 + 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Both numbers are drawn before the bounds test, so every pixel uses two of them, whether it
      // is copied or not.
      const int64_t r1 = random.Next(), r2 = random.Next();
      // The x offset is sx*r1/2^20 - sx/2 and the y offset sy*r2/2^20, which is never negative,
      // e.g. r1 = 2^19, sx = 6 gives fx = x + 3 - 3 = x.
      const int fx = x + int(sx * r1 / (1 << 20)) - sx / 2, fy = y + int(sy * r2 / (1 << 20));
      if (fx < 0 || fx >= w || fy < 0 || fy >= h) continue;
      // Copies are made in place in scan order, so a source earlier in the same row is read
      // already rewritten.
      for (int k = 0; k < channels; ++k) f[(y * w + x) * channels + k] = f[(fy * w + fx) * channels + k];
    }
}

// Edge strength from pixel a to pixel b.
inline int EdgeModel(const uint8_t* a, const uint8_t* b) {
  const int dB = b[0] - a[0], dG = b[1] - a[1], dR = b[2] - a[2];
  const int q = -std::abs(dB);
  // A rise in red or green counts as itself, while a drop counts as -|dB|, e.g. dB = 10, dG = -5,
  // dR = 20 gives (10 + 20 - 10) >> 2 = 5.
  return (std::abs(dB) + (dR > 0 ? dR : q) + (dG > 0 ? dG : q)) >> 2;
}

// Streaks: length from two random numbers, ramp toward the aim, re-aim at a strong edge,
// early end at a weak one.
inline void StreaksModel(Picture& p, RandomModel& random) {
  const int w = p.w, t = w == 80 ? 2 : w == 160 ? 4 : w == 320 ? 6 : 10;
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x <= w - 4; ++x) {
      uint8_t* s = p.At(x, y);
      if (EdgeModel(s, s + 3) <= t) continue;
      const uint32_t r1 = random.Next(), r2 = random.Next();
      // One draw in three makes a long streak reaching 4t. E.g. t = 6, d = 24, r2 = 524288 gives L
      // = 24*524288/1048575 + 1 = 13.
      const int d = r1 % 3 == 0 ? 4 * t : t;
      const int L = int(int64_t(d) * r2 / 1048575) + 1;
      // The streak stops three pixels short of the right edge, because each step reads the pixel
      // after it.
      const int end = std::min(x + 1 + L, w - 3);
      int c[3] = {s[0], s[1], s[2]};
      int aim[3] = {s[3] - s[0], s[4] - s[1], s[5] - s[2]};
      // Steps k*a for k = L down to 1 add up to about 32768, so after the >> 15 the increments
      // total about aim. E.g. L = 3: a = 5461, and 6*5461 = 32766.
      int a = 65536 / (L * (L + 1)), k = L;
      for (int q = x + 1; q < end; ++q, --k) {
        uint8_t* px = p.At(q, y);
        // The coin flip draws a random number only when the edge test passes, since && stops
        // early.
        if (EdgeModel(px, s) <= t && (random.Next() & 1)) break;
        for (int ch = 0; ch < 3; ++ch) {
          c[ch] = Clamp(c[ch] + ((k * a * aim[ch]) >> 15));
          // Each pixel becomes one third itself plus two thirds the running colour.
          px[ch] = uint8_t((px[ch] + 2 * c[ch]) / 3);
        }
        // A strong edge ahead re-aims at the next pixel and spreads the ramp again over the k
        // steps left.
        if (EdgeModel(px, px + 3) > t) {
          for (int ch = 0; ch < 3; ++ch) aim[ch] = px[3 + ch] - c[ch];
          a = 65536 / (k * (k + 1));
        }
      }
    }
  }
}

// ---- Geometric ----------------------------------------------------------------------------

inline Picture WaveModel(const Picture& in, RandomModel& random) {
  const int w = in.w, h = in.h;
  // The height picks which bit of each random number sets a step's direction.
  const uint32_t bit = h >= 300 ? 512 : h < 150 ? 128 : 256;
  std::vector<int> column(w), row(h);
  int walk = 0;
  // One walk runs across the columns and goes on across the rows. Column offsets keep only a
  // signed low byte (130 becomes -126), while row offsets are kept whole.
  for (int x = 0; x < w; ++x) column[x] = int8_t(walk += (random.Next() & bit) ? -1 : 1);
  for (int y = 0; y < h; ++y) row[y] = walk += (random.Next() & bit) ? -1 : 1;
  Picture out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The row offset moves x and the column offset moves y. A source off the picture falls back
      // to the pixel's own coordinate on that axis.
      int sx = x + row[y], sy = y + column[x];
      if (sx < 0 || sx >= w) sx = x;
      if (sy < 0 || sy >= h) sy = y;
      out.Set(x, y, in.Pixel(sx, sy));
    }
  return out;
}

inline Bytes SphereModel(const uint8_t* in, int w, int h, int channels, uint8_t outside) {
  Bytes out(size_t(w) * h * channels);
  auto ceilSqrt = [](int a) { return int(std::ceil(std::sqrt(double(a)))); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The picture maps onto a 600x600 square centred on 0, so the radius-300 circle (300^2 =
      // 90000) fills it whatever the aspect; pixels outside the circle get outside.
      const int dx = x * 600 / w - 300, dy = y * 600 / h - 300;
      uint8_t* o = &out[(size_t(y) * w + x) * channels];
      if (dx * dx + dy * dy > 90000) {
        std::fill(o, o + channels, outside);
        continue;
      }
      int sx = x, sy = y;
      if (90000 - dy * dy > 0) {
        // a is the half chord at this dy, and dx in -a..a stretches over the full width, e.g. dy =
        // 0, dx = 0 maps to w*300/600 = w/2.
        const int a = ceilSqrt(90000 - dy * dy);
        sx = std::clamp(w * (dx + a) / (2 * a), 0, w - 1);
      }
      if (90000 - dx * dx > 0) {
        const int b = ceilSqrt(90000 - dx * dx);
        sy = std::clamp(h * (dy + b) / (2 * b), 0, h - 1);
      }
      std::copy_n(&in[(size_t(sy) * w + sx) * channels], channels, o);
    }
  return out;
}

inline Bytes BlockModel(const uint8_t* in, int w, int h, int channels, int b) {
  Bytes out(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    // k is the block boundary nearest y, and the source row is twice as far from it, e.g. b = 32,
    // y = 40: k = 1, sy = 32 + 2*8 = 48.
    const int k = (y + b / 2) / b;
    const int sy = std::clamp(k * b + 2 * (y - k * b), 0, h - 1);
    for (int x = 0; x < w; ++x) {
      const int kk = (x + b / 2) / b;
      int sx = kk * b + 2 * (x - kk * b);
      // Columns clamp to 0 on the left but fall back to x on the right, while rows clamp on both
      // sides.
      if (sx < 0) sx = 0;
      if (sx >= w) sx = x;
      std::copy_n(&in[(size_t(sy) * w + sx) * channels], channels, &out[(size_t(y) * w + x) * channels]);
    }
  }
  return out;
}

// The squeeze rectangle over the frames: Next gives the rectangle a frame shows and moves on.
struct SqueezeModel {
  struct Rect {
    int x0, y0, x1, y1;
  };
  // A new width restarts the rectangle at the whole picture. horizontal is set to 1 only at
  // construction.
  int lastW = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int growX = 0, growY = 0, horizontal = 1, markX = 0, markY = 0;

  // One phase step on one axis; true when the phase is over.
  static bool Phase(int& low, int& high, int& grow, int& mark, int size, int m) {
    if (grow) low -= m, high += m;
    else low += m, high -= m;
    if (high - low < size / 3) {
      grow = 1, mark = 1;
    } else if (high - low >= size - m - 1) {
      grow = 0, low = 0, high = size - 1;
      if (mark) {
        mark = 0;
        return true;
      }
    }
    return false;
  }
  Rect Next(int w, int h) {
    const int m = w == 80 ? 2 : w == 320 ? 6 : w == 640 ? 8 : 4;
    if (w != lastW) lastW = w, x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1, growX = 1;
    // Clamped because a growing step can pass the picture's edge by up to m.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w - 1), y1 = std::min(y1, h - 1);
    // The frame shows the rectangle from before this step; the step prepares the next frame.
    const Rect shown = {x0, y0, x1, y1};
    // The axes alternate, with one full shrink-and-grow cycle horizontally, then one vertically.
    if (horizontal) {
      if (Phase(x0, x1, growX, markX, w, m)) horizontal = 0;
    } else if (Phase(y0, y1, growY, markY, h, m)) {
      horizontal = 1;
    }
    return shown;
  }
};

inline Bytes SqueezeRgbModel(const Picture& in, SqueezeModel::Rect r) {
  return ScaleModel(in.bytes.data(), in.w, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, in.w, in.h, 3);
}

// The chroma steps and caps use one pixel less than the luma form would.
inline Bytes SqueezeI420Model(const Bytes& f, int w, int h, SqueezeModel::Rect r) {
  return PlanesModel(f, w, h, [&](const uint8_t* in, int pw, int ph, bool chroma) {
    // E.g. x0 = 4, x1 = 155 gives luma columns from 4, 152 wide, and chroma columns from 2, 75
    // wide rather than 76.
    return chroma ? ScaleModel(in, pw, r.x0 / 2, r.y0 / 2, r.x1 / 2 - r.x0 / 2, r.y1 / 2 - r.y0 / 2, pw, ph, 1)
                  : ScaleModel(in, pw, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, pw, ph, 1);
  });
}

inline void RotationBlurModel(Picture& p) {
  const int w = p.w, h = p.h;
  // Each pair is (cos, sin) scaled by 100000, and the squares sum to about 100000^2: a small turn
  // either way and none.
  const int64_t cs[3][2] = {{99619, -8716}, {100000, 0}, {99619, 8716}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t fx = x - w / 2, fy = y - h / 2;
      int sum[3] = {0, 0, 0}, n = 0;
      for (const auto& r : cs) {
        // Adding 50000 rounds to the nearest pixel. Samples off the picture are skipped and the
        // rest averaged.
        const int64_t rn = int64_t(h / 2) * 100000 + fx * r[1] + fy * r[0] + 50000;
        const int64_t cn = int64_t(w / 2) * 100000 + fx * r[0] - fy * r[1] + 50000;
        if (rn < 0 || cn < 0 || rn / 100000 >= h || cn / 100000 >= w) continue;
        // Pixels are rewritten in place, so later pixels can sample already blurred ones.
        for (int k = 0; k < 3; ++k) sum[k] += p.At(int(cn / 100000), int(rn / 100000))[k];
        ++n;
      }
      if (n)
        for (int k = 0; k < 3; ++k) p.At(x, y)[k] = uint8_t(sum[k] / n);
    }
  FadeBorderModel(p);
}

// A pixel whose first sample lies outside keeps its own value.
inline void ZoomBlurModel(Picture& p) {
  // samples is 640/w + 12, e.g. 16 at w = 160.
  const int w = p.w, h = p.h, samples = 640 / w + 12;
  for (int i = 0; i < h / 2; ++i) {
    // Row pairs go outward from the centre. Each pair is built in lines before being written back,
    // so its samples come from itself or from rows further out that are still unchanged.
    const int lowerRow = h / 2 + i, upperRow = h / 2 - 1 - i;
    Picture lines(w, 2);
    for (int x = 0; x < w; ++x) {
      const int a = x - (w / 2 - 1);
      int lo[3] = {0, 0, 0}, up[3] = {0, 0, 0}, n = 0;
      for (int k = 1; k <= samples; ++k) {
        // Step k moves k/128 of the way along the ray, by a in x and i in y. The first step past
        // the picture, counting the last row and column as past, ends the sampling.
        const int col = x + ((k * a) >> 7), reach = (k * i) >> 7;
        if (upperRow - reach < 0 || lowerRow + reach >= h - 1 || col < 0 || col > w - 2) break;
        for (int c = 0; c < 3; ++c) {
          lo[c] += p.At(col, lowerRow + reach)[c];
          up[c] += p.At(col, upperRow - reach)[c];
        }
        ++n;
      }
      for (int c = 0; c < 3; ++c) {
        lines.At(x, 0)[c] = n ? uint8_t(lo[c] / n) : p.At(x, lowerRow)[c];
        lines.At(x, 1)[c] = n ? uint8_t(up[c] / n) : p.At(x, upperRow)[c];
      }
    }
    std::copy_n(lines.At(0, 0), w * 3, p.At(0, lowerRow));
    std::copy_n(lines.At(0, 1), w * 3, p.At(0, upperRow));
  }
  FadeBorderModel(p);
}

// The thumbnail grid: `grid` is buffer B, kept across frames.
struct ThumbnailModel {
  struct Layout {
    int w, tw, th, gx, gy;
  };
  // Thumbnail size and gaps per width. At other widths nothing is drawn, but the grid still
  // replaces the frame.
  static constexpr Layout kLayouts[] = {{160, 51, 38, 2, 2},   {176, 56, 45, 2, 2},  {320, 101, 76, 4, 3},
                                        {352, 112, 92, 4, 3},  {640, 207, 154, 5, 4}, {800, 258, 192, 6, 5}};
  int lastW = 0, lastH = 0, cell = 0, counter = 0;
  Picture grid;

  void Next(Picture& p) {
    // A new size clears the grid and sets counter to 12, so the very next frame is captured.
    if (p.w != lastW || p.h != lastH) grid = Picture(p.w, p.h), cell = 0, counter = 12, lastW = p.w, lastH = p.h;
    // After that, one frame in ten is captured, as counter climbs from 0 to 9.
    if (counter + 1 < 10) {
      ++counter;
    } else {
      counter = 0;
      for (const Layout& l : kLayouts) {
        if (l.w != p.w) continue;
        const Bytes small = ScaleModel(p.bytes.data(), p.w, 0, 0, p.w, p.h, l.tw, l.th, 3);
        // Cells fill three columns, with rows from the bottom of the grid, e.g. at 320 wide, cell
        // 4 gives cx = 105 + 4 = 109 and cy = 79 + 3 = 82.
        const int cx = (cell % 3) * (l.gx + l.tw) + l.gx, cy = (2 - cell / 3) * (l.gy + l.th) + l.gy;
        for (int j = 0; j < l.th; ++j)
          for (int i = 0; i < l.tw; ++i) {
            const uint8_t* s = &small[(size_t(j) * l.tw + i) * 3];
            const int v = ((s[2] + 2 * s[1]) * 38 + 14 * s[0]) >> 6;
            // Green takes v, and blue and red take four fifths of it.
            const int br = std::min(4 * v / 5, 255);
            grid.Set(cx + i, cy + j, {br, std::min(v, 255), br});
          }
        cell = (cell + 1) % 9;
      }
    }
    // Every call replaces the frame with the grid, including calls that capture nothing.
    p.bytes = grid.bytes;
  }
};

// ---- Photo frames -------------------------------------------------------------------------

constexpr Bgr kKey = {255, 0, 0};
constexpr Bgr kWindow = {0, 255, 0};

// Frame n's picture, inflated here with zlib's one-call form (once per test program).
inline const Picture& FramePicture(int n) {
  // Decoded once per index and cached. Each picture is 640x480 whatever the live size.
  static Picture pictures[kBuiltinFrameCount];
  Picture& p = pictures[n];
  if (p.bytes.empty()) {
    p = Picture(640, 480);
    uLongf length = uLongf(p.bytes.size());
    const FrameRecord& record = *BuiltinFrameTable[n];
    // uncompress needs the full output size up front and reports in length the bytes it wrote.
    EXPECT_EQ(uncompress(p.bytes.data(), &length, record.stream, record.compressedSize), Z_OK) << n;
    EXPECT_EQ(length, p.bytes.size()) << n;
  }
  return p;
}

// Frame 9's window: the live rectangle scaled to size x size, drawn from the origin.
struct WindowModel {
  int x0, y0, x1, y1, size, ox, oy;
};

inline WindowModel FrameWindowFor(int w, int h) {
  // xs and ys are 10000 times the art-to-live scale, e.g. w = 320 gives xs = 20000, two art pixels
  // per live pixel.
  const int xs = 6400000 / w, ys = 4800000 / h;
  if (w == 640) return {238, 1020000 / ys, 358, 2220000 / ys, 220, 188, 52};
  if (w == 800) return {297, 1160000 / ys, 447, 2550000 / ys, 290, 230, 50};
  // E.g. 320x240: xs = ys = 20000, giving the rectangle (109, 41) to (189, 121).
  return {2180000 / xs, 820000 / ys, 3780000 / xs, 2420000 / ys, 220, w == 352 ? 50 : 0, 0};
}

inline Picture OverlayModel(const Picture& live, const Picture& art, int n) {
  Picture out = live;
  const int xs = 6400000 / live.w, ys = 4800000 / live.h;
  Bytes window;
  const WindowModel wm = FrameWindowFor(live.w, live.h);
  if (n == 9)
    window = ScaleModel(live.bytes.data(), live.w, wm.x0, wm.y0, wm.x1 - wm.x0 + 1, wm.y1 - wm.y0 + 1, wm.size,
                        wm.size, 3);
  for (int y = 0; y < live.h; ++y)
    for (int x = 0; x < live.w; ++x) {
      const Bgr P = art.Pixel(int(int64_t(x) * xs / 10000), int(int64_t(y) * ys / 10000));
      const Bgr L = live.Pixel(x, y);
      // v is a luma-like value at half scale: (38r + 76g + 14b) / 128.
      const int v = ((L.r + 2 * L.g) * 38 + 14 * L.b) >> 7;
      Bgr o = L;
      // Key-coloured art lets the live picture through, toned by frame: grey for 7, dim green for
      // 6 and a doubled channel for 3. Other frames leave it unchanged.
      if (P == kKey) {
        if (n == 7) o = {v, v, v};
        if (n == 6) o = {0, 3 * v / 5, 0};
        if (n == 3) {
          const int g = (76 * L.g + 38 * L.r + 14 * L.b) >> 7;
          int c[3] = {g, g, g};
          // y%3 picks the doubled channel, e.g. y = 4 doubles index 1 (green).
          c[y % 3] = std::min(2 * g, 255);
          o = {c[0], c[1], c[2]};
        }
      } else if (n == 9 && P == kWindow) {
        // The window is indexed from its origin (ox, oy) in live coordinates; an index outside it
        // is reported and clamped.
        const int i = (x - wm.ox) + (y - wm.oy) * wm.size;
        EXPECT_TRUE(i >= 0 && i < wm.size * wm.size) << x << "," << y;
        const uint8_t* c = &window[size_t(std::clamp(i, 0, wm.size * wm.size - 1)) * 3];
        o = {c[0], c[1], c[2]};
      } else if (n == 0 || n == 1 || n == 2 || n == 8) {
        // Frames 0, 1, 2 and 8 blend one fifth live with four fifths art; the rest show the art
        // itself.
        o = {(L.b + 4 * P.b) / 5, (L.g + 4 * P.g) / 5, (L.r + 4 * P.r) / 5};
      } else {
        o = P;
      }
      out.Set(x, y, o);
    }
  return out;
}

// ---- The engine ---------------------------------------------------------------------------

// The engine as the rules give it, for the codes 0 to 255 (not the demonstration cycle) at
// the sizes the filters serve, with the state effects keep across frames.
struct EngineModel {
  // Diffuse, Wave and Streaks share one random sequence, so the order of frames and effects
  // decides each one's numbers.
  RandomModel random;
  SqueezeModel squeeze;
  ThumbnailModel thumbnails;

  void Rgb(Picture& p, ULONG code) {
    const int w = p.w, h = p.h;
    switch (code) {
      case effect_code::kOldPhoto: OldPhotoModel(p); break;
      case effect_code::kGrain: GrainModel(p.bytes.data(), w, h, 3); break;
      case effect_code::kSketch: p = ReliefModel(p); break;
      case effect_code::kEmboss: p = EmbossModel(p); break;
      case effect_code::kNegative: NegativeModel(p.bytes); break;
      case effect_code::kZoomBlur: ZoomBlurModel(p); break;
      case effect_code::kDiffuse: DiffuseModel(p.bytes.data(), w, h, 3, random); break;
      case effect_code::kWave: p = WaveModel(p, random); break;
      case effect_code::kThumbnails: thumbnails.Next(p); break;
      case effect_code::kSphere: p.bytes = SphereModel(p.bytes.data(), w, h, 3, 0); break;
      case effect_code::kCurve: CurveModel(p.bytes); break;
      case effect_code::kBlockPattern: p.bytes = BlockModel(p.bytes.data(), w, h, 3, 32); break;
      case effect_code::kStreaks: StreaksModel(p, random); break;
      case effect_code::kSqueeze: p.bytes = SqueezeRgbModel(p, squeeze.Next(w, h)); break;
      case effect_code::kMosaic: p.bytes = MosaicModel(p.bytes.data(), w, h, 3, MosaicBlockFor(w).size, MosaicBlockFor(w).shift); break;
      case effect_code::kStripes: StripesModel(p); break;
      case effect_code::kRotationBlur: RotationBlurModel(p); break;
      default:
        // Codes 17 to 26 pick built-in frames 0 to 9. Any other unlisted code, 0 included, leaves
        // the picture alone.
        if (code >= effect_code::kFirstBuiltinFrame && code <= effect_code::kLastBuiltinFrame) {
          const int n = int(code - effect_code::kFirstBuiltinFrame);
          p = OverlayModel(p, FramePicture(n), n);
        }
        break;
    }
  }

  void I420(Bytes& f, int w, int h, ULONG code) {
    if (code == effect_code::kNone) return;
    const MosaicBlock block = MosaicBlockFor(w);
    switch (code) {
      // Grain touches only the Y plane, the first w*h bytes taken as one channel.
      case effect_code::kGrain: GrainModel(f.data(), w, h, 1); return;
      case effect_code::kNegative: NegativeModel(f); return;
      case effect_code::kDiffuse: DiffuseModel(f.data(), w, h, 1, random); return;
      case effect_code::kSphere:
        f = PlanesModel(f, w, h, [](const uint8_t* in, int pw, int ph, bool chroma) {
          // Outside the circle, luma goes to 0 and chroma to the neutral 128, so the I420 outside
          // is black like the RGB form.
          return SphereModel(in, pw, ph, 1, chroma ? 128 : 0);
        });
        return;
      case effect_code::kBlockPattern:
        f = PlanesModel(f, w, h, [](const uint8_t* in, int pw, int ph, bool chroma) {
          // The chroma planes are half size, so their blocks are halved to 16 to line up with the
          // luma's 32.
          return BlockModel(in, pw, ph, 1, chroma ? 16 : 32);
        });
        return;
      case effect_code::kSqueeze: f = SqueezeI420Model(f, w, h, squeeze.Next(w, h)); return;
      case effect_code::kMosaic:
        // The chroma planes keep the luma's block size and shift unchanged.
        f = PlanesModel(f, w, h, [&](const uint8_t* in, int pw, int ph, bool) {
          return MosaicModel(in, pw, ph, 1, block.size, block.shift);
        });
        return;
      case effect_code::kStripes: StripesI420Model(f, w, h); return;
      default: {
        // Every other code, including OldPhoto and the frames, goes through RGB24 and back, and
        // carries the conversions' rounding.
        Picture p = I420ToRgbModel(f, w, h);
        Rgb(p, code);
        f = RgbToI420Model(p);
      }
    }
  }
};

}  // namespace effects_test
