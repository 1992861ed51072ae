// Arbitrary DefaultSettings and user values for a chosen sensor, format and effect, then frames
// of a capture. Input:
//   byte 0  the sensor (index into the simulated sensors)
//   byte 1  the format (index into the advertised formats)
//   byte 2  the effect code
//   byte 3  low four bits all set: a camera of its own, initialised with the values in place and
//           taken down after one read (the paths that run only at initialisation); otherwise the
//           camera of the previous input when it has the same sensor, with its defaults reloaded
//           and its saved user values loaded again while the stream runs, then one read
//   then records of 6 bytes: a value (bytes 0-1, little endian, index into the 201 family
//   values, the 19 named DefaultSettings values and the 23 user values, in the driver's query
//   order) and its REG_DWORD data (bytes 2-5, little endian).
// Every request must complete exactly once; the stand-ins report pool leaks, freed blocks the
// USB stack still holds and blocking calls above PASSIVE_LEVEL as violations, and nothing may be
// left when the run ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "fuzz/live_camera.h"
#include "sim/camera/camera_models.h"

namespace {

constexpr const char* kTarget = "registry";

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

struct Record {
  const ValueName* value;
  ULONG data;
};

std::vector<Record> Records(const uint8_t* data, size_t size) {
  const std::vector<ValueName>& names = ValueNames();
  std::vector<Record> records;
  for (size_t at = 4; at + 6 <= size; at += 6) {
    const ValueName& value = names[(data[at] | data[at + 1] << 8) % names.size()];
    const ULONG dword = ULONG(data[at + 2]) | ULONG(data[at + 3]) << 8 | ULONG(data[at + 4]) << 16 |
                        ULONG(data[at + 5]) << 24;
    records.push_back({&value, dword});
  }
  return records;
}

// Inputs between two leak checks: each takes the kept camera down.
constexpr unsigned kInputsPerLeakCheck = 16;

// The camera kept for the next input, its sensor, and the values the last input changed (key,
// name, value before) to be put back.
struct Kept {
  fuzzing::LiveCamera camera{kTarget};
  size_t sensor = 0;
  std::vector<std::pair<std::string, std::pair<std::string, ULONG>>> changed;
  unsigned inputs = 0;
};

// The run may end with the camera up: the process ends before static destructors run, which
// would meet its threads at work in the stand-ins.
void EndAtOnce() { std::_Exit(0); }

Kept& Live() {
  static Kept* kept = [] {
    auto* k = new Kept;
    k->camera.WarmUp(sim::kSensorModels[0]);
    std::atexit(EndAtOnce);
    return k;
  }();
  return *kept;
}

std::string DefaultsKey(const Kept& kept, const sim::SensorModel& sensor) {
  return kept.camera.DriverKey() + "\\DefaultSettings\\" + sensor.name;
}

void SetValue(Kept& kept, const std::string& key, const std::string& name, ULONG value) {
  const std::optional<ULONG> before = HostRegistry::GetDword(key, name);
  kept.changed.push_back({key, {name, before.value_or(0)}});
  HostRegistry::SetDword(key, name, value);
}

// A camera of its own for this input: initialised with the values in place, one read, taken down.
void CaptureAlone(Kept& kept, const sim::SensorModel& sensor, const uint8_t* data, const std::vector<Record>& records) {
  fuzzing::LiveCamera& camera = kept.camera;
  kept.changed.clear();
  const bool up = camera.BringUp(sensor, [&] {
    const std::string defaults = DefaultsKey(kept, sensor);
    HostRegistry::SetDword(defaults, "Effect", data[2]);
    for (const Record& r : records) {
      HostRegistry::SetDword(r.value->user ? camera.DriverKey() + "\\Settings" : defaults, r.value->name, r.data);
    }
  });
  if (up && camera.OpenStream(data[1]) && camera.Rig().SetStreamState(KSSTATE_RUN) == STATUS_SUCCESS) camera.Read();
  camera.TakeDown();
}

// The kept camera (brought up for this sensor when it has another): the previous input's values
// put back, this input's set, the defaults reloaded and the saved user values loaded, one read.
void CaptureKept(Kept& kept, size_t sensorIndex, const sim::SensorModel& sensor, const uint8_t* data,
                 const std::vector<Record>& records) {
  fuzzing::LiveCamera& camera = kept.camera;
  if (!camera.Up() || kept.sensor != sensorIndex) {
    kept.changed.clear();
    kept.sensor = sensorIndex;
    if (!camera.BringUp(sensor, [] {}) || camera.SetUserItem(kItemSaveCopy, 0) != STATUS_SUCCESS) {
      camera.TakeDown();
      return;
    }
  }
  for (auto it = kept.changed.rbegin(); it != kept.changed.rend(); ++it)
    HostRegistry::SetDword(it->first, it->second.first, it->second.second);
  kept.changed.clear();
  const std::string defaults = DefaultsKey(kept, sensor);
  bool user = false;
  for (const Record& r : records) {
    SetValue(kept, r.value->user ? camera.DriverKey() : defaults, r.value->name, r.data);
    user = user || r.value->user;
  }
  if (!camera.OpenStream(data[1])) return;
  if (camera.Rig().SetStreamState(KSSTATE_RUN) != STATUS_SUCCESS) return;
  camera.SetUserItem(kItemReloadDefaults, 0);
  if (user) camera.SetUserItem(kItemLoadCopy, 0);
  camera.SetUserItem(kUserEffect, data[2]);
  camera.Read();
}

}  // namespace

// The warm-up capture and its leak check before libFuzzer times any input: it counts only the
// time inside LLVMFuzzerTestOneInput.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::kernel::SetViolationHandler([](const std::string& message) { fuzzing::Fail(kTarget, message); });
  Live();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Kept& kept = Live();
  const size_t sensorIndex = data[0] % sim::kSensorModelCount;
  const sim::SensorModel& sensor = sim::kSensorModels[sensorIndex];
  const std::vector<Record> records = Records(data, size);
  if ((data[3] & 0x0F) == 0x0F) {
    CaptureAlone(kept, sensor, data, records);
  } else {
    CaptureKept(kept, sensorIndex, sensor, data, records);
  }
  for (const std::string& line : host::streamclass::UncompletedRequests()) fuzzing::Fail(kTarget, line);
  if (++kept.inputs % kInputsPerLeakCheck == 0) kept.camera.CheckLeaks();
  return 0;
}
