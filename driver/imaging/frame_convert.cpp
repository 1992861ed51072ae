// Conversion of the work plane to the read's buffer: every 2^shift-th sample from the zoom
// scaler's crop origin, with horizontal mirror and vertical flip, as RGB24 (B, G, R from JPEG
// full-range YCbCr in 9-bit fixed point) or as I420.
#include "imaging/frame_processor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace {

struct PlaneView {
  const UCHAR* luma;
  const UCHAR* cb;
  const UCHAR* cr;
  SIZE_T pitch;        // luma pitch; chroma pitch is half of it
  LONG step;           // 1 << shift
};

PlaneView ViewFrom(const UCHAR* plane, LONG planeWidth, LONG planeHeight, LONG cx, LONG cy, LONG shift) {
  const SIZE_T pitch = static_cast<SIZE_T>(planeWidth);
  const UCHAR* cb = plane + pitch * planeHeight;
  const UCHAR* cr = cb + (pitch / 2) * (planeHeight / 2);
  const SIZE_T chromaOrigin = static_cast<SIZE_T>(cy / 2) * (pitch / 2) + cx / 2;
  return {plane + static_cast<SIZE_T>(cy) * pitch + cx, cb + chromaOrigin, cr + chromaOrigin, pitch,
          static_cast<LONG>(1) << shift};
}

// Pixels the conversion forms at a time in stack buffers.
constexpr LONG kRunPixels = 64;

inline ULONG ClampByte(LONG v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<ULONG>(v); }

// B, G, R in the low three bytes. Each is the 9-bit fixed-point sum 512 Y + t shifted down
// and held to 0..255; as 512 Y is a multiple of 512 that is Y + (t >> 9) held to 0..255.
inline ULONG Pixel(LONG l, LONG cb, LONG cr) {
  const LONG b = cb - 128, r = cr - 128;
  return ClampByte(l + ((907 * b) >> 9)) | ClampByte(l + ((-365 * r - 176 * b) >> 9)) << 8 |
         ClampByte(l + ((717 * r) >> 9)) << 16;
}

#if defined(__SSE2__)
struct Colours {
  __m128i blue, green, red;
};

// Pixel() for 16 pixels and their 8 chroma pairs with SSE2, the same sums in 32 bits (pmaddwd)
// and the same clamping (unsigned saturation): one byte per pixel and colour.
__attribute__((always_inline)) inline Colours ConvertColours(const UCHAR* ys, const UCHAR* cbs, const UCHAR* crs) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i b = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbs)), zero), bias);
  const __m128i r = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(crs)), zero), bias);
  const __m128i rbLow = _mm_unpacklo_epi16(r, b), rbHigh = _mm_unpackhi_epi16(r, b);
  // (r, b) pairs times (r factor, b factor), shifted down by 9: the 8 offsets of one colour.
  auto offsets = [&](short rFactor, short bFactor) {
    const __m128i f = _mm_set_epi16(bFactor, rFactor, bFactor, rFactor, bFactor, rFactor, bFactor, rFactor);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(rbLow, f), 9), _mm_srai_epi32(_mm_madd_epi16(rbHigh, f), 9));
  };
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys));
  const __m128i yLow = _mm_unpacklo_epi8(y, zero), yHigh = _mm_unpackhi_epi8(y, zero);
  // Each offset serves two neighbouring pixels; the sums are clamped to bytes.
  auto colour = [&](__m128i t) {
    return _mm_packus_epi16(_mm_add_epi16(yLow, _mm_unpacklo_epi16(t, t)), _mm_add_epi16(yHigh, _mm_unpackhi_epi16(t, t)));
  };
  return {colour(offsets(0, 907)), colour(offsets(-365, -176)), colour(offsets(717, 0))};
}

// 16 pixels as 48 bytes of B, G, R (reversed when mirrored), with SSE2 shifts and masks.
__attribute__((always_inline)) inline void ConvertSixteen(const UCHAR* ys, const UCHAR* cbs, const UCHAR* crs,
                                                          bool mirror, PUCHAR out) {
  const Colours c = ConvertColours(ys, cbs, crs);
  const __m128i zero = _mm_setzero_si128();
  // B, G, R, 0 per pixel: four pixels a register.
  const __m128i bgLow = _mm_unpacklo_epi8(c.blue, c.green), bgHigh = _mm_unpackhi_epi8(c.blue, c.green);
  const __m128i rLow = _mm_unpacklo_epi8(c.red, zero), rHigh = _mm_unpackhi_epi8(c.red, zero);
  __m128i px[4] = {_mm_unpacklo_epi16(bgLow, rLow), _mm_unpackhi_epi16(bgLow, rLow),
                   _mm_unpacklo_epi16(bgHigh, rHigh), _mm_unpackhi_epi16(bgHigh, rHigh)};
  if (mirror) {
    const __m128i first = px[0], second = px[1];
    px[0] = _mm_shuffle_epi32(px[3], 0x1B);
    px[1] = _mm_shuffle_epi32(px[2], 0x1B);
    px[2] = _mm_shuffle_epi32(second, 0x1B);
    px[3] = _mm_shuffle_epi32(first, 0x1B);
  }
  // Four pixels to 12 bytes: two per 64-bit half, then the halves side by side.
  const __m128i lowPixel = _mm_set1_epi64x(0xFFFFFF), highPixel = _mm_set1_epi64x(0xFFFFFF000000);
  __m128i g[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i q = _mm_or_si128(_mm_and_si128(px[i], lowPixel), _mm_and_si128(_mm_srli_epi64(px[i], 8), highPixel));
    g[i] = _mm_or_si128(_mm_move_epi64(q), _mm_slli_si128(_mm_srli_si128(q, 8), 6));
  }
  PUCHAR const o = out;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(g[0], _mm_slli_si128(g[1], 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_or_si128(_mm_srli_si128(g[1], 4), _mm_slli_si128(g[2], 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_or_si128(_mm_srli_si128(g[2], 8), _mm_slli_si128(g[3], 4)));
}

// pshufb masks placing 16 bytes of one colour into one of the three 16-byte stores of 16
// pixels: byte q of the 48 is colour q % 3 of pixel q / 3 (pixel 15 - q / 3 when mirrored);
// 0x80 clears the bytes of the other colours.
struct PackMasks {
  UCHAR mask[2][3][3][16];  // [mirror][store][colour: B, G, R][byte]
};

constexpr PackMasks MakePackMasks() {
  PackMasks m{};
  for (int mirror = 0; mirror < 2; ++mirror)
    for (int store = 0; store < 3; ++store)
      for (int colour = 0; colour < 3; ++colour)
        for (int t = 0; t < 16; ++t) {
          const int q = 16 * store + t, pixel = mirror ? 15 - q / 3 : q / 3;
          m.mask[mirror][store][colour][t] = static_cast<UCHAR>(q % 3 == colour ? pixel : 0x80);
        }
  return m;
}

constexpr PackMasks kPackMasks = MakePackMasks();

// ConvertSixteen() with the 48 bytes packed by pshufb.
__attribute__((target("ssse3"), always_inline)) inline void ConvertSixteenSsse3(
    const UCHAR* ys, const UCHAR* cbs, const UCHAR* crs, bool mirror, PUCHAR out) {
  const Colours c = ConvertColours(ys, cbs, crs);
  const __m128i* masks = reinterpret_cast<const __m128i*>(kPackMasks.mask[mirror ? 1 : 0]);
  for (int store = 0; store < 3; ++store) {
    const __m128i bytes = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(c.blue, _mm_loadu_si128(masks + 3 * store)),
                     _mm_shuffle_epi8(c.green, _mm_loadu_si128(masks + 3 * store + 1))),
        _mm_shuffle_epi8(c.red, _mm_loadu_si128(masks + 3 * store + 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * store), bytes);
  }
}

// The first n - n % 16 pixels of a run, sixteen at a time (placed as ConvertRun() places
// them); returns how many.
LONG ConvertSixteens(const UCHAR* ys, const UCHAR* cbs, const UCHAR* crs, LONG n, bool mirror, PUCHAR out) {
  LONG done = 0;
  for (; done + 16 <= n; done += 16)
    ConvertSixteen(ys + done, cbs + done / 2, crs + done / 2, mirror, out + 3 * (mirror ? n - done - 16 : done));
  return done;
}

__attribute__((target("ssse3"))) LONG ConvertSixteensSsse3(const UCHAR* ys, const UCHAR* cbs, const UCHAR* crs,
                                                           LONG n, bool mirror, PUCHAR out) {
  LONG done = 0;
  for (; done + 16 <= n; done += 16)
    ConvertSixteenSsse3(ys + done, cbs + done / 2, crs + done / 2, mirror, out + 3 * (mirror ? n - done - 16 : done));
  return done;
}
#endif

// B, G, R of pixels x to x + n - 1 of a row (x even; n at most kRunPixels with a sampling
// step) to out, reversed when mirrored.
void ConvertRun(const UCHAR* luma, const UCHAR* cb, const UCHAR* cr, LONG step, LONG x, LONG n,
                bool mirror, SimdLevel simd, PUCHAR out) {
  const UCHAR* ys = luma + x;
  const UCHAR* cbs = cb + x / 2;
  const UCHAR* crs = cr + x / 2;
  const LONG pairs = (n + 1) / 2;
  UCHAR gathered[2 * kRunPixels];
  if (step != 1) {  // every step-th sample, side by side
    for (LONG i = 0; i < n; ++i) gathered[i] = luma[step * (x + i)];
    for (LONG k = 0; k < pairs; ++k) {
      gathered[kRunPixels + k] = cb[step * (x / 2 + k)];
      gathered[kRunPixels * 3 / 2 + k] = cr[step * (x / 2 + k)];
    }
    ys = gathered;
    cbs = gathered + kRunPixels;
    crs = gathered + kRunPixels * 3 / 2;
  }
  LONG done = 0;
#if defined(__SSE2__)
  done = simd == kSimdSsse3 ? ConvertSixteensSsse3(ys, cbs, crs, n, mirror, out)
                            : ConvertSixteens(ys, cbs, crs, n, mirror, out);
#else
  (void)simd;
#endif
  for (LONG i = done; i < n; ++i) {
    const ULONG pixel = Pixel(ys[i], cbs[i / 2], crs[i / 2]);
    RtlCopyMemory(out + 3 * (mirror ? n - 1 - i : i), &pixel, 3);
  }
}

}  // namespace

void FrameProcessor::ConvertToRgb24(const UCHAR* plane) const {
  const LONG width = zoom_->OutWidth(), height = zoom_->OutHeight();
  const PlaneView v = ViewFrom(plane, geometry_.planeWidth, geometry_.planeHeight, zoom_->CropX(),
                               zoom_->CropY(), zoom_->Shift());
  const SIZE_T chromaPitch = v.pitch / 2;
  const SIZE_T rowBytes = static_cast<SIZE_T>(width) * 3;
  const LONG run = v.step == 1 ? width : kRunPixels;  // only a gathered run is held on the stack
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = flip_ != 0 ? height - 1 - y : y;
    const UCHAR* luma = v.luma + static_cast<SIZE_T>(v.step) * sy * v.pitch;
    const SIZE_T chromaRow = static_cast<SIZE_T>(v.step) * (sy / 2) * chromaPitch;
    PUCHAR out = output_ + static_cast<SIZE_T>(y) * rowBytes;
    // Pixel x of the row goes to column width - 1 - x when mirrored: a run of pixels becomes a
    // reversed run ending where the plain one begins. Without a sampling step the row is one run.
    for (LONG x = 0; x < width; x += run) {
      const LONG n = width - x < run ? width - x : run;
      ConvertRun(luma, v.cb + chromaRow, v.cr + chromaRow, v.step, x, n, mirror_ != 0, simd_,
                 out + 3 * static_cast<SIZE_T>(mirror_ != 0 ? width - x - n : x));
    }
  }
}

void FrameProcessor::ConvertToI420(const UCHAR* plane) const {
  const LONG width = zoom_->OutWidth(), height = zoom_->OutHeight();
  const PlaneView v = ViewFrom(plane, geometry_.planeWidth, geometry_.planeHeight, zoom_->CropX(),
                               zoom_->CropY(), zoom_->Shift());
  PUCHAR out = output_;
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = flip_ != 0 ? height - 1 - y : y;
    const UCHAR* luma = v.luma + static_cast<SIZE_T>(v.step) * sy * v.pitch;
    for (LONG x = 0; x < width; ++x) *out++ = luma[v.step * (mirror_ != 0 ? width - 1 - x : x)];
  }
  const LONG cw = width / 2, ch = height / 2;
  const SIZE_T chromaPitch = v.pitch / 2;
  const UCHAR* const planes[2] = {v.cb, v.cr};
  for (const UCHAR* chroma : planes) {
    for (LONG y = 0; y < ch; ++y) {
      const LONG sy = flip_ != 0 ? ch - 1 - y : y;
      const UCHAR* row = chroma + static_cast<SIZE_T>(v.step) * sy * chromaPitch;
      for (LONG x = 0; x < cw; ++x) *out++ = row[v.step * (mirror_ != 0 ? cw - 1 - x : x)];
    }
  }
}
