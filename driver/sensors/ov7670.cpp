// OV7670 sensor class: field map, bring-up and initialisation sequences, exposure, colour gains
// and divider frame timing.
#include "sensors/ov7670.h"
#include "sensors/ov7670_map.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr UCHAR kDeviceAddress = 0x21;
// 212 fields over registers 0x00 to 0xC9. Frames run from 510 lines and lines from 784 pixel
// clocks. The exposure reaches 65535 lines through extra lines beyond the frame.
constexpr ULONG kFieldCount = 212;
constexpr ULONG kRegisterCount = 202;
constexpr ULONG kShortestLine = 784;
constexpr ULONG kShortestFrameLines = 510;
// The most exposure lines inside the frame: 510 plus the 511 dummy lines that
// SetFrameRateByDivider writes at most.
constexpr ULONG kMaxInFrameLines = 1021;
constexpr ULONG kMaxLines = 65535;
constexpr USHORT kResetValue = 0x80;
constexpr int kWindowColumn = 13;

static_assert(FieldTableRows(kOv7670Fields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "OV7670 field map: a bad or missing row");
const SensorClassInfo kOv7670Info = {kFieldCount, kRegisterCount, kOv7670Fields,
                                     sizeof kOv7670Fields / sizeof kOv7670Fields[0]};

const BridgeBringUp kBringUp = {nullptr, 0, kDeviceAddress, 0};

// The initialisation: single writes in this order; from field 130 on they alternate between
// the address register 0x79 (field 131) and its data register 0xC8 (field 210).
constexpr SequenceStep kInitSensor[] = {
    Write(26, 0x10),  Write(60, 0x02),  Write(27, 0x61),  Write(59, 0x07),  Write(28, 0x02),  Write(5, 0x00),
    Write(29, 0x7A),  Write(4, 0x02),   Write(21, 0x01),  Write(16, 0x40),  Write(17, 0x61),  Write(18, 0x4B),
    Write(22, 0xE0),  Write(23, 0x38),  Write(25, 0x02),  Write(36, 0x07),  Write(40, 0x91),  Write(47, 0x07),
    Write(61, 0x03),  Write(62, 0x11),  Write(63, 0x0B),  Write(65, 0x1C),  Write(66, 0x71),  Write(67, 0x2A),
    Write(68, 0x04),  Write(69, 0x02),  Write(70, 0x78),  Write(71, 0x08),  Write(72, 0x00),  Write(75, 0x3A),
    Write(87, 0x40),  Write(88, 0x20),  Write(115, 0x55), Write(116, 0x80), Write(117, 0x0A), Write(122, 0x3A),
    Write(125, 0xF0), Write(126, 0x19), Write(128, 0x61), Write(151, 0x4F), Write(152, 0x00), Write(155, 0x00),
    Write(160, 0x00), Write(161, 0x30), Write(162, 0x20), Write(163, 0x20), Write(164, 0x84), Write(165, 0x29),
    Write(166, 0x03), Write(186, 0x8C), Write(187, 0x0C), Write(188, 0x0E), Write(189, 0x82), Write(194, 0x0A),
    Write(130, 0x04), Write(131, 0x01), Write(210, 0xF0), Write(131, 0x0F), Write(210, 0x20), Write(131, 0x10),
    Write(210, 0x7E), Write(131, 0x0A), Write(210, 0x80), Write(131, 0x0B), Write(210, 0x01), Write(131, 0x0C),
    Write(210, 0x07), Write(131, 0x0D), Write(210, 0x20), Write(131, 0x09), Write(210, 0x80), Write(131, 0x02),
    Write(210, 0xC0), Write(131, 0x03), Write(210, 0x40), Write(131, 0x05), Write(210, 0x30), Write(131, 0x26),
};
static_assert(SequenceFits(kInitSensor, kFieldCount), "OV7670 initialisation names a field outside the map");

// Column origin (register 0x17 << 3 | 0x32 bits 2:0) and row origin (0x19 << 2 | 0x03 bits 1:0).
constexpr DefectUploadSpec kDefectUpload = {{26, 3, 60, 0x07}, {28, 2, 5, 0x03}, true, true};

// Dummy lines go to fields 157 (high byte) and 156 (registers 0x93 and 0x92). Dummy pixels go to
// fields 48 (register 0x2A bits 6:4) and 51 (register 0x2B). 2047 is the most that three high bits
// and eight low bits hold.
const DividerFrameLayout kFrameLayout = {true, 157, 156, 48, 51, 2047};

// Colour-gain codes: 0 to 15 for gains up to 1.0 in steps of 0.7 / 15, 18 to 31 above in steps
// of 0.6 / 14; the register holds the code times 8.
USHORT ColorCode(double x) {
  // Worked codes: 0.3 gives 0, 0.65 gives round(7.5) = 8, and 1.0 gives 15.
  if (x <= 1.0) return static_cast<USHORT>(TruncToInt32((x - 0.3) / (0.7 / 15) + 0.5));
  // Above 1.0, a step that rounds to 0 stays at code 15, so codes 16 and 17 never occur: 1.02
  // gives 15, 1.03 gives 18 and 1.6 gives 31.
  const LONG n = TruncToInt32((x - 1.0) / (0.6 / 14) + 0.5);
  return static_cast<USHORT>(n == 0 ? 15 : n + 17);
}
// The gain each code stands for: code 8 is 0.6733 and code 18 is 1.0429.
double ColorCodeGain(USHORT q) { return q <= 15 ? 0.3 + q * 0.7 / 15 : 1.0 + (q - 17) * 0.6 / 14; }
}  // namespace

Ov7670Sensor::Ov7670Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : DividerSensor(kOv7670Info, bridge, eeprom) {}

Ov7670Sensor::Ov7670Sensor(const SensorClassInfo& info, BridgeChip* bridge, SerialEeprom* eeprom)
    : DividerSensor(info, bridge, eeprom) {}

bool Ov7670Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

// Writes 0x80 to field 21 (register 0x12) and allows 20 ms before any later write.
bool Ov7670Sensor::PowerOn() {
  if (!StandardPowerOn()) return false;
  if (!WriteField(21, kResetValue, 0)) return false;
  DelayMs(20);
  return true;
}

bool Ov7670Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Ov7670Sensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Ov7670Sensor::Probe() {
  static constexpr SensorIdField kIds[] = {{13, 0x76, 0x76}, {14, 0x72, 0x73}, {31, 0x7F, 0x7F}, {32, 0xA2, 0xA2}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// The window is moved 13 columns and one row in from the request. Once the bridge accepts it, the
// bridge's row origin is kept in rowStart for SetFlip to build on. A refused window leaves
// rowStart as it was.
bool Ov7670Sensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  if (width > 640) width = 640;
  if (height > 480) height = 480;
  if (flag != 0) return false;
  if (!Bridge()->SetCaptureWindow(width, height, xStart + kWindowColumn, yStart + 1, scaleMode)) return false;
  rowStart = Bridge()->CachedField(kBridgeWindowY);
  return true;
}

// With flip on, the bridge's row origin moves one row down from rowStart, so SetWindow must run
// first; while rowStart is still 0 the origin goes to row 0 or 1.
bool Ov7670Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(35, on ? 1 : 0, 0);
  Bridge()->WriteField(kBridgeWindowY, rowStart + (on ? 1u : 0u));
  return true;
}

// 510 plus the 16-bit dummy-line count, with the high byte in field 157 and the low byte in field
// 156; 0x01 and 0xFF give 1021.
ULONG Ov7670Sensor::BaseFrameLines() const {
  return kShortestFrameLines + CachedField(157) * 256u + CachedField(156);
}

// The smallest of the request, the base frame and 1021: with a 510-line frame, a request of 800
// gives 510.
ULONG Ov7670Sensor::InFrameLines(ULONG lines) const {
  const ULONG frame = BaseFrameLines();
  const ULONG limit = frame > kMaxInFrameLines ? kMaxInFrameLines : frame;
  return lines < limit ? lines : limit;
}

bool Ov7670Sensor::WriteExtraLines(ULONG extra, ULONG writeMode) {
  RegisterWriteList& list = ScratchList();
  list.Add(53, static_cast<USHORT>(extra & 0xFF));
  list.Add(54, static_cast<USHORT>((extra >> 8) & 0xFF));
  return WriteFieldsKept(list, writeMode);
}

bool Ov7670Sensor::SetExposure(ULONG lines, ULONG writeMode) {
  // Clamped to 1..65535, then split: the in-frame part goes to field 19, rounded to four lines,
  // and the rest becomes extra lines. For 700 lines in a 510-line frame, m is 510, the code is
  // (512 >> 2) = 128 and the extra is 190.
  const ULONG e = lines < 1 ? 1 : (lines > kMaxLines ? kMaxLines : lines);
  const ULONG m = InFrameLines(e);
  const USHORT code = static_cast<USHORT>(((m + 2) >> 2) & 0xFF);
  const ULONG extra = e - m;
  bool ok = true;
  if (applying) {
    ok = WriteFieldKept(19, code, writeMode) && WriteFieldKept(53, extra & 0xFF, writeMode) &&
         WriteFieldKept(54, (extra >> 8) & 0xFF, writeMode);
  } else {
    const bool sameCode = CachedField(19) == code;
    const bool sameExtra = CachedField(54) * 256u + CachedField(53) == extra;
    // Nothing changed: the exposure is still recorded, and false reports that no write took place.
    if (sameCode && sameExtra) {
      exposure = e;
      return false;
    }
    // The caller's writeMode goes only to the call's last write. The code gets it when the extra
    // lines stay the same; otherwise the code is written with mode 0 and the extra-line list gets
    // writeMode.
    if (!sameCode) ok = WriteFieldKept(19, code, sameExtra ? writeMode : 0);
    if (ok && !sameExtra) ok = WriteExtraLines(extra, writeMode);
  }
  // A failed write leaves the exposure as it was: the next call sends it again.
  if (ok) exposure = e;
  return ok;
}

// Unlike SetExposure, the in-frame part is exact to the line: bits 9:2 go to field 19 and bits 1:0
// to field 7 (register 0x04), so 509 lines give 127 and 1.
bool Ov7670Sensor::SetExposureBanded(ULONG lines, ULONG bandStep, ULONG writeMode) {
  const ULONG e = lines < 1 ? 1 : (lines > kMaxLines ? kMaxLines : lines);
  const ULONG m = InFrameLines(e);
  const USHORT high = static_cast<USHORT>((m >> 2) & 0xFF);
  const USHORT low = static_cast<USHORT>(m & 3);
  const ULONG extra = e - m;
  bool ok;
  if (applying) {
    ok = WriteFieldKept(19, high, writeMode) && WriteFieldKept(7, low, writeMode) &&
         WriteFieldKept(53, extra & 0xFF, writeMode) && WriteFieldKept(54, (extra >> 8) & 0xFF, writeMode);
  } else {
    if (CachedField(19) == high && CachedField(7) == low && CachedField(54) * 256u + CachedField(53) == extra) {
      exposure = e;
      return false;
    }
    // When anything differs, all four fields are written: the in-frame ones with mode 0 and the
    // extra-line list with the caller's mode.
    ok = WriteFieldKept(19, high, 0) && WriteFieldKept(7, low, 0) && WriteExtraLines(extra, writeMode);
  }
  if (ok) exposure = e;
  return ok;
}

bool Ov7670Sensor::SetGainLimits(double scale, double maximum) {
  // The negated comparisons reject NaN. The scaled maximum may not pass 31: a scale of 4 with a
  // maximum of 7.75 passes, with 8 it fails.
  if (!(scale >= 1.0) || !(scale <= 31.0) || !(maximum >= 2.0) || !(scale * maximum <= 31.0)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool Ov7670Sensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  // Each gain is held to its limits, multiplied by its scale and kept within 0.3..1.6, the range
  // ColorCode spans.
  const double r = ClampGain(ClampGain(red, redMin, redMax) * redScale, 0.3, 1.6);
  const double g = 1.0;  // the sensor's green gain stays at unity
  const double b = ClampGain(ClampGain(blue, blueMin, blueMax) * blueScale, 0.3, 1.6);
  const USHORT qr = ColorCode(r), qb = ColorCode(b);
  RegisterWriteList& list = ScratchList();
  // Blue goes to field 1 and red to field 2, each as the code times 8. Unless applying, only
  // changed fields are listed, and with nothing listed no write happens.
  if (applying || CachedField(1) != qb * 8) list.Add(1, static_cast<USHORT>(qb * 8));
  if (applying || CachedField(2) != qr * 8) list.Add(2, static_cast<USHORT>(qr * 8));
  if ((applying || list.count != 0) && !WriteFieldsKept(list, writeMode)) return false;
  // The gains the codes stand for go with the requested ones to RecordSplitColorGains; a red of
  // 0.65 has code 8 and a chip gain of 0.6733.
  const double chipRed = ColorCodeGain(qr), chipBlue = ColorCodeGain(qb);
  return RecordSplitColorGains(r, g, b, chipRed, chipBlue);
}

ULONG Ov7670Sensor::GetPixelClock() {
  const ULONG clock = static_cast<ULONG>(Bridge()->SensorClockHz());
  const USHORT control = CachedField(20);
  // Field 20 is register 0x11: bit 6 halves the sensor clock; otherwise bits 5:0 give a divisor of
  // 2 * (value + 1), so 48 MHz with 0x01 gives 12 MHz.
  return (control & 0x40) ? clock / 2 : clock / ((control & 0x3F) * 2u + 2);
}

int Ov7670Sensor::GetLineLength() {
  // 784 plus the 11-bit dummy-pixel count, at most 784 + 2047 = 2831.
  return static_cast<int>(kShortestLine + CachedField(48) * 256u + CachedField(51));
}

int Ov7670Sensor::GetFrameLength() {
  return static_cast<int>(BaseFrameLines() + CachedField(54) * 256u + CachedField(53));
}

double Ov7670Sensor::GetFrameRateFor(ULONG lines, ULONG divider) {
  return DividerFrameRateFor(*Bridge(), divider, static_cast<ULONG>(GetLineLength()), lines, BaseFrameLines());
}

double Ov7670Sensor::SetUsableFrameRate(double fps) {
  DividerTiming timing{clockDivider, maxExposureTime, 0};
  return SetFrameRateByDivider(*this, fps, kFrameLayout, timing);
}
