// The header test of the user's frame file: a 24-bit uncompressed BMP of at most 640x480 whose
// pixel rows all lie within the bytes read. The driver loads only what passes; the capture tool
// uses the same test to say why a file was refused.
#pragma once
#include "os/os.h"

// The frame-file buffer's size (a larger file is not read at all) and the largest picture.
constexpr ULONG kFrameFileMaxBytes = 1536000;
constexpr LONG kFrameFileMaxWidth = 640;
constexpr LONG kFrameFileMaxHeight = 480;

enum class FrameFileCheck : ULONG {
  kAccepted = 0,
  kNotBmp,        // shorter than the 54-byte header, or no "BM" at its start
  kSize,          // width not 1..640 or height not 1..480
  kDepth,         // not 24 bits per pixel
  kCompressed,    // compression other than 0
  kPixelOffset,   // the pixels start inside the header or past the bytes read
  kTruncated,     // fewer bytes than the header's rows need
};

struct BmpFrameLayout {
  LONG width, height;
  ULONG bitsPerPixel;
  ULONG compression;
  ULONG pixelOffset;
  ULONG rowBytes;   // rows are padded to 4 bytes, as in standard BMP files
  ULONG pixelBytes; // what the rows need from the pixel offset on
};

// Tests the first bytesRead bytes of a frame file; *layout gets what the header says as far as
// it could be read (zeros before that).
FrameFileCheck CheckBmpFrameFile(const UCHAR* bytes, ULONG bytesRead, BmpFrameLayout* layout);
