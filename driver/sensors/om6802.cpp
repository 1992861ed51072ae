// OM6802 sensor class: the flat register map, bring-up, power and initialisation sequences, the
// paced exposure and gain writes, the bridge's colour codes and the frame timing by clock.
#include "sensors/om6802.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
// Written to the bridge's I2C device field in list 2 and passed again in the bring-up template.
constexpr UCHAR kDeviceAddress = 0x34;
constexpr ULONG kFieldCount = 256;
constexpr ULONG kRegisterCount = 256;
constexpr ULONG kLineClocks = 800;
constexpr ULONG kPaceMs = 5;

// One run of 256 eight-bit fields starting at register 0x00, so a field number here is also a
// register address; SetExposure and SetGain rely on this when they write fields 0x71, 0x72, 0x68
// and 0x69.
constexpr FieldSpec kFields[] = {FieldRun(0, 0x00, 256, 7, 0, FieldReadWrite)};
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "OM6802 field map: a bad or missing row");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, sizeof kFields / sizeof kFields[0]};

// The shared bring-up lists with this camera's values (list 2 also presets the channel gains).
const FieldValue kBridge1[] = {{1, 1},  {2, kBridgeValueNoInterface}, {3, 0},  {6, 1},  {7, 0},
                               {8, 0},  {9, 0},                       {10, 1}, {11, kBridgeValueVariant},
                               {12, 1}, {13, 1},                      {14, 1}};
const FieldValue kBridge2[] = {{17, 52}, {18, 39}, {19, 32}, {20, 0}, {25, 1}, {kBridgeI2cDevice, kDeviceAddress}};
const FieldValue kBridge3[] = {{53, 0}, {54, 1}, {56, 1}, {57, 0}, {58, 1}, {59, 0}, {61, 1}, {63, 0, 8}};
const FieldValue kBridge4[] = {{176, 0}, {177, 64}, {178, 32}, {179, 0, 3}};
const FieldValue kBridge5[] = {{202, 96}, {203, 0}, {204, 0}};
const FieldValue kBridge6[] = {{15, 0}, {16, 26}, {36, 0}, {38, 3}, {39, 0, 4}};
const FieldValueList kBridgeLists[kBridgeBringUpLists] = {
    ListOf(kBridge1), ListOf(kBridge2),
    ListOf(kBridge3), ListOf(kBridge4),
    ListOf(kBridge5), ListOf(kBridge6),
};
// Carries no difference or addition lists and no wait; the six full lists above supply every
// bring-up value instead.
const BridgeBringUp kBringUp = {nullptr, 0, kDeviceAddress, 0, nullptr, 0, kBridgeLists};

// Waits 150 ms first, then pauses 5 ms after each register write.
constexpr SequenceStep kInitSensor[] = {
    Delay(150),
    Write(0xDF, 0x6D), Delay(5), Write(0xDD, 0x18), Delay(5), Write(0x5A, 0xC0), Delay(5), Write(0xFB, 0x11),
    Delay(5),          Write(0xF0, 0x03), Delay(5), Write(0xE9, 0x00), Delay(5), Write(0xE4, 0xFF), Delay(5),
    Write(0xFB, 0xEE), Delay(5), Write(0x5D, 0x80), Delay(5), Write(0x98, 0xFF), Delay(5), Write(0x99, 0xFF),
    Delay(5),
};
static_assert(SequenceFits(kInitSensor, kFieldCount), "OM6802 initialisation names a register outside the map");

// A NaN value fails the first test and comes back as `low`.
double ClampTo(double v, double low, double high) {
  if (!(v >= low)) return low;
  return v > high ? high : v;
}
}  // namespace

Om6802Sensor::Om6802Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {
  RebuildShadow();
}

bool Om6802Sensor::InitBridge() {
  InitBridgeFromTemplate(kBringUp);
  DelayMs(10);
  Bridge()->WriteField(9, 1);
  return true;
}

// Each bridge group stops the power-up with false at its first failing write; the pauses of 100 ms
// and 10 ms sit between the groups, and the final write of field 10 is not checked.
bool Om6802Sensor::PowerOn() {
  const FieldValue first[] = {{53, 1}, {1, 0}};
  const FieldValue second[] = {{kBridgeClock48MHz, 1}, {52, 4}, {53, 1}, {6, 0}};
  const FieldValue third[] = {{1, 0}};
  if (!WriteBridgeFieldsEach(first, 2)) return false;
  DelayMs(100);
  if (!WriteBridgeFieldsEach(second, 4)) return false;
  DelayMs(10);
  if (!WriteBridgeFieldsEach(third, 1)) return false;
  DelayMs(10);
  Bridge()->WriteField(10, 0);
  return true;
}

// The read-back loop below gives up after 100 rounds, about 500 ms, and the power-down then goes
// on to fields 53 and the 48 MHz clock all the same.
bool Om6802Sensor::PowerOff() {
  BridgeChip* bridge = Bridge();
  DelayMs(50);
  if (!bridge->WriteField(6, 1) || !bridge->WriteField(1, 1)) return false;
  // The bridge may not take the power-down at once: read it back and ask again.
  for (int round = 0; round < 100; ++round) {
    DelayMs(5);
    USHORT value = 0;
    bridge->ReadField(1, &value, true);
    if (value != 0) break;
    bridge->WriteField(1, 1);
    bridge->WriteField(1, 1);
  }
  if (!bridge->WriteField(53, 0)) return false;
  return bridge->WriteField(kBridgeClock48MHz, 0);
}

bool Om6802Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

// The window always starts at column 81, row 1.
bool Om6802Sensor::SetWindow(int width, int height, int, int, int flag, int scaleMode) {
  return SetBridgeWindow(width, height, 81, 0, flag, scaleMode);
}

bool Om6802Sensor::SetDefaultExposure(ULONG value) {
  // Caps the stored default at 0xFFFFFF; there is no lower bound.
  defaultExposure = value < 0xFFFFFF ? value : 0xFFFFFF;
  return true;
}

bool Om6802Sensor::SetExposure(ULONG lines, ULONG) {
  // Clamps to 1..4095, the 12 bits of the two registers. For example, 1000 lines writes 0xE8 to
  // 0x71 and 0x03 to 0x72. An unchanged value outside `applying` returns false without writing.
  const ULONG e = lines < 1 ? 1 : (lines > 4095 ? 4095 : lines);
  if (!applying && e == exposure) return false;
  exposure = e;
  DelayMs(kPaceMs);
  WriteField(0x71, e & 0xFF, 0);
  DelayMs(kPaceMs);
  WriteField(0x72, e >> 8, 0);
  return true;
}

// Neither value is range-checked here; SetGain clamps against them.
bool Om6802Sensor::SetGainLimits(double scale, double maximum) {
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool Om6802Sensor::SetGain(double g, ULONG) {
  g = ClampTo(g, 1.0, maxGain);
  const double y = ClampTo(g * gainScale, 1.0, 31.0);
  // The code is 128 at unity and 127 steps per unit above it. For example, gain 2 with scale 1
  // gives y = 2 and code 255, written as 0xFF to 0x68 and 0 to 0x69. The largest y, 31, gives
  // 3938, which stays within 12 bits.
  const ULONG code = static_cast<ULONG>(TruncToInt32((y - 1.0) * 127 + 128));
  DelayMs(kPaceMs);
  WriteField(0x68, code & 0xFF, 0);
  DelayMs(kPaceMs);
  WriteField(0x69, (code >> 8) & 0x0F, 0);
  gain = Ratio(code / 128.0, gainScale);
  return true;
}

bool Om6802Sensor::SetColorGainScale(double red, double green, double blue) {
  return StoreColorGainScale(*this, red, green, blue, 0.5, 2.49, true);
}

bool Om6802Sensor::SetColorGains(double red, double green, double blue, ULONG) {
  // The outer clamp keeps each code within 0..127, since (2.49 - 0.5) * 64 truncates to 127.
  const double r = ClampTo(ClampTo(red, redMin, redMax) * redScale, 0.5, 2.49);
  const double g = ClampTo(ClampTo(green, greenMin, greenMax) * greenScale, 0.5, 2.49);
  const double b = ClampTo(ClampTo(blue, blueMin, blueMax) * blueScale, 0.5, 2.49);
  // The code order red, blue, green matches the field order in `fields`, and only codes that
  // differ from the bridge's cache are written.
  const USHORT codes[3] = {static_cast<USHORT>(GainToCode(r)), static_cast<USHORT>(GainToCode(b)),
                           static_cast<USHORT>(GainToCode(g))};
  const ULONG fields[3] = {kBridgeRedGain, kBridgeBlueGain, kBridgeGreenGain};
  BridgeChip* bridge = Bridge();
  for (int i = 0; i < 3; ++i) {
    if (bridge->CachedField(fields[i]) != codes[i]) bridge->WriteField(fields[i], codes[i]);
  }
  redDeviceGain = CodeToGain(codes[0]);
  blueDeviceGain = CodeToGain(codes[1]);
  greenDeviceGain = CodeToGain(codes[2]);
  redGain = Ratio(redDeviceGain, redScale);
  greenGain = Ratio(greenDeviceGain, greenScale);
  blueGain = Ratio(blueDeviceGain, blueScale);
  return true;
}

// Truncates rather than rounds. For example, 1.2 becomes code 44, which reads back as 1.1875.
int Om6802Sensor::GainToCode(double gain) { return TruncToInt32((gain - 0.5) * 64); }

double Om6802Sensor::CodeToGain(USHORT code) { return code / 64.0 + 0.5; }

int Om6802Sensor::GetFrameLength() {
  const int e = static_cast<int>(exposure);
  return e > frameLines ? e : frameLines;
}

double Om6802Sensor::GetFrameRateFor(ULONG exposure, ULONG) {
  // A long exposure stretches the frame past the modelled line count.
  const ULONG lines = exposure > static_cast<ULONG>(frameLines) ? exposure : static_cast<ULONG>(frameLines);
  const ULONG clocks = lines * static_cast<ULONG>(GetLineLength());
  // Returns 0 rather than dividing by zero when no clocks are modelled. For example, 500 lines of
  // 800 clocks at 12 MHz gives 30 fps.
  return clocks != 0 ? Bridge()->SensorClockHz() / static_cast<double>(clocks) : 0.0;
}

double Om6802Sensor::SetUsableFrameRate(double x) {
  BridgeChip* bridge = Bridge();
  // The clock demand `need` is computed from the requested rate before either cap below applies.
  const LONG wanted = TruncToInt32(x * 400000);
  const ULONG need = (wanted < 12000000 ? static_cast<ULONG>(wanted) : 12000000u) *
                     (bridge->CachedField(kBridgeScaleMode) != 0 ? 2 : 4);
  const double bandwidthLimit = bridge->PacketBytes() * 1000 / 25000.0;
  if (x >= bandwidthLimit) x = bandwidthLimit;
  const ULONG mode = bridge->ClockMode();
  // Clock mode 2 always selects the 48 MHz bridge clock; mode 1 selects it only when `need`
  // exceeds 24,000,000.
  const bool fast = mode == 2 || (mode == 1 && need > 24000000);
  if (x >= 30.0) x = 30.0;
  bridge->WriteField(kBridgeClock48MHz, fast ? 1 : 0);
  bridge->WriteField(52, 4);
  const ULONG m = static_cast<ULONG>(bridge->SensorClockHz());
  const ULONG r = static_cast<ULONG>(TruncToInt32(m / x));
  // This splits the frame's clocks into 800-clock lines and widens each line to absorb the
  // remainder. For example, 7 fps at 12 MHz gives 1,714,285 clocks, 2142 lines of 800 clocks, and
  // a returned rate of about 7.003.
  ULONG t = r / kLineClocks;
  if (t == 0) t = 1;
  frameLines = static_cast<int>(t);
  timingValue = frameLines;
  lineLength = static_cast<int>(r / t);
  return static_cast<double>(m) / (t * static_cast<ULONG>(lineLength));
}
