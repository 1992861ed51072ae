// The sensor's defective pixels as the serial EEPROM lists them (whole-sensor coordinates).
#pragma once
#include "os/os.h"

constexpr int kMaxDefectPixels = 127;

struct DefectPixelList {
  int count;       // 0 to 127
  USHORT x[128];   // column of entry i, valid for i below count
  USHORT y[128];   // row
};
