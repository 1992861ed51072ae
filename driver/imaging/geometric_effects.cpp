// Effects that move pixels: wave, sphere, block pattern and squeeze.
#include "imaging/effects_state.h"

// Each output RGB24 pixel is read from a source offset by two random walks: its row's walk shifts
// x and its column's walk shifts y. A source coordinate that falls outside the frame falls back to
// the pixel's own coordinate rather than being clamped.
void EffectWave(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  // The random bit that picks each step's direction depends on the height: 512 from 300 rows up,
  // 128 below 150 rows, 256 otherwise.
  const ULONG bit = h >= 300 ? 512 : (h < 150 ? 128 : 256);
  LONG walk = 0;
  for (LONG x = 0; x < w; ++x) {
    walk += (NextRandom() & bit) ? -1 : 1;
    gWaveColumns[x] = static_cast<signed char>(walk);
  }
  for (LONG y = 0; y < h; ++y) {
    // The row walk is not reset, so it continues from wherever the column walk ended.
    walk += (NextRandom() & bit) ? -1 : 1;
    gWaveRows[y] = walk;
  }
  for (LONG y = 0; y < h; ++y) {
    PUCHAR to = out + y * w * 3;
    for (LONG x = 0; x < w; ++x, to += 3) {
      LONG fromX = x + gWaveRows[y];
      if (fromX < 0 || fromX >= w) fromX = x;
      LONG fromY = y + gWaveColumns[x];
      if (fromY < 0 || fromY >= h) fromY = y;
      const UCHAR* from = frame + (fromY * w + fromX) * 3;
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
}

namespace {

// Squares of 0, 10, ..., 300.
constexpr LONG kDecadeSquares[31] = {
    0,     100,   400,   900,   1600,  2500,  3600,  4900,  6400,  8100,  10000,
    12100, 14400, 16900, 19600, 22500, 25600, 28900, 32400, 36100, 40000, 44100,
    48400, 52900, 57600, 62500, 67600, 72900, 78400, 84100, 90000};

// Disc mapping of one plane (channels bytes per pixel); `outside` fills what lies off the disc.
// The square roots depend on the row alone or on the column alone: each is taken once.
void SpherePlane(LONG w, LONG h, LONG channels, const UCHAR* frame, PUCHAR out, UCHAR outside) {
  for (LONG x = 0; x < w; ++x) {
    // This maps x onto -300..300. For w = 640, x = 0 gives -300 and x = 320 gives 0. The column's
    // half-chord of the radius-300 disc is then stored once for every row to use.
    const LONG dx = x * 600 / w - 300;
    const LONG columnRoom = 90000 - dx * dx;
    gSphereColumnRoots[x] = columnRoom > 0 ? IntSqrt(columnRoom) : 0;
  }
  for (LONG y = 0; y < h; ++y) {
    const LONG dy = y * 600 / h - 300;
    const LONG rowRoom = 90000 - dy * dy;
    const LONG a = rowRoom > 0 ? IntSqrt(rowRoom) : 0;
    for (LONG x = 0; x < w; ++x) {
      const LONG dx = x * 600 / w - 300;
      PUCHAR to = out + (y * w + x) * channels;
      // Samples outside the disc get `outside`: 0 for RGB24 and luma, 128 for chroma.
      if (dx * dx + dy * dy > 90000) {
        for (LONG k = 0; k < channels; ++k) to[k] = outside;
        continue;
      }
      const LONG b = gSphereColumnRoots[x];
      // Within the row's half-chord a, dx from -a to a spreads over 0..w-1, so dx = 0 lands at w /
      // 2. Where a is 0, the column is kept.
      const LONG sx = a > 0 ? Min(Max(w * (dx + a) / (2 * a), 0), w - 1) : x;
      const LONG sy = b > 0 ? Min(Max(h * (dy + b) / (2 * b), 0), h - 1) : y;
      const UCHAR* from = frame + (sy * w + sx) * channels;
      for (LONG k = 0; k < channels; ++k) to[k] = from[k];
    }
  }
}

}  // namespace

// This returns the ceiling of the square root. It first finds the decade whose square is at most
// a, then steps up. For a = 1700 the decade is 4, and r goes 40, 41, 42, since 42 * 42 = 1764 is
// not below 1700. Because a is at most 89999, the decade search stops before index 30.
LONG IntSqrt(LONG a) {
  if (a <= 0) return 0;
  if (a > 89999) return 300;
  LONG decade = 0;
  while (kDecadeSquares[decade + 1] <= a) ++decade;
  LONG r = decade * 10;
  while (r * r < a) ++r;
  return r;
}

void EffectSphere(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  if (gEffects.pixelFormat != kPixelI420) {
    SpherePlane(w, h, 3, frame, out, 0);
    return;
  }
  // The I420 frame holds the luma plane, then Cb, then Cr, each chroma plane (w/2) by (h/2).
  const LONG luma = w * h, chroma = (w / 2) * (h / 2);
  SpherePlane(w, h, 1, frame, out, 0);
  SpherePlane(w / 2, h / 2, 1, frame + luma, out + luma, 128);
  SpherePlane(w / 2, h / 2, 1, frame + luma + chroma, out + luma + chroma, 128);
}

void EffectBlockPattern(LONG w, LONG h, const UCHAR* frame, PUCHAR out, LONG blockSize) {
  const LONG channels = gEffects.pixelFormat == kPixelI420 ? 1 : 3;
  const LONG b = blockSize, c = blockSize;
  for (LONG y = 0; y < h; ++y) {
    const LONG band = (y + b / 2) / b;
    // Each band around a multiple of b is stretched twice. With b = 8: y = 3 reads row 6, and y =
    // 5 reads row 2 (band 1, 8 - 6).
    const LONG fromY = Min(Max(band * b + 2 * (y - band * b), 0), h - 1);
    const UCHAR* fromRow = frame + fromY * w * channels;
    PUCHAR to = out + y * w * channels;
    for (LONG x = 0; x < w; ++x, to += channels) {
      const LONG columnBand = (x + c / 2) / c;
      LONG fromX = columnBand * c + 2 * (x - columnBand * c);
      if (fromX < 0) fromX = 0;
      // A column past the right edge keeps its own x, while rows are clamped.
      if (fromX >= w) fromX = x;
      for (LONG k = 0; k < channels; ++k) to[k] = fromRow[fromX * channels + k];
    }
  }
}

namespace {

// One phase of the squeeze on one axis; returns true when the phase is over.
bool SqueezeStep(LONG& low, LONG& high, LONG& grow, LONG& marker, LONG size, LONG m) {
  if (grow) {
    low -= m;
    high += m;
  } else {
    low += m;
    high -= m;
  }
  // The phase ends only when the span has shrunk below a third of size and then grown back to
  // nearly full.
  if (high - low < size / 3) {
    grow = 1;
    marker = 1;
  } else if (high - low >= size - m - 1) {
    grow = 0;
    low = 0;
    high = size - 1;
    if (marker) {
      marker = 0;
      return true;
    }
  }
  return false;
}

}  // namespace

void EffectSqueeze(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  EffectsState& s = gEffects;
  const LONG m = w == 80 ? 2 : (w == 320 ? 6 : (w == 640 ? 8 : 4));
  // The squeeze state restarts only when the width changes.
  if (w != s.squeezeWidth) {
    s.squeezeWidth = w;
    s.squeezeHeight = h;
    s.squeezeX0 = 0;
    s.squeezeY0 = 0;
    s.squeezeX1 = w - 1;
    s.squeezeY1 = h - 1;
    s.squeezeGrowX = 1;
  }
  s.squeezeX0 = Max(s.squeezeX0, 0);
  s.squeezeY0 = Max(s.squeezeY0, 0);
  s.squeezeX1 = Min(s.squeezeX1, w - 1);
  s.squeezeY1 = Min(s.squeezeY1, h - 1);
  // The window from the previous call is scaled to the whole frame, and only then advanced.
  const ScaleSource source = {frame, w, h, s.squeezeX0, s.squeezeY0, s.squeezeX1, s.squeezeY1};
  const ScaleTarget target = {out, w, h};
  if (s.pixelFormat == kPixelI420) {
    ScaleBilinearI420Luma(source, target);
    ScaleBilinearI420Chroma(source, target);
  } else {
    ScaleBilinearRgb24(source, target);
  }
  // The axes alternate: one full shrink-and-grow cycle horizontally, then one vertically.
  if (s.squeezeHorizontal) {
    if (SqueezeStep(s.squeezeX0, s.squeezeX1, s.squeezeGrowX, s.squeezeMarkX, w, m)) s.squeezeHorizontal = 0;
  } else {
    if (SqueezeStep(s.squeezeY0, s.squeezeY1, s.squeezeGrowY, s.squeezeMarkY, h, m)) s.squeezeHorizontal = 1;
  }
}
