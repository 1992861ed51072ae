// Format records, the advertised format list and format matching.
#include "core/stream_formats.h"

namespace {

// The biCompression of the I420 records; the RGB24 records use KS_BI_RGB there instead.
constexpr ULONG kFourCcI420 = 0x30323449;  // "I420"

// One table row. i420 selects the subtype GUID, 12 bits per pixel and the four-character code;
// otherwise it selects RGB24 with 24 bits. imageBytes fills both the range's SampleSize and the
// header's biSizeImage.
struct FormatRow {
  bool i420;
  LONG width, height;
  ULONG imageBytes;
  LONGLONG avgTimePerFrame, minFrameInterval, maxFrameInterval;
  LONG minBitsPerSecond, maxBitsPerSecond;
  ULONG bitRate;
  ULONG streamDescriptionFlags;
};

// Every size field of ConfigCaps (input, crop and output, minimum and maximum) is the one width x
// height with granularity 1, so each record offers exactly one picture size. Frame intervals and
// bit rates come from the row unchanged.
constexpr KS_DATARANGE_VIDEO MakeRecord(const FormatRow& r) {
  const SIZE size = {r.width, r.height};
  return KS_DATARANGE_VIDEO{
      {{sizeof(KS_DATARANGE_VIDEO), 0, r.imageBytes, 0, kVideoMajorFormat,
        r.i420 ? kMediaSubtypeI420 : kMediaSubtypeRgb24, kVideoInfoSpecifier}},
      TRUE,
      TRUE,
      r.streamDescriptionFlags,
      0,
      {kVideoInfoSpecifier, 0, size, size, size, 1, 1, 1, 1, size, size, 1, 1, 0, 0, 0, 0,
       r.minFrameInterval, r.maxFrameInterval, r.minBitsPerSecond, r.maxBitsPerSecond},
      {{0, 0, 0, 0},
       {0, 0, 0, 0},
       r.bitRate,
       0,
       r.avgTimePerFrame,
       {kBitmapHeaderSize, r.width, r.height, 1, static_cast<WORD>(r.i420 ? 12 : 24), r.i420 ? kFourCcI420 : static_cast<DWORD>(KS_BI_RGB),
        r.imageBytes, 0, 0, 0, 0}}};
}

// Rows that pass C get KS_VIDEOSTREAM_CAPTURE as StreamDescriptionFlags; the others get 0. Sizes
// follow width x height x 3 for RGB24 (1024 x 768 gives 2359296) and x 1.5 for I420 (88 x 72 gives
// 9504). Times are in 100 ns units, so 333333 is about 30 frames per second.
constexpr ULONG C = KS_VIDEOSTREAM_CAPTURE;
// subtype, size, biSizeImage, AvgTimePerFrame, Min/MaxFrameInterval, Min/MaxBitsPerSecond, dwBitRate, flags
constexpr KS_DATARANGE_VIDEO kRecords[kFormatRecordCount] = {
    MakeRecord({false, 88, 72, 19008, 333333, 333333, 666666, 2280960, 4561920, 570240, 0}),
    MakeRecord({false, 160, 120, 57600, 333333, 333333, 666666, 6912000, 13824000, 1728000, 0}),
    MakeRecord({false, 176, 144, 76032, 333333, 333333, 666666, 9123840, 18247680, 2280960, 0}),
    MakeRecord({false, 320, 240, 230400, 333333, 333333, 666666, 27648000, 55296000, 6912000, 0}),
    MakeRecord({false, 352, 288, 304128, 333333, 333333, 666666, 36495360, 72990720, 9123840, 0}),
    MakeRecord({false, 640, 480, 921600, 666666, 333333, 666666, 110592000, 221184000, 27648000, 0}),
    MakeRecord({false, 800, 600, 1440000, 1250000, 1250000, 3333333, 34560000, 92160000, 11520000, 0}),
    MakeRecord({false, 1024, 768, 2359296, 1000000, 1000000, 3333333, 56623104, 188743680, 188743680, C}),
    MakeRecord({false, 1280, 960, 3686400, 1250000, 1250000, 3333333, 88473600, 235929600, 29491200, 0}),
    MakeRecord({false, 1280, 1024, 3932160, 1250000, 1250000, 3333333, 94371840, 251658240, 251658240, C}),
    MakeRecord({false, 1600, 1200, 5760000, 1250000, 1250000, 3333333, 138240000, 368640000, 46080000, 0}),
    MakeRecord({false, 2048, 1536, 9437184, 1250000, 1250000, 3333333, 226492416, 603979776, 603979776, C}),
    MakeRecord({false, 2304, 1728, 11943936, 1250000, 1250000, 3333333, 286654464, 764411904, 764411904, C}),
    MakeRecord({true, 88, 72, 9504, 333333, 333333, 666666, 1140480, 2280960, 2280960, 0}),
    MakeRecord({true, 160, 120, 28800, 333333, 333333, 666666, 3456000, 6912000, 6912000, 0}),
    MakeRecord({true, 176, 144, 38016, 333333, 333333, 666666, 4561920, 9123840, 9123840, 0}),
    MakeRecord({true, 320, 240, 115200, 333333, 333333, 666666, 13824000, 27648000, 27648000, 0}),
    MakeRecord({true, 352, 288, 152064, 333333, 333333, 666666, 18247680, 36495360, 36495360, 0}),
    MakeRecord({true, 640, 480, 460800, 666666, 333333, 666666, 55296000, 110592000, 110592000, 0}),
    MakeRecord({true, 800, 600, 720000, 1250000, 1250000, 3333333, 17280000, 46080000, 46080000, 0}),
    MakeRecord({true, 1280, 960, 1843200, 1000000, 1000000, 3333333, 44236800, 147456000, 147456000, 0}),
    MakeRecord({true, 1600, 1200, 2880000, 1250000, 1250000, 3333333, 69120000, 184320000, 184320000, 0}),
    MakeRecord({true, 2048, 1536, 4718592, 1250000, 1250000, 3333333, 113246208, 301989888, 301989888, 0}),
    MakeRecord({true, 2304, 1728, 5971968, 1250000, 1250000, 3333333, 143327232, 382205952, 382205952, 0}),
};

// The advertised list; the stream information points at it.
PKSDATAFORMAT gStreamFormats[kStreamFormatCapacity];
// How many leading entries of gStreamFormats are advertised. It stays zero until BuildFormatArray
// runs.
ULONG gStreamFormatCount;

// The index is not checked here; BuildFormatArray passes only 1 to 12, so only RGB24 records reach
// the list.
PKSDATAFORMAT RecordFormat(ULONG index) {
  // The stream class only reads through these pointers.
  return const_cast<PKSDATAFORMAT>(&kRecords[index].DataRange);
}

// Only the three GUIDs are compared; each caller checks sizes, flags and dimensions itself.
bool SameFormatType(const KSDATAFORMAT& a, const KSDATAFORMAT& b) {
  return IsEqualGUID(a.MajorFormat, b.MajorFormat) && IsEqualGUID(a.SubFormat, b.SubFormat) &&
         IsEqualGUID(a.Specifier, b.Specifier);
}

// The list holds pointers to DataRange, the first member of KS_DATARANGE_VIDEO, so casting back
// recovers the whole record. Callers keep entry below gStreamFormatCount.
const KS_DATARANGE_VIDEO* AdvertisedRange(ULONG entry) {
  return reinterpret_cast<const KS_DATARANGE_VIDEO*>(gStreamFormats[entry]);
}

// True when a bitmap header of biSize bytes, after a header prefix of prefixBytes, fits in a
// buffer of bufferBytes. Computed in 64 bits so that no size wraps.
bool BitmapHeaderFits(ULONG biSize, ULONG prefixBytes, ULONG bufferBytes) {
  // With biSize 40 and the 64-byte KSDATAFORMAT as prefix, the buffer must hold 64 + 48 + 40 = 152
  // bytes. A biSize near 0xFFFFFFFF would wrap a 32-bit sum to a small value, but in 64 bits it
  // exceeds every ULONG buffer.
  return biSize >= kBitmapHeaderSize &&
         static_cast<ULONGLONG>(prefixBytes) + kVideoInfoFixedSize + biSize <= bufferBytes;
}

}  // namespace

// Unlike the advertised list, this reaches the I420 records 13 to 23 as well.
const KS_DATARANGE_VIDEO* FormatRecord(ULONG index) { return index < kFormatRecordCount ? &kRecords[index] : nullptr; }

ULONG StreamFormatCount() { return gStreamFormatCount; }
PKSDATAFORMAT* StreamFormatArray() { return gStreamFormats; }

NTSTATUS BuildFormatArray(ULONG imageFormatControl) {
  // The default record's index comes from the low nine bits.
  const ULONG defaultRecord = imageFormatControl & 0x1FF;
  DbgPrint("DefaultImageFormat : %d\n", defaultRecord);
  if (defaultRecord >= kRgb24RecordCount) {
    DbgPrint("Invalid Image format setting !!\n");
    // The value names no default: nothing is offered, rather than the list an earlier
    // device's value built.
    gStreamFormatCount = 0;
    return STATUS_SUCCESS;
  }
  ULONG count = 0;
  // Bit 8, record 0's enable bit, is always clear here: a set bit 8 makes the default at least
  // 256, which returned above. So count covers only the enable bits of records 1 to 12.
  for (ULONG n = 0; n < kRgb24RecordCount; ++n) {
    const ULONG bit = (imageFormatControl >> (8 + n)) & 1;
    count += bit;
    DbgPrint("FormatEnable[%d] : %d \n", n, bit);
  }
  DbgPrint("No. of format array entries : %d\n", count);
  // 88 x 72 has no output size at stream start, so it is not offered, not even as the
  // default: the enabled records then make the list on their own.
  ULONG entry = 0;
  // Worked example: 0x1E05 gives default 5 and enables records 1 to 4 (bits 9 to 12), so count is
  // 4. Five entries are written (5, 1, 2, 3, 4), and only 5, 1, 2, 3 are advertised. At most 13
  // entries are ever written, well within kStreamFormatCapacity.
  if (defaultRecord >= kFirstOfferedRecord) gStreamFormats[entry++] = RecordFormat(defaultRecord);
  for (ULONG n = kFirstOfferedRecord; n < kRgb24RecordCount; ++n) {
    // Skipping the default keeps it in the list once, at entry 0.
    if (n == defaultRecord || !((imageFormatControl >> (8 + n)) & 1)) continue;
    gStreamFormats[entry] = RecordFormat(n);
    DbgPrint("i = %d, j = %d\n", entry, n);
    ++entry;
  }
  // Only the first count entries are advertised: when the default record is not itself
  // enabled, the highest other enabled record falls off the end.
  gStreamFormatCount = count;
  return STATUS_SUCCESS;
}

NTSTATUS MatchOpenFormat(const KSDATAFORMAT* format, ULONG formatBytes, ULONG* entry, ULONG* copyBytes) {
  // The fixed prefix plus a 40-byte bitmap header (152 bytes) must be present before any header
  // field is read. format + 1 is the KS_VIDEOINFOHEADER that follows the KSDATAFORMAT.
  if (!format || formatBytes < kFormatPrefixSize + kBitmapHeaderSize) return STATUS_INVALID_PARAMETER;
  const auto* header = reinterpret_cast<const KS_VIDEOINFOHEADER*>(format + 1);
  // The first advertised entry matching GUIDs, width, height and biSizeImage wins. Only RGB24
  // records are advertised, so an I420 open format never matches.
  for (ULONG i = 0; i < gStreamFormatCount; ++i) {
    const KS_DATARANGE_VIDEO* range = AdvertisedRange(i);
    if (!SameFormatType(*format, range->DataRange)) continue;
    const KS_BITMAPINFOHEADER& wanted = range->VideoInfoHeader.bmiHeader;
    if (header->bmiHeader.biWidth != wanted.biWidth || header->bmiHeader.biHeight != wanted.biHeight ||
        header->bmiHeader.biSizeImage != wanted.biSizeImage)
      continue;
    // The copy is sized by the caller's biSize: it must lie within the buffer given.
    if (!BitmapHeaderFits(header->bmiHeader.biSize, sizeof(KSDATAFORMAT), formatBytes)) return STATUS_INVALID_PARAMETER;
    *entry = i;
    *copyBytes = kVideoInfoFixedSize + header->bmiHeader.biSize;
    // For a 40-byte bitmap header, *copyBytes is 88.
    return STATUS_SUCCESS;
  }
  // This is also the result when the advertised list is empty.
  return STATUS_INVALID_PARAMETER;
}

ULONG ImageBytes(LONG width, LONG height, USHORT bitCount) {
  // A negative height (a top-down image) counts its rows by magnitude. Everything is computed in
  // 64 bits.
  const LONGLONG rows = height < 0 ? -static_cast<LONGLONG>(height) : height;
  // Each row is padded to a multiple of 4 bytes. For 88 pixels at 24 bits: (2112 + 31) / 32 = 66,
  // times 4 gives 264; times 72 rows gives 19008, matching the first record.
  const LONGLONG stride = ((static_cast<LONGLONG>(bitCount) * width + 31) / 32) * 4;
  return static_cast<ULONG>(rows * stride);
}

NTSTATUS IntersectDataRange(const KSDATARANGE* request, PVOID output, ULONG outputBytes, ULONG* written) {
  *written = 0;
  if (!request) return STATUS_INVALID_PARAMETER;
  const auto* wanted = reinterpret_cast<const KS_DATARANGE_VIDEO*>(request);
  for (ULONG i = 0; i < gStreamFormatCount; ++i) {
    const KS_DATARANGE_VIDEO* range = AdvertisedRange(i);
    // An equal FormatSize means the request claims to be a full KS_DATARANGE_VIDEO, the size
    // MakeRecord gives every record, before its later fields are compared.
    if (!SameFormatType(*request, range->DataRange) || request->FormatSize != range->DataRange.FormatSize) continue;
    // ConfigCaps is compared byte for byte, so the request must repeat an advertised record's caps
    // exactly, including its single picture size.
    if (wanted->bFixedSizeSamples != range->bFixedSizeSamples ||
        wanted->bTemporalCompression != range->bTemporalCompression ||
        wanted->StreamDescriptionFlags != range->StreamDescriptionFlags ||
        wanted->MemoryAllocationFlags != range->MemoryAllocationFlags ||
        RtlCompareMemory(&wanted->ConfigCaps, &range->ConfigCaps, sizeof(range->ConfigCaps)) !=
            sizeof(range->ConfigCaps))
      continue;
    // The request's bitmap header must lie within the range it came in.
    const ULONG biSize = wanted->VideoInfoHeader.bmiHeader.biSize;
    // The header's fixed part and biSize bytes must end within the range's declared FormatSize,
    // counted from where VideoInfoHeader starts.
    if (!BitmapHeaderFits(biSize, offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader), request->FormatSize))
      return STATUS_INVALID_PARAMETER;
    // For biSize 40 the result is 64 + 48 + 40 = 152 bytes.
    const ULONG resultBytes = kFormatPrefixSize + biSize;
    // A 4-byte output is a size query: it receives only the result size, even though the full
    // format would need more.
    if (outputBytes == sizeof(ULONG)) {
      *static_cast<PULONG>(output) = resultBytes;
      *written = sizeof(ULONG);
      return STATUS_SUCCESS;
    }
    // A short output stores nothing, and *written stays 0.
    if (outputBytes < resultBytes) return STATUS_BUFFER_TOO_SMALL;
    auto* format = static_cast<PKSDATAFORMAT>(output);
    // A KSDATARANGE has the layout of a KSDATAFORMAT, so the request's prefix serves as the
    // result's. FormatSize and SampleSize are overwritten below.
    RtlCopyMemory(format, request, sizeof(KSDATAFORMAT));
    auto* header = reinterpret_cast<PKS_VIDEOINFOHEADER>(format + 1);
    // The request's own header is returned, including its rectangles, bit rate, interval and all
    // biSize bytes.
    RtlCopyMemory(header, &wanted->VideoInfoHeader, kVideoInfoFixedSize + biSize);
    // biSizeImage is recomputed from the request's width, height and bit count rather than copied;
    // 320 x 240 at 24 bits gives 230400.
    header->bmiHeader.biSizeImage =
        ImageBytes(header->bmiHeader.biWidth, header->bmiHeader.biHeight, header->bmiHeader.biBitCount);
    // The result declares its own size, not the range's.
    format->FormatSize = resultBytes;
    format->SampleSize = header->bmiHeader.biSizeImage;
    *written = resultBytes;
    return STATUS_SUCCESS;
  }
  // No advertised entry passed every check.
  return STATUS_NO_MATCH;
}
