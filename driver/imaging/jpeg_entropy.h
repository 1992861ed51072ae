// Entropy decoding of the camera's scans: the bit reader and the Huffman decoding tables.
#pragma once
#include "os/os.h"

#include <emmintrin.h>

#include "imaging/jpeg_tables.h"

// Bits of lookahead the first table level resolves in one step.
constexpr LONG kHuffmanFastBits = 10;
// The run an end-of-block code stands for in the AC tables: it carries the coefficient index
// past every real one, so the block loop ends on its index alone.
constexpr LONG kEndOfBlockRun = 128;

// One entry of fastAc: up to two run/size codes with their value bits. used: bits of both
// (0: the first code and its value do not fit the lookahead); advance: how far each code
// moves the coefficient index (its run plus one; an end of block kEndOfBlockRun + 1; 0 for
// no second code); the second value repeats the first when there is no second code, so that
// its store writes the same value to the same place. Each field is one load.
// An entry with used 0 whose code fits the lookahead but whose value bits do not holds the
// code's length in codeLength, its advance in advance1 and its size in advance2; codeLength
// 0 leaves the code to the full decode (longer than the lookahead, or sixteen zeros).
struct JpegAcStep {
  SHORT value1, value2;
  UCHAR used, advance1, advance2, codeLength;
};

// Decoding table derived from a DHT-style table.
struct JpegHuffmanTable {
  // Indexed by the next kHuffmanFastBits bits: (code length << 8) | symbol, 0 for a longer code.
  USHORT fast[1 << kHuffmanFastBits];
  // AC tables: the one or two codes the next kHuffmanFastBits bits start with.
  JpegAcStep fastAc[1 << kHuffmanFastBits];
  // Canonical decoding of longer codes: the largest code of each length (-1: none) and the
  // offset from a code to its symbol index.
  LONG maxCode[17];
  LONG valueOffset[17];
  UCHAR symbols[256];
};

// The sign extension of T.81: a value below 2^(s-1) stands for value - (2^s - 1); size 0
// gives 0. Without a branch: the sign of bits - 2^(s-1) selects the correction.
constexpr LONG JpegExtend(LONG bits, LONG size) {
  const LONG below = (bits - ((1 << size) >> 1)) >> 31;  // -1 when bits < 2^(s-1), else 0
  return bits + (below & (1 - (1 << size)));
}

// A code of the table that the lookahead bits `bits` (kHuffmanFastBits of them, the first
// `avail` valid) start with, resolved with its value bits: FALSE when the code and its value
// do not fit in `avail` bits, or the code is a run of sixteen zeros (left to the full decode).
struct JpegAcCode {
  LONG used, advance, value;
};
constexpr BOOLEAN ResolveAcCode(const USHORT* fast, LONG bits, LONG avail, JpegAcCode* out) {
  const LONG f = fast[bits & ((1 << kHuffmanFastBits) - 1)];
  const LONG len = f >> 8, run = (f >> 4) & 15, size = f & 15;
  if (!f || len + size > avail) return FALSE;
  if (size == 0) {
    if (run != 0) return FALSE;  // a run of sixteen zeros
    *out = {len, kEndOfBlockRun + 1, 0};
    return TRUE;
  }
  const LONG shift = kHuffmanFastBits - len - size;
  *out = {len + size, run + 1, JpegExtend((bits >> shift) & ((1 << size) - 1), size)};
  return TRUE;
}

constexpr JpegHuffmanTable BuildHuffmanTable(const JpegHuffmanSpec& spec, BOOLEAN ac) {
  JpegHuffmanTable t{};
  LONG code = 0, index = 0;
  for (LONG len = 1; len <= 16; ++len) {
    LONG count = spec.counts[len - 1];
    t.maxCode[len] = count ? code + count - 1 : -1;
    t.valueOffset[len] = index - code;
    for (LONG i = 0; i < count; ++i, ++code, ++index) {
      UCHAR symbol = spec.symbols[index];
      t.symbols[index] = symbol;
      if (len > kHuffmanFastBits) continue;
      LONG spare = kHuffmanFastBits - len;
      for (LONG e = code << spare; e < (code + 1) << spare; ++e)
        t.fast[e] = static_cast<USHORT>((len << 8) | symbol);
    }
    code <<= 1;
  }
  if (!ac) return t;
  for (LONG e = 0; e < (1 << kHuffmanFastBits); ++e) {
    JpegAcCode first{}, second{};
    JpegAcStep& step = t.fastAc[e];
    if (!ResolveAcCode(t.fast, e, kHuffmanFastBits, &first)) {
      const LONG f = t.fast[e];
      if (f & 15) {
        step.codeLength = static_cast<UCHAR>(f >> 8);
        step.advance1 = static_cast<UCHAR>(((f >> 4) & 15) + 1);
        step.advance2 = static_cast<UCHAR>(f & 15);
      }
      continue;
    }
    // No second code after an end of block: its bits belong to the next block.
    step.used = static_cast<UCHAR>(first.used);
    step.advance1 = static_cast<UCHAR>(first.advance);
    step.value1 = step.value2 = static_cast<SHORT>(first.value);
    if (first.advance != kEndOfBlockRun + 1 &&
        ResolveAcCode(t.fast, e << first.used, kHuffmanFastBits - first.used, &second)) {
      step.used = static_cast<UCHAR>(first.used + second.used);
      step.advance2 = static_cast<UCHAR>(second.advance);
      step.value2 = static_cast<SHORT>(second.value);
    }
  }
  return t;
}

// Destuffed scan bytes the reader works from: the scan is copied ahead of the reader in
// chunks with every FF 00 pair turned into one data byte FF, so the reader itself never looks
// for stuffing. Past the end of the scan come zero bytes.
constexpr LONG kScanChunkBytes = 4096;
// More than one MCU can take (four blocks of at most 1660 bits each) plus the reader's
// 8-byte loads: before each MCU at least this much lies ahead of the reader.
constexpr LONG kMcuMaxBytes = 1024;
// Room behind the chunk for 16-byte stores and the reader's 8-byte loads.
constexpr LONG kScanChunkSlack = 32;

// Reads the scan as a 64-bit window whose top `count` bits are valid, the bits below them
// zero or already the stream's next bits. Refill tops the window up to at least 56 bits
// without a branch from `next`, the eight bytes at `pos` loaded one refill ahead, so the
// load is off the path from one code to the next. Between refills pos * 8 stays the stream
// position of the bit just below the valid ones.
struct JpegBitReader {
  ULONGLONG window;
  LONG count;
  const UCHAR* pos;  // next destuffed byte not yet in the window
  ULONGLONG next;    // the eight bytes at pos, first byte at the top

  // Where the destuffed bytes come from and where they are kept.
  const UCHAR* src;
  const UCHAR* srcEnd;
  UCHAR* chunk;            // kScanChunkBytes + kScanChunkSlack bytes
  UCHAR* chunkEnd;         // end of the bytes destuffed so far
  const UCHAR* dataEnd;    // where the zero bytes past the scan begin; null before that

  void Start(const UCHAR* begin, const UCHAR* stop, UCHAR* buffer) {
    src = begin;
    srcEnd = stop;
    chunk = chunkEnd = buffer;
    dataEnd = nullptr;
    pos = buffer;
    Replenish();
    window = 0;
    count = 0;
    Refill();
    Refill();
  }

  // Moves the bytes not yet read to the front of the chunk and destuffs more behind them.
  void Replenish() {
    const LONG keep = static_cast<LONG>(chunkEnd - pos);
    if (dataEnd) dataEnd -= pos - chunk;
    RtlMoveMemory(chunk, pos, keep);
    pos = chunk;
    UCHAR* out = chunk + keep;
    UCHAR* const full = chunk + kScanChunkBytes;
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    while (out < full) {
      if (src >= srcEnd) {
        if (!dataEnd) dataEnd = out;
        RtlZeroMemory(out, full + kScanChunkSlack - out);
        out = full;
        break;
      }
      if (srcEnd - src >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        ULONG ffs = static_cast<ULONG>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ff)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        if (!ffs) {
          src += 16;
          out += 16;
          continue;
        }
        // Up to and including the first FF as they stand; then the FF's stuffed zero.
        const LONG n = static_cast<LONG>(__builtin_ctz(ffs)) + 1;
        src += n;
        out += n;
      } else {
        *out++ = *src++;
        if (out[-1] != 0xFF) continue;
      }
      if (src < srcEnd && *src == 0) ++src;
    }
    chunkEnd = out;
    Load();
  }

  // Before each MCU: enough destuffed bytes ahead for the whole MCU.
  void Ensure() {
    if (chunkEnd - pos < kMcuMaxBytes) Replenish();
  }

  void Load() {
    ULONGLONG x;
    RtlCopyMemory(&x, pos, 8);
    next = __builtin_bswap64(x);
  }

  void Refill() {
    window |= next >> count;
    pos += (63 - count) >> 3;
    count |= 56;
    Load();
  }

  // The next n bits (1..16) without consuming them.
  ULONG Peek(LONG n) const { return static_cast<ULONG>(window >> (64 - n)); }

  void Skip(LONG n) {
    window <<= n;
    count -= n;
  }

  // n from 1 to 16 bits, at most the valid bits.
  ULONG ReadBits(LONG n) {
    ULONG v = Peek(n);
    Skip(n);
    return v;
  }

  // The reader has taken bits from past the end of the scan.
  BOOLEAN Exhausted() const { return dataEnd && (pos - dataEnd) * 8 > count; }

  LONG DecodeSymbol(const JpegHuffmanTable& t) {
    ULONG peek = Peek(16);
    ULONG e = t.fast[peek >> (16 - kHuffmanFastBits)];
    if (e) {
      Skip(static_cast<LONG>(e >> 8));
      return static_cast<LONG>(e & 0xFF);
    }
    for (LONG len = kHuffmanFastBits + 1; len <= 16; ++len) {
      LONG code = static_cast<LONG>(peek >> (16 - len));
      if (code <= t.maxCode[len]) {
        Skip(len);
        return t.symbols[code + t.valueOffset[len]];
      }
    }
    Skip(16);  // not a code of the table (corrupt data): read as symbol 0
    return 0;
  }
};
