// A decoder with the camera's geometry and a work plane, for the decoder tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "control/quality_level.h"
#include "imaging/jpeg_decoder.h"

namespace jpegtest {

// Holds a decoder set up for a 640×480 JPEG into a 1296×1040 plane. The plane is 1.5 bytes per
// pixel, laid out as full-size luma followed by quarter-size Cb and then Cr. It is filled with
// 0x55 so bytes the decoder never writes stay recognisable.
struct DecoderHarness {
  int jpegWidth, jpegHeight, planeWidth, planeHeight;
  std::unique_ptr<JpegDecoder> decoder{new JpegDecoder};
  std::vector<uint8_t> plane;

  DecoderHarness(int jw = 640, int jh = 480, int pw = 1296, int ph = 1040)
      : jpegWidth(jw), jpegHeight(jh), planeWidth(pw), planeHeight(ph),
        plane(size_t(pw) * ph * 3 / 2, 0x55) {
    // The crop is the whole JPEG at the origin; 1 is the accepted result.
    EXPECT_EQ(decoder->SetGeometry(jw, jh, pw, ph, 0, 0, jw, jh), 1);
  }
  void SetLevel(int level) {
    decoder->SetLumaQuantTable(QualityLumaTable(level));
    decoder->SetChromaQuantTable(QualityChromaTable(level));
  }
  // Decodes a raw buffer whose scan is `scanLength` bytes long.
  const DecoderStatus& Decode(std::vector<uint8_t>& raw, size_t scanLength, int writeHeader = 0) {
    // The length passed counts 589 bytes ahead of the scan as well as the scan itself.
    decoder->Decode(raw.data(), plane.data(), LONG(589 + scanLength), writeHeader);
    return *decoder->GetStatus();
  }
  uint8_t Y(int x, int y) const { return plane[size_t(y) * planeWidth + x]; }
  uint8_t Cb(int x, int y) const {
    // Cb starts after the `W*H` luma bytes, with a row pitch of `W/2`.
    return plane[size_t(planeWidth) * planeHeight + size_t(y) * (planeWidth / 2) + x];
  }
  uint8_t Cr(int x, int y) const {
    // Cr follows Cb's `(W/2)*(H/2)` bytes, with the same pitch.
    return plane[size_t(planeWidth) * planeHeight + size_t(planeWidth / 2) * (planeHeight / 2) +
                 size_t(y) * (planeWidth / 2) + x];
  }
};

}  // namespace jpegtest
