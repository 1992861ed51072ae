// GC0305 sensor class: a field per register, the initialisation, exposure, mirror and flip read
// back from the chip, colour gains on the bridge and the dummy-pixel and dummy-line timing.
#include "sensors/gc0305.h"

#include "os/math.h"
#include "sensors/ov76xx_shared.h"

namespace {
// One run covers all 256 registers as eight-bit read-write fields, so field numbers equal register
// addresses.
constexpr FieldSpec kGc0305Fields[] = {FieldRun(0, 0x00, 256, 7, 0, FieldReadWrite)};
static_assert(FieldTableRows(kGc0305Fields, 256, 256, 8) == 256, "GC0305 field map: a bad or missing row");
const SensorClassInfo kGc0305Info = {256, 256, kGc0305Fields, 1};

// The analogue set-up of 0x80 to 0xA1, then 0x9B pulsed from 0x24 to 0x20 after 100 ms.
constexpr SequenceStep kInitSensor[] = {
    Write(0x80, 0x29), Write(0x81, 0x48), Write(0x82, 0x22), Write(0x83, 0x03), Write(0x84, 0x10),
    Write(0x85, 0),    Write(0x86, 0),    Write(0x87, 0),    Write(0x88, 0),    Write(0x89, 0),
    Write(0x8A, 0x01), Write(0x8B, 0x4A), Write(0x8C, 0x01), Write(0x8D, 0),    Write(0x8E, 0x01),
    Write(0x8F, 0),    Write(0x90, 0x01), Write(0x91, 0x6E), Write(0x92, 0),    Write(0x93, 0x04),
    Write(0x94, 0),    Write(0x95, 0x07), Write(0x96, 0x01), Write(0x97, 0xE2), Write(0x98, 0x02),
    Write(0x99, 0x87), Write(0x9A, 0),    Write(0x9C, 0x25), Write(0x9D, 0x80), Write(0x9E, 0x08),
    Write(0x9F, 0x08), Write(0xA0, 0),    Write(0xA1, 0x12), Write(0x05, 0),    Write(0x9B, 0x24),
    Delay(100),        Write(0x9B, 0x20),
};
static_assert(SequenceFits(kInitSensor, 256), "GC0305 init sequence");

// The shared bring-up with bridge field 20 clear, the divider 2 and field 57 clear, device 0x18.
constexpr FieldValue kBringUpDifferences[] = {{20, 0}, {57, 0}};
// Adds the bridge clock divider set to 2 to the shared bring-up.
const BridgeBringUpAddition kBringUpAdditions[] = {{2, {kBridgeClockDivider, 2}}};
const BridgeBringUp kBringUp = {kBringUpDifferences,
                                sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                0x18,
                                0,
                                kBringUpAdditions,
                                sizeof kBringUpAdditions / sizeof kBringUpAdditions[0]};

constexpr ULONG kMirrorRegister = 0x1F;
constexpr ULONG kFlipModeRegister = 0x13;
constexpr ULONG kDummyPixelsRegister = 0x01;
constexpr ULONG kDummyLinesRegister = 0x02;
// A line is 844 pixel clocks and a frame 490 lines before dummy pixels and dummy lines are added.
constexpr LONG kLine = 844;
constexpr LONG kFrame = 490;
constexpr double kShortestFrameClocks = 413560;  // 844 x 490
// Frame length in clocks against which SetUsableFrameRate searches for the largest usable clock
// divider.
constexpr double kSearchClocks = 12411595;
constexpr LONG kMaxLines = 4585;
constexpr LONG kLastDivider = 31;
// The chip holds the dummy counts in one register each.
constexpr LONG kMaxDummy = 255;

// Clamps to [1, 2] and truncates (v - 0.5) * 64, so 1.0 gives 32, 1.5 gives 64 and 2.0 gives 96;
// SetColorGains inverts this as code / 64 + 0.5.
USHORT GainCode(double v) { return static_cast<USHORT>(TruncToInt32((ClampGain(v, 1.0, 2.0) - 0.5) * 64)); }
}  // namespace

Gc0305Sensor::Gc0305Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : Mi0360FamilySensor<SensorClass>(kGc0305Info, bridge, eeprom) {}

bool Gc0305Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Gc0305Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Gc0305Sensor::Probe() {
  USHORT ignored = 0;
  // Reads register 0x80 and discards the value, so the probe reports success for any chip that
  // answers.
  ReadField(0x80, ignored, true);
  return true;
}

bool Gc0305Sensor::SetMirror(bool on) {
  mirror = on;
  USHORT value = 0;
  // Read-modify-write: bit 7 of register 0x1F is mirror, and the other seven bits are kept;
  // SetFlip does the same for bit 6 and also writes 3 or 4 to register 0x13.
  ReadField(kMirrorRegister, value, true);
  WriteField(kMirrorRegister, (on ? 0x80u : 0u) | (value & 0x7Fu), 0);
  return true;
}

bool Gc0305Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(kFlipModeRegister, on ? 3 : 4, 0);
  USHORT value = 0;
  ReadField(kMirrorRegister, value, true);
  WriteField(kMirrorRegister, (on ? 0x40u : 0u) | (value & 0xBFu), 0);
  return true;
}

bool Gc0305Sensor::SetExposure(ULONG lines, ULONG writeMode) {
  // Clamps the exposure to [1, kMaxExposureLines]; an unchanged value returns false unless
  // applying, and register 0x03 takes the high byte and 0x04 the low byte.
  const ULONG e = lines <= 1 ? 1 : (lines > Mi0360Shared::kMaxExposureLines ? Mi0360Shared::kMaxExposureLines : lines);
  if (!applying && e == exposure) return false;
  exposure = e;
  WriteField(0x03, (e >> 8) & 0xFF, writeMode);
  WriteField(0x04, e & 0xFF, writeMode);
  Bridge()->ReadField(23, nullptr, true);
  return true;
}

bool Gc0305Sensor::SetColorGains(double red, double green, double blue, ULONG) {
  // The global gain times its scale multiplies every channel, so the bridge gains carry the whole
  // gain; a code is written only when the bridge's cached value differs.
  const double G = gain * gainScale;
  const USHORT cr = GainCode(G * redScale * ClampGain(red, redMin, redMax));
  const USHORT cg = GainCode(G * greenScale * ClampGain(green, greenMin, greenMax));
  const USHORT cb = GainCode(G * blueScale * ClampGain(blue, blueMin, blueMax));
  BridgeChip* bridge = Bridge();
  if (bridge->CachedField(kBridgeRedGain) != cr) bridge->WriteField(kBridgeRedGain, cr);
  if (bridge->CachedField(kBridgeBlueGain) != cb) bridge->WriteField(kBridgeBlueGain, cb);
  if (bridge->CachedField(kBridgeGreenGain) != cg) bridge->WriteField(kBridgeGreenGain, cg);
  // The device gains come back from the codes, so they show the 1/64 steps actually set rather
  // than the values asked for.
  redDeviceGain = cr / 64.0 + 0.5;
  greenDeviceGain = cg / 64.0 + 0.5;
  blueDeviceGain = cb / 64.0 + 0.5;
  redGain = Ratio(redDeviceGain, G * redScale);
  greenGain = Ratio(greenDeviceGain, G * greenScale);
  blueGain = Ratio(blueDeviceGain, G * blueScale);
  return true;
}

int Gc0305Sensor::GetFrameLength() {
  // The frame is at least dummyLines + 492 lines; an exposure at or past that stretches it to
  // exposure + 1, so 10 dummy lines and an exposure of 600 give 601.
  const ULONG lines = dummyLines + 492u;
  return static_cast<int>(exposure < lines ? lines : exposure + 1);
}

double Gc0305Sensor::GetFrameRateFor(ULONG e, ULONG) {
  // Uses the dummy-lines register's cached value rather than the dummyLines member; the pixel
  // clock is half the sensor clock.
  const ULONG shortest = CachedField(kDummyLinesRegister) + 492u;
  const ULONG lines = e < shortest ? shortest : e + 1;
  const ULONG pclk = static_cast<ULONG>(Bridge()->SensorClockHz()) >> 1;
  return static_cast<double>(pclk) / (static_cast<double>(GetLineLength()) * lines);
}

double Gc0305Sensor::SetUsableFrameRate(double fps) {
  BridgeChip* bridge = Bridge();
  // The plan supplies the rate it can reach, the starting divider (shift) and the sensor clock.
  const SensorClockPlan opening = PlanSensorClock(*bridge, fps, kShortestFrameClocks, kClockRule);
  fps = opening.fps;
  const LONG shift = static_cast<LONG>(opening.shift);
  const LONG clock = opening.clock;
  LONG d = shift;
  // Keeps the largest divider up to 31 at which a kSearchClocks frame still reaches fps; with
  // clock 48000000, shift 1 and fps 0.5, the rates for t = 1 to 4 are 1.93, 0.97, 0.64 and 0.48,
  // so d ends at 3.
  for (LONG t = shift; t <= kLastDivider; ++t) {
    if (fps > static_cast<double>((clock / t) / 2) / kSearchClocks) break;
    d = t;
  }
  const LONG pclk = (clock / d) / 2;
  bridge->WriteField(kBridgeClock48MHz, clock == kSensorClock48 ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, static_cast<ULONG>(d));

  // Whole frames a second; a rate below one half still gets one.
  LONG q = TruncToInt32(fps + 0.5);
  // p is the pixel clocks per frame; with pclk 8000000 and fps 10, q is 10 and p is 800000.
  if (q < 1) q = 1;
  const LONG p = pclk / q;
  // Continuing the example, 800000 / 844 rounds to 948 lines; 458 extra lines clamp to 255, so the
  // frame is 745 lines.
  LONG lines = TruncToInt32(static_cast<double>(p) / kLine + 0.5);
  if (lines > kMaxLines) lines = kMaxLines;
  // The dummy lines stop where their register does; the line grows with dummy pixels instead,
  // as far as theirs allows.
  LONG extraLines = lines - kFrame;
  if (extraLines < 0) extraLines = 0;
  if (extraLines > kMaxDummy) extraLines = kMaxDummy;
  dummyLines = static_cast<USHORT>(extraLines);
  const LONG frame = extraLines + kFrame;
  timingValue = frame;
  // Pixels per line round p / frame, so 800000 / 745 gives 1074 and 230 dummy pixels, which is
  // also clamped to [0, 255].
  LONG extraPixels = TruncToInt32(static_cast<double>(p) / frame + 0.5) - kLine;
  if (extraPixels < 0) extraPixels = 0;
  if (extraPixels > kMaxDummy) extraPixels = kMaxDummy;
  dummyPixels = static_cast<USHORT>(extraPixels);
  WriteField(kDummyPixelsRegister, dummyPixels, 0);
  WriteField(kDummyLinesRegister, dummyLines, 0);
  // Reports the programmed rate plus 0.1; the example gives 8000000 / (1074 x 745) + 0.1, about
  // 10.1.
  return static_cast<double>(pclk) / (static_cast<double>(dummyPixels + kLine) * frame) + 0.1;
}
