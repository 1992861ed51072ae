// JPEG streams made with libjpeg-turbo the way the camera's bridge makes them (4:2:2 baseline,
// Annex K Huffman tables, the bank's quantisation tables, no restart markers), and libjpeg's
// own decode of them as the reference.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support_jpeg/test_pictures.h"

namespace jpegtest {

constexpr size_t kHeaderRoom = 589;

struct CameraFrame {
  std::vector<uint8_t> jpeg;  // the whole file libjpeg-turbo wrote
  size_t scanOffset = 0;      // first entropy-coded byte
  size_t scanLength = 0;      // entropy-coded bytes and the closing FF D9

  // A raw frame buffer as the frame processor hands it to the decoder: room for the header,
  // then the scan, then tail bytes (for example an older frame's leftovers).
  std::vector<uint8_t> RawBuffer(size_t tail = 64, uint8_t tailByte = 0) const;
  const uint8_t* Scan() const { return jpeg.data() + scanOffset; }
};

// Encodes a picture with the given 64-byte zig-zag tables (a QualityLevel pair).
CameraFrame EncodeCameraFrame(const RgbPicture& picture, const uint8_t* lumaZigZag,
                              const uint8_t* chromaZigZag);

// Samples as libjpeg decodes them without upsampling: Y, and Cb and Cr at half width.
struct Yuv422 {
  int width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
};
// Decodes a JPEG file with libjpeg (accurate integer transform); warnings are tolerated.
Yuv422 ReferenceDecode(const uint8_t* data, size_t size);

}  // namespace jpegtest
