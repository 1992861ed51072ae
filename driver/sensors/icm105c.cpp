// ICM105C sensor class: field map, initialisation, direct exposure writes, colour gains with the
// global gain folded in, and frame timing in whole flicker periods.
#include "sensors/icm105c.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
// The chip's I2C address, carried into the bridge bring-up by kBringUp below.
constexpr UCHAR kDeviceAddress = 0x20;
// 57 fields laid over 166 registers; the static_assert below fails the build unless the rows of
// kFields describe exactly this many fields.
constexpr ULONG kFieldCount = 57;
constexpr ULONG kRegisterCount = 166;
// SetUsableFrameRate never writes a line shorter than 770 clocks or a frame shorter than 520
// lines, and their product is the lower frame-clock bound for the divider plan.
constexpr ULONG kShortestLine = 770;
constexpr ULONG kShortestFrameLines = 520;
constexpr ULONG kShortestFrameClocks = kShortestLine * kShortestFrameLines;  // 400400
// Upper frame-clock bound handed to PlanDividerClock, held as a double.
constexpr double kLongestFrameClocks = 2817.0 * 65280;
// Cap on the frame line count computed in SetUsableFrameRate; the flicker rounding runs only below
// it.
constexpr ULONG kMaxFrameLines = 65280;
// Longest exposure in lines at the shortest frame; each line the frame grows past 520 adds one
// more, which feeds the maxExposureTime values.
constexpr ULONG kLongestExposureLines = 520 + 65535;
// The longest exposure whose frame (exposure + 4) still fits the 16-bit frame length.
constexpr ULONG kMaxDirectExposure = 65531;
// SetExposure's upper limit, far below the 65531 lines WriteExposureDirect allows.
constexpr ULONG kMaxExposure = 500;
// No clamped exposure (at most 65531) and no gain code (at most 7.0 x 256 = 1792) can equal these,
// so after InitSensor the first comparison with writeCache always finds a change.
constexpr ULONG kUnknownExposure = 0xFFFFFFFF;
constexpr USHORT kUnknownCode = 0xFFFF;
// Register 0x00: what makes the changes take effect.
constexpr USHORT kApplyTiming = 0x80;
constexpr USHORT kApplyExposure = 0x04;
// The two apply bits together, so one write makes both the exposure and the timing take effect.
constexpr USHORT kApplyExposureAndTiming = 0x84;

constexpr FieldAccess rw = FieldReadWrite;
// Twelve rows cover the 57 fields; a run gives consecutive field numbers to consecutive registers,
// so field 9 is register 0x0C and field 12 is 0x0F.
constexpr FieldSpec kFields[] = {
    FieldRun(0, 0x00, 9, 7, 0, rw),   // 0 apply, 3 table index, 4 to 6 table data, 8 table write
    FieldRun(9, 0x0C, 6, 7, 0, rw),   // 9 10 line length, 11 12 frame length
    FieldRun(15, 0x14, 2, 7, 0, rw),  //
    FieldRun(17, 0x18, 6, 7, 0, rw),  // 21 22 exposure
    FieldRun(23, 0x20, 8, 7, 0, rw),  // 23 24 green, 25 26 red, 27 28 blue, 29 30 green again
    FieldRun(31, 0x52, 10, 7, 0, rw), FieldRun(41, 0x6E, 2, 7, 0, rw),
    FieldRun(43, 0x82, 2, 7, 0, rw),  // 44 chip id
    FieldRun(45, 0x88, 8, 7, 0, rw),  Field(53, 0x91, 7, 0, rw), Field(54, 0x94, 7, 0, rw),
    FieldRun(55, 0x9B, 2, 7, 0, rw),
};
// Fails the build when the rows do not add up to kFieldCount fields within the 166 registers.
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "ICM105C field map: a bad or missing row");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, sizeof kFields / sizeof kFields[0]};

// Three field values for the bridge template; the count 3 in kBringUp must match this list's
// length.
const FieldValue kBringUpDifferences[] = {{57, 0}, {58, 0}, {59, 1}};
const BridgeBringUp kBringUp = {kBringUpDifferences, 3, kDeviceAddress, 0};

// One entry of the chip's internal table: index to 0x03, data to 0x04 to 0x06, then 0x08.
#define ICM_TABLE(index, a, b, c) Write(3, index), Write(4, a), Write(5, b), Write(6, c), Write(8, 0)
// Loads fourteen entries of the internal table, then sets line, frame and exposure low bytes and
// all four colour codes to 0x0133, applies with 0x84, and ends with field 1 = 0x09 and fields 33
// to 36.
constexpr SequenceStep kInitSensor[] = {
    Write(1, 0x30),
    ICM_TABLE(0x00, 0x00, 0x20, 0x05), ICM_TABLE(0x01, 0x02, 0x20, 0x01), ICM_TABLE(0x02, 0x12, 0xA0, 0x01),
    ICM_TABLE(0x03, 0x14, 0x20, 0x01), ICM_TABLE(0x04, 0x16, 0x20, 0x05), ICM_TABLE(0x05, 0x18, 0x20, 0x0D),
    ICM_TABLE(0x06, 0x1A, 0x20, 0x05), ICM_TABLE(0x07, 0xFA, 0x25, 0x05), ICM_TABLE(0x08, 0xFC, 0x21, 0x05),
    ICM_TABLE(0x09, 0x1C, 0xAA, 0x05), ICM_TABLE(0x0A, 0x1E, 0xAA, 0x0D), ICM_TABLE(0x0B, 0x20, 0xAA, 0x05),
    ICM_TABLE(0x0C, 0xF7, 0x2E, 0x05), ICM_TABLE(0x0D, 0xFF, 0x2A, 0x05),
    Write(7, 0x0E),   Write(55, 0xF8), Write(56, 0x02), Write(9, 0x02),  Write(11, 0x08), Write(21, 0x07),
    Write(23, 0x33),  Write(24, 0x01), Write(25, 0x33), Write(26, 0x01), Write(27, 0x33), Write(28, 0x01),
    Write(29, 0x33),  Write(30, 0x01), Write(13, 0x64), Write(54, 0x00), Write(53, 0x09), Write(0, 0x84),
    Write(1, 0x09),   Write(36, 0x01), Write(35, 0xE0), Write(34, 0x00), Write(33, 0xD7),
};
#undef ICM_TABLE
// 1 opening write + 14 table entries x 5 writes + 23 single writes = 94.
static_assert(sizeof kInitSensor / sizeof kInitSensor[0] == 94, "ICM105C initialisation: 94 writes");
static_assert(SequenceFits(kInitSensor, kFieldCount), "ICM105C initialisation names a field outside the map");

// Gain to code: gain x 256 truncated, so 1.5 gives 384 (0x0180); callers send the low byte and the
// high byte to a field pair.
USHORT GainCode(double gain) { return static_cast<USHORT>(TruncToInt32(gain * 256)); }
}  // namespace

Icm105cSensor::Icm105cSensor(BridgeChip* bridge, SerialEeprom* eeprom) : Ov7670Sensor(kInfo, bridge, eeprom) {}

bool Icm105cSensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

// Only a failure among the first four bridge writes makes this return false; the results of the
// reset pulse are not checked.
bool Icm105cSensor::PowerOn() {
  // The bridge's 48 MHz clock field is set to 1 exactly when the bridge reports a nonzero clock
  // mode.
  const FieldValue power[] = {
      {kBridgeClock48MHz, static_cast<USHORT>(Bridge()->ClockMode() != 0 ? 1 : 0)}, {53, 1}, {1, 0}, {6, 0}};
  if (!WriteBridgeFieldsEach(power, 4)) return false;
  // Field 13 set and field 10 dropped to 0, held for 1 ms, then field 10 raised to 1: a pulse on
  // bridge field 10.
  const FieldValue reset[] = {{13, 1}, {10, 0}};
  ApplyBridgeSequence(reset, 2);
  DelayMs(1);
  const FieldValue run[] = {{10, 1}};
  ApplyBridgeSequence(run, 1);
  return true;
}

bool Icm105cSensor::InitSensor() {
  // Cleared so that the first WriteExposureDirect that outgrows the frame writes field 1 again;
  // nothing else here clears it.
  frameExtensionOn = 0;
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  // The chip now holds the initialisation's values: the next exposure, frame and colour writes
  // go out whatever was sent before.
  writeCache = IcmWriteCache{0, kUnknownExposure, kUnknownCode, kUnknownCode, kUnknownCode};
  return true;
}

bool Icm105cSensor::Probe() {
  // Field 43 may read anything; field 44 must read 0x90.
  static constexpr SensorIdField kIds[] = {{43, kAnyIdValue, kAnyIdValue}, {44, 0x90, 0x90}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

bool Icm105cSensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  // Any nonzero flag is refused before the bridge is touched.
  if (flag != 0) return false;
  // Size held to 640 x 480 and the start shifted by 104 columns and 16 rows, so a request at 0, 0
  // lands at 104, 16.
  return Bridge()->SetCaptureWindow(width > 640 ? 640 : width, height > 480 ? 480 : height, xStart + 104,
                                    yStart + 16, scaleMode);
}

bool Icm105cSensor::SetDefaultExposure(ULONG value) {
  // Held to the shortest frame: 600 becomes 520, while 300 stays 300.
  defaultExposure = value > kShortestFrameLines ? kShortestFrameLines : value;
  return true;
}

void Icm105cSensor::WriteExposureLines(ULONG lines) {
  // Only bits 15:0 go out; the apply write follows the byte pair so the chip takes both bytes
  // together.
  WriteField(21, lines & 0xFF, 0);
  WriteField(22, (lines >> 8) & 0xFF, 0);
  WriteField(0, kApplyExposure, 0);
  writeCache.exposure = lines;
}

void Icm105cSensor::WriteFrameLines(ULONG lines) {
  // Same pattern as the exposure, but with the timing apply bit.
  WriteField(11, lines & 0xFF, 0);
  WriteField(12, (lines >> 8) & 0xFF, 0);
  WriteField(0, kApplyTiming, 0);
  writeCache.frameLines = lines;
}

bool Icm105cSensor::SetExposure(ULONG lines, ULONG writeMode) {
  // Clamped to 1..500 whatever the frame length, so no frame lengthening is done here: 0 gives 1,
  // 800 gives 500.
  const ULONG e = lines < 1 ? 1 : (lines > kMaxExposure ? kMaxExposure : lines);
  exposure = e;
  // Written every time without comparing with the cache; writeMode is not used.
  WriteField(21, e & 0xFF, 0);
  WriteField(22, e >> 8, 0);
  WriteField(0, kApplyExposureAndTiming, 0);
  writeCache.exposure = e;
  return true;
}

bool Icm105cSensor::WriteExposureDirect(ULONG lines, ULONG bandStep, ULONG writeMode) {
  // Starts from the frame SetUsableFrameRate chose, not from the cached frame.
  ULONG fl = static_cast<ULONG>(frameLines);
  ULONG e = lines <= 1 ? 1 : lines;
  // 65531 + 4 = 65535 keeps the frame within the 16-bit pair of fields 11 and 12.
  if (e > kMaxDirectExposure) e = kMaxDirectExposure;
  // The frame must hold the exposure plus 4 lines: with frameLines 520, a 600-line exposure needs
  // 604. Field 1 is set once and stays set until InitSensor.
  if (e + 4 > fl) {
    if (frameExtensionOn == 0) {
      WriteField(1, 1, 0);
      frameExtensionOn = 1;
    }
    fl = e + 4;
  }
  exposure = e;
  // Growing frame (cached 520 < 604): the frame goes out before the exposure, so exposure + 4
  // never exceeds what the chip holds; false when the exposure was already cached.
  if (writeCache.frameLines < fl) {
    WriteFrameLines(fl);
    if (writeCache.exposure == e) return false;
    WriteExposureLines(e);
    return true;
  }
  // Same or shorter frame: exposure first, then frame, so going from 600 to 100 lines writes
  // exposure 100 before the frame shrinks from 604 to 520.
  const bool written = writeCache.exposure != e;
  if (written) WriteExposureLines(e);
  if (writeCache.frameLines != fl) WriteFrameLines(fl);
  return written;
}

bool Icm105cSensor::SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin,
                                       double blueMax, double blueMin) {
  // Green must be exactly 1.0, red limits lie within 0.3 to 1.6, blue max within 0.3 to 3.0 but
  // blue min only up to 1.6, and no min may exceed its max. A rejected set leaves the stored
  // limits unchanged.
  const auto In = [](double v, double low, double high) { return v >= low && v <= high; };
  if (!In(redMax, 0.3, 1.6) || !In(redMin, 0.3, 1.6) || greenMax != 1.0 || greenMin != 1.0 ||
      !In(blueMax, 0.3, 3.0) || !In(blueMin, 0.3, 1.6) || redMin > redMax || blueMin > blueMax) {
    return false;
  }
  this->redMax = redMax, this->redMin = redMin, this->greenMax = greenMax, this->greenMin = greenMin;
  this->blueMax = blueMax, this->blueMin = blueMin;
  return true;
}

bool Icm105cSensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  // The global gain times its scale multiplies every colour, so the chip's colour codes carry the
  // overall gain.
  const double d = gain * gainScale;
  // Example: red 1.2 within limits, redScale 1, gain 2, gainScale 1 gives 2.4 and code 614
  // (0x266), so field 25 gets 0x66 and field 26 gets 0x02. Green's floor is 1.0, red and blue's is
  // 0.3, and all stop at 7.0.
  const double r = ClampGain(ClampGain(red, redMin, redMax) * redScale * d, 0.3, 7.0);
  const double g = ClampGain(ClampGain(green, greenMin, greenMax) * greenScale * d, 1.0, 7.0);
  const double b = ClampGain(ClampGain(blue, blueMin, blueMax) * blueScale * d, 0.3, 7.0);
  const USHORT qr = GainCode(r), qg = GainCode(g), qb = GainCode(b);
  bool latch = false;
  // While applying is set, every colour is written; otherwise only the codes that differ from
  // writeCache.
  if (applying || qb != writeCache.blue) {
    WriteField(27, qb & 0xFF, 0);
    WriteField(28, qb >> 8, 0);
    writeCache.blue = qb;
    latch = true;
  }
  if (applying || qr != writeCache.red) {
    WriteField(25, qr & 0xFF, 0);
    WriteField(26, qr >> 8, 0);
    writeCache.red = qr;
    latch = true;
  }
  if (applying || qg != writeCache.green) {
    // Green goes to both green pairs, 23/24 and 29/30.
    WriteField(23, qg & 0xFF, 0);
    WriteField(24, qg >> 8, 0);
    WriteField(29, qg & 0xFF, 0);
    WriteField(30, qg >> 8, 0);
    writeCache.green = qg;
    latch = true;
  }
  // One apply write covers every changed colour; none is sent when nothing changed.
  if (latch) WriteField(0, kApplyTiming, 0);
  // The gains the chip actually received, recovered from the truncated codes: 614 / 256 = 2.3984
  // against the requested 2.4.
  const double chipRed = qr / 256.0, chipBlue = qb / 256.0;
  return RecordSplitColorGains(r, g, b, chipRed, chipBlue, d);
}

// Builds 16-bit values from the cached bytes as high x 256 + low, so fields 10 = 3 and 9 = 2 give
// 770.
int Icm105cSensor::GetLineLength() { return CachedField(10) * 256 + CachedField(9); }
int Icm105cSensor::GetFrameLength() { return CachedField(12) * 256 + CachedField(11); }

double Icm105cSensor::GetFrameRateFor(ULONG lines, ULONG divider) {
  return DividerFrameRateFor(*Bridge(), divider, static_cast<ULONG>(GetLineLength()), lines,
                             static_cast<ULONG>(GetFrameLength()));
}

void Icm105cSensor::SetFlickerFrequency(int hz) {
  // Mains flicker is 100 or 120 per second; anything else (an absent setting gives 0) counts as
  // 100, so the frame rounding never divides by 0.
  flickerFrequency = hz == 120 ? 120 : 100;
}

double Icm105cSensor::SetUsableFrameRate(double x) {
  // The plan keeps frame clocks between 400400 and the longest bound, and returns the reachable
  // rate, the divider and the pixel clock.
  const DividerPlan plan = PlanDividerClock(*this, x, kShortestFrameClocks, kLongestFrameClocks);
  x = plan.fps;
  clockDivider = static_cast<int>(plan.divider);
  const ULONG pclk = plan.pclk;

  LONG rounded = TruncToInt32(x + 0.5);
  // The rate is rounded to a whole number of at least 1, so the division below never uses 0.
  if (rounded < 1) rounded = 1;
  const ULONG v = pclk / static_cast<ULONG>(rounded);
  // Example with a 12,000,000 pixel clock at 15 fps: 800000 clocks per frame, and 800000 / 770 =
  // 1038.96 rounds to 1039 lines.
  LONG a = TruncToInt32(v / static_cast<double>(kShortestLine) + 0.5);
  if (a > static_cast<LONG>(kMaxFrameLines)) a = kMaxFrameLines;
  // extra is how far the frame passes 520 lines (1039 gives 519); timingValue keeps this frame
  // before flicker rounding.
  const ULONG extra = a > static_cast<LONG>(kShortestFrameLines) ? static_cast<ULONG>(a) - kShortestFrameLines : 0;
  const ULONG frame = extra + kShortestFrameLines;
  timingValue = static_cast<int>(frame);
  frameLines = static_cast<int>(frame);
  // Line clocks that fill the frame, never below 770: 800000 / 1039 = 769.97 rounds to 770.
  const LONG line = TruncToInt32(static_cast<double>(v) / frame + 0.5);
  lineLength = line > static_cast<LONG>(kShortestLine) ? line : static_cast<LONG>(kShortestLine);

  // Whole flicker periods: the first multiple of a period's lines (four or more) above the frame.
  const ULONG period = pclk / (static_cast<ULONG>(flickerFrequency) * static_cast<ULONG>(lineLength));
  // Skipped at the shortest frame, at the cap, or when a period is under one line. Starting from 4
  // periods (620 lines), the frame goes 775, 930, then 1085, the first value above 1039.
  if (period != 0 && frame > kShortestFrameLines && frame < kMaxFrameLines) {
    ULONG h = 4 * period;
    while (h <= frame) h += period;
    frameLines = static_cast<int>(h);
  }

  // Line and frame share one timing apply write; the cache then holds the rounded frame that
  // WriteExposureDirect compares against.
  const ULONG ll = static_cast<ULONG>(lineLength), fl = static_cast<ULONG>(frameLines);
  WriteField(9, ll & 0xFF, 0);
  WriteField(10, (ll >> 8) & 0xFF, 0);
  WriteField(11, fl & 0xFF, 0);
  WriteField(12, (fl >> 8) & 0xFF, 0);
  WriteField(0, kApplyTiming, 0);
  writeCache.frameLines = fl;

  // Longest exposure in clocks for this frame: (519 + 66055) x 770 = 51,261,980.
  const double longest = static_cast<double>(extra + kLongestExposureLines) * ll;
  // Filled from the chosen divider upward; lower entries keep whatever they held before.
  for (ULONG j = plan.divider; j < kDividerCount; ++j) {
    maxExposureTime[j] = longest / static_cast<double>((plan.clock / j) / 2);
  }
  // The rate the written lengths give, plus 0.1: 12,000,000 / (770 x 1085) = 14.36, which returns
  // 14.46.
  return static_cast<double>(pclk) / (static_cast<double>(ll) * fl) + 0.1;
}
