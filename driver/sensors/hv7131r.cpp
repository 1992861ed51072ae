// HV7131R sensor class: field map, bridge and sensor sequences, exposure, gains and frame timing.
#include "sensors/hv7131r.h"
#include "sensors/ov76xx_shared.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;

// Each Field row gives a field number, its register, and the high and low bit; each FieldRun row
// numbers consecutive registers from a start field.
constexpr FieldSpec kHv7131rFields[] = {
    Field(0, 0x00, 7, 4, r), Field(1, 0x00, 3, 0, r),  // identification
    Field(2, 0x01, 6, 4, rw),                          // pixel-clock divider exponent
    Field(3, 0x01, 3, 3, rw),                          // frame extension
    Field(4, 0x01, 2, 2, rw), Field(5, 0x01, 1, 1, rw), Field(6, 0x01, 0, 0, rw),  // 5 mirror, 6 flip
    Field(7, 0x02, 6, 6, rw), Field(8, 0x02, 5, 5, rw), Field(9, 0x02, 4, 4, rw),
    Field(10, 0x02, 3, 3, rw),  // standby
    Field(11, 0x02, 2, 2, rw), Field(12, 0x02, 1, 1, rw), Field(13, 0x02, 0, 0, rw),
    Field(14, 0x03, 3, 3, rw), Field(15, 0x03, 2, 2, rw), Field(16, 0x03, 1, 1, rw), Field(17, 0x03, 0, 0, rw),
    Field(18, 0x10, 0, 0, rw), Field(19, 0x11, 7, 0, rw),  // row start
    Field(20, 0x12, 1, 0, rw), Field(21, 0x13, 7, 0, rw),  // column start
    Field(22, 0x14, 0, 0, rw), Field(23, 0x15, 7, 0, rw),  // window height
    Field(24, 0x16, 1, 0, rw), Field(25, 0x17, 7, 0, rw),  // window width
    FieldRun(26, 0x20, 4, 7, 0, rw),                       // horizontal, vertical blanking
    FieldRun(30, 0x25, 3, 7, 0, rw),                       // exposure bits 23:16, 15:8, 7:0
    Field(33, 0x30, 7, 0, rw),                             // global gain
    FieldRun(34, 0x31, 3, 5, 0, rw),                       // red, green, blue gain
    Field(37, 0x34, 6, 4, rw), Field(38, 0x34, 3, 0, rw),
    Field(39, 0x35, 7, 4, rw), Field(40, 0x35, 3, 0, rw),
    FieldRun(41, 0x40, 4, 7, 0, rw),
};

static_assert(FieldTableRows(kHv7131rFields, 45, 68, 8) == 45, "HV7131R field map: a bad or missing row");
const SensorClassInfo kHv7131rInfo = {45, 68, kHv7131rFields, sizeof kHv7131rFields / sizeof kHv7131rFields[0]};

constexpr UCHAR kDeviceAddress = 0x11;
// The largest 24-bit value, spread over the three exposure fields from 30.
constexpr ULONG kMaxExposure = 16777215;
// Derived from the largest codes: 0.5 + 255/16 for the eight-bit global gain and 0.5 + 63/32 for
// the six-bit colour gains.
constexpr double kMaxGlobalGain = 16.4375;
constexpr double kMaxColorGain = 2.46875;

// The shared bridge bring-up with this sensor's differences.
const FieldValue kBringUpDifferences[] = {{7, 0},   {13, 1},  {54, 1},  {56, 0},  {58, 0},
                                          {59, 1},  {178, 32}, {179, 0}, {180, 0}, {181, 0}};
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

// Sensor sequences of InitSensor.
const FieldValue kModeRegisters[] = {{2, 0}, {3, 1}, {4, 0, 9}, {13, 1}, {14, 0, 4}};
// Row and column start 0; height 1 x 256 + 226 = 482 and width 2 x 256 + 130 = 642.
const FieldValue kWindowRegisters[] = {{18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 1}, {23, 226}, {24, 2}, {25, 130}};
const FieldValue kRegisters34[] = {{37, 1}, {38, 7}, {39, 7}, {40, 15}};
// A third member repeats the value over that many consecutive fields, so {42, 127, 3} covers
// fields 42 to 44 of the four-register run from 41.
const FieldValue kRegisters40[] = {{41, 255}, {42, 127, 3}};

// Field numbers for standby, divider, extension, mirror, flip, blanking, exposure, global gain and
// colour gain, matching the map above.
const Hv7131Layout kHv7131rLayout = {10, 2, 3, 5, 6, 26, 30, 33, 34};

// Each origin term is the high field, its shift, the low field and the low mask, as Origin
// combines them.
constexpr DefectUploadSpec kDefectUpload = {
    {20, 8, 21, 0xFF},  // column origin: register 0x12 bits 1:0, then 0x13
    {18, 8, 19, 0xFF},  // row origin: register 0x10 bit 0, then 0x11
    true, true};

template <ULONG N>
constexpr ULONG CountOf(const FieldValue (&)[N]) {
  return N;
}

double ClampTo(double v, double low, double high) {
  // The negated comparison sends a NaN to the low end.
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// Codes of 1/32 steps above 0.5.
USHORT ColorCode(double gain) { return static_cast<USHORT>(TruncToInt32((gain - 0.5) * 32 + 0.5)); }
}  // namespace

// ---- Bodies shared with the HV7131GP class ----

bool Hv7131rShared::InitBridge(SensorClass& sensor) { return sensor.InitBridgeFromTemplate(kBringUp); }

bool Hv7131rShared::SetDefaultExposure(SensorBase& sensor, ULONG value) {
  // Values beyond 24 bits are refused rather than clamped.
  if (value > kMaxExposure) return false;
  sensor.defaultExposure = value;
  return true;
}

bool Hv7131rShared::SetGainLimits(SensorBase& sensor, double scale, double maximum) {
  // The negated tests also refuse NaNs; scale 4 with maximum 4 passes (16 < 16.4375), while
  // maximum 5 is refused.
  if (!(scale >= 0.5) || !(scale < kMaxGlobalGain) || !(maximum >= 2.0) || !(scale * maximum < kMaxGlobalGain)) {
    return false;
  }
  sensor.gainScale = scale;
  sensor.maxGain = maximum;
  return true;
}

bool Hv7131rShared::SetColorGainScale(SensorBase& sensor, double red, double green, double blue) {
  return StoreColorGainScale(sensor, red, green, blue, 0.5, kMaxColorGain, false);
}

bool Hv7131rShared::SetColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax,
                                       double greenMin, double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(sensor, limits, 0.5, kMaxColorGain, false);
}

// ---- Hv7131rSensor ----

Hv7131rSensor::Hv7131rSensor(BridgeChip* bridge, SerialEeprom* eeprom)
    : Hv7131rSensor(kHv7131rInfo, kHv7131rLayout, bridge, eeprom) {}

Hv7131rSensor::Hv7131rSensor(const SensorClassInfo& info, const Hv7131Layout& layout, BridgeChip* bridge,
                             SerialEeprom* eeprom)
    : SensorClass(info, bridge, eeprom), layout_(layout) {}

bool Hv7131rSensor::PowerOn() {
  BridgeChip* bridge = Bridge();
  const FieldValue bridgeSequence[] = {
      {kBridgeClock48MHz, static_cast<USHORT>(bridge->ClockMode() != 0 ? 1 : 0)}, {53, 1}, {1, 0}, {6, 0}};
  // Each step returns false on the first failed write, and the later steps are then not done;
  // PowerOff clears the same fields in reverse after setting standby.
  if (!WriteBridgeFieldsEach(bridgeSequence, 4)) return false;
  if (!WriteField(layout_.standby, 0, 0)) return false;
  DelayMs(10);
  bridge->WriteField(10, 1);
  return true;
}

bool Hv7131rSensor::PowerOff() {
  if (!WriteField(layout_.standby, 1, 0)) return false;
  const FieldValue bridgeSequence[] = {{6, 1}, {1, 1}, {53, 0}, {kBridgeClock48MHz, 0}};
  return WriteBridgeFieldsEach(bridgeSequence, 4);
}

bool Hv7131rSensor::InitSensor() {
  // Reads registers 0x00 to 0x3F in two blocks of 32 before the four write sequences.
  ReadRegisters(0x00, nullptr, 0x20, true);
  ReadRegisters(0x20, nullptr, 0x20, true);
  WriteSensorSequence(kModeRegisters, CountOf(kModeRegisters), 0);
  WriteSensorSequence(kWindowRegisters, CountOf(kWindowRegisters), 0);
  WriteSensorSequence(kRegisters34, CountOf(kRegisters34), 0);
  WriteSensorSequence(kRegisters40, CountOf(kRegisters40), 0);
  return true;
}

bool Hv7131rSensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Hv7131rSensor::Probe() { return ChipIdIs(0, 2); }

bool Hv7131rSensor::ChipIdIs(USHORT high, USHORT low) {
  // Both identification fields must match exactly; the HV7131R probe wants 0 in bits 7:4 and 2 in
  // bits 3:0 of register 0x00.
  const SensorIdField ids[] = {{0, high, high}, {1, low, low}};
  return ProbeIdFields(ids, 2);
}

bool Hv7131rSensor::SetMirror(bool on) {
  mirror = on;
  WriteField(layout_.mirror, on ? 1 : 0, 0);
  return true;
}

bool Hv7131rSensor::SetFlip(bool on) {
  flip = on;
  WriteField(layout_.flip, on ? 1 : 0, 0);
  return true;
}

bool Hv7131rSensor::SetExposure(ULONG value, ULONG writeMode) {
  // Clamps to [1, kMaxExposure]; an unchanged value returns false unless applying, and 0x012345 is
  // sent as 0x01, 0x23, 0x45 from the first exposure field.
  if (value <= 1) value = 1;
  if (value > kMaxExposure) value = kMaxExposure;
  if (!applying && value == exposure) return false;
  exposure = value;
  const USHORT first = layout_.exposure;
  const FieldValue bytes[] = {{first, static_cast<USHORT>((value >> 16) & 0xFF)},
                              {static_cast<USHORT>(first + 1), static_cast<USHORT>((value >> 8) & 0xFF)},
                              {static_cast<USHORT>(first + 2), static_cast<USHORT>(value & 0xFF)}};
  WriteSensorSequence(bytes, 3, writeMode);
  return true;
}

bool Hv7131rSensor::SetGain(double requested, ULONG writeMode) {
  // A NaN or anything below 1 becomes 1; requested 2 with scale 1 gives v = 2 and code round(1.5 x
  // 16) = 24.
  double g = requested > maxGain ? maxGain : (requested >= 1.0 ? requested : 1.0);
  double v = g * gainScale;
  if (v >= kMaxGlobalGain) {
    v = kMaxGlobalGain;
  } else if (!(v > 0.5)) {
    v = 0.5;
  }
  const USHORT code = static_cast<USHORT>(TruncToInt32((v - 0.5) * 16 + 0.5));
  USHORT current = 0;
  ReadField(layout_.globalGain, current, false);
  bool written = false;
  if (applying || code != current) {
    WriteField(layout_.globalGain, code, writeMode);
    written = true;
  }
  // The stored gain comes from the code, so it shows the 1/16 step actually set; the result says
  // whether the register was written.
  gain = Ratio(code / 16.0 + 0.5, gainScale);
  return written;
}

// The sensor takes the gains in 1/32 steps; the bridge's channel gains carry the remainder.
bool Hv7131rSensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  // Each channel is clamped to its limits, times its scale, then to the sensor's range; only codes
  // that changed are queued unless applying.
  const double wanted[3] = {ClampTo(red, redMin, redMax), ClampTo(green, greenMin, greenMax),
                            ClampTo(blue, blueMin, blueMax)};
  const double scale[3] = {redScale, greenScale, blueScale};
  double product[3];
  USHORT code[3];
  PooledWriteList pooled;
  if (pooled.get() == nullptr) return false;
  RegisterWriteList& list = *pooled.get();
  for (int c = 0; c < 3; ++c) {
    product[c] = ClampTo(wanted[c] * scale[c], 0.5, kMaxColorGain);
    // Rounds to the nearest 1/32 above 0.5: a product of 1.51 gives code 32, which is 1.5 on the
    // chip, and the bridge gets the remaining 1.51 / 1.5.
    code[c] = ColorCode(product[c]);
    USHORT current = 0;
    ReadField(layout_.colorGain + c, current, false);
    if (applying || code[c] != current) list.Add(layout_.colorGain + c, code[c]);
  }
  if (applying || list.count != 0) WriteFields(list, writeMode);
  double chip[3];
  for (int c = 0; c < 3; ++c) chip[c] = code[c] / 32.0 + 0.5;
  BridgeChip* bridge = Bridge();
  bridge->SetChannelGains(product[0] / chip[0], product[1] / chip[1], product[2] / chip[2]);
  // Device gains use the ratios the bridge reports back, so they include the bridge's own
  // rounding.
  const double* ratio = bridge->Signal().gainRatio;
  redDeviceGain = chip[0] * ratio[0];
  greenDeviceGain = chip[1] * ratio[1];
  blueDeviceGain = chip[2] * ratio[2];
  redGain = Ratio(redDeviceGain, redScale);
  greenGain = Ratio(greenDeviceGain, greenScale);
  blueGain = Ratio(blueDeviceGain, blueScale);
  return true;
}

ULONG Hv7131rSensor::GetPixelClock() {
  // The divider field 0 halves the sensor clock and 1 quarters it.
  return static_cast<ULONG>(Bridge()->SensorClockHz()) >> (CachedField(layout_.divider) + 1);
}

ULONGLONG Hv7131rSensor::FrameClocks(ULONG exposureClocks) const {
  const USHORT b = layout_.blanking;
  // Each blanking value is two byte fields, high first.
  const ULONGLONG hb = CachedField(b) * 256ULL + CachedField(b + 1);
  const ULONGLONG vb = CachedField(b + 2) * 256ULL + CachedField(b + 3);
  ULONGLONG frame = (hb + 642) * (vb + 484);
  if (HasExtension()) frame += 4 * hb + 2048;
  // With the smallest blanking (hb 208, vb 8) the frame is 850 x 492 = 418200 clocks; an exposure
  // of 500000 clocks gives 850 x 8 + 500000 = 506800.
  return exposureClocks < frame ? frame : (hb + 642) * vb + exposureClocks;
}

double Hv7131rSensor::GetFrameRateFor(ULONG exposureClocks, ULONG divider) {
  // The masked shift keeps any divider value below a 32-bit shift.
  const ULONG clock = static_cast<ULONG>(Bridge()->SensorClockHz()) >> ((divider + 1) & 31);
  return static_cast<double>(clock) / static_cast<double>(FrameClocks(exposureClocks));
}

double Hv7131rSensor::GetFrameRate() {
  return static_cast<double>(GetPixelClock()) / static_cast<double>(FrameClocks(exposure));
}

// Chooses the sensor clock and the bridge divider for the rate, then the blanking that makes the
// frame last 1 / rate; returns the rate programmed.
double Hv7131rSensor::SetUsableFrameRate(double fps) {
  BridgeChip* bridge = Bridge();
  const LONG extension = HasExtension() ? 2880 : 0;
  const LONG frame = 418200 + extension;  // 850 x 492 pixel clocks plus the extension
  const SensorClockPlan opening = PlanSensorClock(*bridge, fps, frame, kClockRule);
  fps = opening.fps;
  const LONG shift = static_cast<LONG>(opening.shift);
  const LONG clock = opening.clock;

  // Raises the divider from shift until the rate at that divider is reachable, stopping at 31 or
  // when o would pass 27200, which is 32 x 850.
  LONG n = shift;
  LONG o = (n + 1) * 850;
  for (;;) {
    const double pclk = (clock / n) >> 1;
    if (fps >= pclk / (static_cast<double>(o / n) * 66020 + extension)) break;
    if (n == 31 || o + 850 > 27200) break;  // the divider field holds at most 31
    o += 850;
    n += 1;
  }
  const LONG pclk = (clock / n) >> 1;

  // The sensor's own divider is set to 0, so the pixel clock is the bridge-divided clock halved,
  // as pclk assumes.
  clockDivider = 0;
  bridge->WriteField(kBridgeClock48MHz, clock == kSensorClock48 ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, static_cast<ULONG>(n));
  WriteField(layout_.divider, 0, 0);

  // The blanking registers are 16 bits wide: at very low rates the vertical blanking stops at its
  // largest value and the horizontal one takes the rest, so the chip runs the timing reported.
  constexpr LONG kBlankingMax = 0xFFFF;
  // With pclk 12000000, fps 15 and no extension, available is 800000; vb is 941 - 484 = 457, and
  // hb is 800000 / 941 - 642 = 208.
  const LONG available = TruncToInt32(pclk / fps) - extension;
  LONG vb = available / 850 - 484;
  if (vb < 8) vb = 8;
  if (vb > kBlankingMax) vb = kBlankingMax;
  const LONG lines = vb + 484;
  LONG hb = available / lines - 642;
  if (hb < 208) hb = 208;
  if (hb > kBlankingMax) hb = kBlankingMax;
  // Continuing the example, the timing is 850 x 941 = 799850 clocks, and the reported rate is
  // 12000000 / 799850, about 15.003.
  timingValue = (hb + 642) * lines + extension;
  const USHORT b = layout_.blanking;
  WriteField(b, static_cast<ULONG>(hb >> 8) & 0xFF, 0);
  WriteField(b + 1, static_cast<ULONG>(hb) & 0xFF, 0);
  WriteField(b + 2, static_cast<ULONG>(vb >> 8) & 0xFF, 0);
  WriteField(b + 3, static_cast<ULONG>(vb) & 0xFF, 0);

  // Longest exposure in seconds for each divider step from clockDivider to 7: the 24-bit maximum
  // over the clock shifted by i + 1.
  for (int i = clockDivider; i < 8; ++i) {
    maxExposureTime[i] = static_cast<double>(kMaxExposure) / static_cast<double>((clock / n) >> (i + 1));
  }
  return static_cast<double>(pclk) / timingValue;
}
