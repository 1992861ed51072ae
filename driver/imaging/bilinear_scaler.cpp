// Bilinear scaling of a source rectangle to a packed target, in 1/1024 of a source pixel.
#include "imaging/effects_state.h"

namespace {

// One plane of `channels` bytes per pixel. The steps come from stepWidth x stepHeight source
// pixels and the base positions are capped at stepWidth - 2 and stepHeight - 2; the weights
// are limited to 1024 so that the last target rows and columns never extrapolate.
void ScalePlane(const UCHAR* source, LONG stride, LONG x0, LONG y0, LONG stepWidth, LONG stepHeight,
                PUCHAR target, LONG targetWidth, LONG targetHeight, LONG channels) {
  if (targetHeight <= 0 || targetWidth <= 0 || stepWidth < 2 || stepHeight < 2) return;
  const LONG xDivisor = targetWidth * 1024 / stepWidth;
  const LONG yDivisor = targetHeight * 1024 / stepHeight;
  if (xDivisor <= 0 || yDivisor <= 0) return;
  const LONG xs = (1 << 20) / xDivisor;
  const LONG ys = (1 << 20) / yDivisor;
  for (LONG j = 0; j < targetHeight; ++j) {
    const LONG pj = j * ys;
    const LONG r = Min(pj >> 10, stepHeight - 2);
    const LONG fy = Min(pj - 1024 * r, 1024);
    const UCHAR* row0 = source + ((y0 + r) * stride + x0) * channels;
    const UCHAR* row1 = row0 + stride * channels;
    PUCHAR out = target + j * targetWidth * channels;
    for (LONG i = 0; i < targetWidth; ++i) {
      const LONG qi = i * xs;
      const LONG c = Min(qi >> 10, stepWidth - 2);
      const LONG fx = Min(qi - 1024 * c, 1024);
      const UCHAR* p00 = row0 + c * channels;
      const UCHAR* p01 = row1 + c * channels;
      for (LONG k = 0; k < channels; ++k) {
        const LONG top = p00[channels + k] * fx + p00[k] * (1024 - fx);
        const LONG bottom = p01[channels + k] * fx + p01[k] * (1024 - fx);
        *out++ = UCHAR((bottom * fy + top * (1024 - fy)) >> 20);
      }
    }
  }
}

}  // namespace

void ScaleBilinearRgb24(const ScaleSource& s, const ScaleTarget& t) {
  ScalePlane(s.pixels, s.stride, s.x0, s.y0, s.x1 - s.x0 + 1, s.y1 - s.y0 + 1, t.pixels, t.width, t.height, 3);
}

void ScaleBilinearI420Luma(const ScaleSource& s, const ScaleTarget& t) {
  ScalePlane(s.pixels, s.stride, s.x0, s.y0, s.x1 - s.x0 + 1, s.y1 - s.y0 + 1, t.pixels, t.width, t.height, 1);
}

void ScaleBilinearI420Chroma(const ScaleSource& s, const ScaleTarget& t) {
  // The chroma rectangle's steps and caps use one pixel less than the luma form would.
  const LONG cw = s.x1 / 2 - s.x0 / 2;
  const LONG ch = s.y1 / 2 - s.y0 / 2;
  const LONG chromaStride = s.stride / 2;
  const UCHAR* cb = s.pixels + s.stride * s.height;
  const UCHAR* cr = cb + chromaStride * (s.height / 2);
  const LONG tw = t.width / 2, th = t.height / 2;
  PUCHAR targetCb = t.pixels + t.width * t.height;
  PUCHAR targetCr = targetCb + tw * th;
  ScalePlane(cb, chromaStride, s.x0 / 2, s.y0 / 2, cw, ch, targetCb, tw, th, 1);
  ScalePlane(cr, chromaStride, s.x0 / 2, s.y0 / 2, cw, ch, targetCr, tw, th, 1);
}
