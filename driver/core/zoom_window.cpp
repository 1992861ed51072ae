// The output window: the crop of the 640 x 480 frame that the frame processor enlarges to the
// output size, from the zoom factor and the pan offsets.
#include "control/image_controller.h"
#include "core/camera_device.h"
#include "imaging/frame_processor.h"

const FormatSize kFormatSizes[kFormatSizeCount] = {
    {160, 120}, {176, 144}, {320, 240},  {352, 288},   {640, 480},   {800, 600},
    {1024, 768}, {1280, 960}, {1280, 1024}, {1600, 1200}, {2048, 1536}, {2304, 1728}};

namespace {

enum ZoomFlag : LONG {
  kPanXRight = 0x01, kPanXLeft = 0x02, kPanYLower = 0x04, kPanYUpper = 0x08,
  kZoomNone = 0x10, kZoomLargest = 0x20,
};

constexpr LONG kSensorWidth = 640, kSensorHeight = 480;

// A pan offset moved by delta and held within -largest..largest; the flags say which end it
// reached (equality counts).
LONG MovePan(LONG pan, LONG delta, LONG largest, LONG lowFlag, LONG highFlag, LONG* flags) {
  LONG value = pan + delta;
  if (value <= -largest) {
    value = -largest;
    *flags |= lowFlag;
  }
  if (value >= largest) {
    value = largest;
    *flags |= highFlag;
  }
  return value;
}

LONG EvenDown(LONG v) { return v & ~1; }

}  // namespace

LONG CameraDevice::SetZoomWindow(LONG zoom, LONG dx, LONG dy, LONG deferred, bool keepControllerWindow) {
  if (imageController == nullptr || frameProcessor == nullptr) return 0;
  const ULONG index = static_cast<ULONG>(formatIndex) < kFormatSizeCount ? formatIndex : 4;
  // The decode plane: the output size plus 16 for the three largest formats, else 1296 x 1040.
  LONG planeWidth = 1280 + 16, planeHeight = 1024 + 16;
  if (index >= 9) {
    planeWidth = kFormatSizes[index].width + 16;
    planeHeight = kFormatSizes[index].height + 16;
  }
  if (!keepControllerWindow) {
    imageController->SetWindow(kSensorWidth, kSensorHeight, 0, 0, 0, 0);
    if (sensorId == 7) imageController->SetWindowForFormat(kSensorWidth, kSensorHeight, 0, 0, 0, 0, 4);
  }

  // r: sensor-to-output scale in 1/128 steps; k: power-of-two subsampling.
  const LONG m = kFormatSizes[index].width, o = kFormatSizes[index].height;
  LONG r = 81920 / m < 61440 / o ? 81920 / m : 61440 / o;
  LONG k = 0;
  while (r < 1 || r > 128) {
    r >>= 1;
    ++k;
  }
  LONG flags = 0;
  maxZoom = index <= 4 ? r - 42 : 0;
  if (zoom <= 0) {
    zoom = 0;
    flags |= kZoomNone;
  }
  if (zoom >= maxZoom) {
    zoom = maxZoom;
    flags |= kZoomLargest;
  }
  zoomFactor = zoom;

  const LONG s = r - zoom;
  const LONG w = static_cast<LONG>(((static_cast<LONGLONG>(m) << k) * s + 127) / 128);
  const LONG h = static_cast<LONG>(((static_cast<LONGLONG>(o) << k) * s + 127) / 128);
  maxPanX = EvenDown(kSensorWidth / 2 - (w + 1) / 2);
  maxPanY = EvenDown(kSensorHeight / 2 - (h + 1) / 2);
  panX = MovePan(panX, dx, maxPanX, kPanXLeft, kPanXRight, &flags);
  panY = MovePan(panY, dy, maxPanY, kPanYUpper, kPanYLower, &flags);

  outputWidth = m;
  outputHeight = o;
  const LONG x0 = EvenDown(kSensorWidth / 2 - (w + 1) / 2 + panX);
  const LONG y0 = EvenDown(kSensorHeight / 2 - (h + 1) / 2 + panY);
  frameProcessor->SetGeometry(kSensorWidth, kSensorHeight, planeWidth, planeHeight, x0, y0, w, h, m, o, k, s,
                              deferred);
  zoomFlags = flags;
  return flags;
}
