// The per-device object: USB state, identification, settings, frame slots and transfers.
// Each block below belongs to one area of the driver; keep additions inside their block.
#pragma once
#include "os/os.h"
#include "core/settings.h"
#include "core/usb_transport.h"
#include "core/frame_slot.h"
#include "core/usb_transfers.h"
#include "core/system_thread.h"

struct AdapterContext;
class ImageController;
class FrameProcessor;
class DefectCorrectionTuner;
struct FrameStatistics;

// Chips counted in the software key, one counter each (see ChipCounterIndex).
enum ChipCounter : ULONG { kChipQb5e210p = 0, kChipQb5e215 = 1, kChipQb5e230 = 2, kChipQb5e220 = 3, kChipCounterCount = 4 };
constexpr ULONG kRegistryPathChars = 256;
constexpr ULONG kSnapshotNameChars = 32;

// Device-thread flags word (frame completed 0x01 and transfer restart 0x08: usb_transfers.h).
constexpr LONG kDeviceFlagButton = 0x02;           // the snapshot button was pressed
constexpr LONG kDeviceFlagRearmInterrupt = 0x04;   // re-arm the interrupt read after a resume
constexpr LONG kDeviceFlagUserControls = 0x10;     // user controls changed

// Output sizes by FormatIndex (0 to 11); the camera always captures 640 x 480 (index 4).
constexpr ULONG kFormatSizeCount = 12;
struct FormatSize {
  LONG width, height;
};
extern const FormatSize kFormatSizes[kFormatSizeCount];

#ifndef STATUS_NO_DATA_DETECTED
#define STATUS_NO_DATA_DETECTED ((NTSTATUS)0x80000022L)
#endif
// FillFrame's answer for a frame held back without touching the application's buffer.
constexpr NTSTATUS kFrameNotProduced = STATUS_NO_DATA_DETECTED;

class CameraDevice;
// The device thread's start routine; the device is its context.
void DeviceThreadStart(PVOID context);

// The device's live objects as the settings code reaches them: the image controller and the
// frame processor, each once streaming has created it.
class DeviceSettingsConsumers final : public SettingsConsumers {
 public:
  explicit DeviceSettingsConsumers(CameraDevice& device) : device_(device) {}
  bool HasImageController() override;
  void SetAutoExposureEnabled(bool on) override;
  void SetAutoExposureTarget(double target) override;
  void SetAutoExposureLowLight(bool on) override;
  double AutoExposureManualLevel() override;
  void SetAutoWhiteBalanceEnabled(bool on) override;
  void SetAuxLedMode(ULONG mode) override;
  bool HasFrameProcessor() override;
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;

 private:
  CameraDevice& device_;
};

class CameraDevice : public PoolObject {
 public:
  CameraDevice();
  ~CameraDevice();

  // ---- Bridge register access ----
  // Moves count - 1 bytes from or to consecutive bridge registers starting at firstRegister.
  bool AccessRegister(bool write, ULONG count, USHORT firstRegister, PUCHAR buffer);
  // Serialises the users of the bridge's I2C master (registers 0x08 to 0x0F) across threads:
  // the bridge model takes it, and so do the paths that drive the registers raw before or
  // beside it. Recursive for one thread; PASSIVE_LEVEL.
  void LockI2c();
  void UnlockI2c();
  KMUTEX i2cMutex = {};

  // ---- Device start, identification and instance registration ----
  // Configures the USB device, finds the bridge kind, builds the registry paths, identifies the
  // sensor and starts the transfers. lowerDevice receives the URBs; physicalDevice answers the
  // device-property queries.
  NTSTATUS Start(AdapterContext* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice);
  NTSTATUS DetectBridgeKind(PDEVICE_OBJECT physicalDevice);
  NTSTATUS BuildRegistryPaths(PDEVICE_OBJECT physicalDevice);
  NTSTATUS IdentifySensor();
  // 15 when bridge registers 0xB0/0xB1 hold 0xA8/0x87, else 0.
  LONG ProbeSensorId();
  // Writes "ii%04d", "InstanceIndex" and the chip counters under the software key.
  void RegisterInstance(LONG volatile* counters, LONG index);
  // Removes "ii%04d" and lowers this device's chip counter when it raised it; deletes
  // "InstanceIndex" when lastDevice is set. Writes the four counters.
  void UnregisterInstance(bool lastDevice);
  void WriteSnapshotState();
  void ReadSnapshotState();
  void WriteChipCounters();
  ULONG ChipCounterIndex() const;
  // The snapshot button's interrupt read (1 byte, pipe 2); raises the pending-transfer count
  // while it is in flight. Its completion re-arms it only after a button report.
  NTSTATUS SubmitInterruptRead();
  void CompleteInterruptRead(UsbTransfer* transfer);
  // Aborts the interrupt read and waits until no transfer is in flight; false (reported)
  // when transfers are still out after the tear-down's bound.
  bool DrainTransfers();
  // The streaming code's part of the stop: stopping the stream (optionally keeping the
  // interrupt read stopped); halting the transfers of a removed device.
  NTSTATUS StopStreaming(bool keepInterruptStopped);
  void HaltOnRemoval();
  bool IsOddBridge() const { return bridgeKind == 1 || bridgeKind == 3; }

  AdapterContext* adapter = nullptr;
  LONG sensorId = 0;     // 0 to 20
  ULONG bridgeKind = 0;  // 0 to 5
  WCHAR settingsPath[kRegistryPathChars] = {};
  WCHAR defaultSettingsPath[kRegistryPathChars] = {};
  WCHAR driverKeyPath[kRegistryPathChars] = {};
  UNICODE_STRING settingsPathString = {};
  RTL_QUERY_REGISTRY_TABLE snapshotQuery[2] = {};
  WCHAR snapshotFileName[kSnapshotNameChars] = {};
  ULONG snapshotState = 0;
  BOOLEAN registered = FALSE;
  BOOLEAN chipCounted = FALSE;  // this device's chip counter has been raised
  LONG instanceIndex = 0;
  LONG volatile* chipCounters = nullptr;
  BOOLEAN liveCounted = FALSE;  // counted among the live devices (uninitialise undoes it)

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
  // Asked while the drains wait: true ends the wait (the worker's current SRB was cancelled;
  // the adapter's cancel notice is consumed).
  bool (*transferDrainCancelled)(CameraDevice* device) = nullptr;

  // ---- Lifecycle ----
  // Frees what the device allocated once the device thread has stopped and the transfers
  // have drained. Each wait is bounded: false (reported, nothing freed) when one ran out; the
  // device must then stay allocated.
  bool Teardown();
  // Starts the device thread; its creation status.
  NTSTATUS StartDeviceThread();
  // Asks the device thread to stop and waits until it has left; at once when none runs. False
  // when it did not stop within the bound.
  bool StopDeviceThread();
  // Streaming state 2; aborts the video pipe while more than one transfer is pending.
  NTSTATUS Pause();
  void AbortInterruptPipe();
  // Sets the interrupt-halted flag, then aborts the interrupt pipe.
  void HaltInterruptRead();
  // Has the device thread re-arm the interrupt read after a resume.
  void WakeAfterResume();
  LONG PendingTransfers() const { return pendingTransfers; }

  LONG volatile threadStopRequest = 0;
  SystemThread deviceThread;
  LONG volatile threadRunning = 0;       // set while a created device thread has not left
  LONG volatile busyCount = 1;           // lowered by the initialisation-complete request
  LONG volatile interruptHalted = 0;     // the interrupt completion does not re-arm while set
  LONG volatile interruptRearming = 0;   // owner of a flag-0x04 re-arm under way (device thread or start)
  ULONG faceTrackMode = 0;
  BOOLEAN faceTracking = FALSE;

  // ---- Streaming pipeline ----
  // Creates what the pipeline lacks, selects the alternate setting, configures the pipeline and
  // starts the transfers and the capture. format: the stream's format (the worker's default
  // when the stream has none).
  NTSTATUS StartStreaming(const KS_VIDEOINFOHEADER* format);
  NTSTATUS ConfigurePipeline(const KS_VIDEOINFOHEADER* format, bool firstStart);
  // Waits in steps until at most `remaining` transfers are pending; false when the worker's
  // SRB was cancelled meanwhile or the drains' bound ran out.
  bool WaitForTransfersAtMost(LONG remaining, int stepMs);
  // Replaces the exported defect list with a copy of the EEPROM's, when that holds pixels.
  void ExportDefectList();
  void FreeExportedDefectList();
  // Crop and scale of the output window; returns the zoom result flags.
  LONG SetZoomWindow(LONG zoom, LONG dx, LONG dy, LONG deferred, bool keepControllerWindow);
  // Frees the pipeline objects and buffers (tear-down, after the device thread has stopped).
  void FreePipeline();
  // Device thread: one pass of frame work, the snapshot machine, the button poll.
  void RunDeviceThread();
  void DoFrameWork();
  void PushUserControls();
  void RunSnapshotMachine();
  void PollButton();
  // Read path: one delivered frame into buffer; see frame_delivery.cpp. kFrameNotProduced:
  // the buffer was left untouched (not even painted black).
  NTSTATUS FillFrame(PUCHAR buffer, const KS_VIDEOINFOHEADER* format, LONGLONG waitTime, bool first);
  void ApplyEffect(PUCHAR buffer, const KS_VIDEOINFOHEADER* format);

  ImageController* imageController = nullptr;
  FrameProcessor* frameProcessor = nullptr;
  DeviceSettingsConsumers settingsConsumers{*this};
  DefectCorrectionTuner* defectTuner = nullptr;
  FrameStatistics* controllerStatistics = nullptr;
  FrameStatistics* processorStatistics = nullptr;
  PUCHAR workBuffer = nullptr;       // kFrameWorkBufferBytes
  PUCHAR averagingBuffer = nullptr;  // the same size, SensorId 7 and 14 only
  PUCHAR rawBuffer = nullptr;        // a slot plus the 589-byte header room
  PUCHAR lastOutputBuffer = nullptr; // the frame buffer of the previous read
  LONG formatIndex = 4;
  // Zoom and pan.
  LONG zoomFactor = 0, maxZoom = 0, panX = 0, panY = 0, maxPanX = 0, maxPanY = 0, zoomFlags = 0;
  // The frame processor refused the last window that SetZoomWindow applied at once.
  bool zoomWindowRefused = false;
  LONG outputWidth = 0, outputHeight = 0;
  LONG windowFormatWidth = 0, windowFormatHeight = 0;
  ULONG windowFormatCompression = 0;
  volatile LONG frameCounter = 0;    // completed frames handled since the stream start
  ULONG framesAtStart = 0;           // the parser's completed-frame count at the stream start
  volatile LONG controlRunning = 0;
  volatile LONG snapshotWritten = 0;
  volatile LONG stillTrigger = 0;
  volatile LONG zoomBusy = 0;
  LONG snapshotPolls = 0;            // rounds of the snapshot machine's waits
  LONGLONG snapshotPollDue = 0;      // interrupt time of the next "SnapShotState" read in state 3
  UCHAR lastButtonBit = 0;           // bit 4 of register 0x01 at the previous poll
  LONG po1030HoldOff = 0;
  KEVENT frameReadyEvent = {};
  KMUTEX overlayMutex = {};

  // ---- Property operations ----
  // Sends a motor command bit-serially on the two motor GPIO lines of bridge register 0x02.
  NTSTATUS SendMotorCommand(UCHAR command, UCHAR subCommand, UCHAR argument);
  // One bridge register by vendor request; the byte read (0 for a write).
  UCHAR BridgeRegisterProperty(bool write, USHORT reg, UCHAR value);
  // One tuning value of camera control (item and group of the register-access property); the
  // value read, 0 for a write and without an image controller.
  ULONG TuningParameterProperty(bool write, ULONG item, ULONG group, ULONG value);
  // One sensor register over the bridge's I2C master (width 1 or 2 bytes); the value read.
  USHORT SensorRegisterProperty(bool write, UCHAR reg, USHORT value, UCHAR deviceAddress, ULONG width);
  // The device frame counter for a read, 0 for a write.
  LONG FrameCount(bool write) const { return write ? 0 : frameCounter; }

  ULONG lastBridgeValue = 0;   // answered by the register-access gets
  ULONG lastSensorValue = 0;
  ULONG lastTuningValue = 0;
  // Copy of the EEPROM defect list (column, row per pixel) made when DumpEEPROM is set.
  PUCHAR exportedDefectList = nullptr;
  ULONG exportedDefectBytes = 0;

  // ---- State ----
  UsbTransport usb;
};
