// State and buffers the effects engine keeps for the whole driver, and the filters it
// dispatches. Internal to the engine's sources.
#pragma once
#include "imaging/effects_engine.h"

constexpr LONG kEffectLineWidth = 640;   // widest row of the neighbourhood filters
constexpr LONG kEffectMaxHeight = 800;   // tallest picture of the filters (640 x 800 x 3 bytes)
constexpr LONG kFramePictureWidth = 640;
constexpr LONG kFramePictureHeight = 480;
constexpr ULONG kFramePictureBytes = 640 * 480 * 3;
constexpr LONG kFrameKeyTableSize = 255;

enum EffectPixelFormat : ULONG { kPixelRgb24 = 0, kPixelI420 = 1 };

struct EffectsState {
  ULONG pixelFormat;
  ULONG previousEffect;
  ULONG demoFrames[2];  // by EffectPixelFormat
  ULONG demoIndex[2];

  ULONG randomState;
  ULONG randomAddend;

  // Squeeze.
  LONG squeezeWidth, squeezeHeight;
  LONG squeezeX0, squeezeY0, squeezeX1, squeezeY1;
  LONG squeezeGrowX, squeezeGrowY;  // 1 growing, 0 shrinking
  LONG squeezeHorizontal;           // phase: 1 horizontal, 0 vertical
  LONG squeezeMarkX, squeezeMarkY;

  // Thumbnails.
  LONG thumbWidth, thumbHeight;
  LONG thumbCell;
  LONG thumbCounter;

  // Built-in frame cache: the picture now in the frame-picture buffer.
  LONG cachedFrame, cachedWidth;

  // The user's frame file.
  LONG frameAlpha;
  LONG keyCount;
  FrameKey keys[kFrameKeyTableSize];
  LONG fileWidth, fileHeight;
  ULONG filePixelOffset;  // of the first pixel row in the frame-picture buffer
  ULONG fileRowBytes;     // row pitch, padded to 4 bytes as in the file
  LONG fileLoaded;
};

extern EffectsState gEffects;

// The engine's picture buffers (kEffectBufferBytes each).
extern UCHAR EffectConvertBuffer[];     // A: RGB24 copy of an I420 frame
extern UCHAR EffectOutputBuffer[];      // B: output of the filters that cannot work in place
extern UCHAR EffectScratchBuffer[];     // C: scaled pictures
extern UCHAR FramePictureBuffer[];      // D: built-in frame or the user's frame file
// Row buffers of the neighbourhood filters: three rows of kEffectLineWidth RGB24 pixels each.
extern UCHAR gRowWindow[];
extern UCHAR gLineBuffer[];
// Offsets of the wave, one per column and one per row.
extern signed char gWaveColumns[1024];
extern LONG gWaveRows[kEffectMaxHeight];
// Square roots of the sphere, one per column.
extern LONG gSphereColumnRoots[kEffectLineWidth];

inline UCHAR ClampByte(LONG v) { return v < 0 ? 0 : (v > 255 ? 255 : UCHAR(v)); }
inline LONG Min(LONG a, LONG b) { return a < b ? a : b; }
inline LONG Max(LONG a, LONG b) { return a > b ? a : b; }
inline LONG Abs(LONG a) { return a < 0 ? -a : a; }

// Tone and texture effects.
ULONG NextRandom();
void FadeBorder(LONG w, LONG h, PUCHAR frame);
void EffectNegative(LONG w, LONG h, PUCHAR frame);
void EffectGrain(LONG w, LONG h, PUCHAR frame);
void EffectOldPhoto(LONG w, LONG h, PUCHAR frame);
void EffectCurve(LONG w, LONG h, PUCHAR frame);
void EffectEmboss(LONG w, LONG h, PUCHAR frame);
void EffectSketch(LONG w, LONG h, const UCHAR* frame, PUCHAR out);
void SketchRows(const UCHAR* const window[3], PUCHAR out, LONG w);
void EffectStripes(LONG w, LONG h, const UCHAR* frame, PUCHAR out);
void EffectMosaic(LONG w, LONG h, const UCHAR* frame, PUCHAR out);
// Sum and fill of one block of `size` pixels square at block origin (bx, by).
void MosaicBlockSum(LONG bx, LONG by, LONG stride, LONG size, const UCHAR* picture, LONG* sums, LONG channels);
void MosaicBlockFill(LONG bx, LONG by, LONG stride, LONG size, PUCHAR picture, const LONG* sums, LONG channels);
void EffectDiffuse(LONG w, LONG h, PUCHAR frame);
void EffectStreaks(LONG w, LONG h, PUCHAR frame);

// Geometric effects.
LONG IntSqrt(LONG a);
void EffectWave(LONG w, LONG h, const UCHAR* frame, PUCHAR out);
void EffectSphere(LONG w, LONG h, const UCHAR* frame, PUCHAR out);
// One plane (I420) or the RGB24 frame; blockSize 32 for the Y plane and RGB24, 16 for chroma.
void EffectBlockPattern(LONG w, LONG h, const UCHAR* frame, PUCHAR out, LONG blockSize);
void EffectSqueeze(LONG w, LONG h, const UCHAR* frame, PUCHAR out);
void EffectRotationBlur(LONG w, LONG h, PUCHAR frame);
void EffectZoomBlur(LONG w, LONG h, PUCHAR frame);
void EffectThumbnails(LONG w, LONG h, const UCHAR* frame, PUCHAR out);

// Photo frames.
void OverlayBuiltinFrame(LONG w, LONG h, PUCHAR frame, LONG n);
void ColouriseKeyPixel(LONG x, LONG y, PUCHAR pixel);
void OverlayFrameFile(LONG w, LONG h, PUCHAR frame);
LONG LookupFrameKey(const UCHAR* bgr);
ULONG ReadBmpFrameFile(PCWSTR path);

// Generated tables.
extern const signed char kGrainTile[64 * 64];
extern const UCHAR kOldPhotoBlue[256];
extern const UCHAR kOldPhotoGreen[256];
extern const UCHAR kOldPhotoRed[256];
extern const UCHAR kEmbossTone[256];
extern const UCHAR kCurveTable[256];
