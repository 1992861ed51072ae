// A simulated camera plugged into the driver as the system would do it: the camera's USB
// device below the driver, its device-node properties, the installed registry defaults, and
// the stream class delivering SRBs to the adapter. Used by the capture tool and the tests.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/streamclass/stream_class.h"
#include "host/usb/usb_bus_device.h"
#include "sim/camera/camera.h"

class CameraDevice;
struct AdapterContext;

namespace capture {

class CameraRig {
 public:
  // Plugs the camera in: registers the driver (once per process), installs the registry
  // defaults for the camera's device node and describes the node to the system.
  explicit CameraRig(sim::Camera& camera);
  ~CameraRig();
  CameraRig(const CameraRig&) = delete;
  CameraRig& operator=(const CameraRig&) = delete;

  // Sends an SRB with the command and waits for its completion; its completed status.
  NTSTATUS Send(host::streamclass::Srb& srb);
  NTSTATUS Initialize();
  NTSTATUS InitializationComplete();
  NTSTATUS Uninitialize();
  // The stream descriptor (stream header and information) into `descriptor`.
  NTSTATUS GetStreamInfo(HW_STREAM_DESCRIPTOR* descriptor);
  NTSTATUS ChangePowerState(DEVICE_POWER_STATE state);
  NTSTATUS SurpriseRemoval();
  NTSTATUS OpenStream(PKSDATAFORMAT format);
  NTSTATUS CloseStream();
  NTSTATUS SetStreamState(KSSTATE state);
  NTSTATUS GetStreamState(KSSTATE* state);
  // Data intersection of `range` into `buffer`; *written gets ActualBytesTransferred.
  NTSTATUS Intersect(PKSDATARANGE range, void* buffer, ULONG bufferBytes, ULONG* written);

  // Replaces values of the camera's DefaultSettings key and of its sensor keys before the device
  // starts; false with a message for a name that neither the shipped defaults hold nor the
  // driver reads.
  bool OverrideDefaults(const std::vector<std::pair<std::string, ULONG>>& values, std::string* error);

  sim::Camera& Camera() { return camera_; }
  host::streamclass::Device& StreamDevice() { return *device_; }
  host::usb::UsbBusDevice& Bus() { return *bus_; }
  AdapterContext* Adapter() const;
  CameraDevice* Device() const;  // null before initialisation and after uninitialisation

 private:
  sim::Camera& camera_;
  std::unique_ptr<host::usb::UsbBusDevice> bus_;
  std::unique_ptr<host::streamclass::Device> device_;
};

// Imports the shipped registry defaults for the device node whose driver key is `driverKeyName`
// (the file names instance 0000); false when the file cannot be read or parsed.
bool InstallRegistryDefaults(const std::string& driverKeyName);

}  // namespace capture
