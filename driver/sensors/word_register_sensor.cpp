// 16-bit register transfers over the bridge's I2C master.
#include "sensors/word_register_sensor.h"

namespace {
constexpr ULONG kDataRegisters = 5;  // bridge registers of bridge fields 27 to 31

UCHAR HighByte(USHORT v) { return static_cast<UCHAR>(v >> 8); }
UCHAR LowByte(USHORT v) { return static_cast<UCHAR>(v & 0xFF); }
}  // namespace

bool WordRegisterSensor::WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG writeMode) {
  if (first + count > RegisterCount()) return false;
  if (count > 0) MutableMap().ComposeRange(first, count, values);
  BridgeChip* bridge = Bridge();
  const ULONG pairs = count / 2;
  for (ULONG i = 0; i < pairs; ++i) {
    I2cCommand pair = {};
    pair.byteCount = 5;
    pair.data[0] = static_cast<UCHAR>(first + 2 * i);
    pair.data[1] = HighByte(values[2 * i]);
    pair.data[2] = LowByte(values[2 * i]);
    pair.data[3] = HighByte(values[2 * i + 1]);
    pair.data[4] = LowByte(values[2 * i + 1]);
    pair.writeMode = writeMode;
    if (!bridge->RunI2cCommand(pair)) return false;
  }
  const ULONG rest = count - 2 * pairs;
  if (count >= 2 && rest == 0) return true;
  I2cCommand last = {};
  last.byteCount = static_cast<UCHAR>(2 * rest + 1);
  last.data[0] = static_cast<UCHAR>(first + 2 * pairs);
  if (rest == 1) {
    last.data[1] = HighByte(values[count - 1]);
    last.data[2] = LowByte(values[count - 1]);
  }
  last.writeMode = writeMode;
  return bridge->RunI2cCommand(last);
}

bool WordRegisterSensor::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromChip) {
  if (first + count > RegisterCount()) return false;
  if (fromChip) {
    BridgeChip* bridge = Bridge();
    USHORT* buffer = ReadBuffer();
    for (ULONG base = 0; base < count; base += 2) {
      const ULONG m = count - base < 2 ? count - base : 2;
      I2cCommand read = {};
      read.read = true;
      read.byteCount = static_cast<UCHAR>(2 * m);
      USHORT data[kDataRegisters];
      // Address phase, read phase and the data registers are one transaction for other users.
      bridge->LockI2c();
      const bool ok = WriteRegisters(first + base, nullptr, 0, 0) && bridge->RunI2cCommand(read) &&
                      bridge->ReadRegisters(kBridgeI2cDataRegister, data, kDataRegisters, true);
      bridge->UnlockI2c();
      if (!ok) return false;
      // A read of 2m bytes leaves them in the last 2m data registers, for a full chunk as for
      // the short last one.
      const USHORT* bytes = data + kDataRegisters - 2 * m;
      for (ULONG k = 0; k < m; ++k) {
        buffer[base + k] = static_cast<USHORT>(((bytes[2 * k] & 0xFF) << 8) | (bytes[2 * k + 1] & 0xFF));
      }
    }
    MutableMap().Refresh(first, count, buffer);
  }
  if (values != nullptr) {
    const USHORT* shadow = Map().Shadow();
    for (ULONG i = 0; i < count; ++i) values[i] = shadow[first + i];
  }
  return true;
}
