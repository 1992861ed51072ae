// One property request as the handlers of each set see it: the device, the item, the request
// buffers and the bytes answered.
#pragma once
#include "os/os.h"

class RequestWorker;
class CameraDevice;
struct AdapterContext;

struct PropertyRequest {
  RequestWorker* worker;
  AdapterContext* adapter;
  CameraDevice* device;
  ULONG id;
  const KSPROPERTY* property;  // the request (PropertyInputSize bytes)
  ULONG propertyBytes;
  void* data;                  // the data buffer (PropertyOutputSize bytes)
  ULONG dataBytes;
  ULONG returned;              // bytes answered
  // The data buffer as a record of type T, or null when it is shorter.
  template <typename T>
  T* Data() const {
    return data != nullptr && dataBytes >= sizeof(T) ? static_cast<T*>(data) : nullptr;
  }
};

// The private sets (user_settings_property.cpp, register_property.cpp, zoom_track_property.cpp).
NTSTATUS GetUserSettingsItem(PropertyRequest& request);
NTSTATUS SetUserSettingsItem(PropertyRequest& request);
NTSTATUS SetMotorControlItem(PropertyRequest& request);
NTSTATUS GetRegisterAccessItem(PropertyRequest& request);
NTSTATUS SetRegisterAccessItem(PropertyRequest& request);
NTSTATUS GetZoomTrackItem(PropertyRequest& request);
NTSTATUS SetZoomTrackItem(PropertyRequest& request);
