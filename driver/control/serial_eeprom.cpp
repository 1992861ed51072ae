// Serial EEPROM: byte transfers over the bridge's I2C master and the defect-list load.
#include "control/serial_eeprom.h"

namespace {
constexpr FieldAccess rw = FieldReadWrite;

// Bytes 0-8 whole, byte 9 as bit 0 and bits 7:1 (the record count), then bytes 10-523.
const FieldSpec kEepromFieldSpecs[] = {
    FieldRun(0, 0, 9, 7, 0, rw),
    Field(9, 9, 0, 0, rw),
    Field(10, 9, 7, 1, rw),
    FieldRun(11, 10, 514, 7, 0, rw),
};

constexpr UCHAR kSignature[4] = {0x01, 0x12, 0x23, 0x34};
constexpr ULONG kCountField = 10;
constexpr ULONG kCountByte = 9;
constexpr ULONG kFirstRecord = 12;
constexpr ULONG kChunk = 5;
constexpr ULONG kPage = 256;  // one device address per 256 bytes
}  // namespace

SerialEeprom::SerialEeprom(BridgeChip* bridge) : bridge_(bridge) {
  map_.Attach(rows_, kEepromFieldCount, shadow_, kEepromByteCount);
  RtlZeroMemory(readBuffer_, sizeof readBuffer_);
  map_.Define(kEepromFieldSpecs, sizeof kEepromFieldSpecs / sizeof kEepromFieldSpecs[0]);
  RtlZeroMemory(&defects_, sizeof defects_);
}

// Groups of four data bytes behind the low address byte; the high address bits select the device.
bool SerialEeprom::WriteBytes(ULONG first, const USHORT* values, ULONG count) {
  if (first + count > kEepromByteCount) return false;
  map_.ComposeRange(first, count, values);
  ULONG done = 0;
  do {
    const ULONG address = first + done;
    const ULONG n = count - done < 4 ? count - done : 4;
    I2cCommand command = {};
    command.read = false;
    command.byteCount = static_cast<UCHAR>(n + 1);
    command.data[0] = static_cast<UCHAR>(address & 0xFF);
    for (ULONG i = 0; i < n; ++i) command.data[1 + i] = static_cast<UCHAR>(values[done + i]);
    command.device = static_cast<int>(kEepromDevice + (address >> 8));
    if (!bridge_->RunI2cCommand(command)) return false;
    done += n;
  } while (done < count);
  return true;
}

// Chunks of five bytes (never across a device page): address phase, read phase, then the five
// data registers, where the bridge leaves the m bytes read in the last m.
bool SerialEeprom::ReadBytes(ULONG first, USHORT* values, ULONG count, bool fromDevice) {
  if (first + count > kEepromByteCount) return false;
  if (fromDevice) {
    bridge_->LockI2c();
    bool ok = true;
    for (ULONG done = 0; ok && done < count;) {
      const ULONG address = first + done;
      ULONG m = count - done < kChunk ? count - done : kChunk;
      const ULONG pageLeft = kPage - (address % kPage);
      if (m > pageLeft) m = pageLeft;
      I2cCommand read = {};
      read.read = true;
      read.byteCount = static_cast<UCHAR>(m);
      USHORT data[kChunk];
      ok = WriteBytes(address, nullptr, 0) && bridge_->RunI2cCommand(read) &&
           bridge_->ReadRegisters(kBridgeI2cDataRegister, data, kChunk, true);
      if (ok) {
        for (ULONG i = 0; i < m; ++i) readBuffer_[done + i] = data[kChunk - m + i];
      }
      done += m;
    }
    bridge_->UnlockI2c();
    if (!ok) return false;
    map_.Refresh(first, count, readBuffer_);
  }
  if (values != nullptr) {
    for (ULONG i = 0; i < count; ++i) values[i] = shadow_[first + i];
  }
  return true;
}

void SerialEeprom::GetDefectList(int* count, const USHORT** x, const USHORT** y) const {
  if (count != nullptr) *count = defects_.count;
  if (x != nullptr) *x = defects_.x;
  if (y != nullptr) *y = defects_.y;
}

// A record that cannot be read ends the list there: stale shadow bytes are never taken as pixels.
void SerialEeprom::Load() {
  if (!bridge_->EepromEnabled()) return;
  bridge_->LockI2c();  // the device address stays changed until the end
  // The address the bridge holds; a failed read keeps the cached one, so the address restored
  // at the end is never one the bridge did not have.
  USHORT keptDevice = bridge_->CachedField(kBridgeI2cDevice);
  USHORT readDevice = 0;
  if (bridge_->ReadField(kBridgeI2cDevice, &readDevice, true)) keptDevice = readDevice;
  bridge_->WriteField(kBridgeI2cDevice, kEepromDevice);

  bool signatureOk = true;
  for (ULONG i = 0; i < 8; ++i) {
    USHORT b = 0;
    const bool read = ReadByte(i, &b);
    if (i < 4 && (!read || b != kSignature[i])) signatureOk = false;
  }
  int count = 0;
  USHORT countByte = 0;
  if (signatureOk && ReadByte(kCountByte, &countByte)) count = map_.Value(kCountField);
  int loaded = 0;
  for (; loaded < count; ++loaded) {
    USHORT record[4];
    if (!ReadBytes(kFirstRecord + 4 * loaded, record, 4, true)) break;
    defects_.x[loaded] = static_cast<USHORT>(record[0] + 256 * record[1]);
    defects_.y[loaded] = static_cast<USHORT>(record[2] + 256 * record[3]);
  }
  defects_.count = loaded;

  bridge_->WriteField(kBridgeI2cDevice, keptDevice);
  bridge_->UnlockI2c();
}
