// OV7660 sensor class: power-on with the variant test, initialisation batches, window and flip,
// and the frame rate snapped to the rates the chip supports.
#include "sensors/ov7660.h"
#include "sensors/ov7670_map.h"
#include "control/delay.h"

namespace {
// The first 176 fields of the OV7670 map, over registers 0x00 to 0xA5; the map's last row,
// registers 0xA6 to 0xC9, is left out.
constexpr ULONG kFieldCount = 176;
constexpr ULONG kRegisterCount = 166;
constexpr ULONG kVariantRegister = 0x29;
constexpr USHORT kPlainVariant = 0x10;
constexpr int kVariantPolls = 10;
constexpr int kIdentityPolls = 20;
constexpr USHORT kIdentity = 0x76;

// Only the first kOv7660FieldSpecCount rows are counted, so a change to the shared map's early
// rows that breaks this 176-field layout fails the build here.
static_assert(FieldTableRows(kOv7670Fields, kOv7660FieldSpecCount, kFieldCount, kRegisterCount, 8) ==
                  kFieldCount,
              "OV7660 field map: a bad or missing row");
const SensorClassInfo kOv7660Info = {kFieldCount, kRegisterCount, kOv7670Fields, kOv7660FieldSpecCount};

// The initialisation batches before and after the one that carries the variant's register 0x3A.
constexpr SequenceStep kInitBefore[] = {
    Batch(0, 0x01), Batch(1, 0x74), Batch(2, 0x92), Batch(3, 0x00), Batch(4, 0x00), Batch(5, 0x00), Batch(6, 0x00),
    Batch(8, 0x7D), Batch(9, 0x62), Batch(10, 0x00), Batch(11, 0x83), Batch(12, 0x01), EndBatch(),
    Batch(15, 0x00), Batch(16, 0x08), Batch(17, 0x04), Batch(18, 0x6F), Batch(19, 0x7F), Batch(20, 0x40),
    Batch(21, 0x05), Batch(22, 0xF8), Batch(23, 0x2C), Batch(24, 0x00), Batch(25, 0x02), EndBatch(),
    Batch(26, 0x10), Batch(27, 0x60), Batch(28, 0x02), Batch(29, 0x7B), Batch(30, 0x02), EndBatch(),
    Batch(33, 0), Batch(34, 0), Batch(35, 0), Batch(36, 0x01), Batch(37, 0x0E), EndBatch(),
    Batch(38, 0x07, 4), Batch(42, 0x68), Batch(43, 0x58), Batch(44, 0xD4), Batch(45, 0x80), Batch(46, 0x80),
    Batch(47, 0x30), Batch(48, 0), Batch(49, 0), Batch(50, 0), Batch(51, 0x00), Batch(52, 0x80), Batch(53, 0x00),
    Batch(54, 0x00), Batch(55, 0x62), Batch(56, 0x08), Batch(57, 0x30), Batch(58, 0x02), Batch(59, 0x06),
    Batch(60, 0x04), EndBatch(),
};
// Fields 61 to 76 (registers 0x33 to 0x42) without field 68, register 0x3A, which InitSensor
// appends from the variant so that one write list carries the whole batch.
const FieldValue kInitVariantBatch[] = {
    {61, 0x00}, {62, 0x07}, {63, 0x84}, {64, 0x00}, {65, 0x0C}, {66, 0x02}, {67, 0x43}, {69, 0x02},
    {70, 0x6C}, {71, 0x99}, {72, 0x0E}, {73, 0x41}, {74, 0xC1}, {75, 0x22}, {76, 0x08},
};
constexpr SequenceStep kInitAfter[] = {
    Batch(77, 0xF0), Batch(78, 0x10), Batch(79, 0x78), Batch(80, 0xA8), Batch(81, 0x60), Batch(82, 0x80),
    Batch(83, 0x00, 6), EndBatch(),
    Batch(89, 0x46), Batch(90, 0x36), Batch(91, 0x0F), Batch(92, 0x17), Batch(93, 0x7F), Batch(94, 0x96),
    Batch(95, 0x40, 3), Batch(98, 0x0F), EndBatch(),
    Batch(99, 0xBA), Batch(100, 0x9A), Batch(101, 0x22), Batch(102, 0xB9), Batch(103, 0x9B), Batch(104, 0x10),
    Batch(105, 0xF0), Batch(106, 0x05), Batch(107, 0x60), EndBatch(),
    Batch(108, 0x00), Batch(109, 0x00), Batch(110, 0x50), Batch(111, 0x30), Batch(112, 0x00), EndBatch(),
    Batch(113, 0x80), Batch(114, 0x7A), Batch(115, 0x90), Batch(116, 0x80), Batch(117, 0x0A), EndBatch(),
    Batch(118, 0x30), Batch(119, 0x48), Batch(120, 0x80), Batch(121, 0x74), Batch(122, 0x64), Batch(123, 0x60),
    Batch(124, 0x5C), Batch(125, 0x58), Batch(126, 0x54), Batch(127, 0x4C), Batch(128, 0x40), Batch(129, 0x38),
    Batch(130, 0x34), Batch(131, 0x30), Batch(132, 0x2F), Batch(133, 0x2B), EndBatch(),
    Batch(134, 0x03), Batch(135, 0x07), Batch(136, 0x17), Batch(137, 0x34), Batch(138, 0x41), Batch(139, 0x4D),
    Batch(140, 0x58), Batch(141, 0x63), Batch(142, 0x6E), Batch(143, 0x77), Batch(144, 0x87), Batch(145, 0x95),
    Batch(146, 0xAF), Batch(147, 0xC7), Batch(148, 0xDF), EndBatch(),
    Batch(149, 0x99), Batch(150, 0x99), Batch(151, 0xCF), EndBatch(),
    Batch(156, 0x00), Batch(157, 0x00), EndBatch(),
};
static_assert(SequenceFits(kInitBefore, kFieldCount) && SequenceFits(kInitAfter, kFieldCount),
              "OV7660 initialisation names a field outside the map");

// The register 0x3A value of each variant; SetWindow writes it again once it finds the chip is the
// plain one.
USHORT VariantValue(bool alt) { return alt ? 0x08 : 0x00; }
}  // namespace

Ov7660Sensor::Ov7660Sensor(BridgeChip* bridge, SerialEeprom* eeprom) : Ov7670Sensor(kOv7660Info, bridge, eeprom) {}

// Resets through field 21 (register 0x12), waits 50 ms, then reads 0x29 up to ten times: the first
// 0x10 marks the plain variant and ends the loop, and if no read gives 0x10 the alternative
// variant stands. A failed read or failed write of field 21 ends power-on with false; the result
// of the field 22 write is not checked.
bool Ov7660Sensor::PowerOn() {
  if (!StandardPowerOn() || !WriteField(21, 0x80, 0)) return false;
  DelayMs(50);
  for (int poll = 0; poll < kVariantPolls; ++poll) {
    USHORT value = 0;
    if (!ReadRegisters(kVariantRegister, &value, 1, true)) return false;
    altVariant = value != kPlainVariant;
    if (!altVariant) break;
  }
  if (!WriteField(21, 0x05, 0)) return false;
  WriteField(22, 0xB8, 0);
  return true;
}

// Three stages in order: the batches before, the variant batch as one list, then the batches
// after; the result is true whatever the writes did.
bool Ov7660Sensor::InitSensor() {
  RunSequence(kInitBefore, sizeof kInitBefore / sizeof kInitBefore[0], 0);
  RegisterWriteList& batch = ScratchList();
  batch.Add(kInitVariantBatch, sizeof kInitVariantBatch / sizeof kInitVariantBatch[0]);
  batch.Add(68, VariantValue(altVariant));
  WriteFields(batch, 0);
  RunSequence(kInitAfter, sizeof kInitAfter / sizeof kInitAfter[0], 0);
  return true;
}

// The OV7670 class's identity fields, except that field 14 (register 0x0B) carries 0x60 where that
// class gives 0x72 and 0x73.
bool Ov7660Sensor::Probe() {
  static constexpr SensorIdField kIds[] = {{13, kIdentity, kIdentity}, {14, 0x60, 0x60}, {31, 0x7F, 0x7F}, {32, 0xA2, 0xA2}};
  return ProbeIdFields(kIds, sizeof(kIds) / sizeof(kIds[0]));
}

bool Ov7660Sensor::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  // Only for the alternative variant: up to 20 reads of the product id in field 13, and the first
  // read that is not 0x76 switches to the plain variant. Register 0x3A is then rewritten to match.
  // This runs before the flag check, so it happens even when the window is refused.
  if (altVariant) {
    for (int poll = 0; poll < kIdentityPolls; ++poll) {
      USHORT id = 0;
      ReadField(13, id, true);
      if (id != kIdentity) {
        altVariant = false;
        break;
      }
    }
    WriteField(68, VariantValue(altVariant), 0);
  }
  if (width > 640) width = 640;
  if (height > 480) height = 480;
  if (flag != 0) return false;
  // The plain variant's window starts one column later than the alternative's; both start one row
  // in.
  return Bridge()->SetCaptureWindow(width, height, xStart + (altVariant ? 0 : 1), yStart + 1, scaleMode);
}

// Sets field 35 (register 0x1E bit 4) and fields 5 and 4 (register 0x03 bits 1:0 and 3:2) to the
// same 0 or 1. Unlike the OV7670 class, the bridge's row origin is left where it is.
bool Ov7660Sensor::SetFlip(bool on) {
  flip = on;
  const ULONG f = on ? 1 : 0;
  WriteField(35, f, 0);
  WriteField(5, f, 0);
  WriteField(4, f, 0);
  return true;
}

// The request is snapped first, and anything below 6 is raised to 6: 22 is planned as 20, and 3 as
// 6.
double Ov7660Sensor::SetUsableFrameRate(double fps) {
  return Ov7670Sensor::SetUsableFrameRate(SnapFrameRate(fps, true));
}
