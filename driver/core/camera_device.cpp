/*
 * Builds the device object: it registers the required "SnapShotState" query, readies the device
 * thread's semaphore and the frame, overlay and I2C locks, and points the settings block at the
 * device's flags, semaphore and consumers.
 */
#include "core/camera_device.h"
#include "core/registry_query.h"

CameraDevice::CameraDevice() {
  // ---- Device start, identification and instance registration ----
  SetRequiredDwordQuery(snapshotQuery[0], L"SnapShotState", &snapshotState);
  // ---- Lifecycle ----
  KeInitializeSemaphore(&deviceThreadSemaphore, 0, 0x7FFFFFFF);
  settings.pushFlags = &deviceFlags;
  settings.pushSemaphore = &deviceThreadSemaphore;
  settings.consumers = &settingsConsumers;
  KeInitializeEvent(&frameReadyEvent, NotificationEvent, FALSE);
  KeInitializeMutex(&overlayMutex, 0);
  // ---- Bridge register access ----
  KeInitializeMutex(&i2cMutex, 0);
}

CameraDevice::~CameraDevice() {}
