// OV7628 sensor class: flat field map, bring-up, exposure with dummy lines, colour gains and
// divider frame timing.
#include "sensors/ov7628.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr UCHAR kDeviceAddress = 0x21;
constexpr ULONG kFieldCount = 72;
constexpr ULONG kRegisterCount = 72;
constexpr ULONG kShortestLine = 784;
constexpr ULONG kIntegrationLines = 510;
constexpr ULONG kMaxLines = 65535;
constexpr USHORT kResetValue = 0x80;
// "ASso" as it reads in a pool dump.
constexpr ULONG kOv7628PoolTag = 0x6F735341;

constexpr FieldSpec kOv7628Fields[] = {FieldRun(0, 0x00, 72, 7, 0, FieldReadWrite)};
static_assert(FieldTableRows(kOv7628Fields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "OV7628 field map: a bad or missing row");
const SensorClassInfo kOv7628Info = {kFieldCount, kRegisterCount, kOv7628Fields, 1};

// The shared bring-up with the interface field the other way round and a wait after list 1.
const FieldValue kBringUpDifferences[] = {{2, kBridgeValueInterface}};
const BridgeBringUp kBringUp = {kBringUpDifferences, 1, kDeviceAddress, 100};

constexpr SequenceStep kInitSensor[] = {Write(19, 0x80), Write(15, 3), Write(25, 0)};
static_assert(SequenceFits(kInitSensor, kFieldCount), "OV7628 initialisation names a field outside the map");

// Column origin (register 0x17 << 3 | 0x32 bits 2:0), row origin (0x19 << 2 | 0x03 bits 1:0);
// this chip's table is written without read passes.
constexpr DefectUploadSpec kDefectUpload = {{23, 3, 50, 0x07}, {25, 2, 3, 0x03}, false, true};

const DividerFrameLayout kFrameLayout = {false, 46, 45, kNoField, 43, 255};

// Colour-gain codes: 128 and up for gains above 1.0 in sixty-fourths, 127 - k below.
USHORT ColorCode(double y) {
  if (y > 1.0) return static_cast<USHORT>(TruncToInt32((y - 1.0) * 64 + 0.5 + 128));
  LONG k = TruncToInt32(64 / y - 64 + 0.5);
  if (k > 127) k = 127;
  return static_cast<USHORT>(127 - k);
}
double ColorCodeGain(USHORT q) { return q >= 128 ? 1.0 + (q - 128) * 0.015625 : 64.0 / (191 - q); }
}  // namespace

void* AllocateSensorObject(SIZE_T size) { return ExAllocatePoolWithTag(NonPagedPool, size, kOv7628PoolTag); }

Ov7628Sensor* CreateOv7628Sensor(BridgeChip* bridge, SerialEeprom* eeprom) {
  void* memory = AllocateSensorObject(sizeof(Ov7628Sensor));
  return memory ? new (memory) Ov7628Sensor(bridge, eeprom) : nullptr;
}

Ov7628Sensor::Ov7628Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : DividerSensor(kOv7628Info, bridge, eeprom) {}

bool Ov7628Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Ov7628Sensor::PowerOn() {
  const FieldValue bridgeSequence[] = {
      {kBridgeClock48MHz, static_cast<USHORT>(Bridge()->ClockMode() != 0 ? 1 : 0)}, {53, 1}, {1, 0}};
  if (!WriteBridgeFieldsEach(bridgeSequence, 3)) return false;
  if (!WriteField(18, kResetValue, 0)) return false;
  DelayMs(50);
  return WriteField(18, 0, 0);
}

bool Ov7628Sensor::PowerOff() {
  if (!WriteField(18, kResetValue, 0)) return false;
  const FieldValue bridgeSequence[] = {{6, 1}, {1, 1}, {53, 0}, {kBridgeClock48MHz, 0}};
  return WriteBridgeFieldsEach(bridgeSequence, 4);
}

bool Ov7628Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  darkModeApplied = 0;
  return true;
}

bool Ov7628Sensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Ov7628Sensor::Probe() {
  static constexpr SensorIdField kIds[] = {{10, 0x76, 0x76}, {11, 0x28, 0x28}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// The integration to the limit (field 16 in units of 8 lines, the three low bits in field 4 when
// `toTheLine`), the rest as dummy lines that lengthen the frame, never fewer than the frame rate
// needs.
ULONG Ov7628Sensor::RunnableExposure(ULONG lines) {
  const ULONG e = lines < 1 ? 1 : (lines > kMaxLines ? kMaxLines : lines);
  const ULONG limit = CachedField(43) + kIntegrationLines;
  const ULONG frame = limit + frameDummyLines;
  // Below the limit's step of 8 lines the chip integrates what it is given; from that step on it
  // integrates the whole frame, which the frame rate's dummy lines already make longer than the
  // limit. An exposure between the two runs as the nearer of them (by ratio).
  if (e >= frame || (e >> 3) < (limit >> 3)) return e;
  const ULONG below = (limit >> 3) * 8 - 1;
  return static_cast<ULONGLONG>(e) * e < static_cast<ULONGLONG>(below) * frame ? below : frame;
}

bool Ov7628Sensor::SetExposureLines(ULONG lines, bool toTheLine, ULONG writeMode) {
  const ULONG e = RunnableExposure(lines);
  const ULONG limit = CachedField(43) + kIntegrationLines;
  const ULONG m = e < limit ? e : limit;
  ULONG dummy = e - m;
  if (dummy < frameDummyLines) dummy = frameDummyLines;
  const USHORT high = static_cast<USHORT>((m >> 3) & 0xFF);
  const USHORT low = static_cast<USHORT>(m & 7);
  const bool sameHigh = CachedField(16) == high;
  const bool sameLow = !toTheLine || CachedField(4) == low;
  const bool sameDummy = CachedField(46) * 256u + CachedField(45) == dummy;
  bool ok = true;
  if (applying) {
    ok = WriteFieldKept(16, high, writeMode) && (!toTheLine || WriteFieldKept(4, low, writeMode)) &&
         WriteFieldKept(45, dummy & 0xFF, writeMode) && WriteFieldKept(46, (dummy >> 8) & 0xFF, writeMode);
  } else {
    if (sameHigh && sameLow && sameDummy) {
      exposure = e;
      return false;
    }
    if (toTheLine) {
      ok = WriteFieldKept(16, high, 0) && WriteFieldKept(4, low, 0);
    } else if (!sameHigh) {
      ok = WriteFieldKept(16, high, sameDummy ? writeMode : 0);
    }
    if (ok && (toTheLine || !sameDummy)) {
      RegisterWriteList& list = ScratchList();
      list.Add(45, static_cast<USHORT>(dummy & 0xFF));
      list.Add(46, static_cast<USHORT>((dummy >> 8) & 0xFF));
      ok = WriteFieldsKept(list, writeMode);
    }
  }
  // A failed write leaves the exposure as it was: the next call sends it again.
  if (ok) exposure = e;
  return ok;
}

bool Ov7628Sensor::SetExposure(ULONG lines, ULONG writeMode) { return SetExposureLines(lines, false, writeMode); }

bool Ov7628Sensor::SetExposureBanded(ULONG lines, ULONG bandStep, ULONG writeMode) {
  return SetExposureLines(lines, true, writeMode);
}

bool Ov7628Sensor::SetGainLimits(double scale, double maximum) {
  if (!(scale >= 1.0) || !(scale <= 31.0) || !(scale * maximum <= 31.0)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool Ov7628Sensor::SetColorGains(double red, double green, double blue, ULONG writeMode) {
  const double r = ClampGain(ClampGain(red, redMin, redMax) * redScale, 0.3, 1.6);
  const double b = ClampGain(ClampGain(blue, blueMin, blueMax) * blueScale, 0.3, 1.6);
  const USHORT qr = ColorCode(r), qb = ColorCode(b);
  RegisterWriteList& list = ScratchList();
  if (applying || CachedField(1) != qb) list.Add(1, qb);
  if (applying || CachedField(2) != qr) list.Add(2, qr);
  if ((applying || list.count != 0) && !WriteFieldsKept(list, writeMode)) return false;
  const double chipRed = ColorCodeGain(qr), chipBlue = ColorCodeGain(qb);
  return RecordSplitColorGains(r, 1.0, b, chipRed, chipBlue);
}

ULONG Ov7628Sensor::GetPixelClock() {
  const ULONG clock = static_cast<ULONG>(Bridge()->SensorClockHz());
  const USHORT control = CachedField(17);
  return (control & 0x40) ? clock / 2 : clock / ((control & 0x3F) * 2u + 2);
}

int Ov7628Sensor::GetLineLength() { return static_cast<int>(kShortestLine + CachedField(43)); }

int Ov7628Sensor::GetFrameLength() {
  return static_cast<int>(kIntegrationLines + CachedField(43) + CachedField(46) * 256u + CachedField(45));
}

double Ov7628Sensor::GetFrameRateFor(ULONG lines, ULONG divider) {
  return DividerFrameRateFor(*Bridge(), divider, static_cast<ULONG>(GetLineLength()), lines,
                             CachedField(43) + kIntegrationLines);
}

double Ov7628Sensor::SetUsableFrameRate(double fps) {
  DividerTiming timing{clockDivider, maxExposureTime, 0};
  const double achieved = SetFrameRateByDivider(*this, SnapFrameRate(fps, true), kFrameLayout, timing);
  frameDummyLines = timing.dummyLines;
  return achieved;
}
