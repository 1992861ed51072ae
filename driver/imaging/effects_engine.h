// The effects engine: image effects and photo frames applied in place to a finished output
// frame (RGB24, rows bottom-up, or I420), the pixel conversions and the bilinear scalers that
// the effects share, and the user's frame file.
#pragma once
#include "os/os.h"

// Effect codes. 27 to 47 and 49 to 253 do nothing.
enum EffectCode : ULONG {
  kEffectNone = 0,
  kEffectOldPhoto = 1,
  kEffectGrain = 2,
  kEffectSketch = 3,
  kEffectEmboss = 4,
  kEffectNegative = 5,
  kEffectZoomBlur = 6,
  kEffectDiffuse = 7,
  kEffectWave = 8,
  kEffectThumbnails = 9,
  kEffectSphere = 10,
  kEffectCurve = 11,
  kEffectBlockPattern = 12,
  kEffectStreaks = 13,
  kEffectSqueeze = 14,
  kEffectMosaic = 15,
  kEffectStripes = 16,
  kEffectFirstBuiltinFrame = 17,
  kEffectLastBuiltinFrame = 26,
  kEffectRotationBlur = 48,
  kEffectFrameFile = 254,
  kEffectDemonstration = 255,
};

// Bytes of each of the engine's four picture buffers (640 x 800 x 3).
constexpr ULONG kEffectBufferBytes = 1536000;

// Applies the effect to an RGB24 frame of width x height x 3 bytes in place. Codes above 255
// and effects whose picture does not fit the engine's buffers are not applied.
void ApplyEffectRgb24(PUCHAR frame, LONG width, LONG height, ULONG code);
// The same for an I420 frame (Y, Cb, Cr planes); stride and width are equal, and so are the
// two heights.
void ApplyEffectI420(PUCHAR frame, LONG stride, LONG width, LONG height, LONG planeHeight, ULONG code);

// I420 row y becomes RGB24 row height-1-y and the other way round.
void I420ToRgb24(const UCHAR* source, LONG width, LONG height, LONG stride, LONG planeHeight, PUCHAR destination);
void Rgb24ToI420(const UCHAR* source, LONG width, LONG height, LONG stride, LONG planeHeight, PUCHAR destination);
// Y, u = Cb - 128, v = Cr - 128 to the bytes B, G, R.
void YuvToRgbPixel(LONG y, LONG u, LONG v, PUCHAR bgr);

// Source of the bilinear scalers: the rectangle x0..x1, y0..y1 (inclusive) of a picture whose
// rows are `stride` pixels apart; for the I420 scalers the Y plane of a stride x height frame.
struct ScaleSource {
  const UCHAR* pixels;
  LONG stride;
  LONG height;
  LONG x0, y0, x1, y1;
};
// Packed target rows (stride = width).
struct ScaleTarget {
  PUCHAR pixels;
  LONG width;
  LONG height;
};
void ScaleBilinearRgb24(const ScaleSource& source, const ScaleTarget& target);
void ScaleBilinearI420Luma(const ScaleSource& source, const ScaleTarget& target);
// Both chroma planes at half size; the target chroma planes follow the target's Y plane.
void ScaleBilinearI420Chroma(const ScaleSource& source, const ScaleTarget& target);

// A colour key of the user's frame file: file pixels of this colour are blended with `alpha`.
struct FrameKey {
  UCHAR r, g, b;
  UCHAR unused;
  LONG alpha;
};
static_assert(sizeof(FrameKey) == 8, "frame key layout");

// Reads the user's frame file (a 24-bit BMP of at most 640x480, a plain "\DosDevices\" file
// path) into the frame-picture buffer and sets the frame alpha and the colour keys. Returns 1,
// or 0 with the alpha and keys unchanged when the file is refused.
ULONG LoadFrameFile(PCWSTR path, LONG alpha, LONG keyCount, const FrameKey* keys);

// Puts the engine's state back to its values at driver load (counters, random generator,
// effect state, frame cache, frame file) and clears its buffers.
void ResetEffectsEngine();
