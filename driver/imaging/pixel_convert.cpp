// Conversions between the engine's two pixel formats: I420 (top row first) and RGB24 (B, G, R,
// bottom row first).
#include "imaging/effects_state.h"

void YuvToRgbPixel(LONG y, LONG u, LONG v, PUCHAR bgr) {
  // The shifts round toward minus infinity on negative terms, as arithmetic shifts do.
  bgr[0] = ClampByte(y + ((u * 454) >> 8));
  bgr[1] = ClampByte(y - ((u * 88 + v * 183) >> 8));
  bgr[2] = ClampByte(y + ((v * 359) >> 8));
}

void I420ToRgb24(const UCHAR* source, LONG width, LONG height, LONG stride, LONG planeHeight, PUCHAR destination) {
  const UCHAR* cbPlane = source + stride * planeHeight;
  const UCHAR* crPlane = cbPlane + (stride / 2) * (planeHeight / 2);
  for (LONG y = 0; y < height; ++y) {
    const UCHAR* luma = source + y * stride;
    const UCHAR* cb = cbPlane + (y / 2) * (stride / 2);
    const UCHAR* cr = crPlane + (y / 2) * (stride / 2);
    PUCHAR out = destination + (height - 1 - y) * width * 3;
    LONG u = 0, v = 0;
    for (LONG x = 0; x < width; ++x, out += 3) {
      if ((x & 1) == 0) {
        u = LONG(cb[x / 2]) - 128;
        v = LONG(cr[x / 2]) - 128;
      }
      YuvToRgbPixel(luma[x], u, v, out);
    }
  }
}

void Rgb24ToI420(const UCHAR* source, LONG width, LONG height, LONG stride, LONG planeHeight, PUCHAR destination) {
  PUCHAR cbPlane = destination + stride * planeHeight;
  PUCHAR crPlane = cbPlane + (stride / 2) * (planeHeight / 2);
  for (LONG y = 0; y < height; ++y) {
    const UCHAR* in = source + (height - 1 - y) * width * 3;
    PUCHAR luma = destination + y * stride;
    // Both rows of a pair write the same chroma row: the second row's values remain.
    PUCHAR cb = cbPlane + (y / 2) * (stride / 2);
    PUCHAR cr = crPlane + (y / 2) * (stride / 2);
    for (LONG x = 0; x < width; ++x, in += 3) {
      const LONG b = in[0], g = in[1], r = in[2];
      luma[x] = UCHAR((29 * b + 150 * g + 77 * r) >> 8);
      if ((x & 1) == 0) {
        cb[x / 2] = UCHAR(((128 * b - 43 * r - 85 * g) >> 8) + 128);
        cr[x / 2] = UCHAR(((128 * r - 21 * b - 107 * g) >> 8) + 128);
      }
    }
  }
}
