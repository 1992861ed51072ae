// The built-in photo frames laid over the output picture (nearest neighbour from the 640x480
// frame picture), with the key-area treatments and frame 9's enlarged window.
#include "imaging/builtin_frames.h"
#include "imaging/effects_state.h"

namespace {

constexpr LONG kWindowFrame = 9;

bool IsKey(const UCHAR* p) { return p[0] == 255 && p[1] == 0 && p[2] == 0; }
bool IsWindow(const UCHAR* p) { return p[0] == 0 && p[1] == 255 && p[2] == 0; }

// Weighted luminance of a live pixel, as the key areas use it.
LONG KeyLuminance(const UCHAR* p) { return ((p[2] + 2 * p[1]) * 38 + 14 * p[0]) >> 7; }

struct FrameWindow {
  LONG size;     // the scaled window is size x size
  LONG originX, originY;
};

// Scales the live rectangle behind frame 9's window into buffer C.
FrameWindow ScaleFrameWindow(LONG w, LONG h, const UCHAR* frame, LONG xs, LONG ys) {
  ScaleSource source = {frame, w, h, 0, 0, 0, 0};
  FrameWindow window;
  if (w == 640) {
    source.x0 = 238;
    source.x1 = 358;
    source.y0 = 1020000 / ys;
    source.y1 = 2220000 / ys;
    window = {220, 188, 52};
  } else if (w == 800) {
    source.x0 = 297;
    source.x1 = 447;
    source.y0 = 1160000 / ys;
    source.y1 = 2550000 / ys;
    window = {290, 230, 50};
  } else {
    source.x0 = 2180000 / xs;
    source.x1 = 3780000 / xs;
    source.y0 = 820000 / ys;
    source.y1 = 2420000 / ys;
    window = {220, w == 352 ? 50 : 0, 0};
  }
  source.x1 = Min(source.x1, w - 1);
  source.y1 = Min(source.y1, h - 1);
  ScaleBilinearRgb24(source, {EffectScratchBuffer, window.size, window.size});
  return window;
}

}  // namespace

void ColouriseKeyPixel(LONG x, LONG y, PUCHAR pixel) {
  const LONG v = (76 * pixel[1] + 38 * pixel[2] + 14 * pixel[0]) >> 7;
  pixel[0] = pixel[1] = pixel[2] = UCHAR(Min(v, 255));
  pixel[y % 3] = UCHAR(Min(2 * v, 255));
}

void OverlayBuiltinFrame(LONG w, LONG h, PUCHAR frame, LONG n) {
  if (n < 0 || n >= kBuiltinFrameCount) return;
  EffectsState& s = gEffects;
  const LONG xs = 6400000 / w;
  const LONG ys = 4800000 / h;
  if (s.cachedFrame != n || s.cachedWidth != w) {
    // The picture buffer is overwritten either way: the frame file is gone from it.
    s.fileLoaded = 0;
    s.cachedFrame = -1;
    s.cachedWidth = -1;
    if (!InflateFramePicture(*BuiltinFrameTable[n], FramePictureBuffer)) return;  // retried next frame
    s.cachedFrame = n;
    s.cachedWidth = w;
  }
  FrameWindow window = {0, 0, 0};
  if (n == kWindowFrame) window = ScaleFrameWindow(w, h, frame, xs, ys);

  for (LONG y = 0; y < h; ++y) {
    const UCHAR* pictureRow = FramePictureBuffer + LONG(LONGLONG(y) * ys / 10000) * kFramePictureWidth * 3;
    PUCHAR pixel = frame + y * w * 3;
    for (LONG x = 0; x < w; ++x, pixel += 3) {
      const UCHAR* p = pictureRow + LONG(LONGLONG(x) * xs / 10000) * 3;
      if (IsKey(p)) {
        if (n == 7) {
          pixel[0] = pixel[1] = pixel[2] = UCHAR(KeyLuminance(pixel));
        } else if (n == 6) {
          const LONG v = KeyLuminance(pixel);
          pixel[0] = 0;
          pixel[1] = UCHAR(3 * v / 5);
          pixel[2] = 0;
        } else if (n == 3) {
          ColouriseKeyPixel(x, y, pixel);
        }
        continue;
      }
      if (n == kWindowFrame && IsWindow(p)) {
        const LONG wx = x - window.originX, wy = y - window.originY;
        if (wx >= 0 && wy >= 0 && wx < window.size && wy < window.size) {
          const UCHAR* scaled = EffectScratchBuffer + (wx + wy * window.size) * 3;
          pixel[0] = scaled[0];
          pixel[1] = scaled[1];
          pixel[2] = scaled[2];
          continue;
        }
      }
      if (n == 0 || n == 1 || n == 2 || n == 8) {
        for (LONG k = 0; k < 3; ++k) pixel[k] = UCHAR((pixel[k] + 4 * p[k]) / 5);
      } else {
        pixel[0] = p[0];
        pixel[1] = p[1];
        pixel[2] = p[2];
      }
    }
  }
}
