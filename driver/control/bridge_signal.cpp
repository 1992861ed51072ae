// Bridge image-signal controls: channel gains, capture window, output mode, quantisation
// tables, sharpness, gamma curve and the colour matrix, and the start-up programming.
#include "control/bridge_chip.h"
#include "os/math.h"

namespace {

// [low, high] with a NaN taken as low.
double Clamp(double v, double low, double high) {
  // NaN fails v >= low and comes back as low; otherwise, for example, Clamp(3.0, 0.5, 2.5) gives
  // 2.5.
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// Every comparison with NaN is false, so NaN fails each range check built on these two helpers.
bool InClosed(double v, double low, double high) { return v >= low && v <= high; }
bool InHalfOpen(double v, double low, double high) { return v >= low && v < high; }

// A slope of 10000 per band or luma step takes a low-light factor to 0 at once; more does the same.
constexpr int kLowLightSlopeLimit = 10000;
constexpr int kLowLightLumaOffsetLimit = 255;  // the target's own range

// The low-light step subtracts the band threshold from a band count and the luma offset from
// the target, and takes the slopes times those differences off a factor of 10000: a negative
// threshold or a luma offset outside -255 to 255 overflows that arithmetic, a negative slope or a
// minimum factor above 1 raises saturation or sharpness past what their register fields hold.
bool IsUsableColorOptions(int exposureThreshold, int sharpnessSlope, int lumaThreshold, int saturationSlope,
                          double minSaturationFactor) {
  // A NaN minimum factor fails InClosed; the exposure threshold has no upper limit here.
  return exposureThreshold >= 0 && sharpnessSlope >= 0 && sharpnessSlope <= kLowLightSlopeLimit &&
         lumaThreshold >= -kLowLightLumaOffsetLimit && lumaThreshold <= kLowLightLumaOffsetLimit &&
         saturationSlope >= 0 && saturationSlope <= kLowLightSlopeLimit && InClosed(minSaturationFactor, 0.0, 1.0);
}

// All three bases must lie in [0.5, 2.5], which keeps the division by the base in SetChannelGains
// away from 0. The constructor zeroes signal_, so the gains are refused until a base is loaded or
// set.
bool BasesUsable(const double base[3]) {
  for (int c = 0; c < 3; ++c) {
    if (!InClosed(base[c], 0.5, 2.5)) return false;
  }
  return true;
}

// Full-range BT.601 RGB to YCbCr.
const double kRgbToYcc[3][3] = {
    {0.299, 0.587, 0.114},
    {-0.168736, -0.331264, 0.5},
    {0.5, -0.418688, -0.081312},
};

// Indexed red, green, blue like the ratios; the field numbers are 17, 19, 18, so green and blue
// are not in field order.
constexpr ULONG kGainFields[3] = {kBridgeRedGain, kBridgeGreenGain, kBridgeBlueGain};

}  // namespace

// ---- Channel gains ----

// Applies base x ratio per channel. The gains are programmed only when the bases are usable:
// ratio = applied / base must stay finite, and the register codes must come from real numbers.
bool BridgeChip::SetChannelGains(double red, double green, double blue) {
  SignalState& s = signal_;
  if (!BasesUsable(s.gainBase)) return false;
  const double ratio[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    // The requested product is clamped, and the ratio is recomputed from the clamped value, so it
    // records what was achieved. For example, base 2.0 and red 1.5 give 3.0, which is clamped to
    // 2.5, so the ratio is 1.25. A NaN ratio becomes 0.5.
    s.gainApplied[c] = Clamp(s.gainBase[c] * ratio[c], 0.5, 2.5);
    s.gainRatio[c] = s.gainApplied[c] / s.gainBase[c];
  }
  for (int c = 0; c < 3; ++c) {
    // 6 fractional bits above 0.5: 0.5 gives code 0, 1.0 gives 32, and 2.5 gives 128, which is
    // capped to 127 for the 7-bit field.
    LONG code = TruncToInt32((s.gainApplied[c] - 0.5) * 64);
    if (code > 127) code = 127;
    WriteField(kGainFields[c], static_cast<ULONG>(code));
  }
  return true;
}

bool BridgeChip::SetChannelGainBase(double red, double green, double blue) {
  const double base[3] = {red, green, blue};
  if (!BasesUsable(base)) return false;
  for (int c = 0; c < 3; ++c) signal_.gainBase[c] = base[c];
  // The stored ratios are reapplied, so the applied gains follow the new base. The bases were just
  // checked, so this call passes its own base check.
  SetChannelGains(signal_.gainRatio[0], signal_.gainRatio[1], signal_.gainRatio[2]);
  return true;
}

// ---- Single registers ----

bool BridgeChip::SetRegister14(ULONG value) {
  // The field is 8 bits (register 0x14 bits 7:0), hence 255.
  if (value > 255) return false;
  signal_.register14 = value;
  WriteField(kBridgeRegister14, value);
  return true;
}

bool BridgeChip::SetRegister9A(int value) {
  // 0 to 31 is what the 5-bit field (register 0x9A bits 4:0) holds.
  if (value < 0 || value > 31) return false;
  signal_.register9A = static_cast<ULONG>(value);
  WriteField(kBridgeRegister9A, static_cast<ULONG>(value));
  return true;
}

bool BridgeChip::SetOutputMode(bool compressed) {
  // The field is set when output is uncompressed, so the flag is inverted.
  WriteField(kBridgeUncompressed, compressed ? 0 : 1);
  return true;
}

// Only bit 0 is kept: bank 2 selects 0, and -1 selects 1.
bool BridgeChip::SelectQuantBank(int bank) { return WriteField(kBridgeQuantBank, static_cast<ULONG>(bank) & 1); }

// ---- Capture window ----

bool BridgeChip::SetCaptureWindow(int width, int height, int xStart, int yStart, int scaleMode) {
  // The starts go into 8-bit fields and the scale mode into the 2-bit field.
  if (scaleMode < 0 || scaleMode > 2 || xStart < 0 || xStart > 255 || yStart < 0 || yStart > 255) return false;
  // 1008 is 63 x 16 and 496 is 31 x 16, the largest values the 6-bit width and 5-bit height fields
  // hold after dividing by 16. A size that is not a multiple of 16 is truncated, so 650 gives 40.
  width = width < 0 ? 0 : (width > 1008 ? 1008 : width);
  height = height < 0 ? 0 : (height > 496 ? 496 : height);
  const ULONG w = static_cast<ULONG>(width) / 16;
  const ULONG h = static_cast<ULONG>(height) / 16;
  // Fields 188 to 201 are derived from the units of 16. For example, width 176 and height 144 give
  // w = 11 and h = 9; field 200 gets 29, field 201 gets 24, field 190 gets 22 and field 191 gets
  // 18.
  const ULONG writes[][2] = {
      {kBridgeWindowWidth16, w}, {kBridgeWindowHeight16, h}, {kBridgeWindowX, static_cast<ULONG>(xStart)},
      {kBridgeWindowY, static_cast<ULONG>(yStart)}, {kBridgeScaleMode, static_cast<ULONG>(scaleMode)},
      {200, (16 * w) / 6}, {201, (16 * h) / 6}, {188, 0}, {189, 0}, {190, 2 * w}, {191, 2 * h},
  };
  // Each field goes out as its own request; the results are not combined into the return value.
  for (const auto& write : writes) WriteField(write[0], write[1]);
  return true;
}

// ---- Sharpness ----

bool BridgeChip::SetSharpness(double sharpness, double strength) {
  // Strength has no lower bound, but NaN fails the check. For example, sharpness 2, strength 1 and
  // factor 1 give 64.
  if (!(strength <= 1.0) || !InHalfOpen(sharpness, 0.0, 8.0)) return false;
  signal_.sharpness = sharpness;
  signal_.sharpnessStrength = strength;
  // sharpnessFactor is 0 from the constructor until SetSharpnessFactor, SetColorOptions or Start
  // sets it, and the register gets 0 until then.
  const LONG value = TruncToInt32(strength * signal_.sharpnessFactor * sharpness * 32);
  WriteField(kBridgeSharpness, static_cast<ULONG>(value));
  return true;
}

bool BridgeChip::SetSharpnessFactor(double factor) {
  // False here means the factor did not change, and nothing is written.
  if (factor == signal_.sharpnessFactor) return false;
  signal_.sharpnessFactor = factor;
  SetSharpness(signal_.sharpness, signal_.sharpnessStrength);
  return true;
}

// ---- Quantisation tables ----

bool BridgeChip::LoadQuantTables(const UCHAR* luma, const UCHAR* chroma) {
  // Each table must supply 64 bytes. The chroma table is sent even when the luma transfer fails.
  if (luma == nullptr || chroma == nullptr) return false;
  USHORT values[64];
  for (int i = 0; i < 64; ++i) values[i] = luma[i];
  const bool lumaSent = WriteRegisters(FieldRegister(kBridgeLumaTableFirst), values, 64);
  for (int i = 0; i < 64; ++i) values[i] = chroma[i];
  const bool chromaSent = WriteRegisters(FieldRegister(kBridgeChromaTableFirst), values, 64);
  return lumaSent && chromaSent;
}

// ---- Gamma curve ----

bool BridgeChip::SetGamma(double gamma) {
  // The curve is reprogrammed with the stored range and weighting.
  if (!InClosed(gamma, 0.0, 1.0)) return false;
  signal_.gamma = gamma;
  ProgramGamma();
  return true;
}

// The LONGLONG parameters take LoadSettings' ULONG values without narrowing, so 4294967295 stays
// large and fails high <= 255.
bool BridgeChip::IsUsableGammaRange(LONGLONG low, LONGLONG high) { return low >= 0 && high <= 255 && low < high; }

bool BridgeChip::SetGammaRange(int low, int high) {
  if (!IsUsableGammaRange(low, high)) return false;
  signal_.gammaLow = low;
  signal_.gammaHigh = high;
  ProgramGamma();
  return true;
}

// Seventeen knots: the low end, L + (16k / 255)^gamma x (H - L) for k = 1 to 15, the high end.
void BridgeChip::ProgramGamma() {
  const SignalState& s = signal_;
  const int low = s.gammaLow, high = s.gammaHigh;
  PooledWriteList pooled;
  // Without a pooled list the curve is left as the chip holds it, and nothing reports this.
  if (pooled.get() == nullptr) return;
  RegisterWriteList& list = *pooled.get();
  list.Add(kBridgeGammaFirst, static_cast<USHORT>(low));
  for (int k = 1; k <= 15; ++k) {
    // (16k / 255)^gamma is computed as Exp(gamma x Log(x)); x runs from 16/255 to 240/255, so Log
    // always sees a positive number. For example, gamma 0.5, k = 4, low 0 and high 255 give about
    // 0.501, so knot 127. Gamma 0 puts every knot at high.
    const double curve = Exp(s.gamma * Log(16.0 * k / 255.0));
    LONG y = static_cast<USHORT>(low + TruncToInt32(curve * (high - low)));
    if (s.gammaWeighting) {
      // Optional per-knot weights from the settings, with the weighted value capped at 255.
      y = TruncToInt32(y * s.gammaWeights[k - 1]);
      if (y > 255) y = 255;
    }
    list.Add(kBridgeGammaFirst + k, static_cast<USHORT>(y));
  }
  list.Add(kBridgeGammaFirst + 16, static_cast<USHORT>(high));
  // The 17 knots, fields 71 to 87, go out as one range write of registers 0x20 to 0x30.
  ApplyWriteList(list);
}

// ---- Colour matrix ----

bool BridgeChip::SetMonochrome(bool on) {
  signal_.monochrome = on;
  return UpdateColorMatrix();
}

bool BridgeChip::SetColorOptions(ULONG flags, int exposureThreshold, int sharpnessSlope, int lumaThreshold,
                                 int saturationSlope, double minSaturationFactor) {
  if (!IsUsableColorOptions(exposureThreshold, sharpnessSlope, lumaThreshold, saturationSlope, minSaturationFactor))
    return false;
  SignalState& s = signal_;
  s.lowLightFlags = flags;
  s.lowLightExposureThreshold = exposureThreshold;
  s.lowLightSharpnessSlope = sharpnessSlope;
  s.lowLightLumaThreshold = lumaThreshold;
  s.lowLightSaturationSlope = saturationSlope;
  s.minSaturationFactor = minSaturationFactor;
  // A cleared flag bit resets its factor to 1, so a disabled step leaves no scaling behind.
  if ((flags & 1) == 0) s.saturationFactor = 1.0;
  if ((flags & 2) == 0) s.sharpnessFactor = 1.0;
  return UpdateColorMatrix();
}

bool BridgeChip::SetSaturationFactor(double factor) {
  // As with the sharpness factor, false means unchanged, and nothing is written.
  if (factor == signal_.saturationFactor) return false;
  signal_.saturationFactor = factor;
  return UpdateColorMatrix();
}

bool BridgeChip::SetBrightness(ULONG brightness) {
  // The setter takes up to 63, but UpdateColorMatrix caps brightness plus offset at 31.
  if (brightness > 63) return false;
  signal_.brightness = brightness;
  return UpdateColorMatrix();
}

bool BridgeChip::SetContrast(double contrast) {
  if (!InClosed(contrast, 1.0, 2.0)) return false;
  signal_.contrast = contrast;
  return UpdateColorMatrix();
}

bool BridgeChip::SetHue(double degrees) {
  if (!InClosed(degrees, -180.0, 180.0)) return false;
  signal_.hue = degrees;
  return UpdateColorMatrix();
}

bool BridgeChip::SetSaturation(double saturation) {
  if (!InHalfOpen(saturation, 0.0, 3.0)) return false;
  signal_.saturation = saturation;
  return UpdateColorMatrix();
}

bool BridgeChip::IsUsableColorMatrix(const double matrix[9], const ULONG offsets[3]) {
  for (int i = 0; i < 9; ++i) {
    // i % 4 == 0 picks entries 0, 4 and 8, the diagonal of the row-major 3x3 matrix.
    const bool diagonal = i % 4 == 0;
    if (diagonal ? !InHalfOpen(matrix[i], 0.0, 2.0) : !(matrix[i] > -0.5 && matrix[i] < 0.5)) return false;
  }
  for (int c = 0; c < 3; ++c) {
    if (offsets[c] > 63) return false;
  }
  return true;
}

bool BridgeChip::SetColorMatrix(const double matrix[9], const ULONG offsets[3]) {
  if (!IsUsableColorMatrix(matrix, offsets)) return false;
  // The matrix is copied only after validation, so a refused matrix leaves the held one in place.
  for (int i = 0; i < 9; ++i) signal_.matrix[i] = matrix[i];
  for (int c = 0; c < 3; ++c) signal_.offsets[c] = offsets[c];
  return UpdateColorMatrix();
}

bool BridgeChip::SetManualGains(double red, double green, double blue) {
  if (!InHalfOpen(red, 0.5, 2.0) || !InHalfOpen(green, 0.5, 2.0) || !InHalfOpen(blue, 0.5, 2.0)) return false;
  signal_.manualGain[0] = red;
  signal_.manualGain[1] = green;
  signal_.manualGain[2] = blue;
  return UpdateColorMatrix();
}

bool BridgeChip::SetChromaScales(double cb, double cr) {
  if (!InHalfOpen(cb, 0.5, 2.0) || !InHalfOpen(cr, 0.5, 2.0)) return false;
  signal_.chromaScale[0] = cb;
  signal_.chromaScale[1] = cr;
  return UpdateColorMatrix();
}

bool BridgeChip::SetMatrixGains(double red, double green, double blue) {
  if (!InHalfOpen(red, 0.5, 2.0) || !InHalfOpen(green, 0.5, 2.0) || !InHalfOpen(blue, 0.5, 2.0)) return false;
  signal_.matrixGain[0] = red;
  signal_.matrixGain[1] = green;
  signal_.matrixGain[2] = blue;
  return UpdateColorMatrix();
}

// Correction matrix with the diagonal gains, converted to YCbCr, rotated by the hue, scaled by
// saturation, contrast and the chroma scales; 6 fractional bits, 12-bit two's complement.
bool BridgeChip::UpdateColorMatrix() {
  const SignalState& s = signal_;
  double o[3];
  for (int c = 0; c < 3; ++c) {
    // Brightness 20 plus offset 15 gives 35, which is capped to 31.
    const ULONG sum = s.brightness + s.offsets[c];
    o[c] = sum < 31 ? sum : 31;
  }
  double m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = s.matrix[3 * i + j];
  }
  // matrixGain and, unless loaded or set, manualGain are 0 from the constructor; until Start or
  // their setters run, the diagonal terms come out as 0.
  for (int c = 0; c < 3; ++c) m[c][c] *= s.manualGain[c] * s.matrixGain[c];

  double p[3][3], po[3];
  for (int i = 0; i < 3; ++i) {
    po[i] = 0;
    for (int j = 0; j < 3; ++j) {
      p[i][j] = 0;
      for (int k = 0; k < 3; ++k) p[i][j] += kRgbToYcc[i][k] * m[k][j];
      po[i] += kRgbToYcc[i][j] * o[j];
    }
  }

  const double sat = s.saturation * s.saturationFactor;
  // The hue is negated and converted from degrees with an approximate pi.
  const double theta = s.hue * -3.1415926 / 180.0;
  const double cs = sat * Cos(theta), sn = sat * Sin(theta);
  // The rotation mixes only Cb and Cr, scaled by saturation; the Y row passes through it
  // unchanged.
  const double rot[3][3] = {{1, 0, 0}, {0, cs, sn}, {0, -sn, cs}};
  const double rowScale[3] = {s.contrast, s.chromaScale[0], s.chromaScale[1]};

  LONG coefficient[9];
  LONG offset[3];
  for (int i = 0; i < 3; ++i) {
    double q = 0;
    for (int k = 0; k < 3; ++k) q += rot[i][k] * po[k];
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += rot[i][k] * p[k][j];
      // Scaled by 64 and truncated. For example, an identity matrix with unit gains and contrast 1
      // gives a Y row of 19, 37, 7.
      coefficient[3 * i + j] = TruncToInt32(v * rowScale[i] * 64);
    }
    // The offsets are not scaled by 64; they are clamped to -32 through 31. For example,
    // brightness 10 with zero offsets gives a Y offset of 10 and Cb and Cr offsets of 0.
    offset[i] = TruncToInt32(Clamp(q, -32.0, 31.0));
  }
  if (s.monochrome) {
    // The Cb and Cr rows and their offsets are zeroed, leaving only luma.
    for (int i = 3; i < 9; ++i) coefficient[i] = 0;
    offset[1] = offset[2] = 0;
  }

  PooledWriteList pooled;
  if (pooled.get() == nullptr) return false;
  RegisterWriteList& list = *pooled.get();
  for (int k = 0; k < 9; ++k) {
    const ULONG c = static_cast<ULONG>(coefficient[k]);
    // Two's complement split: -19 is sent as low byte 0xED and high byte 0xFF.
    list.Add(kBridgeMatrixFirst + 2 * k, static_cast<USHORT>(c & 0xFF));
    list.Add(kBridgeMatrixFirst + 2 * k + 1, static_cast<USHORT>((c >> 8) & 0xFF));
  }
  for (int i = 0; i < 3; ++i) list.Add(kBridgeOffsetY + i, static_cast<USHORT>(static_cast<ULONG>(offset[i])));
  // All 21 fields, registers 0x84 to 0x98, go out as one range write.
  ApplyWriteList(list);
  return true;
}

// ---- Start ----

bool BridgeChip::Start() {
  SignalState& s = signal_;
  // Any nonzero loaded value becomes 1.
  eepromEnabled_ = eepromEnabled_ != 0 ? 1 : 0;
  WriteField(kBridgeEepromEnable, eepromEnabled_);
  // A loaded base outside [0.5, 2.5] leaves the gain registers as they are.
  if (BasesUsable(s.gainBase)) SetChannelGains(s.gainRatio[0], s.gainRatio[1], s.gainRatio[2]);
  if (s.register14 <= 255) WriteField(kBridgeRegister14, s.register14);
  // A loaded gamma outside [0, 1] is refused, and the curve is not programmed.
  SetGamma(s.gamma);
  if ((s.lowLightFlags & 1) == 0) s.saturationFactor = 1.0;
  if ((s.lowLightFlags & 2) == 0) s.sharpnessFactor = 1.0;
  const double matrix[9] = {s.matrix[0], s.matrix[1], s.matrix[2], s.matrix[3], s.matrix[4],
                            s.matrix[5], s.matrix[6], s.matrix[7], s.matrix[8]};
  const ULONG offsets[3] = {s.offsets[0], s.offsets[1], s.offsets[2]};
  // This runs UpdateColorMatrix with the old matrix gains. The next two lines reset them to 1 and
  // recompute.
  SetColorMatrix(matrix, offsets);
  for (int c = 0; c < 3; ++c) s.matrixGain[c] = 1.0;
  UpdateColorMatrix();
  // Masked to 5 bits here, whereas SetRegister9A refuses values above 31.
  WriteField(kBridgeRegister9A, s.register9A & 0x1F);
  // This runs after the factor reset above, so the register uses the current sharpnessFactor.
  SetSharpness(s.sharpness, s.sharpnessStrength);
  UpdateColorMatrix();
  // The ratios are reset to 1, so each applied gain becomes its clamped base.
  SetChannelGains(1.0, 1.0, 1.0);
  return true;
}
