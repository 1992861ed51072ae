// MO4000 sensor class: field map, power and standby, initialisation, exposure, gain and the
// frame rate chosen among the eight rates of the clock code.
#include "sensors/mo4000.h"
#include "sensors/ov76xx_shared.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr UCHAR kDeviceAddress = 0x21;
constexpr ULONG kFieldCount = 34;
constexpr ULONG kRegisterCount = 19;
// A frame is taken as 768 pixel clocks per line by 512 lines; the frame rate is the pixel clock
// divided by their product.
constexpr ULONG kLine = 768;
constexpr ULONG kFrameLines = 512;
constexpr ULONG kFrameClocks = kLine * kFrameLines;  // 393216
// Fourteen bits, split by SetExposure over fields 25 (bits 13:10), 22 (bits 9:2) and 24 (bits
// 1:0).
constexpr ULONG kMaxExposure = 0x3FFF;
// Clock codes run 0 to 7; code k divides the base clock by 2k + 2.
constexpr ULONG kLastCode = 7;
// In frames per second, added to the request when SetUsableFrameRate picks a code.
constexpr double kRateTolerance = 0.65;
// SetGain turns s in [1, 4.96875] into code (s - 1) x 32, so this limit gives 127, the largest
// value of the seven-bit field 0.
constexpr double kGainLimit = 4.96875;
// PowerOff writes 1 to it, PowerOn writes 0.
constexpr ULONG kStandbyField = 14;

constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;
constexpr FieldSpec kFields[] = {
    Field(0, 0x00, 6, 0, rw),  // global gain
    FieldRun(1, 0x01, 4, 3, 0, rw),
    Field(5, 0x05, 6, 6, rw),  Field(6, 0x05, 5, 5, rw),  Field(7, 0x05, 4, 4, rw),  Field(8, 0x05, 3, 3, rw),
    Field(9, 0x05, 2, 2, rw),  Field(10, 0x05, 1, 1, rw), Field(11, 0x05, 0, 0, rw),
    Field(12, 0x06, 7, 7, rw), Field(13, 0x06, 6, 6, rw), Field(14, 0x06, 4, 4, rw),  // 14 standby
    Field(15, 0x06, 3, 3, rw), Field(16, 0x06, 2, 2, rw), Field(17, 0x06, 1, 1, rw), Field(18, 0x06, 0, 0, rw),
    Field(19, 0x0A, 7, 0, r),  Field(20, 0x0B, 7, 0, r),  // chip ids
    Field(21, 0x0E, 6, 0, rw),
    Field(22, 0x0F, 7, 0, rw),  // exposure bits 9:2
    Field(23, 0x10, 7, 6, rw), Field(24, 0x10, 5, 4, rw), Field(25, 0x10, 3, 0, rw),  // bits 1:0, 13:10
    Field(26, 0x11, 7, 6, rw), Field(27, 0x11, 5, 5, rw), Field(28, 0x11, 4, 4, rw), Field(29, 0x11, 3, 3, rw),
    Field(30, 0x11, 2, 0, rw),  // clock code
    Field(31, 0x12, 7, 7, rw), Field(32, 0x12, 6, 6, rw), Field(33, 0x12, 4, 4, rw),  // 32 mirror, 33 flip
};
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "MO4000 field map: a bad or missing row");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, sizeof kFields / sizeof kFields[0]};

const FieldValue kBringUpDifferences[] = {{7, 0},   {13, 1},  {53, 0},  {54, 1},  {56, 0},  {57, 0},  {58, 0},
                                          {59, 1},  {178, 32}, {179, 0}, {180, 0}, {181, 0}};
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

constexpr SequenceStep kInitSensor[] = {
    Write(1, 0),  Write(2, 0),  Write(3, 0),  Write(4, 0),  Write(5, 0),  Write(6, 0),  Write(7, 0),
    Write(8, 0),  Write(9, 1),  Write(10, 1), Write(11, 0), Write(12, 1), Write(13, 0), Write(14, 0),
    Write(15, 0), Write(16, 0), Write(17, 0), Write(18, 1), Write(21, 0), Write(26, 0), Write(27, 1),
    Write(28, 1), Write(29, 1), Write(30, 0), Write(31, 0),
};
static_assert(sizeof kInitSensor / sizeof kInitSensor[0] == 25, "MO4000 initialisation: 25 writes");
static_assert(SequenceFits(kInitSensor, kFieldCount), "MO4000 initialisation names a field outside the map");
}  // namespace

Mo4000Sensor::Mo4000Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {}

bool Mo4000Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

// The bridge fields are written one at a time and a failed write stops the sequence; the chip
// leaves standby and gets 10 ms before bridge field 10 is set.
bool Mo4000Sensor::PowerOn() {
  const FieldValue power[] = {
      {kBridgeClock48MHz, static_cast<USHORT>(Bridge()->ClockMode() != 0 ? 1 : 0)}, {53, 1}, {1, 0}, {6, 0}};
  if (!WriteBridgeFieldsEach(power, 4)) return false;
  if (!WriteField(kStandbyField, 0, 0)) return false;
  DelayMs(10);
  Bridge()->WriteField(10, 1);
  return true;
}

// The reverse of PowerOn: the chip goes into standby first, then the same bridge fields are set
// back in the opposite order.
bool Mo4000Sensor::PowerOff() {
  if (!WriteField(kStandbyField, 1, 0)) return false;
  const FieldValue power[] = {{6, 1}, {1, 1}, {53, 0}, {kBridgeClock48MHz, 0}};
  return WriteBridgeFieldsEach(power, 4);
}

bool Mo4000Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Mo4000Sensor::Probe() {
  static constexpr SensorIdField kIds[] = {{19, 0x40, 0x40}, {20, 0x00, 0x00}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// The size is capped at 640 by 480 before the flag is checked; rowStart keeps the bridge's
// resulting row origin so SetFlip can shift it.
bool Mo4000Sensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  if (width > 640) width = 640;
  if (height > 480) height = 480;
  if (flag != 0) return false;
  if (!Bridge()->SetCaptureWindow(width, height, xStart + 11, yStart + 15, scaleMode)) return false;
  rowStart = Bridge()->CachedField(kBridgeWindowY);
  return true;
}

bool Mo4000Sensor::SetMirror(bool on) {
  mirror = on;
  WriteField(32, on ? 1 : 0, 0);
  return true;
}

bool Mo4000Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(33, on ? 1 : 0, 0);
  // The shift is taken from rowStart, not the current origin, so repeated calls do not add up:
  // with rowStart 15, on gives 16 and off gives 15.
  Bridge()->WriteField(kBridgeWindowY, rowStart + (on ? 1u : 0u));
  return true;
}

bool Mo4000Sensor::SetExposure(ULONG lines, ULONG writeMode) {
  // For 0x1234 lines: field 25 gets 0x1234 >> 10 = 4, field 22 gets (0x1234 >> 2) & 0xFF = 0x8D,
  // field 24 gets 0.
  const ULONG e = lines < 1 ? 1 : (lines > kMaxExposure ? kMaxExposure : lines);
  if (!applying && e == exposure) return false;
  exposure = e;
  WriteField(25, (e >> 10) & 0x0F, 0);
  WriteField(22, (e >> 2) & 0xFF, 0);
  WriteField(24, e & 3, 0);
  return true;
}

bool Mo4000Sensor::SetGainLimits(double scale, double maximum) {
  // Unlike the MI0360 family, the limit itself is excluded: scale x maximum must stay below
  // 4.96875.
  if (!(scale >= 1.0) || !(scale < kGainLimit) || !(maximum >= 2.0) || !(scale * maximum < kGainLimit)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool Mo4000Sensor::SetGain(double requested, ULONG writeMode) {
  const double g = ClampGain(requested, 1.0, maxGain);
  const double s = ClampGain(g * gainScale, 1.0, kGainLimit);
  // Truncation, not rounding: s of 3.0 gives code 64, while 1.02 gives 0.
  const USHORT code = static_cast<USHORT>(TruncToInt32((s - 1.0) * 32));
  // Outside an apply pass, an unchanged code is not written and the call returns false.
  const bool write = applying || code != CachedField(0);
  if (write) WriteField(0, code, writeMode);
  gain = Ratio(code * 0.03125 + 1.0, gainScale);
  return write;
}

ULONG Mo4000Sensor::GetPixelClock() {
  // Code 0 halves the sensor clock; code 7 divides it by 16.
  return static_cast<ULONG>(Bridge()->SensorClockHz()) / (CachedField(kClockCodeField) * 2u + 2);
}

// The frame lengthens only when the exposure exceeds 512 lines.
int Mo4000Sensor::GetFrameLength() { return static_cast<int>(exposure > kFrameLines ? exposure : kFrameLines); }

double Mo4000Sensor::GetFrameRateFor(ULONG lines, ULONG code) {
  const ULONG pclk = static_cast<ULONG>(Bridge()->SensorClockHz()) / (code * 2 + 2);
  return static_cast<double>(pclk) / (static_cast<double>(lines > kFrameLines ? lines : kFrameLines) * kLine);
}

double Mo4000Sensor::SetUsableFrameRate(double x) {
  BridgeChip* bridge = Bridge();
  const SensorClockPlan opening = PlanSensorClock(*bridge, x, kFrameClocks, kClockRule);
  x = opening.fps;
  const ULONG clock = static_cast<ULONG>(opening.clock);
  // The 48 MHz clock is halved by the bridge and any other clock is passed through, giving the
  // base the codes divide.
  bridgeDivider = clock == static_cast<ULONG>(kSensorClock48) ? 2 : 1;
  const ULONG base = clock / static_cast<ULONG>(bridgeDivider);

  // The fastest code whose rate exceeds the request by no more than the tolerance; the slowest
  // when none does (the frame is fixed, so that code's rate is what the chip runs at).
  ULONG k = kLastCode;
  // Codes are tried fastest first. With a base of 24 MHz, code 0 gives about 30.5 fps and code 1
  // about 15.3; a request of 15 fails code 0 (15.65 < 30.5) and takes code 1 (15.65 >= 15.3).
  for (ULONG code = 0; code <= kLastCode; ++code) {
    if (x + kRateTolerance >= static_cast<double>(base / (2 * code + 2)) / kFrameClocks) {
      k = code;
      break;
    }
  }
  const ULONG pclk = base / (2 * k + 2);
  const double achieved = static_cast<double>(pclk) / kFrameClocks;
  clockCode = static_cast<int>(k);
  bridge->WriteField(kBridgeClock48MHz, clock == static_cast<ULONG>(kSensorClock48) ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, static_cast<ULONG>(bridgeDivider));
  WriteField(kClockCodeField, k, 0);

  // As achieved is pclk / 393216, t comes back near 393216, so timingValue is about 512 lines and
  // the returned rate about the achieved one.
  const ULONG t = static_cast<ULONG>(TruncToInt32(pclk / achieved));
  timingValue = static_cast<int>(t / kLine);
  return static_cast<double>(pclk) / t;
}
