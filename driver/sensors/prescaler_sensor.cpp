// The operations the OV7630 and OV7648 classes share.
#include "sensors/prescaler_sensor.h"
#include "os/math.h"

namespace {
// The line length in pixel clocks with no dummy pixels; GetLineLength and ProgramFrameRate add the
// dummy-pixel count to it.
constexpr ULONG kShortestLine = 764;
constexpr ULONG kFullFrameLines = 525;
constexpr ULONG kHalfFrameLines = 262;
// Ten bits of dummy pixels: the two low bits of the high field plus the low byte, so 3 * 256 + 255
// = 1023.
constexpr ULONG kMaxDummyPixels = 1023;
}  // namespace

void PrescalerSensor::ReadBack() {
  // Four reads starting at 0x00, 0x20, 0x40 and 0x60 cover the registers 0x00 to 0x7F.
  for (ULONG first = 0; first < 0x80; first += 0x20) ReadRegisters(first, nullptr, 0x20, true);
}

ULONG PrescalerSensor::FrameLines() const {
  return CachedField(spec_.halfSizeField) == 1 ? kHalfFrameLines : kFullFrameLines;
}

bool PrescalerSensor::SetDefaultExposure(ULONG lines) {
  // The 525-line ceiling holds even when the half-size field gives 262-line frames; a rejected
  // value leaves the old default in place.
  if (lines > kFullFrameLines) return false;
  defaultExposure = lines;
  return true;
}

bool PrescalerSensor::SetGainLimits(double scale, double maximum) {
  // The negated comparisons also reject NaN. The product bound keeps every scaled gain within the
  // register's range, e.g. scale 2 allows a maximum up to 3.875.
  if (!(scale >= 1.0) || !(scale <= 7.75) || !(maximum >= 2.0) || !(scale * maximum <= 7.75)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

USHORT PrescalerSensor::GainCode(double requested) const {
  // After clamping to [1, maxGain], the scaled value never exceeds 7.75 because SetGainLimits
  // enforces scale * maximum <= 7.75.
  const double g = requested > maxGain ? maxGain : (requested < 1.0 ? 1.0 : requested);
  return ThreeRangeGainCode(g * gainScale, spec_.gainRangeInclusive);
}

bool PrescalerSensor::WriteGainCode(USHORT code, ULONG writeMode) {
  bool written = false;
  // Field 1 is the gain register. The comparison uses the cached value, so an unchanged code
  // causes no bus traffic unless applying.
  if (applying || code != CachedField(1)) {
    if (!WriteFieldKept(1, code, writeMode)) return false;
    written = true;
  }
  // The gain is recorded from the code even when nothing was written. The return value is false
  // both for "unchanged" and for a failed write.
  gain = Ratio(ThreeRangeGainValue(code), gainScale);
  return written;
}

bool PrescalerSensor::SetColorGainScale(double red, double green, double blue) {
  // Both ends of the chip's colour range are accepted as scales.
  return StoreColorGainScale(*this, red, green, blue, spec_.colorLow, spec_.colorHigh, true);
}

bool PrescalerSensor::SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin,
                                         double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  // Green gets no unity rule here: its limits are checked against the same chip range as red and
  // blue.
  return StoreColorGainLimits(*this, limits, spec_.colorLow, spec_.colorHigh, false);
}

// The sensor takes red and blue, the bridge the remainder.
bool PrescalerSensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  const double low = spec_.colorLow, high = spec_.colorHigh;
  double r, g, b;
  // The order matters. With red 1, redMax 0.8, scale 2 and high 1.5, limits first gives 1.6,
  // clipped to 1.5; the other order gives 1.5, then the limit brings it to 0.8.
  if (spec_.colorLimitsFirst) {
    r = ClampGain(ClampGain(red, redMin, redMax) * redScale, low, high);
    g = ClampGain(ClampGain(green, greenMin, greenMax) * greenScale, low, high);
    b = ClampGain(ClampGain(blue, blueMin, blueMax) * blueScale, low, high);
  } else {
    r = ClampGain(ClampGain(red * redScale, low, high), redMin, redMax);
    g = ClampGain(ClampGain(green * greenScale, low, high), greenMin, greenMax);
    b = ClampGain(ClampGain(blue * blueScale, low, high), blueMin, blueMax);
  }
  // Green never reaches the chip. Only red and blue get register codes, with blue in field 2 and
  // red in field 3.
  const USHORT cr = spec_.colorRegister(r), cb = spec_.colorRegister(b);
  RegisterWriteList& list = ScratchList();
  if (applying || CachedField(2) != cb) list.Add(2, cb);
  if (applying || CachedField(3) != cr) list.Add(3, cr);
  // When not applying and both cached codes already match, the write is skipped.
  if ((applying || list.count != 0) && !WriteFieldsKept(list, writeMode)) return false;
  // The chip gains come from the codes actually written, so the bridge's channel gains make up the
  // difference between those codes and r and b.
  return RecordSplitColorGains(r, g, b, spec_.colorRegisterGain(cr), spec_.colorRegisterGain(cb));
}

ULONG PrescalerSensor::GetPixelClock() {
  // The pixel clock is the sensor clock / (2 * prescaler + 2); e.g. 48 MHz with prescaler 1 gives
  // 12 MHz.
  return static_cast<ULONG>(Bridge()->SensorClockHz()) / (CachedField(spec_.prescalerField) * 2u + 2);
}

int PrescalerSensor::GetLineLength() {
  // e.g. high bits 1 and low byte 0x10 give 764 + 256 + 16 = 1036 clocks.
  return static_cast<int>(kShortestLine + (CachedField(spec_.dummyPixelsHigh) & 3) * 256u +
                          CachedField(spec_.dummyPixelsLow));
}

int PrescalerSensor::GetFrameLength() {
  ULONG lines = FrameLines();
  if (spec_.dummyLinesHigh != kNoField) {
    lines += CachedField(spec_.dummyLinesHigh) * 256u + CachedField(spec_.dummyLinesLow);
  }
  return static_cast<int>(lines);
}

double PrescalerSensor::GetFrameRateFor(ULONG lines, ULONG prescaler) {
  // This uses the same divisor as GetPixelClock, but for the prescaler passed in, and the line
  // length now in the registers.
  const ULONG p = static_cast<ULONG>(Bridge()->SensorClockHz()) / (prescaler * 2 + 2);
  ULONG frame = FrameLines();
  if (spec_.exposureLengthensFrame && lines > frame) frame = lines;
  return static_cast<double>(p) / (frame * static_cast<ULONG>(GetLineLength()));
}

double PrescalerSensor::ProgramFrameRate(double fps, bool always48) {
  if (spec_.snapRate) fps = SnapFrameRate(fps, false);
  BridgeChip* bridge = Bridge();
  const ULONG frame = FrameLines();
  // The pixel clocks one frame needs at the shortest line.
  const ULONG p0 = frame * kShortestLine;
  const SensorClockPlan opening = PlanSensorClock(*bridge, fps, p0, ClockRule(always48));
  fps = opening.fps;
  const bool scaled = opening.shift == 1;
  const ULONG clock = static_cast<ULONG>(opening.clock);
  const bool fast = clock == static_cast<ULONG>(kSensorClock48);
  const ULONG divider = spec_.halveFastClock && fast ? 2 : 1;
  const ULONG k0 = !scaled && divider == 1 ? 1 : 0;
  // The clock after the bridge divider is halved, matching the 2 * prescaler + 2 divisor in
  // GetPixelClock.
  const PrescalerPlan plan = SearchPrescaler(fps, (clock / divider) / 2, k0, p0);

  clockDivider = static_cast<int>(plan.keep);
  bridge->WriteField(kBridgeClock48MHz, fast ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, divider);
  WriteField(spec_.prescalerField, plan.keep, 0);
  timingValue = static_cast<int>(frame);
  // Clocks per frame, divided by lines, minus 764; e.g. 12 MHz at 15 fps is 800000 clocks, 800000
  // / 525 = 1523, so d = 759. When the result would be negative, it is floored at 0.
  const ULONG u = static_cast<ULONG>(TruncToInt32(plan.pclk / plan.fps));
  ULONG d = u / frame > kShortestLine ? u / frame - kShortestLine : 0;
  if (d > kMaxDummyPixels) d = kMaxDummyPixels;
  const ULONG line = d + kShortestLine;
  lineLength = static_cast<int>(line);
  if (spec_.dummyLinesHigh != kNoField) {
    // Zero dummy lines keep the frame at FrameLines, the length the returned rate assumes.
    WriteField(spec_.dummyLinesHigh, 0, 0);
    WriteField(spec_.dummyLinesLow, 0, 0);
  }
  WriteField(spec_.dummyPixelsHigh, (d >> 8) & 3, 0);
  WriteField(spec_.dummyPixelsLow, d & 0xFF, 0);
  const ULONG exposureLines = spec_.exposureTableLines != 0 ? spec_.exposureTableLines : frame;
  const ULONG exposureLine = spec_.exposureTableLine != 0 ? spec_.exposureTableLine : line;
  const ULONG half = static_cast<ULONG>(bridge->SensorClockHz()) / 2;
  // The pixel clock for prescaler j is half / (j + 1). Entries below plan.keep are not rewritten
  // and keep their earlier values.
  for (ULONG j = plan.keep; j < kPrescalerCount; ++j) {
    maxExposureTime[j] = static_cast<double>(exposureLines * exposureLine) / (half / (j + 1));
  }
  // This can differ from the request, because d is truncated and capped.
  return static_cast<double>(plan.pclk) / (line * frame);
}
