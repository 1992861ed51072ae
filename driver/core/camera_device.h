// The per-device object: USB state, identification, settings, frame slots and transfers.
// Each block below belongs to one area of the driver; keep additions inside their block.
#pragma once
#include "os/os.h"
#include "core/settings.h"
#include "core/usb_transport.h"

struct AdapterContext;

class CameraDevice : public PoolObject {
 public:
  CameraDevice();
  ~CameraDevice();

  // ---- Bridge register access ----
  // Moves count - 1 bytes from or to consecutive bridge registers starting at firstRegister.
  bool AccessRegister(bool write, ULONG count, USHORT firstRegister, PUCHAR buffer);

  // ---- Device start, identification and instance registration ----

  // ---- Settings ----
  // Keeps UserSettings and the settings blocks in step (core/settings.h).
  void ApplySettings(bool applyUserValues, bool defer);
  DeviceSettings settings;  // the nine blocks, UserSettings, default orientation, frame-file path

  // ---- Frame slots, payload assembly and transfers ----

  // ---- Lifecycle ----

  // ---- State ----
  UsbTransport usb;
};
