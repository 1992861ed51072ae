// The per-device object: USB state, identification, settings, frame slots and transfers.
// Each block below belongs to one area of the driver; keep additions inside their block.
#pragma once
#include "os/os.h"
#include "core/settings.h"
#include "core/usb_transport.h"
#include "core/frame_slot.h"
#include "core/usb_transfers.h"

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
  // Appends one chunk of video payload (a packet or a bulk transfer) to the current slot.
  NTSTATUS ParsePayload(const UCHAR* data, ULONG length);
  // Device start: the two slot buffers, then the five transfers and the gathering buffer.
  // STATUS_INSUFFICIENT_RESOURCES on a failed allocation; FreeTransfers frees what was made.
  NTSTATUS AllocateFrameSlots();
  NTSTATUS BuildTransfers(CCHAR lowerStackSize);
  void FreeTransfers();
  // Before video reads are submitted: every slot not being read is freed and one is taken as
  // the current slot; the gathering buffer and the error counts are cleared.
  void PrepareFrameSlots();
  // Submits both video reads on the pipe of the current mode (isochronous or bulk).
  NTSTATUS SubmitVideoTransfers();
  // Device thread, after USB errors: drains, resets the pipe and submits the reads again,
  // falling back to the bulk pipe after repeated isochronous error episodes.
  NTSTATUS RestartTransfers();
  // The completion routines' common body.
  void CompleteVideoTransfer(UsbTransfer* transfer, bool isochronous);

  FrameSlot frameSlots[2] = {};
  PayloadAssembler payload = {};  // current slot, gathering buffer, completed-frame counter
  UsbTransfer isochTransfers[kVideoTransferCount] = {};
  UsbTransfer bulkTransfers[kVideoTransferCount] = {};
  UsbTransfer interruptTransfer = {};
  volatile LONG consecutiveErrors = 0;
  volatile LONG errorEpisodes = 0;     // isochronous error episodes since the last fall-back check
  volatile LONG episodeOpen = 0;       // a transfer was retired since the last restart or start
  volatile LONG liveVideoTransfers = 0;  // video reads that will complete again
  volatile LONG pendingTransfers = 0;  // transfers in flight plus the device thread's own work
  volatile LONG deviceFlags = 0;       // device-thread flags word, changed by atomic bit operations
  KSEMAPHORE deviceThreadSemaphore = {};
  volatile ULONG streamingState = 0;   // 0 stopped, 2 paused, 3 running
  ULONG isochronousMode = 1;           // 0: the video comes over the bulk pipe
  // Asked while RestartTransfers drains: true ends the wait (the worker's SRB was cancelled).
  bool (*transferDrainCancelled)(CameraDevice* device) = nullptr;

  // ---- Lifecycle ----

  // ---- State ----
  UsbTransport usb;
};
