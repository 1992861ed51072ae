// Decoder for the camera's headerless baseline JPEG scans (4:2:2, 16x8 MCUs, Annex K
// Huffman tables, no restart markers, closed by FF D9) into an I420 plane.
#pragma once
#include "os/os.h"

#include "imaging/jpeg_entropy.h"
#include "imaging/jpeg_idct.h"

// Result of the last decode.
struct DecoderStatus {
  LONG length;      // header-plus-scan length given to the last Decode
  LONG incomplete;  // 1 from the start of a decode until its end-of-image marker is found
  LONG error;       // one of the JpegDecodeError codes
};

enum JpegDecodeError : LONG {
  kJpegErrorNone = 0,
  kJpegErrorRunPastEnd = -227,   // a coefficient run passed the 64th coefficient
  kJpegErrorNoEndMarker = -232,  // the scan did not end with FF D9 (or ran out first)
  kJpegErrorNoTables = -240,     // no valid quantisation tables: the frame is refused
};

// The raw frame buffer holds this header (written on request) in front of the scan.
constexpr LONG kJpegHeaderSize = 589;
// Coefficient storage covers one MCU row of up to 50 MCUs.
constexpr LONG kJpegMaxWidth = 800;

class JpegDecoder : public PoolObject {
 public:
  // Builds the transform's scale table in floating point: PASSIVE_LEVEL only.
  JpegDecoder();
  ~JpegDecoder() = default;

  // Stores the sizes and the crop aligned to the 16x8 MCU grid; returns 1, or 0 with nothing
  // changed when the crop does not fit the plane or the picture, or a size is unusable.
  LONG SetGeometry(LONG jpegWidth, LONG jpegHeight, LONG planeWidth, LONG planeHeight,
                   LONG cropX, LONG cropY, LONG cropWidth, LONG cropHeight);
  // 64-byte tables in zig-zag order. A null table leaves the decoder without tables of that
  // kind, and the next Decode refuses the frame. Uses floating point: PASSIVE_LEVEL only.
  void SetLumaQuantTable(const UCHAR* table);
  void SetChromaQuantTable(const UCHAR* table);
  const DecoderStatus* GetStatus() const { return &status_; }

  // Decodes the scan that starts kJpegHeaderSize bytes into source and ends at source + length
  // into the crop window of the I420 plane; with writeHeader, first writes the JPEG header in
  // front of the scan. Never reads at or beyond source + length.
  void Decode(PUCHAR source, PUCHAR plane, LONG length, LONG writeHeader);

  // The aligned crop window.
  LONG CropX() const { return cropX_; }
  LONG CropY() const { return cropY_; }
  LONG CropWidth() const { return cropWidth_; }
  LONG CropHeight() const { return cropHeight_; }

  // Dequantisation entry at natural position n (for tests).
  SHORT DequantEntry(BOOLEAN chroma, LONG n) const;

 private:
  void SetQuantTable(const UCHAR* table, LONG index);
  void WriteHeader(PUCHAR source) const;

  UCHAR lumaTable_[64];
  UCHAR chromaTable_[64];
  BOOLEAN hasTable_[2];
  // Dequantisation tables (luma, chroma): table value times the transform's scale at that
  // position times 512, so the transform multiplies each coefficient only once; stored
  // column by column, the order the transform loads.
  alignas(16) SHORT dequant_[2][64];
  // The same entries paired for the transform's row pass.
  jpeg_idct::PairedDequant paired_[2];
  double scale_[64];  // s(u, v) = c(u) c(v), natural order

  LONG jpegWidth_, jpegHeight_, planeWidth_, planeHeight_;
  LONG cropX_, cropY_, cropWidth_, cropHeight_;

  // The bit reader where the last decode left it.
  JpegBitReader reader_;

  // Two MCUs of raw coefficients, the one being decoded and the one before it, whose
  // transform runs between the block decodes of the next: Y0, Y1, Cb, Cr (each column by
  // column, as the transform loads them), each with eight spare entries behind it for the
  // stores of a run past its end.
  alignas(16) SHORT blocks_[8][72];
  // Destuffed scan bytes ahead of the reader.
  alignas(16) UCHAR scanChunk_[kScanChunkBytes + kScanChunkSlack];
  DecoderStatus status_;
};
