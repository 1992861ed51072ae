// The serial EEPROM on the bridge's I2C bus (devices 0x50 to 0x52): 524 bytes as a field map,
// read through the bridge's I2C master, holding the sensor's defect-pixel list.
#pragma once
#include "os/os.h"
#include "control/bridge_chip.h"
#include "control/defect_pixel_list.h"
#include "control/register_field.h"

constexpr ULONG kEepromFieldCount = 525;
constexpr ULONG kEepromByteCount = 524;
constexpr UCHAR kEepromDevice = 0x50;

class SerialEeprom : public PoolObject {
 public:
  explicit SerialEeprom(BridgeChip* bridge);
  ~SerialEeprom() {}

  bool ReadBytes(ULONG first, USHORT* values, ULONG count, bool fromDevice);
  bool WriteBytes(ULONG first, const USHORT* values, ULONG count);
  void GetDefectList(int* count, const USHORT** x, const USHORT** y) const;
  const DefectPixelList& DefectList() const { return defects_; }
  // Reads the signature and the defect list when the bridge's EEPROM flag is set.
  void Load();

 private:
  bool ReadByte(ULONG address, USHORT* value) { return ReadBytes(address, value, 1, true); }

  BridgeChip* bridge_;
  FieldMap map_;
  RegisterField rows_[kEepromFieldCount];
  USHORT shadow_[kEepromByteCount];
  USHORT readBuffer_[kEepromByteCount + 4];
  DefectPixelList defects_;
};
