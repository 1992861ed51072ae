// Rotation blur and zoom blur, both finished by the border fade.
#include "imaging/effects_state.h"

namespace {

// Rotations of -5, 0 and +5 degrees in 1/100000.
struct Rotation {
  LONG cosine;
  LONG sine;
};
constexpr Rotation kRotations[3] = {{99619, -8716}, {100000, 0}, {99619, 8716}};

}  // namespace

// Each pixel averages the samples at its own offset from the centre turned by -5, 0 and +5
// degrees; adding 50000 before dividing by 100000 rounds to the nearest sample. Reads come from
// the frame being written, so earlier rows may already be averaged.
void EffectRotationBlur(LONG w, LONG h, PUCHAR frame) {
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const LONGLONG fx = x - w / 2, fy = y - h / 2;
      LONG sums[3] = {0, 0, 0};
      LONG count = 0;
      for (const Rotation& r : kRotations) {
        const LONGLONG rowNumerator = LONGLONG(h / 2) * 100000 + fx * r.sine + fy * r.cosine + 50000;
        const LONGLONG columnNumerator = LONGLONG(w / 2) * 100000 + fx * r.cosine - fy * r.sine + 50000;
        // At 640 x 480, pixel (0, 0) turned +5 degrees gives a row numerator of -2647680, so that
        // sample is dropped.
        if (rowNumerator < 0 || columnNumerator < 0) continue;
        const LONGLONG row = rowNumerator / 100000, column = columnNumerator / 100000;
        if (row >= h || column >= w) continue;
        const UCHAR* sample = frame + (row * w + column) * 3;
        for (LONG k = 0; k < 3; ++k) sums[k] += sample[k];
        ++count;
      }
      if (count == 0) continue;
      PUCHAR pixel = frame + (y * w + x) * 3;
      for (LONG k = 0; k < 3; ++k) pixel[k] = UCHAR(sums[k] / count);
    }
  }
  FadeBorder(w, h, frame);
}

// Rows are handled in pairs moving outward from the centre. Both result rows wait in gLineBuffer
// until the pair is done, and samples reach only rows at or beyond the pair, so every read sees
// the unblurred frame.
void EffectZoomBlur(LONG w, LONG h, PUCHAR frame) {
  const LONG rowBytes = w * 3;
  // 13 samples at width 640, 16 at width 160.
  const LONG samples = 640 / w + 12;
  PUCHAR lowerLine = gLineBuffer;
  PUCHAR upperLine = gLineBuffer + rowBytes;
  for (LONG i = 0; i < h / 2; ++i) {
    const LONG lowerRow = h / 2 + i, upperRow = h / 2 - 1 - i;
    for (LONG x = 0; x < w; ++x) {
      const LONG a = x - (w / 2 - 1);
      LONG lower[3] = {0, 0, 0}, upper[3] = {0, 0, 0};
      LONG count = 0;
      for (LONG k = 1; k <= samples; ++k) {
        const LONG column = x + ((k * a) >> 7);
        const LONG reach = (k * i) >> 7;
        const LONG lowerSample = lowerRow + reach, upperSample = upperRow - reach;
        // At w = 640 and x = 0, a = -319 and (1 * -319) >> 7 = -3, so that pixel has no samples.
        if (upperSample < 0 || lowerSample >= h - 1 || column < 0 || column > w - 2) break;
        const UCHAR* l = frame + lowerSample * rowBytes + column * 3;
        const UCHAR* u = frame + upperSample * rowBytes + column * 3;
        for (LONG c = 0; c < 3; ++c) {
          lower[c] += l[c];
          upper[c] += u[c];
        }
        ++count;
      }
      PUCHAR lowerOut = lowerLine + x * 3;
      PUCHAR upperOut = upperLine + x * 3;
      for (LONG c = 0; c < 3; ++c) {
        // A pixel without samples keeps its own value.
        lowerOut[c] = count ? UCHAR(lower[c] / count) : frame[lowerRow * rowBytes + x * 3 + c];
        upperOut[c] = count ? UCHAR(upper[c] / count) : frame[upperRow * rowBytes + x * 3 + c];
      }
    }
    RtlCopyMemory(frame + lowerRow * rowBytes, lowerLine, rowBytes);
    RtlCopyMemory(frame + upperRow * rowBytes, upperLine, rowBytes);
  }
  FadeBorder(w, h, frame);
}
