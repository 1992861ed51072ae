// Dispatch of the effect codes for RGB24 and I420 frames, the demonstration cycle, and the
// engine-wide state, buffers and lock.
#include "imaging/effects_state.h"

namespace {

constexpr EffectsState kLoadState = {
    .pixelFormat = kPixelRgb24,
    .previousEffect = 0,
    .demoFrames = {0, 0},
    .demoIndex = {0, 0},
    .randomState = 30903,
    .randomAddend = 0,
    .squeezeWidth = 0, .squeezeHeight = 0,
    .squeezeX0 = 0, .squeezeY0 = 0, .squeezeX1 = 0, .squeezeY1 = 0,
    .squeezeGrowX = 0, .squeezeGrowY = 0,
    .squeezeHorizontal = 1,
    .squeezeMarkX = 0, .squeezeMarkY = 0,
    .thumbWidth = 0, .thumbHeight = 0, .thumbCell = 0, .thumbCounter = 0,
    .cachedFrame = -1, .cachedWidth = -1,
    .frameAlpha = 51,
    .keyCount = 0,
    .keys = {},
    .fileWidth = 640, .fileHeight = 480,
    .filePixelOffset = 54, .fileRowBytes = 640 * 3,
    .fileLoaded = 0,
};

constexpr ULONG kDemoFramesPerCode = 90;
constexpr ULONG kDemoListLength = 27;  // codes 0, 1, ..., 26

// One lock for the engine's state and buffers, which all devices share. The mutex is set up
// by the first caller; later callers wait until that is done. A caller waits for it at most as
// long as for its device's overlay mutex (a slow frame-file load of another device holds it),
// and then goes on without the engine.
KMUTEX gEngineMutex;
LONG volatile gEngineMutexState;  // 0 not set up, 1 being set up, 2 ready
constexpr LONGLONG kEngineWait = -10000000;  // 1 s

class EngineLock {
 public:
  EngineLock() {
    if (InterlockedCompareExchange(&gEngineMutexState, 1, 0) == 0) {
      KeInitializeMutex(&gEngineMutex, 0);
      InterlockedExchange(&gEngineMutexState, 2);
    }
    while (InterlockedCompareExchange(&gEngineMutexState, 2, 2) != 2) {
      LARGE_INTEGER oneMs;
      oneMs.QuadPart = -10000;
      KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = kEngineWait;
    held_ = KeWaitForSingleObject(&gEngineMutex, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  }
  ~EngineLock() {
    if (held_) KeReleaseMutex(&gEngineMutex, FALSE);
  }
  bool Held() const { return held_; }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  bool held_ = false;
};

bool IsFilter(ULONG code) {
  return (code >= kEffectOldPhoto && code <= kEffectStripes) || code == kEffectRotationBlur;
}

// The filters use row buffers of kEffectLineWidth pixels and buffers B and C; the built-in
// frames and the frame file draw in place at any size.
bool FitsBuffers(ULONG code, LONG w, LONG h) {
  if (!IsFilter(code)) return true;
  return w <= kEffectLineWidth && h <= kEffectMaxHeight && ULONG(w) * ULONG(h) * 3 <= kEffectBufferBytes;
}

// The code to dispatch for one format: 0 resets that format's demonstration counters and
// dispatches nothing (false); 255 steps them and gives the listed code.
bool SelectCode(ULONG format, ULONG& code) {
  if (code == kEffectNone) {
    gEffects.demoFrames[format] = 0;
    gEffects.demoIndex[format] = 0;
    return false;
  }
  if (code == kEffectDemonstration) {
    if (++gEffects.demoFrames[format] == kDemoFramesPerCode) {
      gEffects.demoFrames[format] = 0;
      gEffects.demoIndex[format] = (gEffects.demoIndex[format] + 1) % kDemoListLength;
    }
    code = gEffects.demoIndex[format];  // the list holds 0, 1, ..., 26
  }
  return true;
}

void CopyBack(PUCHAR frame, ULONG bytes) { RtlCopyMemory(frame, EffectOutputBuffer, bytes); }

// Dispatch of one code (not 0 given directly, not 255) on an RGB24 frame.
void DispatchRgb24(PUCHAR frame, LONG w, LONG h, ULONG code) {
  gEffects.pixelFormat = kPixelRgb24;
  if (!FitsBuffers(code, w, h)) return;
  const ULONG bytes = ULONG(w) * ULONG(h) * 3;
  if (code == kEffectThumbnails && gEffects.previousEffect != kEffectThumbnails) {
    RtlZeroMemory(EffectOutputBuffer, bytes);
  }
  switch (code) {
    case kEffectOldPhoto: EffectOldPhoto(w, h, frame); break;
    case kEffectGrain: EffectGrain(w, h, frame); break;
    case kEffectSketch: EffectSketch(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectEmboss: EffectEmboss(w, h, frame); break;
    case kEffectNegative: EffectNegative(w, h, frame); break;
    case kEffectZoomBlur: EffectZoomBlur(w, h, frame); break;
    case kEffectDiffuse: EffectDiffuse(w, h, frame); break;
    case kEffectWave: EffectWave(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectThumbnails: EffectThumbnails(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectSphere: EffectSphere(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectCurve: EffectCurve(w, h, frame); break;
    case kEffectBlockPattern:
      EffectBlockPattern(w, h, frame, EffectOutputBuffer, 32);
      CopyBack(frame, bytes);
      break;
    case kEffectStreaks: EffectStreaks(w, h, frame); break;
    case kEffectSqueeze: EffectSqueeze(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectMosaic: EffectMosaic(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectStripes: EffectStripes(w, h, frame, EffectOutputBuffer); CopyBack(frame, bytes); break;
    case kEffectRotationBlur: EffectRotationBlur(w, h, frame); break;
    case kEffectFrameFile: OverlayFrameFile(w, h, frame); break;
    default:
      if (code >= kEffectFirstBuiltinFrame && code <= kEffectLastBuiltinFrame) {
        OverlayBuiltinFrame(w, h, frame, LONG(code - kEffectFirstBuiltinFrame));
      }
      break;
  }
  gEffects.previousEffect = code;
}

bool HasNativeI420Form(ULONG code) {
  switch (code) {
    case kEffectGrain: case kEffectNegative: case kEffectDiffuse: case kEffectSphere:
    case kEffectBlockPattern: case kEffectSqueeze: case kEffectMosaic: case kEffectStripes:
      return true;
    default:
      return false;
  }
}

void DispatchI420(PUCHAR frame, LONG w, LONG h, ULONG code) {
  gEffects.pixelFormat = kPixelI420;
  const ULONG lumaBytes = ULONG(w) * ULONG(h);
  const ULONG frameBytes = lumaBytes * 3 / 2;
  if (HasNativeI420Form(code)) {
    if (!FitsBuffers(code, w, h)) return;
    switch (code) {
      case kEffectGrain: EffectGrain(w, h, frame); break;
      case kEffectNegative: EffectNegative(w, h, frame); break;
      case kEffectDiffuse: EffectDiffuse(w, h, frame); break;
      case kEffectSphere: EffectSphere(w, h, frame, EffectOutputBuffer); break;
      case kEffectBlockPattern: {
        const ULONG chromaBytes = lumaBytes / 4;
        EffectBlockPattern(w, h, frame, EffectOutputBuffer, 32);
        EffectBlockPattern(w / 2, h / 2, frame + lumaBytes, EffectOutputBuffer + lumaBytes, 16);
        EffectBlockPattern(w / 2, h / 2, frame + lumaBytes + chromaBytes,
                           EffectOutputBuffer + lumaBytes + chromaBytes, 16);
        break;
      }
      case kEffectSqueeze: EffectSqueeze(w, h, frame, EffectOutputBuffer); break;
      case kEffectMosaic: EffectMosaic(w, h, frame, EffectOutputBuffer); break;
      case kEffectStripes: EffectStripes(w, h, frame, EffectOutputBuffer); break;
    }
    if (code != kEffectGrain && code != kEffectNegative && code != kEffectDiffuse) {
      CopyBack(frame, frameBytes);
    }
    gEffects.previousEffect = code;
    return;
  }
  // Every other code takes the RGB24 round trip through buffer A. Frames whose RGB24 copy
  // does not fit buffer A are left as they are.
  if (lumaBytes * 3 > kEffectBufferBytes) return;
  I420ToRgb24(frame, w, h, w, h, EffectConvertBuffer);
  DispatchRgb24(EffectConvertBuffer, w, h, code);
  Rgb24ToI420(EffectConvertBuffer, w, h, w, h, frame);
}

bool UsableSize(LONG w, LONG h) { return w >= 4 && h >= 4 && w <= 4096 && h <= 4096; }

}  // namespace

EffectsState gEffects = kLoadState;

alignas(16) UCHAR EffectConvertBuffer[kEffectBufferBytes];
alignas(16) UCHAR EffectOutputBuffer[kEffectBufferBytes];
alignas(16) UCHAR EffectScratchBuffer[kEffectBufferBytes];
alignas(16) UCHAR FramePictureBuffer[kEffectBufferBytes];
UCHAR gRowWindow[3 * kEffectLineWidth * 3];
UCHAR gLineBuffer[3 * kEffectLineWidth * 3];
signed char gWaveColumns[1024];
LONG gWaveRows[kEffectMaxHeight];
LONG gSphereColumnRoots[kEffectLineWidth];

void ApplyEffectRgb24(PUCHAR frame, LONG width, LONG height, ULONG code) {
  if (!frame || !UsableSize(width, height) || code > 255) return;
  EngineLock lock;
  if (!lock.Held()) return;
  gEffects.pixelFormat = kPixelRgb24;
  if (SelectCode(kPixelRgb24, code)) DispatchRgb24(frame, width, height, code);
}

void ApplyEffectI420(PUCHAR frame, LONG stride, LONG width, LONG height, LONG planeHeight, ULONG code) {
  if (!frame || stride != width || planeHeight != height || !UsableSize(width, height) || (width & 1) ||
      (height & 1) || code > 255) {
    return;
  }
  EngineLock lock;
  if (!lock.Held()) return;
  gEffects.pixelFormat = kPixelI420;
  if (SelectCode(kPixelI420, code)) DispatchI420(frame, width, height, code);
}

ULONG LoadFrameFile(PCWSTR path, LONG alpha, LONG keyCount, const FrameKey* keys) {
  EngineLock lock;
  if (!lock.Held() || !ReadBmpFrameFile(path)) return 0;
  gEffects.frameAlpha = (alpha >= 0 && alpha <= 255) ? alpha : 255;
  gEffects.keyCount = (keyCount >= 0 && keyCount <= kFrameKeyTableSize && keys) ? keyCount : 0;
  for (LONG i = 0; i < gEffects.keyCount; ++i) gEffects.keys[i] = keys[i];
  return 1;
}

void ResetEffectsEngine() {
  EngineLock lock;
  if (!lock.Held()) return;
  gEffects = kLoadState;
  RtlZeroMemory(EffectConvertBuffer, kEffectBufferBytes);
  RtlZeroMemory(EffectOutputBuffer, kEffectBufferBytes);
  RtlZeroMemory(EffectScratchBuffer, kEffectBufferBytes);
  RtlZeroMemory(FramePictureBuffer, kEffectBufferBytes);
  RtlZeroMemory(gRowWindow, sizeof(gRowWindow));
  RtlZeroMemory(gLineBuffer, sizeof(gLineBuffer));
}
