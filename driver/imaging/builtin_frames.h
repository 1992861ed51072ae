// The ten built-in photo frames: zlib streams of 640x480 RGB24 pictures, rows bottom-up.
#pragma once
#include "os/os.h"

struct FrameRecord {
  ULONG compressedSize;
  ULONG reserved;  // always 1
  const UCHAR* stream;
};

constexpr LONG kBuiltinFrameCount = 10;
// Generated at build time from the frame artwork program.
extern const FrameRecord* const BuiltinFrameTable[kBuiltinFrameCount];

// Inflates a frame stream into `picture` (640 x 480 x 3 bytes). True only when the stream
// inflates completely to exactly that size.
bool InflateFramePicture(const FrameRecord& record, PUCHAR picture);
