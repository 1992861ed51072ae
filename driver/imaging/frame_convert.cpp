// Conversion of the work plane to the read's buffer: every 2^shift-th sample from the zoom
// scaler's crop origin, with horizontal mirror and vertical flip, as RGB24 (B, G, R from JPEG
// full-range YCbCr in 9-bit fixed point) or as I420.
#include "imaging/frame_processor.h"

namespace {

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

// Pixels the conversion forms at a time in stack buffers.
constexpr LONG kRunPixels = 64;

inline ULONG ClampByte(LONG v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<ULONG>(v); }

// B, G, R in the low three bytes. Each is the 9-bit fixed-point sum 512 Y + t shifted down
// and held to 0..255; as 512 Y is a multiple of 512 that is Y + (t >> 9) held to 0..255.
inline ULONG Pixel(LONG l, LONG cb, LONG cr) {
  const LONG b = cb - 128, r = cr - 128;
  return ClampByte(l + ((907 * b) >> 9)) | ClampByte(l + ((-365 * r - 176 * b) >> 9)) << 8 |
         ClampByte(l + ((717 * r) >> 9)) << 16;
}

// B, G, R of pixels x to x + n - 1 of a row (x even) to out, reversed when mirrored.
void ConvertRun(const UCHAR* luma, const UCHAR* cb, const UCHAR* cr, LONG step, LONG x, LONG n,
                bool mirror, PUCHAR out) {
  const UCHAR* ys = luma + x;
  const UCHAR* cbs = cb + x / 2;
  const UCHAR* crs = cr + x / 2;
  const LONG pairs = (n + 1) / 2;
  UCHAR gathered[2 * kRunPixels];
  if (step != 1) {  // every step-th sample, side by side
    for (LONG i = 0; i < n; ++i) gathered[i] = luma[step * (x + i)];
    for (LONG k = 0; k < pairs; ++k) {
      gathered[kRunPixels + k] = cb[step * (x / 2 + k)];
      gathered[kRunPixels * 3 / 2 + k] = cr[step * (x / 2 + k)];
    }
    ys = gathered;
    cbs = gathered + kRunPixels;
    crs = gathered + kRunPixels * 3 / 2;
  }
  ULONG pixels[kRunPixels];
  for (LONG k = 0; k < n / 2; ++k) {
    pixels[2 * k] = Pixel(ys[2 * k], cbs[k], crs[k]);
    pixels[2 * k + 1] = Pixel(ys[2 * k + 1], cbs[k], crs[k]);
  }
  if (n & 1) pixels[n - 1] = Pixel(ys[n - 1], cbs[n / 2], crs[n / 2]);
  // Pixel pairs in output order (reversed when mirrored), stored 8 bytes at a time: each store's
  // last two bytes are overwritten by the next, and the last pair stores only its 6.
  ULONGLONG twos[kRunPixels / 2];
  const LONG whole = n / 2;
  if (mirror)
    for (LONG k = 0; k < whole; ++k) twos[k] = pixels[n - 1 - 2 * k] | ULONGLONG(pixels[n - 2 - 2 * k]) << 24;
  else
    for (LONG k = 0; k < whole; ++k) twos[k] = pixels[2 * k] | ULONGLONG(pixels[2 * k + 1]) << 24;
  for (LONG k = 0; k + 1 < whole; ++k) RtlCopyMemory(out + 6 * k, &twos[k], 8);
  if (whole > 0) RtlCopyMemory(out + 6 * (whole - 1), &twos[whole - 1], 6);
  if (n & 1) RtlCopyMemory(out + 3 * (n - 1), &pixels[mirror ? 0 : n - 1], 3);
}

}  // namespace

void FrameProcessor::ConvertToRgb24(const UCHAR* plane) const {
  const LONG width = zoom_->OutWidth(), height = zoom_->OutHeight();
  const PlaneView v = ViewFrom(plane, geometry_.planeWidth, geometry_.planeHeight, zoom_->CropX(),
                               zoom_->CropY(), zoom_->Shift());
  const SIZE_T chromaPitch = v.pitch / 2;
  const SIZE_T rowBytes = static_cast<SIZE_T>(width) * 3;
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = flip_ != 0 ? height - 1 - y : y;
    const UCHAR* luma = v.luma + static_cast<SIZE_T>(v.step) * sy * v.pitch;
    const SIZE_T chromaRow = static_cast<SIZE_T>(v.step) * (sy / 2) * chromaPitch;
    PUCHAR out = output_ + static_cast<SIZE_T>(y) * rowBytes;
    // Pixel x of the row goes to column width - 1 - x when mirrored: a run of pixels becomes a
    // reversed run ending where the plain one begins.
    for (LONG x = 0; x < width; x += kRunPixels) {
      const LONG n = width - x < kRunPixels ? width - x : kRunPixels;
      ConvertRun(luma, v.cb + chromaRow, v.cr + chromaRow, v.step, x, n, mirror_ != 0,
                 out + 3 * static_cast<SIZE_T>(mirror_ != 0 ? width - x - n : x));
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
