// 16-bit register transfers: registers travel high byte first, two to a transaction.
#include "sensors/word_registers.h"

namespace {
constexpr ULONG kPair = 2;
constexpr ULONG kDataRegisters = 5;  // bridge registers 0x0A to 0x0E

UCHAR HighByte(USHORT v) { return static_cast<UCHAR>(v >> 8); }
UCHAR LowByte(USHORT v) { return static_cast<UCHAR>(v & 0xFF); }
}  // namespace

bool WordRegisterSensor::WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG writeMode) {
  if (first + count > RegisterCount()) return false;
  // The shadow takes the values before any transaction goes out, so a failed transfer leaves it
  // ahead of the chip.
  if (count > 0) MutableMap().ComposeRange(first, count, values);
  const ULONG pairs = count / kPair;
  // For first 4 and count 5: registers 4 and 5, then 6 and 7, each in one five-byte command of
  // address, high and low bytes; register 8 follows alone in three bytes.
  for (ULONG i = 0; i < pairs; ++i) {
    I2cCommand command = {};
    command.byteCount = 5;
    command.data[0] = static_cast<UCHAR>(first + kPair * i);
    command.data[1] = HighByte(values[kPair * i]);
    command.data[2] = LowByte(values[kPair * i]);
    command.data[3] = HighByte(values[kPair * i + 1]);
    command.data[4] = LowByte(values[kPair * i + 1]);
    command.writeMode = writeMode;
    if (!Bridge()->RunI2cCommand(command)) return false;
  }
  const ULONG rest = count % kPair;
  // A count of 0 falls through with rest 0 and sends a one-byte command holding only the address.
  if (count >= kPair && rest == 0) return true;
  I2cCommand command = {};
  command.byteCount = static_cast<UCHAR>(2 * rest + 1);
  command.data[0] = static_cast<UCHAR>(first + kPair * pairs);
  if (rest == 1) {
    command.data[1] = HighByte(values[count - 1]);
    command.data[2] = LowByte(values[count - 1]);
  }
  command.writeMode = writeMode;
  return Bridge()->RunI2cCommand(command);
}

bool WordRegisterSensor::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromChip) {
  if (first + count > RegisterCount()) return false;
  // A count of 0 skips the chip and leaves the shadow untouched.
  if (fromChip && count > 0) {
    USHORT* read = ReadBuffer();
    BridgeChip* bridge = Bridge();
    for (ULONG base = 0; base < count; base += kPair) {
      // Chunks hold 2 registers and the last holds 1 when count is odd: count 3 reads at base 0
      // with m 2, then at base 2 with m 1.
      const ULONG m = count - base < kPair ? count - base : kPair;
      I2cCommand command = {};
      command.read = true;
      command.byteCount = static_cast<UCHAR>(2 * m);
      USHORT data[kDataRegisters];
      // A read of 2m bytes leaves them in the last 2m data registers, whatever the chunk.
      bridge->LockI2c();
      const bool ok = WriteRegisters(first + base, nullptr, 0, 0) && bridge->RunI2cCommand(command) &&
                      bridge->ReadRegisters(kBridgeI2cDataRegister, data, kDataRegisters, true);
      bridge->UnlockI2c();
      if (!ok) return false;
      // With m 1 the bytes start at data[3] (high) and data[4] (low); with m 2 they are data[1] to
      // data[4].
      const USHORT* bytes = data + kDataRegisters - 2 * m;
      for (ULONG k = 0; k < m; ++k) read[base + k] = static_cast<USHORT>((bytes[2 * k] & 0xFF) << 8 | (bytes[2 * k + 1] & 0xFF));
    }
    MutableMap().Refresh(first, count, read);
  }
  if (values != nullptr) {
    // The values come from the shadow whether or not the chip was read, so a read without fromChip
    // returns what was last written or refreshed.
    for (ULONG i = 0; i < count; ++i) values[i] = Map().Shadow()[first + i];
  }
  return true;
}
