// The registry command channel: its thread, the registry values and the EEPROM commands.
#include "core/command_channel.h"

#include "control/delay.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/registry_query.h"

namespace {

constexpr LONGLONG kPollInterval = -200LL * 10000;  // 200 ms, relative
constexpr int kStopPollMs = 20;
constexpr int kReadyPolls = 1000;
constexpr ULONG kCommandWaiting = 1;
constexpr UCHAR kEepromDevice = 0x50;
constexpr ULONG kEepromBytes = 256;       // 8-bit byte addresses at the device
constexpr ULONG kSignatureEnd = 8;        // bytes 0 to 7: signature and the four-byte block
constexpr ULONG kPayloadOffset = 4;       // Data bytes 0 to 3 are the parameters
constexpr ULONG kMaxReadCount = 500;
constexpr ULONG kWriteChunk = 4;
constexpr ULONG kReadChunk = 5;
constexpr USHORT kControlRegister = 0x01;
constexpr USHORT kGpioRegister = 0x02;
constexpr USHORT kI2cCommandRegister = 0x08;
constexpr USHORT kI2cDataRegister = 0x0A;
constexpr UCHAR kReadyBit = 0x04;
constexpr UCHAR kGoByte = 0x10;
constexpr UCHAR kAddressPhase = 0x90;     // write, one byte: the byte address

// Register 0x01 for the EEPROM: 0 for these sensors (and ids above 20), 2 for the others.
bool ControlZero(LONG sensorId) {
  return sensorId == 10 || sensorId == 13 || sensorId == 15 || sensorId > 17;
}

// Query routine for "Data": only a REG_BINARY value that fits the buffer is taken.
NTSTATUS StoreData(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext) {
  auto* buffer = static_cast<CommandData*>(entryContext);
  if (type != REG_BINARY) return STATUS_OBJECT_TYPE_MISMATCH;
  if (length > kCommandDataBytes) return STATUS_BUFFER_TOO_SMALL;
  if (length > 0) RtlCopyMemory(buffer->bytes, data, length);
  buffer->length = length;
  buffer->type = type;
  return STATUS_SUCCESS;
}

}  // namespace

void CommandThreadStart(PVOID context) {
  auto* channel = static_cast<CommandChannel*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  channel->Run();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

CommandChannel::CommandChannel(AdapterContext* context) : context_(context) {
  RtlZeroMemory(query_, sizeof query_);
  RtlZeroMemory(&data_, sizeof data_);
  RtlInitUnicodeString(&settingsPath_, context->device->settingsPath);
  KeInitializeEvent(&event_, NotificationEvent, FALSE);
  startStatus_ = thread_.Start(CommandThreadStart, this);
}

CommandChannel::~CommandChannel() { Stop(); }

void CommandChannel::Stop() {
  InterlockedExchange(&stop_, 1);
  KeSetEvent(&event_, 0, FALSE);
  // A thread that was never created sets no flag; one that was has ended only once its thread
  // object says so.
  if (!thread_.Started()) return;
  while (InterlockedCompareExchange(&stopped_, 0, 0) == 0) DelayMs(kStopPollMs);
  thread_.WaitEnded();
}

void CommandChannel::Run() {
  for (;;) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kPollInterval;
    KeWaitForSingleObject(&event_, Executive, KernelMode, FALSE, &timeout);
    KeClearEvent(&event_);
    if (InterlockedCompareExchange(&stop_, 0, 0) != 0) break;
    ULONG status = 0;
    if (ReadDword(L"CMDStatus", &status) && status == kCommandWaiting) {
      Execute();
      KeSetEvent(&event_, 0, FALSE);  // the next pass comes at once
    }
  }
  InterlockedExchange(&stopped_, 1);
}

void CommandChannel::Execute() {
  ULONG command = 0;
  const bool ok = ReadDword(L"CMD", &command) && RunCommand(command);
  // Always answered, so that the tool never waits for a command that was taken.
  WriteDword(L"CMDResult", ok ? 0 : 1);
  WriteDword(L"CMDStatus", 0);
}

bool CommandChannel::RunCommand(ULONG command) {
  UCHAR* bytes = data_.bytes;
  switch (command) {
    case 0:  // bytes 4 to 7 to the EEPROM's bytes 4 to 7
      return NT_SUCCESS(ReadData()) && WriteEeprom(kEepromDevice, 4, 4, &bytes[4]);
    case 1:  // the EEPROM's bytes 4 to 7; bytes 0 to 3 keep what the buffer held
      if (!ReadEeprom(kEepromDevice, 4, 4, &bytes[4])) return false;
      data_.length = 4;
      return NT_SUCCESS(WriteData());
    case 2: {  // the payload and a 0xFF 0xFF terminator from byte 8
      if (!NT_SUCCESS(ReadData())) return false;
      const ULONG length = data_.length;
      // The count must describe bytes of the value, the terminator fit the buffer and the
      // write end before the EEPROM's end (it would wrap over the signature).
      if (length < kPayloadOffset || length + 2 > kCommandDataBytes) return false;
      const ULONG count = length + 2 - kPayloadOffset;
      if (kSignatureEnd + count > kEepromBytes) return false;
      bytes[length] = 0xFF;
      bytes[length + 1] = 0xFF;
      data_.length = length + 2;
      return WriteEeprom(kEepromDevice, kSignatureEnd, count, &bytes[kPayloadOffset]);
    }
    case 3: {  // the pairs from byte 8 up to the terminator
      RtlZeroMemory(bytes, kCommandDataBytes);
      for (ULONG p = kPayloadOffset; p + 2 <= kCommandDataBytes; p += 2) {
        if (!ReadEeprom(kEepromDevice, static_cast<UCHAR>(p + 4), 2, &bytes[p])) return false;
        if (bytes[p] == 0xFF && bytes[p + 1] == 0xFF) {
          data_.length = p - kPayloadOffset;
          return NT_SUCCESS(WriteData());
        }
      }
      return false;
    }
    case 4: {  // count bytes from the address in byte 0
      if (!NT_SUCCESS(ReadData())) return false;
      if (data_.length < kPayloadOffset) return false;
      ULONG count = bytes[2] | (static_cast<ULONG>(bytes[3]) << 8);
      if (count > data_.length - kPayloadOffset) count = data_.length - kPayloadOffset;
      if (bytes[0] + count > kEepromBytes) return false;
      return WriteEeprom(kEepromDevice, bytes[0], count, &bytes[kPayloadOffset]);
    }
    case 5: {  // up to 500 bytes from the address in byte 0
      if (!NT_SUCCESS(ReadData())) return false;
      ULONG count = bytes[2] | (static_cast<ULONG>(bytes[3]) << 8);
      if (count > kMaxReadCount) count = kMaxReadCount;
      if (!ReadEeprom(kEepromDevice, bytes[0], count, &bytes[kPayloadOffset])) return false;
      data_.length = count;
      return NT_SUCCESS(WriteData());
    }
    default:
      return false;
  }
}

// ---- Registry ----

bool CommandChannel::ReadDword(PCWSTR name, ULONG* value) {
  SetRequiredDwordQuery(query_[0], name, value);
  return NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, settingsPath_.Buffer, query_, nullptr, nullptr));
}

void CommandChannel::WriteDword(PCWSTR name, ULONG value) {
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, settingsPath_.Buffer, name, REG_DWORD, &value, sizeof value);
}

NTSTATUS CommandChannel::ReadData() {
  // Through a routine that sees the value's type and length, so that no value of another type
  // or size is stored over the buffer's header.
  RtlZeroMemory(&query_[0], sizeof query_[0]);
  query_[0].QueryRoutine = StoreData;
  query_[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  query_[0].Name = const_cast<PWSTR>(L"Data");
  query_[0].EntryContext = &data_;
  data_.length = sizeof data_;
  RtlZeroMemory(data_.bytes, sizeof data_.bytes);
  const NTSTATUS status =
      RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, settingsPath_.Buffer, query_, nullptr, nullptr);
  if (!NT_SUCCESS(status)) data_.length = 0;
  return status;
}

NTSTATUS CommandChannel::WriteData() {
  return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, settingsPath_.Buffer, L"Data", REG_BINARY, data_.bytes,
                               data_.length + kPayloadOffset);
}

// ---- EEPROM over the bridge's I2C registers ----

bool CommandChannel::PrepareBridge() {
  CameraDevice* device = context_->device;
  UCHAR control = ControlZero(device->sensorId) ? 0 : 2;
  UCHAR gpio = 0x10;
  return device->AccessRegister(true, 2, kControlRegister, &control) &&
         device->AccessRegister(true, 2, kGpioRegister, &gpio);
}

bool CommandChannel::SendI2c(const UCHAR command[8]) {
  UCHAR buffer[8];
  RtlCopyMemory(buffer, command, sizeof buffer);
  return context_->device->AccessRegister(true, sizeof buffer + 1, kI2cCommandRegister, buffer) && WaitReady();
}

bool CommandChannel::WaitReady() {
  for (int i = 0; i < kReadyPolls; ++i) {
    UCHAR status = 0;
    if (!context_->device->AccessRegister(false, 2, kI2cCommandRegister, &status)) return false;
    DelayMs(1);
    if (status & kReadyBit) return true;
  }
  return false;  // the transaction never finished
}

bool CommandChannel::WriteEeprom(UCHAR device, UCHAR address, ULONG count, const UCHAR* source) {
  CameraDevice* camera = context_->device;
  camera->LockI2c();
  bool ok = PrepareBridge();
  while (ok && count > 0) {
    const ULONG k = count < kWriteChunk ? count : kWriteChunk;
    UCHAR command[8] = {static_cast<UCHAR>(((k + 1) << 4) | 0x80), device, address, 0, 0, 0, 0, kGoByte};
    RtlCopyMemory(&command[3], source, k);
    ok = SendI2c(command);
    address = static_cast<UCHAR>(address + k);
    count -= k;
    source += k;
  }
  camera->UnlockI2c();
  return ok;
}

bool CommandChannel::ReadEeprom(UCHAR device, UCHAR address, ULONG count, UCHAR* destination) {
  CameraDevice* camera = context_->device;
  camera->LockI2c();
  bool ok = PrepareBridge();
  if (ok) RtlZeroMemory(destination, count);
  while (ok && count > 0) {
    const ULONG k = count < kReadChunk ? count : kReadChunk;
    const UCHAR addressPhase[8] = {kAddressPhase, device, address, 0, 0, 0, 0, kGoByte};
    const UCHAR readPhase[8] = {static_cast<UCHAR>((k << 4) | 0x82), device, 0, 0, 0, 0, 0, kGoByte};
    UCHAR result[kReadChunk] = {};
    // The bridge leaves the k bytes in the last k of registers 0x0A to 0x0E.
    ok = SendI2c(addressPhase) && SendI2c(readPhase) &&
         camera->AccessRegister(false, kReadChunk + 1, kI2cDataRegister, result);
    if (ok) RtlCopyMemory(destination, &result[kReadChunk - k], k);
    address = static_cast<UCHAR>(address + k);
    count -= k;
    destination += k;
  }
  camera->UnlockI2c();
  return ok;
}
