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

LONG RoundUp16(LONG v) { return (v + 15) & ~15; }

// Crop side for an output side n at subsampling k and scale s (1/128 steps), rounded up.
LONG CropSide(LONG n, LONG k, LONG s) {
  return static_cast<LONG>(((static_cast<LONGLONG>(n) << k) * s + 127) / 128);
}

// Origin of a crop side c within a sensor side, centred and moved by the pan, on an even sample.
LONG CropOrigin(LONG sensorSide, LONG c, LONG pan) { return EvenDown(sensorSide / 2 - (c + 1) / 2 + pan); }

// Largest pan of a crop side c within a sensor side: half the room beside the centred crop.
LONG LargestPan(LONG sensorSide, LONG c) { return CropOrigin(sensorSide, c, 0); }

// The decode plane along one side: the output side plus 16, at least the given floor, and wide
// enough for the zoomed picture (n << k samples) written from the crop origin furthest from
// the plane's corner, which the largest zoom (crop side c) at its largest pan gives.
LONG PlaneSide(LONG sensorSide, LONG n, LONG k, LONG c, LONG floor) {
  const LONG furthestOrigin = CropOrigin(sensorSide, c, LargestPan(sensorSide, c));
  LONG side = n + 16 > floor ? n + 16 : floor;
  const LONG reach = RoundUp16(furthestOrigin + (n << k));
  return reach > side ? reach : side;
}

}  // namespace

LONG CameraDevice::SetZoomWindow(LONG zoom, LONG dx, LONG dy, LONG deferred, bool keepControllerWindow) {
  if (imageController == nullptr || frameProcessor == nullptr) return 0;
  const ULONG index = static_cast<ULONG>(formatIndex) < kFormatSizeCount ? formatIndex : 4;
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
  const LONG w = CropSide(m, k, s), h = CropSide(o, k, s);
  maxPanX = LargestPan(kSensorWidth, w);
  maxPanY = LargestPan(kSensorHeight, h);
  panX = MovePan(panX, dx, maxPanX, kPanXLeft, kPanXRight, &flags);
  panY = MovePan(panY, dy, maxPanY, kPanYUpper, kPanYLower, &flags);

  outputWidth = m;
  outputHeight = o;
  const LONG x0 = CropOrigin(kSensorWidth, w, panX);
  const LONG y0 = CropOrigin(kSensorHeight, h, panY);
  // The decode plane is one size for every zoom and pan of the format: at least 1296 x 1040 and
  // the output size plus 16, and wide enough for the zoomed picture from any crop origin (at
  // 1280 x 1024 the centred crop starts at x 20, and 20 + 1280 passes 1296).
  const LONG planeWidth = PlaneSide(kSensorWidth, m, k, CropSide(m, k, r - maxZoom), 1280 + 16);
  const LONG planeHeight = PlaneSide(kSensorHeight, o, k, CropSide(o, k, r - maxZoom), 1024 + 16);
  const LONG applied = frameProcessor->SetGeometry(kSensorWidth, kSensorHeight, planeWidth, planeHeight, x0, y0, w,
                                                   h, m, o, k, s, deferred);
  zoomWindowRefused = applied == 0;
  zoomFlags = flags;
  return flags;
}
