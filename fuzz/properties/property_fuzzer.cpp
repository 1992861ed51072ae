// Arbitrary property requests to an initialised camera whose stream is open. Input: records of
// an 8-byte header, then the bytes that fill the request's buffers:
//   byte 0  bits 0-1 the SRB (device get or set, stream get), bit 2 through the stream class
//           instead of straight to the driver, bits 3-7 the set (a known one, or a GUID taken
//           from the input)
//   byte 1  the item
//   byte 2  bits 0-1 get, set, basic support or flags taken from the input
//   bytes 4-5, 6-7  property and data lengths (the data buffer is absent when bit 15 is set)
// Every buffer is an exact heap block, so a read or write outside it is caught. Each request
// must complete exactly once, and a success never answers more bytes than the data buffer has.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/capture/camera_rig.h"
#include "core/property_tables.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/device_properties.h"
#include "host/registry/registry_store.h"
#include "sim/camera/camera.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "property fuzzer: %s\n", what.c_str());
  std::abort();
}

struct Running {
  sim::Camera* camera;
  capture::CameraRig* rig;
};

// The camera runs until the process ends, and nothing may run after the fuzzing: the static
// destructors and the leak check would meet its device thread still at work in the kernel
// stand-in. So the process ends as soon as it exits (the fuzzer checks each input for leaks
// itself, and a failure never exits this way).
void EndAtOnce() { std::_Exit(0); }

// One camera for the whole run, brought up as the capture tool does and left running.
Running& Device() {
  static Running device = [] {
    host::kernel::SetViolationHandler([](const std::string& message) { Fail(message); });
    HostRegistry::Reset();
    HostDeviceProperties::Reset();
    auto* camera = new sim::Camera(*sim::FindSensorModel("HV7131R"), 4);
    camera->EnableVideo();
    camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
    auto* rig = new capture::CameraRig(*camera);
    HW_STREAM_DESCRIPTOR descriptor{};
    if (rig->Initialize() != STATUS_SUCCESS || rig->InitializationComplete() != STATUS_SUCCESS ||
        rig->GetStreamInfo(&descriptor) != STATUS_SUCCESS)
      Fail("the camera did not come up");
    // The stream opens with its first advertised format, so the stream items are served.
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(descriptor.StreamInfo[0].StreamFormatsArray[0]);
    struct {
      KSDATAFORMAT format;
      KS_VIDEOINFOHEADER header;
    } open{range->DataRange, range->VideoInfoHeader};
    open.format.FormatSize = sizeof(open);
    if (rig->OpenStream(&open.format) != STATUS_SUCCESS) Fail("the stream did not open");
    return Running{camera, rig};
  }();
  static const int ending = std::atexit(EndAtOnce);
  (void)ending;
  return device;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t n) const { return size_ - at_ >= n; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  void Fill(void* buffer, size_t n) {
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = Byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const GUID* const kSets[] = {&kUserSettingsPropertySet, &kMotorControlPropertySet, &kRegisterAccessPropertySet,
                             &kVideoProcAmpPropertySet, &kCameraControlPropertySet, &kVideoControlPropertySet,
                             &kZoomTrackPropertySet,    &kConnectionPropertySet,    &kDroppedFramesPropertySet};
constexpr ULONG kSetCount = sizeof(kSets) / sizeof(kSets[0]);
// The property SRBs the stream class sends: no stream item is settable, so it never sends a set
// of a stream property.
const ULONG kCommands[] = {SRB_GET_DEVICE_PROPERTY, SRB_SET_DEVICE_PROPERTY, SRB_GET_STREAM_PROPERTY};
const ULONG kFlags[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT};

void* Block(size_t bytes) { return bytes ? std::malloc(bytes) : nullptr; }

void SendOne(Running& device, Input& in) {
  const uint8_t choice = in.Byte();
  const uint8_t item = in.Byte();
  const uint16_t flagChoice = in.Word();
  const ULONG propertyBytes = sizeof(KSPROPERTY) + in.Word() % 600;  // KS passes at least a KSPROPERTY
  const uint16_t dataChoice = in.Word();
  const ULONG dataBytes = (dataChoice & 0x8000) ? 0 : dataChoice % 700;

  auto* property = static_cast<KSPROPERTY*>(Block(propertyBytes));
  in.Fill(property, propertyBytes);
  const ULONG set = choice >> 3;
  if (set < kSetCount) property->Set = *kSets[set];
  property->Id = item;
  property->Flags = (flagChoice & 3) < 3 ? kFlags[flagChoice & 3] : property->Flags;
  void* data = Block(dataBytes);
  if (data) in.Fill(data, dataBytes);

  const ULONG command = kCommands[(choice & 3) % 3];
  const bool stream = command == SRB_GET_STREAM_PROPERTY || command == SRB_SET_STREAM_PROPERTY;
  ULONG returned = 0;
  NTSTATUS status;
  if (choice & 4) {
    status = device.rig->StreamDevice().Property(stream, property, propertyBytes, data, dataBytes, &returned);
  } else {
    host::streamclass::Srb srb(device.rig->StreamDevice(), command);
    auto* d = static_cast<STREAM_PROPERTY_DESCRIPTOR*>(srb.Payload(sizeof(STREAM_PROPERTY_DESCRIPTOR)));
    d->Property = property;
    d->PropertyInfo = data;
    d->PropertyInputSize = propertyBytes;
    d->PropertyOutputSize = dataBytes;
    srb->CommandData.PropertyInfo = d;
    status = device.rig->Send(srb);
    returned = srb->ActualBytesTransferred;
  }
  if (status == STATUS_IO_TIMEOUT) Fail("a property request was not completed");
  if (NT_SUCCESS(status) && returned > dataBytes)
    Fail("success answers " + std::to_string(returned) + " bytes into a buffer of " + std::to_string(dataBytes));
  std::free(property);
  std::free(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Running& device = Device();
  Input in(data, size);
  for (int requests = 0; requests < 16 && in.Has(8); ++requests) SendOne(device, in);
  for (const std::string& line : host::streamclass::UncompletedRequests()) Fail(line);
  return 0;
}
