// Repair of hot luma pixels and of bright or dark chroma samples, in place and in raster order
// over the top-left crop-sized area of the work plane. Every test reads the samples as the
// positions before it left them.
#include "imaging/frame_processor.h"

namespace {

inline LONG Max(LONG a, LONG b) { return a > b ? a : b; }
inline LONG Min(LONG a, LONG b) { return a < b ? a : b; }

// How many of the samples at the given offsets satisfy over(s, x): a - b exceeds the limit.
struct Offset {
  LONG dx, dy;
};

LONG CountOver(const UCHAR* p, SIZE_T pitch, const Offset* offsets, LONG count, LONG s, LONG limit,
               BOOLEAN sampleAbove) {
  LONG n = 0;
  for (LONG i = 0; i < count; ++i) {
    const LONG x = p[static_cast<LONG_PTR>(offsets[i].dy) * static_cast<LONG_PTR>(pitch) + offsets[i].dx];
    if ((sampleAbove ? s - x : x - s) > limit) ++n;
  }
  return n;
}

constexpr Offset kLumaNeighbours[7] = {{1, 1}, {0, 2}, {-1, 1}, {2, 0}, {1, -1}, {0, -2}, {-1, -1}};
constexpr Offset kCrNeighbours[7] = {{2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
constexpr Offset kCbNeighbours[7] = {{2, 0}, {0, -2}, {0, 2}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

// A diagonal neighbour d of a hot pixel, with the two distance-2 samples (first, second) that
// bound it.
LONG RepairDiagonal(LONG d, LONG first, LONG second, LONG e) {
  if (d < first && d < second) {
    if (first - second > e) return second;
    if (second - first > e) return first;
    return (first + second) >> 1;
  }
  if (d - first > e && d - second > e) return (d + Max(first, second)) >> 1;
  return d;
}

void RepairLuma(PUCHAR p, SIZE_T pitch, LONG e) {
  const LONG_PTR row = static_cast<LONG_PTR>(pitch);
  const LONG s = p[0];
  const LONG l1 = p[-1], r1 = p[1], u1 = p[-row], d1 = p[row];
  const LONG l2 = p[-2], r2 = p[2], u2 = p[-2 * row], d2 = p[2 * row];
  if (s - l2 <= e) return;
  if (CountOver(p, pitch, kLumaNeighbours, 7, s, e, TRUE) < 6) return;
  if (s < l1 || s < r1 || s < u1 || s < d1) return;

  const LONG a = p[row + 1], b = p[row - 1], u = p[-row + 1], upLeft = p[-row - 1];
  p[row + 1] = static_cast<UCHAR>(RepairDiagonal(a, r2, d2, e));
  p[row - 1] = static_cast<UCHAR>(RepairDiagonal(b, l2, d2, e));
  p[-row + 1] = static_cast<UCHAR>(RepairDiagonal(u, r2, u2, e));
  p[-row - 1] = static_cast<UCHAR>(RepairDiagonal(upLeft, l2, u2, e));

  const LONG t1 = Max(Max(Min(l2, d2), Min(u2, r2)), Min(Max(l2, d2), Max(u2, r2)));
  const LONG t2 = Max(Max(Min(a, b), Min(u, t1)), Min(Max(a, b), Max(u, t1)));
  const LONG centre = Max(t1, t2);
  p[0] = static_cast<UCHAR>(centre);

  struct Direct {
    LONG_PTR offset;
    LONG value, distant;
  } const direct[4] = {{-1, l1, l2}, {1, r1, r2}, {-row, u1, u2}, {row, d1, d2}};
  for (const Direct& n : direct) {
    if (n.value <= centre) continue;
    p[n.offset] = static_cast<UCHAR>(n.distant - centre > e ? centre : (n.distant + centre) >> 1);
  }
}

void RepairChroma(PUCHAR p, SIZE_T pitch, const Offset* neighbours, LONG d) {
  const LONG_PTR row = static_cast<LONG_PTR>(pitch);
  const LONG s = p[0];
  const LONG l2 = p[-2], r2 = p[2], u2 = p[-2 * row], d2 = p[2 * row];
  if (s - l2 > d && CountOver(p, pitch, neighbours, 7, s, d, TRUE) >= 6) {
    p[0] = static_cast<UCHAR>(Min(Max(l2, r2), Max(u2, d2)));
  } else if (l2 - s > d && CountOver(p, pitch, neighbours, 7, s, d, FALSE) >= 6) {
    p[0] = static_cast<UCHAR>(Min(l2, r2));
  }
}

// Samples tested at a time before they are looked at one by one.
constexpr LONG kScanRun = 16;

inline UCHAR Rise(UCHAR s, UCHAR x) { return static_cast<UCHAR>(s - (s < x ? s : x)); }

// Whether a luma sample of the n from p on may be repaired: it exceeds the sample two to its
// left by more than the limit, is not below its four direct neighbours, and exceeds at least
// one of the samples two above and two below (of the seven tested, six must be exceeded).
bool MayHoldHotPixel(const UCHAR* p, SIZE_T pitch, LONG n, LONG limit) {
  if (limit < 0 || limit > 254) return true;
  const UCHAR e = static_cast<UCHAR>(limit);
  const UCHAR* up = p - pitch;
  const UCHAR* down = p + pitch;
  const UCHAR* up2 = p - 2 * pitch;
  const UCHAR* down2 = p + 2 * pitch;
  UCHAR any = 0;
  for (LONG i = 0; i < n; ++i) {
    const UCHAR s = p[i];
    any |= (Rise(s, p[i - 2]) > e) & (s >= p[i - 1]) & (s >= p[i + 1]) & (s >= up[i]) & (s >= down[i]) &
           ((Rise(s, up2[i]) > e) | (Rise(s, down2[i]) > e));
  }
  return any != 0;
}

// The largest |p[i] - p[i - 2]| over n samples.
LONG LargestDifference(const UCHAR* p, LONG n) {
  UCHAR largest = 0;
  for (LONG i = 0; i < n; ++i) {
    const UCHAR step = p[i] > p[i - 2] ? static_cast<UCHAR>(p[i] - p[i - 2]) : static_cast<UCHAR>(p[i - 2] - p[i]);
    largest = largest > step ? largest : step;
  }
  return largest;
}

}  // namespace

void FrameProcessor::FixDefectPixels(PUCHAR plane) const {
  const LONG mode = defects_.mode;
  const LONG width = decoder_->CropWidth(), height = decoder_->CropHeight();
  if (mode == 0) return;
  if (!((width == 640 && (mode & 1) != 0) || (width == 1280 && (mode & 2) != 0))) return;

  // A run of samples none of which differs enough from the one two to its left holds no repair,
  // and so leaves the plane as it found it: it is passed over whole.
  const SIZE_T pitch = static_cast<SIZE_T>(geometry_.planeWidth);
  const LONG e = defects_.lumaLimit;
  for (LONG y = 2; y <= height - 3; ++y) {
    PUCHAR row = plane + y * pitch;
    for (LONG x = 2; x <= width - 3; x += kScanRun) {
      const LONG n = width - 2 - x < kScanRun ? width - 2 - x : kScanRun;
      if (!MayHoldHotPixel(row + x, pitch, n, e)) continue;
      for (LONG i = x; i < x + n; ++i)
        if (row[i] - row[i - 2] > e) RepairLuma(row + i, pitch, e);
    }
  }

  const SIZE_T chromaPitch = pitch / 2;
  PUCHAR cb = plane + pitch * geometry_.planeHeight;
  PUCHAR cr = cb + chromaPitch * (geometry_.planeHeight / 2);
  const LONG d = defects_.chromaLimit;
  // The two chroma planes are repaired independently of each other.
  struct ChromaPlane {
    PUCHAR samples;
    const Offset* neighbours;
  } const planes[2] = {{cr, kCrNeighbours}, {cb, kCbNeighbours}};
  for (LONG y = 2; y <= height / 2 - 3; ++y) {
    for (LONG x = 2; x <= width / 2 - 3; x += kScanRun) {
      const LONG n = width / 2 - 2 - x < kScanRun ? width / 2 - 2 - x : kScanRun;
      for (const ChromaPlane& c : planes) {
        PUCHAR row = c.samples + y * chromaPitch;
        if (LargestDifference(row + x, n) <= d) continue;
        for (LONG i = x; i < x + n; ++i) {
          const LONG step = row[i] - row[i - 2];
          if (step > d || -step > d) RepairChroma(row + i, chromaPitch, c.neighbours, d);
        }
      }
    }
  }
}
