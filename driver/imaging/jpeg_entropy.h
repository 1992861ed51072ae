// Entropy decoding of the camera's scans: the bit reader and the Huffman decoding tables.
#pragma once
#include "os/os.h"

#include "imaging/jpeg_tables.h"

// Bits of lookahead the first table level resolves in one step.
constexpr LONG kHuffmanFastBits = 10;

// Decoding table derived from a DHT-style table.
struct JpegHuffmanTable {
  // Indexed by the next kHuffmanFastBits bits: (code length << 8) | symbol, 0 for a longer code.
  USHORT fast[1 << kHuffmanFastBits];
  // AC tables: a code and its value bits together when both fit the lookahead:
  // value << 16 | run << 8 | bits used; value 0 marks end of block; 0 when not resolved.
  LONG fastAc[1 << kHuffmanFastBits];
  // Canonical decoding of longer codes: the largest code of each length (-1: none) and the
  // offset from a code to its symbol index.
  LONG maxCode[17];
  LONG valueOffset[17];
  UCHAR symbols[256];
};

// The sign extension of T.81: a value below 2^(s-1) stands for value - (2^s - 1).
constexpr LONG JpegExtend(LONG bits, LONG size) {
  return bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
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
      for (LONG e = code << spare; e < (code + 1) << spare; ++e) {
        t.fast[e] = static_cast<USHORT>((len << 8) | symbol);
        if (!ac) continue;
        LONG run = symbol >> 4, size = symbol & 15;
        if (size == 0) {
          if (run == 0) t.fastAc[e] = len;  // end of block
        } else if (len + size <= kHuffmanFastBits) {
          LONG bits = (e >> (spare - size)) & ((1 << size) - 1);
          t.fastAc[e] = JpegExtend(bits, size) * 65536 + (run << 8) + len + size;
        }
      }
    }
    code <<= 1;
  }
  return t;
}

// Reads the scan as a 64-bit window whose top 16 + count bits are valid, fetching 48 data
// bits (six data bytes, FF 00 standing for FF) at a time. Past the end of the scan it
// supplies zero bits and counts them.
struct JpegBitReader {
  ULONGLONG window;
  LONG count;
  const UCHAR* pos;
  const UCHAR* end;
  LONG padBits;

  ULONGLONG Fetch() {
    if (end - pos >= 8) {
      ULONGLONG x;
      RtlCopyMemory(&x, pos, 8);
      ULONGLONG notFf = ~x & 0xFFFFFFFFFFFFull;  // a zero byte where the data has FF
      if (((notFf - 0x010101010101ull) & ~notFf & 0x808080808080ull) == 0) {
        pos += 6;
        return __builtin_bswap64(x) >> 16;
      }
    }
    ULONGLONG bits = 0;
    for (LONG i = 0; i < 6; ++i) {
      ULONG b = 0;
      if (pos < end) {
        b = *pos++;
        if (b == 0xFF && pos < end && *pos == 0) ++pos;
      } else {
        padBits += 8;
      }
      bits = (bits << 8) | b;
    }
    return bits;
  }

  void Start(const UCHAR* begin, const UCHAR* stop) {
    pos = begin;
    end = stop;
    padBits = 0;
    window = Fetch() << 16;
    count = 32;
  }

  // The next n bits (1..16) without consuming them.
  ULONG Peek(LONG n) const { return static_cast<ULONG>(window >> (64 - n)); }

  void Skip(LONG n) {
    window <<= n;
    if (n < count) {
      count -= n;
      return;
    }
    window |= Fetch() << (n - count);
    count += 48 - n;
  }

  ULONG ReadBits(LONG n) {
    if (n == 0) return 0;
    ULONG v = Peek(n);
    Skip(n);
    return v;
  }

  // Every bit left in the window was supplied past the end of the scan.
  BOOLEAN Exhausted() const { return padBits >= 16 + count; }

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
