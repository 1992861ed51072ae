// Separable fixed-point 8x8 inverse DCT of the Arai-Agui-Nakajima form on SSE2: the row pass
// in 32-bit lanes, the column pass in 16-bit lanes. The scale factors are folded into the
// dequantisation entries (quantiser x s(u, v) x 512); the outputs are 8 x the sample value
// before the level shift, plus the bias of the level shift and rounding.
#pragma once
#include "os/os.h"

#include <emmintrin.h>

namespace jpeg_idct {

// The transform's pieces are inlined whole into the MCU loop so that the 8x8 block stays in
// registers; both compilers of the driver honour the attribute.
#define JPEG_IDCT_INLINE inline __attribute__((always_inline))

// x * (1 + c / 65536) and x * (2 + c / 65536), exactly as (x * C) >> 16 for the full
// constant C, without leaving 16-bit lanes.
inline __m128i MulOne(__m128i x, short c) {
  return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(c)));
}
inline __m128i MulTwo(__m128i x, short c) {
  return _mm_add_epi16(_mm_add_epi16(x, x), _mm_mulhi_epi16(x, _mm_set1_epi16(c)));
}

// Columns: 121095 (2 cos(pi/8)), 50159 (2 sin(pi/8)) and 92682 (sqrt 2), all times 65536.
struct ColumnConstants {
  static __m128i Cos(__m128i x) { return MulTwo(x, 121095 - 131072); }
  static __m128i Sin(__m128i x) { return MulOne(x, 50159 - 65536); }
  static __m128i Sqrt2(__m128i x) { return MulOne(x, 92682 - 65536); }
};

// One 1-D transform across the eight registers (inputs by frequency, outputs by position).
template <class K>
JPEG_IDCT_INLINE void Transform(__m128i v[8]) {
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

JPEG_IDCT_INLINE void Transpose(__m128i v[8]) {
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

// Rows 0..3 of the transposed block from the row pass's outputs of the upper rows (a[x]:
// column x, rows 0..3 in 32-bit lanes).
JPEG_IDCT_INLINE void TransposeUpper(const __m128i a[8], __m128i rows[4]) {
  __m128i p0 = _mm_packs_epi32(a[0], a[1]), p1 = _mm_packs_epi32(a[2], a[3]);
  __m128i p2 = _mm_packs_epi32(a[4], a[5]), p3 = _mm_packs_epi32(a[6], a[7]);
  __m128i u0 = _mm_unpacklo_epi16(p0, p1), u1 = _mm_unpackhi_epi16(p0, p1);
  __m128i u2 = _mm_unpacklo_epi16(p2, p3), u3 = _mm_unpackhi_epi16(p2, p3);
  __m128i w0 = _mm_unpacklo_epi16(u0, u1), w1 = _mm_unpackhi_epi16(u0, u1);
  __m128i w2 = _mm_unpacklo_epi16(u2, u3), w3 = _mm_unpackhi_epi16(u2, u3);
  rows[0] = _mm_unpacklo_epi64(w0, w2);
  rows[1] = _mm_unpackhi_epi64(w0, w2);
  rows[2] = _mm_unpacklo_epi64(w1, w3);
  rows[3] = _mm_unpackhi_epi64(w1, w3);
}

// The row pass in 32-bit lanes, four rows at a time, bit for bit the scalar arithmetic:
// products of a coefficient and its dequantisation entry; sums that are not multiplied
// scaled by 1/64; terms that are multiplied shifted right by 2, times a constant of 4096
// scale, shifted right by 16.
struct RowPass {
  // (w * k) >> 16 for any 32-bit w and 0 <= k < 32768: the signed high half times k plus the
  // unsigned low half times k, shifted.
  JPEG_IDCT_INLINE static __m128i Mul(__m128i w, int k) {
    return _mm_add_epi32(_mm_madd_epi16(w, _mm_set1_epi32(k << 16)),
                         _mm_mulhi_epu16(w, _mm_set1_epi32(k)));
  }
  static __m128i Quarter(__m128i x) { return _mm_srai_epi32(x, 2); }
  static __m128i Plain(__m128i sum) { return _mm_srai_epi32(sum, 6); }

  // The row pass of four rows from its eight sums of two products (coefficient times
  // dequantisation entry): columns 0 and 4, 2 and 6, 5 and 3, 1 and 7, each added and
  // subtracted. out: the eight outputs per row, one register per output column.
  JPEG_IDCT_INLINE static void Transform(const __m128i sum[8], __m128i out[8]) {
    constexpr int kCos = 7568, kSin = 3135, kSqrt2 = 5793;
    __m128i t10 = Plain(sum[0]);
    __m128i t11 = Plain(sum[1]);
    __m128i t13 = Plain(sum[2]);
    __m128i t12 = _mm_sub_epi32(Mul(Quarter(sum[3]), kSqrt2), t13);
    __m128i e0 = _mm_add_epi32(t10, t13), e3 = _mm_sub_epi32(t10, t13);
    __m128i e1 = _mm_add_epi32(t11, t12), e2 = _mm_sub_epi32(t11, t12);
    __m128i z13 = sum[4], z10 = Quarter(sum[5]);
    __m128i z11 = sum[6], z12 = Quarter(sum[7]);
    __m128i o7 = Plain(_mm_add_epi32(z11, z13));
    __m128i o11 = Mul(Quarter(_mm_sub_epi32(z11, z13)), kSqrt2);
    __m128i o10 = _mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(Mul(z10, kCos), Mul(z12, kSin)));
    __m128i o12 = _mm_sub_epi32(Mul(z12, kCos), Mul(z10, kSin));
    __m128i o6 = _mm_sub_epi32(o12, o7);
    __m128i o5 = _mm_sub_epi32(o11, o6);
    __m128i o4 = _mm_add_epi32(o10, o5);
    out[0] = _mm_add_epi32(e0, o7);
    out[7] = _mm_sub_epi32(e0, o7);
    out[1] = _mm_add_epi32(e1, o6);
    out[6] = _mm_sub_epi32(e1, o6);
    out[2] = _mm_add_epi32(e2, o5);
    out[5] = _mm_sub_epi32(e2, o5);
    out[4] = _mm_add_epi32(e3, o4);
    out[3] = _mm_sub_epi32(e3, o4);
  }
};

// Added to the transform's outputs (8 x the sample value): the level shift by 128 with the
// rounding of the final division by 8.
constexpr SHORT kSampleBias = 1028;

// Zig-zag indices 0..9 lie in rows 0..3: a block that ends there has nothing in rows 4..7.
constexpr LONG kLastInUpperRows = 9;

// Dequantisation entries as the row pass takes them: for each half of the rows (0..3, 4..7)
// and each column pair (0 4, 2 6, 5 3, 1 7), the two entries of every row side by side, once
// as they are and once with the second negated, so that one multiply-add forms the sum and
// one the difference of two dequantised coefficients.
struct PairedDequant {
  alignas(16) SHORT entries[2][8][8];  // [half][pair * 2 + negated][row * 2 + which]
};
constexpr int kPairColumns[4][2] = {{0, 4}, {2, 6}, {5, 3}, {1, 7}};

// dq: 64 entries stored column by column (8 c + r).
inline void PairDequant(const SHORT* dq, PairedDequant* out) {
  for (int h = 0; h < 2; ++h)
    for (int p = 0; p < 4; ++p)
      for (int neg = 0; neg < 2; ++neg)
        for (int r = 0; r < 4; ++r) {
          SHORT a = dq[kPairColumns[p][0] * 8 + h * 4 + r];
          SHORT b = dq[kPairColumns[p][1] * 8 + h * 4 + r];
          out->entries[h][p * 2 + neg][r * 2] = a;
          out->entries[h][p * 2 + neg][r * 2 + 1] = static_cast<SHORT>(neg ? -b : b);
        }
}

// The eight sums of one half of the rows.
JPEG_IDCT_INLINE void RowSums(const __m128i* columns, const PairedDequant& dq, int half, __m128i sum[8]) {
  const __m128i* q = reinterpret_cast<const __m128i*>(dq.entries[half]);
  #pragma GCC unroll 8
  for (int p = 0; p < 4; ++p) {
    __m128i a = columns[kPairColumns[p][0]], b = columns[kPairColumns[p][1]];
    __m128i pair = half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    sum[p * 2] = _mm_madd_epi16(pair, _mm_load_si128(q + p * 2));
    sum[p * 2 + 1] = _mm_madd_epi16(pair, _mm_load_si128(q + p * 2 + 1));
  }
}

// Whether any coefficient lies in rows 4..7 (the high halves of the column registers).
JPEG_IDCT_INLINE BOOLEAN HasLowerRows(const __m128i columns[8]) {
  __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(columns[0], columns[1]),
                                          _mm_or_si128(columns[2], columns[3])),
                             _mm_or_si128(_mm_or_si128(columns[4], columns[5]),
                                          _mm_or_si128(columns[6], columns[7])));
  any = _mm_cmpeq_epi16(_mm_srli_si128(any, 8), _mm_setzero_si128());
  return (_mm_movemask_epi8(any) & 0xFF) != 0xFF;
}

// The column pass of the transposed block, with the sample bias, which reaches every output
// unmultiplied through the DC term.
JPEG_IDCT_INLINE void ColumnPass(__m128i rows[8]) {
  rows[0] = _mm_add_epi16(rows[0], _mm_set1_epi16(kSampleBias));
  Transform<ColumnConstants>(rows);
}

// The eight output rows of a block of raw coefficients stored column by column (entry
// 8 c + r holds row r, column c of the natural order), leaving the block clear. last is the
// block's last zig-zag index: 0 when only the DC is present, which gives 64 equal values
// (DC x entry) >> 6.
JPEG_IDCT_INLINE void BlockRows(SHORT* block, const PairedDequant& dq, LONG last, __m128i rows[8]) {
  if (last == 0) {
    LONG dc = ((static_cast<LONG>(block[0]) * dq.entries[0][0][0]) >> 6) + kSampleBias;
    block[0] = 0;
    dc = dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc;
    __m128i v = _mm_set1_epi16(static_cast<SHORT>(dc));
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) rows[i] = v;
    return;
  }
  __m128i* in = reinterpret_cast<__m128i*>(block);
  __m128i columns[8];
  #pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) {
    columns[c] = _mm_load_si128(in + c);
    _mm_store_si128(in + c, _mm_setzero_si128());
  }
  __m128i sum[8], a[8], b[8];
  RowSums(columns, dq, 0, sum);
  RowPass::Transform(sum, a);
  if (last > kLastInUpperRows && HasLowerRows(columns)) {
    RowSums(columns, dq, 1, sum);
    RowPass::Transform(sum, b);
    #pragma GCC unroll 8
    for (int x = 0; x < 8; ++x) rows[x] = _mm_packs_epi32(a[x], b[x]);  // column x, rows 0..7
    Transpose(rows);
    ColumnPass(rows);
  } else {
    // Rows 4..7 are zero: the transpose of the upper rows alone, and a column pass of its
    // own, which the compiler reduces for the zero inputs.
    TransposeUpper(a, rows);
    #pragma GCC unroll 4
    for (int i = 4; i < 8; ++i) rows[i] = _mm_setzero_si128();
    ColumnPass(rows);
  }
}

// Samples of two rows of biased outputs b = x + 1028: b >> 3 clamped to 0..255, which is 0
// for x below -1024, 255 above 1016, else (x + 1028) >> 3; the first row in the low eight
// bytes.
JPEG_IDCT_INLINE __m128i PackSamples(__m128i a, __m128i b) {
  return _mm_packus_epi16(_mm_srai_epi16(a, 3), _mm_srai_epi16(b, 3));
}
JPEG_IDCT_INLINE void StoreRows(__m128i samples, UCHAR* first, UCHAR* second) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), samples);
  _mm_storeh_pd(reinterpret_cast<double*>(second), _mm_castsi128_pd(samples));
}

// A luma block: 8 x 8 samples.
JPEG_IDCT_INLINE void TransformLuma(SHORT* block, const PairedDequant& dq, LONG last, UCHAR* dst,
                          SIZE_T pitch) {
  __m128i rows[8];
  BlockRows(block, dq, last, rows);
  #pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2)
    StoreRows(PackSamples(rows[i], rows[i + 1]), dst + i * pitch, dst + (i + 1) * pitch);
}

// A chroma block halved vertically: rows 0, 2, 5 and 7, 8 x 4 samples.
JPEG_IDCT_INLINE void TransformChroma(SHORT* block, const PairedDequant& dq, LONG last, UCHAR* dst,
                            SIZE_T pitch) {
  __m128i rows[8];
  BlockRows(block, dq, last, rows);
  StoreRows(PackSamples(rows[0], rows[2]), dst, dst + pitch);
  StoreRows(PackSamples(rows[5], rows[7]), dst + 2 * pitch, dst + 3 * pitch);
}

#undef JPEG_IDCT_INLINE

}  // namespace jpeg_idct
