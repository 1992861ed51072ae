// The stream class's device extension: one per adapter, zeroed by the stream class.
#pragma once
#include "os/os.h"

class RequestWorker;
class CameraDevice;
class CommandChannel;

struct AdapterContext {
  RequestWorker* worker;           // owned: from SRB_INITIALIZE_DEVICE to SRB_UNINITIALIZE_DEVICE
  CameraDevice* device;            // owned: created and freed by the lifecycle handlers
  CommandChannel* commandChannel;  // owned: only while APInterfaceEnable is non-zero
  ULONG APInterfaceEnable;         // non-zero: command-channel mode, reads fail
  ULONG powerState;                // DEVICE_POWER_STATE numbering: 1 = D0 to 4 = D3
  volatile UCHAR cancelNotice;     // set by CancelPacket, read and cleared by the drains
  volatile LONG busyCount;         // SRBs received and not completed (interlocked only)
  // Registry settings.
  ULONG PowerSavingMode;
  ULONG PSMode2Interval1;  // ms
  ULONG PSMode2Interval2;  // ms
  ULONG DumpEEPROM;
  ULONG MotorCtrlEnable;
  ULONG MotorCtrlSCLGPIO;
  ULONG MotorCtrlSDAGPIO;
  ULONG PowerSavingFor215;
};

// Reads the DefaultSettings key into the device's blocks and the adapter's switches.
NTSTATUS LoadDefaults(AdapterContext& context, CameraDevice& device);
