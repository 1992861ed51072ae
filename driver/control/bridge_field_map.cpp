// The bridge chip's field map: register, then each field's index, bits [high:low] and access.
// Every default is 0. Registers without a row are sent as 0 inside range writes.
#include "control/bridge_chip.h"

namespace {
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess w = FieldWriteOnly;
constexpr FieldAccess rw = FieldReadWrite;
}  // namespace

const USHORT kPacketSizeTable[kPacketSizeCount] = {1023, 128, 256, 384, 512, 680, 800, 900, 1023};

// Line 0 is register 0x01 bit 3 with the read-only chip id as its enable; lines 1 to 3 are
// register 0x02 bits 0 to 2 with their enables in bits 4 to 6.
const AuxLedLine kAuxLedLines[kAuxLedLineCount] = {{4, 0}, {9, 12}, {10, 13}, {11, 14}};

const AuxLedLine* FindAuxLedLine(ULONG index) { return index < kAuxLedLineCount ? &kAuxLedLines[index] : nullptr; }

const FieldSpec kBridgeFieldSpecs[] = {
    Field(0, 0x00, 7, 0, r),  // chip id
    Field(1, 0x01, 0, 0, rw), Field(2, 0x01, 1, 1, rw), Field(3, 0x01, 2, 2, rw),  // 3 capture enable
    Field(4, 0x01, 3, 3, rw), Field(5, 0x01, 4, 4, r), Field(6, 0x01, 5, 5, rw),
    Field(7, 0x01, 6, 6, rw),  // sensor clock 48 MHz select
    Field(8, 0x01, 7, 7, rw),
    Field(9, 0x02, 0, 0, rw), Field(10, 0x02, 1, 1, rw), Field(11, 0x02, 2, 2, rw),
    Field(12, 0x02, 4, 4, rw), Field(13, 0x02, 5, 5, rw), Field(14, 0x02, 6, 6, rw),
    Field(15, 0x03, 5, 0, rw),
    Field(16, 0x04, 5, 0, rw),
    Field(17, 0x05, 6, 0, rw),  // red channel gain
    Field(18, 0x06, 6, 0, rw),  // blue channel gain
    Field(19, 0x07, 6, 0, rw),  // green channel gain
    Field(20, 0x08, 0, 0, rw), Field(21, 0x08, 1, 1, rw),  // 21 I2C direction, 1 read
    Field(22, 0x08, 2, 2, r),                              // I2C ready
    Field(23, 0x08, 3, 3, r), Field(24, 0x08, 6, 4, rw),   // 24 I2C byte count
    Field(25, 0x08, 7, 7, rw),
    Field(26, 0x09, 6, 0, rw),               // I2C device address
    FieldRun(27, 0x0A, 5, 7, 0, rw),         // I2C data; 27 carries a write's register address
    Field(32, 0x0F, 0, 0, w), Field(33, 0x0F, 1, 1, w), Field(34, 0x0F, 2, 2, w),
    Field(35, 0x0F, 3, 3, w),                // I2C mode bits
    Field(36, 0x0F, 4, 4, w),                // I2C go
    Field(37, 0x0F, 7, 7, r),
    Field(38, 0x10, 2, 0, rw), Field(39, 0x10, 4, 4, rw), Field(40, 0x10, 5, 5, rw), Field(41, 0x10, 6, 6, rw),
    Field(42, 0x11, 0, 0, rw), Field(43, 0x11, 1, 1, r), Field(44, 0x11, 2, 2, r), Field(45, 0x11, 3, 3, r),
    Field(46, 0x11, 6, 4, r),
    Field(47, 0x12, 7, 0, rw),  // window x start
    Field(48, 0x13, 7, 0, rw),  // window y start
    Field(49, 0x14, 7, 0, rw),
    Field(50, 0x15, 5, 0, rw),  // window width / 16
    Field(51, 0x16, 4, 0, rw),  // window height / 16
    Field(52, 0x17, 4, 0, rw),  // sensor clock divider
    Field(53, 0x17, 5, 5, rw), Field(54, 0x17, 6, 6, rw),
    Field(55, 0x17, 7, 7, rw),  // EEPROM enable
    Field(56, 0x18, 0, 0, rw), Field(57, 0x18, 1, 1, rw), Field(58, 0x18, 2, 2, rw), Field(59, 0x18, 3, 3, rw),
    Field(60, 0x18, 5, 4, rw),  // scale mode
    Field(61, 0x18, 6, 6, rw),  // quantisation bank
    Field(62, 0x18, 7, 7, rw),  // uncompressed output
    Field(63, 0x19, 0, 0, rw), Field(64, 0x19, 1, 1, rw), Field(65, 0x19, 2, 2, rw),
    Field(66, 0x19, 3, 3, rw), Field(67, 0x19, 4, 4, rw), Field(68, 0x19, 5, 5, rw),
    Field(69, 0x1A, 5, 0, rw),
    Field(70, 0x1B, 4, 0, rw),
    FieldRun(71, 0x20, 17, 7, 0, rw),  // gamma curve
    Field(88, 0x3F, 7, 0, rw),
    FieldRun(89, 0x40, 32, 7, 0, rw, 2, 2),  // defect-pixel entries, low bytes
    FieldRun(90, 0x41, 32, 2, 0, rw, 2, 2),  // and high bits
    FieldRun(153, 0x84, 9, 7, 0, rw, 2, 2),  // colour matrix, low bytes
    FieldRun(154, 0x85, 9, 3, 0, rw, 2, 2),  // and high bits
    FieldRun(171, 0x96, 3, 5, 0, rw),        // colour offsets
    Field(174, 0x99, 7, 0, rw),              // sharpness
    Field(175, 0x9A, 4, 0, rw), Field(176, 0x9A, 5, 5, rw),
    FieldRun(177, 0x9B, 5, 7, 0, rw),
    FieldRun(182, 0xC0, 4, 5, 0, rw),
    Field(186, 0xC4, 4, 0, rw), Field(187, 0xC5, 5, 0, rw),
    Field(188, 0xC6, 6, 0, rw), Field(189, 0xC7, 5, 0, rw), Field(190, 0xC8, 6, 0, rw),
    Field(191, 0xC9, 5, 0, rw),              // statistics window
    FieldRun(192, 0xCA, 8, 7, 0, rw),
    FieldRun(200, 0xD2, 5, 6, 0, rw),
    Field(205, 0xF1, 0, 0, w),               // power saving
    FieldRun(206, 0x100, 64, 7, 0, rw),      // luma quantisation table
    FieldRun(270, 0x140, 64, 7, 0, rw),      // chroma quantisation table
};

const ULONG kBridgeFieldSpecCount = sizeof(kBridgeFieldSpecs) / sizeof(kBridgeFieldSpecs[0]);
