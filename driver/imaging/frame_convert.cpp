// Conversion of the work plane to the read's buffer: every 2^shift-th sample from the zoom
// scaler's crop origin, with horizontal mirror and vertical flip, as RGB24 (B, G, R from JPEG
// full-range YCbCr in 9-bit fixed point) or as I420.
#include "imaging/frame_processor.h"

namespace {

inline UCHAR Clamp9(LONG sum) {
  if (sum < 0) return 0;
  if (sum > 255 * 512) return 255;
  return static_cast<UCHAR>(sum >> 9);
}

struct PlaneView {
  const UCHAR* luma;
  const UCHAR* cb;
  const UCHAR* cr;
  SIZE_T pitch;        // luma pitch; chroma pitch is half of it
  LONG step;           // 1 << shift
};

PlaneView ViewFrom(const UCHAR* plane, LONG planeWidth, LONG planeHeight, LONG cx, LONG cy, LONG shift) {
  const SIZE_T pitch = static_cast<SIZE_T>(planeWidth);
  const UCHAR* cb = plane + pitch * planeHeight;
  const UCHAR* cr = cb + (pitch / 2) * (planeHeight / 2);
  const SIZE_T chromaOrigin = static_cast<SIZE_T>(cy / 2) * (pitch / 2) + cx / 2;
  return {plane + static_cast<SIZE_T>(cy) * pitch + cx, cb + chromaOrigin, cr + chromaOrigin, pitch,
          static_cast<LONG>(1) << shift};
}

}  // namespace

void FrameProcessor::ConvertToRgb24(const UCHAR* plane) const {
  const LONG width = zoom_->OutWidth(), height = zoom_->OutHeight();
  const PlaneView v = ViewFrom(plane, geometry_.planeWidth, geometry_.planeHeight, zoom_->CropX(),
                               zoom_->CropY(), zoom_->Shift());
  const SIZE_T chromaPitch = v.pitch / 2;
  PUCHAR out = output_;
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = flip_ != 0 ? height - 1 - y : y;
    const UCHAR* luma = v.luma + static_cast<SIZE_T>(v.step) * sy * v.pitch;
    const SIZE_T chromaRow = static_cast<SIZE_T>(v.step) * (sy / 2) * chromaPitch;
    const UCHAR* cb = v.cb + chromaRow;
    const UCHAR* cr = v.cr + chromaRow;
    for (LONG x = 0; x < width; ++x) {
      const LONG sx = mirror_ != 0 ? width - 1 - x : x;
      const LONG l = 512 * luma[v.step * sx];
      const LONG b = cb[v.step * (sx / 2)] - 128;
      const LONG r = cr[v.step * (sx / 2)] - 128;
      out[0] = Clamp9(l + 907 * b);
      out[1] = Clamp9(l - 365 * r - 176 * b);
      out[2] = Clamp9(l + 717 * r);
      out += 3;
    }
  }
}

void FrameProcessor::ConvertToI420(const UCHAR* plane) const {
  const LONG width = zoom_->OutWidth(), height = zoom_->OutHeight();
  const PlaneView v = ViewFrom(plane, geometry_.planeWidth, geometry_.planeHeight, zoom_->CropX(),
                               zoom_->CropY(), zoom_->Shift());
  PUCHAR out = output_;
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = flip_ != 0 ? height - 1 - y : y;
    const UCHAR* luma = v.luma + static_cast<SIZE_T>(v.step) * sy * v.pitch;
    for (LONG x = 0; x < width; ++x) *out++ = luma[v.step * (mirror_ != 0 ? width - 1 - x : x)];
  }
  const LONG cw = width / 2, ch = height / 2;
  const SIZE_T chromaPitch = v.pitch / 2;
  const UCHAR* const planes[2] = {v.cb, v.cr};
  for (const UCHAR* chroma : planes) {
    for (LONG y = 0; y < ch; ++y) {
      const LONG sy = flip_ != 0 ? ch - 1 - y : y;
      const UCHAR* row = chroma + static_cast<SIZE_T>(v.step) * sy * chromaPitch;
      for (LONG x = 0; x < cw; ++x) *out++ = row[v.step * (mirror_ != 0 ? cw - 1 - x : x)];
    }
  }
}
