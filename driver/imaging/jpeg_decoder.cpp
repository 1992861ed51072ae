// The camera's scan decoder: geometry, tables, the JPEG header and the MCU loop.
#include "imaging/jpeg_decoder.h"

#include "imaging/jpeg_entropy.h"
#include "imaging/jpeg_idct.h"
#include "imaging/jpeg_tables.h"

namespace {

constexpr JpegHuffmanTable kDcLumaTable = BuildHuffmanTable(kJpegDcLuma, FALSE);
constexpr JpegHuffmanTable kDcChromaTable = BuildHuffmanTable(kJpegDcChroma, FALSE);
constexpr JpegHuffmanTable kAcLumaTable = BuildHuffmanTable(kJpegAcLuma, TRUE);
constexpr JpegHuffmanTable kAcChromaTable = BuildHuffmanTable(kJpegAcChroma, TRUE);

// Where the coefficient just before index k (zig-zag k - 1) is stored in a block:
// column-major (8u + v), the order in which the transform loads it. The decoder advances k
// past a coefficient and then stores it. Runs that land past the last coefficient (an error
// the block's end reports) and ends of block store into a spare entry behind the block.
struct StoreOrder {
  UCHAR index[256];
};
constexpr StoreOrder BuildStoreOrder() {
  StoreOrder s{};
  for (LONG k = 0; k < 256; ++k) s.index[k] = 64;
  for (LONG k = 1; k <= 64; ++k) {
    LONG n = kJpegZigZagToNatural[k - 1];
    s.index[k] = static_cast<UCHAR>((n % 8) * 8 + n / 8);
  }
  return s;
}
constexpr StoreOrder kStoreOrder = BuildStoreOrder();

// The 589-byte header: SOI, SOF0 (640x480, Y 2x1 with table 0, Cb and Cr 1x1 with table 1),
// DQT with the Annex K tables, DHT with the four Annex K tables, SOS.
constexpr LONG kHeaderHeightOffset = 7;
constexpr LONG kHeaderWidthOffset = 9;
constexpr LONG kHeaderLumaOffset = 26;
constexpr LONG kHeaderChromaOffset = 91;

struct HeaderTemplate {
  UCHAR bytes[kJpegHeaderSize];
};

constexpr LONG PutHuffman(HeaderTemplate& h, LONG at, UCHAR classAndId, const JpegHuffmanSpec& s) {
  h.bytes[at++] = classAndId;
  for (LONG i = 0; i < 16; ++i) h.bytes[at++] = s.counts[i];
  for (LONG i = 0; i < s.symbolCount; ++i) h.bytes[at++] = s.symbols[i];
  return at;
}

constexpr HeaderTemplate BuildHeaderTemplate() {
  HeaderTemplate h{};
  const UCHAR start[] = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 480 >> 8, 480 & 0xFF, 640 >> 8,
                         640 & 0xFF, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1,
                         0xFF, 0xDB, 0, 132};
  LONG at = 0;
  for (UCHAR b : start) h.bytes[at++] = b;
  h.bytes[at++] = 0x00;
  for (LONG k = 0; k < 64; ++k) h.bytes[at++] = kJpegLumaQuantNatural[kJpegZigZagToNatural[k]];
  h.bytes[at++] = 0x01;
  for (LONG k = 0; k < 64; ++k) h.bytes[at++] = kJpegChromaQuantNatural[kJpegZigZagToNatural[k]];
  const UCHAR dht[] = {0xFF, 0xC4, 418 >> 8, 418 & 0xFF};
  for (UCHAR b : dht) h.bytes[at++] = b;
  at = PutHuffman(h, at, 0x00, kJpegDcLuma);
  at = PutHuffman(h, at, 0x01, kJpegDcChroma);
  at = PutHuffman(h, at, 0x10, kJpegAcLuma);
  at = PutHuffman(h, at, 0x11, kJpegAcChroma);
  const UCHAR sos[] = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0x00, 0x00, 0x00};
  for (UCHAR b : sos) h.bytes[at++] = b;
  return h;
}
constexpr HeaderTemplate kHeaderTemplate = BuildHeaderTemplate();
static_assert(kHeaderTemplate.bytes[575] == 0xFF && kHeaderTemplate.bytes[576] == 0xDA,
              "the header's SOS segment starts at offset 575");

// c(0) = sqrt(2) / 4 and c(k) = cos(k pi / 16) / 2.
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kCosines[8] = {0.0,
                                0.9807852804032304,
                                0.9238795325112867,
                                0.8314696123025452,
                                0.7071067811865476,
                                0.5555702330196023,
                                0.38268343236508984,
                                0.19509032201612833};

// Coefficient index a run of zeros past the 64th coefficient leaves behind: above 64, below
// any index an end of block leaves.
constexpr LONG kRunPastEnd = 100;

// One AC run/size code and its value bits by the full table (at most 26 bits, which the
// caller has in the window): stores the coefficient at k + run and leaves k just past it. An
// end of block leaves k at its index plus kEndOfBlockRun + 1, a run that lands past the 64th
// coefficient leaves k from 65 to 79 (storing into a spare entry), a run of sixteen zeros
// beyond index 48 leaves kRunPastEnd.
template <BOOLEAN kStore>
inline void DecodeAcCode(JpegBitReader& br, const JpegHuffmanTable& ac, LONG& k, SHORT* block) {
  LONG symbol = br.DecodeSymbol(ac);
  LONG run = symbol >> 4, size = symbol & 15;
  if (size == 0) {
    if (run == 15)
      k = k > 48 ? kRunPastEnd : k + 16;
    else
      k += kEndOfBlockRun + 1;
    return;
  }
  k += run + 1;
  LONG value = JpegExtend(static_cast<LONG>(br.ReadBits(size)), size);
  if (kStore) block[kStoreOrder.index[k]] = static_cast<SHORT>(value);
}

// Where the block's last step began, for the rare end that a step of two codes overshoots.
struct StepStart {
  ULONGLONG window;
  LONG count, k;
};

// One step of the AC decode: the one or two codes of a lookahead entry (at most 10 bits),
// or one code by the full table (at most 26 bits), each coefficient stored and k left just
// past it as DecodeAcCode leaves it. The second code of an entry is taken even when the first
// filled or passed the 64th coefficient; the block's end finds such a step by its index and
// decodes it again code by code.
template <BOOLEAN kStore>
__attribute__((always_inline)) inline void DecodeAc(JpegBitReader& br, const JpegHuffmanTable& ac,
                                                    LONG& k, SHORT* block, StepStart& start) {
  start = {br.window, br.count, k};
  const JpegAcStep& e = ac.fastAc[br.Peek(kHuffmanFastBits)];
  const LONG used = e.used;
  if (__builtin_expect(used == 0, 0)) {
    // A long code: a refill first, which leaves enough for it and three more short steps.
    br.Refill();
    start = {br.window, br.count, k};
    const LONG length = e.codeLength;
    if (length) {
      // A code within the lookahead with more value bits than it leaves (at most 25 bits).
      const LONG size = e.advance2;
      const LONG bits = static_cast<LONG>(((br.window << length) >> 1) >> (63 - size));
      br.Skip(length + size);
      k += e.advance1;
      if (kStore) block[kStoreOrder.index[k]] = static_cast<SHORT>(JpegExtend(bits, size));
      return;
    }
    DecodeAcCode<kStore>(br, ac, k, block);
    return;
  }
  k += e.advance1;
  if (kStore) block[kStoreOrder.index[k]] = e.value1;
  br.Skip(used);
  k += e.advance2;
  if (kStore) block[kStoreOrder.index[k]] = e.value2;
}

// Decodes one block: the DC difference and the AC run/size codes, stored as they are in
// transform order (or only read, for a block that is not transformed). Returns the last
// zig-zag index written (0 when only the DC is present; after a run of sixteen zeros possibly
// higher), or -1 when a run passes the 64th coefficient.
template <BOOLEAN kStore>
__attribute__((always_inline)) inline LONG DecodeBlock(JpegBitReader& br,
                                                       const JpegHuffmanTable& dc,
                                                       const JpegHuffmanTable& ac,
                                                       LONG& prediction, SHORT* block) {
  br.Refill();
  // The DC code and its value bits leave the window in one shift; the value bits without a
  // branch on the size (none for size 0). Every DC code but one fits the lookahead: the
  // chroma code for size 11 (a difference beyond +-1023), which takes the full decode.
  LONG size;
  LONG bits;
  const ULONG entry = dc.fast[br.Peek(kHuffmanFastBits)];
  if (__builtin_expect(entry != 0, 1)) {
    const LONG len = static_cast<LONG>(entry >> 8);
    size = static_cast<LONG>(entry & 0xFF);
    bits = static_cast<LONG>(((br.window << len) >> 1) >> (63 - size));
    br.Skip(len + size);
  } else {
    size = br.DecodeSymbol(dc);
    bits = static_cast<LONG>((br.window >> 1) >> (63 - size));
    br.Skip(size);
  }
  prediction += JpegExtend(bits, size);
  if (kStore) block[0] = static_cast<SHORT>(prediction);
  LONG k = 1;
  StepStart start;
  // Of the 56 bits a refill leaves, the DC code and value take at most 22 and a short step
  // at most 10: three short steps after the DC, four after a refill. A long code refills
  // for itself (at most 26 bits), leaving 30 for the short steps after it.
  do {
    DecodeAc<kStore>(br, ac, k, block, start);
    if (k >= 64) break;
    DecodeAc<kStore>(br, ac, k, block, start);
    if (k >= 64) break;
    DecodeAc<kStore>(br, ac, k, block, start);
    if (k >= 64) break;
    br.Refill();
    DecodeAc<kStore>(br, ac, k, block, start);
  } while (k < 64);
  // An end of block after coefficient k0 leaves k0 + kEndOfBlockRun + 1 (k0 from 1 to 63).
  if (static_cast<ULONG>(k - (kEndOfBlockRun + 2)) < 63) return k - kEndOfBlockRun - 2;
  if (k != 64) {
    // The last step overshot, or the block ends in error: its codes one by one, each with
    // the full table, up to the block's end.
    br.window = start.window;
    br.count = start.count;
    k = start.k;
    while (k < 64) {
      br.Refill();
      DecodeAcCode<kStore>(br, ac, k, block);
    }
    if (k > kEndOfBlockRun) return k - kEndOfBlockRun - 2;
  }
  return k == 64 ? 63 : -1;
}

// An MCU decoded and waiting for its transform: its blocks, their last zig-zag indices and
// where its samples go.
struct PendingMcu {
  BOOLEAN pending;
  SHORT (*blocks)[72];
  LONG last[4];
  UCHAR* luma;
  UCHAR* cb;
  UCHAR* cr;
};

struct PlaneTransform {
  const jpeg_idct::PairedDequant* paired;  // luma, chroma
  SIZE_T pitch, chromaPitch;
};

// Block b of a decoded MCU into the plane.
__attribute__((always_inline)) inline void TransformBlock(const PendingMcu& m, LONG b,
                                                          const PlaneTransform& t) {
  if (b < 2)
    jpeg_idct::TransformLuma(m.blocks[b], t.paired[0], m.last[b], m.luma + b * 8, t.pitch);
  else
    jpeg_idct::TransformChroma(m.blocks[b], t.paired[1], m.last[b], b == 2 ? m.cb : m.cr,
                               t.chromaPitch);
}

// Blocks `from` to 3 of a pending MCU, which then is no longer pending.
void FinishPending(PendingMcu& m, LONG from, const PlaneTransform& t) {
  if (!m.pending) return;
  for (LONG b = from; b < 4; ++b) TransformBlock(m, b, t);
  m.pending = FALSE;
}

// The four blocks of an MCU: Y0 and Y1 with the luma tables and the one luma prediction, Cb
// and Cr with the chroma tables and their own. After each block of an MCU that is stored,
// the same block of the pending MCU is transformed: that SIMD work has no part in the bit
// reader's chain and runs beside the next block's decode. Returns 4, or the block in which
// a run passed the 64th coefficient (the pending MCU's blocks from there on not yet
// transformed).
template <BOOLEAN kStore>
__attribute__((always_inline)) inline LONG DecodeMcu(JpegBitReader& br, LONG dc[3],
                                                     SHORT (*blocks)[72], LONG last[4],
                                                     PendingMcu& prev, const PlaneTransform& t) {
  const JpegHuffmanTable* const dcTables[4] = {&kDcLumaTable, &kDcLumaTable, &kDcChromaTable,
                                               &kDcChromaTable};
  const JpegHuffmanTable* const acTables[4] = {&kAcLumaTable, &kAcLumaTable, &kAcChromaTable,
                                               &kAcChromaTable};
  LONG* const predictions[4] = {&dc[0], &dc[0], &dc[1], &dc[2]};
  #pragma GCC unroll 4
  for (LONG b = 0; b < 4; ++b) {
    last[b] = DecodeBlock<kStore>(br, *dcTables[b], *acTables[b], *predictions[b], blocks[b]);
    if (last[b] < 0) return b;
    if (kStore && prev.pending) TransformBlock(prev, b, t);
  }
  return 4;
}

inline void ClearBlocks(SHORT (*blocks)[72]) {
  __m128i* p = reinterpret_cast<__m128i*>(blocks[0]);
  for (LONG i = 0; i < 4 * 72 / 8; ++i) _mm_store_si128(p + i, _mm_setzero_si128());
}

}  // namespace

JpegDecoder::JpegDecoder()
    : lumaTable_{}, chromaTable_{}, hasTable_{FALSE, FALSE}, dequant_{}, paired_{}, scale_{},
      jpegWidth_(0), jpegHeight_(0), planeWidth_(0), planeHeight_(0),
      cropX_(0), cropY_(0), cropWidth_(0), cropHeight_(0),
      reader_{}, blocks_{}, scanChunk_{}, status_{0, 0, 0} {
  for (LONG u = 0; u < 8; ++u) {
    double cu = u ? kCosines[u] * 0.5 : kSqrt2 * 0.25;
    for (LONG v = 0; v < 8; ++v) {
      double cv = v ? kCosines[v] * 0.5 : kSqrt2 * 0.25;
      scale_[u * 8 + v] = cu * cv;
    }
  }
}

LONG JpegDecoder::SetGeometry(LONG jpegWidth, LONG jpegHeight, LONG planeWidth, LONG planeHeight,
                              LONG cropX, LONG cropY, LONG cropWidth, LONG cropHeight) {
  if (jpegWidth <= 0 || jpegHeight <= 0 || jpegWidth > kJpegMaxWidth || planeWidth <= 0 ||
      planeHeight <= 0 || cropX < 0 || cropY < 0 || cropWidth < 0 || cropHeight < 0)
    return 0;
  if (planeWidth - cropX < cropWidth || planeHeight - cropY < cropHeight) return 0;
  LONG x = cropX & ~15, y = cropY & ~7;
  LONG w = (cropWidth + cropX % 16 + 15) & ~15;
  LONG h = (cropHeight + cropY % 8 + 7) & ~7;
  // The aligned window must still lie in the plane and in the picture's MCU grid: the
  // transform writes whole MCUs.
  if (x + w > planeWidth || y + h > planeHeight) return 0;
  if (x + w > ((jpegWidth + 15) & ~15) || y + h > ((jpegHeight + 7) & ~7)) return 0;
  jpegWidth_ = jpegWidth;
  jpegHeight_ = jpegHeight;
  planeWidth_ = planeWidth;
  planeHeight_ = planeHeight;
  cropX_ = x;
  cropY_ = y;
  cropWidth_ = w;
  cropHeight_ = h;
  return 1;
}

void JpegDecoder::SetQuantTable(const UCHAR* table, LONG index) {
  UCHAR* kept = index ? chromaTable_ : lumaTable_;
  if (!table) {
    hasTable_[index] = FALSE;
    return;
  }
  RtlCopyMemory(kept, table, 64);
  for (LONG k = 0; k < 64; ++k) {
    double entry = kept[k] * scale_[kJpegZigZagToNatural[k]] * 512.0 + 0.5;
    dequant_[index][kStoreOrder.index[k + 1]] = static_cast<SHORT>(static_cast<LONG>(entry));
  }
  jpeg_idct::PairDequant(dequant_[index], &paired_[index]);
  hasTable_[index] = TRUE;
}

void JpegDecoder::SetLumaQuantTable(const UCHAR* table) { SetQuantTable(table, 0); }
void JpegDecoder::SetChromaQuantTable(const UCHAR* table) { SetQuantTable(table, 1); }

SHORT JpegDecoder::DequantEntry(BOOLEAN chroma, LONG n) const {
  if (n < 0 || n > 63) return 0;
  return dequant_[chroma ? 1 : 0][(n % 8) * 8 + n / 8];
}

void JpegDecoder::WriteHeader(PUCHAR source) const {
  RtlCopyMemory(source, kHeaderTemplate.bytes, kJpegHeaderSize);
  source[kHeaderHeightOffset] = static_cast<UCHAR>(jpegHeight_ >> 8);
  source[kHeaderHeightOffset + 1] = static_cast<UCHAR>(jpegHeight_);
  source[kHeaderWidthOffset] = static_cast<UCHAR>(jpegWidth_ >> 8);
  source[kHeaderWidthOffset + 1] = static_cast<UCHAR>(jpegWidth_);
  if (hasTable_[0]) RtlCopyMemory(source + kHeaderLumaOffset, lumaTable_, 64);
  if (hasTable_[1]) RtlCopyMemory(source + kHeaderChromaOffset, chromaTable_, 64);
}

void JpegDecoder::Decode(PUCHAR source, PUCHAR plane, LONG length, LONG writeHeader) {
  if (writeHeader) WriteHeader(source);
  status_.length = length;
  status_.incomplete = 1;
  status_.error = kJpegErrorNone;
  if (!hasTable_[0] || !hasTable_[1]) {
    status_.error = kJpegErrorNoTables;
    return;
  }

  const UCHAR* scan = source + kJpegHeaderSize;
  // The reader works in a local copy, which the compiler keeps in registers.
  JpegBitReader br = reader_;
  br.Start(scan, length > kJpegHeaderSize ? source + length : scan, scanChunk_);

  const LONG mcuColumns = (jpegWidth_ + 15) / 16, mcuRows = (jpegHeight_ + 7) / 8;
  const LONG x0 = cropX_ / 16, x1 = (cropX_ + cropWidth_ + 15) / 16 - 1;
  const LONG y0 = cropY_ / 8, y1 = (cropY_ + cropHeight_ + 7) / 8 - 1;
  const SIZE_T pitch = static_cast<SIZE_T>(planeWidth_), chromaPitch = pitch / 2;
  UCHAR* const cbPlane = plane + pitch * static_cast<SIZE_T>(planeHeight_);
  UCHAR* const crPlane = cbPlane + chromaPitch * static_cast<SIZE_T>(planeHeight_ / 2);
  LONG dc[3] = {0, 0, 0};
  LONG error = kJpegErrorNone;
  const PlaneTransform t = {paired_, pitch, chromaPitch};
  PendingMcu prev = {};
  LONG set = 0;

  for (LONG row = 0; row < mcuRows && error == kJpegErrorNone; ++row) {
    const BOOLEAN cropRow = row >= y0 && row <= y1;
    UCHAR* lumaRow = plane + pitch * static_cast<SIZE_T>(row * 8);
    SIZE_T chromaRow = chromaPitch * static_cast<SIZE_T>(row * 4);
    for (LONG col = 0; col < mcuColumns; ++col) {
      const BOOLEAN transform = cropRow && col >= x0 && col <= x1;
      br.Ensure();
      // The blocks are clear here: the transform clears each block it reads.
      SHORT (*blocks)[72] = blocks_ + set * 4;
      LONG last[4];
      LONG done;
      if (transform) {
        done = DecodeMcu<TRUE>(br, dc, blocks, last, prev, t);
      } else {
        FinishPending(prev, 0, t);
        done = DecodeMcu<FALSE>(br, dc, blocks, last, prev, t);
      }
      if (done < 4) {
        FinishPending(prev, done, t);
        ClearBlocks(blocks);
        error = kJpegErrorRunPastEnd;  // the decode ends at once
        break;
      }
      if (!transform) continue;
      const SIZE_T at = chromaRow + static_cast<SIZE_T>(col * 8);
      prev = {TRUE, blocks, {last[0], last[1], last[2], last[3]}, lumaRow + col * 16,
              cbPlane + at, crPlane + at};
      set ^= 1;
    }
    // A scan that ran out before its last MCU cannot end with FF D9.
    if (error == kJpegErrorNone && br.Exhausted()) error = kJpegErrorNoEndMarker;
  }
  FinishPending(prev, 0, t);

  if (error == kJpegErrorNone) {
    br.Skip(br.count % 8);
    br.Refill();
    if (br.ReadBits(16) == 0xFFD9)
      status_.incomplete = 0;
    else
      error = kJpegErrorNoEndMarker;
  }
  status_.error = error;
  reader_ = br;
}
