// The zoom-track property set: digital zoom, pan steps and face tracking. Every set marks the
// picture as moved by the user (face-track mode 1) and keeps the device thread out meanwhile.
#include "core/camera_device.h"
#include "core/property_request.h"
#include "core/property_tables.h"
#include "imaging/frame_processor.h"

namespace {

constexpr LONG kPanStep = 2;
constexpr ULONG kUserMovedMode = 1;

// Maps a pan item to a window offset; for example, item 5 moves by +2 in x.
struct PanStep {
  ULONG item;
  LONG dx, dy;
};
const PanStep kPanSteps[] = {{1, -kPanStep, 0}, {3, 0, -kPanStep}, {5, kPanStep, 0}, {7, 0, kPanStep}};

// A pan item passes its value as the zoom factor, together with the step's offsets.
NTSTATUS SetZoomTrack(CameraDevice& device, ULONG item, LONG v) {
  for (const PanStep& step : kPanSteps) {
    if (step.item == item) {
      device.zoomFlags = device.SetZoomWindow(v, step.dx, step.dy, 1, true);
      return STATUS_SUCCESS;
    }
  }
  switch (item) {
    case 8:
      device.zoomFactor = v;
      device.zoomFlags = device.SetZoomWindow(v, 0, 0, 1, true);
      return STATUS_SUCCESS;
    case 11: {
      ULONG& mode = device.settings.FaceTrackSettings[0];
      // Values 0 and 1 both set the saved mode from whether face tracking is on, 2 sets 2, and any
      // other value leaves it. faceTrackMode then takes the raw value, and the zoom is reset to 0.
      if (v == 0 || v == 1) mode = device.faceTracking ? 1 : 0;
      if (v == 2) mode = 2;
      device.SetZoomWindow(0, 0, 0, 0, false);
      device.faceTrackMode = ULONG(v);
      if (device.frameProcessor != nullptr) device.frameProcessor->LoadFaceTrackSettings(device.settings.FaceTrackSettings);
      device.zoomFactor = 0;
      device.zoomFlags = device.SetZoomWindow(0, 0, 0, 1, true);
      return STATUS_SUCCESS;
    }
    // Zeroes the stored pan position and gives the value as the x offset at the current zoom.
    case 14:
      device.panX = 0;
      device.zoomFlags = device.SetZoomWindow(device.zoomFactor, v, 0, 1, true);
      return STATUS_SUCCESS;
    // Zeroes the stored pan position and gives the value as the y offset at the current zoom.
    case 16:
      device.panY = 0;
      device.zoomFlags = device.SetZoomWindow(device.zoomFactor, 0, v, 1, true);
      return STATUS_SUCCESS;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

NTSTATUS SetZoomTrackItem(PropertyRequest& r) {
  CameraDevice& device = *r.device;
  const auto* data = r.Data<PropertyValueData>();
  // Set before the request is checked, so even a failed request leaves mode 1. Item 11 then
  // overwrites it with its own value.
  device.faceTrackMode = kUserMovedMode;
  InterlockedExchange(&device.zoomBusy, 1);
  // Bridge kind 5 and a missing payload fail while zoomBusy is still 1, so the flag is cleared on
  // every path.
  const NTSTATUS status =
      device.bridgeKind == 5 || data == nullptr ? STATUS_UNSUCCESSFUL : SetZoomTrack(device, r.id, data->value);
  InterlockedExchange(&device.zoomBusy, 0);
  return status;
}

NTSTATUS GetZoomTrackItem(PropertyRequest& r) {
  auto* data = r.Data<PropertyValueData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  const CameraDevice& d = *r.device;
  LONG value = 0;
  switch (r.id) {
    case 8: value = d.zoomFactor; break;
    case 9: value = d.maxZoom; break;
    case 10: value = d.zoomFlags; break;
    case 11: value = LONG(d.faceTrackMode); break;
    // Reports face tracking as 1 or 0.
    case 12: value = d.faceTracking ? 1 : 0; break;
    case 13: value = d.maxPanX; break;
    case 14: value = d.panX; break;
    case 15: value = d.maxPanY; break;
    case 16: value = d.panY; break;
    default: return STATUS_UNSUCCESSFUL;
  }
  data->value = value;
  data->reserved[0] = data->reserved[1] = 0;
  r.returned = sizeof(*data);
  return STATUS_SUCCESS;
}
