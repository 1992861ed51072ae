// Operation bodies shared by several sensor classes.
#include "sensors/sensor_class.h"
#include "os/math.h"

namespace {
double ClampTo(double v, double low, double high) {
  // Both NaN and values below low yield low.
  if (!(v >= low)) return low;
  return v > high ? high : v;
}
}  // namespace

SensorClass::SensorClass(const SensorClassInfo& info, BridgeChip* bridge, SerialEeprom* eeprom)
    : SensorBase(info.fieldCount, info.registerCount, bridge, eeprom) {
  // The field table is installed only after the base has sized its shadow from the same info.
  DefineFields(info.fields, info.fieldSpecCount);
}

// ---- Sequences ----

bool SensorClass::WriteSensorSequence(const FieldValue* runs, ULONG runCount, ULONG writeMode) {
  PooledWriteList pooled;
  // No pooled list available means the whole sequence fails before anything is written.
  if (pooled.get() == nullptr) return false;
  RegisterWriteList& list = *pooled.get();
  if (!list.Add(runs, runCount)) return false;
  return WriteFields(list, writeMode);
}

bool SensorClass::ApplyBridgeSequence(const FieldValue* runs, ULONG runCount) {
  return Bridge()->ApplyFieldValues(runs, runCount);
}

bool SensorClass::WriteBridgeFieldsEach(const FieldValue* runs, ULONG runCount) {
  // Each run writes its value to count consecutive bridge fields starting at field. The loop stops
  // at the first failed write; earlier writes stay in effect.
  for (ULONG r = 0; r < runCount; ++r) {
    for (ULONG i = 0; i < runs[r].count; ++i) {
      if (!Bridge()->WriteField(runs[r].field + i, runs[r].value)) return false;
    }
  }
  return true;
}

// ---- Timing ----

double SensorClass::GetFrameRateFromTiming() {
  // e.g. a 12 MHz pixel clock with 880-clock lines and 500-line frames gives 12e6 / 440000 = 27.27
  // fps.
  const ULONG clocks = static_cast<ULONG>(GetLineLength()) * static_cast<ULONG>(GetFrameLength());
  return static_cast<double>(GetPixelClock()) / clocks;
}

double SensorClass::GetExposureTimeFromLines() {
  // Here exposure is counted in lines, so it is converted to pixel clocks before dividing by the
  // pixel clock.
  const ULONG clocks = exposure * static_cast<ULONG>(GetLineLength());
  return clocks / static_cast<double>(GetPixelClock());
}

// The variant for classes whose exposure is already held in pixel clocks.
double SensorClass::GetExposureTimeFromClocks() { return exposure / static_cast<double>(GetPixelClock()); }

ULONG SensorClass::GetPixelClockFromBridge() { return static_cast<ULONG>(Bridge()->SensorClockHz()) >> 1; }

// ---- Power ----

bool SensorClass::StandardPowerOn() {
  // The power-on order is clock, field 53, field 1, field 6; StandardPowerOff writes the same
  // fields in reverse.
  const FieldValue sequence[] = {
      {kBridgeClock48MHz, static_cast<USHORT>(Bridge()->ClockMode() != 0 ? 1 : 0)}, {53, 1}, {1, 0}, {6, 0}};
  return WriteBridgeFieldsEach(sequence, 4);
}

bool SensorClass::StandardPowerOff() {
  const FieldValue sequence[] = {{6, 1}, {1, 1}, {53, 0}, {kBridgeClock48MHz, 0}};
  return WriteBridgeFieldsEach(sequence, 4);
}

// ---- Window ----

bool SensorClass::GetBridgeWindowKeepX(int* width, int* height, int* xStart, int* yStart, int* scaleMode) {
  const BridgeChip& b = *Bridge();
  *scaleMode = b.CachedField(kBridgeScaleMode);
  *xStart = b.CachedField(kBridgeWindowX);
  // The bridge holds y one above yStart, matching the yStart + 1 that SetBridgeWindow writes; a
  // stored 0 reads back as 0.
  const int y = b.CachedField(kBridgeWindowY);
  *yStart = y > 0 ? y - 1 : 0;
  *width = b.CachedField(kBridgeWindowWidth16) * 16;
  *height = b.CachedField(kBridgeWindowHeight16) * 16;
  return true;
}

bool SensorClass::GetBridgeWindow(int* width, int* height, int* xStart, int* yStart, int* scaleMode) {
  GetBridgeWindowKeepX(width, height, xStart, yStart, scaleMode);
  *xStart = *xStart > 0 ? *xStart - 1 : 0;
  return true;
}

bool SensorClass::SetBridgeWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  // Any nonzero flag is rejected before the window is clipped to 640 x 480.
  if (flag != 0) return false;
  return Bridge()->SetCaptureWindow(width < 640 ? width : 640, height < 480 ? height : 480, xStart, yStart + 1,
                                    scaleMode);
}

// ---- Mirror and default exposure ----

bool SensorClass::SetMirrorField(ULONG field, bool on) {
  mirror = on;
  // The result of the write is not checked: the method reports success even if the field write
  // failed.
  WriteField(field, on ? 1 : 0, 0);
  return true;
}

bool SensorClass::SetDefaultExposureMax510(ULONG value) {
  // Out-of-range values are clamped to 510, whereas SetDefaultExposureMax16383 rejects them.
  defaultExposure = value < 510 ? value : 510;
  return true;
}

bool SensorClass::SetDefaultExposureMax16383(ULONG value) {
  if (value > 16383) return false;
  defaultExposure = value;
  return true;
}

// ---- Gain ----

bool SensorClass::SetGainCached(double requested) {
  // Only the cached value changes; no register is written.
  gain = requested > maxGain ? maxGain : (requested >= 1.0 ? requested : 1.0);
  return true;
}

bool SensorClass::SetGainOv76xx(double requested, ULONG writeMode) {
  double g = requested > maxGain ? maxGain : (requested >= 1.0 ? requested : 1.0);
  g *= gainScale;
  // The coarse thresholds sit 1/32 below each power of two. At e = 1.96875 without the 0x10 step,
  // (e - 1) * 16 + 0.5 = 16 would not fit the four fine bits. Example: g = 5 gives coarse 0x30, e
  // = 1.25, fine (4.5 truncated) 4, code 0x34, and the gain read back is (4/16 + 1) * 4 = 5.
  double e = g >= 31.0 ? 31.0 : (g >= 1.0 ? g : 1.0);
  UCHAR coarse = 0;
  if (e >= 15.75) {
    coarse = 0xF0, e /= 16;
  } else if (e >= 7.875) {
    coarse = 0x70, e /= 8;
  } else if (e >= 3.9375) {
    coarse = 0x30, e /= 4;
  } else if (e >= 1.96875) {
    coarse = 0x10, e /= 2;
  }
  USHORT code = static_cast<USHORT>(coarse | (TruncToInt32((e - 1.0) * 16 + 0.5) & 0x0F));
  USHORT current = 0;
  ReadField(0, current, false);
  bool written = false;
  if (applying || code != current) {
    // A failed write leaves the gain as it was: the next call sends it again.
    if (!WriteFieldKept(0, code, writeMode)) return false;
    written = true;
  } else {
    code = current;
  }
  double m = 0;
  switch (code & 0xF0) {
    case 0xF0: m = 16; break;
    case 0x70: m = 8; break;
    case 0x30: m = 4; break;
    case 0x10: m = 2; break;
    case 0x00: m = 1; break;
  }
  gain = Ratio(((code & 0x0F) / 16.0 + 1.0) * m, gainScale);
  // This returns true only when a write was made; false means either unchanged or a failed write.
  return written;
}

// ---- Colour gains ----

bool StoreColorGainScale(SensorBase& sensor, double red, double green, double blue, double low, double high,
                         bool highIncluded) {
  const double v[3] = {red, green, blue};
  for (double x : v) {
    // NaN fails the check; highIncluded decides whether high itself is accepted. Nothing is stored
    // unless all three pass.
    if (!(x >= low) || !(highIncluded ? x <= high : x < high)) return false;
  }
  sensor.redScale = red;
  sensor.greenScale = green;
  sensor.blueScale = blue;
  return true;
}

// The limits arrive as (max, min) pairs for red, green and blue. Each value is range-checked
// first, then each max must be at least its min, before anything is stored.
bool StoreColorGainLimits(SensorBase& sensor, const double limits[6], double low, double high, bool greenUnity) {
  for (int i = 0; i < 6; ++i) {
    const bool green = i == 2 || i == 3;
    if (green && greenUnity) {
      if (limits[i] != 1.0) return false;
    } else if (!(limits[i] >= low && limits[i] <= high)) {
      return false;
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (!(limits[2 * c] >= limits[2 * c + 1])) return false;
  }
  sensor.redMax = limits[0], sensor.redMin = limits[1];
  sensor.greenMax = limits[2], sensor.greenMin = limits[3];
  sensor.blueMax = limits[4], sensor.blueMin = limits[5];
  return true;
}

bool SensorClass::SetColorGainScaleNarrow(double red, double green, double blue) {
  return StoreColorGainScale(*this, red, green, blue, 0.3, 1.6, true);
}

bool SensorClass::SetColorGainScaleWide(double red, double green, double blue) {
  // Scales stop just below 2.49, while SetColorGainLimitsWide accepts 2.49 itself and requires
  // green limits of exactly 1.
  return StoreColorGainScale(*this, red, green, blue, 0.5, 2.49, false);
}

bool SensorClass::SetColorGainLimitsNarrow(double redMax, double redMin, double greenMax, double greenMin,
                                           double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(*this, limits, 0.3, 1.6, true);
}

bool SensorClass::SetColorGainLimitsWide(double redMax, double redMin, double greenMax, double greenMin,
                                         double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(*this, limits, 0.5, 2.49, true);
}

bool SensorClass::ProbeIdFields(const SensorIdField* ids, ULONG count) {
  constexpr ULONG kMostIdFields = 4;
  USHORT read[kMostIdFields] = {};
  // Every id field is read before any comparison. A field matches its value or its alternate;
  // kAnyIdValue accepts any reading.
  if (count > kMostIdFields) return false;
  for (ULONG i = 0; i < count; ++i) ReadField(ids[i].field, read[i], true);
  for (ULONG i = 0; i < count; ++i) {
    const SensorIdField& id = ids[i];
    if (id.value != kAnyIdValue && read[i] != id.value && read[i] != id.alternate) return false;
  }
  return true;
}

bool SensorClass::SetColorGainsOnBridge(double red, double green, double blue) {
  const double r = ClampTo(ClampTo(red, redMin, redMax) * redScale, 0.5, 2.49);
  const double b = ClampTo(ClampTo(blue, blueMin, blueMax) * blueScale, 0.5, 2.49);
  // Codes run in steps of 1/64 from 0.5; e.g. r = 1.2 gives (0.7 * 64) truncated to 44, a device
  // gain of 1.1875. The top value, 2.49, gives code 127.
  const USHORT redCode = static_cast<USHORT>(TruncToInt32((r - 0.5) * 64));
  const USHORT blueCode = static_cast<USHORT>(TruncToInt32((b - 0.5) * 64));
  BridgeChip* bridge = Bridge();
  // Unlike the chip's registers, these are written only on change, even while applying.
  if (bridge->CachedField(kBridgeRedGain) != redCode) bridge->WriteField(kBridgeRedGain, redCode);
  if (bridge->CachedField(kBridgeBlueGain) != blueCode) bridge->WriteField(kBridgeBlueGain, blueCode);
  redDeviceGain = redCode / 64.0 + 0.5;
  blueDeviceGain = blueCode / 64.0 + 0.5;
  greenDeviceGain = 1.0;
  redGain = Ratio(redDeviceGain, redScale);
  greenGain = Ratio(1.0, greenScale);
  blueGain = Ratio(blueDeviceGain, blueScale);
  return true;
}

bool SensorClass::RecordSplitColorGains(double r, double g, double b, double chipRed, double chipBlue,
                                        double scaleFactor) {
  BridgeChip* bridge = Bridge();
  // The bridge is asked for the part the chip codes leave over; green stays at 1 on the bridge.
  bridge->SetChannelGains(r / chipRed, 1.0, b / chipBlue);
  const double* ratio = bridge->Signal().gainRatio;
  greenDeviceGain = g;
  greenGain = Ratio(g, scaleFactor * greenScale);
  // The device gains use the ratios the bridge reports back in Signal().gainRatio, not the ratios
  // requested.
  redDeviceGain = chipRed * ratio[0];
  redGain = Ratio(redDeviceGain, scaleFactor * redScale);
  blueDeviceGain = chipBlue * ratio[2];
  blueGain = Ratio(blueDeviceGain, scaleFactor * blueScale);
  return true;
}
