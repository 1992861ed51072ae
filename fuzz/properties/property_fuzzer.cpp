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

#include "fuzz/live_camera.h"
#include "sim/camera/camera_models.h"

namespace {

constexpr const char* kTarget = "property";

[[noreturn]] void Fail(const std::string& what) { fuzzing::Fail(kTarget, what); }

// Inputs between two leak checks: each takes the camera down (the next input brings it up).
constexpr unsigned kInputsPerLeakCheck = 2000;

// The run may end with the camera up: the process ends before static destructors run, which
// would meet its threads at work in the stand-ins.
void EndAtOnce() { std::_Exit(0); }

// The camera, brought up as the capture tool does when it is not up, its stream open with its
// first advertised format so that the stream items are served.
fuzzing::LiveCamera& Device() {
  static fuzzing::LiveCamera* device = [] {
    host::kernel::SetViolationHandler([](const std::string& message) { Fail(message); });
    auto* camera = new fuzzing::LiveCamera(kTarget);
    camera->WarmUp(*sim::FindSensorModel("HV7131R"));
    std::atexit(EndAtOnce);
    return camera;
  }();
  if (!device->Up()) {
    if (!device->BringUp(*sim::FindSensorModel("HV7131R"), [] {})) Fail("the camera did not come up");
    if (!device->OpenStream(0)) Fail("the stream did not open");
  }
  return *device;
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

void SendOne(fuzzing::LiveCamera& device, Input& in) {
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
    status = device.Rig().StreamDevice().Property(stream, property, propertyBytes, data, dataBytes, &returned);
  } else {
    host::streamclass::Srb srb(device.Rig().StreamDevice(), command);
    auto* d = static_cast<STREAM_PROPERTY_DESCRIPTOR*>(srb.Payload(sizeof(STREAM_PROPERTY_DESCRIPTOR)));
    d->Property = property;
    d->PropertyInfo = data;
    d->PropertyInputSize = propertyBytes;
    d->PropertyOutputSize = dataBytes;
    srb->CommandData.PropertyInfo = d;
    status = device.Rig().Send(srb);
    returned = srb->ActualBytesTransferred;
  }
  if (status == STATUS_IO_TIMEOUT) Fail("a property request was not completed");
  if (NT_SUCCESS(status) && returned > dataBytes)
    Fail("success answers " + std::to_string(returned) + " bytes into a buffer of " + std::to_string(dataBytes));
  std::free(property);
  std::free(data);
}

}  // namespace

// The first bring-up (a warm-up capture, its leak check, the camera brought up again) before
// libFuzzer times any input: it counts only the time inside LLVMFuzzerTestOneInput.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Device();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::LiveCamera& device = Device();
  Input in(data, size);
  for (int requests = 0; requests < 16 && in.Has(8); ++requests) SendOne(device, in);
  for (const std::string& line : host::streamclass::UncompletedRequests()) Fail(line);
  static unsigned inputs = 0;
  if (++inputs % kInputsPerLeakCheck == 0) device.CheckLeaks();
  return 0;
}
