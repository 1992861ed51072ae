// OV7630 sensor class: field map, bring-up and initialisation sequences, exposure, gains and
// prescaler frame timing.
#include "sensors/ov7630.h"
#include "os/math.h"

namespace {
// Passed to the bridge bring-up in kBringUp as the sensor's bus address.
constexpr UCHAR kDeviceAddress = 0x21;
// Fields 0 to 222: each FieldRun row gives one field per register across its count of consecutive
// registers, so FieldRun(220, 0x7E, 3, ...) supplies fields 220 to 222 and ends the map.
constexpr ULONG kFieldCount = 223;
// Registers 0x00 to 0x80, the last one reached by that final FieldRun.
constexpr ULONG kRegisterCount = 129;

// The lines the chip integrates for an exposure code (units of 4 lines), within the frame.
ULONG RunLines(USHORT code, ULONG frame) {
  // SetExposure masks the code to at most 255, so this is at most 1020 lines; for example code 50
  // gives 200 lines, which are cut to 120 in a 120-line frame.
  const ULONG lines = code * 4u;
  return lines < frame ? lines : frame;
}

constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;
// F rows are writable and Fr rows read-only; the arguments are the field number, its register, and
// the highest and lowest bit the field occupies there.
constexpr FieldSpec F(USHORT field, USHORT reg, UCHAR high, UCHAR low) { return Field(field, reg, high, low, rw); }
constexpr FieldSpec Fr(USHORT field, USHORT reg, UCHAR high, UCHAR low) { return Field(field, reg, high, low, r); }

// Rows follow register order, not field order: fields 145, 144 and 143 share register 0x4D in that
// order. Several fields can share one register, as fields 23 to 30 split register 0x12 bit by bit.
constexpr FieldSpec kOv7630Fields[] = {
    Fr(0, 0x00, 7, 6), F(1, 0x00, 5, 0),  // 1 gain
    F(2, 0x01, 7, 0), F(3, 0x02, 7, 0),   // blue, red gain
    F(4, 0x03, 7, 4), Fr(5, 0x03, 3, 0),
    Fr(6, 0x04, 7, 6), F(7, 0x04, 5, 5), F(8, 0x04, 4, 0),
    Fr(9, 0x05, 7, 6), F(10, 0x05, 5, 5), F(11, 0x05, 4, 0),
    F(12, 0x06, 7, 0),
    Fr(13, 0x0A, 7, 0), Fr(14, 0x0B, 7, 0),  // product id, version
    Fr(15, 0x0C, 7, 6), F(16, 0x0C, 5, 0), Fr(17, 0x0D, 7, 6), F(18, 0x0D, 5, 0),
    F(19, 0x10, 7, 0),  // exposure, units of 4 lines
    F(20, 0x11, 7, 7), F(21, 0x11, 6, 6), F(22, 0x11, 5, 0),  // 22 clock prescaler
    F(23, 0x12, 7, 7), F(24, 0x12, 6, 6), F(25, 0x12, 5, 5), F(26, 0x12, 4, 4),  // 23 reset, 24 26 mirror
    F(27, 0x12, 3, 3), F(28, 0x12, 2, 2), F(29, 0x12, 1, 1), F(30, 0x12, 0, 0),
    F(31, 0x13, 7, 7), F(32, 0x13, 6, 6), F(33, 0x13, 5, 5), F(34, 0x13, 4, 4),
    F(35, 0x13, 3, 3), F(36, 0x13, 2, 2), F(37, 0x13, 1, 1), F(38, 0x13, 0, 0),
    F(39, 0x14, 7, 7), Fr(40, 0x14, 6, 6), F(41, 0x14, 5, 5), F(42, 0x14, 4, 4),  // 41 half-size mode
    F(43, 0x14, 3, 3), F(44, 0x14, 2, 2), Fr(45, 0x14, 1, 0),
    F(46, 0x15, 7, 7), F(47, 0x15, 6, 6), F(48, 0x15, 5, 4), F(49, 0x15, 3, 3),
    F(50, 0x15, 2, 2), Fr(51, 0x15, 1, 1), F(52, 0x15, 0, 0),
    F(53, 0x16, 7, 2), F(54, 0x16, 1, 0),
    FieldRun(55, 0x17, 5, 7, 0, rw),  // 55 column start, 57 row start
    Fr(60, 0x1C, 7, 0), Fr(61, 0x1D, 7, 0),  // maker id
    F(62, 0x1F, 7, 7), F(63, 0x1F, 6, 6), F(64, 0x1F, 5, 5), Fr(65, 0x1F, 4, 1), F(66, 0x1F, 0, 0),
    Fr(67, 0x20, 7, 7), F(68, 0x20, 6, 6), Fr(69, 0x20, 5, 5), F(70, 0x20, 4, 4),
    F(71, 0x20, 3, 3), F(72, 0x20, 2, 2), F(73, 0x20, 1, 1), F(74, 0x20, 0, 0),
    F(75, 0x21, 7, 0), F(76, 0x22, 7, 0),
    F(77, 0x23, 7, 6), F(78, 0x23, 5, 5), F(79, 0x23, 4, 4), Fr(80, 0x23, 3, 2), F(81, 0x23, 1, 1), F(82, 0x23, 0, 0),
    F(83, 0x24, 7, 0), F(84, 0x25, 7, 0),
    F(85, 0x26, 7, 6), F(86, 0x26, 5, 4), Fr(87, 0x26, 3, 3), F(88, 0x26, 2, 2), F(89, 0x26, 1, 1), F(90, 0x26, 0, 0),
    Fr(91, 0x27, 7, 7), F(92, 0x27, 6, 6), Fr(93, 0x27, 5, 5), F(94, 0x27, 4, 4),
    F(95, 0x27, 3, 3), F(96, 0x27, 2, 2), F(97, 0x27, 1, 1), Fr(98, 0x27, 0, 0),
    F(99, 0x28, 7, 7), F(100, 0x28, 6, 6), F(101, 0x28, 5, 5), F(102, 0x28, 4, 4),
    Fr(103, 0x28, 3, 2), F(104, 0x28, 1, 1), Fr(105, 0x28, 0, 0),
    Fr(106, 0x29, 7, 7), F(107, 0x29, 6, 6), Fr(108, 0x29, 5, 4), F(109, 0x29, 3, 3),
    Fr(110, 0x29, 2, 2), Fr(111, 0x29, 1, 0),
    F(112, 0x2A, 7, 7), F(113, 0x2A, 6, 5), F(114, 0x2A, 4, 4), F(115, 0x2A, 3, 3),  // 113 dummy pixels 9:8
    Fr(116, 0x2A, 2, 2), F(117, 0x2A, 1, 1), F(118, 0x2A, 0, 0),
    F(119, 0x2B, 7, 0),  // dummy pixels 7:0
    F(120, 0x2C, 7, 4), F(121, 0x2C, 3, 0),
    Fr(122, 0x2D, 7, 7), F(123, 0x2D, 6, 6), Fr(124, 0x2D, 5, 5), F(125, 0x2D, 4, 4),
    Fr(126, 0x2D, 3, 3), F(127, 0x2D, 2, 2), Fr(128, 0x2D, 1, 0),
    F(129, 0x2E, 7, 0),
    F(130, 0x2F, 7, 7), F(131, 0x2F, 6, 0),
    F(132, 0x30, 7, 0),
    F(133, 0x32, 7, 4), F(134, 0x32, 3, 0),
    F(135, 0x33, 7, 7), F(136, 0x33, 6, 0),
    F(137, 0x4C, 7, 7), Fr(138, 0x4C, 6, 6), F(139, 0x4C, 5, 5), F(140, 0x4C, 4, 4), Fr(141, 0x4C, 3, 3),
    F(142, 0x4C, 2, 0),
    Fr(145, 0x4D, 7, 4), F(144, 0x4D, 3, 2), Fr(143, 0x4D, 1, 0),
    F(146, 0x60, 7, 7), F(147, 0x60, 6, 6), F(148, 0x60, 5, 5), F(149, 0x60, 4, 4), F(150, 0x60, 3, 2),
    F(151, 0x60, 1, 0),
    F(152, 0x61, 7, 7), F(153, 0x61, 6, 4), F(154, 0x61, 3, 3), F(155, 0x61, 2, 2), F(156, 0x61, 1, 0),
    FieldRun(157, 0x62, 4, 7, 0, rw),
    F(161, 0x66, 7, 6), F(162, 0x66, 5, 4), F(163, 0x66, 3, 2), F(164, 0x66, 1, 0),
    F(165, 0x67, 7, 6), Fr(166, 0x67, 5, 5), F(167, 0x67, 4, 4), F(168, 0x67, 3, 2), F(169, 0x67, 1, 0),
    F(170, 0x68, 7, 5), Fr(171, 0x68, 4, 0),
    F(172, 0x69, 7, 4), F(173, 0x69, 3, 3), F(174, 0x69, 2, 0),
    F(175, 0x6F, 7, 7), Fr(176, 0x6F, 6, 5), F(177, 0x6F, 4, 0),
    F(178, 0x70, 7, 7), F(179, 0x70, 6, 6), F(180, 0x70, 5, 5), Fr(181, 0x70, 4, 3), F(182, 0x70, 2, 2),
    F(183, 0x70, 1, 1), Fr(184, 0x70, 0, 0),
    F(185, 0x71, 7, 7), F(186, 0x71, 6, 6), F(187, 0x71, 5, 5), Fr(188, 0x71, 4, 4), F(189, 0x71, 3, 2),
    F(190, 0x71, 1, 0),
    F(191, 0x72, 7, 0), F(192, 0x73, 7, 0),
    F(193, 0x74, 7, 7), F(194, 0x74, 6, 5), Fr(197, 0x74, 4, 4), F(195, 0x74, 3, 3), F(196, 0x74, 2, 0),
    F(198, 0x75, 7, 7), Fr(199, 0x75, 6, 4), F(200, 0x75, 3, 3), F(201, 0x75, 2, 2), Fr(202, 0x75, 1, 0),  // 198 flip
    F(203, 0x76, 7, 7), Fr(204, 0x76, 6, 6), F(205, 0x76, 5, 5), Fr(206, 0x76, 4, 3), F(207, 0x76, 2, 2),  // 205 standby
    F(208, 0x76, 1, 0),
    F(209, 0x77, 7, 4), F(210, 0x77, 3, 0),
    FieldRun(211, 0x78, 3, 7, 0, rw),
    F(214, 0x7C, 7, 0),
    F(215, 0x7D, 7, 7), F(216, 0x7D, 6, 6), Fr(217, 0x7D, 5, 3), F(218, 0x7D, 2, 2), Fr(219, 0x7D, 1, 0),
    FieldRun(220, 0x7E, 3, 7, 0, r),
};
// Fails the build when the table, checked against 223 fields and 129 registers, does not come out
// at kFieldCount, so a dropped or misnumbered row is caught at compile time.
static_assert(FieldTableRows(kOv7630Fields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "OV7630 field map: a bad or missing row");
// The field count, register count, and the table with its row count, which the constructor hands
// to PrescalerSensor.
const SensorClassInfo kOv7630Info = {kFieldCount, kRegisterCount, kOv7630Fields,
                                     sizeof kOv7630Fields / sizeof kOv7630Fields[0]};

// Field and value pairs that InitBridge applies over the bridge template; fields 2, 7, 69 and 70
// take the named bridge constants rather than numbers.
const FieldValue kBringUpDifferences[] = {
    {2, kBridgeValueInterface}, {7, kBridgeValueOmit}, {54, 1},   {58, 0},  {59, 1}, {69, kBridgeValueOmit},
    {70, kBridgeValueOmit},     {178, 0x20},           {179, 0},  {180, 0}, {181, 0},
};
// The difference list, its length and device address 0x21, for InitBridgeFromTemplate.
const BridgeBringUp kBringUp = {kBringUpDifferences, sizeof kBringUpDifferences / sizeof kBringUpDifferences[0],
                                kDeviceAddress, 0};

// Clears standby field 205 first, then pulses reset field 23 high and low twice, with a delay of
// 20 after each rise; PowerOn runs it in write mode 0 after the standard power-on.
constexpr SequenceStep kResetPulses[] = {Write(205, 0), Write(23, 1), Delay(20), Write(23, 0),
                                     Write(23, 1),  Delay(20),    Write(23, 0)};

// The Batch steps up to each EndBatch form one group, and fields 75, 76 and 129 are single writes
// between groups. The window group for fields 55 to 59 runs twice, the second time as the final
// step, so the window registers end at those values after everything else is set.
constexpr SequenceStep kInitSensor[] = {
    Batch(4, 8), Batch(7, 0), Batch(8, 0x10), Batch(10, 1), Batch(11, 0), Batch(12, 0x80), EndBatch(),
    Batch(16, 0x20), Batch(18, 0x20), EndBatch(),
    Batch(20, 0), Batch(21, 0), Batch(25, 0), Batch(26, 0), Batch(27, 1), Batch(28, 0), Batch(29, 0), Batch(30, 0),
    Batch(31, 1), Batch(32, 1), Batch(33, 0, 7), Batch(41, 0), Batch(42, 0), Batch(43, 0), Batch(44, 0),
    Batch(46, 1), Batch(47, 0), Batch(48, 0), Batch(49, 0), Batch(50, 0), Batch(52, 0), Batch(53, 0), Batch(54, 3),
    EndBatch(),
    Batch(55, 0x1B), Batch(56, 0xBD), Batch(57, 5), Batch(58, 0xF6), Batch(59, 4), EndBatch(),
    Batch(62, 0), Batch(63, 0), Batch(64, 0), Batch(66, 0), Batch(68, 0), Batch(70, 0, 5), Batch(77, 3),
    Batch(78, 0), Batch(79, 1), Batch(81, 1), Batch(82, 0), Batch(83, 0x10), Batch(84, 0x8A), Batch(85, 2),
    Batch(86, 2), Batch(88, 0), Batch(89, 0), Batch(90, 0), Batch(92, 1), Batch(94, 0), Batch(95, 1), Batch(96, 0),
    Batch(97, 1), Batch(99, 1), Batch(100, 0), Batch(101, 1), Batch(102, 0), Batch(104, 1), Batch(107, 3),
    Batch(109, 0), EndBatch(),
    Batch(112, 1), Batch(114, 0), Batch(115, 1), Batch(117, 0), Batch(118, 0), Batch(122, 0), Batch(123, 0),
    Batch(125, 0), Batch(127, 0), Batch(130, 0), Batch(131, 0), Batch(132, 0x18), EndBatch(),
    Write(75, 8), Write(76, 0), Write(129, 0),
    Batch(133, 0x0C), Batch(134, 2), Batch(135, 0), Batch(136, 8), EndBatch(),
    Batch(137, 0), Batch(139, 0), Batch(140, 0), Batch(142, 0), Batch(144, 0), EndBatch(),
    Batch(146, 0), Batch(147, 0), Batch(148, 0), Batch(149, 0), Batch(150, 1), Batch(151, 1), Batch(152, 0),
    Batch(153, 4), Batch(154, 0), Batch(155, 0), Batch(156, 0), Batch(157, 0x12), Batch(158, 0x57),
    Batch(159, 0x73), EndBatch(),
    Batch(160, 0), Batch(161, 1), Batch(162, 1), Batch(163, 1), Batch(164, 1), Batch(165, 0), Batch(167, 0),
    Batch(168, 0), Batch(170, 5), Batch(172, 3), Batch(173, 1), Batch(174, 0), EndBatch(),
    Batch(175, 0), Batch(177, 0x1F), Batch(178, 0), Batch(179, 0), Batch(180, 0), Batch(182, 0), Batch(183, 0),
    Batch(185, 0), Batch(186, 0), Batch(187, 0), Batch(189, 0), Batch(190, 0), Batch(191, 0x10), Batch(192, 0x50),
    Batch(193, 0), Batch(194, 1), Batch(195, 0), Batch(196, 0), Batch(200, 0), Batch(201, 0), Batch(203, 0),
    Batch(205, 0), Batch(207, 0), Batch(209, 0x0F), Batch(210, 3), Batch(211, 0x90), Batch(212, 0x98),
    Batch(213, 0x98), Batch(215, 1), Batch(216, 1), Batch(218, 1), EndBatch(),
    Batch(55, 0x1B), Batch(56, 0xBD), Batch(57, 5), Batch(58, 0xF6), Batch(59, 4), EndBatch(),
};
// Rejects at compile time any step that names a field at or above 223.
static_assert(SequenceFits(kInitSensor, kFieldCount), "OV7630 initialisation names a field outside the map");

// Column origin 4 x register 0x17, row origin 2 x register 0x19.
constexpr DefectUploadSpec kDefectUpload = {{55, 2, kNoField, 0}, {57, 1, kNoField, 0}, true, true};

// Colour gains: codes of 1/31 steps above 0.5, the register holds the code times 8.
USHORT ColorRegister(double y) { return static_cast<USHORT>(TruncToInt32((y - 0.5) * 31 + 0.5) * 8); }
// Reverses ColorRegister: the shift drops the three low bits, so register 128 (a request of 1.0,
// code 16) reads back as 16/31 + 0.5, about 1.016, while 0 reads back as 0.5 and 248 as 1.5.
double ColorRegisterGain(USHORT c) { return (c >> 3) / 31.0 + 0.5; }

// No dummy lines; the longest exposure is the frame's lines at the longest line (764 plus 1023
// dummy pixels). The 48 MHz clock runs halved, so it caps the rate as 24 MHz does without
// scaling. Colour gains scaled and kept in [0.5, 1.5] before the limits.
const PrescalerSensorSpec kTiming = {.prescalerField = 22,
                                     .halfSizeField = 41,
                                     .dummyPixelsHigh = 113,
                                     .dummyPixelsLow = 119,
                                     .dummyLinesHigh = kNoField,
                                     .dummyLinesLow = kNoField,
                                     .snapRate = true,
                                     .clock = kClockCapHalvedFast,
                                     .clock48 = kClockCapHalvedFastAt48,
                                     .halveFastClock = true,
                                     .exposureLengthensFrame = false,
                                     .exposureTableLines = 0,
                                     .exposureTableLine = 1787,
                                     .gainRangeInclusive = true,
                                     .colorLow = 0.5,
                                     .colorHigh = 1.5,
                                     .colorLimitsFirst = false,
                                     .colorRegister = ColorRegister,
                                     .colorRegisterGain = ColorRegisterGain};
}  // namespace

// Binds this class's field map and timing spec to PrescalerSensor, which keeps them for the field
// and timing operations.
Ov7630Sensor::Ov7630Sensor(BridgeChip* bridge, SerialEeprom* eeprom)
    : PrescalerSensor(kOv7630Info, kTiming, bridge, eeprom) {}

// The bridge starts from its template, with this sensor's differences and device address applied.
bool Ov7630Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Ov7630Sensor::PowerOn() {
  // When the standard power-on fails, the reset pulses are not sent.
  if (!StandardPowerOn()) return false;
  // The sequence's result is not checked, so power-on reports success as soon as the standard step
  // succeeds.
  RunSequence(kResetPulses, sizeof kResetPulses / sizeof kResetPulses[0], 0);
  return true;
}

// Puts the sensor in standby (field 205 = 1) before the standard power-off; if that write fails,
// the power-off is skipped and false is returned.
bool Ov7630Sensor::PowerOff() { return WriteField(205, 1, 0) && StandardPowerOff(); }

bool Ov7630Sensor::InitSensor() {
  // The read-back runs before any write of the initialisation sequence.
  ReadBack();
  // As in PowerOn, the sequence result is ignored, so InitSensor always returns true.
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Ov7630Sensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Ov7630Sensor::Probe() {
  // Each entry names an ID field with the lowest and highest value it accepts. Here each range is
  // a single value: product ID 0x76, version 0x31, and maker ID 0x7F and 0xA2.
  static constexpr SensorIdField kIds[] = {{13, 0x76, 0x76}, {14, 0x31, 0x31}, {60, 0x7F, 0x7F}, {61, 0xA2, 0xA2}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// The window starts four columns into the bridge's picture, five when mirrored (field 24 is 0
// while mirrored).
bool Ov7630Sensor::GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) {
  const BridgeChip& b = *Bridge();
  *scaleMode = b.CachedField(kBridgeScaleMode);
  // Undoes the column offsets that SetWindow (+4) and SetMirror (+1 while mirrored) add. For
  // xStart 10 the bridge holds 14, or 15 when mirrored, and both give 10 back; a result at or
  // below 0 is reported as 0.
  const int x = b.CachedField(kBridgeWindowX) - (CachedField(24) == 0 ? 5 : 4);
  *xStart = x > 0 ? x : 0;
  // SetWindow adds one row, which is removed here; a bridge row of 0 is reported as 0.
  const int y = b.CachedField(kBridgeWindowY);
  *yStart = y > 0 ? y - 1 : 0;
  *width = b.CachedField(kBridgeWindowWidth16) * 16;
  *height = b.CachedField(kBridgeWindowHeight16) * 16;
  // Width and height come from the bridge's counts of 16 pixels, so they read back as multiples of
  // 16.
  return true;
}

bool Ov7630Sensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  // The size is cut to 640 by 480 before the flag is checked.
  if (width > 640) width = 640;
  if (height > 480) height = 480;
  // Only flag 0 is accepted; any other value fails before the bridge is touched.
  if (flag != 0) return false;
  // The bridge window sits 4 columns and 1 row past the requested origin, the offsets that
  // GetWindow removes.
  if (!Bridge()->SetCaptureWindow(width, height, xStart + 4, yStart + 1, scaleMode)) return false;
  // Keeps the bridge column without the mirror column, so SetMirror adds at most one column
  // however often it is called.
  columnStart = Bridge()->CachedField(kBridgeWindowX);
  return true;
}

bool Ov7630Sensor::SetMirror(bool on) {
  // The state is recorded before the writes, whose results are not checked; the call always
  // returns true.
  mirror = on;
  // Fields 24 and 26 always take opposite values: field 24 is 0 and field 26 is 1 while mirrored.
  WriteField(24, on ? 0 : 1, 0);
  WriteField(26, on ? 1 : 0, 0);
  // Moves the bridge window one column right while mirrored, counting from columnStart, which is 0
  // until SetWindow has run.
  Bridge()->WriteField(kBridgeWindowX, columnStart + (on ? 1u : 0u));
  return true;
}

bool Ov7630Sensor::SetFlip(bool on) {
  // Recorded before the write, whose result is ignored.
  flip = on;
  // Field 198 is 0 while flipped and 1 otherwise.
  WriteField(198, on ? 0 : 1, 0);
  return true;
}

bool Ov7630Sensor::SetExposure(ULONG lines, ULONG writeMode) {
  // The exposure is clamped between 1 line and the frame length, so the exposure never lengthens
  // the frame.
  const ULONG frame = FrameLines();
  ULONG e = lines < 1 ? 1 : lines;
  if (e > frame) e = frame;
  // Unless applying is set, a request equal to the recorded exposure sends nothing and returns
  // false. The recorded value is the run lines, so a request of 100 made after one of 101 is
  // skipped.
  if (!applying && e == exposure) return false;
  // Rounds to the nearest 4-line code, with halves going up: 101 lines gives 103 >> 2 = 25 (100
  // lines), and 102 gives 26 (104 lines). The mask keeps the eight bits of register 0x10.
  const USHORT code = static_cast<USHORT>(((e + 2) >> 2) & 0xFF);
  // A code that is already in the shadow is not sent again, but the recorded exposure is updated
  // to its run lines and false is returned.
  if (!applying && code == CachedField(19)) {
    exposure = RunLines(code, frame);
    return false;
  }
  // A failed write leaves the exposure as it was: the next call sends it again.
  if (!WriteFieldKept(19, code, writeMode)) return false;
  // Records what the chip runs, the code times 4 within the frame, rather than the request.
  exposure = RunLines(code, frame);
  return true;
}

void Ov7630Sensor::SetDummyPixels(USHORT high, USHORT low) {
  // Both halves are compared with the shadow; when both already match, nothing is written.
  if (CachedField(113) == high && CachedField(119) == low) return;
  // The two fields go out together in one WriteFields call through the list from ScratchList, in
  // write mode 0.
  RegisterWriteList& list = ScratchList();
  list.Add(113, high);
  list.Add(119, low);
  WriteFields(list, 0);
}
