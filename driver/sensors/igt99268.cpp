// IGT99268 sensor class: field map, bring-up, power and initialisation sequences, window, colour
// codes on the bridge and the frame timing chosen from the bridge divider and the chip's clock
// multiplier.
#include "sensors/igt99268.h"
#include "os/math.h"

namespace {
// The chip's I2C address, given to the bridge through kBridge2 and also carried in kBringUp.
constexpr UCHAR kDeviceAddress = 0x3C;
// 215 fields over 256 registers, checked against the table's rows below.
constexpr ULONG kFieldCount = 215;
constexpr ULONG kRegisterCount = 256;
// SetUsableFrameRate writes 0xA4, 0xA5 or 0xA7 here for multiplier 1, 2 or 4; power-on leaves 0xA5
// and initialisation leaves 0xA4.
constexpr ULONG kMultiplierField = 182;
// PowerOn sets it to 7 and PowerOff sets it to 1.
constexpr ULONG kPowerModeField = 185;

// The read-only fields are the chip id and the runs from field 152 to 166. The write-only fields
// are the pulse fields 0 and 3, plus 139, 140, 213 and 214.
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess w = FieldWriteOnly;
constexpr FieldAccess rw = FieldReadWrite;

// Line length - 1 spans 8 bits of 0x14 and 2 of 0x15, so at most 1023. Frame length - 1 spans 8
// bits of 0x16 and 4 of 0x17, so at most 4095. SetUsableFrameRate's limits of 1024 and 4096 and
// its masks match these widths.
constexpr FieldSpec kFields[] = {
    Field(0, 0x00, 0, 0, w),  // reset pulse
    FieldRun(1, 0x01, 2, 7, 0, r),  // chip id
    Field(3, 0x04, 0, 0, w),  // restart pulse
    Field(4, 0x09, 0, 0, rw), Field(5, 0x0A, 4, 0, rw), Field(6, 0x0B, 6, 0, rw), Field(7, 0x0C, 4, 0, rw),
    Field(8, 0x0E, 7, 0, rw), Field(9, 0x0F, 3, 0, rw), Field(10, 0x11, 2, 0, rw), Field(11, 0x12, 3, 0, rw),
    Field(12, 0x13, 0, 0, rw),
    Field(13, 0x14, 7, 0, rw), Field(14, 0x15, 1, 0, rw),  // line length - 1
    Field(15, 0x16, 7, 0, rw), Field(16, 0x17, 3, 0, rw),  // frame length - 1
    FieldRun(17, 0x18, 5, 7, 0, rw),
    Field(22, 0x1D, 0, 0, rw), Field(23, 0x1E, 7, 0, rw), Field(24, 0x1F, 0, 0, rw),
    FieldRun(25, 0x20, 4, 7, 0, rw),
    Field(29, 0x24, 0, 0, rw),  // mirror
    Field(30, 0x25, 7, 0, rw), Field(31, 0x26, 5, 0, rw), Field(32, 0x27, 7, 0, rw), Field(33, 0x28, 3, 0, rw),
    Field(34, 0x29, 5, 0, rw), Field(35, 0x2A, 7, 0, rw), Field(36, 0x2B, 1, 0, rw), Field(37, 0x2C, 7, 0, rw),
    Field(38, 0x2D, 1, 0, rw), Field(39, 0x2E, 7, 0, rw), Field(40, 0x2F, 3, 0, rw), Field(41, 0x30, 7, 0, rw),
    Field(42, 0x31, 3, 0, rw), Field(43, 0x32, 7, 0, rw), Field(44, 0x33, 1, 0, rw), Field(45, 0x34, 7, 0, rw),
    Field(46, 0x35, 1, 0, rw), Field(47, 0x36, 5, 0, rw), Field(48, 0x3D, 4, 0, rw), Field(49, 0x3E, 7, 0, rw),
    Field(50, 0x3F, 4, 0, rw), Field(51, 0x40, 5, 0, rw),
    FieldRun(52, 0x41, 6, 6, 0, rw),
    Field(58, 0x47, 5, 0, rw), Field(59, 0x48, 5, 0, rw), Field(60, 0x49, 3, 0, rw), Field(61, 0x4A, 3, 0, rw),
    Field(62, 0x4B, 6, 0, rw), Field(63, 0x4C, 7, 0, rw), Field(64, 0x4D, 7, 0, rw), Field(65, 0x4E, 6, 0, rw),
    Field(66, 0x4F, 7, 0, rw), Field(67, 0x50, 3, 0, rw), Field(68, 0x51, 6, 0, rw), Field(69, 0x52, 6, 0, rw),
    FieldRun(70, 0x53, 3, 7, 0, rw),
    Field(73, 0x56, 5, 0, rw), Field(74, 0x57, 5, 0, rw), Field(75, 0x58, 6, 0, rw), Field(76, 0x59, 6, 0, rw),
    Field(77, 0x5A, 2, 0, rw), Field(78, 0x5B, 3, 0, rw), Field(79, 0x5C, 7, 0, rw), Field(80, 0x5D, 3, 0, rw),
    Field(81, 0x5E, 5, 0, rw), Field(82, 0x5F, 5, 0, rw), Field(83, 0x60, 4, 0, rw), Field(84, 0x61, 7, 0, rw),
    Field(85, 0x62, 7, 0, rw), Field(86, 0x63, 6, 0, rw),
    FieldRun(87, 0x64, 3, 7, 0, rw),  // 88 white-balance switch
    Field(90, 0x67, 5, 0, rw),
    FieldRun(91, 0x68, 15, 7, 0, rw),
    Field(106, 0x77, 3, 0, rw), Field(107, 0x78, 0, 0, rw),
    FieldRun(108, 0x79, 20, 7, 0, rw),
    Field(128, 0x8D, 5, 0, rw),  // exposure switch
    FieldRun(129, 0x8E, 7, 7, 0, rw),
    Field(136, 0x95, 6, 0, rw), Field(137, 0x96, 7, 0, rw), Field(138, 0x97, 3, 0, rw),
    Field(139, 0x98, 7, 0, w), Field(140, 0x99, 4, 0, w),
    Field(141, 0x9A, 4, 0, rw), Field(142, 0x9B, 7, 0, rw), Field(143, 0x9C, 7, 0, rw), Field(144, 0x9D, 6, 0, rw),
    Field(145, 0x9E, 6, 0, rw), Field(146, 0x9F, 7, 0, rw), Field(147, 0xA0, 7, 0, rw), Field(148, 0xA1, 6, 0, rw),
    FieldRun(149, 0xA2, 3, 7, 0, rw),
    FieldRun(152, 0xA6, 4, 7, 0, r),
    Field(156, 0xAA, 6, 0, r), Field(157, 0xAB, 7, 0, r), Field(158, 0xAC, 2, 0, r),
    FieldRun(159, 0xAD, 8, 7, 0, r),
    Field(167, 0xB9, 1, 0, rw), Field(168, 0xBA, 3, 0, rw), Field(169, 0xBE, 6, 0, rw), Field(170, 0xBF, 0, 0, rw),
    Field(171, 0xC3, 3, 0, rw),
    FieldRun(172, 0xC4, 3, 7, 0, rw),
    Field(175, 0xC7, 6, 0, rw), Field(176, 0xC8, 5, 0, rw), Field(177, 0xC9, 6, 0, rw), Field(178, 0xCA, 5, 0, rw),
    Field(179, 0xCB, 7, 0, rw), Field(180, 0xCC, 3, 0, rw), Field(181, 0xCD, 7, 0, rw),
    Field(182, 0xCE, 7, 0, rw),  // clock multiplier code
    Field(183, 0xCF, 7, 0, rw), Field(184, 0xD0, 4, 0, rw),
    Field(185, 0xD1, 2, 0, rw),  // power mode
    Field(186, 0xD2, 0, 0, rw), Field(187, 0xD3, 6, 0, rw), Field(188, 0xD4, 7, 0, rw), Field(189, 0xD5, 6, 0, rw),
    FieldRun(190, 0xD6, 3, 7, 0, rw),
    Field(193, 0xD9, 5, 0, rw), Field(194, 0xDA, 7, 0, rw), Field(195, 0xDB, 7, 0, rw), Field(196, 0xDC, 1, 0, rw),
    Field(197, 0xDD, 7, 0, rw), Field(198, 0xDE, 1, 0, rw), Field(199, 0xDF, 7, 0, rw), Field(200, 0xE0, 1, 0, rw),
    Field(201, 0xE2, 5, 0, rw), Field(202, 0xE3, 4, 0, rw), Field(203, 0xE4, 5, 0, rw), Field(204, 0xE5, 7, 0, rw),
    FieldRun(205, 0xE7, 3, 7, 0, rw),
    Field(208, 0xEA, 0, 0, rw), Field(209, 0xEC, 0, 0, rw),
    FieldRun(210, 0xED, 3, 7, 0, rw),
    Field(213, 0xF0, 7, 0, w), Field(214, 0xF7, 0, 0, w),
};
// Fails the build when the rows do not add up to 215 fields within 256 registers.
static_assert(FieldTableRows(kFields, kFieldCount, kRegisterCount, 8) == kFieldCount,
              "IGT99268 field map: a bad or missing row");
const SensorClassInfo kInfo = {kFieldCount, kRegisterCount, kFields, sizeof kFields / sizeof kFields[0]};

// The bridge bring-up: its own six lists (the third also sets a 640 x 480 window at 0, 0 and the
// sensor-clock divider 1).
const FieldValue kBridge1[] = {{1, 1},  {2, kBridgeValueInterface}, {3, 0},  {6, 1},  {7, 0},
                               {8, 0, 3}, {11, kBridgeValueVariant}, {12, 0}, {13, 0}, {14, 1}};
// The bridge's I2C device field gets the chip's address.
const FieldValue kBridge2[] = {{20, 0}, {25, 1}, {kBridgeI2cDevice, kDeviceAddress}};
// Field 52 starts the sensor-clock divider at 1; SetUsableFrameRate later rewrites it with the
// divider it chooses.
const FieldValue kBridge3[] = {{47, 0},  {48, 0},  {50, 0x28}, {51, 0x1E}, {52, 1},    {53, 0},   {54, 1},
                               {56, 0},  {57, 1},  {58, 1},    {59, 0},    {61, 0},    {63, 0, 6}, {69, 0x1D},
                               {70, 0x10}};
const FieldValue kBridge4[] = {{176, 0}, {177, 0x40}, {178, 0x20}, {179, 0, 3}};
const FieldValue kBridge5[] = {{202, 0x60}, {203, 0}, {204, 0}};
const FieldValue kBridge6[] = {{15, 0}, {16, 0x1A}, {38, 3}, {39, 0, 4}};
// kBridgeBringUpLists entries, all six filled here.
const FieldValueList kBridgeLists[kBridgeBringUpLists] = {
    ListOf(kBridge1), ListOf(kBridge2),
    ListOf(kBridge3), ListOf(kBridge4),
    ListOf(kBridge5), ListOf(kBridge6),
};
// Passes no difference list (null, count 0), so the bridge settings come from the six lists and
// the chip's address.
const BridgeBringUp kBringUp = {nullptr, 0, kDeviceAddress, 0, nullptr, 0, kBridgeLists};

// After the bridge's power lines: reset and restart pulses, power mode 7 and the clock set-up.
constexpr SequenceStep kPowerOn[] = {
    Write(0, 0),     Delay(1),       Write(0, 1),  Write(3, 0),  Delay(1),    Write(3, 1),  Write(185, 7),
    Write(6, 0x63),  Write(7, 0),    Write(8, 4),  Write(10, 2), Write(11, 0), Write(12, 1),
    Write(182, 0xA5),
};
// Fails the build if power-on names a field outside the 215.
static_assert(SequenceFits(kPowerOn, kFieldCount), "IGT99268 power-on names a field outside the map");

// 120 single writes; field 89 twice, and the last seven pulse field 3 around the multiplier code.
constexpr SequenceStep kInitFields[] = {
    Write(17, 0),     Write(18, 0xB0),  Write(25, 0x19),  Write(26, 0x30),  Write(29, 0),     Write(30, 0x87),
    Write(34, 3),     Write(35, 0x3D),  Write(36, 0),     Write(37, 0xBF),  Write(38, 2),     Write(39, 0x14),
    Write(40, 0),     Write(41, 0xFA),  Write(42, 1),     Write(43, 0x31),  Write(44, 0),     Write(45, 0xFF),
    Write(46, 2),     Write(47, 0x22),  Write(48, 0x1B),  Write(49, 0xC3),  Write(50, 1),     Write(51, 4),
    Write(52, 0x16),  Write(53, 0x1E),  Write(54, 0x32),  Write(55, 0x7F),  Write(56, 0x52),  Write(58, 4),
    Write(59, 4),     Write(60, 7),     Write(61, 4),     Write(62, 0x3F),  Write(63, 0xA4),  Write(64, 0x85),
    Write(65, 0x1B),  Write(66, 0x20),  Write(67, 0x0F),  Write(68, 0x14),  Write(69, 0x2F),  Write(70, 0x46),
    Write(71, 0xB4),  Write(72, 0xD7),  Write(73, 0x1B),  Write(74, 0x22),  Write(75, 0x22),  Write(76, 0x24),
    Write(77, 5),     Write(87, 0x50),  Write(88, 0x8D),  Write(89, 0),     Write(89, 2),     Write(91, 1),
    Write(92, 0xAA),  Write(93, 0x80),  Write(94, 0x80),  Write(95, 0x40),  Write(96, 0x40),  Write(97, 0x40),
    Write(98, 0x40),  Write(99, 0x40),  Write(100, 0x40), Write(101, 8),    Write(102, 5),    Write(103, 0xB8),
    Write(104, 0x0B), Write(105, 0),    Write(107, 1),    Write(110, 2),    Write(115, 0x8C), Write(116, 0xC1),
    Write(117, 0x86), Write(118, 0x8A), Write(123, 0),    Write(129, 0x3C), Write(130, 0xDA), Write(131, 0xB4),
    Write(132, 0x76), Write(133, 0x6B), Write(134, 0xA7), Write(135, 0x4D), Write(136, 0x36), Write(141, 0),
    Write(144, 0x5D), Write(145, 0x4B), Write(171, 4),    Write(172, 0x44), Write(173, 0x81), Write(174, 0x81),
    Write(175, 0x13), Write(176, 1),    Write(177, 0x7E), Write(178, 0x0A), Write(179, 0x1A), Write(180, 5),
    Write(183, 0x81), Write(184, 0xFE), Write(188, 0x4C), Write(190, 0xFB), Write(191, 0x86), Write(195, 0),
    Write(196, 3),    Write(197, 0x27), Write(199, 0x0E), Write(200, 0),    Write(201, 0x39), Write(204, 0xBE),
    Write(206, 0),    Write(207, 0),    Write(212, 0x24), Write(213, 4),    Write(214, 0),    Write(169, 9),
    Write(3, 0),      Write(182, 0xA4), Write(3, 1),      Write(4, 1),      Write(170, 1),    Write(168, 0x0E),
};
// 120 writes in total, with field 89 written first 0 and then 2.
static_assert(sizeof kInitFields / sizeof kInitFields[0] == 120, "IGT99268 initialisation: 120 writes");
static_assert(SequenceFits(kInitFields, kFieldCount), "IGT99268 initialisation names a field outside the map");

// The 48 MHz bridge clock that every candidate pixel clock divides down from.
constexpr ULONG kBridgeClockHz = 48000000;
constexpr ULONG kShortestFrameClocks = 769 * 513;
// Tried in this order for each divider. Because the comparison is strict, the first pair found
// keeps a clock that later pairs equal: divider 2 x 1, 4 x 2 and 8 x 4 all give 24 MHz.
constexpr ULONG kMultipliers[3] = {4, 2, 1};

// The bridge's 7-bit channel-gain code of a gain: (gain - 0.5) x 64, held to what the field
// takes (0.5 to 2.484) so a request outside it does not wrap round to another gain.
USHORT ChannelCode(double gain) {
  // Example: 1.0 gives 32 and 1.25 gives 48; 0.3 goes negative and is held at 0, while 3.0 gives
  // 160 and is held at 127.
  const LONG code = TruncToInt32((gain - 0.5) * 64);
  return static_cast<USHORT>(code < 0 ? 0 : (code > 127 ? 127 : code));
}
}  // namespace

Igt99268Sensor::Igt99268Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorClass(kInfo, bridge, eeprom) {
  // Runs once the base holds kInfo.
  RebuildShadow();
}

bool Igt99268Sensor::InitBridge() { return InitBridgeFromTemplate(kBringUp); }

bool Igt99268Sensor::PowerOn() {
  // A failed standard power-on returns false before any chip write.
  if (!StandardPowerOn()) return false;
  // Pulses fields 0 and 3 low then high with Delay(1) between, sets power mode 7 and the clock
  // fields, and leaves multiplier code 0xA5 (multiplier 2) until a rate is set.
  RunSequence(kPowerOn, sizeof kPowerOn / sizeof kPowerOn[0], 0);
  return true;
}

bool Igt99268Sensor::PowerOff() {
  // Power mode 1 goes to the chip before the standard power-off; only the power-off's result is
  // returned.
  WriteField(kPowerModeField, 1, 0);
  return StandardPowerOff();
}

bool Igt99268Sensor::InitSensor() {
  // Always reports success; RunSequence's outcome is not examined.
  WriteInitFields();
  return true;
}

// Ends by pulsing field 3 around multiplier code 0xA4, so after initialisation the chip runs with
// multiplier 1 until SetUsableFrameRate writes its own code.
void Igt99268Sensor::WriteInitFields() { RunSequence(kInitFields, sizeof kInitFields / sizeof kInitFields[0], 0); }

bool Igt99268Sensor::Probe() {
  // Field 1 must read 6 and field 2 must read 5.
  static constexpr SensorIdField kIds[] = {{1, 6, 6}, {2, 5, 5}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

// The window always starts at column 1, row 1.
bool Igt99268Sensor::SetWindow(int width, int height, int, int, int flag, int scaleMode) {
  // The caller's xStart and yStart are dropped; the bridge always gets 1 and 0.
  return SetBridgeWindow(width, height, 1, 0, flag, scaleMode);
}

bool Igt99268Sensor::SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin,
                                        double blueMax, double blueMin) {
  // Ordered as the parameters; StoreColorGainLimits holds them to 0.5 to 3.96.
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(*this, limits, 0.5, 3.96, false);
}

bool Igt99268Sensor::SetColorGains(double red, double green, double blue, ULONG) {
  // The colour codes go to the bridge's gain fields, not to the chip; writeMode is ignored, and
  // the result is true whatever the bridge write returns.
  const FieldValue codes[] = {
      {kBridgeRedGain, ChannelCode(red)}, {kBridgeGreenGain, ChannelCode(green)}, {kBridgeBlueGain, ChannelCode(blue)}};
  ApplyBridgeSequence(codes, 3);
  return true;
}

double Igt99268Sensor::SetUsableFrameRate(double x) {
  // The requested rate is capped at 29.5 fps.
  if (x > 29.5) x = 29.5;
  // Clocks that one second of shortest frames needs: 15 fps gives 5917455.
  const LONG need = TruncToInt32(x * kShortestFrameClocks);
  // Held to 12000000, then multiplied by 4 to compare with undivided candidates. Since the pixel
  // clock is the candidate / 4, the test clocks < m means the pixel clock exceeds the need.
  const ULONG clocks = (need < 12000000 ? static_cast<ULONG>(need) : 12000000u) * 4;
  // The slowest clock above the need: bridge divider 1 to 10 times the multiplier 4, 2 or 1;
  // the first pair found wins among equal clocks.
  ULONG best = kBridgeClockHz, divider = 1, multiplier = 1;
  // Trace for 15 fps (clocks 23669820): divider 2 with multiplier 1 gives 24000000, which lies
  // above clocks and below 48 MHz. No later pair is lower and still above clocks, so the pixel
  // clock is 6000000.
  for (ULONG i = 1; i <= 10; ++i) {
    for (ULONG l : kMultipliers) {
      const ULONG m = kBridgeClockHz / i * l;
      if (clocks < m && m < best) multiplier = l, divider = i, best = m;
    }
  }
  // With no candidate between the need and 48 MHz, divider 1 and multiplier 1 remain. At 29.5 fps
  // clocks is 46550644, above the largest lower candidate 38400000, so the pixel clock is
  // 12000000.
  const ULONG pclk = kBridgeClockHz / divider * multiplier / 4;
  BridgeChip* bridge = Bridge();
  // Puts the bridge on its 48 MHz clock and field 52 on the chosen divider.
  bridge->WriteField(kBridgeClock48MHz, 1);
  bridge->WriteField(52, divider);
  WriteField(kMultiplierField, multiplier == 1 ? 0xA4 : (multiplier == 2 ? 0xA5 : 0xA7), 0);
  // Clocks per frame at the requested rate: 6000000 / 15 = 400000.
  const ULONG q = static_cast<ULONG>(TruncToInt32(pclk / x));
  // Line length from the shortest frame: 400000 / 513 = 779, inside 769 to 1024.
  ULONG line = q / 513;
  line = line < 769 ? 769 : (line > 1024 ? 1024 : line);
  // Frame from that line: 400000 / 779 = 513, inside 513 to 4096.
  ULONG frame = q / line;
  frame = frame < 513 ? 513 : (frame > 4096 ? 4096 : frame);
  lineLength = static_cast<int>(line);
  frameLines = static_cast<int>(frame);
  // timingValue follows the frame length that is written.
  timingValue = frameLines;
  WriteField(13, (line - 1) & 0xFF, 0);
  WriteField(14, ((line - 1) >> 8) & 3, 0);
  WriteField(15, (frame - 1) & 0xFF, 0);
  WriteField(16, ((frame - 1) >> 8) & 0x0F, 0);
  // The rate the written lengths give: 6000000 / (779 x 513) = 15.01. For 29.5 requested, 12000000
  // / (792 x 513) = 29.53.
  return static_cast<double>(pclk) / (line * frame);
}
