// Effects that change each pixel's tone on its own: negative, grain, old photo, curve and
// colour stripes, with the border fade and the engine's random generator.
#include "imaging/effects_state.h"

ULONG NextRandom() {
  // The addend applies to one step only and is 1 afterwards; the low 20 bits returned (0..1048575)
  // are what Diffuse's >> 20 and Streaks' / 1048575 scale.
  gEffects.randomState = gEffects.randomState * 1791398085u + gEffects.randomAddend;
  gEffects.randomAddend = 1;
  return gEffects.randomState & 0xFFFFF;
}

namespace {

LONG Clamp(LONG v, LONG low, LONG high) { return v < low ? low : (v > high ? high : v); }

void FadePixel(PUCHAR p, LONG s) {
  // s = 255 keeps the byte, s = 0 makes it 255; s = 128 turns 0 into 127.
  for (LONG k = 0; k < 3; ++k) p[k] = ClampByte(s * p[k] / 255 - s + 255);
}

}  // namespace

void FadeBorder(LONG w, LONG h, PUCHAR frame) {
  // 320 x 240 gives n = max(32, 24) = 32 rings and e = 7, so ring i fades with strength 8i: white
  // at the edge, 248 at ring 31.
  const LONG n = Min(Max(Clamp(w / 10, 6, 60), Clamp(h / 10, 6, 60)), Min(w, h) / 2);
  const LONG e = 255 / Max(n, 1);
  for (LONG i = 0; i < n; ++i) {
    const LONG s = Min(i * (e + 1), 255);
    for (LONG x = i; x <= w - 1 - i; ++x) {
      FadePixel(frame + (i * w + x) * 3, s);
      FadePixel(frame + ((h - 1 - i) * w + x) * 3, s);
    }
  }
  // Side columns i - 1 and w - i take ring i's strength over rows i to h - 1 - i, pixels the row
  // passes did not reach.
  for (LONG i = 1; i < n; ++i) {
    const LONG s = Min(i * (e + 1), 255);
    for (LONG y = i; y <= h - 1 - i; ++y) {
      FadePixel(frame + (y * w + i - 1) * 3, s);
      FadePixel(frame + (y * w + w - i) * 3, s);
    }
  }
}

void EffectNegative(LONG w, LONG h, PUCHAR frame) {
  // For I420 the chroma planes, half a byte per pixel in all, are inverted too.
  const ULONG bytes = gEffects.pixelFormat == kPixelI420 ? ULONG(w) * ULONG(h) * 3 / 2 : ULONG(w) * ULONG(h) * 3;
  for (ULONG i = 0; i < bytes; ++i) frame[i] = UCHAR(255 - frame[i]);
}

void EffectGrain(LONG w, LONG h, PUCHAR frame) {
  const bool i420 = gEffects.pixelFormat == kPixelI420;
  for (LONG y = 0; y < h; ++y) {
    // The 64 x 64 tile repeats in both directions; RGB pixels add the same offset to all three
    // bytes, and I420 frames change only luma.
    const signed char* grain = kGrainTile + (y & 63) * 64;
    if (i420) {
      PUCHAR p = frame + y * w;
      for (LONG x = 0; x < w; ++x) p[x] = ClampByte(p[x] + grain[x & 63]);
    } else {
      PUCHAR p = frame + y * w * 3;
      for (LONG x = 0; x < w; ++x, p += 3) {
        const LONG g = grain[x & 63];
        p[0] = ClampByte(p[0] + g);
        p[1] = ClampByte(p[1] + g);
        p[2] = ClampByte(p[2] + g);
      }
    }
  }
}

void EffectOldPhoto(LONG w, LONG h, PUCHAR frame) {
  FadeBorder(w, h, frame);
  PUCHAR p = frame;
  for (LONG i = 0; i < w * h; ++i, p += 3) {
    const LONG b = kOldPhotoBlue[p[0]], g = kOldPhotoGreen[p[1]], r = kOldPhotoRed[p[2]];
    const LONG m = (601 * g + 306 * r + 117 * b) >> 11;  // half the weighted luminance
    // Each channel ends halfway between its own table value and the weighted grey, since the
    // weights sum to 1024.
    p[0] = ClampByte(b / 2 + m);
    p[1] = ClampByte(g / 2 + m);
    p[2] = ClampByte(r / 2 + m);
  }
}

void EffectCurve(LONG w, LONG h, PUCHAR frame) {
  const ULONG bytes = ULONG(w) * ULONG(h) * 3;
  // One table serves all three bytes of every pixel.
  for (ULONG i = 0; i < bytes; ++i) frame[i] = kCurveTable[frame[i]];
}

namespace {

// Byte brightened at (x, y): 0 B, 1 G, 2 R, by y mod 6 and x mod 2.
constexpr UCHAR kStripeChannel[6][2] = {{0, 1}, {0, 2}, {1, 2}, {1, 0}, {2, 0}, {2, 1}};

}  // namespace

void EffectStripes(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  if (gEffects.pixelFormat == kPixelI420) {
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x) {
        const UCHAR v = frame[y * w + x];
        // Luma is doubled, capped at 255, wherever the pattern would pick byte 0.
        out[y * w + x] = kStripeChannel[y % 6][x & 1] == 0 ? UCHAR(Min(2 * v, 255)) : v;
      }
    }
    const LONG cw = w / 2, ch = h / 2;
    const UCHAR* cb = frame + w * h;
    const UCHAR* cr = cb + cw * ch;
    PUCHAR outCb = out + w * h;
    PUCHAR outCr = outCb + cw * ch;
    for (LONG v = 0; v < ch; ++v) {
      for (LONG u = 0; u < cw; ++u) {
        const LONG i = v * cw + u;
        const bool brighten = kStripeChannel[v % 6][u & 1] == 0;
        // Chroma uses the pattern at its own half-resolution coordinates and doubles the distance
        // from 128: 160 becomes 192, 100 becomes 72.
        outCb[i] = brighten ? ClampByte(2 * cb[i] - 128) : cb[i];
        outCr[i] = brighten ? ClampByte(2 * cr[i] - 128) : cr[i];
      }
    }
    return;
  }
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const LONG i = (y * w + x) * 3;
      out[i] = frame[i];
      out[i + 1] = frame[i + 1];
      out[i + 2] = frame[i + 2];
      const LONG k = kStripeChannel[y % 6][x & 1];
      out[i + k] = UCHAR(Min(2 * frame[i + k], 255));
    }
  }
}
