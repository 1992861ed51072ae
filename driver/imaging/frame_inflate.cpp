// Inflating a built-in frame with zlib, its working memory taken from the pool.
#include <zlib.h>

#include "imaging/builtin_frames.h"
#include "imaging/effects_state.h"

namespace {

voidpf PoolAlloc(voidpf, uInt items, uInt size) {
  const SIZE_T bytes = SIZE_T(items) * size;
  if (size != 0 && bytes / size != items) return Z_NULL;
  return AllocatePool(bytes);
}

void PoolFree(voidpf, voidpf p) { FreePool(p); }

}  // namespace

#if defined(_WIN32)
// zlib's default allocators, which inflateInit installs only when none is given, would bring
// in the C runtime's malloc and free; the kernel image takes them from the pool instead.
extern "C" voidpf zcalloc(voidpf opaque, unsigned items, unsigned size) { return PoolAlloc(opaque, items, size); }
extern "C" void zcfree(voidpf opaque, voidpf p) { PoolFree(opaque, p); }
#endif

bool InflateFramePicture(const FrameRecord& record, PUCHAR picture) {
  z_stream stream;
  RtlZeroMemory(&stream, sizeof(stream));
  stream.zalloc = PoolAlloc;
  stream.zfree = PoolFree;
  stream.opaque = Z_NULL;
  stream.next_in = const_cast<Bytef*>(record.stream);
  stream.avail_in = record.compressedSize;
  stream.next_out = picture;
  stream.avail_out = kFramePictureBytes;
  if (inflateInit(&stream) != Z_OK) return false;
  const int result = inflate(&stream, Z_FINISH);
  const bool complete = result == Z_STREAM_END && stream.total_out == kFramePictureBytes;
  inflateEnd(&stream);
  return complete;
}
