// The user's frame file: a 24-bit BMP of at most 640x480 read into the frame-picture buffer,
// then laid over the output picture with its colour keys or one frame alpha.
#include "core/settings.h"
#include "core/wide_text.h"
#include "imaging/effects_state.h"
#include "imaging/frame_file.h"

namespace {

// The 14-byte BMP file header followed by the 40-byte info header; the pixel offset must lie at or
// past this point.
constexpr ULONG kBmpHeaderBytes = 54;
static_assert(kFrameFileMaxBytes == kEffectBufferBytes && kFrameFileMaxWidth == kFramePictureWidth &&
                  kFrameFileMaxHeight == kFramePictureHeight,
              "the frame file is read into the effect buffer and drawn from the frame picture's buffer");

// Assembles a little-endian 32-bit value, so the bytes 80 02 00 00 give 640.
ULONG ReadLittle32(const UCHAR* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

}  // namespace

// Rows are padded to 4 bytes and start at the header's pixel offset, as in standard BMP files.
FrameFileCheck CheckBmpFrameFile(const UCHAR* d, ULONG bytesRead, BmpFrameLayout* layout) {
  // The layout is zeroed first, so fields not yet read stay zero on an early return.
  BmpFrameLayout l = {};
  *layout = l;
  if (bytesRead < kBmpHeaderBytes || d[0] != 'B' || d[1] != 'M') return FrameFileCheck::kNotBmp;
  // Fields are read at the standard BMP offsets. A negative (top-down) height fails the size test,
  // since it is below 1.
  l.width = LONG(ReadLittle32(d + 18));
  l.height = LONG(ReadLittle32(d + 22));
  l.bitsPerPixel = d[28];
  l.compression = ReadLittle32(d + 30);
  l.pixelOffset = ReadLittle32(d + 10);
  *layout = l;
  if (l.width < 1 || l.width > kFrameFileMaxWidth || l.height < 1 || l.height > kFrameFileMaxHeight)
    return FrameFileCheck::kSize;
  if (l.bitsPerPixel != 24) return FrameFileCheck::kDepth;
  if (l.compression != 0) return FrameFileCheck::kCompressed;
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
  l.rowBytes = (ULONG(l.width) * 3 + 3) & ~3u;
  // The last row needs only its pixels, not its padding. Width 5 and height 2 need 16 + 15 = 31
  // bytes.
  l.pixelBytes = l.rowBytes * ULONG(l.height - 1) + ULONG(l.width) * 3;
  *layout = l;
  // The offset is tested against bytesRead first, so the subtraction on the next line cannot wrap.
  if (l.pixelOffset < kBmpHeaderBytes || l.pixelOffset > bytesRead) return FrameFileCheck::kPixelOffset;
  if (bytesRead - l.pixelOffset < l.pixelBytes) return FrameFileCheck::kTruncated;  // shorter than the header claims
  return FrameFileCheck::kAccepted;
}

ULONG ReadBmpFrameFile(PCWSTR path) {
  EffectsState& s = gEffects;
  // Any earlier file counts as unloaded from here on, whatever the outcome, because the read below
  // overwrites the buffer it was drawn from.
  s.fileLoaded = 0;
  // Only a plain file path; "\DosDevices\" alone names no file.
  if (!path || !IsAcceptableFrameFilePath(path, kFrameFilePathChars) ||
      path[WideLength(kFrameFilePathPrefix, kFrameFilePathChars)] == 0) {
    return 0;
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE file = nullptr;
  IO_STATUS_BLOCK iosb;
  NTSTATUS status = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &iosb, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (!NT_SUCCESS(status)) return 0;

  FILE_STANDARD_INFORMATION info;
  status = ZwQueryInformationFile(file, &iosb, &info, sizeof(info), FileStandardInformation);
  // A file larger than the buffer is refused before anything is read into it.
  if (!NT_SUCCESS(status) || info.EndOfFile.QuadPart < 0 || info.EndOfFile.QuadPart > kEffectBufferBytes) {
    ZwClose(file);
    return 0;
  }
  LARGE_INTEGER offset;
  offset.QuadPart = 0;
  iosb.Information = 0;
  status = ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, FramePictureBuffer, kEffectBufferBytes, &offset, nullptr);
  // A reported length beyond the buffer is treated as nothing read, which the header test refuses
  // as not a BMP.
  const ULONG bytesRead = iosb.Information > kEffectBufferBytes ? 0 : ULONG(iosb.Information);
  BmpFrameLayout layout;
  if (status == STATUS_SUCCESS && CheckBmpFrameFile(FramePictureBuffer, bytesRead, &layout) == FrameFileCheck::kAccepted) {
    s.fileWidth = layout.width;
    s.fileHeight = layout.height;
    s.filePixelOffset = layout.pixelOffset;
    s.fileRowBytes = layout.rowBytes;
    s.fileLoaded = 1;
  }
  ZwClose(file);
  // The picture buffer no longer holds a built-in frame.
  s.cachedFrame = -1;
  s.cachedWidth = -1;
  return ULONG(s.fileLoaded);
}

LONG LookupFrameKey(const UCHAR* bgr) {
  const EffectsState& s = gEffects;
  // With no keys, every pixel takes the frame alpha. With keys, a listed colour takes its own
  // alpha and any other colour is opaque.
  if (s.keyCount == 0) return s.frameAlpha;
  for (LONG i = 0; i < s.keyCount; ++i) {
    const FrameKey& key = s.keys[i];
    if (key.r == bgr[2] && key.g == bgr[1] && key.b == bgr[0]) return key.alpha;
  }
  return 255;
}

void OverlayFrameFile(LONG w, LONG h, PUCHAR frame) {
  const EffectsState& s = gEffects;
  if (s.frameAlpha == 0 || !s.fileLoaded) return;
  // The scale is fixed point in units of 1/10000. A file height of 480 drawn at 240 gives 20000,
  // so output row y reads file row 2y.
  const LONG sy = s.fileHeight * 10000 / h;
  const LONG sx = s.fileWidth * 10000 / w;
  for (LONG y = 0; y < h; ++y) {
    const UCHAR* fileRow = FramePictureBuffer + s.filePixelOffset + ULONG(y * sy / 10000) * s.fileRowBytes;
    PUCHAR out = frame + y * w * 3;
    for (LONG x = 0; x < w; ++x, out += 3) {
      const UCHAR* f = fileRow + (x * sx / 10000) * 3;
      const LONG d = LookupFrameKey(f);
      // An alpha of 0 or less leaves the output pixel as it is, and 255 copies the file pixel.
      // Otherwise the two are blended: output 100, file 200 and alpha 128 give (100·127 +
      // 128·200)/255 = 150.
      if (d <= 0) continue;
      if (d >= 255) {
        out[0] = f[0];
        out[1] = f[1];
        out[2] = f[2];
      } else {
        for (LONG k = 0; k < 3; ++k) out[k] = UCHAR((out[k] * (255 - d) + d * f[k]) / 255);
      }
    }
  }
}
