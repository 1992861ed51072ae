// Tuning parameters: one value of auto exposure, auto white balance, the bridge's image-signal
// settings or the sensor's tuning per request, in the registry's scaling (fractions x 10000).
// Every write goes through the owner's setter, so its range check decides; a multi-value setter
// gets the other members' current values.
#include "control/image_controller.h"
#include "os/math.h"

namespace {

// A code's bits 24 to 31 equal to 1 make a read; a write needs them all zero. Bits 16 to 23 pick
// the group and bits 0 to 7 the item.
constexpr ULONG kReadCode = 1;        // bits 24 to 31 of a read
constexpr ULONG kWriteCodeLimit = 0x1000000;
// Also the size of the value array every reader fills and every setter reads.
constexpr ULONG kItemCount = 64;      // items of a group lie below this
// Fractions travel multiplied by 10000: 0.5 travels as 5000.
constexpr double kScale = 10000.0;
// A hue travels as hue x 10000 + 1800000, so -180 degrees travels as 0 and 0 degrees as 1800000.
constexpr double kHueOffset = 1800000.0;

// kRate members are seconds sent as 10000 / seconds: 1/30 s travels as 300000. kHue uses the
// offset above.
enum class Scaling { kFlag, kInt, kX10000, kRate, kHue };

// Current values of a group's items in the members' own units (seconds for rates, degrees).
typedef void (*ReadGroup)(ImageController& c, double* v);
// Calls the setter of one item with the values; false when it refused them.
typedef bool (*ApplyItem)(ImageController& c, const double* v);

// Several items may name one setter; it gets the whole value array, so the values it takes but
// which were not written keep their current state.
struct TuningItem {
  UCHAR item;
  Scaling scaling;
  ApplyItem apply;
};

struct TuningGroup {
  ReadGroup read;
  const TuningItem* items;
  ULONG count;
};

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
LONG Round(double x) { return TruncToInt32(x >= 0 ? x + 0.5 : x - 0.5); }
int I(double x) { return Round(x); }

// ---- Group 0: auto exposure ----

void ReadExposure(ImageController& c, double* v) {
  // Only the listed slots are filled; the others stay at the zero the caller set, and no item of
  // this group names them.
  const AutoExposure& e = c.Exposure();
  v[0] = e.enabled, v[1] = e.antiFlicker, v[2] = e.flickerFrequency, v[3] = e.minBandCount;
  v[4] = e.target, v[5] = e.upperRatio, v[6] = e.lowerRatio;
  v[7] = e.dampingBase, v[8] = e.dampingGrowth, v[9] = e.dampingDecay;
  v[10] = e.shortestExposure, v[11] = e.longestExposure, v[13] = e.lowLight, v[14] = e.longestExposureLowLight;
  v[17] = e.darkTrigger, v[20] = e.brightTrigger;
  v[21] = e.weights.centre, v[22] = e.weights.top, v[23] = e.weights.bottom, v[24] = e.weights.sides;
  v[25] = e.backlight;
  v[26] = e.backlightWeights.centre, v[27] = e.backlightWeights.top;
  v[28] = e.backlightWeights.bottom, v[29] = e.backlightWeights.sides;
  v[30] = e.backlightTargetFactor;
}

bool AeEnabled(ImageController& c, const double* v) { return c.Exposure().SetEnabled(v[0] != 0); }
bool AeAntiFlicker(ImageController& c, const double* v) { return c.Exposure().SetAntiFlicker(v[1] != 0); }
bool AeFlicker(ImageController& c, const double* v) { return c.Exposure().SetFlickerFrequency(I(v[2])); }
bool AeBands(ImageController& c, const double* v) { return c.Exposure().SetMinBandCount(I(v[3])); }
bool AeTarget(ImageController& c, const double* v) { return c.Exposure().SetTarget(v[4]); }
// Items 5 and 6 share this setter, which gets both ratios.
bool AeRatios(ImageController& c, const double* v) { return c.Exposure().SetBandRatios(v[5], v[6]); }
bool AeDamping(ImageController& c, const double* v) { return c.Exposure().SetDamping(v[7], v[8], v[9]); }
// Argument order is longest, shortest, then the low-light longest: slots 11, 10, 14.
bool AeLimits(ImageController& c, const double* v) { return c.Exposure().SetExposureLimits(v[11], v[10], v[14]); }
bool AeLowLight(ImageController& c, const double* v) { return c.Exposure().SetLowLight(v[13] != 0); }
bool AeTriggers(ImageController& c, const double* v) { return c.Exposure().SetTriggerCounts(I(v[17]), I(v[20])); }
bool AeWeights(ImageController& c, const double* v) {
  return c.Exposure().SetWindowWeights(v[21], v[22], v[23], v[24]);
}
bool AeBacklight(ImageController& c, const double* v) {
  // Items 25 and 30 both reach this setter with the flag and the target factor.
  return c.Exposure().SetBacklightCompensation(v[25] != 0, v[30]);
}
bool AeBacklightWeights(ImageController& c, const double* v) {
  return c.Exposure().SetBacklightWeights(v[26], v[27], v[28], v[29]);
}

// Order does not matter: FindItem searches this table for the item number.
const TuningItem kExposureItems[] = {
    {0, Scaling::kFlag, AeEnabled},       {1, Scaling::kFlag, AeAntiFlicker},   {2, Scaling::kInt, AeFlicker},
    {3, Scaling::kInt, AeBands},          {4, Scaling::kX10000, AeTarget},      {5, Scaling::kX10000, AeRatios},
    {6, Scaling::kX10000, AeRatios},      {7, Scaling::kX10000, AeDamping},     {8, Scaling::kX10000, AeDamping},
    {9, Scaling::kX10000, AeDamping},     {10, Scaling::kRate, AeLimits},       {11, Scaling::kRate, AeLimits},
    {13, Scaling::kFlag, AeLowLight},     {14, Scaling::kRate, AeLimits},       {17, Scaling::kInt, AeTriggers},
    {20, Scaling::kInt, AeTriggers},      {21, Scaling::kX10000, AeWeights},    {22, Scaling::kX10000, AeWeights},
    {23, Scaling::kX10000, AeWeights},    {24, Scaling::kX10000, AeWeights},    {25, Scaling::kFlag, AeBacklight},
    {26, Scaling::kX10000, AeBacklightWeights}, {27, Scaling::kX10000, AeBacklightWeights},
    {28, Scaling::kX10000, AeBacklightWeights}, {29, Scaling::kX10000, AeBacklightWeights},
    {30, Scaling::kX10000, AeBacklight},
};

// ---- Group 1: auto white balance ----

void ReadWhiteBalance(ImageController& c, double* v) {
  v[0] = c.awbEnabled, v[1] = c.speed, v[2] = c.manualRed, v[3] = c.manualGreen, v[4] = c.manualBlue;
  // Slots 5 to 21 are never filled, and no white-balance item names them.
  v[22] = c.balancedRedMax, v[23] = c.balancedRedMin, v[24] = c.balancedBlueMax, v[25] = c.balancedBlueMin;
}

bool AwbEnabled(ImageController& c, const double* v) { return c.SetEnabled(v[0] != 0); }
bool AwbSpeed(ImageController& c, const double* v) { return c.SetSpeed(v[1]); }
// The gains not written go along as they are, so that writing one never changes another.
bool AwbGains(ImageController& c, const double* v) { return c.SetManualGains(v[2], v[3], v[4]); }
// Each colour passes its maximum before its minimum.
bool AwbWindow(ImageController& c, const double* v) { return c.SetBalancedWindow(v[22], v[23], v[24], v[25]); }

const TuningItem kWhiteBalanceItems[] = {
    {0, Scaling::kFlag, AwbEnabled},    {1, Scaling::kX10000, AwbSpeed},   {2, Scaling::kX10000, AwbGains},
    {3, Scaling::kX10000, AwbGains},    {4, Scaling::kX10000, AwbGains},   {22, Scaling::kX10000, AwbWindow},
    {23, Scaling::kX10000, AwbWindow},  {24, Scaling::kX10000, AwbWindow}, {25, Scaling::kX10000, AwbWindow},
};

// ---- Group 2: the bridge's image-signal settings ----

void ReadBridge(ImageController& c, double* v) {
  BridgeChip* b = c.Bridge();
  const BridgeChip::SignalState& s = b->Signal();
  v[1] = b->EepromEnabled();
  // One pass fills three triples: gain base 4 to 6, offsets 22 to 24 and manual gains 25 to 27.
  for (int i = 0; i < 3; ++i) v[4 + i] = s.gainBase[i], v[22 + i] = s.offsets[i], v[25 + i] = s.manualGain[i];
  v[7] = s.register14, v[8] = s.gamma, v[9] = s.brightness, v[10] = s.contrast, v[11] = s.hue, v[12] = s.saturation;
  // The nine matrix values take slots 13 to 21 in order.
  for (int i = 0; i < 9; ++i) v[13 + i] = s.matrix[i];
  v[28] = s.chromaScale[0], v[29] = s.chromaScale[1], v[30] = s.register9A, v[31] = s.sharpness;
  v[33] = s.monochrome, v[35] = s.gammaLow, v[36] = s.gammaHigh;
  v[53] = s.lowLightFlags, v[54] = s.lowLightExposureThreshold, v[55] = s.lowLightSharpnessSlope;
  v[56] = s.lowLightLumaThreshold, v[57] = s.lowLightSaturationSlope, v[58] = s.minSaturationFactor;
  v[59] = s.sharpnessStrength;
}

// A value for an unsigned parameter: a negative one becomes one the setter's range refuses.
ULONG U(double x) { return static_cast<ULONG>(Round(x)); }

bool BrEeprom(ImageController& c, const double* v) { return c.Bridge()->SetEepromEnabled(v[1] != 0); }
bool BrGainBase(ImageController& c, const double* v) { return c.Bridge()->SetChannelGainBase(v[4], v[5], v[6]); }
bool BrRegister14(ImageController& c, const double* v) { return c.Bridge()->SetRegister14(U(v[7])); }
bool BrGamma(ImageController& c, const double* v) { return c.Bridge()->SetGamma(v[8]); }
bool BrBrightness(ImageController& c, const double* v) { return c.Bridge()->SetBrightness(U(v[9])); }
bool BrContrast(ImageController& c, const double* v) { return c.Bridge()->SetContrast(v[10]); }
bool BrHue(ImageController& c, const double* v) { return c.Bridge()->SetHue(v[11]); }
bool BrSaturation(ImageController& c, const double* v) { return c.Bridge()->SetSaturation(v[12]); }
// The setter reads nine consecutive values from slot 13, so items 13 to 24 all come here and the
// slots between must stay contiguous.
bool BrMatrix(ImageController& c, const double* v) {
  const ULONG offsets[3] = {U(v[22]), U(v[23]), U(v[24])};
  return c.Bridge()->SetColorMatrix(&v[13], offsets);
}
bool BrManualGains(ImageController& c, const double* v) { return c.Bridge()->SetManualGains(v[25], v[26], v[27]); }
bool BrChroma(ImageController& c, const double* v) { return c.Bridge()->SetChromaScales(v[28], v[29]); }
bool BrRegister9A(ImageController& c, const double* v) { return c.Bridge()->SetRegister9A(I(v[30])); }
// Items 31 and 59 share this setter, which gets both sharpness values.
bool BrSharpness(ImageController& c, const double* v) { return c.Bridge()->SetSharpness(v[31], v[59]); }
bool BrMonochrome(ImageController& c, const double* v) { return c.Bridge()->SetMonochrome(v[33] != 0); }
bool BrGammaRange(ImageController& c, const double* v) { return c.Bridge()->SetGammaRange(I(v[35]), I(v[36])); }
bool BrColorOptions(ImageController& c, const double* v) {
  // Items 53 to 58 share this setter; the first five go as integers, slot 58 as a fraction.
  return c.Bridge()->SetColorOptions(U(v[53]), I(v[54]), I(v[55]), I(v[56]), I(v[57]), v[58]);
}

const TuningItem kBridgeItems[] = {
    {1, Scaling::kFlag, BrEeprom},        {4, Scaling::kX10000, BrGainBase},   {5, Scaling::kX10000, BrGainBase},
    {6, Scaling::kX10000, BrGainBase},    {7, Scaling::kInt, BrRegister14},    {8, Scaling::kX10000, BrGamma},
    {9, Scaling::kInt, BrBrightness},     {10, Scaling::kX10000, BrContrast},  {11, Scaling::kHue, BrHue},
    {12, Scaling::kX10000, BrSaturation}, {13, Scaling::kX10000, BrMatrix},    {14, Scaling::kX10000, BrMatrix},
    {15, Scaling::kX10000, BrMatrix},     {16, Scaling::kX10000, BrMatrix},    {17, Scaling::kX10000, BrMatrix},
    {18, Scaling::kX10000, BrMatrix},     {19, Scaling::kX10000, BrMatrix},    {20, Scaling::kX10000, BrMatrix},
    {21, Scaling::kX10000, BrMatrix},     {22, Scaling::kInt, BrMatrix},       {23, Scaling::kInt, BrMatrix},
    {24, Scaling::kInt, BrMatrix},        {25, Scaling::kX10000, BrManualGains}, {26, Scaling::kX10000, BrManualGains},
    {27, Scaling::kX10000, BrManualGains}, {28, Scaling::kX10000, BrChroma},   {29, Scaling::kX10000, BrChroma},
    {30, Scaling::kInt, BrRegister9A},    {31, Scaling::kX10000, BrSharpness}, {33, Scaling::kFlag, BrMonochrome},
    {35, Scaling::kInt, BrGammaRange},    {36, Scaling::kInt, BrGammaRange},   {53, Scaling::kInt, BrColorOptions},
    {54, Scaling::kInt, BrColorOptions},  {55, Scaling::kInt, BrColorOptions}, {56, Scaling::kInt, BrColorOptions},
    {57, Scaling::kInt, BrColorOptions},  {58, Scaling::kX10000, BrColorOptions}, {59, Scaling::kX10000, BrSharpness},
};

// ---- Group 3: the sensor's tuning ----

void ReadSensor(ImageController& c, double* v) {
  const SensorBase* s = c.Sensor();
  v[0] = s->redMin, v[1] = s->redMax, v[2] = s->redScale;
  v[3] = s->greenMin, v[4] = s->greenMax, v[5] = s->greenScale;
  v[6] = s->blueMin, v[7] = s->blueMax, v[8] = s->blueScale;
  v[9] = s->gainScale, v[10] = s->maxGain, v[11] = s->defaultExposure;
}

bool SeLimits(ImageController& c, const double* v) {
  // Arguments go in max, min order per colour, the reverse of slot order.
  return c.Sensor()->SetColorGainLimits(v[1], v[0], v[4], v[3], v[7], v[6]);
}
bool SeScales(ImageController& c, const double* v) { return c.Sensor()->SetColorGainScale(v[2], v[5], v[8]); }
bool SeGain(ImageController& c, const double* v) { return c.Sensor()->SetGainLimits(v[9], v[10]); }
bool SeExposure(ImageController& c, const double* v) { return c.Sensor()->SetDefaultExposure(U(v[11])); }

const TuningItem kSensorItems[] = {
    {0, Scaling::kX10000, SeLimits}, {1, Scaling::kX10000, SeLimits}, {2, Scaling::kX10000, SeScales},
    {3, Scaling::kX10000, SeLimits}, {4, Scaling::kX10000, SeLimits}, {5, Scaling::kX10000, SeScales},
    {6, Scaling::kX10000, SeLimits}, {7, Scaling::kX10000, SeLimits}, {8, Scaling::kX10000, SeScales},
    {9, Scaling::kX10000, SeGain},   {10, Scaling::kX10000, SeGain},  {11, Scaling::kInt, SeExposure},
};

// Counts each item table's entries at compile time.
#define GROUP(read, items) {read, items, sizeof(items) / sizeof(items[0])}
// The array index is the group number of a code: 0 exposure, 1 white balance, 2 bridge, 3 sensor.
const TuningGroup kGroups[] = {
    GROUP(ReadExposure, kExposureItems),
    GROUP(ReadWhiteBalance, kWhiteBalanceItems),
    GROUP(ReadBridge, kBridgeItems),
    GROUP(ReadSensor, kSensorItems),
};
#undef GROUP
constexpr ULONG kGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);

// Returns the first entry with that number, or null for an item the group lacks, which ends the
// request.
const TuningItem* FindItem(const TuningGroup& group, ULONG item) {
  for (ULONG i = 0; i < group.count; ++i) {
    if (group.items[i].item == item) return &group.items[i];
  }
  return nullptr;
}

// The member value a written value stands for; false when it stands for none (a rate of 0).
bool FromWire(Scaling scaling, ULONG value, double* member) {
  // Wire 0xFFFFEC78 reads as -5000, so a kX10000 member gets -0.5.
  const LONG signedValue = static_cast<LONG>(value);  // two's complement: negative fractions travel
  switch (scaling) {
    case Scaling::kFlag: *member = value != 0 ? 1.0 : 0.0; return true;
    case Scaling::kInt: *member = signedValue; return true;
    case Scaling::kX10000: *member = signedValue / kScale; return true;
    case Scaling::kRate:
      // A zero rate has no reciprocal, so the write is dropped.
      if (value == 0) return false;
      *member = kScale / static_cast<double>(value);
      return true;
    // The hue works from the unsigned value, since the offset keeps hues of -180 and up at 0 or
    // more.
    case Scaling::kHue: *member = (static_cast<double>(value) - kHueOffset) / kScale; return true;
  }
  return false;
}

// Nearest 32-bit value: negative ones in two's complement, unsigned members up to 2^32 - 1.
ULONG Wire(double x) {
  // From 2^31 - 0.5 up, values round as unsigned and clamp at 0xFFFFFFFF; below, Round gives a
  // signed result, so -5000 becomes 0xFFFFEC78.
  if (x >= 2147483647.5) return x >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<ULONG>(x + 0.5);
  return static_cast<ULONG>(Round(x));
}

// Rounded to nearest, so that a value written reads back unchanged.
ULONG ToWire(Scaling scaling, double member) {
  switch (scaling) {
    case Scaling::kFlag: return member != 0 ? 1 : 0;
    case Scaling::kInt: return Wire(member);
    case Scaling::kX10000: return Wire(member * kScale);
    // A rate of 0 or below reads as 0, which a write then refuses.
    case Scaling::kRate: return member > 0 ? Wire(kScale / member) : 0;
    case Scaling::kHue: return Wire(member * kScale + kHueOffset);
  }
  return 0;
}

}  // namespace

// Reads or writes one tuning value through value; a request it cannot serve leaves *value
// unchanged.
void ImageController::TuningParameter(ULONG code, ULONG* value) {
  if (value == nullptr) return;
  const bool read = (code >> 24) == kReadCode;
  if (!read && code >= kWriteCodeLimit) return;
  const ULONG groupIndex = (code >> 16) & 0xFF;
  const ULONG itemIndex = code & 0xFF;
  if (groupIndex >= kGroupCount || itemIndex >= kItemCount) return;
  // These readers dereference the bridge or the sensor, so a group whose object is absent is
  // refused.
  if ((groupIndex == 2 && bridge_ == nullptr) || (groupIndex == 3 && sensor_ == nullptr)) return;
  const TuningGroup& group = kGroups[groupIndex];
  const TuningItem* item = FindItem(group, itemIndex);
  if (item == nullptr) return;
  // Reading every current value first is what hands a multi-value setter the items not written;
  // slots with no item stay 0.
  double values[kItemCount] = {};
  group.read(*this, values);
  if (read) {
    *value = ToWire(item->scaling, values[itemIndex]);
    return;
  }
  if (!FromWire(item->scaling, *value, &values[itemIndex])) return;
  item->apply(*this, values);  // a refused value leaves the member as it was
}
