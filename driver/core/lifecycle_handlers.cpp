// Device lifecycle and stream state: initialise, initialisation complete, power, surprise
// removal, uninitialise, and the stream-state requests.
#include "control/bridge_chip.h"
#include "control/image_controller.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/command_channel.h"
#include "core/request_worker.h"
#include "core/settings.h"
#include "core/stream_formats.h"
#include "core/wide_text.h"

#ifndef STATUS_NO_DATA_DETECTED
#define STATUS_NO_DATA_DETECTED ((NTSTATUS)0x80000022L)
#endif

namespace {

// Module-wide, changed only by interlocked operations.
LONG volatile gLiveDevices;
LONG volatile gInstanceSequence;
LONG volatile gChipCounters[kChipCounterCount];

constexpr USHORT kControlRegister = 0x01;
constexpr USHORT kPowerSavingRegister = 0xF1;
constexpr UCHAR kControlStartup = 0x29;
constexpr UCHAR kControlLedLine0 = 0x21;
constexpr UCHAR kControlRunning = 0x0E;
constexpr UCHAR kGpioStartupOdd = 0x74;
constexpr UCHAR kGpioStartup = 0x70;
constexpr ULONG kLedModeWord = 3;         // AscSettings
constexpr ULONG kLedLineWord = 4;         // AscSettings, even bridge kinds
constexpr ULONG kLedLineWordOdd = 9;      // AscSettings, odd bridge kinds
constexpr ULONG kFaceTrackModeWord = 0;   // FaceTrackSettings
constexpr LONG kDefaultPsInterval1 = 300;
constexpr LONG kDefaultPsInterval2 = 1;

struct StartupValues {
  UCHAR control;  // register 0x01
  UCHAR gpio;     // register 0x02
};

// Registers 0x01 and 0x02 at start-up: the LED line, when the LED mode is on, can override them.
StartupValues BridgeStartupValues(const CameraDevice& device) {
  StartupValues v = {kControlStartup, device.IsOddBridge() ? kGpioStartupOdd : kGpioStartup};
  if (device.settings.AscSettings[kLedModeWord] != 0) {
    const ULONG line = device.settings.AscSettings[device.IsOddBridge() ? kLedLineWordOdd : kLedLineWord];
    if (line == 0) v.control = kControlLedLine0;
    if (line == 3) v.gpio = kGpioStartup;
  }
  return v;
}

void WriteRegister(CameraDevice& device, USHORT reg, UCHAR value) {
  // Through the bridge model once it exists, so that its register copy stays true; until then
  // straight to the chip.
  if (device.imageController != nullptr) {
    const USHORT word = value;
    device.imageController->Bridge()->WriteRegisters(reg, &word, 1);
    return;
  }
  device.AccessRegister(true, 2, reg, &value);
}

void WritePowerSaving(CameraDevice& device, bool on) { WriteRegister(device, kPowerSavingRegister, on ? 1 : 0); }

void WriteUsbActive(CameraDevice& device, ULONG value) {
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, device.settingsPath, L"USBActive", REG_DWORD, &value, sizeof(value));
}


// Registration of a device whose start and defaults succeeded: instance number, software key,
// "USBActive" and the snapshot file name.
LONG RegisterDevice(CameraDevice& device) {
  InterlockedIncrement(&gLiveDevices);
  const LONG instanceNumber = InterlockedIncrement(&gInstanceSequence);
  device.liveCounted = TRUE;
  device.RegisterInstance(gChipCounters, instanceNumber);
  WriteUsbActive(device, 1);
  FormatNumbered(device.snapshotFileName, kSnapshotNameChars, L"img2-", static_cast<ULONG>(instanceNumber), 3);
  AppendWide(device.snapshotFileName, kSnapshotNameChars, L".raw");
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, device.settingsPath, L"SnapShotFileName", REG_SZ,
                        device.snapshotFileName,
                        (WideLength(device.snapshotFileName, kSnapshotNameChars) + 1) * sizeof(WCHAR));
  return instanceNumber;
}

// The drains' cancel exit: the stream class cancelled (or timed out) the SRB the worker runs.
bool WorkerRequestCancelled(CameraDevice* device) {
  AdapterContext* adapter = device->adapter;
  if (adapter == nullptr || adapter->cancelNotice == 0 || adapter->worker == nullptr) return false;
  if (adapter->worker->CurrentStatus() != STATUS_CANCELLED) return false;
  adapter->cancelNotice = 0;
  return true;
}

}  // namespace

// Reads the DefaultSettings key into the device's blocks and the adapter's switches.
NTSTATUS LoadDefaults(AdapterContext& context, CameraDevice& device) {
  AdapterSwitches switches = {context.APInterfaceEnable, context.PowerSavingMode,  context.PSMode2Interval1,
                              context.PSMode2Interval2,  context.DumpEEPROM,       context.MotorCtrlEnable,
                              context.MotorCtrlSCLGPIO,  context.MotorCtrlSDAGPIO, context.PowerSavingFor215};
  const NTSTATUS status = LoadDefaultSettings(device.settings, switches, device.defaultSettingsPath, device.bridgeKind);
  context.APInterfaceEnable = switches.APInterfaceEnable;
  context.PowerSavingMode = switches.PowerSavingMode;
  context.PSMode2Interval1 = switches.PSMode2Interval1;  // held to its range by the load
  context.PSMode2Interval2 = switches.PSMode2Interval2;
  context.DumpEEPROM = switches.DumpEEPROM;
  context.MotorCtrlEnable = switches.MotorCtrlEnable;
  context.MotorCtrlSCLGPIO = switches.MotorCtrlSCLGPIO;
  context.MotorCtrlSDAGPIO = switches.MotorCtrlSDAGPIO;
  context.PowerSavingFor215 = switches.PowerSavingFor215;
  return status;
}

NTSTATUS RequestWorker::OnInitializeDevice() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  PPORT_CONFIGURATION_INFORMATION config = srb->CommandData.ConfigInfo;
  if (!context || !config) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  auto* device = new CameraDevice();
  if (!device) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  context->device = device;
  device->transferDrainCancelled = WorkerRequestCancelled;
  NTSTATUS outcome = device->Start(context, config->PhysicalDeviceObject, config->RealPhysicalDeviceObject);
  bool defaultsLoaded = false;
  if (NT_SUCCESS(outcome)) {
    context->APInterfaceEnable = 0;
    context->powerState = PowerDeviceD0;
    context->PowerSavingMode = 0;
    context->PSMode2Interval1 = kDefaultPsInterval1;
    context->PSMode2Interval2 = kDefaultPsInterval2;
    context->DumpEEPROM = 0;
    config->StreamDescriptorSize = StreamDescriptorSize();
    outcome = LoadDefaults(*context, *device);
    defaultsLoaded = NT_SUCCESS(outcome);
    if (defaultsLoaded) {
      TransferUserSettings(device->settings, device->settingsPath, true);
      BuildFormatArray(device->settings.UserSettings[kUserImageFormatControl]);
      instanceNumber = RegisterDevice(*device);
    }
  }
  // The face-track mode comes from the defaults: a load that failed part-way leaves a value
  // that was never meant to be used, so the mode stays as constructed.
  if (defaultsLoaded) {
    switch (device->settings.FaceTrackSettings[kFaceTrackModeWord]) {
      case 0: device->faceTrackMode = 0; device->faceTracking = FALSE; break;
      case 1: device->faceTrackMode = 0; device->faceTracking = TRUE; break;
      case 2: device->faceTrackMode = 2; device->faceTracking = TRUE; break;
      default: break;
    }
  }
  // Command-channel mode: the channel's thread serves the EEPROM commands; a channel that
  // cannot run fails the initialisation.
  if (NT_SUCCESS(outcome) && context->APInterfaceEnable != 0) {
    auto* channel = new CommandChannel(context);
    outcome = channel ? channel->StartStatus() : STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(outcome)) {
      context->commandChannel = channel;
    } else {
      delete channel;
    }
  }
  initialised = NT_SUCCESS(outcome);
  const bool wdm110 = IoIsWdmVersionAvailable(1, 0x20) || IoIsWdmVersionAvailable(1, 0x10);
  return CompleteDeviceRequest(wdm110 ? STATUS_SUCCESS : outcome);
}

NTSTATUS RequestWorker::OnInitializationComplete() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (!context) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  CameraDevice* device = context->device;
  // A device whose initialisation failed is not set up and gets no device thread.
  if (!device || !initialised) return CompleteDeviceRequest(STATUS_SUCCESS);
  const StartupValues v = BridgeStartupValues(*device);
  UCHAR pair[2] = {v.control, v.gpio};
  device->AccessRegister(true, 3, kControlRegister, pair);
  WritePowerSaving(*device, context->PowerSavingMode != 0);
  WriteRegister(*device, kControlRegister, kControlRunning);
  const NTSTATUS status = device->StartDeviceThread();
  InterlockedDecrement(&device->busyCount);
  // The motor's initial command.
  if (context->MotorCtrlEnable != 0) device->SendMotorCommand(0x09, 0x08, 0x00);
  return CompleteDeviceRequest(status);
}

NTSTATUS RequestWorker::OnChangePowerState() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (!context) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  const DEVICE_POWER_STATE state = srb->CommandData.DeviceState;
  if (static_cast<ULONG>(state) == context->powerState) return CompleteDeviceRequest(STATUS_SUCCESS);
  context->powerState = state;
  CameraDevice* device = context->device;
  if (!device) return CompleteDeviceRequest(STATUS_SUCCESS);
  const bool running = streamState == KSSTATE_RUN;
  if (state == PowerDeviceD0) {
    if (!running) {
      device->AbortInterruptPipe();
      device->WakeAfterResume();
    }
    InterlockedIncrement(&device->busyCount);
    WritePowerSaving(*device, false);
    WriteRegister(*device, 0x02, BridgeStartupValues(*device).gpio);
    if (!restartPending && !running) WritePowerSaving(*device, context->PowerSavingMode != 0);
    InterlockedDecrement(&device->busyCount);
  } else if (state == PowerDeviceD3) {
    if (running) restartPending = TRUE;
    InterlockedIncrement(&device->busyCount);
    device->StopStreaming(true);
    WritePowerSaving(*device, false);
    WriteRegister(*device, 0x02, kGpioStartup);
    WritePowerSaving(*device, true);
    InterlockedDecrement(&device->busyCount);
  }
  return CompleteDeviceRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnSurpriseRemoval() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (!context) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  streamState = KSSTATE_STOP;
  restartPending = FALSE;  // nothing is left to restart
  removed = TRUE;
  if (context->device) context->device->HaltOnRemoval();
  return CompleteDeviceRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnUninitializeDevice() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  CameraDevice* device = context ? context->device : nullptr;
  // The channel's thread uses the device: it ends first.
  if (context && context->commandChannel) {
    delete context->commandChannel;
    context->commandChannel = nullptr;
  }
  if (device) {
    if (device->PendingTransfers() > 0) {
      device->HaltInterruptRead();
      device->usb.SelectAlternateSetting(0, 0);
    }
    if (initialised) TransferUserSettings(device->settings, device->settingsPath, false);
    // Only a device that was registered is taken out of the software key and the counts.
    if (device->liveCounted) {
      const bool last = InterlockedDecrement(&gLiveDevices) <= 0;
      device->UnregisterInstance(last);
      device->liveCounted = FALSE;
    }
    if (device->settingsPath[0]) WriteUsbActive(*device, 0);
    // Waits for every transfer to come back first; a device that a late transfer or thread
    // may still reach is left allocated rather than freed under it.
    if (device->Teardown()) delete device;
    context->device = nullptr;
  }
  InterlockedExchange(&stop, 1);
  KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
  // Completed by ReceivePacket once the worker has stopped.
  return STATUS_SUCCESS;
}

NTSTATUS RequestWorker::OnGetStreamState() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  if (!srb->HwDeviceExtension) return CompleteStreamRequest(STATUS_UNSUCCESSFUL);
  srb->CommandData.StreamState = streamState;
  srb->ActualBytesTransferred = sizeof(KSSTATE);
  return CompleteStreamRequest(streamState == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnSetStreamState() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  const KSSTATE state = srb->CommandData.StreamState;
  if (!context) return CompleteStreamRequest(STATUS_UNSUCCESSFUL);
  if (state == streamState) return CompleteStreamRequest(STATUS_SUCCESS);
  CameraDevice* device = context->device;
  NTSTATUS status = STATUS_SUCCESS;
  switch (state) {
    case KSSTATE_STOP:
      if (device) status = device->StopStreaming(false);
      streamStartTime = 0;
      restartPending = FALSE;  // a stopped stream is not restarted by the next read
      break;
    case KSSTATE_PAUSE:
      status = device ? device->Pause() : STATUS_UNSUCCESSFUL;
      break;
    case KSSTATE_RUN:
      if (!device) return CompleteStreamRequest(STATUS_UNSUCCESSFUL);
      status = device->StartStreaming(streamFormat[0] != nullptr ? streamFormat[0] : &defaultFormat);
      break;
    default:
      break;
  }
  if (!NT_SUCCESS(status)) return CompleteStreamRequest(STATUS_UNSUCCESSFUL);
  streamState = state;
  return CompleteStreamRequest(STATUS_SUCCESS);
}
