// OV7648 sensor class: field map, bring-up and initialisation sequences, exposure with dummy
// lines, gains and prescaler frame timing.
#include "sensors/ov7648.h"
#include "os/math.h"

namespace {
// Device address handed to the bridge bring-up in kBringUp.
constexpr UCHAR kDeviceAddress = 0x21;
// Fields 0 to 205; FieldRun(203, 0x7E, 3, ...) supplies the last three.
constexpr ULONG kFieldCount = 206;
// Registers 0x00 to 0x80.
constexpr ULONG kRegisterCount = 129;
// Exposure cap in lines while half-size mode (field 36) is 1; SetExposure uses 1024 otherwise.
constexpr ULONG kMaxHalfExposure = 517;
constexpr ULONG kMaxExposure = 1024;
// The gain code SetGain sends in place of the computed code while darkFixedGain and frameRateMode
// are both 1.
constexpr USHORT kDarkFixedGainCode = 6;

constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;
// F rows are writable and Fr rows read-only; the arguments are the field, its register, and the
// field's highest and lowest bit.
constexpr FieldSpec F(USHORT field, USHORT reg, UCHAR high, UCHAR low) { return Field(field, reg, high, low, rw); }
constexpr FieldSpec Fr(USHORT field, USHORT reg, UCHAR high, UCHAR low) { return Field(field, reg, high, low, r); }

// Rows run in register order. FieldRun(48, 0x16, 6, ...) gives fields 48 to 53, one per register
// from 0x16 to 0x1B. The 16-bit dummy-line count is split between field 56 (0x1E, high byte) and
// field 48 (0x16, low byte), and the exposure between field 14 (0x10) and field 193 (0x76 bits
// 1:0).
constexpr FieldSpec kOv7648Fields[] = {
    Fr(0, 0x00, 7, 6), F(1, 0x00, 5, 0),  // 1 gain
    F(2, 0x01, 7, 0), F(3, 0x02, 7, 0),   // blue, red gain
    F(4, 0x03, 7, 4), Fr(5, 0x03, 3, 0),
    Fr(6, 0x04, 7, 6), F(7, 0x04, 5, 5), F(8, 0x04, 4, 0),
    F(9, 0x05, 7, 4), F(10, 0x05, 3, 0),
    F(11, 0x06, 7, 0),
    Fr(12, 0x0A, 7, 0), Fr(13, 0x0B, 7, 0),  // product id, version
    F(14, 0x10, 7, 0),                       // exposure bits 9:2
    F(15, 0x11, 7, 7), F(16, 0x11, 6, 6), F(17, 0x11, 5, 0),  // 17 clock prescaler
    F(18, 0x12, 7, 7), F(19, 0x12, 6, 6), Fr(20, 0x12, 5, 5), F(21, 0x12, 4, 4),  // 18 reset, 19 mirror
    F(22, 0x12, 3, 3), F(23, 0x12, 2, 2), Fr(24, 0x12, 1, 1), F(25, 0x12, 0, 0),
    Fr(26, 0x13, 7, 7), F(27, 0x13, 6, 6), Fr(28, 0x13, 5, 5), F(29, 0x13, 4, 4),
    Fr(30, 0x13, 3, 3), F(31, 0x13, 2, 2), F(32, 0x13, 1, 1), F(33, 0x13, 0, 0),
    F(34, 0x14, 7, 7), Fr(35, 0x14, 6, 6), F(36, 0x14, 5, 5), Fr(37, 0x14, 4, 4),  // 36 half-size mode
    F(38, 0x14, 3, 3), F(39, 0x14, 2, 2), Fr(40, 0x14, 1, 0),
    F(41, 0x15, 7, 7), F(42, 0x15, 6, 6), F(43, 0x15, 5, 4), F(44, 0x15, 3, 3), F(45, 0x15, 2, 2),
    Fr(46, 0x15, 1, 1), F(47, 0x15, 0, 0),
    FieldRun(48, 0x16, 6, 7, 0, rw),  // 48 dummy lines 7:0, 49 column start, 51 row start
    Fr(54, 0x1C, 7, 0), Fr(55, 0x1D, 7, 0),  // maker id
    F(56, 0x1E, 7, 0),                       // dummy lines 15:8
    F(57, 0x1F, 7, 5), F(58, 0x1F, 4, 4), Fr(59, 0x1F, 3, 3), F(60, 0x1F, 2, 2), Fr(61, 0x1F, 1, 1),
    F(62, 0x1F, 0, 0),
    Fr(63, 0x20, 7, 7), F(64, 0x20, 6, 6), Fr(65, 0x20, 5, 5), F(66, 0x20, 4, 4), Fr(67, 0x20, 3, 3),
    F(68, 0x20, 2, 2), F(69, 0x20, 1, 1), F(70, 0x20, 0, 0),
    F(71, 0x21, 7, 0), F(72, 0x22, 7, 0),  // 71 dark-scene setting
    F(73, 0x23, 7, 1), F(74, 0x23, 0, 0),
    F(75, 0x24, 7, 0), F(76, 0x25, 7, 0),
    F(77, 0x26, 7, 6), F(78, 0x26, 5, 4), Fr(79, 0x26, 3, 3), F(80, 0x26, 2, 2), F(81, 0x26, 1, 1),
    F(82, 0x26, 0, 0),
    F(83, 0x27, 7, 5), F(84, 0x27, 4, 4), F(85, 0x27, 3, 3), F(86, 0x27, 2, 2), F(87, 0x27, 1, 1),
    Fr(88, 0x27, 0, 0),
    F(89, 0x28, 7, 7), F(90, 0x28, 6, 6), F(91, 0x28, 5, 5), Fr(92, 0x28, 4, 0),
    Fr(93, 0x29, 7, 2), Fr(94, 0x29, 1, 0),
    F(95, 0x2A, 7, 7), F(96, 0x2A, 6, 5), F(97, 0x2A, 4, 4), Fr(98, 0x2A, 3, 3), F(99, 0x2A, 2, 2),  // 96 dummy pixels 9:8
    F(100, 0x2A, 1, 1), F(101, 0x2A, 0, 0),
    F(102, 0x2B, 7, 0),  // dummy pixels 7:0
    F(103, 0x2C, 7, 4), F(104, 0x2C, 3, 0),
    F(105, 0x2D, 7, 5), F(106, 0x2D, 4, 4), Fr(107, 0x2D, 3, 3), F(108, 0x2D, 2, 2), Fr(109, 0x2D, 1, 0),
    F(110, 0x2E, 7, 0),
    F(111, 0x2F, 7, 4), F(112, 0x2F, 3, 3), F(113, 0x2F, 2, 0),
    F(114, 0x30, 7, 7), F(115, 0x30, 6, 6), F(116, 0x30, 5, 4), F(117, 0x30, 3, 3), F(118, 0x30, 2, 0),
    F(119, 0x31, 7, 7), F(120, 0x31, 6, 4), F(121, 0x31, 3, 3), F(122, 0x31, 2, 0),
    F(123, 0x60, 7, 7), F(124, 0x60, 6, 6), F(125, 0x60, 5, 5), F(126, 0x60, 4, 4), Fr(127, 0x60, 3, 0),
    F(128, 0x61, 7, 7), F(129, 0x61, 6, 5), Fr(130, 0x61, 4, 4), F(131, 0x61, 3, 3), F(132, 0x61, 2, 2),
    F(133, 0x61, 1, 0),
    F(134, 0x62, 7, 0), F(135, 0x63, 7, 0),
    Fr(136, 0x64, 7, 1), F(137, 0x64, 0, 0),
    F(138, 0x65, 7, 7), F(139, 0x65, 6, 6), F(140, 0x65, 5, 5), F(141, 0x65, 4, 4), F(142, 0x65, 3, 3),
    F(143, 0x65, 2, 1), Fr(144, 0x65, 0, 0),
    F(145, 0x67, 7, 6), F(146, 0x67, 5, 5), F(147, 0x67, 4, 4), F(148, 0x67, 3, 2), F(149, 0x67, 1, 0),
    Fr(150, 0x68, 7, 5), F(151, 0x68, 4, 4), F(152, 0x68, 3, 2), F(153, 0x68, 1, 1), F(154, 0x68, 0, 0),
    F(155, 0x69, 7, 6), F(156, 0x69, 5, 4), F(157, 0x69, 3, 3), F(158, 0x69, 2, 0),
    FieldRun(159, 0x6C, 3, 7, 0, rw),
    Fr(162, 0x6F, 7, 6), F(163, 0x6F, 5, 5), F(164, 0x6F, 4, 4), F(165, 0x6F, 3, 0),
    Fr(166, 0x70, 7, 7), F(167, 0x70, 6, 6), F(168, 0x70, 5, 5), Fr(169, 0x70, 4, 3), F(170, 0x70, 2, 2),
    F(171, 0x70, 1, 1), Fr(172, 0x70, 0, 0),
    F(173, 0x71, 7, 7), F(174, 0x71, 6, 6), F(175, 0x71, 5, 5), F(176, 0x71, 4, 4), F(177, 0x71, 3, 2),
    F(178, 0x71, 1, 0),
    F(179, 0x72, 7, 0), F(180, 0x73, 7, 0),
    Fr(181, 0x74, 7, 7), F(182, 0x74, 6, 5), Fr(183, 0x74, 4, 0),
    F(184, 0x75, 7, 7), Fr(185, 0x75, 6, 4), F(186, 0x75, 3, 3), F(187, 0x75, 2, 2), Fr(188, 0x75, 1, 0),  // 184 flip
    Fr(189, 0x76, 7, 6), F(190, 0x76, 5, 5), Fr(191, 0x76, 4, 3), F(192, 0x76, 2, 2),  // 190 standby
    F(193, 0x76, 1, 0),                                                                 // exposure bits 1:0
    F(194, 0x77, 7, 4), F(195, 0x77, 3, 0),
    FieldRun(196, 0x78, 3, 7, 0, rw),
    F(199, 0x7C, 7, 0),
    Fr(200, 0x7D, 7, 3), F(201, 0x7D, 2, 2), Fr(202, 0x7D, 1, 0),
    FieldRun(203, 0x7E, 3, 7, 0, r),
};
// Fails the build unless the table checks out as 206 fields over 129 registers.
static_assert(FieldTableRows(kOv7648Fields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "OV7648 field map: a bad or missing row");
// The field count, register count, and the table with its row count, which the constructor gives
// to PrescalerSensor.
const SensorClassInfo kOv7648Info = {kFieldCount, kRegisterCount, kOv7648Fields,
                                     sizeof kOv7648Fields / sizeof kOv7648Fields[0]};

// Field and value pairs that InitBridge applies over the bridge template.
const FieldValue kBringUpDifferences[] = {{58, 0}, {59, 1}, {178, 0x20}, {179, 0}, {180, 0}, {181, 0}};
// The differences, their count and device address 0x21.
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

// Clears standby field 190, then pulses reset field 18 high and low twice, with a delay of 10
// after each rise.
constexpr SequenceStep kResetPulses[] = {Write(190, 0), Write(18, 1), Delay(10), Write(18, 0),
                                     Write(18, 1),  Delay(10),    Write(18, 0)};

// Registers 0x18 and 0x19 of the window batch take the row start the flip operation keeps
// (2, 3 when flipped) and the window end after it.
constexpr SequenceStep kInitSensor[] = {
    Batch(4, 0x0A), Batch(7, 1), Batch(8, 0x10), Batch(9, 8), Batch(10, 8), Batch(11, 0), EndBatch(),
    Batch(15, 1), Batch(16, 0), Batch(21, 0), Batch(22, 1), Batch(23, 0), Batch(25, 0), EndBatch(),
    Batch(27, 0), Batch(29, 0), Batch(31, 0), Batch(32, 0), Batch(33, 0), Batch(34, 0), Batch(36, 0), Batch(38, 0),
    Batch(39, 1), Batch(41, 1), Batch(42, 0), Batch(43, 0), Batch(44, 0), Batch(45, 1), Batch(47, 0), EndBatch(),
    Batch(49, 0x1A), Batch(50, 0xBA), Batch(51, 2), Batch(52, 0xF4), Batch(53, 4), EndBatch(),
    Batch(57, 2), Batch(58, 0), Batch(60, 0), Batch(62, 1), Batch(64, 1), Batch(66, 0), Batch(68, 0), Batch(69, 0),
    Batch(70, 0), Batch(73, 0x6F), Batch(74, 0), Batch(75, 0xA0), Batch(76, 0x80), Batch(77, 0), Batch(78, 3),
    Batch(80, 0), Batch(81, 1), Batch(82, 0), Batch(84, 1), Batch(85, 1), Batch(86, 1), Batch(87, 1), Batch(89, 1),
    Batch(90, 0), Batch(91, 1), Batch(95, 1), Batch(97, 1), Batch(99, 0), Batch(100, 0), Batch(101, 1),
    Batch(106, 0), Batch(108, 1), Batch(111, 9), Batch(112, 1), Batch(113, 4), Batch(114, 0, 5), Batch(119, 1),
    Batch(120, 4), Batch(121, 0), Batch(122, 4), EndBatch(),
    Batch(123, 1), Batch(124, 0), Batch(125, 1), Batch(126, 0), Batch(128, 0), Batch(129, 3), Batch(131, 0),
    Batch(132, 0), Batch(133, 0), Batch(134, 0x88), Batch(135, 0x12), Batch(137, 0, 7), Batch(145, 2),
    Batch(146, 0), Batch(147, 1), Batch(148, 1), Batch(149, 0), Batch(150, 3), Batch(151, 1), Batch(152, 2),
    Batch(153, 1), Batch(154, 0), Batch(155, 0), Batch(156, 0), Batch(157, 1), Batch(158, 4), Batch(159, 0x11),
    Batch(160, 0x33), Batch(161, 0x22), Batch(163, 0), Batch(164, 0), Batch(165, 0), Batch(182, 1), Batch(186, 0),
    Batch(187, 1), Batch(193, 0), Batch(194, 0x0B), Batch(195, 5), Batch(196, 0x8A), Batch(197, 0), Batch(198, 0),
    Batch(201, 0), EndBatch(),
    Batch(71, 0x86), Batch(72, 0), Batch(110, 0), EndBatch(),
};
// Rejects at compile time any step that names a field at or above 206.
static_assert(SequenceFits(kInitSensor, kFieldCount), "OV7648 initialisation names a field outside the map");

// Column origin 4 x register 0x17, row origin 2 x register 0x19.
constexpr DefectUploadSpec kDefectUpload = {{49, 2, kNoField, 0}, {51, 1, kNoField, 0}, true, true};

// Colour-gain codes: odd codes 1 to 27 for 0.2 to 1.0 in steps of 0.8 / 13, codes 33 to 63
// above 1.0 in steps of 0.05; the register holds the code times 4.
USHORT ColorCode(double y) {
  // Above 1.0 the upper scale applies: 1.05 gives n = 1 and code 33, and 1.8 gives n = 16 and code
  // 63.
  if (y > 1.0) {
    const LONG n = TruncToInt32((y - 1.0) / 0.05 + 0.5);
    // A request that rounds to no 0.05 step, anything just under 1.025, falls back to code 27,
    // which reads back as exactly 1.0.
    return static_cast<USHORT>(n == 0 ? 27 : 2 * n + 31);
  }
  // Gives odd codes on the lower scale: 0.5 gives 0.3 / (0.8 / 13) + 0.5 = 5.375, truncated to 5,
  // so code 11, which reads back as about 0.508.
  return static_cast<USHORT>(2 * TruncToInt32((y - 0.2) / (0.8 / 13) + 0.5) + 1);
}
double ColorCodeGain(USHORT q) {
  // Codes up to 27 decode on the lower scale from 0.2 and larger codes on the upper scale from
  // 1.0; ColorCode never produces codes 29 or 31.
  return q <= 27 ? 0.2 + ((q - 1) >> 1) * 0.8 / 13 : 1.0 + ((q - 31) >> 1) * 0.05;
}
// The code sits above two low bits: code 63 becomes register 252.
USHORT ColorRegister(double y) { return static_cast<USHORT>(ColorCode(y) * 4); }
// Drops the two low bits before decoding, so register 44 reads as code 11.
double ColorRegisterGain(USHORT value) { return ColorCodeGain(static_cast<USHORT>(value >> 2)); }

// Dummy lines (56, 48) lengthen the frame; the longest exposure is 780 lines at the line
// programmed. Colour gains limited before they are scaled and kept in [0.2, 1.8].
const PrescalerSensorSpec kTiming = {.prescalerField = 17,
                                     .halfSizeField = 36,
                                     .dummyPixelsHigh = 96,
                                     .dummyPixelsLow = 102,
                                     .dummyLinesHigh = 56,
                                     .dummyLinesLow = 48,
                                     .snapRate = false,
                                     .clock = kClockCapByScale,
                                     .clock48 = kClockCapAt48ByScale,
                                     .halveFastClock = false,
                                     .exposureLengthensFrame = true,
                                     .exposureTableLines = 780,
                                     .exposureTableLine = 0,
                                     .gainRangeInclusive = false,
                                     .colorLow = 0.2,
                                     .colorHigh = 1.8,
                                     .colorLimitsFirst = true,
                                     .colorRegister = ColorRegister,
                                     .colorRegisterGain = ColorRegisterGain};
}  // namespace

// Binds this class's field map and timing spec to PrescalerSensor.
Ov7648Sensor::Ov7648Sensor(BridgeChip* bridge, SerialEeprom* eeprom) 
    : PrescalerSensor(kOv7648Info, kTiming, bridge, eeprom) {}

// The bridge starts from its template, with this sensor's differences applied.
bool Ov7648Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Ov7648Sensor::PowerOn() {
  // The bridge's 48 MHz field follows its clock mode; bridge fields 53, 1 and 6 then take 1, 1 and
  // 0. PowerOff writes the same fields in reverse order.
  const FieldValue bridgeSequence[] = {
      {kBridgeClock48MHz, static_cast<USHORT>(Bridge()->ClockMode() != 0 ? 1 : 0)}, {53, 1}, {1, 1}, {6, 0}};
  // A failed bridge write returns false before any reset pulse is sent.
  if (!WriteBridgeFieldsEach(bridgeSequence, 4)) return false;
  // The pulse sequence's result is ignored, so success depends only on the bridge writes.
  RunSequence(kResetPulses, sizeof kResetPulses / sizeof kResetPulses[0], 0);
  return true;
}

bool Ov7648Sensor::PowerOff() {
  // Standby goes on first; if that write fails, the bridge fields are left as they are and false
  // is returned.
  if (!WriteField(190, 1, 0)) return false;
  const FieldValue bridgeSequence[] = {{6, 1}, {1, 0}, {53, 0}, {kBridgeClock48MHz, 0}};
  return WriteBridgeFieldsEach(bridgeSequence, 4);
}

bool Ov7648Sensor::InitSensor() {
  // The read-back comes before any write of the sequence, whose own result is not checked.
  ReadBack();
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  // Both dark-scene flags are cleared after the sequence, so SetGain computes its code until
  // darkFixedGain is set to 1 again.
  darkModeApplied = 0;
  darkFixedGain = 0;
  return true;
}

bool Ov7648Sensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Ov7648Sensor::Probe() {
  // Field 12 must be 0x76, field 13 may be 0x48 or 0x49, and maker ID fields 54 and 55 must be
  // 0x7F and 0xA2.
  static constexpr SensorIdField kIds[] = {{12, 0x76, 0x76}, {13, 0x48, 0x49}, {54, 0x7F, 0x7F}, {55, 0xA2, 0xA2}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

bool Ov7648Sensor::GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) {
  const BridgeChip& b = *Bridge();
  *scaleMode = b.CachedField(kBridgeScaleMode);
  *xStart = b.CachedField(kBridgeWindowX);
  // Undoes SetFlip's row start, 3 rows while field 184 is 1 and 2 otherwise: a bridge row of 10
  // reports 7 when flipped and 8 when not. A result at or below 0 is reported as 0. The column
  // comes back without an offset.
  const int y = b.CachedField(kBridgeWindowY) - (CachedField(184) == 1 ? 3 : 2);
  *yStart = y > 0 ? y : 0;
  *width = b.CachedField(kBridgeWindowWidth16) * 16;
  *height = b.CachedField(kBridgeWindowHeight16) * 16;
  return true;
}

// Mirror uses field 19 through the base helper.
bool Ov7648Sensor::SetMirror(bool on) { return SetMirrorField(19, on); }

bool Ov7648Sensor::SetFlip(bool on) {
  // Recorded before the writes, whose results are ignored; the call always returns true.
  flip = on;
  // Field 184 is 1 while flipped.
  WriteField(184, on ? 1 : 0, 0);
  WriteField(51, on ? 3 : 2, 0);  // the row start moves down one row when flipped
  return true;
}

// The integration lines inside the frame (fields 14 and 193), the rest as dummy lines (56, 48)
// that lengthen the frame. Exposures above 1024 lines are cut to 1024.
bool Ov7648Sensor::SetExposure(ULONG lines, ULONG writeMode) {
  // Half-size mode caps the exposure at 517 lines instead of 1024.
  const bool half = CachedField(36) == 1;
  ULONG e = lines < 1 ? 1 : lines;
  const ULONG limit = half ? kMaxHalfExposure : kMaxExposure;
  if (e > limit) e = limit;
  const ULONG frame = FrameLines();
  // Up to the frame length is integrated inside the frame, and the rest becomes dummy lines. For
  // example, with frame 500 and a request of 700 at full size: m = 500, dummy = 200, field 14 =
  // 125 and field 193 = 0.
  const ULONG m = e < frame ? e : frame;
  const ULONG dummy = e - m;
  const USHORT high = static_cast<USHORT>((m >> 2) & 0xFF);
  const USHORT low = static_cast<USHORT>(m & 3);
  bool written = false;
  // Only field 14 is compared with the shadow, and field 193 is written only alongside it, so a
  // change in the two low bits alone (500 to 501 lines) is not sent unless applying is set.
  if (applying || high != CachedField(14)) {
    // When field 14's write fails, field 193 is not attempted.
    if (!WriteFieldKept(14, high, writeMode) || !WriteFieldKept(193, low, writeMode)) return false;
    written = true;
  }
  // The dummy count is compared with the 16-bit value rebuilt from fields 56 and 48; e is at most
  // 1024, so the high byte stays at 4 or below.
  if (applying || dummy != CachedField(56) * 256u + CachedField(48)) {
    // The high byte goes first; a failure stops before the low byte and before the exposure is
    // recorded.
    if (!WriteFieldKept(56, (dummy >> 8) & 0xFF, writeMode) || !WriteFieldKept(48, dummy & 0xFF, writeMode)) {
      return false;
    }
    written = true;
  }
  // A failed write leaves the exposure as it was: the next call sends it again.
  exposure = e;
  // True when either part was written, false when both already matched.
  return written;
}

bool Ov7648Sensor::SetGain(double requested, ULONG writeMode) {
  // SetFrameRateWithMode sets frameRateMode; with darkFixedGain 1 and mode 1 the request is
  // ignored and code 6 is sent.
  const USHORT code = darkFixedGain == 1 && frameRateMode == 1 ? kDarkFixedGainCode : GainCode(requested);
  return WriteGainCode(code, writeMode);
}

double Ov7648Sensor::SetFrameRateWithMode(double fps, int mode) {
  // An unusable rate returns -1 before the mode changes, so the previous mode stays in force.
  if (!IsUsableFrameRate(fps)) return -1.0;
  // The mode is stored before ProgramFrameRate runs, and that call's result is returned as it is.
  frameRateMode = mode;
  return ProgramFrameRate(fps, true);
}
