// S5K53BEB sensor class: a flat map of whole registers, bring-up, initialisation with the page
// register, window rows and columns, exposure with the frame following it, the gain code and
// the frame rate by clock shift and blanking.
#include "sensors/s5k53beb.h"
#include "sensors/ov76xx_shared.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
constexpr UCHAR kDeviceAddress = 0x2D;
constexpr ULONG kFieldCount = 256;
constexpr ULONG kRegisterCount = 256;
constexpr ULONG kPageRegister = 0xEC;
constexpr ULONG kPageOperation = 5;
constexpr ULONG kMaxExposure = 8191;
constexpr ULONG kMaxVblank = 0x1FFF;  // 13 bits
constexpr ULONG kMaxHblank = 0x0FFF;  // 12 bits
constexpr ULONG kMinVblank = 13;
constexpr ULONG kMinHblank = 135;
constexpr double kGainLimit = 31.0;
constexpr ULONG kSensorClock = 24000000;
constexpr ULONG kLargestShift = 3;  // what bits 5:4 of register 0x01 hold
// Frames the bandwidth and the divider search count with, in bytes and clocks.
constexpr double kBandwidthBytes = 25333.625;
constexpr double kShiftClocks = 6777936.0;
constexpr double kMaxRate = 12000000.0 / 405338.0;
constexpr ULONG kLineLimit = 778;  // the line the vertical blanking is counted for

constexpr FieldSpec kFields[] = {FieldRun(0, 0x00, 256, 7, 0, FieldReadWrite)};
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "S5K53BEB field map: a bad or missing row");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, 1};

const FieldValue kBringUpDifferences[] = {{7, 0},   {13, 1},  {20, 0},  {25, 1},  {54, 1},  {56, 0},
                                          {176, 0}, {177, 64}, {178, 32}, {179, 0}, {180, 0}, {181, 0}};
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

// Registers 0x03 and 0x7B are written with the page register at 0.
constexpr SequenceStep kInitSensor[] = {
    Write(0xEC, 0x05), Write(0x26, 0x00), Write(0x05, 0x0F), Write(0x09, 0x80), Write(0x12, 0x40),
    Write(0x17, 0x40), Write(0x23, 0x0F), Write(0x33, 0xEA), Write(0x41, 0x1A), Write(0x0A, 0x80),
    Write(0x19, 0x00), Write(0x1A, 0xCA), Write(0x20, 0x86), Write(0x21, 0x04), Write(0x24, 0x02),
    Write(0x25, 0x05), Write(0x26, 0x11), Write(0x22, 0xD0), Write(0x31, 0x05), Write(0xEC, 0x00),
    Write(0x03, 0x00), Write(0x7B, 0xFF), Write(0xEC, 0x05),
};
static_assert(sizeof kInitSensor / sizeof kInitSensor[0] == 23, "S5K53BEB initialisation: 23 writes");

// The window origin (columns 0x05, rows 0x03); the upload runs whatever the EEPROM flag.
constexpr DefectUploadSpec kDefectUpload = {{0x05, 0, kNoField, 0}, {0x03, 0, kNoField, 0}, true, false};

}  // namespace

S5k53bebSensor::S5k53bebSensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {
  RebuildShadow();
}

bool S5k53bebSensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool S5k53bebSensor::PowerOn() {
  if (!StandardPowerOn()) return false;
  DelayMs(10);
  Bridge()->WriteField(10, 1);
  return true;
}

bool S5k53bebSensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool S5k53bebSensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool S5k53bebSensor::Probe() {
  static constexpr SensorIdField kIds[] = {{0xB0, 0xA8, 0xA8}, {0xB1, 0x87, 0x87}};
  WriteField(kPageRegister, 0, 0);
  const bool found = ProbeIdFields(kIds, 2);
  WriteField(kPageRegister, kPageOperation, 0);
  return found;
}

bool S5k53bebSensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  const int w = width < 640 ? width : 640;
  const int h = height < 480 ? height : 480;
  if (flag != 0) return false;
  WriteField(kPageRegister, kPageOperation, 0);
  USHORT rowsHigh = 0, columnsHigh = 0;
  ReadField(0x06, rowsHigh, true);
  ReadField(0x08, columnsHigh, true);
  const ULONG rows = static_cast<ULONG>(h + 28);
  const ULONG columns = static_cast<ULONG>(w + 3);
  WriteField(0x06, ((rows >> 8) & 1) | (rowsHigh & 0xFE), 0);
  WriteField(0x07, rows & 0xFF, 0);
  WriteField(0x08, ((columns >> 8) & 3) | (columnsHigh & 0xFC), 0);
  WriteField(0x09, columns & 0xFF, 0);
  return Bridge()->SetCaptureWindow(w, h, xStart + 1, yStart + 2, scaleMode);
}

bool S5k53bebSensor::SetDefaultExposure(ULONG value) {
  if (value > kMaxExposure) return false;
  defaultExposure = value;
  return true;
}

bool S5k53bebSensor::SetExposure(ULONG lines, ULONG) {
  const ULONG e = lines < 1 ? 1 : (lines > kMaxExposure ? kMaxExposure : lines);
  if (!applying && e == exposure) return false;
  exposure = e;
  const ULONG v = ExposureVblank();
  vblank = static_cast<USHORT>(v);
  WriteField(0x14, (v >> 8) & 0x1F, 0);
  WriteField(0x15, v & 0xFF, 0);
  WriteField(0x0E, e & 0xFF, 0);
  WriteField(0x0D, e >> 8, 0);
  return true;
}

bool S5k53bebSensor::SetGainLimits(double scale, double maximum) {
  if (!(scale >= 1.0) || !(scale < kGainLimit) || !(maximum >= 2.0) || !(scale * maximum < kGainLimit)) return false;
  gainScale = scale;
  maxGain = maximum;
  return true;
}

bool S5k53bebSensor::SetGain(double requested, ULONG writeMode) {
  const double x = ClampGain(requested, 1.0, maxGain) * gainScale;
  LONG code = TruncToInt32(128.0 - 128.0 / x);
  if (code < 0) code = 0;
  WriteField(0x1C, static_cast<ULONG>(code), writeMode);
  gain = Ratio(128.0 / (128 - code), gainScale);
  return true;
}

ULONG S5k53bebSensor::GetPixelClock() { return static_cast<ULONG>(Bridge()->SensorClockHz()) >> ClockShift(); }

double S5k53bebSensor::GetFrameRateFor(ULONG lines, ULONG shift) {
  const ULONG q = static_cast<ULONG>(Bridge()->SensorClockHz()) >> (shift & 31);
  const ULONG frame = static_cast<ULONG>(GetFrameLength());
  const ULONG clocks = static_cast<ULONG>(GetLineLength()) * (lines > frame ? lines : frame);
  return static_cast<double>(q) / clocks;
}

// The frame (508 + blanking lines) grows to hold a longer exposure and returns to the rate's
// blanking when the exposure fits again.
ULONG S5k53bebSensor::ExposureVblank() const {
  ULONG v = rateVblank;
  if (exposure > v + kFrameBase) v = exposure - kFrameBase;
  if (v < kMinVblank) v = kMinVblank;
  if (v > kMaxVblank) v = kMaxVblank;
  return v;
}

double S5k53bebSensor::SetUsableFrameRate(double x) {
  const double bandwidth = Bridge()->PacketBytes() * 1000.0 / kBandwidthBytes;
  if (x >= bandwidth) x = bandwidth;
  if (x >= kMaxRate) x = kMaxRate;
  // No rate to set (nothing requested, or no bandwidth): the timing stays as it is.
  if (!(x > 0)) return -1.0;
  // The slowest pixel clock that still carries the rate; the register holds shifts up to 3.
  ULONG n = 1;
  ULONG l = kSensorClock >> n;
  while (n < kLargestShift && !(x >= l / kShiftClocks)) l = kSensorClock >> ++n;
  BridgeChip* bridge = Bridge();
  bridge->WriteField(kBridgeClock48MHz, 1);
  bridge->WriteField(kBridgeClockDivider, 2);
  WriteField(0x01, n << 4, 0);

  const ULONG t = static_cast<ULONG>(TruncToInt32(l / x));
  const ULONG lines = t / kLineLimit;
  ULONG v = lines > kFrameBase + kMinVblank ? lines - kFrameBase : kMinVblank;
  if (v > kMaxVblank) v = kMaxVblank;
  rateVblank = static_cast<USHORT>(v);
  timingValue = static_cast<int>(v + kFrameBase);
  const ULONG clocks = t / (v + kFrameBase);
  ULONG hb = clocks > kLineBase + kMinHblank ? clocks - kLineBase : kMinHblank;
  if (hb > kMaxHblank) hb = kMaxHblank;
  hblank = static_cast<USHORT>(hb);
  // The frame keeps the length the exposure already set needs: the exposure operation does not
  // write an unchanged exposure again, so the chip would otherwise run the shorter frame.
  const ULONG frameVblank = ExposureVblank();
  vblank = static_cast<USHORT>(frameVblank);
  WriteField(0x19, (hb >> 8) & 0x0F, 0);
  WriteField(0x1A, hb & 0xFF, 0);
  WriteField(0x14, (frameVblank >> 8) & 0x1F, 0);
  WriteField(0x15, frameVblank & 0xFF, 0);
  return static_cast<double>(l) / ((hb + kLineBase) * (v + kFrameBase));
}
