// MI0360 sensor class: field map, bridge and sensor sequences, exposure, the gain codes of the
// colour registers and frame timing.
#include "sensors/mi0360.h"
#include "sensors/ov76xx_shared.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;

constexpr FieldSpec kMi0360Fields[] = {
    Field(0, 0x00, 15, 0, r),                             // chip version
    Field(1, 0x01, 8, 0, rw), Field(2, 0x02, 9, 0, rw),   // row start, column start
    Field(3, 0x03, 8, 0, rw), Field(4, 0x04, 9, 0, rw),   // window height, width
    Field(5, 0x05, 9, 0, rw), Field(6, 0x06, 11, 0, rw),  // horizontal, vertical blanking
    Field(7, 0x07, 0, 0, rw), Field(8, 0x07, 1, 1, rw),   // 8: powered
    Field(9, 0x07, 4, 4, rw), Field(10, 0x07, 5, 5, rw), Field(11, 0x07, 6, 6, rw),
    Field(12, 0x07, 11, 8, rw), Field(13, 0x07, 15, 15, rw),
    Field(14, 0x09, 11, 0, rw),                           // exposure in lines
    Field(15, 0x0A, 4, 0, rw),                            // pixel-clock divider
    Field(16, 0x0B, 0, 0, rw), Field(17, 0x0C, 9, 0, rw),
    Field(18, 0x0D, 0, 0, rw),                            // reset
    Field(19, 0x1E, 0, 0, rw), Field(20, 0x1E, 1, 1, rw), Field(21, 0x1E, 8, 8, rw),
    Field(22, 0x1E, 9, 9, rw), Field(23, 0x1E, 10, 10, rw),
    Field(24, 0x20, 0, 0, rw), Field(25, 0x20, 3, 3, rw), Field(26, 0x20, 4, 4, rw), Field(27, 0x20, 5, 5, rw),
    Field(28, 0x20, 7, 7, rw), Field(29, 0x20, 8, 8, rw), Field(30, 0x20, 9, 9, rw), Field(31, 0x20, 10, 10, rw),
    Field(32, 0x20, 11, 11, rw), Field(33, 0x20, 13, 12, rw),
    Field(34, 0x20, 14, 14, rw), Field(35, 0x20, 15, 15, rw),  // mirror, flip
    Field(36, 0x27, 2, 2, rw), Field(37, 0x27, 5, 5, rw),
    FieldRun(38, 0x2B, 4, 10, 0, rw),                     // gain codes: green, blue, red, green
    Field(42, 0x2F, 15, 0, rw),
    Field(43, 0x30, 0, 0, rw), Field(44, 0x30, 1, 1, rw),  // line lengthening
    Field(45, 0x30, 2, 2, rw), Field(46, 0x30, 3, 3, rw),
    Field(47, 0x31, 9, 0, rw), Field(48, 0x32, 9, 0, rw), Field(49, 0x34, 9, 0, rw),
    Field(50, 0x35, 10, 0, rw), Field(51, 0x3D, 11, 0, rw), Field(52, 0x40, 11, 0, rw),
    Field(53, 0x41, 3, 0, rw), Field(54, 0x41, 7, 4, rw), Field(55, 0x42, 3, 0, rw), Field(56, 0x42, 7, 4, rw),
    Field(57, 0x58, 5, 0, rw), Field(58, 0x58, 6, 6, rw), Field(59, 0x59, 5, 0, rw), Field(60, 0x59, 6, 6, rw),
    FieldRun(61, 0x5B, 4, 6, 0, rw),
    Field(65, 0x5F, 6, 0, rw), Field(66, 0x5F, 7, 7, rw), Field(67, 0x5F, 14, 8, rw), Field(68, 0x5F, 15, 15, rw),
    Field(69, 0x60, 8, 0, rw), Field(70, 0x61, 8, 0, rw),
    Field(71, 0x62, 0, 0, rw), Field(72, 0x62, 2, 1, rw), Field(73, 0x62, 3, 3, rw), Field(74, 0x62, 10, 4, rw),
    Field(75, 0x62, 11, 11, rw), Field(76, 0x62, 12, 12, rw), Field(77, 0x62, 13, 13, rw),
    Field(78, 0x62, 15, 15, rw),
    Field(79, 0x63, 8, 0, rw), Field(80, 0x64, 8, 0, rw),
};

constexpr ULONG kFieldCount = 81;
constexpr ULONG kRegisterCount = 101;
static_assert(FieldTableRows(kMi0360Fields, kFieldCount, kRegisterCount, 16) == 81,
              "MI0360 field map: a bad or missing row");
const SensorClassInfo kMi0360Info = {kFieldCount, kRegisterCount, kMi0360Fields,
                                     sizeof kMi0360Fields / sizeof kMi0360Fields[0]};

constexpr UCHAR kDeviceAddress = 0x5D;
using Mi0360Shared::kMaxExposureLines;
constexpr ULONG kMaxVerticalBlanking = 4095;   // field 6, 12 bits
constexpr ULONG kMaxHorizontalBlanking = 1023; // field 5, 10 bits
using Mi0360Shared::kMaxGain;
constexpr USHORT kVersions[] = {0x8221, 0x8232, 0x8243};

// The shared bridge bring-up with this sensor's differences; list 3 gains field 55.
const FieldValue kBringUpDifferences[] = {{2, kBridgeValueInterface}, {54, 1}, {56, 0},
                                          {178, 32}, {179, 0}, {180, 0}, {181, 0}};
const BridgeBringUpAddition kBringUpAdditions[] = {{2, {55, 0}}};
const BridgeBringUp kBringUp = {kBringUpDifferences,
                                sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress,
                                0,
                                kBringUpAdditions,
                                sizeof kBringUpAdditions / sizeof kBringUpAdditions[0]};

// Seven batches and one single write: the window of 482 rows by 642 columns from row 8, column
// 22, the read modes (the mirror and flip bits keep their values), the analogue settings.
constexpr SequenceStep kInitSensor[] = {
    Batch(1, 8), Batch(2, 22), Batch(3, 482), Batch(4, 642), Batch(7, 0), Batch(8, 1), Batch(9, 0, 5), EndBatch(),
    Batch(15, 0, 9), EndBatch(),
    Batch(24, 1), Batch(25, 0, 4), Batch(29, 1), Batch(30, 0, 3), Batch(33, 1), Batch(36, 1, 2), EndBatch(),
    Batch(42, 0xF7B0), Batch(43, 0, 2), Batch(45, 1), Batch(46, 0, 3), Batch(49, 256), EndBatch(),
    Write(51, 0x68F),
    Batch(52, 480), Batch(53, 1), Batch(54, 13), Batch(55, 2), Batch(56, 8), EndBatch(),
    Batch(57, 56), Batch(58, 1), Batch(59, 3), Batch(60, 1), Batch(65, 29), Batch(66, 0), Batch(67, 35),
    Batch(68, 1), EndBatch(),
    Batch(71, 1), Batch(72, 0, 2), Batch(74, 65), Batch(75, 0, 4), EndBatch(),
};
static_assert(SequenceFits(kInitSensor, kFieldCount), "MI0360 init sequence");

// Two reset pulses on register 0x0D once the chip is powered.
constexpr SequenceStep kResetPulses[] = {Write(8, 1),  Write(18, 1), Delay(20), Write(18, 0),
                                         Delay(20),    Write(18, 1), Delay(20), Write(18, 0)};

constexpr DefectUploadSpec kDefectUpload = {
    {2, 0, kNoField, 0},  // column origin: register 0x02
    {1, 0, kNoField, 0},  // row origin: register 0x01
    true, true};
using Mi0360Shared::Clamp;
}  // namespace

// ---- Bodies shared with other classes ----

bool Mi0360Shared::SetDefaultExposure(SensorBase& sensor, ULONG value) {
  if (value > kMaxExposureLines) return false;
  sensor.defaultExposure = value;
  return true;
}

bool Mi0360Shared::SetGainLimits(SensorBase& sensor, double scale, double maximum) {
  if (!(scale >= 1.0) || !(scale <= kMaxGain) || !(maximum >= 2.0) || !(scale * maximum <= kMaxGain)) return false;
  sensor.gainScale = scale;
  sensor.maxGain = maximum;
  return true;
}

// A scale of 0 is refused: the achieved colour gains are divided by it.
bool Mi0360Shared::SetColorGainScale(SensorBase& sensor, double red, double green, double blue) {
  if (!(red > 0) || !(green > 0) || !(blue > 0)) return false;
  return StoreColorGainScale(sensor, red, green, blue, 0.0, kMaxGain, true);
}

bool Mi0360Shared::SetColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax,
                                      double greenMin, double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(sensor, limits, 0.5, 2.5, false);
}

USHORT Mi0360Shared::GainCode(double gain) {
  if (gain < 1.984375) return static_cast<USHORT>(TruncToInt32(gain * 32 + 0.5));
  if (gain < 7.96875) return static_cast<USHORT>(TruncToInt32(gain * 16 + 0.5) | 0x80);
  return static_cast<USHORT>(TruncToInt32(gain * 8 + 0.5) | 0x180);
}

double Mi0360Shared::GainOfCode(USHORT q) {
  if (q <= 63) return q / 32.0;
  if (q >= 160 && q <= 255) return (q & 0x7F) / 16.0;
  if (q >= 448 && q <= 511) return (q & 0x7F) / 8.0;
  if (q >= 960 && q <= 1023) return (q & 0x7F) / 4.0;
  if (q >= 1984 && q <= 2047) return (q & 0x7F) / 2.0;
  return 1.0;
}

// ---- Mi0360Sensor ----

Mi0360Sensor::Mi0360Sensor(BridgeChip* bridge, SerialEeprom* eeprom)
    : WordGainSensor(kMi0360Info, bridge, eeprom) {}

bool Mi0360Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Mi0360Sensor::PowerOn() {
  if (!StandardPowerOn()) return false;
  bool ok = true;
  for (const SequenceStep& step : kResetPulses) {
    if (step.kind == StepDelay) {
      DelayMs(step.value);
      continue;
    }
    ok = WriteField(step.field, step.value, 0);
    if (!ok) return false;
  }
  return ok;
}

bool Mi0360Sensor::PowerOff() {
  if (!WriteField(8, 0, 0)) return false;
  return StandardPowerOff();
}

// No shadow refresh first: the range writes send the shadow's zeros to the registers between
// the mapped ones.
bool Mi0360Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Mi0360Sensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Mi0360Sensor::Probe() {
  USHORT version = 0;
  ReadField(0, version, true);
  for (USHORT v : kVersions) {
    if (version == v) return true;
  }
  return false;
}

template <class Base>
bool Mi0360FamilySensor<Base>::GetRowShiftedWindow(int* width, int* height, int* xStart, int* yStart,
                                                    int* scaleMode) {
  this->GetBridgeWindowKeepX(width, height, xStart, yStart, scaleMode);
  const int y = this->Bridge()->CachedField(kBridgeWindowY);
  *yStart = y > 1 ? y - 2 : 0;
  return true;
}
template bool Mi0360FamilySensor<WordRegisterSensor>::GetRowShiftedWindow(int*, int*, int*, int*, int*);

bool Mi0360Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(35, on ? 1 : 0, 0);
  return true;
}

template <class Base>
bool Mi0360FamilySensor<Base>::SetCodedColorGains(ULONG firstField, double red, double green, double blue,
                                                   ULONG writeMode) {
  SensorBase& s = *this;
  const double want[3] = {Clamp(red, s.redMin, s.redMax), Clamp(green, s.greenMin, s.greenMax),
                          Clamp(blue, s.blueMin, s.blueMax)};
  const double scales[3] = {s.redScale, s.greenScale, s.blueScale};
  // The global gain is a factor of every colour code.
  const double global = s.gain * s.gainScale;
  double product[3];
  USHORT code[3];
  for (int c = 0; c < 3; ++c) {
    product[c] = global * scales[c] * want[c];
    code[c] = Mi0360Shared::GainCode(Clamp(product[c], 1.0, kMaxGain));
    if (!(product[c] > 0)) product[c] = 1.0;  // no tuning: nothing to make up
  }
  // The four registers hold green, blue, red, green.
  const USHORT codes[4] = {code[1], code[2], code[0], code[1]};
  RegisterWriteList& list = this->ScratchList();
  for (ULONG k = 0; k < 4; ++k) {
    if (s.applying || this->CachedField(firstField + k) != codes[k]) list.Add(firstField + k, codes[k]);
  }
  const bool written = s.applying || list.count != 0;
  if (written) this->WriteFields(list, writeMode);

  BridgeChip* bridge = this->Bridge();
  double chip[3];
  for (int c = 0; c < 3; ++c) chip[c] = Mi0360Shared::GainOfCode(code[c]);
  // The chip's codes stop at 1.0 and 15.874: the bridge's channel gains make up the rest, so a
  // colour can also be turned down below the global gain.
  bridge->SetChannelGains(product[0] / chip[0], product[1] / chip[1], product[2] / chip[2]);
  const double* ratio = bridge->Signal().gainRatio;
  s.redDeviceGain = chip[0] * ratio[0];
  s.greenDeviceGain = chip[1] * ratio[1];
  s.blueDeviceGain = chip[2] * ratio[2];
  // Without tuning the gain scale is 0: the achieved gains are then the device gains.
  s.redGain = Base::Ratio(s.redDeviceGain, global * s.redScale);
  s.greenGain = Base::Ratio(s.greenDeviceGain, global * s.greenScale);
  s.blueGain = Base::Ratio(s.blueDeviceGain, global * s.blueScale);
  return written;
}
template bool Mi0360FamilySensor<WordRegisterSensor>::SetCodedColorGains(ULONG, double, double, double, ULONG);

// ---- Timing ----

int Mi0360Sensor::LineExtra() const {
  if (CachedField(44) == 1) return 121;
  return CachedField(43) == 1 ? 113 : 107;
}

ULONG Mi0360Sensor::GetPixelClock() {
  return static_cast<ULONG>(Bridge()->SensorClockHz()) / (CachedField(kDividerField) + 2u);
}

int Mi0360Sensor::GetLineLength() { return CachedField(4) + CachedField(5) + 1 + LineExtra(); }

int Mi0360Sensor::GetFrameLength() {
  const ULONG frame = CachedField(6) + 483u;
  return static_cast<int>(exposure < frame ? frame : exposure + 1);
}

double Mi0360Sensor::GetFrameRateFor(ULONG exposureLines, ULONG divider) {
  const ULONG frame = CachedField(6) + 483u;
  const ULONG lines = exposureLines < frame ? frame : exposureLines + 1;
  const ULONG pclk = static_cast<ULONG>(Bridge()->SensorClockHz()) / (divider + 2);
  return static_cast<double>(pclk) / (static_cast<double>(GetLineLength()) * lines);
}

// Chooses the sensor clock and the divider for the rate, then the blanking that makes the frame
// last 1 / rate; returns the rate programmed.
double Mi0360Sensor::SetUsableFrameRate(double fps) {
  BridgeChip* bridge = Bridge();
  const LONG e = LineExtra();
  const LONG width = e + 651;
  const LONG frame = width * 510;
  const SensorClockPlan opening = PlanSensorClock(*bridge, fps, frame, kClockRule);
  fps = opening.fps;
  const LONG clock = opening.clock;

  LONG i = 0;
  LONG o = 3 * width;
  LONG pclk = 0;
  for (;;) {
    pclk = (clock / 2) / (i + 2);
    if (fps >= pclk / (static_cast<double>(o / (i + 2)) * 4577)) break;
    o += width;
    if (i == 31) break;
    ++i;
  }

  clockDivider = i;
  bridge->WriteField(kBridgeClock48MHz, clock == kSensorClock48 ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, 2);
  WriteField(kDividerField, static_cast<ULONG>(i), 0);

  // The blanking fields are 12 and 10 bits wide: at low rates they stop at their largest values
  // rather than wrap, so the chip runs the timing reported.
  const LONG available = TruncToInt32(pclk / fps);
  LONG vb = available / width - 482;
  if (vb < 28) vb = 28;
  if (vb > static_cast<LONG>(kMaxVerticalBlanking)) vb = kMaxVerticalBlanking;
  WriteField(6, static_cast<ULONG>(vb), 0);
  const LONG lines = vb + 482;
  timingValue = lines;
  LONG hb = available / lines - e - 642;
  if (hb < 9) hb = 9;
  if (hb > static_cast<LONG>(kMaxHorizontalBlanking)) hb = kMaxHorizontalBlanking;
  WriteField(5, static_cast<ULONG>(hb), 0);
  const double result = static_cast<double>(pclk) / (static_cast<double>(hb + e + 642) * lines);

  const double longest = static_cast<double>(GetLineLength()) * kMaxExposureLines;
  for (int j = clockDivider; j < kDividerCount; ++j) {
    maxExposureTime[j] = longest / static_cast<double>((clock / 2) / (j + 2));
  }
  return result;
}
