// Effects that work on a pixel's neighbourhood: emboss, grey relief, mosaic, diffuse, streaks.
#include "imaging/effects_state.h"

namespace {

// Largest r with r * r <= a.
LONG FloorSqrt(LONG a) {
  LONG r = 0;
  // Digit-by-digit root: bit runs over the powers of four from 2^30 down, and r ends as the root;
  // a = 10 gives r = 4 at bit 4, then 3 at bit 1. A negative a never passes the test and yields 0.
  for (LONG bit = 1 << 30; bit > 0; bit >>= 2) {
    if (a >= r + bit) {
      a -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

}  // namespace

void EffectEmboss(LONG w, LONG h, PUCHAR frame) {
  const LONG rowBytes = w * 3;
  // The window holds the input rows y - 1, y, y + 1 before row y is overwritten.
  PUCHAR window[3] = {gRowWindow, gRowWindow + rowBytes, gRowWindow + 2 * rowBytes};
  // Rows 0 and 1 are copied up front; each pass then copies row y + 1 into the slot of row y - 2,
  // so input row r always sits in window[r % 3] while the frame holds output.
  RtlCopyMemory(window[0], frame, rowBytes);
  RtlCopyMemory(window[1], frame + rowBytes, rowBytes);
  // Only rows 1 to h - 3 are filtered; row 0 and the last two rows are cleared after the loop.
  for (LONG y = 1; y <= h - 3; ++y) {
    const UCHAR* t = window[(y - 1) % 3];
    const UCHAR* m = window[y % 3];
    PUCHAR next = window[(y + 1) % 3];
    RtlCopyMemory(next, frame + (y + 1) * rowBytes, rowBytes);
    const UCHAR* u = next;
    PUCHAR out = frame + y * rowBytes;
    // i steps over bytes, so ±3 reaches the same channel of the neighbouring pixel; gradients
    // above 255 in either direction saturate the tone index.
    for (LONG i = 3; i < rowBytes - 3; ++i) {
      const LONG dx = 2 * (m[i + 3] - m[i - 3]) + u[i + 3] - t[i - 3];
      const LONG dy = 2 * (u[i] - t[i]) + u[i - 3] + u[i + 3] - t[i - 3] - t[i + 3];
      const LONG g = (Abs(dx) > 255 || Abs(dy) > 255) ? 255 : Min(Abs(dx) + Abs(dy), 255);
      out[i] = kEmbossTone[g];
    }
    for (LONG k = 0; k < 3; ++k) {
      out[k] = 0;
      out[rowBytes - 3 + k] = 0;
    }
  }
  RtlZeroMemory(frame, rowBytes);
  RtlZeroMemory(frame + (h - 2) * rowBytes, 2 * rowBytes);
}

void SketchRows(const UCHAR* const window[3], PUCHAR out, LONG w) {
  const UCHAR* t = window[0];
  const UCHAR* m = window[1];
  const UCHAR* u = window[2];
  for (LONG x = 1; x <= w - 2; ++x) {
    const LONG l = (x - 1) * 3, c = x * 3, r = (x + 1) * 3;
    // Only the first byte of each pixel is read: e is the left column sum minus the right, f the
    // lower row minus the upper.
    const LONG e = t[l] + m[l] + u[l] - t[r] - m[r] - u[r];
    const LONG f = u[l] + u[c] + u[r] - t[l] - t[c] - t[r];
    LONG v = 181;
    if (e != 0 || f != 0) {
      const LONG lit = 13752 + 90 * f + 16 * e;
      // Brightness is lit over the integer length of (e, f, 76), so the divisor is at least 76; e
      // = 0, f = 76 gives 20592 / 107 = 192, and f = -200 makes lit negative and v 0.
      v = lit < 0 ? 0 : lit / FloorSqrt(5776 + f * f + e * e);
    }
    out[c] = out[c + 1] = out[c + 2] = ClampByte(v);
  }
  // The first and last pixel copy their inner neighbour.
  for (LONG k = 0; k < 3; ++k) {
    out[k] = out[3 + k];
    out[(w - 1) * 3 + k] = out[(w - 2) * 3 + k];
  }
}

void EffectSketch(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  const LONG rowBytes = w * 3;
  for (LONG y = 0; y < h; ++y) {
    // Edge rows stand in for their missing neighbour; out is a separate buffer, so no row copy is
    // needed.
    const UCHAR* const window[3] = {frame + Max(y - 1, 0) * rowBytes, frame + y * rowBytes,
                                    frame + Min(y + 1, h - 1) * rowBytes};
    SketchRows(window, out + y * rowBytes, w);
  }
}

namespace {

struct MosaicBlock {
  LONG size;
  LONG shift;
};

// shift is log2 of size squared (4, 64, 256, 16), so shifting a block's sum gives its mean;
// unlisted widths get 4 x 4.
MosaicBlock MosaicBlockFor(LONG w) {
  switch (w) {
    case 80: return {2, 2};
    case 320: return {8, 6};
    case 640: return {16, 8};
    default: return {4, 4};
  }
}

// Mosaic over one picture of `channels` bytes per pixel; blocks that do not fit whole at the
// right or bottom edge are copied unchanged.
void MosaicPicture(LONG w, LONG h, LONG channels, const UCHAR* frame, PUCHAR out, MosaicBlock block) {
  const LONG stride = w * channels;
  // The copy lets strips that no whole block covers keep their source values.
  RtlCopyMemory(out, frame, stride * h);
  for (LONG by = 0; by + block.size <= h; by += block.size) {
    for (LONG bx = 0; bx + block.size <= w; bx += block.size) {
      LONG sums[3] = {0, 0, 0};
      // sums starts at zero for each block because MosaicBlockSum only adds; a 16 x 16 block peaks
      // at 65280.
      MosaicBlockSum(bx, by, stride, block.size, frame, sums, channels);
      for (LONG k = 0; k < channels; ++k) sums[k] >>= block.shift;
      MosaicBlockFill(bx, by, stride, block.size, out, sums, channels);
    }
  }
}

}  // namespace

void MosaicBlockSum(LONG bx, LONG by, LONG stride, LONG size, const UCHAR* picture, LONG* sums, LONG channels) {
  for (LONG y = by; y < by + size; ++y) {
    const UCHAR* p = picture + y * stride + bx * channels;
    for (LONG x = 0; x < size; ++x, p += channels) {
      for (LONG k = 0; k < channels; ++k) sums[k] += p[k];
    }
  }
}

void MosaicBlockFill(LONG bx, LONG by, LONG stride, LONG size, PUCHAR picture, const LONG* sums, LONG channels) {
  for (LONG y = by; y < by + size; ++y) {
    PUCHAR p = picture + y * stride + bx * channels;
    for (LONG x = 0; x < size; ++x, p += channels) {
      for (LONG k = 0; k < channels; ++k) p[k] = ClampByte(sums[k]);
    }
  }
}

void EffectMosaic(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  const MosaicBlock block = MosaicBlockFor(w);
  if (gEffects.pixelFormat != kPixelI420) {
    MosaicPicture(w, h, 3, frame, out, block);
    return;
  }
  const LONG luma = w * h, chroma = (w / 2) * (h / 2);
  MosaicPicture(w, h, 1, frame, out, block);
  // Chroma planes keep the block chosen from the luma width, so one chroma block spans twice the
  // luma block's extent.
  MosaicPicture(w / 2, h / 2, 1, frame + luma, out + luma, block);
  MosaicPicture(w / 2, h / 2, 1, frame + luma + chroma, out + luma + chroma, block);
}

void EffectDiffuse(LONG w, LONG h, PUCHAR frame) {
  const LONG spread = w > 319 ? 8 : 4;
  const LONG sx = w * spread / 640 + 2;
  const LONG sy = h * spread / 480 + 2;
  const LONG channels = gEffects.pixelFormat == kPixelI420 ? 1 : 3;
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const LONG r1 = LONG(NextRandom());
      const LONG r2 = LONG(NextRandom());
      // NextRandom gives 20 bits, so the source lies 0..sx - 1 across minus sx / 2 and 0..sy - 1
      // downward; at 640 x 480 both spans are 10.
      const LONG fromX = x + LONG((LONGLONG(sx) * r1) >> 20) - sx / 2;
      const LONG fromY = y + LONG((LONGLONG(sy) * r2) >> 20);
      if (fromX < 0 || fromX >= w || fromY < 0 || fromY >= h) continue;
      PUCHAR to = frame + (y * w + x) * channels;
      const UCHAR* from = frame + (fromY * w + fromX) * channels;
      for (LONG k = 0; k < channels; ++k) to[k] = from[k];
    }
  }
}

namespace {

// Edge strength from pixel a to pixel b.
LONG EdgeStrength(const UCHAR* a, const UCHAR* b) {
  // Example a = (10, 10, 10), b = (30, 50, 5): 20 - 20 + 40 = 40, shifted to 10.
  const LONG dB = LONG(b[0]) - a[0], dG = LONG(b[1]) - a[1], dR = LONG(b[2]) - a[2];
  const LONG q = -Abs(dB);
  return (Abs(dB) + (dR > 0 ? dR : q) + (dG > 0 ? dG : q)) >> 2;
}

void SmearStreaks(PUCHAR row, LONG w, LONG t) {
  for (LONG x = 0; x <= w - 4; ++x) {
    PUCHAR start = row + x * 3;
    if (EdgeStrength(start, start + 3) <= t) continue;
    const ULONG r1 = NextRandom();
    const ULONG r2 = NextRandom();
    const LONG d = (r1 % 3 == 0) ? 4 * t : t;
    // r2 runs 0..1048575, so length is 1..d + 1; a is sized so the k * a weights, k from length
    // down, sum to about 32768, moving colour about one aim in all.
    const LONG length = LONG(LONGLONG(d) * r2 / 1048575) + 1;
    const LONG end = Min(x + 1 + length, w - 3);
    LONG colour[3] = {start[0], start[1], start[2]};
    LONG aim[3] = {LONG(start[3]) - start[0], LONG(start[4]) - start[1], LONG(start[5]) - start[2]};
    LONG a = 65536 / (length * (length + 1));
    LONG k = length;
    for (LONG p = x + 1; p < end; ++p) {
      PUCHAR pixel = row + p * 3;
      // A pixel close to the start colour ends the streak half the time.
      if (EdgeStrength(pixel, start) <= t && (NextRandom() & 1)) break;
      for (LONG c = 0; c < 3; ++c) {
        colour[c] = ClampByte(colour[c] + ((k * a * aim[c]) >> 15));
        pixel[c] = UCHAR((pixel[c] + 2 * colour[c]) / 3);
      }
      if (EdgeStrength(pixel, pixel + 3) > t) {
        for (LONG c = 0; c < 3; ++c) aim[c] = LONG(pixel[3 + c]) - colour[c];
        a = 65536 / (k * (k + 1));
      }
      --k;  // after the pixel: the re-aim above always divides by k * (k + 1) >= 2
    }
  }
}

}  // namespace

void EffectStreaks(LONG w, LONG h, PUCHAR frame) {
  const LONG t = w == 80 ? 2 : (w == 160 ? 4 : (w == 320 ? 6 : 10));
  for (LONG y = 0; y < h; ++y) SmearStreaks(frame + y * w * 3, w, t);
}
