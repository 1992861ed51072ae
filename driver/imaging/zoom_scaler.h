// Digital zoom: enlarges the crop window of the I420 work plane in place by 128 / zoom.
#pragma once
#include "os/os.h"

#include "imaging/simd_level.h"

class ZoomScaler : public PoolObject {
 public:
  ZoomScaler();
  ~ZoomScaler() = default;

  // Returns 1, or 0 with the previous geometry kept when the values do not describe a
  // window the scaler can enlarge inside the plane.
  LONG SetGeometry(LONG planeWidth, LONG planeHeight, LONG cropX, LONG cropY, LONG cropWidth,
                   LONG cropHeight, LONG outWidth, LONG outHeight, LONG shift, LONG zoom);
  // Fills the step, row-offset and weight tables for the current zoom and plane width.
  void BuildTables();
  // Enlarges the crop so that it covers (outWidth << shift) x (outHeight << shift) samples
  // from its top-left corner; only every (1 << shift)-th sample in each direction is formed.
  // Works in place (source and destination are the same work plane); nothing at zoom 128.
  void Scale(const UCHAR* source, PUCHAR destination) const;
  // The instruction set the across-blend uses (at most what the processor supports).
  void SetSimdLevel(SimdLevel level) { simd_ = SupportedSimdLevel(level); }

  // How many source samples from the window's origin the enlargement of `samples` output
  // samples along one axis reads (the right or lower neighbour of the last one formed).
  LONG SourceReach(LONG samples) const;

  LONG CropX() const { return cropX_; }
  LONG CropY() const { return cropY_; }
  LONG OutWidth() const { return outWidth_; }
  LONG OutHeight() const { return outHeight_; }
  LONG Shift() const { return shift_; }
  LONG Zoom() const { return zoom_; }

  // Tables by position within a tile of 128 output samples.
  static constexpr LONG kTile = 128;
  const LONG* Steps() const { return step_; }
  const LONG* Weights() const { return weight_; }

 private:
  void ScalePlane(const UCHAR* source, PUCHAR destination, SIZE_T pitch, LONG rowOffsetShift,
                  LONG width, LONG height) const;
  void ScaleRow(const UCHAR* srcRow, PUCHAR dstRow, SIZE_T pitch, LONG wy, LONG first, LONG last,
                LONG g) const;
  void BlendAcross(const UCHAR* srcRow, LONG first, LONG cols, LONG readable, USHORT* blended) const;

  LONG planeWidth_, planeHeight_, cropX_, cropY_, cropWidth_, cropHeight_;
  LONG outWidth_, outHeight_, shift_, zoom_;
  LONG step_[kTile];       // left (upper) source neighbour relative to the tile's source origin
  LONG rowOffset_[kTile];  // planeWidth x step
  LONG weight_[kTile];     // weight of the left (upper) neighbour, 0..128
  // Per block of 8 output samples: byte shuffles that pick the left and the right neighbours
  // as 16-bit words out of 16 source bytes from the block's first step, and their weights.
  static constexpr LONG kBlock = 8;
  UCHAR gather_[kTile / kBlock][2][16];
  SHORT acrossWeight_[2][kTile];
  SimdLevel simd_;
};

// Returns its argument unchanged.
template <class T>
inline T* PassThrough(T* p) {
  return p;
}
