// Effect codes as the user settings, the registry and the property items carry them.
#pragma once

namespace effect_code {
enum : unsigned {
  kNone = 0,
  kOldPhoto = 1,
  kGrain = 2,
  kSketch = 3,
  kEmboss = 4,
  kNegative = 5,
  kZoomBlur = 6,
  kDiffuse = 7,
  kWave = 8,
  kThumbnails = 9,
  kSphere = 10,
  kCurve = 11,
  kBlockPattern = 12,
  kStreaks = 13,
  kSqueeze = 14,
  kMosaic = 15,
  kStripes = 16,
  kFirstBuiltinFrame = 17,  // built-in frames 0 to 9
  kLastBuiltinFrame = 26,
  kRotationBlur = 48,
  kFrameFile = 254,
  kDemonstration = 255,
};
}  // namespace effect_code
