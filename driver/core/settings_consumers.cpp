// The settings code's view of the live objects: each call does nothing while its object does
// not exist (before the first stream start and after the tear-down).
#include "control/image_controller.h"
#include "core/camera_device.h"
#include "imaging/frame_processor.h"

// Implements SettingsConsumers over the CameraDevice held in device_: each call reads the device's
// imageController or frameProcessor pointer at the moment of the call and forwards to it, so
// before the first stream start and after tear-down a setter does nothing and a query answers
// false or 0.0. HasImageController reports whether the image controller pointer is set.
bool DeviceSettingsConsumers::HasImageController() { return device_.imageController != nullptr; }

void DeviceSettingsConsumers::SetAutoExposureEnabled(bool on) {
  if (device_.imageController) device_.imageController->Exposure().SetEnabled(on);
}

void DeviceSettingsConsumers::SetAutoExposureTarget(double target) {
  if (device_.imageController) device_.imageController->Exposure().SetTarget(target);
}

void DeviceSettingsConsumers::SetAutoExposureLowLight(bool on) {
  if (device_.imageController) device_.imageController->Exposure().SetLowLight(on);
}

// With no image controller the level reads 0.0; otherwise the exposure's manualLevel is converted
// to double.
double DeviceSettingsConsumers::AutoExposureManualLevel() {
  return device_.imageController ? double(device_.imageController->Exposure().manualLevel) : 0.0;
}

void DeviceSettingsConsumers::SetAutoWhiteBalanceEnabled(bool on) {
  if (device_.imageController) device_.imageController->SetEnabled(on);
}

void DeviceSettingsConsumers::SetAuxLedMode(ULONG mode) {
  if (device_.imageController) device_.imageController->SetAuxLedMode(static_cast<int>(mode));
}

bool DeviceSettingsConsumers::HasFrameProcessor() { return device_.frameProcessor != nullptr; }

// False both when the frame processor is absent and when its SetMirror answers 0, which means it
// refused; the bool goes down as 1 or 0.
bool DeviceSettingsConsumers::SetMirror(bool on) {
  return device_.frameProcessor && device_.frameProcessor->SetMirror(on ? 1 : 0) != 0;
}

bool DeviceSettingsConsumers::SetFlip(bool on) {
  return device_.frameProcessor && device_.frameProcessor->SetFlip(on ? 1 : 0) != 0;
}
