// MT9V111 sensor class: field map, the page-switching initialisation, exposure, colour gains
// and the frame timing of a fixed 12 MHz pixel clock.
#include "sensors/mt9v111.h"

#include "control/delay.h"
#include "os/math.h"
#include "sensors/ov76xx_shared.h"

namespace {
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;

constexpr FieldSpec kMt9v111Fields[] = {
    Field(0, 0x01, 15, 0, rw),                       // register page (1 or 4)
    Field(1, 0x02, 9, 0, rw),                        // column start
    Field(2, 0x03, 8, 0, rw),                        // window height
    Field(3, 0x04, 9, 0, rw),                        // window width
    Field(4, 0x05, 9, 0, rw),                        // horizontal blanking
    Field(5, 0x06, 11, 0, rw),                       // vertical blanking
    Field(6, 0x07, 15, 0, rw),
    Field(7, 0x08, 15, 0, rw),                       // row start
    Field(8, 0x09, 11, 0, rw),                       // exposure in lines
    Field(9, 0x0C, 9, 0, rw),
    Field(10, 0x0D, 0, 0, rw),                       // reset
    Field(11, 0x12, 9, 0, rw), Field(12, 0x13, 8, 0, rw),
    Field(13, 0x1E, 0, 0, rw),
    Field(14, 0x20, 5, 5, rw), Field(15, 0x20, 7, 7, rw),
    Field(16, 0x20, 14, 14, rw), Field(17, 0x20, 15, 15, rw),  // mirror, flip
    FieldRun(18, 0x2B, 4, 10, 0, rw),                // gain codes: green, blue, red, green
    Field(22, 0x35, 10, 0, rw),
    Field(23, 0x36, 15, 0, r),                       // chip version
};
static_assert(FieldTableRows(kMt9v111Fields, 24, 63, 16) == 24, "MT9V111 field map: a bad or missing row");
const SensorClassInfo kMt9v111Info = {24, 63, kMt9v111Fields, sizeof kMt9v111Fields / sizeof kMt9v111Fields[0]};

constexpr USHORT kChipVersion = 0x823A;

// Two registers of page 1, then page 4 with the window, the blanking and the modes.
constexpr SequenceStep kInitSensor[] = {
    Write(0, 1),   Write(7, 0x480), Write(5, 0),    Write(0, 4),    Write(7, 8),
    Write(1, 22),  Write(2, 487),   Write(3, 647),  Write(6, 0x3002), Write(9, 0),
    Write(11, 176), Write(12, 124), Write(13, 0),   Write(14, 0),   Write(15, 0),
};
static_assert(SequenceFits(kInitSensor, 24), "MT9V111 init sequence");

// The shared bring-up with the sensor interface option as it is, the bridge's list-3 and list-4
// settings of this sensor family, and device 0x5C.
constexpr FieldValue kBringUpDifferences[] = {
    {2, kBridgeValueInterface}, {54, 1}, {56, 0}, {178, 32}, {179, 0}, {180, 0}, {181, 0}};
const BridgeBringUpAddition kBringUpAdditions[] = {{2, {55, 0}}};
const BridgeBringUp kBringUp = {kBringUpDifferences,
                                sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                0x5C,
                                0,
                                kBringUpAdditions,
                                sizeof kBringUpAdditions / sizeof kBringUpAdditions[0]};

constexpr DefectUploadSpec kDefectUpload = {{1, 0, kNoField, 0}, {7, 0, kNoField, 0}, true, true};

constexpr double kShortestFrameClocks = 400155;
constexpr LONG kLineStep = 777;              // the search's and the blanking's line unit
constexpr LONG kSearchEnd = 26418;
constexpr LONG kLineBase = 768;              // pixel clocks of a line without blanking
constexpr LONG kFrameBase = 487;             // lines of a frame without blanking
constexpr LONG kMaxVerticalBlank = 4095;     // 12 bits
constexpr LONG kMaxHorizontalBlank = 1023;   // 10 bits
}  // namespace

Mt9v111Sensor::Mt9v111Sensor(BridgeChip* bridge, SerialEeprom* eeprom)
    : WordGainSensor(kMt9v111Info, bridge, eeprom) {}

bool Mt9v111Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Mt9v111Sensor::PowerOn() {
  if (!StandardPowerOn()) return false;
  if (!WriteField(10, 1, 0)) return false;
  DelayMs(20);
  return WriteField(10, 0, 0);
}

bool Mt9v111Sensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Mt9v111Sensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Mt9v111Sensor::Probe() {
  static constexpr SensorIdField kIds[] = {{23, kChipVersion, kChipVersion}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

bool Mt9v111Sensor::SetMirror(bool on) { return SetMirrorField(16, on); }

bool Mt9v111Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(17, on ? 1 : 0, 0);
  return true;
}

int Mt9v111Sensor::GetLineLength() { return CachedField(3) + CachedField(kHorizontalBlankField) + 114; }

int Mt9v111Sensor::GetFrameLength() {
  const ULONG lines = CachedField(kVerticalBlankField) + 489u;
  return static_cast<int>(exposure < lines ? lines : exposure + 1);
}

double Mt9v111Sensor::GetFrameRateFor(ULONG e, ULONG divider) {
  const ULONG shortest = CachedField(kVerticalBlankField) + 489u;
  const ULONG lines = e < shortest ? shortest : e + 1;
  const ULONG pclk = static_cast<ULONG>(Bridge()->SensorClockHz()) / (divider + 2);
  return static_cast<double>(pclk) / (static_cast<double>(GetLineLength()) * lines);
}

double Mt9v111Sensor::SetUsableFrameRate(double fps) {
  BridgeChip* bridge = Bridge();
  const double bandwidth = BandwidthCap(*bridge, kShortestFrameClocks);
  if (fps >= bandwidth) fps = bandwidth;
  // The pixel clock runs at half the 24 MHz sensor clock whatever the scale mode.
  LONG n = 2;
  const double clockCap = static_cast<double>(kSensorClock24 / n) / kShortestFrameClocks;
  if (fps >= clockCap) fps = clockCap;
  LONG pclk = kSensorClock24 / n;
  for (LONG o = (n + 3) * kLineStep;;) {
    pclk = kSensorClock24 / n;
    if (fps >= static_cast<double>(pclk) / (static_cast<double>(o / n) * 4582)) break;
    o += kLineStep;
    ++n;
    if (o > kSearchEnd) break;
  }
  bridge->WriteField(kBridgeClock48MHz, 1);
  bridge->WriteField(kBridgeClockDivider, 2);

  const LONG t = TruncToInt32(pclk / fps);
  LONG vb = t / kLineStep - kFrameBase;
  if (vb < 3) vb = 3;
  if (vb > kMaxVerticalBlank) vb = kMaxVerticalBlank;
  WriteField(kVerticalBlankField, static_cast<ULONG>(vb), 0);
  const LONG lines = vb + kFrameBase;
  timingValue = lines;
  LONG hb = t / lines - kLineBase;
  if (hb < 9) hb = 9;
  if (hb > kMaxHorizontalBlank) hb = kMaxHorizontalBlank;
  WriteField(kHorizontalBlankField, static_cast<ULONG>(hb), 0);
  return static_cast<double>(pclk) / (static_cast<double>(hb + kLineBase) * lines);
}
