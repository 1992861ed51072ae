// The video formats of the capture stream: the 24 format records, the advertised list built
// from "ImageFormatControl", and the matching used by open and data intersection.
#pragma once
#include "os/os.h"

constexpr ULONG kFormatRecordCount = 24;      // 13 RGB24 records, then 11 I420 records
constexpr ULONG kRgb24RecordCount = 13;       // records 0 to 12 may be enabled
// Record 0 (88 x 72) has no output size at stream start and is never advertised.
constexpr ULONG kFirstOfferedRecord = 1;
constexpr ULONG kStreamFormatCapacity = 26;
constexpr ULONG kBitmapHeaderSize = 40;       // sizeof(KS_BITMAPINFOHEADER)
constexpr ULONG kVideoInfoFixedSize = 48;     // KS_VIDEOINFOHEADER without its bitmap header
// A KSDATAFORMAT followed by the fixed part of a KS_VIDEOINFOHEADER.
constexpr ULONG kFormatPrefixSize = sizeof(KSDATAFORMAT) + kVideoInfoFixedSize;

inline constexpr GUID kMediaSubtypeRgb24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID kMediaSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID kVideoMajorFormat = {STATIC_KSDATAFORMAT_TYPE_VIDEO};
inline constexpr GUID kVideoInfoSpecifier = {STATIC_KSDATAFORMAT_SPECIFIER_VIDEOINFO};

// One of the 24 records (null past the end).
const KS_DATARANGE_VIDEO* FormatRecord(ULONG index);

// Rebuilds the advertised list from an "ImageFormatControl" value: bits 0 to 8 the default
// record, bit 8 + n enables record n; records 1 to 12 are advertised, the default first. A
// default above 12 (so any value with bit 8 set) advertises nothing. Always 0.
NTSTATUS BuildFormatArray(ULONG imageFormatControl);

// The advertised list, module-wide: the last device initialised decides it for all.
ULONG StreamFormatCount();
PKSDATAFORMAT* StreamFormatArray();

// The advertised entry an open format asks for. formatBytes is the size of the buffer the
// format came in. STATUS_INVALID_PARAMETER when nothing matches or the bitmap header's size
// does not fit that buffer; on success *entry is the advertised index and *copyBytes the size
// of the KS_VIDEOINFOHEADER to keep (48 + biSize).
NTSTATUS MatchOpenFormat(const KSDATAFORMAT* format, ULONG formatBytes, ULONG* entry, ULONG* copyBytes);

// Data intersection of a requested KS_DATARANGE_VIDEO with the advertised list. A 4-byte output
// receives the result size; a larger one the format. *written is what was stored.
// STATUS_NO_MATCH when no entry matches, STATUS_INVALID_PARAMETER for a malformed request,
// STATUS_BUFFER_TOO_SMALL for a short output.
NTSTATUS IntersectDataRange(const KSDATARANGE* request, PVOID output, ULONG outputBytes, ULONG* written);

// Bytes of an uncompressed image: |height| x (((bitCount x width + 31) / 32) x 4).
ULONG ImageBytes(LONG width, LONG height, USHORT bitCount);

// Size of the stream descriptor the stream-information request returns (stream header and
// the one stream's information).
ULONG StreamDescriptorSize();
