// Separable fixed-point 8x8 inverse DCT of the Arai-Agui-Nakajima form on SSE2, eight
// 16-bit lanes at a time. The scale factors are folded into the dequantisation, so the
// inputs are coefficient x quantiser x s(u, v) x 8 and the outputs are 8 x the sample value
// before the level shift.
#pragma once
#include "os/os.h"

#include <emmintrin.h>

namespace jpeg_idct {

// Fraction bits carried beyond the 8 x scale of the outputs: the 16-bit lanes have room for
// them, and they keep the rounding of the fixed-point products below one sample.
constexpr int kExtraBits = 2;

// x * (1 + c / 65536) and x * (2 + c / 65536), exactly as (x * C) >> 16 for the full
// constant C, without leaving 16-bit lanes.
inline __m128i MulOne(__m128i x, short c) {
  return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(c)));
}
inline __m128i MulTwo(__m128i x, short c) {
  return _mm_add_epi16(_mm_add_epi16(x, x), _mm_mulhi_epi16(x, _mm_set1_epi16(c)));
}

// Rows: 7568 (2 cos(pi/8)), 3135 (2 sin(pi/8)) and 5793 (sqrt 2), all times 4096.
struct RowConstants {
  static __m128i Cos(__m128i x) { return MulTwo(x, 7568 * 16 - 131072); }
  static __m128i Sin(__m128i x) { return MulOne(x, 3135 * 16 - 65536); }
  static __m128i Sqrt2(__m128i x) { return MulOne(x, 5793 * 16 - 65536); }
};
// Columns: 121095, 50159 and 92682, the same constants times 65536.
struct ColumnConstants {
  static __m128i Cos(__m128i x) { return MulTwo(x, 121095 - 131072); }
  static __m128i Sin(__m128i x) { return MulOne(x, 50159 - 65536); }
  static __m128i Sqrt2(__m128i x) { return MulOne(x, 92682 - 65536); }
};

// One 1-D transform across the eight registers (inputs by frequency, outputs by position).
template <class K>
inline void Transform(__m128i v[8]) {
  // Even part.
  __m128i t10 = _mm_add_epi16(v[0], v[4]);
  __m128i t11 = _mm_sub_epi16(v[0], v[4]);
  __m128i t13 = _mm_add_epi16(v[2], v[6]);
  __m128i t12 = _mm_sub_epi16(K::Sqrt2(_mm_sub_epi16(v[2], v[6])), t13);
  __m128i e0 = _mm_add_epi16(t10, t13);
  __m128i e3 = _mm_sub_epi16(t10, t13);
  __m128i e1 = _mm_add_epi16(t11, t12);
  __m128i e2 = _mm_sub_epi16(t11, t12);
  // Odd part: a rotation of (z10, z12) by pi/8.
  __m128i z13 = _mm_add_epi16(v[5], v[3]);
  __m128i z10 = _mm_sub_epi16(v[5], v[3]);
  __m128i z11 = _mm_add_epi16(v[1], v[7]);
  __m128i z12 = _mm_sub_epi16(v[1], v[7]);
  __m128i o7 = _mm_add_epi16(z11, z13);
  __m128i o11 = K::Sqrt2(_mm_sub_epi16(z11, z13));
  __m128i o10 = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(K::Cos(z10), K::Sin(z12)));
  __m128i o12 = _mm_sub_epi16(K::Cos(z12), K::Sin(z10));
  __m128i o6 = _mm_sub_epi16(o12, o7);
  __m128i o5 = _mm_sub_epi16(o11, o6);
  __m128i o4 = _mm_add_epi16(o10, o5);
  v[0] = _mm_add_epi16(e0, o7);
  v[7] = _mm_sub_epi16(e0, o7);
  v[1] = _mm_add_epi16(e1, o6);
  v[6] = _mm_sub_epi16(e1, o6);
  v[2] = _mm_add_epi16(e2, o5);
  v[5] = _mm_sub_epi16(e2, o5);
  v[4] = _mm_add_epi16(e3, o4);
  v[3] = _mm_sub_epi16(e3, o4);
}

inline void Transpose(__m128i v[8]) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// The eight output rows of a block stored column by column (entry 8u + v holds horizontal
// frequency u, vertical frequency v). A block whose only coefficient is its DC gives eight
// equal rows of that value.
inline void BlockRows(const SHORT* block, BOOLEAN dcOnly, __m128i rows[8]) {
  if (dcOnly) {
    __m128i dc = _mm_set1_epi16(block[0]);
    for (int i = 0; i < 8; ++i) rows[i] = dc;
    return;
  }
  const __m128i* in = reinterpret_cast<const __m128i*>(block);
  for (int i = 0; i < 8; ++i) rows[i] = _mm_load_si128(in + i);
  Transform<RowConstants>(rows);  // along each row
  Transpose(rows);
  Transform<ColumnConstants>(rows);  // along each column
}

// Samples of a block's row: (x + 1028) >> 3 at the 8 x scale, limited to 0..255 (the level
// shift by 128 with rounding), in the low eight bytes.
inline __m128i PackSamples(__m128i x) {
  const __m128i bias = _mm_set1_epi16(1028 << kExtraBits);
  __m128i v = _mm_srai_epi16(_mm_adds_epi16(x, bias), 3 + kExtraBits);
  return _mm_packus_epi16(v, v);
}

// A luma block: 8 x 8 samples.
inline void TransformLuma(const SHORT* block, BOOLEAN dcOnly, UCHAR* dst, SIZE_T pitch) {
  __m128i rows[8];
  BlockRows(block, dcOnly, rows);
  for (int i = 0; i < 8; ++i)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * pitch), PackSamples(rows[i]));
}

// A chroma block halved vertically: rows 0, 2, 5 and 7, 8 x 4 samples.
inline void TransformChroma(const SHORT* block, BOOLEAN dcOnly, UCHAR* dst, SIZE_T pitch) {
  __m128i rows[8];
  BlockRows(block, dcOnly, rows);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), PackSamples(rows[0]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + pitch), PackSamples(rows[2]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * pitch), PackSamples(rows[5]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * pitch), PackSamples(rows[7]));
}

}  // namespace jpeg_idct
