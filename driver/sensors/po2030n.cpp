// PO2030N sensor class: field map, power-on and initialisation sequences, exposure in lines,
// the octave gain code, colour-gain codes with the bridge taking the rest, and the frame rate
// as the frame length at a 12 MHz pixel clock.
#include "sensors/po2030n.h"
#include "sensors/ov76xx_shared.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr UCHAR kDeviceAddress = 0x6E;
constexpr ULONG kFieldCount = 145;
constexpr ULONG kRegisterCount = 215;
// Whole exposure lines go into two eight-bit fields, held to 14 bits by SetExposure.
constexpr ULONG kMaxExposure = 16383;
constexpr ULONG kMaxFrameLines = 16383;
// The top gain, which GainOfCode gives for code 68 and above.
constexpr double kMaxGainCode = 16.0;
constexpr ULONG kPixelClock = 12000000;
constexpr int kLineClocks = 880;
// Bytes per frame period the bandwidth limit counts: 880 clocks x 550 lines, a sixteenth of a
// byte per clock.
constexpr double kBandwidthClocks = 30250.0;
// 12 MHz over an 880 x 550 frame, about 24.79 frames per second.
constexpr double kMaxRate = 12000000.0 / 484000.0;

constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;

// Every field is a whole register but field 26, the pixel-clock divider code in bits 6:4 of the
// register field 25 holds whole. It is the last row, outside the overlap check.
constexpr FieldSpec kFields[] = {
    FieldRun(0, 0x00, 3, 7, 0, rw),  // 0, 1 identification
    FieldRun(3, 0x04, 5, 7, 0, rw),  // line length - 1, frame length - 1 (high, low)
    Field(8, 0x09, 7, 0, r),   Field(9, 0x0A, 7, 0, rw),  Field(10, 0x0B, 7, 0, r), Field(11, 0x0C, 7, 0, rw),
    Field(12, 0x0D, 7, 0, r),  Field(13, 0x0E, 7, 0, r),  Field(14, 0x0F, 7, 0, rw),
    FieldRun(15, 0x12, 2, 7, 0, rw),
    FieldRun(17, 0x15, 8, 7, 0, rw),  // gain code, red, green, blue, green colour codes, exposure
    Field(25, 0x1D, 7, 0, rw),
    FieldRun(27, 0x1E, 4, 7, 0, rw),
    FieldRun(31, 0x28, 2, 7, 0, rw),
    FieldRun(33, 0x2B, 7, 7, 0, rw),
    Field(40, 0x33, 7, 0, rw),
    FieldRun(41, 0x35, 4, 7, 0, rw),
    FieldRun(45, 0x3B, 4, 7, 0, rw),
    FieldRun(49, 0x43, 2, 7, 0, rw),
    Field(51, 0x46, 7, 0, rw),
    FieldRun(52, 0x4B, 10, 7, 0, rw),
    Field(62, 0x56, 7, 0, rw),
    FieldRun(63, 0x58, 7, 7, 0, rw),
    Field(70, 0x5F, 7, 0, r),
    FieldRun(71, 0x60, 5, 7, 0, rw),
    FieldRun(76, 0x66, 2, 7, 0, rw),
    FieldRun(78, 0x6B, 2, 7, 0, rw),
    FieldRun(80, 0x6F, 9, 7, 0, rw),
    Field(89, 0x79, 7, 0, rw),
    Field(90, 0x7B, 7, 0, rw),
    FieldRun(91, 0x7E, 4, 7, 0, rw),
    FieldRun(95, 0x83, 19, 7, 0, rw),
    FieldRun(114, 0x99, 3, 7, 0, rw),
    FieldRun(117, 0x9D, 12, 7, 0, rw),
    Field(129, 0xC5, 7, 0, rw),
    FieldRun(130, 0xC8, 15, 7, 0, rw),
    Field(Po2030nSensor::kDividerField, 0x1D, 6, 4, rw),
};
constexpr ULONG kSpecCount = sizeof kFields / sizeof kFields[0];
// Every row but the last must make up the 144 whole-register fields, which skip number 26 and end
// at register 0xD6 (0xC8 + 15 = 215 registers).
static_assert(FieldTableRows(kFields, kSpecCount - 1, kFieldCount, kRegisterCount, 8) == kFieldCount - 1,
              "PO2030N field map: a bad or missing row");
// The divider row alone must be valid and lie in register 0x1D, the one that field 25 covers
// whole.
static_assert(FieldTableRows(kFields + kSpecCount - 1, 1, kFieldCount, kRegisterCount, 8) == 1 &&
                  kFields[kSpecCount - 1].reg == 0x1D,
              "PO2030N divider code: one row in the register of field 25");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, kSpecCount};

// No bridge field differences, only the device address.
const BridgeBringUp kBringUp = {nullptr, 0, kDeviceAddress, 0};

// The bridge's side of power-on: 48 MHz, then the sensor's supply and clock.
const FieldValue kPowerBridge[] = {{kBridgeClock48MHz, 1}, {53, 1}, {1, 0}, {6, 0}};

// Values are the chip's own; the four single writes give a line of 900 and a frame of 500.
constexpr SequenceStep kInitSensor[] = {
    Batch(29, 68), EndBatch(),
    Write(3, 3), Write(4, 131), Write(5, 1), Write(6, 243),
    Batch(7, 0), Batch(8, 208), Batch(11, 3), Batch(12, 80), Batch(9, 0), Batch(10, 8), Batch(13, 1), Batch(14, 232),
    EndBatch(),
    Batch(99, 0), Batch(100, 8), Batch(101, 1), Batch(102, 232), Batch(103, 0), Batch(104, 1), Batch(57, 237),
    Batch(58, 23), Batch(59, 74), Batch(60, 47), Batch(61, 192), Batch(26, 2), Batch(105, 0), EndBatch(),
    Batch(30, 0), Batch(33, 189), Batch(31, 1), Batch(32, 230), Batch(37, 104), Batch(38, 64), Batch(39, 43),
    Batch(41, 48), Batch(34, 3), Batch(35, 65), Batch(36, 56), Batch(40, 54), Batch(42, 48), Batch(43, 8),
    Batch(45, 51), Batch(46, 6), Batch(47, 6), Batch(48, 2), EndBatch(),
};
static_assert(SequenceFits(kInitSensor, kFieldCount), "PO2030N initialisation names a field outside the map");

USHORT ColorCode(double gain) {
  const LONG code = TruncToInt32(64 * gain);
  return static_cast<USHORT>(code > 255 ? 255 : code);
}
}  // namespace

Po2030nSensor::Po2030nSensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {
  RebuildShadow();
}

// 2^k x (1 + j / 16) for code 4 + 16k + j; 68 is 16x.
double Po2030nSensor::GainOfCode(ULONG code) {
  // Code 37 gives steps 33, so k = 2 and j = 1, which is 4 x 1.0625 = 4.25. Codes up to 4 are 1.0.
  if (code <= 4) return 1.0;
  if (code >= 68) return kMaxGainCode;
  const ULONG steps = code - 4;
  return static_cast<double>(1u << (steps / 16)) * (1.0 + (steps % 16) / 16.0);
}

bool Po2030nSensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

// Bridge fields go first, then fields 27 and 28 (registers 0x1E and 0x1F) are set, and 10 ms later
// they are rewritten; the first failed write returns false.
bool Po2030nSensor::PowerOn() {
  if (!WriteBridgeFieldsEach(kPowerBridge, sizeof kPowerBridge / sizeof kPowerBridge[0])) return false;
  if (!WriteField(27, 0x1A, 0) || !WriteField(28, 0x99, 0)) return false;
  DelayMs(10);
  if (!WriteField(27, 0x0A, 0)) return false;
  return WriteField(28, 0x19, 0);
}

bool Po2030nSensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Po2030nSensor::Probe() {
  static constexpr SensorIdField kIds[] = {{0, 0x20, 0x20}, {1, 0x30, 0x30}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// writeMode is ignored, and both bytes go out with mode 0. Input is held to 1..16383, so 20000
// writes 0x3F and 0xFF. An unchanged value returns false unless applying is set.
bool Po2030nSensor::SetExposure(ULONG lines, ULONG) {
  const ULONG e = lines < 1 ? 1 : (lines > kMaxExposure ? kMaxExposure : lines);
  if (!applying && e == exposure) return false;
  exposure = e;
  WriteField(22, e >> 8, 0);
  WriteField(23, e & 0xFF, 0);
  return true;
}

bool Po2030nSensor::SetGainLimits(double scale, double maximum) {
  // Scale must lie in 1..16 and the maximum must be at least 1, with their product at most 16; NaN
  // fails.
  if (!(scale >= 1.0) || !(scale <= kMaxGainCode) || !(maximum >= 1.0) || !(scale * maximum <= kMaxGainCode)) {
    return false;
  }
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool Po2030nSensor::SetGain(double requested, ULONG writeMode) {
  const double x = ClampGain(requested, 1.0, maxGain) * gainScale;
  ULONG code;
  if (x >= kMaxGainCode) {
    code = 68;
  } else if (!(x > 1.0)) {
    code = 4;
  } else {
    ULONG k = 0;
    double octave = 1.0;
    while (x >= octave * 2) octave *= 2, ++k;
    code = 4 + 16 * k + static_cast<ULONG>(TruncToInt32((x / octave - 1.0) * 16));
  }
  WriteField(17, code, writeMode);
  gain = Ratio(GainOfCode(code), gainScale);
  return true;
}

bool Po2030nSensor::SetColorGainScale(double red, double green, double blue) {
  return StoreColorGainScale(*this, red, green, blue, 0.3, 4.0, true);
}

bool Po2030nSensor::SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin,
                                       double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(*this, limits, 0.3, 4.0, false);
}

bool Po2030nSensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  // Each channel is clamped to its limits, multiplied by its scale, and then held to 0.4..4.0, the
  // range ColorCode can express.
  const double r = ClampGain(ClampGain(red, redMin, redMax) * redScale, 0.4, 4.0);
  const double g = ClampGain(ClampGain(green, greenMin, greenMax) * greenScale, 0.4, 4.0);
  const double b = ClampGain(ClampGain(blue, blueMin, blueMax) * blueScale, 0.4, 4.0);
  const USHORT redCode = ColorCode(r), greenCode = ColorCode(g), blueCode = ColorCode(b);
  RegisterWriteList& list = ScratchList();
  if (applying || CachedField(20) != blueCode) list.Add(20, blueCode);
  if (applying || CachedField(18) != redCode) list.Add(18, redCode);
  // Green goes to two registers (0x16 and 0x19) and is compared only through field 19.
  if (applying || CachedField(19) != greenCode) {
    list.Add(19, greenCode);
    list.Add(21, greenCode);
  }
  if (applying || list.count != 0) WriteFields(list, writeMode);
  // The bridge takes what the red and blue codes cannot give; green stays on the chip alone.
  const double chipGreen = ColorGainOfCode(greenCode);
  RecordSplitColorGains(r, chipGreen, b, ColorGainOfCode(redCode), ColorGainOfCode(blueCode));
  greenDeviceGain = chipGreen * Bridge()->Signal().gainRatio[1];
  greenGain = Ratio(greenDeviceGain, greenScale);
  return true;
}

ULONG Po2030nSensor::GetPixelClock() {
  // The divider code gives a divisor of 2 x code + 2; with a 24 MHz sensor clock, code 0 gives the
  // 12 MHz that SetUsableFrameRate assumes.
  return static_cast<ULONG>(Bridge()->SensorClockHz()) / (2u * CachedField(kDividerField) + 2);
}

int Po2030nSensor::GetFrameLength() {
  return static_cast<int>(exposure) > frameLines ? static_cast<int>(exposure) : frameLines;
}

// divider is a code, as in field 26. With a 24 MHz clock, divider 0, 400 lines, frameLines 500 and
// an 880-clock line, the result is 12000000 / 440000, about 27.3.
double Po2030nSensor::GetFrameRateFor(ULONG lines, ULONG divider) {
  const ULONG q = static_cast<ULONG>(Bridge()->SensorClockHz()) / (2 * divider + 2);
  const ULONG frame = lines > static_cast<ULONG>(frameLines) ? lines : static_cast<ULONG>(frameLines);
  return static_cast<double>(q) / (frame * static_cast<ULONG>(GetLineLength()));
}

// The request is capped by bandwidth and then by kMaxRate, and it returns -1 when nothing positive
// remains.
double Po2030nSensor::SetUsableFrameRate(double x) {
  const double bandwidth = Bridge()->PacketBytes() * 1000.0 / kBandwidthClocks;
  if (x >= bandwidth) x = bandwidth;
  if (x >= kMaxRate) x = kMaxRate;
  // No rate to set (nothing requested, or no bandwidth): the timing stays as it is.
  if (!(x > 0)) return -1.0;
  // The bridge clock and the divider code are set before any length is written, so the timing
  // below rests on the fixed 12 MHz.
  BridgeChip* bridge = Bridge();
  bridge->WriteField(kBridgeClock48MHz, 1);
  bridge->WriteField(kBridgeClockDivider, 2);
  WriteField(kDividerField, 0, 0);
  lineLength = kLineClocks;
  // The period in clocks sets the line count: 24.79 gives 484000 clocks, which is 550 lines, and
  // returns 24.79.
  const ULONG t = static_cast<ULONG>(TruncToInt32(kPixelClock / x));
  const ULONG lines = t / kLineClocks;
  frameLines = static_cast<int>(lines < kMaxFrameLines ? lines : kMaxFrameLines);
  timingValue = frameLines;
  // The registers hold length minus one: 879 is written as 3 and 111, and 550 lines as 2 and 37.
  WriteField(3, (kLineClocks - 1) >> 8, 0);
  WriteField(4, (kLineClocks - 1) & 0xFF, 0);
  WriteField(5, static_cast<ULONG>(frameLines - 1) >> 8, 0);
  WriteField(6, static_cast<ULONG>(frameLines - 1) & 0xFF, 0);
  return kPixelClock / static_cast<double>(t);
}
