// The registry command channel: while "APInterfaceEnable" is set, a user-mode tool reads and
// programs the camera's serial EEPROM through four values of the device's Settings key. The
// tool writes "CMD" and "Data" and sets "CMDStatus" to 1; the channel's thread polls every
// 200 ms, runs the command over the bridge's raw I2C registers and answers in "CMDResult"
// (0 success, 1 failure) and "Data", then sets "CMDStatus" back to 0.
#pragma once
#include "os/os.h"
#include "core/system_thread.h"

struct AdapterContext;

constexpr ULONG kCommandDataBytes = 512;

// The "Data" value: byte 0 EEPROM address, bytes 2 and 3 the byte count (little-endian),
// the payload from byte 4.
struct CommandData {
  ULONG length;  // bytes of the value
  ULONG type;
  UCHAR bytes[kCommandDataBytes];
};

// The channel's thread; its context is the channel.
void CommandThreadStart(PVOID channel);

class CommandChannel : public PoolObject {
 public:
  // Sets up the channel and starts its thread (StartStatus says whether it runs).
  explicit CommandChannel(AdapterContext* context);
  // Stops the thread first.
  ~CommandChannel();
  NTSTATUS StartStatus() const { return startStatus_; }
  // Asks the thread to leave and waits until it has ended; a command in progress finishes.
  void Stop();

  void Run();
  void Execute();
  // "Data" into the buffer: a REG_BINARY value of at most 512 bytes, anything else fails.
  NTSTATUS ReadData();
  NTSTATUS WriteData();
  // EEPROM transfers over bridge registers 0x08 to 0x0F, under the device's I2C lock. A ready
  // bit that never comes or a failed register transfer fails them.
  bool WriteEeprom(UCHAR device, UCHAR address, ULONG count, const UCHAR* source);
  bool ReadEeprom(UCHAR device, UCHAR address, ULONG count, UCHAR* destination);

 private:
  bool ReadDword(PCWSTR name, ULONG* value);
  void WriteDword(PCWSTR name, ULONG value);
  bool RunCommand(ULONG command);
  bool PrepareBridge();
  bool SendI2c(const UCHAR command[8]);
  bool WaitReady();

  AdapterContext* context_;
  KEVENT event_;
  RTL_QUERY_REGISTRY_TABLE query_[2];
  UNICODE_STRING settingsPath_;
  CommandData data_;
  LONG volatile stop_ = 0;
  LONG volatile stopped_ = 0;
  SystemThread thread_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};
