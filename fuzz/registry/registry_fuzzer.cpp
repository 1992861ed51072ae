// Arbitrary DefaultSettings and Settings values for a chosen sensor, format and effect, then the
// life of a capture: initialise, stream information, open, run, one read, stop, close,
// uninitialise. Input:
//   byte 0  the sensor (index into the simulated sensors)
//   byte 1  the format (index into the advertised formats)
//   byte 2  the effect code (DefaultSettings "Effect")
//   byte 3  unused
//   then records of 6 bytes: a value (bytes 0-1, little endian, index into the 201 family
//   values, the 19 named DefaultSettings values and the 23 Settings values, in the driver's
//   query order) and its REG_DWORD data (bytes 2-5, little endian).
// Every request must complete exactly once; the stand-ins report pool leaks, freed blocks the
// USB stack still holds and blocking calls above PASSIVE_LEVEL as violations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/capture/camera_rig.h"
#include "core/settings.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/device_properties.h"
#include "host/registry/registry_store.h"
#include "sim/camera/camera.h"
#include "sim/camera/camera_models.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "registry fuzzer: %s\n", what.c_str());
  std::abort();
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

struct ValueName {
  std::string name;
  bool user;  // a Settings value, else a DefaultSettings one
};

// The value names the driver reads, in its query order.
const std::vector<ValueName>& ValueNames() {
  static const std::vector<ValueName> names = [] {
    std::vector<ValueName> list;
    for (const SettingsFamily& family : kSettingsFamilies) {
      for (ULONG i = 0; i < family.count; ++i) {
        char number[8];
        std::snprintf(number, sizeof(number), "%04u", static_cast<unsigned>(i));
        list.push_back({Narrow(family.prefix) + number, false});
      }
    }
    for (const NamedSetting& named : kNamedDefaults) list.push_back({Narrow(named.name), false});
    for (const NamedSetting& value : kUserValues) list.push_back({Narrow(value.name), true});
    return list;
  }();
  return names;
}

struct OpenFormat {
  KSDATAFORMAT format;
  KS_VIDEOINFOHEADER header;
};

void Capture(capture::CameraRig& rig, uint8_t formatChoice) {
  HW_STREAM_DESCRIPTOR descriptor{};
  if (rig.GetStreamInfo(&descriptor) != STATUS_SUCCESS) return;
  const HW_STREAM_INFORMATION& info = descriptor.StreamInfo[0];
  if (info.NumberOfFormatArrayEntries == 0) return;
  const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(
      info.StreamFormatsArray[formatChoice % info.NumberOfFormatArrayEntries]);
  OpenFormat open{range->DataRange, range->VideoInfoHeader};
  open.format.FormatSize = sizeof(open);
  if (rig.OpenStream(&open.format) != STATUS_SUCCESS) return;
  if (rig.SetStreamState(KSSTATE_RUN) == STATUS_SUCCESS) {
    host::streamclass::Srb srb(rig.StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig.StreamDevice().Stream();
    srb.SetReadBuffers(1, open.header.bmiHeader.biSizeImage);
    if (rig.Send(srb) == STATUS_IO_TIMEOUT) Fail("a read was not completed");
    rig.SetStreamState(KSSTATE_STOP);
  }
  rig.CloseStream();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  host::kernel::SetViolationHandler([](const std::string& message) { Fail(message); });
  HostRegistry::Reset();
  HostDeviceProperties::Reset();
  const sim::SensorModel& sensor = sim::kSensorModels[data[0] % sim::kSensorModelCount];
  {
    sim::Camera camera(sensor, 4);
    camera.EnableVideo();
    camera.Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
    capture::CameraRig rig(camera);

    const std::string driverKey =
        "\\Registry\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + camera.DriverKeyName();
    const std::string defaults = driverKey + "\\DefaultSettings\\" + sensor.name;
    const std::string user = driverKey + "\\Settings";
    HostRegistry::SetDword(defaults, "Effect", data[2]);
    const std::vector<ValueName>& names = ValueNames();
    for (size_t at = 4; at + 6 <= size; at += 6) {
      const ValueName& value = names[(data[at] | data[at + 1] << 8) % names.size()];
      const ULONG dword = ULONG(data[at + 2]) | ULONG(data[at + 3]) << 8 | ULONG(data[at + 4]) << 16 |
                          ULONG(data[at + 5]) << 24;
      HostRegistry::SetDword(value.user ? user : defaults, value.name, dword);
    }

    const NTSTATUS initialised = rig.Initialize();
    if (initialised == STATUS_IO_TIMEOUT) Fail("the initialisation was not completed");
    if (NT_SUCCESS(initialised)) {
      if (rig.InitializationComplete() == STATUS_SUCCESS) Capture(rig, data[1]);
      if (rig.Uninitialize() == STATUS_IO_TIMEOUT) Fail("the uninitialisation was not completed");
    }
  }
  for (const std::string& line : host::streamclass::UncompletedRequests()) Fail(line);
  return 0;
}
