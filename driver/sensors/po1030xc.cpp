// PO1030xC sensor class: field map, bring-up and initialisation sequences, exposure with the
// frame length following it, gain codes, colour-gain codes and the frame timing by clock code.
#include "sensors/po1030xc.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
// Device address handed to the bridge bring-up template in kBringUp below.
constexpr UCHAR kDeviceAddress = 0x6E;
// The map's last run, fields 107 to 109 at registers 0x73 to 0x75, ends exactly at both counts:
// 110 fields over 118 registers.
constexpr ULONG kFieldCount = 110;
constexpr ULONG kRegisterCount = 118;
// Clocks per line that SetUsableFrameRate divides by; it equals the line length the initialisation
// writes to fields 2 and 3 (2 x 256 + 177 = 689).
constexpr ULONG kLineClocks = 689;
// SetWindow adds these rows to the requested start and GetWindow takes them off again, so callers
// see row 0 where the bridge holds row 6.
constexpr int kWindowRowOffset = 6;

constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;

// Field rows give a field number, register and bit range from high to low bit; FieldRun rows give
// a count of consecutive fields over consecutive whole registers. Field numbers run without gaps
// while registers skip, so fields 24 to 28 share register 0x1D.
constexpr FieldSpec kFields[] = {
    FieldRun(0, 0x00, 2, 7, 0, r),   // identification
    FieldRun(2, 0x04, 4, 7, 0, rw),  // line length, frame length (high, low)
    Field(6, 0x08, 3, 0, rw),  Field(7, 0x09, 7, 0, rw),  Field(8, 0x0A, 3, 0, rw),  Field(9, 0x0B, 7, 0, rw),
    Field(10, 0x0C, 3, 0, rw), Field(11, 0x0D, 7, 0, rw), Field(12, 0x0E, 3, 0, rw), Field(13, 0x0F, 7, 0, rw),
    Field(14, 0x12, 3, 0, rw), Field(15, 0x13, 3, 0, rw),
    FieldRun(16, 0x15, 5, 7, 0, rw),  // 16 gain code, 17 red code, 19 blue code
    Field(21, 0x1A, 5, 0, rw),        // exposure lines 13:8
    Field(22, 0x1B, 7, 0, rw),        // exposure lines 7:0
    Field(23, 0x1C, 7, 2, rw),        // exposure fraction, sixty-fourths
    Field(24, 0x1D, 6, 6, rw), Field(25, 0x1D, 5, 5, rw), Field(26, 0x1D, 4, 4, rw),  // 26 short frame
    Field(27, 0x1D, 3, 3, rw), Field(28, 0x1D, 2, 0, rw),                             // 28 clock code
    Field(29, 0x1E, 7, 7, rw), Field(30, 0x1E, 6, 6, rw), Field(31, 0x1E, 5, 0, rw),  // mirror, flip
    Field(32, 0x1F, 6, 5, rw), Field(33, 0x1F, 2, 2, rw), Field(34, 0x1F, 0, 0, rw),
    Field(35, 0x20, 7, 7, rw), Field(36, 0x20, 6, 6, rw), Field(37, 0x20, 5, 5, rw), Field(38, 0x20, 4, 4, rw),
    FieldRun(39, 0x23, 7, 7, 0, rw),
    FieldRun(46, 0x2C, 18, 7, 0, rw),
    Field(64, 0x3E, 4, 3, rw), Field(65, 0x3E, 1, 1, rw), Field(66, 0x3E, 0, 0, rw),
    Field(67, 0x3F, 5, 5, rw), Field(68, 0x3F, 4, 4, rw), Field(69, 0x3F, 0, 0, rw),
    Field(70, 0x40, 7, 0, r),
    FieldRun(71, 0x41, 2, 7, 0, rw),
    FieldRun(73, 0x47, 2, 7, 0, rw),
    FieldRun(75, 0x4B, 12, 7, 0, rw),
    Field(87, 0x5A, 7, 7, rw), Field(88, 0x5A, 6, 6, rw), Field(89, 0x5A, 5, 5, rw), Field(90, 0x5A, 4, 4, rw),
    Field(91, 0x5A, 3, 3, rw), Field(92, 0x5A, 2, 2, rw), Field(93, 0x5A, 1, 1, rw), Field(94, 0x5A, 0, 0, rw),
    Field(95, 0x5B, 2, 0, rw),
    Field(96, 0x5C, 7, 4, rw), Field(97, 0x5C, 3, 0, rw),
    Field(98, 0x5D, 7, 7, rw), Field(99, 0x5D, 6, 6, rw), Field(100, 0x5D, 5, 0, rw),
    Field(101, 0x5E, 5, 0, rw),
    FieldRun(102, 0x5F, 3, 7, 0, rw),
    FieldRun(105, 0x63, 2, 7, 0, rw),
    FieldRun(107, 0x73, 3, 7, 0, rw),
};
// The build stops unless FieldTableRows counts all 110 fields inside 118 eight-bit registers.
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "PO1030xC field map: a bad or missing row");
// The last member is the number of rows, not of fields, since one FieldRun row stands for several
// fields.
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, sizeof kFields / sizeof kFields[0]};

// Field and value pairs applied through the bridge bring-up template together with the device
// address.
const FieldValue kBringUpDifferences[] = {{2, 0}, {7, 0}, {10, 1}, {13, 1}};
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

// Nine range writes: timing (line 689, frame 569), gains and exposure (code 3, 128 lines), clock
// and orientation, then the chip's processing blocks.
constexpr SequenceStep kInitSensor[] = {
    Batch(2, 2), Batch(3, 177), Batch(4, 2), Batch(5, 57), Batch(6, 0), Batch(7, 1), Batch(8, 0), Batch(9, 0),
    Batch(10, 2), Batch(11, 127), Batch(12, 1), Batch(13, 224), EndBatch(),
    Batch(14, 3), Batch(15, 2), Batch(16, 3), Batch(17, 133), Batch(18, 64), Batch(19, 74), Batch(20, 64),
    Batch(21, 0), Batch(22, 128), Batch(23, 0), EndBatch(),
    Batch(24, 0, 3), Batch(27, 1), Batch(28, 0, 3), Batch(31, 3), Batch(32, 0, 7), EndBatch(),
    Batch(39, 0), Batch(40, 176), Batch(41, 0), Batch(42, 148), Batch(43, 88), Batch(44, 0, 3), EndBatch(),
    Batch(47, 20), Batch(48, 53), Batch(49, 97), Batch(50, 132), Batch(51, 162), Batch(52, 189), Batch(53, 216),
    Batch(54, 255), Batch(55, 6), Batch(56, 30), Batch(57, 18), Batch(58, 2), Batch(59, 170), Batch(60, 83),
    Batch(61, 55), Batch(62, 213), Batch(63, 242), EndBatch(),
    Batch(64, 0, 6), Batch(70, 128), Batch(71, 3), Batch(72, 3), Batch(73, 128), Batch(74, 128), EndBatch(),
    Batch(75, 2), Batch(76, 239), Batch(77, 8), Batch(78, 205), Batch(79, 0), Batch(80, 208), Batch(81, 0),
    Batch(82, 160), Batch(83, 1), Batch(84, 170), Batch(85, 1), Batch(86, 64), EndBatch(),
    Batch(87, 0), Batch(88, 1), Batch(89, 0), Batch(90, 1), Batch(91, 0, 4), Batch(95, 4), Batch(96, 3),
    Batch(97, 0, 3), Batch(100, 3), Batch(101, 0), EndBatch(),
    Batch(102, 16), Batch(103, 64), Batch(104, 255), Batch(105, 64), Batch(106, 64), Batch(107, 16),
    Batch(108, 128), Batch(109, 235), EndBatch(),
};
static_assert(SequenceFits(kInitSensor, kFieldCount), "PO1030xC initialisation names a field outside the map");

// The pixel-clock divisor of each clock code (field 28).
constexpr ULONG kClockDivisor[8] = {2, 3, 4, 8, 16, 32, 64, 128};

// Frame-rate steps, the first that the request reaches is taken; below all of them 6.
constexpr double kRateSteps[] = {30, 25, 20, 18, 15, 12};

// Written with a negated compare so that a NaN input returns the low bound; for example
// ClampTo(5.0, 0.5, 4.0) gives 4.0.
double ClampTo(double v, double low, double high) {
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// A channel's limits are usable when the maximum lies in 2.0..4.0, the minimum in 0.5..2.0 and
// the minimum below the maximum.
bool UsableChannelLimits(double high, double low) {
  // Every compare is false for NaN, so a NaN anywhere makes the channel unusable.
  return high >= 2.0 && high <= 4.0 && low >= 0.5 && low <= 2.0 && low < high;
}

// 64 codes per unit of gain, truncated and held to 0..255: a gain of 1.3 gives 83, and 4.0 gives
// 256, which is held to 255.
USHORT ColorCode(double gain) {
  const LONG code = TruncToInt32(64 * gain);
  return static_cast<USHORT>(code > 255 ? 255 : (code < 0 ? 0 : code));
}
}  // namespace

Po1030xcSensor::Po1030xcSensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {
  RebuildShadow();
}

bool Po1030xcSensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

// Field 67 (register 0x3F bit 5) is pulsed high for 20 ms and then low. Only the standard power-on
// and the two writes to field 67 can make PowerOn fail; the results of the writes to fields 65 and
// 66 are not checked.
bool Po1030xcSensor::PowerOn() {
  if (!StandardPowerOn()) return false;
  if (!WriteField(67, 1, 0)) return false;
  DelayMs(20);
  if (!WriteField(67, 0, 0)) return false;
  WriteField(65, 0, 0);
  WriteField(66, 0, 0);
  return true;
}

bool Po1030xcSensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Po1030xcSensor::Probe() {
  static constexpr SensorIdField kIds[] = {{0, 0x10, 0x10}, {1, 0x30, 0x30}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// The bridge stores width and height in units of 16 pixels. The row offset that SetWindow adds is
// removed here, and any bridge row below 6 reads back as 0.
bool Po1030xcSensor::GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) {
  const BridgeChip& b = *Bridge();
  *width = b.CachedField(kBridgeWindowWidth16) * 16;
  *height = b.CachedField(kBridgeWindowHeight16) * 16;
  *xStart = b.CachedField(kBridgeWindowX);
  const int y = b.CachedField(kBridgeWindowY);
  *yStart = y >= kWindowRowOffset ? y - kWindowRowOffset : 0;
  *scaleMode = b.CachedField(kBridgeScaleMode);
  return true;
}

// Only flag 0 is accepted. Size is held to 640 x 480, so SetWindow(800, 600, 0, 10, 0, m) asks the
// bridge for 640 x 480 at row 16.
bool Po1030xcSensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  if (flag != 0) return false;
  return Bridge()->SetCaptureWindow(width < 640 ? width : 640, height < 480 ? height : 480, xStart,
                                    yStart + kWindowRowOffset, scaleMode);
}

// Field 30 is register 0x1E bit 6. Its write result is not checked, so SetFlip reports true.
bool Po1030xcSensor::SetFlip(bool on) {
  flip = on;
  WriteField(30, on ? 1 : 0, 0);
  return true;
}

// The cap is the flicker frame length, and the result is in sixty-fourths: 600 lines with 570
// flicker lines stores 570 x 64 = 36480.
bool Po1030xcSensor::SetDefaultExposure(ULONG lines) {
  const ULONG cap = static_cast<ULONG>(flickerFrameLines);
  defaultExposure = (lines < cap ? lines : cap) * 64;
  return true;
}

// An exposure longer than the current frame stretches the frame to lines + 1. A later exposure
// that fits restores frameLines. exposureFrameLines records what fields 4 and 5 hold, so each
// change is written once. For example, with frameLines 569, e = 640 x 64 writes a frame of 641,
// and a following e = 300 x 64 writes 569 back.
bool Po1030xcSensor::SetExposure(ULONG e, ULONG writeMode) {
  const int lines = static_cast<int>(e >> 6);
  if (lines > frameLines) {
    if (lines != exposureFrameLines) {
      exposureFrameLines = lines;
      const ULONG frame = static_cast<ULONG>(lines) + 1;
      WriteField(4, (frame >> 8) & 0xFF, 0);
      WriteField(5, frame & 0xFF, 0);
    }
  } else if (exposureFrameLines > frameLines) {
    WriteField(4, (static_cast<ULONG>(frameLines) >> 8) & 0xFF, 0);
    WriteField(5, static_cast<ULONG>(frameLines) & 0xFF, 0);
    exposureFrameLines = frameLines;
  }
  // Fields 21 and 22 take whole lines (bits 13:8 and 7:0 of e >> 6), and field 23 takes the
  // sixty-fourths. For e = 130 x 64 + 16 = 8336 they get 0, 130 and 16. The frame length above
  // always goes out with mode 0, and only these three take writeMode.
  if (e != exposure) {
    exposure = e;
    RegisterWriteList& list = ScratchList();
    list.Add(21, static_cast<USHORT>((e >> 14) & 0x3F));
    list.Add(22, static_cast<USHORT>((e >> 6) & 0xFF));
    list.Add(23, static_cast<USHORT>(e & 0x3F));
    WriteFields(list, writeMode);
  }
  return true;
}

// g is truncated to a code with no clamp here. An unchanged code returns false unless applying is
// set, and gain keeps the code itself, not a multiple.
bool Po1030xcSensor::SetGain(double g, ULONG writeMode) {
  const LONG code = TruncToInt32(g);
  USHORT current = 0;
  ReadField(16, current, false);
  if (!applying && code == current) return false;
  WriteField(16, static_cast<ULONG>(code), writeMode);
  gain = code;
  return true;
}

// Scale must lie in 1..32, the maximum must be at least 2, and their product at most 32. For
// example, scale 4 with maximum 8 is accepted, and maximum 9 (36) is rejected; NaN fails every
// test.
bool Po1030xcSensor::SetGainLimits(double scale, double maximum) {
  if (!(scale >= 1.0) || !(scale <= 32.0) || !(maximum >= 2.0) || !(scale * maximum <= 32.0)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

// The requested scales are ignored; all three stay 1.0, so the products and Ratio calls in
// SetColorGains use the clamped gains unchanged.
bool Po1030xcSensor::SetColorGainScale(double, double, double) {
  redScale = greenScale = blueScale = 1.0;
  return true;
}

bool Po1030xcSensor::SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin,
                                        double blueMax, double blueMin) {
  // As every class's limit setter: false, with the stored limits kept, unless all six are usable.
  if (!UsableChannelLimits(redMax, redMin) || !UsableChannelLimits(greenMax, greenMin) ||
      !UsableChannelLimits(blueMax, blueMin))
    return false;
  this->redMax = redMax;
  this->redMin = redMin;
  this->greenMax = greenMax;
  this->greenMin = greenMin;
  this->blueMax = blueMax;
  this->blueMin = blueMin;
  return true;
}

// Only red and blue reach the chip, as fields 17 and 19. Green is clamped and recorded but never
// written. A code joins the list only when it differs from the cached value or applying is set,
// and nothing is written when the list stays empty.
bool Po1030xcSensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  const double r = ClampTo(red * redScale, redMin, redMax);
  const double g = ClampTo(green * greenScale, greenMin, greenMax);
  const double b = ClampTo(blue * blueScale, blueMin, blueMax);
  const USHORT redCode = ColorCode(r), blueCode = ColorCode(b);
  RegisterWriteList& list = ScratchList();
  if (applying || CachedField(19) != blueCode) list.Add(19, blueCode);
  if (applying || CachedField(17) != redCode) list.Add(17, redCode);
  if (applying || list.count != 0) WriteFields(list, writeMode);
  BridgeChip* bridge = Bridge();
  // The bridge's channel gains are reset to unity on every call. The recorded device gains are
  // then the chip code over 64 times the bridge's gainRatio, so red 1.3 gives 83 / 64 = 1.296875 x
  // ratio[0].
  bridge->SetChannelGains(1.0, 1.0, 1.0);
  const double* ratio = bridge->Signal().gainRatio;
  redDeviceGain = redCode / 64.0 * ratio[0];
  blueDeviceGain = blueCode / 64.0 * ratio[2];
  greenDeviceGain = g;
  redGain = Ratio(redDeviceGain, redScale);
  greenGain = Ratio(greenDeviceGain, greenScale);
  blueGain = Ratio(blueDeviceGain, blueScale);
  return true;
}

// The mask keeps the index within the eight divisors. With a 24 MHz sensor clock, codes 0, 2 and 3
// give the 12, 6 and 3 MHz that SetUsableFrameRate assumes.
ULONG Po1030xcSensor::GetPixelClock() {
  return static_cast<ULONG>(Bridge()->SensorClockHz()) / kClockDivisor[CachedField(28) & 7];
}

int Po1030xcSensor::GetLineLength() { return static_cast<int>(CachedField(2) << 8 | CachedField(3)); }

// The sensor's frame is the longer of the programmed frame (fields 4 and 5) and the exposure lines
// (fields 21 and 22).
int Po1030xcSensor::GetFrameLength() {
  const int exposureLines = static_cast<int>(CachedField(21) << 8 | CachedField(22));
  const int frame = static_cast<int>(CachedField(4) << 8 | CachedField(5));
  return exposureLines > frame ? exposureLines : frame;
}

// Seconds: whole lines plus the fraction in sixty-fourths, times the line time.
double Po1030xcSensor::GetExposureTime() {
  // A zero pixel clock yields 0 seconds rather than a division by zero. Otherwise e = 8336 at 12
  // MHz gives 130.25 x 689 / 12000000, about 7.48 ms.
  const ULONG pclk = GetPixelClock();
  if (pclk == 0) return 0.0;
  const double lines = (exposure >> 6) + (exposure & 63) / 64.0;
  return lines * GetLineLength() / pclk;
}

// 695 lines apply when anti-banding is on at any frequency other than 120, and 570 otherwise.
// Copying the value into exposureFrameLines makes the next exposure that fits the frame rewrite
// fields 4 and 5.
void Po1030xcSensor::SetFlickerMode(bool antiBanding, int flickerFrequency) {
  flickerFrameLines = antiBanding && flickerFrequency != 120 ? 695 : 570;
  exposureFrameLines = flickerFrameLines;
}

// The first step the request reaches is taken: 22 gives 20, and anything under 12, NaN included,
// gives 6 before the limits below.
double Po1030xcSensor::SetUsableFrameRate(double x) {
  double rate = 6;
  for (double step : kRateSteps) {
    if (x >= step) {
      rate = step;
      break;
    }
  }
  // Field 26 set means a 300-line frame. The clock limit for 570 lines is 12000000 / (689 x 569 -
  // 1), about 30.6, so 30 stands; for 695 lines it is about 25.1, which caps 30.
  const double frame = CachedField(26) == 1 ? 300 : flickerFrameLines;
  const double d = kLineClocks * (frame - 1);
  const double clockLimit = 12000000.0 / (d - 1);
  if (clockLimit < rate) rate = clockLimit;
  const double bandwidthLimit = Bridge()->PacketBytes() * 1000.0 / (d * 0.0625);
  if (rate >= bandwidthLimit) rate = bandwidthLimit;
  BridgeChip* bridge = Bridge();
  bridge->WriteField(kBridgeClock48MHz, 1);
  bridge->WriteField(52, 2);
  ULONG code, pclk;
  // Codes 0, 2 and 3 select 12, 6 and 3 MHz through kClockDivisor, and frameLines follows from the
  // chosen clock. Rate 30 gives 12000000 / 30 / 689 = 580 lines and returns about 30.03; rate 6
  // uses 6 MHz, giving 1451 lines and about 6.002.
  if (rate > 14.0) {
    code = 0, pclk = 12000000;
  } else if (rate > 5.0) {
    code = 2, pclk = 6000000;
  } else {
    code = 3, pclk = 3000000;
  }
  WriteField(28, code, 0);
  frameLines = TruncToInt32(pclk / rate / kLineClocks);
  // At least one line, so the frame length fields never receive 0 and the returned rate never
  // divides by zero.
  if (frameLines < 1) frameLines = 1;
  WriteField(4, (static_cast<ULONG>(frameLines) >> 8) & 0xFF, 0);
  WriteField(5, static_cast<ULONG>(frameLines) & 0xFF, 0);
  return static_cast<double>(pclk) / frameLines / kLineClocks;
}
