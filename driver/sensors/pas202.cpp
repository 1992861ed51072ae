// PAS202 sensor class: field map, initialisation, exposure as a frame length and an offset from
// its end, gains in eighths, and frame timing by the sensor's own clock divider.
#include "sensors/pas202.h"
#include "sensors/ov76xx_shared.h"
#include "os/math.h"

namespace {
constexpr UCHAR kDeviceAddress = 0x40;
constexpr ULONG kFieldCount = 40;
constexpr ULONG kRegisterCount = 25;
// A line lasts 644 plus twice field 5 in pixel clocks; 772 is field 5 at 64.
constexpr ULONG kLineBase = 644;
constexpr ULONG kShortestLine = 772;
constexpr ULONG kShortestFrameLines = 488;
constexpr ULONG kShortestFrameClocks = kShortestLine * kShortestFrameLines;  // 376736
constexpr ULONG kLongestLines = 4095;
// The exposure offset (frame end minus exposure) holds 9 bits.
constexpr ULONG kMaxOffset = 511;
// Field 4, the sensor's clock divider, holds 6 bits.
constexpr ULONG kLastDivider = 63;

constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;
constexpr FieldSpec kFields[] = {
    Field(0, 0x00, 7, 0, r),       Field(1, 0x01, 7, 4, r),       Field(2, 0x01, 3, 0, r),  // chip ids
    Field(3, 0x02, 7, 6, rw),      Field(4, 0x02, 5, 0, rw),      // 4 clock divider
    Field(5, 0x03, 7, 0, rw),      // line length: (length - 644) / 2
    Field(6, 0x04, 7, 0, rw),      Field(7, 0x05, 7, 6, rw),      Field(8, 0x05, 5, 0, rw),  // frame lines - 1
    FieldRun(9, 0x06, 4, 7, 4, rw, 2), FieldRun(10, 0x06, 4, 3, 0, rw, 2),  // 12 blue, 14 green, 16 red
    Field(17, 0x0A, 5, 0, rw),     Field(18, 0x0B, 7, 1, rw),     Field(19, 0x0B, 0, 0, rw),
    Field(20, 0x0C, 7, 0, rw),     Field(21, 0x0D, 7, 0, rw),
    Field(22, 0x0E, 7, 1, rw),     Field(23, 0x0E, 0, 0, rw),     Field(24, 0x0F, 7, 0, rw),  // exposure offset
    Field(25, 0x10, 7, 5, rw),     Field(26, 0x10, 4, 0, rw),     // 26 global gain
    Field(27, 0x11, 7, 1, rw),     Field(28, 0x11, 0, 0, rw),     // 28 update strobe
    Field(29, 0x12, 7, 3, rw),     Field(30, 0x12, 2, 0, rw),     Field(31, 0x13, 7, 0, rw),
    Field(32, 0x14, 7, 0, rw),     Field(33, 0x15, 7, 7, rw),     Field(34, 0x15, 6, 0, rw),
    Field(35, 0x16, 7, 0, rw),     Field(36, 0x17, 7, 6, rw),     Field(37, 0x17, 2, 0, rw),
    Field(38, 0x18, 7, 6, rw),     Field(39, 0x18, 5, 0, rw),
};
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "PAS202 field map: a bad or missing row");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, sizeof kFields / sizeof kFields[0]};

const FieldValue kBringUpDifferences[] = {
    {2, kBridgeValueInterface}, {6, 0}, {57, 0}, {58, 0}, {59, 1}, {69, kBridgeValueOmit}, {70, kBridgeValueOmit},
    {178, 32}, {179, 0}, {180, 0}, {181, 0}};
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

// Written in two groups with a strobe between them; InitSensor passes the counts 3 and 7
// literally, so they must follow these arrays.
const FieldValue kInitFirst[] = {{17, 0}, {19, 1}, {20, 0x08}};
const FieldValue kInitSecond[] = {{30, 0}, {31, 0x43}, {32, 0}, {34, 0x60}, {35, 0x50}, {37, 0}, {39, 0}};

// Colour codes: eighths above 1.0, 0 to 15.
USHORT ColorCode(double x) { return static_cast<USHORT>(TruncToInt32((ClampGain(x, 1.0, 2.875) - 1.0) * 8)); }
}  // namespace

Pas202Sensor::Pas202Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {}

bool Pas202Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

// In write mode 0 the strobe field follows the list at once; in other modes no strobe is written
// here.
void Pas202Sensor::WriteLatched(const RegisterWriteList& list, ULONG writeMode) {
  WriteFields(list, writeMode);
  if (writeMode == 0) WriteField(kStrobeField, 1, 0);
}

bool Pas202Sensor::InitSensor() {
  ReadRegisters(0, ReadBuffer(), kRegisterCount, true);
  WriteSensorSequence(kInitFirst, 3, 0);
  WriteField(kStrobeField, 1, 0);
  WriteSensorSequence(kInitSecond, 7, 0);
  return true;
}

bool Pas202Sensor::Probe() {
  // Field 0 must read 1, the upper nibble of register 0x01 must read 7, and its lower nibble 0.
  static constexpr SensorIdField kIds[] = {{0, 1, 1}, {1, 7, 7}, {2, 0, 0}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

bool Pas202Sensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  if (flag != 0) return false;
  // Only the size follows the request, capped at 640 by 480; the origin is always column 6, row 3.
  return Bridge()->SetCaptureWindow(width > 640 ? 640 : width, height > 480 ? 480 : height, 6, 3, scaleMode);
}

bool Pas202Sensor::SetDefaultExposure(ULONG value) {
  defaultExposure = value;
  return true;
}

bool Pas202Sensor::SetExposure(ULONG a, ULONG writeMode) {
  // An unchanged exposure returns false with no write; SetUsableFrameRate reprograms it when the
  // timing moves.
  if (a == exposure) return false;
  exposure = a;
  ProgramExposure(writeMode);
  return true;
}

// The frame and the offset from its end for the exposure member, in lines of the current line.
void Pas202Sensor::ProgramExposure(ULONG writeMode) {
  const ULONG line = static_cast<ULONG>(GetLineLength());
  // The exposure is in pixel clocks and d is its whole lines. Up to 488 lines the frame is the
  // shortest, whatever frameLastLine holds. Beyond that, the frame is the larger of d and
  // frameLastLine, at most d + 511. With d at 600, a frameLastLine of 1000 gives frame 1000 and
  // offset 400, and 1500 gives 1111 and offset 511.
  const ULONG d = exposure / line;
  ULONG frame = kShortestFrameLines;
  if (d > kShortestFrameLines) {
    frame = d > static_cast<ULONG>(frameLastLine) ? d : static_cast<ULONG>(frameLastLine);
    // The offset from the frame's end has 9 bits: a longer frame would expose longer than asked.
    if (frame > d + kMaxOffset) frame = d + kMaxOffset;
  }
  const ULONG offset = frame - d;
  RegisterWriteList& list = ScratchList();
  // The frame goes to fields 6 (bits 13:6) and 8 (bits 5:0). Offset bit 0 goes to field 23 and
  // bits 8:1 to field 24, all latched together.
  list.Add(6, static_cast<USHORT>((frame >> 6) & 0xFF));
  list.Add(8, static_cast<USHORT>(frame & 0x3F));
  list.Add(23, static_cast<USHORT>(offset & 1));
  list.Add(24, static_cast<USHORT>((offset >> 1) & 0xFF));
  WriteLatched(list, writeMode);
}

bool Pas202Sensor::SetGainLimits(double scale, double maximum) {
  // 4.875 is 1 + 31 / 8, the top of the 5-bit gain field 26; the negated tests reject NaN.
  if (!(scale >= 1.0) || !(scale <= 4.875) || !(maximum >= 2.0) || !(scale * maximum <= 4.875)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool Pas202Sensor::SetGain(double requested, ULONG writeMode) {
  // Held to 1..maxGain, scaled, held to 1..4.875 and truncated to eighths: 2 at a scale of 1.5
  // gives 3.0 and code 16. Only a changed code is written. The recorded gain comes from the code,
  // so it carries the truncation.
  const double g = ClampGain(requested, 1.0, maxGain);
  const double s = ClampGain(g * gainScale, 1.0, 4.875);
  const USHORT code = static_cast<USHORT>(TruncToInt32((s - 1.0) * 8));
  if (code != CachedField(26)) {
    WriteField(26, code, writeMode);
    if (writeMode == 0) WriteField(kStrobeField, 1, 0);
  }
  gain = Ratio(code * 0.125 + 1.0, gainScale);
  return true;
}

bool Pas202Sensor::SetColorGainScale(double red, double green, double blue) {
  return StoreColorGainScale(*this, red, green, blue, 1.0, 2.875, true);
}

bool Pas202Sensor::SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin,
                                      double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  // The limits pass in their parameter order, maximum before minimum for each colour.
  return StoreColorGainLimits(*this, limits, 0.5, 5.75, false);
}

bool Pas202Sensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  // The scale first, then the limits, whose upper bound is twice the stored maximum.
  const double r = ClampGain(ClampGain(red * redScale, 0.5, 5.75), redMin, 2 * redMax);
  const double g = ClampGain(ClampGain(green * greenScale, 0.5, 5.75), greenMin, 2 * greenMax);
  const double b = ClampGain(ClampGain(blue * blueScale, 0.5, 5.75), blueMin, 2 * blueMax);
  // ColorCode clamps again to 1..2.875, and the bridge channel gain takes what the chip cannot
  // give. A red of 4.0 has code 15 and chip gain 2.875, so the bridge is asked for 1.391. A red of
  // 0.5 has code 0, so the bridge is asked for 0.5.
  const USHORT qr = ColorCode(r), qg = ColorCode(g), qb = ColorCode(b);
  RegisterWriteList& list = ScratchList();
  // Only changed colour fields are written, and there is no applying path, so an unchanged set
  // sends nothing.
  if (CachedField(12) != qb) list.Add(12, qb);
  if (CachedField(14) != qg) list.Add(14, qg);
  if (CachedField(16) != qr) list.Add(16, qr);
  if (list.count != 0) WriteLatched(list, writeMode);
  const double chipRed = qr * 0.125 + 1.0, chipGreen = qg * 0.125 + 1.0, chipBlue = qb * 0.125 + 1.0;
  BridgeChip* bridge = Bridge();
  bridge->SetChannelGains(r / chipRed, g / chipGreen, b / chipBlue);
  // The device gains use the ratios the bridge reports back, not the ones it was asked for.
  const double* ratio = bridge->Signal().gainRatio;
  redDeviceGain = chipRed * ratio[0];
  greenDeviceGain = chipGreen * ratio[1];
  blueDeviceGain = chipBlue * ratio[2];
  redGain = Ratio(redDeviceGain, redScale);
  greenGain = Ratio(greenDeviceGain, greenScale);
  blueGain = Ratio(blueDeviceGain, blueScale);
  return true;
}

ULONG Pas202Sensor::GetPixelClock() {
  // A divider of 0 (a chip whose register reads 0 before the first frame rate) counts as 1.
  const ULONG divider = CachedField(kDividerField);
  return static_cast<ULONG>(Bridge()->SensorClockHz()) / (divider ? divider : 1);
}

int Pas202Sensor::GetLineLength() { return static_cast<int>(kLineBase + 2u * CachedField(5)); }
// The frame fields hold the line count minus one: 32 and 23 give 2072 lines.
int Pas202Sensor::GetFrameLength() { return CachedField(6) * 64 + CachedField(8) + 1; }

// The rate at the given divider for the line and frame now programmed.
double Pas202Sensor::GetFrameRateFor(ULONG clocks, ULONG divider) {
  const ULONG pclk = static_cast<ULONG>(Bridge()->SensorClockHz()) / (divider ? divider : 1);
  return static_cast<double>(pclk) / (static_cast<double>(GetLineLength()) * GetFrameLength());
}

double Pas202Sensor::SetUsableFrameRate(double x) {
  BridgeChip* bridge = Bridge();
  const SensorClockPlan opening = PlanSensorClock(*bridge, x, kShortestFrameClocks, kClockRule);
  x = opening.fps;
  const ULONG d0 = 2 * opening.shift;
  const ULONG clock = static_cast<ULONG>(opening.clock);

  ULONG k = kLastDivider;
  // The first divider from d0 whose rate with 4095 lines of q clocks is at or below the request;
  // if none is, the divider is 63. At 24 MHz divider 1 reaches 3.80 fps, so 15 fps keeps 1.
  for (ULONG j = d0; j <= kLastDivider; ++j) {
    const ULONG q = ((j + 1) * kShortestLine) / j;
    if (x >= static_cast<double>(clock / j) / (static_cast<double>(q) * kLongestLines)) {
      k = j;
      break;
    }
  }
  const ULONG pclk = clock / k;
  clockDivider = static_cast<int>(k);
  // The sensor divides the clock itself, so the bridge divider is set to 1 and the chosen one goes
  // to field 4.
  bridgeDivider = 1;
  bridge->WriteField(kBridgeClock48MHz, clock == static_cast<ULONG>(kSensorClock48) ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, 1);
  WriteField(kDividerField, k, 0);

  // The frame's clocks over 772-clock lines give the frame lines, at least 488, and the line takes
  // what remains, at least 120 beyond 652. At 24,000,000 and 15 fps: pf is 1,600,000, u is 2072,
  // pf / u is 772 and h is 120. The rate returned is 15.004.
  const ULONG pf = static_cast<ULONG>(TruncToInt32(pclk / x));
  ULONG u = pf / kShortestLine;
  if (u < kShortestFrameLines) u = kShortestFrameLines;
  frameLastLine = static_cast<int>(u - 1);
  const LONG extra = static_cast<LONG>(pf / u) - 652;
  const ULONG h = extra > 120 ? static_cast<ULONG>(extra) : 120;
  timingValue = static_cast<int>((h + 652) * u);
  RegisterWriteList& list = ScratchList();
  // (h + 8) >> 1 makes 644 + 2 * field 5 equal h + 652 for an even h; 120 gives 64.
  list.Add(5, static_cast<USHORT>((h + 8) >> 1));
  list.Add(6, static_cast<USHORT>(((u - 1) >> 6) & 0xFF));
  list.Add(8, static_cast<USHORT>((u - 1) & 0x3F));
  WriteLatched(list, 0);
  // The new frame and line move the exposure, whose offset counts from the frame's end: the
  // exposure already set is programmed again for them, so that the chip runs what the class
  // records (an unchanged exposure is not written again by the exposure operation).
  if (exposure != 0) ProgramExposure(0);

  const ULONG longest = static_cast<ULONG>(GetLineLength()) * kLongestLines;
  // The longest exposure, 4095 lines of the new line, in seconds at each divider from the chosen
  // one up; 772-clock lines at 24 MHz give 0.1317 s.
  for (ULONG j = k; j <= kLastDivider; ++j) maxExposureTime[j] = static_cast<double>(longest) / (clock / j);
  // Unlike SetFrameRateByDivider, no 0.1 is added.
  return static_cast<double>(pclk) / ((h + 652) * u);
}
