// Device and stream property requests: the checks every request passes, the dispatch by set,
// the standard video-capture sets and the two stream sets.
#include "control/bridge_chip.h"
#include "control/delay.h"
#include "control/image_controller.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/property_request.h"
#include "core/property_tables.h"
#include "core/request_worker.h"

namespace {

// These are the capabilities reported for KSPROPERTY_VIDEOCONTROL_CAPS, and also the mask
// SetVideoControl tests: a mode with either bit set arms the still trigger.
constexpr ULONG kVideoControlCaps = KS_VideoControlFlag_ExternalTriggerEnable | KS_VideoControlFlag_Trigger;
constexpr ULONG kFrameRateCount = 7;
// This is the answer's full size, a KSMULTIPLE_ITEM header followed by seven 64-bit intervals; a
// query with no data buffer is told this size.
constexpr ULONG kFrameRatesBytes = sizeof(KSMULTIPLE_ITEM) + kFrameRateCount * sizeof(LONGLONG);

// Rows of the frame-interval table by output width.
struct WidthRow {
  LONG width;
  ULONG row;
};
// A width not in this list keeps kDefaultFrameRateRow. Row 9 appears only through the 1280 x 1024
// check in GetFrameRates.
const WidthRow kFrameRateRows[] = {{160, 1}, {176, 2}, {320, 3}, {352, 4}, {640, 5},   {800, 6},
                                   {1024, 7}, {1280, 8}, {1600, 10}, {2048, 11}, {2304, 12}};
constexpr ULONG kDefaultFrameRateRow = 4;
constexpr ULONG kVgaFrameRateRow = 5;
// For sensor 8 these intervals replace the table row's for every width; for sensor 12 the next
// table replaces only rows up to kVgaFrameRateRow.
const LONGLONG kIgt99268Intervals[kFrameRateCount] = {666666, 833333, 1000000, 1333333, 2000000, 2000000, 2000000};
const LONGLONG kSensor12Intervals[kFrameRateCount] = {333333, 666666, 833333, 1000000, 1250000, 1666666, 2000000};

// Checks the request against the item's minimum sizes in the tables. An item that is not in
// the tables passes: its set's handler refuses it.
NTSTATUS CheckSizes(const KSPROPERTY_SET* sets, ULONG setCount, PropertyRequest& r) {
  // When either size is short, returned gets the minimum that failed, the property's first. For
  // example, a large enough property with 8 data bytes against a MinData of 24 returns 24 and
  // STATUS_BUFFER_TOO_SMALL.
  const KSPROPERTY_ITEM* item = FindPropertyItem(sets, setCount, r.property->Set, r.id);
  if (item == nullptr) return STATUS_SUCCESS;
  if (r.propertyBytes < item->MinProperty || r.dataBytes < item->MinData) {
    r.returned = r.propertyBytes < item->MinProperty ? item->MinProperty : item->MinData;
    return STATUS_BUFFER_TOO_SMALL;
  }
  return STATUS_SUCCESS;
}

// Fills the request from the current SRB; false when the SRB carries no property.
bool ReadRequest(PHW_STREAM_REQUEST_BLOCK srb, PropertyRequest& r) {
  // The request stays zeroed and false is returned when the input is shorter than a KSPROPERTY.
  // dataBytes is 0 whenever there is no output buffer.
  const PSTREAM_PROPERTY_DESCRIPTOR descriptor = srb->CommandData.PropertyInfo;
  r = PropertyRequest{};
  if (descriptor == nullptr || descriptor->Property == nullptr || descriptor->PropertyInputSize < sizeof(KSPROPERTY))
    return false;
  r.adapter = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  r.property = descriptor->Property;
  r.propertyBytes = descriptor->PropertyInputSize;
  r.id = descriptor->Property->Id;
  r.data = descriptor->PropertyInfo;
  r.dataBytes = descriptor->PropertyInfo != nullptr ? descriptor->PropertyOutputSize : 0;
  return true;
}

// Flags, Capabilities and returned are filled before the lookup, so an unknown id still reports
// the structure's size while failing. The value is the user setting divided by scale, truncated: a
// setting of 1505 with scale 10 reads as 150.
NTSTATUS GetStandardControl(PropertyRequest& r, bool cameraControl) {
  auto* data = r.Data<KSPROPERTY_VIDEOPROCAMP_S>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  data->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  data->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  r.returned = sizeof(*data);
  const StandardControl* control = FindStandardControl(cameraControl, r.id);
  if (control == nullptr) return STATUS_UNSUCCESSFUL;
  data->Value = LONG(r.device->settings.UserSettings[control->entry] / control->scale);
  return STATUS_SUCCESS;
}

// The range is checked in the property's own units before scaling. A value of 150 with scale 10
// stores 1500, then ApplySettings(true, true) pushes the settings to the device.
NTSTATUS SetStandardControl(PropertyRequest& r, bool cameraControl) {
  const StandardControl* control = FindStandardControl(cameraControl, r.id);
  const auto* data = r.Data<KSPROPERTY_VIDEOPROCAMP_S>();
  if (control == nullptr || data == nullptr) return STATUS_UNSUCCESSFUL;
  if (data->Value < control->minimum || data->Value > control->maximum) return STATUS_INVALID_PARAMETER;
  r.device->settings.UserSettings[control->entry] = ULONG(data->Value) * control->scale;
  r.device->ApplySettings(true, true);
  return STATUS_SUCCESS;
}

// A zero-length data buffer is a size query: it gets STATUS_BUFFER_OVERFLOW and the full size, not
// an error.
NTSTATUS GetFrameRates(PropertyRequest& r) {
  if (r.dataBytes == 0) {
    r.returned = kFrameRatesBytes;
    return STATUS_BUFFER_OVERFLOW;
  }
  const auto* query = reinterpret_cast<const KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S*>(r.property);
  if (r.dataBytes < kFrameRatesBytes || r.data == nullptr || r.propertyBytes < sizeof(*query))
    return STATUS_UNSUCCESSFUL;
  ULONG row = kDefaultFrameRateRow;
  for (const WidthRow& w : kFrameRateRows) {
    if (w.width == query->Dimensions.cx) row = w.row;
  }
  // 1280 x 1024 takes row 9 in place of row 8. Any other height at width 1280 stays on row 8.
  if (query->Dimensions.cx == 1280 && query->Dimensions.cy == 1024) row = 9;
  LONGLONG intervals[kFrameRateCount];
  RtlCopyMemory(intervals, r.worker->frameIntervals[row], sizeof intervals);
  CameraDevice& device = *r.device;
  if (device.sensorId == 8) RtlCopyMemory(intervals, kIgt99268Intervals, sizeof intervals);
  if (device.sensorId == 12 && row <= kVgaFrameRateRow) RtlCopyMemory(intervals, kSensor12Intervals, sizeof intervals);
  // This is true when the bridge reports clock mode 0, or when AsicSettings[32] is 0 whatever the
  // bridge says.
  const bool clock24 = (device.imageController != nullptr && device.imageController->Bridge() != nullptr &&
                        device.imageController->Bridge()->ClockMode() == 0) ||
                       device.settings.AsicSettings[32] == 0;
  // Doubling comes after the sensor tables, so sensor 12 at width 640 gets its own intervals
  // doubled. A 640-wide request on this clock reports each interval twice as long.
  if (row == kVgaFrameRateRow && clock24) {
    for (LONGLONG& interval : intervals) interval *= 2;
  }
  // The intervals sit directly after the header, and Size counts only them.
  auto* out = static_cast<KSMULTIPLE_ITEM*>(r.data);
  out->Size = kFrameRateCount * sizeof(LONGLONG);
  out->Count = kFrameRateCount;
  RtlCopyMemory(out + 1, intervals, sizeof intervals);
  r.returned = kFrameRatesBytes;
  return STATUS_SUCCESS;
}

NTSTATUS GetVideoControl(PropertyRequest& r) {
  switch (r.id) {
    case KSPROPERTY_VIDEOCONTROL_CAPS: {
      auto* data = r.Data<KSPROPERTY_VIDEOCONTROL_CAPS_S>();
      if (data == nullptr) return STATUS_UNSUCCESSFUL;
      data->VideoControlCaps = kVideoControlCaps;
      r.returned = sizeof(*data);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_MODE: {
      auto* data = r.Data<KSPROPERTY_VIDEOCONTROL_MODE_S>();
      if (data == nullptr) return STATUS_UNSUCCESSFUL;
      data->Mode = LONG(r.worker->videoControlMode);
      r.returned = sizeof(*data);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE: {
      // No operation measures the delivered rate: both rates are reported as 0.
      auto* data = r.Data<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>();
      if (data == nullptr) return STATUS_UNSUCCESSFUL;
      data->CurrentActualFrameRate = 0;
      data->CurrentMaxAvailableFrameRate = 0;
      r.returned = sizeof(*data);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES:
      return GetFrameRates(r);
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS SetVideoControl(PropertyRequest& r) {
  switch (r.id) {
    case KSPROPERTY_VIDEOCONTROL_MODE: {
      const auto* data = r.Data<KSPROPERTY_VIDEOCONTROL_MODE_S>();
      if (data == nullptr) return STATUS_UNSUCCESSFUL;
      // The mode itself is not stored, and videoControlMode is not changed here. A mode with
      // neither bit set leaves stillTrigger as it was.
      if ((data->Mode & kVideoControlCaps) != 0) InterlockedExchange(&r.device->stillTrigger, 1);
      return STATUS_SUCCESS;
    }
    // Both are accepted and have no effect.
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE:
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES:
      return STATUS_SUCCESS;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Common steps of both device handlers; the SRB's ActualBytesTransferred gets the answer's size.
NTSTATUS RunDeviceProperty(RequestWorker& worker, PHW_STREAM_REQUEST_BLOCK srb, bool set) {
  // When the request cannot be read, the function returns before ActualBytesTransferred is
  // written.
  PropertyRequest r;
  if (!ReadRequest(srb, r) || r.adapter == nullptr || r.adapter->device == nullptr) return STATUS_UNSUCCESSFUL;
  r.worker = &worker;
  r.device = r.adapter->device;
  NTSTATUS status = CheckSizes(DevicePropertySets(), kDevicePropertySetCount, r);
  if (NT_SUCCESS(status)) {
    const GUID& s = r.property->Set;
    const bool standard = IsEqualGUID(s, kCameraControlPropertySet) || IsEqualGUID(s, kVideoProcAmpPropertySet);
    // Before a set of a standard control or a user setting runs, the default format is installed
    // if no format is set, so streamFormat[0] is not null afterwards.
    if (set && (standard || IsEqualGUID(s, kUserSettingsPropertySet))) worker.InstallDefaultFormat();
    if (IsEqualGUID(s, kVideoControlPropertySet)) {
      status = set ? SetVideoControl(r) : GetVideoControl(r);
    } else if (IsEqualGUID(s, kCameraControlPropertySet)) {
      status = set ? SetStandardControl(r, true) : GetStandardControl(r, true);
    } else if (IsEqualGUID(s, kVideoProcAmpPropertySet)) {
      status = set ? SetStandardControl(r, false) : GetStandardControl(r, false);
    } else if (IsEqualGUID(s, kUserSettingsPropertySet)) {
      status = set ? SetUserSettingsItem(r) : GetUserSettingsItem(r);
    } else if (set && IsEqualGUID(s, kMotorControlPropertySet)) {
      status = SetMotorControlItem(r);
    } else if (IsEqualGUID(s, kRegisterAccessPropertySet)) {
      status = set ? SetRegisterAccessItem(r) : GetRegisterAccessItem(r);
    } else if (IsEqualGUID(s, kZoomTrackPropertySet)) {
      status = set ? SetZoomTrackItem(r) : GetZoomTrackItem(r);
    } else {
      status = STATUS_UNSUCCESSFUL;
    }
  }
  // This is written for success and failure alike, so a buffer-too-small answer carries the size
  // CheckSizes required.
  srb->ActualBytesTransferred = r.returned;
  return status;
}

}  // namespace

void RequestWorker::InstallDefaultFormat() {
  // An existing format is kept; only an empty slot gets defaultFormat.
  if (streamFormat[0] == nullptr) streamFormat[0] = &defaultFormat;
}

NTSTATUS RequestWorker::RestartStreamIfRunning(CameraDevice* device) {
  if (streamState != KSSTATE_RUN) return STATUS_SUCCESS;
  // busyCount is raised for the whole restart and lowered on every path after it. The state
  // becomes KSSTATE_STOP before StopStreaming, so nothing treats the stream as running while it
  // stops.
  InterlockedIncrement(&device->busyCount);
  streamState = KSSTATE_STOP;
  device->StopStreaming(false);
  // Only the re-armed interrupt read may stay out; transfers that never come back fail the
  // restart instead of holding the worker.
  const NTSTATUS status = device->WaitForTransfersAtMost(1, 5)
                              ? device->StartStreaming(streamFormat[0] != nullptr ? streamFormat[0] : &defaultFormat)
                              : STATUS_UNSUCCESSFUL;
  // A start that failed leaves the stream stopped: the reads find no running pipeline.
  if (NT_SUCCESS(status)) {
    // streamStartTime restarts at 0 only after a successful start.
    streamStartTime = 0;
    streamState = KSSTATE_RUN;
  }
  InterlockedDecrement(&device->busyCount);
  return status;
}

NTSTATUS RequestWorker::OnGetDeviceProperty() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  // When currentSrb is null, the result is returned without completing any request. Otherwise the
  // status from RunDeviceProperty is always completed.
  return CompleteDeviceRequest(RunDeviceProperty(*this, srb, false));
}

NTSTATUS RequestWorker::OnSetDeviceProperty() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  return CompleteDeviceRequest(RunDeviceProperty(*this, srb, true));
}

NTSTATUS RequestWorker::OnGetStreamProperty() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  PropertyRequest r;
  const PHW_STREAM_OBJECT stream = srb->StreamObject;
  // Only stream 0 with an open handle and a set format is served. Anything else, or an unreadable
  // request, completes with STATUS_INVALID_PARAMETER.
  if (stream == nullptr || stream->StreamNumber != 0 || openCount == 0 || streamFormat[0] == nullptr ||
      !ReadRequest(srb, r))
    return CompleteStreamRequest(STATUS_INVALID_PARAMETER);
  NTSTATUS status = CheckSizes(StreamPropertySets(), kStreamPropertySetCount, r);
  // This is read only after streamFormat[0] has been checked as not null.
  const ULONG imageBytes = streamFormat[0]->bmiHeader.biSizeImage;
  // A failed size check keeps its status and the required size in returned.
  if (!NT_SUCCESS(status)) {
  } else if (IsEqualGUID(r.property->Set, kConnectionPropertySet) && r.id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING &&
             r.Data<KSALLOCATOR_FRAMING>() != nullptr) {
    auto* framing = r.Data<KSALLOCATOR_FRAMING>();
    framing->RequirementsFlags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER |
                                 KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
    framing->PoolType = PagedPool;
    framing->Frames = 1;
    // Framing asks for a single paged-pool frame the size of one image.
    framing->FrameSize = imageBytes;
    framing->FileAlignment = 0;
    framing->Reserved = 0;
    r.returned = sizeof(*framing);
  } else if (IsEqualGUID(r.property->Set, kDroppedFramesPropertySet) && r.id == KSPROPERTY_DROPPEDFRAMES_CURRENT &&
             r.Data<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>() != nullptr) {
    auto* dropped = r.Data<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>();
    // These are the worker's own counters of pictures and dropped frames.
    dropped->PictureNumber = pictureNumber;
    dropped->DropCount = droppedFrames;
    dropped->AverageFrameSize = imageBytes;
    r.returned = sizeof(*dropped);
  } else {
    // This covers any other set or id, and also a matching id for which r.Data gives no buffer.
    status = STATUS_NOT_IMPLEMENTED;
  }
  // This is written on every path after ReadRequest succeeded. The early invalid-parameter return
  // leaves it untouched.
  srb->ActualBytesTransferred = r.returned;
  return CompleteStreamRequest(status);
}
