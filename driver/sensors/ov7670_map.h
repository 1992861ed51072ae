// The OV7670 field map. Its first rows, to register 0xA5, are the whole OV7660 map.
#pragma once
#include "control/register_field.h"

namespace ov7670map {
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;
}  // namespace ov7670map

inline constexpr FieldSpec kOv7670Fields[] = {
    FieldRun(0, 0x00, 3, 7, 0, ov7670map::rw),  // 1 blue gain, 2 red gain
    Field(3, 0x03, 7, 4, ov7670map::rw), Field(4, 0x03, 3, 2, ov7670map::rw), Field(5, 0x03, 1, 0, ov7670map::rw),
    Field(6, 0x04, 7, 2, ov7670map::rw), Field(7, 0x04, 1, 0, ov7670map::rw),  // 7 exposure bits 1:0
    FieldRun(8, 0x05, 2, 7, 0, ov7670map::r),
    Field(10, 0x07, 5, 0, ov7670map::rw),
    Field(11, 0x08, 7, 0, ov7670map::r),
    Field(12, 0x09, 7, 0, ov7670map::rw),
    FieldRun(13, 0x0A, 2, 7, 0, ov7670map::r),    // product id, version
    FieldRun(15, 0x0C, 18, 7, 0, ov7670map::rw),  // 19 exposure bits 9:2, 20 clock, 21 common control
    Field(33, 0x1E, 7, 7, ov7670map::rw), Field(34, 0x1E, 5, 5, ov7670map::rw),  // 34 mirror
    Field(35, 0x1E, 4, 4, ov7670map::rw), Field(36, 0x1E, 3, 0, ov7670map::rw),  // 35 flip
    FieldRun(37, 0x1F, 11, 7, 0, ov7670map::rw),
    Field(48, 0x2A, 6, 4, ov7670map::rw),  // dummy pixels bits 10:8
    Field(49, 0x2A, 3, 2, ov7670map::rw), Field(50, 0x2A, 1, 0, ov7670map::rw),
    FieldRun(51, 0x2B, 4, 7, 0, ov7670map::rw),  // 51 dummy pixels bits 7:0, 53 54 extra lines
    Field(55, 0x2F, 7, 0, ov7670map::r),
    FieldRun(56, 0x30, 2, 7, 0, ov7670map::rw),
    Field(58, 0x32, 7, 6, ov7670map::rw), Field(59, 0x32, 5, 3, ov7670map::rw), Field(60, 0x32, 2, 0, ov7670map::rw),
    FieldRun(61, 0x33, 4, 7, 0, ov7670map::rw),
    Field(65, 0x37, 3, 0, ov7670map::rw),
    FieldRun(66, 0x38, 110, 7, 0, ov7670map::rw),  // to 0xA5; 156 157 dummy lines
    FieldRun(176, 0xA6, 36, 7, 0, ov7670map::rw),  // to 0xC9
};

// The OV7660 map: every line of the table but the last.
inline constexpr unsigned long kOv7660FieldSpecCount = sizeof kOv7670Fields / sizeof kOv7670Fields[0] - 1;
