// Property requests as an application sends them, through the stream-class stand-in (which
// checks sizes and directions against the driver's tables): the sets' GUIDs, the records of the
// private sets and the value requests that most items take.
#pragma once
#include "apps/capture/camera_rig.h"
#include "os/os.h"

namespace proptest {

const GUID kProcAmp = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID kCameraControl = {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID kVideoControl = {0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID kDroppedFrames = {0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID kConnection = {0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID kUserSettings = {0x3C9E1F47, 0x8B25, 0x4D6A, {0x9F, 0x03, 0xB2, 0x7E, 0x51, 0xC0, 0xD8, 0x4A}};
const GUID kMotorControl = {0x6F4D2A18, 0xE397, 0x4B5C, {0xA1, 0xE8, 0x90, 0xC3, 0xD7, 0xB2, 0x4F, 0x61}};
const GUID kRegisterAccess = {0x8A2E7C51, 0x0F64, 0x4B93, {0xA7, 0xD2, 0x1E, 0x95, 0xA3, 0xF0, 0x6B, 0x30}};
const GUID kZoomTrack = {0x8A2E7C51, 0x0F64, 0x4B93, {0xA7, 0xD2, 0x1E, 0x95, 0xA3, 0xF0, 0x6B, 0x31}};

constexpr ULONG kGet = KSPROPERTY_TYPE_GET, kSet = KSPROPERTY_TYPE_SET;

// A request record of type T whose first member is the KSPROPERTY.
template <typename T>
T Request(const GUID& set, ULONG id, ULONG flags) {
  T record{};
  record.Property.Set = set;
  record.Property.Id = id;
  record.Property.Flags = flags;
  return record;
}

// A 40-byte record: the property, then a value and two words (the standard controls' Value,
// Flags, Capabilities and the private sets' value and two further words alike).
struct ValueRecord {
  KSPROPERTY property;
  LONG value;
  ULONG word1, word2;
};
static_assert(sizeof(ValueRecord) == 40, "40-byte property record");

struct RegisterRecord {
  KSPROPERTY Property;
  ULONG address, value, width, device;
};
static_assert(sizeof(RegisterRecord) == 40, "register record");

struct MotorRecord {
  KSPROPERTY Property;
  UCHAR command, subCommand, argument;
  UCHAR padding[5];
};
static_assert(sizeof(MotorRecord) == 32, "motor record");

// A record sent as both property and data; the answer is left in `record`.
template <typename T>
NTSTATUS Send(capture::CameraRig& rig, T* record, ULONG* returned = nullptr, bool streamProperty = false) {
  T property = *record;
  ULONG bytes = 0;
  const NTSTATUS status = rig.StreamDevice().Property(streamProperty, &property, sizeof property, record,
                                                      sizeof *record, &bytes);
  if (returned) *returned = bytes;
  return status;
}

// A value request: a get leaves the answer in *value.
inline NTSTATUS ValueRequest(capture::CameraRig& rig, const GUID& set, ULONG id, ULONG flags, LONG* value,
                             ValueRecord* answer = nullptr, ULONG* returned = nullptr) {
  ValueRecord data{};
  data.property.Set = set;
  data.property.Id = id;
  data.property.Flags = flags;
  data.value = *value;
  const NTSTATUS status = Send(rig, &data, returned);
  if (flags == kGet) *value = data.value;
  if (answer) *answer = data;
  return status;
}
inline NTSTATUS GetValue(capture::CameraRig& rig, const GUID& set, ULONG id, LONG* value,
                         ValueRecord* answer = nullptr) {
  *value = -12345;
  return ValueRequest(rig, set, id, kGet, value, answer);
}
inline NTSTATUS SetValue(capture::CameraRig& rig, const GUID& set, ULONG id, LONG value) {
  return ValueRequest(rig, set, id, kSet, &value);
}

// A register-access request (address, value, width, device); the answer goes to *answer.
inline NTSTATUS RegisterRequest(capture::CameraRig& rig, ULONG id, ULONG flags, ULONG address, ULONG value,
                                ULONG width, ULONG device, RegisterRecord* answer = nullptr,
                                ULONG* returned = nullptr) {
  auto request = Request<RegisterRecord>(kRegisterAccess, id, flags);
  request.address = address, request.value = value, request.width = width, request.device = device;
  const NTSTATUS status = Send(rig, &request, returned);
  if (answer) *answer = request;
  return status;
}

}  // namespace proptest
