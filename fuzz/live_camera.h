// A camera brought up as the capture tool does and kept across fuzz inputs, and the leak check
// of a run that keeps one: the camera's allocations live from one input to the next, so no
// input's allocations balance and libFuzzer's per-input leak check gives up. Instead the target
// takes the camera down every so many inputs (and brings it up again for the next), and then
// nothing may be left: no pool block, and no heap block that LeakSanitizer finds unreachable.
// Not at the end of the run: static objects made after the camera (the stand-ins make some at
// first use) are destroyed before any exit handler registered earlier could take it down. So a
// target ends the process at exit, and registers that only after WarmUp has made them.
#pragma once
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/capture/camera_rig.h"
#include "core/property_tables.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/device_properties.h"
#include "host/registry/registry_store.h"
#include "sim/camera/camera.h"

namespace fuzzing {

[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s fuzzer: %s\n", target, what.c_str());
  std::abort();
}

struct OpenFormat {
  KSDATAFORMAT format;
  KS_VIDEOINFOHEADER header;
};

class LiveCamera {
 public:
  explicit LiveCamera(const char* target) : target_(target) {}
  bool Up() const { return rig_ != nullptr; }
  capture::CameraRig& Rig() { return *rig_; }
  sim::Camera& Camera() { return *camera_; }
  const OpenFormat& Format() const { return format_; }
  const std::string& DriverKey() const { return driverKey_; }

  // A fresh registry and a camera of this sensor, initialised, its stream information read.
  // `beforeInitialize` may change the registry first. False when the driver refused it.
  template <typename Prepare>
  bool BringUp(const sim::SensorModel& sensor, Prepare beforeInitialize) {
    TakeDown();
    HostRegistry::Reset();
    HostDeviceProperties::Reset();
    camera_ = new sim::Camera(sensor, 4);
    camera_->EnableVideo();
    camera_->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
    rig_ = new capture::CameraRig(*camera_);
    driverKey_ = "\\Registry\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + camera_->DriverKeyName();
    beforeInitialize();
    const NTSTATUS initialised = rig_->Initialize();
    if (initialised == STATUS_IO_TIMEOUT) Fail(target_, "the initialisation was not completed");
    initialised_ = NT_SUCCESS(initialised);
    if (!initialised_ || rig_->InitializationComplete() != STATUS_SUCCESS) return false;
    HW_STREAM_DESCRIPTOR descriptor{};
    if (rig_->GetStreamInfo(&descriptor) != STATUS_SUCCESS) return false;
    info_ = descriptor.StreamInfo[0];
    return info_.NumberOfFormatArrayEntries != 0;
  }

  // Opens the stream with advertised format `choice` (modulo their number), closing one opened
  // with another; false when the open is refused.
  bool OpenStream(unsigned choice) {
    if (info_.NumberOfFormatArrayEntries == 0) return false;
    const ULONG index = choice % info_.NumberOfFormatArrayEntries;
    if (open_ && index == formatIndex_) return true;
    CloseStream();
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info_.StreamFormatsArray[index]);
    format_ = OpenFormat{range->DataRange, range->VideoInfoHeader};
    format_.format.FormatSize = sizeof(format_);
    open_ = rig_->OpenStream(&format_.format) == STATUS_SUCCESS;
    formatIndex_ = index;
    return open_;
  }
  void CloseStream() {
    if (!open_) return;
    rig_->SetStreamState(KSSTATE_STOP);
    rig_->CloseStream();
    open_ = false;
  }

  // One read of one frame; every read must complete.
  NTSTATUS Read() {
    host::streamclass::Srb srb(rig_->StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig_->StreamDevice().Stream();
    srb.SetReadBuffers(1, format_.header.bmiHeader.biSizeImage);
    const NTSTATUS status = rig_->Send(srb);
    if (status == STATUS_IO_TIMEOUT) Fail(target_, "a read was not completed");
    return status;
  }

  // Sets a user-settings item as an application does.
  NTSTATUS SetUserItem(ULONG item, LONG value) {
    PropertyValueData property{}, data{};
    property.Property.Set = kUserSettingsPropertySet;
    property.Property.Id = item;
    property.Property.Flags = KSPROPERTY_TYPE_SET;
    property.value = value;
    data = property;
    ULONG bytes = 0;
    const NTSTATUS status =
        rig_->StreamDevice().Property(false, &property, sizeof property, &data, sizeof data, &bytes);
    if (status == STATUS_IO_TIMEOUT) Fail(target_, "a property request was not completed");
    return status;
  }

  void TakeDown() {
    if (rig_ != nullptr) {
      CloseStream();
      if (initialised_ && rig_->Uninitialize() == STATUS_IO_TIMEOUT) Fail(target_, "the uninitialisation was not completed");
    }
    delete rig_;
    delete camera_;
    rig_ = nullptr;
    camera_ = nullptr;
    initialised_ = false;
    info_ = HW_STREAM_INFORMATION{};
  }

  // One capture with the defaults reloaded and the saved user values written and loaded, then
  // the camera taken down and checked: the stand-ins' statics made at first use exist after it.
  void WarmUp(const sim::SensorModel& sensor) {
    if (BringUp(sensor, [] {}) && OpenStream(0) && rig_->SetStreamState(KSSTATE_RUN) == STATUS_SUCCESS) {
      SetUserItem(kItemReloadDefaults, 0);
      SetUserItem(kItemSaveCopy, 0);
      SetUserItem(kItemLoadCopy, 0);
      Read();
    }
    CheckLeaks();
  }

  // The camera taken down: nothing may be left.
  void CheckLeaks() {
    TakeDown();
    const std::string pool = host::kernel::LeakReport();
    if (!pool.empty()) Fail(target_, "pool blocks left once the camera was taken down:\n" + pool);
    if (__lsan_do_recoverable_leak_check() != 0) Fail(target_, "heap blocks left once the camera was taken down");
  }

 private:
  const char* target_;
  sim::Camera* camera_ = nullptr;
  capture::CameraRig* rig_ = nullptr;
  bool initialised_ = false;
  bool open_ = false;
  ULONG formatIndex_ = 0;
  HW_STREAM_INFORMATION info_{};
  OpenFormat format_{};
  std::string driverKey_;
};

}  // namespace fuzzing
