// Bilinear enlargement with 7-bit weights, in 128 x 128 tiles, back to front so that every
// source sample is read before it is overwritten.
#include "imaging/zoom_scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace {
constexpr LONG kNoScaling = 128;
constexpr LONG kMinZoom = 42;            // below 1600 output samples per row
constexpr LONG kWideOutputWidth = 1600;  // from here on the zoom only has to be 1..128

// Samples first to cols - 1 of an output row: the upper blended row with weight wy, the lower
// with 128 - wy. With SSE2 eight at a time: pmaddwd forms the same sums (at most 128 x 32640).
void BlendDown(const USHORT* up, const USHORT* down, LONG wy, LONG first, LONG cols, PUCHAR dstRow) {
  LONG i = first;
#if defined(__SSE2__)
  const __m128i weights = _mm_set_epi16(static_cast<short>(128 - wy), static_cast<short>(wy),
                                        static_cast<short>(128 - wy), static_cast<short>(wy),
                                        static_cast<short>(128 - wy), static_cast<short>(wy),
                                        static_cast<short>(128 - wy), static_cast<short>(wy));
  for (; i + 8 <= cols; i += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i));
    const __m128i low = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, d), weights), 14);
    const __m128i high = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, d), weights), 14);
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dstRow + i), _mm_packus_epi16(words, words));
  }
#endif
  for (; i < cols; ++i) dstRow[i] = static_cast<UCHAR>((wy * up[i] + (128 - wy) * down[i]) >> 14);
}

#if defined(__SSE2__)
// Blocks of 8 samples of a source row blended across, from first / 8 on while a block lies in
// the first cols samples and its 16-byte load in the first readable: pshufb picks the left and
// right neighbours as words, pmullw weighs them (at most 255 x 128, exact in 16 bits). Returns
// where the blocks ended.
__attribute__((target("ssse3"))) LONG BlendAcrossBlocks(const UCHAR* srcRow, LONG first, LONG cols,
                                                        LONG readable, const LONG* step,
                                                        const UCHAR (*gather)[2][16],
                                                        const SHORT (*weight)[128], USHORT* blended) {
  LONG i = first / 8 * 8;
  for (; i + 8 <= cols && i + 16 <= readable; i += 8) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + step[i]));
    const __m128i* masks = reinterpret_cast<const __m128i*>(gather[i / 8]);
    const __m128i left = _mm_shuffle_epi8(bytes, _mm_loadu_si128(masks));
    const __m128i right = _mm_shuffle_epi8(bytes, _mm_loadu_si128(masks + 1));
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(left, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight[0] + i))),
                      _mm_mullo_epi16(right, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight[1] + i))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blended + i), sum);
  }
  return i < first ? first : i;
}
#endif

}  // namespace

ZoomScaler::ZoomScaler()
    : planeWidth_(0),
      planeHeight_(0),
      cropX_(0),
      cropY_(0),
      cropWidth_(0),
      cropHeight_(0),
      outWidth_(0),
      outHeight_(0),
      shift_(0),
      zoom_(0),
      step_{},
      rowOffset_{},
      weight_{},
      gather_{},
      acrossWeight_{},
      simd_(DetectSimdLevel()) {}

LONG ZoomScaler::SetGeometry(LONG planeWidth, LONG planeHeight, LONG cropX, LONG cropY,
                             LONG cropWidth, LONG cropHeight, LONG outWidth, LONG outHeight,
                             LONG shift, LONG zoom) {
  if (static_cast<ULONG>(shift) > 2) return 0;
  if (outWidth < kWideOutputWidth && (zoom < kMinZoom || zoom > kNoScaling)) return 0;
  // A zoom above 128 would read ahead of what it writes, and one below 1 before the crop.
  if (zoom < 1 || zoom > kNoScaling) return 0;
  if (planeWidth < cropWidth || planeHeight < cropHeight) return 0;
  if (planeWidth < outWidth || planeHeight < outHeight) return 0;
  if (cropX < 0 || cropY < 0 || outWidth < 0 || outHeight < 0) return 0;
  // The enlarged window is written from the crop origin and must stay inside the plane.
  if (zoom != kNoScaling &&
      (static_cast<LONGLONG>(cropX) + (static_cast<LONGLONG>(outWidth) << shift) > planeWidth ||
       static_cast<LONGLONG>(cropY) + (static_cast<LONGLONG>(outHeight) << shift) > planeHeight))
    return 0;
  planeWidth_ = planeWidth;
  planeHeight_ = planeHeight;
  cropX_ = cropX;
  cropY_ = cropY;
  cropWidth_ = cropWidth;
  cropHeight_ = cropHeight;
  outWidth_ = outWidth;
  outHeight_ = outHeight;
  shift_ = shift;
  zoom_ = zoom;
  BuildTables();
  return 1;
}

void ZoomScaler::BuildTables() {
  for (LONG i = 0; i < kTile; ++i) {
    LONG d = (i - 1) * zoom_;  // in 1/128 of a source sample
    if (d >= 0) {
      LONG f = d % 128;
      step_[i] = f ? (d >> 7) + 1 : d >> 7;
      weight_[i] = f ? 128 - f : 0;
    } else {
      step_[i] = d / 128;
      weight_[i] = (-d) % 128;
    }
    rowOffset_[i] = planeWidth_ * step_[i];
    acrossWeight_[0][i] = static_cast<SHORT>(weight_[i]);
    acrossWeight_[1][i] = static_cast<SHORT>(128 - weight_[i]);
  }
  // Steps rise by at most 1 per sample (zoom <= 128), so a block's neighbours lie within 9
  // bytes of its first step; the high byte of every word is zero (index with bit 7 set).
  for (LONG i = 0; i < kTile; ++i) {
    const LONG b = i / kBlock, k = 2 * (i % kBlock);
    const UCHAR left = static_cast<UCHAR>(step_[i] - step_[b * kBlock]);
    gather_[b][0][k] = left;
    gather_[b][1][k] = static_cast<UCHAR>(left + 1);
    gather_[b][0][k + 1] = gather_[b][1][k + 1] = 0x80;
  }
}

LONG ZoomScaler::SourceReach(LONG samples) const {
  if (samples <= 0 || zoom_ <= 0) return 0;
  const LONG g = 1 << shift_;
  const LONG last = (samples - 1) / g * g;
  return last / kTile * zoom_ + step_[last % kTile] + 2;
}

// Samples i of one output row from the source row at srcRow (and the one below), right to left.
void ZoomScaler::ScaleRow(const UCHAR* srcRow, PUCHAR dstRow, SIZE_T pitch, LONG wy, LONG first,
                          LONG last, LONG g) const {
  for (LONG i = last; i >= first; i -= g) {
    const LONG wx = weight_[i];
    const UCHAR* p = srcRow + step_[i];
    LONG v = p[0] * wy * wx + p[1] * wy * (128 - wx) + p[pitch] * (128 - wy) * wx +
             p[pitch + 1] * (128 - wy) * (128 - wx);
    dstRow[i] = static_cast<UCHAR>(v >> 14);
  }
}

// A source row blended across: 128 times a sample, at most 255 x 128.
// Blocks with SSSE3 where the whole 16-byte load lies in the first readable samples of the row
// (those the window holds from the tile on).
void ZoomScaler::BlendAcross(const UCHAR* srcRow, LONG first, LONG cols, LONG readable,
                             USHORT* blended) const {
  LONG i = first;
#if defined(__SSE2__)
  if (simd_ == kSimdSsse3)
    i = BlendAcrossBlocks(srcRow, first, cols, readable, step_, gather_, acrossWeight_, blended);
#else
  (void)readable;
#endif
  for (; i < cols; ++i) {
    const UCHAR* p = srcRow + step_[i];
    blended[i] = static_cast<USHORT>(p[0] * weight_[i] + p[1] * (128 - weight_[i]));
  }
}

// Every sample reads its neighbours up and to the left of it, or itself, so a tile read before it
// is written holds the source values; only the window's first row and column (read last) see
// the second row and column already enlarged. Those are formed one by one from the plane as it is
// then; every other row of a tile is blended down from two source rows blended across, each
// source row blended once per tile.
void ZoomScaler::ScalePlane(const UCHAR* source, PUCHAR destination, SIZE_T pitch,
                            LONG rowOffsetShift, LONG width, LONG height) const {
  const LONG g = 1 << shift_;
  const LONG tilesX = (width + kTile - 1) / kTile, tilesY = (height + kTile - 1) / kTile;
  for (LONG ty = tilesY - 1; ty >= 0; --ty) {
    const LONG rows = height - ty * kTile < kTile ? height - ty * kTile : kTile;
    for (LONG tx = tilesX - 1; tx >= 0; --tx) {
      const LONG cols = width - tx * kTile < kTile ? width - tx * kTile : kTile;
      const LONG readable = width - tx * kTile;  // samples of the window's rows from the tile on
      const UCHAR* src = source + static_cast<SIZE_T>(ty * zoom_) * pitch + tx * zoom_;
      PUCHAR dst = destination + static_cast<SIZE_T>(ty * kTile) * pitch + tx * kTile;
      // With a sampling step only every g-th sample is written: nothing reads a written one.
      const LONG firstCol = g == 1 && tx == 0 ? 1 : 0;
      const LONG firstRow = g == 1 && ty == 0 ? 1 : 0;
      USHORT blended[2][kTile];
      LONG held[2] = {-1, -1};  // source rows (tile-relative) in blended[0] and blended[1]
      for (LONG j = (rows - 1) / g * g; j >= firstRow; j -= g) {
        const LONG wy = weight_[j];
        const UCHAR* srcRow = src + (rowOffset_[j] >> rowOffsetShift);
        PUCHAR dstRow = dst + static_cast<SIZE_T>(j) * pitch;
        if (g != 1) {
          ScaleRow(srcRow, dstRow, pitch, wy, 0, (cols - 1) / g * g, g);
          continue;
        }
        // Rows step and step + 1 blended across: the upper one in slot u, the lower in 1 - u.
        const LONG upper = step_[j];
        LONG u = held[0] == upper ? 0 : held[1] == upper ? 1 : -1;
        const LONG l = held[0] == upper + 1 ? 0 : held[1] == upper + 1 ? 1 : -1;
        if (l < 0) {
          const LONG slot = u == 0 ? 1 : 0;
          BlendAcross(srcRow + pitch, firstCol, cols, readable, blended[slot]);
          held[slot] = upper + 1;
        }
        if (u < 0) {
          u = held[0] == upper + 1 ? 1 : 0;
          BlendAcross(srcRow, firstCol, cols, readable, blended[u]);
          held[u] = upper;
        }
        const USHORT* up = blended[u];
        const USHORT* down = blended[1 - u];
        BlendDown(up, down, wy, firstCol, cols, dstRow);
        if (firstCol) ScaleRow(srcRow, dstRow, pitch, wy, 0, 0, 1);
      }
      if (firstRow) ScaleRow(src + (rowOffset_[0] >> rowOffsetShift), dst, pitch, weight_[0], 0, cols - 1, 1);
    }
  }
}

void ZoomScaler::Scale(const UCHAR* source, PUCHAR destination) const {
  if (zoom_ == kNoScaling || zoom_ <= 0) return;
  const SIZE_T pitch = static_cast<SIZE_T>(planeWidth_), chromaPitch = pitch / 2;
  const LONG width = outWidth_ << shift_, height = outHeight_ << shift_;
  SIZE_T luma = static_cast<SIZE_T>(cropY_) * pitch + cropX_;
  ScalePlane(source + luma, destination + luma, pitch, 0, width, height);
  // Both chroma planes, with half the pitch and so half the row offsets.
  const SIZE_T lumaSize = pitch * static_cast<SIZE_T>(planeHeight_);
  const SIZE_T chromaSize = chromaPitch * static_cast<SIZE_T>(planeHeight_ / 2);
  SIZE_T chroma = static_cast<SIZE_T>(cropY_ / 2) * chromaPitch + cropX_ / 2;
  for (SIZE_T plane = 0; plane < 2; ++plane) {
    SIZE_T at = lumaSize + plane * chromaSize + chroma;
    ScalePlane(source + at, destination + at, chromaPitch, 1, width / 2, height / 2);
  }
}
