// Every item of every property set the driver answers, set as an application sets it and
// followed to where its value goes: the bridge's registers on the simulated bus, the state of
// the consumer that takes it (bridge chip, auto exposure, white balance, frame processor, face
// tracker, sensor), the delivered picture, the still file or the registry; then read back as the
// get answers it. One running stream serves most rows; a few rows need another sensor or bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "control/image_controller.h"
#include "core/camera_device.h"
#include "core/request_worker.h"
#include "host/registry/file_store.h"
#include "imaging/frame_processor.h"
#include "sensors/po1030xc.h"
#include "sim/sensors/hv7131r.h"
#include "tests/properties/property_client.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using proptest::kCameraControl;
using proptest::kConnection;
using proptest::kDroppedFrames;
using proptest::kGet;
using proptest::kProcAmp;
using proptest::kRegisterAccess;
using proptest::kSet;
using proptest::kUserSettings;
using proptest::kVideoControl;
using proptest::kZoomTrack;
using proptest::RegisterRecord;
using proptest::Request;

constexpr LONG kWidth = 640, kHeight = 480;
constexpr uint16_t kGpioRegister = 0x02;
constexpr uint16_t kColourMatrixFirst = 0x84;  // nine coefficients (low byte, high bits), then Y, Cb, Cr offsets
constexpr int kDeferred = 2;                    // reads until a deferred control has been pushed
constexpr int kGeometry = 3;                    // reads until a deferred zoom window shows

// The zoom window of an output size: the sensor-to-output scale r (in 1/128 steps) halved into
// 1..128, the largest zoom (r - 42 up to 640 x 480), the crop of a zoom and its largest pans.
struct Window {
  int largestZoom, width, height, maxPanX, maxPanY;
};
Window ZoomWindow(int W, int H, int zoom) {
  int r = std::min(81920 / W, 61440 / H), k = 0;
  while (r < 1 || r > 128) r >>= 1, ++k;
  const int s = r - zoom;
  const int w = int(((int64_t(W) << k) * s + 127) / 128), h = int(((int64_t(H) << k) * s + 127) / 128);
  return {r - 42, w, h, (320 - (w + 1) / 2) & ~1, (240 - (h + 1) / 2) & ~1};
}
const int kLargestZoom = ZoomWindow(kWidth, kHeight, 0).largestZoom;

class ItemEffects : public streamingtest::StreamingTest {
 public:
  // The rows below are free functions of the fixture.
  using StreamingTest::BestPsnr;
  using StreamingTest::lastInfo;
  using DeviceTest::camera;
  using DeviceTest::Device;
  using DeviceTest::rig;
  using DeviceTest::Worker;
  ImageController& Controller() { return *Device()->imageController; }
  const BridgeChip::SignalState& Signal() { return Controller().Bridge()->Signal(); }
  AutoExposure& Ae() { return Controller().Exposure(); }
  AutoWhiteBalance& Awb() { return Controller(); }
  ULONG User(ULONG entry) const { return Device()->settings.UserSettings[entry]; }
  NTSTATUS Get(const GUID& set, ULONG id, LONG* value) { return proptest::GetValue(*rig, set, id, value); }
  LONG Answer(const GUID& set, ULONG id) {
    LONG value = 0;
    EXPECT_EQ(Get(set, id, &value), STATUS_SUCCESS) << id;
    return value;
  }
  NTSTATUS Set(const GUID& set, ULONG id, LONG value) { return proptest::SetValue(*rig, set, id, value); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  }
  std::string DefaultsKey() const {
    return std::string(devicetest::kClassKey) + "\\DefaultSettings\\" + sensorName;
  }
  ULONG DefaultValue(const char* name) const { return HostRegistry::GetDword(DefaultsKey(), name).value_or(~0u); }
  // A stream restart stops the bridge's capture (register 0x01 := 0x4E) before the new start.
  bool Restarted() const {
    for (const sim::BridgeEvent& e : camera->Bridge().Log(sim::BridgeEvent::kRegisterWrite)) {
      if (e.reg <= 0x01 && 0x01 < e.reg + e.bytes.size() && e.bytes[0x01 - e.reg] == 0x4E) return true;
    }
    return false;
  }
  // Bridge register writes to `reg` since the log was last cleared.
  std::vector<sim::BridgeEvent> WritesTo(uint16_t reg) const {
    std::vector<sim::BridgeEvent> writes;
    for (const sim::BridgeEvent& e : camera->Bridge().Log(sim::BridgeEvent::kRegisterWrite))
      if (e.reg == reg) writes.push_back(e);
    return writes;
  }
  // The I2C transactions of one kind with a device and register since the log was cleared.
  size_t I2cEvents(sim::BridgeEvent::Kind kind, uint8_t device, uint16_t reg) const {
    size_t n = 0;
    for (const sim::BridgeEvent& e : camera->Bridge().Log(kind)) n += e.device == device && e.reg == reg;
    return n;
  }
  uint32_t FramesMade() const {
    uint32_t made = 0;
    camera->Video()->WithStream([&](sim::VideoStream& s) { made = s.FramesMade(); });
    return made;
  }
  // The picture with every byte inverted (what the negative effect makes of it).
  std::vector<uint8_t> Inverted() const {
    std::vector<uint8_t> out(picture);
    for (uint8_t& b : out) b = uint8_t(255 - b);
    return out;
  }

  // Brings up a streaming camera, opens 640 x 480 RGB24 and runs it until camera control runs.
  void Run(const char* sensor, int kind = 4) {
    sensorName = sensor;
    Plug(sensor, kind);
    // A page-control word the device would ship, so that item 41 has a value to answer.
    HostRegistry::SetDword(DefaultsKey(), "PageCtrl", kPageControl);
    OpenPlugged(kWidth, kHeight);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
    Frames(2);
    ASSERT_NE(Device()->imageController, nullptr);
  }

  static constexpr ULONG kPageControl = 0x29;
  std::string sensorName;
  std::vector<uint8_t> picture;
  ULONG userBefore[kUserSettingsCount] = {};
};

using Check = void (*)(ItemEffects&, LONG value);
using Step = void (*)(ItemEffects&);

// An item with a value: each of `values` is set in turn (the first differs from what the item
// holds, each differs from the one before), `frames` reads later its effect is checked and the
// get answers it. `refused` values are turned down by the set and change nothing; `kept` values
// are taken by the set but refused by their consumer, which keeps the last value taken (and the
// get answers that one).
struct ValueRow {
  const char* name;
  const GUID* set;
  ULONG item;
  std::vector<LONG> values;
  std::vector<LONG> refused;
  std::vector<LONG> kept;
  int frames;
  Check check;
  LONG (*answer)(LONG value) = nullptr;  // the get's answer after a set of value; null: the value
  Step prepare = nullptr;
  Step finish = nullptr;
};

void RunValueRow(ItemEffects& f, const ValueRow& row) {
  SCOPED_TRACE(row.name);
  if (row.prepare) row.prepare(f);
  auto answer = [&](LONG v) { return row.answer ? row.answer(v) : v; };
  LONG current = 0;
  ASSERT_EQ(f.Get(*row.set, row.item, &current), STATUS_SUCCESS);
  EXPECT_NE(current, answer(row.values.front())) << "the first value must change the item";
  LONG last = 0;
  auto checkAndGet = [&](LONG held) {
    row.check(f, held);
    LONG value = 0;
    EXPECT_EQ(f.Get(*row.set, row.item, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, answer(held));
  };
  for (const LONG v : row.values) {
    SCOPED_TRACE(v);
    std::copy(std::begin(f.Device()->settings.UserSettings), std::end(f.Device()->settings.UserSettings),
              f.userBefore);
    f.camera->Bridge().ClearLog();
    ASSERT_EQ(f.Set(*row.set, row.item, v), STATUS_SUCCESS);
    f.Frames(row.frames);
    checkAndGet(v);
    last = v;
  }
  for (const LONG v : row.refused) {
    SCOPED_TRACE(v);
    EXPECT_EQ(f.Set(*row.set, row.item, v), STATUS_INVALID_PARAMETER);
    f.Frames(row.frames);
    checkAndGet(last);
  }
  for (const LONG v : row.kept) {
    SCOPED_TRACE(v);
    EXPECT_EQ(f.Set(*row.set, row.item, v), STATUS_SUCCESS);
    f.Frames(row.frames);
    checkAndGet(last);
  }
  if (row.finish) row.finish(f);
}

double Fraction(LONG v) { return v / 10000.0; }

// A picture that matches the camera's frames only the way the row says (mirrored, flipped,
// zoomed, inverted), and clearly better than the other ways.
void ExpectPicture(ItemEffects& f, bool mirrored, bool flipped, int zoom = 0) {
  const double right = f.BestPsnr(f.picture, mirrored, flipped, zoom);
  EXPECT_GT(right, zoom > 40 ? 18.0 : 24.0);  // the model samples the nearest pixel, the scaler interpolates
  if (mirrored || flipped || zoom != 0) EXPECT_GT(right, f.BestPsnr(f.picture) + 6.0);
  if (!mirrored) EXPECT_GT(right, f.BestPsnr(f.picture, true, flipped, zoom) + 6.0);
  if (!flipped) EXPECT_GT(right, f.BestPsnr(f.picture, mirrored, true, zoom) + 6.0);
}

// The colour matrix's chroma rows (coefficients 3 to 8) and chroma offsets on the bus.
bool ChromaRowsClear(ItemEffects& f) {
  bool clear = true;
  for (uint16_t reg = kColourMatrixFirst + 6; reg < kColourMatrixFirst + 18; ++reg) clear &= f.camera->Bridge().Value(reg) == 0;
  for (uint16_t reg = kColourMatrixFirst + 19; reg <= kColourMatrixFirst + 20; ++reg)
    clear &= (f.camera->Bridge().Value(reg) & 0x3F) == 0;
  return clear;
}

// An entry that no part of the driver reads: the set changes that entry only and hands nothing
// to the device thread.
void NothingElseChanges(ItemEffects& f, LONG) {
  size_t changed = 0;
  for (ULONG e = 0; e < kUserSettingsCount; ++e) changed += f.User(e) != f.userBefore[e];
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(InterlockedOr(&f.Device()->deviceFlags, 0) & kDeviceFlagUserSettingsChanged, 0);
}

// ---- The standard controls and the user settings (one running stream) ----

const ValueRow kControlRows[] = {
    // Video proc amp and camera control: Value x scale into the user entry, pushed at the next frame.
    {"proc amp brightness", &kProcAmp, 0, {63, 0}, {-1, 64}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Signal().brightness, ULONG(v)); }},
    {"proc amp contrast", &kProcAmp, 1, {200, 100}, {99, 201}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().contrast, v / 100.0); }},
    {"proc amp hue", &kProcAmp, 2, {0, 360}, {-1, 361}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().hue, v - 180.0); }},
    {"proc amp saturation", &kProcAmp, 3, {0, 299}, {-1, 300}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().saturation, v / 100.0); }},
    {"proc amp sharpness", &kProcAmp, 4, {0, 799}, {-1, 800}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().sharpness, v / 100.0); }},
    {"proc amp gamma", &kProcAmp, 5, {0, 100}, {-1, 101}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().gamma, v / 100.0); }},
    // The red gain; with white balance automatic it goes to the bridge's manual gains.
    {"proc amp white balance", &kProcAmp, 7, {80, 120}, {79, 121}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().manualGain[0], v / 100.0); }},
    // The auto-exposure target; a target of 0 or below becomes 1.
    {"camera control exposure", &kCameraControl, 4, {0, 255}, {-1, 256}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Ae().target, v <= 0 ? 1.0 : double(v)); }},

    // User settings: the value into the entry of the item's number.
    {"mirror", &kUserSettings, 0, {1, 0}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { ExpectPicture(f, v != 0, false); }},
    {"vertical flip", &kUserSettings, 1, {1, 0}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { ExpectPicture(f, false, v != 0); }},
    {"brightness", &kUserSettings, 2, {40, 0, 63}, {}, {64}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Signal().brightness, ULONG(v)); }},
    {"contrast", &kUserSettings, 3, {15000, 20000, 10000}, {}, {9999, 20001}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().contrast, Fraction(v)); }},
    {"gamma", &kUserSettings, 4, {4500, 10000, 0}, {}, {10001}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().gamma, Fraction(v)); }},
    {"hue", &kUserSettings, 5, {1800000, 3600000}, {}, {3600001}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().hue, Fraction(v) - 180.0); }},
    {"saturation", &kUserSettings, 6, {10000, 29999}, {}, {30000}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().saturation, Fraction(v)); }},
    {"sharpness", &kUserSettings, 7, {20000, 79999}, {}, {80000}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().sharpness, Fraction(v)); }},
    {"stored value 8", &kUserSettings, 8, {7, 0}, {}, {}, 0, NothingElseChanges},
    {"exposure auto", &kUserSettings, 11, {0, 1}, {}, {}, 0,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Ae().enabled, v != 0); }},
    {"exposure target", &kUserSettings, 12, {500000, 0, 2550000, 2560000}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Ae().target, v <= 0 ? 1.0 : std::min(Fraction(v), 255.0)); }},
    {"white balance auto", &kUserSettings, 13, {0, 1}, {}, {}, 0,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Awb().awbEnabled, v != 0); }},
    // Gains while white balance is automatic: the bridge's manual gains, each in [0.5, 2.0).
    {"red gain", &kUserSettings, 14, {5000, 19999}, {}, {20000, 4999}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().manualGain[0], Fraction(v)); }},
    {"blue gain", &kUserSettings, 15, {5000, 19999}, {}, {20000, 4999}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().manualGain[2], Fraction(v)); }},
    {"green gain", &kUserSettings, 16, {5000, 19999}, {}, {20000, 4999}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Signal().manualGain[1], Fraction(v)); }},
    // Gains while white balance is manual: white balance's own manual gains.
    {"red gain, manual white balance", &kUserSettings, 14, {5000, 25000}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Awb().manualRed, Fraction(v)); }, nullptr,
     [](ItemEffects& f) { ASSERT_EQ(f.Set(kUserSettings, 13, 0), STATUS_SUCCESS); },
     [](ItemEffects& f) { ASSERT_EQ(f.Set(kUserSettings, 13, 1), STATUS_SUCCESS); }},
    {"blue gain, manual white balance", &kUserSettings, 15, {5000, 25000}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Awb().manualBlue, Fraction(v)); }, nullptr,
     [](ItemEffects& f) { ASSERT_EQ(f.Set(kUserSettings, 13, 0), STATUS_SUCCESS); },
     [](ItemEffects& f) { ASSERT_EQ(f.Set(kUserSettings, 13, 1), STATUS_SUCCESS); }},
    {"green gain, manual white balance", &kUserSettings, 16, {5000, 25000}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_DOUBLE_EQ(f.Awb().manualGreen, Fraction(v)); }, nullptr,
     [](ItemEffects& f) { ASSERT_EQ(f.Set(kUserSettings, 13, 0), STATUS_SUCCESS); },
     [](ItemEffects& f) { ASSERT_EQ(f.Set(kUserSettings, 13, 1), STATUS_SUCCESS); }},
    // Anti-flicker only between 0 and 1.
    {"anti-flicker", &kUserSettings, 17, {0, 1}, {}, {2}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Ae().antiFlicker, v != 0); }},
    {"flicker frequency", &kUserSettings, 18, {1, 0}, {}, {2}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Ae().flickerFrequency, v == 1 ? 120u : 100u); }},
    {"stored value 19", &kUserSettings, 19, {3, 0}, {}, {}, 0, NothingElseChanges},
    // Backlight compensation with the target factor of the defaults ("AE0030").
    {"backlight compensation", &kUserSettings, 20, {1, 0}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) {
       EXPECT_EQ(f.Ae().backlight, v != 0);
       EXPECT_DOUBLE_EQ(f.Ae().backlightTargetFactor, f.DefaultValue("AE0030") / 10000.0);
     }},
    {"low light", &kUserSettings, 24, {1, 0}, {}, {}, 0,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Ae().lowLight, v != 0); }},
    // The LED on line 1 (the defaults' "ASC0004" for this bridge): register 0x02, level bit 0,
    // enable bit 4. Mode 2 switches it on at the next frame, mode 1 off; 3 follows the exposure.
    {"LED mode", &kUserSettings, 29, {2, 1, 3, 0}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) {
       EXPECT_EQ(f.Controller().AuxLedMode(), ULONG(v));
       const uint8_t lines = f.camera->Bridge().Value(kGpioRegister);
       if (v == 2) EXPECT_EQ(lines & 0x11, 0x11);
       if (v == 1) EXPECT_EQ(lines & 0x11, 0x10);
     }},
    // Black and white: the colour matrix's chroma rows and offsets become 0 on the bus.
    {"black and white", &kUserSettings, 30, {1, 0}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) {
       EXPECT_EQ(f.Signal().monochrome, v != 0);
       EXPECT_EQ(ChromaRowsClear(f), v != 0);
     }},
    // The effect code: 5 inverts every byte of the picture. A code is one byte.
    {"effect", &kUserSettings, 35, {5, 0}, {256}, {}, kDeferred,
     [](ItemEffects& f, LONG v) {
       const double inverted = f.BestPsnr(f.Inverted()), plain = f.BestPsnr(f.picture);
       EXPECT_GT(v == 5 ? inverted : plain, (v == 5 ? plain : inverted) + 10.0);
     }},
    // The digital zoom while the stream runs (the item keeps the value asked for).
    {"zoom", &kUserSettings, 28, {40, 100, 0}, {}, {}, kGeometry,
     [](ItemEffects& f, LONG v) {
       const LONG zoom = std::min<LONG>(v, kLargestZoom);
       EXPECT_EQ(f.Answer(kZoomTrack, 8), zoom);
       EXPECT_EQ(f.Answer(kZoomTrack, 10) & 0x30, v >= kLargestZoom ? 0x20 : v <= 0 ? 0x10 : 0);
       ExpectPicture(f, false, false, zoom);
     }},
};

// ---- Zoom and tracking (the same stream, after the rows above) ----

LONG ClampPan(LONG v, LONG limit) { return std::max(-limit, std::min(limit, v)); }
constexpr int kPanZoom = 30;
void ZoomForPan(ItemEffects& f) { ASSERT_EQ(f.Set(kZoomTrack, 8, kPanZoom), STATUS_SUCCESS); }
// Pan bits of the result flags: x at its right (bit 0) or left (bit 1) limit, y at its lower
// (bit 2) or upper (bit 3) limit.
LONG PanFlags(LONG pan, LONG limit, int shift) { return (pan >= limit ? 1 << shift : 0) | (pan <= -limit ? 2 << shift : 0); }

// A pan of x (or y) at the zoom of the pan rows: held within its largest value, with the
// largest value and the limit bits answered.
template <bool kY>
LONG PanAnswer(LONG v) {
  const Window w = ZoomWindow(kWidth, kHeight, kPanZoom);
  return ClampPan(v, kY ? w.maxPanY : w.maxPanX);
}
template <bool kY>
void CheckPan(ItemEffects& f, LONG v) {
  const Window w = ZoomWindow(kWidth, kHeight, kPanZoom);
  const LONG limit = kY ? w.maxPanY : w.maxPanX;
  EXPECT_EQ(f.Answer(kZoomTrack, kY ? 15 : 13), limit);
  EXPECT_EQ(f.Answer(kZoomTrack, 10) & (kY ? 0xC : 0x3), PanFlags(PanAnswer<kY>(v), limit, kY ? 2 : 0));
}

const ValueRow kZoomRows[] = {
    {"zoom factor", &kZoomTrack, 8, {30, 100, 0}, {}, {}, kGeometry,
     [](ItemEffects& f, LONG v) {
       const LONG zoom = std::min<LONG>(v, kLargestZoom);
       EXPECT_EQ(f.Answer(kZoomTrack, 10) & 0x30, v >= kLargestZoom ? 0x20 : v <= 0 ? 0x10 : 0);
       EXPECT_EQ(f.Answer(kZoomTrack, 11), 1);  // the user moved the picture
       ExpectPicture(f, false, false, zoom);
     },
     [](LONG v) { return std::min<LONG>(v, kLargestZoom); }},
    {"pan x", &kZoomTrack, 14, {10, 1000, -1000}, {}, {}, kGeometry, CheckPan<false>, PanAnswer<false>, ZoomForPan},
    {"pan y", &kZoomTrack, 16, {10, 1000, -1000}, {}, {}, kGeometry, CheckPan<true>, PanAnswer<true>, ZoomForPan},
    // Tracking mode: 2 tracks with zoom (the tracker's own mode 2), 0 and 1 follow the device's
    // tracking switch; the zoom returns to 0 either way.
    {"face-track mode", &kZoomTrack, 11, {2, 0}, {}, {}, 0,
     [](ItemEffects& f, LONG v) {
       const LONG mode = v == 2 ? 2 : f.Answer(kZoomTrack, 12);
       EXPECT_EQ(LONG(f.Device()->settings.FaceTrackSettings[0]), mode);
       EXPECT_EQ(f.Device()->frameProcessor->GetFaceTrackSettings().mode, mode);
       EXPECT_EQ(f.Answer(kZoomTrack, 8), 0);
       EXPECT_EQ(f.Answer(kUserSettings, 40), v);
     },
     nullptr, ZoomForPan},
};

// ---- Items that answer without a value to set ----

struct AnswerRow {
  const char* name;
  const GUID* set;
  ULONG item;
  LONG (*expected)(ItemEffects&);
  NTSTATUS setStatus;  // what a set of the item answers (STATUS_NOT_FOUND: not settable in the tables)
};

const AnswerRow kAnswerRows[] = {
    {"format width", &kUserSettings, 37, [](ItemEffects&) { return kWidth; }, STATUS_NOT_FOUND},
    {"format height", &kUserSettings, 38, [](ItemEffects&) { return kHeight; }, STATUS_NOT_FOUND},
    {"bridge family", &kUserSettings, 39, [](ItemEffects&) { return LONG(2); }, STATUS_NOT_FOUND},
    {"face-track mode", &kUserSettings, 40, [](ItemEffects& f) { return f.Answer(kZoomTrack, 11); }, STATUS_NOT_FOUND},
    {"page control", &kUserSettings, 41, [](ItemEffects&) { return LONG(ItemEffects::kPageControl); }, STATUS_NOT_FOUND},
    {"largest zoom", &kZoomTrack, 9, [](ItemEffects&) { return LONG(kLargestZoom); }, STATUS_UNSUCCESSFUL},
    // Zoom 0, and both pans at their limits of 0 at once.
    {"zoom flags", &kZoomTrack, 10, [](ItemEffects&) { return LONG(0x10 | PanFlags(0, 0, 0) | PanFlags(0, 0, 2)); },
     STATUS_UNSUCCESSFUL},
    {"face tracking on", &kZoomTrack, 12, [](ItemEffects& f) { return LONG(f.Device()->faceTracking ? 1 : 0); },
     STATUS_UNSUCCESSFUL},
    {"largest pan x", &kZoomTrack, 13, [](ItemEffects&) { return LONG(ZoomWindow(kWidth, kHeight, 0).maxPanX); },
     STATUS_NOT_FOUND},
    {"largest pan y", &kZoomTrack, 15, [](ItemEffects&) { return LONG(ZoomWindow(kWidth, kHeight, 0).maxPanY); },
     STATUS_NOT_FOUND},
};

void RunAnswerRow(ItemEffects& f, const AnswerRow& row) {
  SCOPED_TRACE(row.name);
  const LONG expected = row.expected(f);
  LONG value = 0;
  proptest::ValueRecord answer{};
  ASSERT_EQ(proptest::GetValue(*f.rig, *row.set, row.item, &value, &answer), STATUS_SUCCESS);
  EXPECT_EQ(value, expected);
  EXPECT_EQ(answer.word1, 0u);
  EXPECT_EQ(answer.word2, 0u);
  const LONG width = f.Worker()->streamFormat[0]->bmiHeader.biWidth;
  EXPECT_EQ(f.Set(*row.set, row.item, expected + 1), row.setStatus);
  EXPECT_EQ(f.Answer(*row.set, row.item), expected);
  EXPECT_EQ(f.Worker()->streamFormat[0]->bmiHeader.biWidth, width);
}

// ---- Actions and records (the same stream) ----

struct ActionRow {
  const char* name;
  Step run;
};

// The still-picture header: length 24, the I420 flag, 0, the frame's size and image bytes, the
// target size the snapshot size code asks for (640 wide and more).
struct StillTarget {
  LONG code, width, height;
};
const StillTarget kStillTargets[] = {{1, 800, 600},   {2, 1024, 768},  {3, 1280, 960},  {4, 1280, 1024},
                                     {5, 1600, 1200}, {6, 2048, 1536}, {7, 2304, 1728}, {8, 2560, 2048},
                                     {9, 3200, 2400}, {10, 640, 480},  {0, 640, 480}};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

NTSTATUS SetMode(ItemEffects& f, LONG mode) {
  auto request = Request<KSPROPERTY_VIDEOCONTROL_MODE_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_MODE, kSet);
  request.Mode = mode;
  return proptest::Send(*f.rig, &request);
}

void StillsAtTheSnapshotSize(ItemEffects& f) {
  const std::string still = "\\DosDevices\\C:\\" +
                            HostRegistry::GetString(devicetest::Narrow(f.Device()->settingsPath), "SnapShotFileName").value_or("?");
  LONG mode = 4;  // the trigger, then the external trigger
  for (const StillTarget& t : kStillTargets) {
    SCOPED_TRACE(t.code);
    HostFiles::DeleteFile(still);
    ASSERT_EQ(f.Set(kUserSettings, 21, t.code), STATUS_SUCCESS);
    EXPECT_EQ(f.Answer(kUserSettings, 21), t.code);
    ASSERT_EQ(SetMode(f, mode), STATUS_SUCCESS);
    mode = mode == 4 ? 8 : 4;
    f.Frames(1);
    const auto file = HostFiles::GetFile(still);
    ASSERT_TRUE(file.has_value()) << still;
    ASSERT_EQ(file->size(), 24 + f.picture.size());
    EXPECT_EQ((*file)[0] | (*file)[1] << 8, 24);
    EXPECT_EQ((*file)[2], 0);  // RGB24
    EXPECT_EQ(Le32(*file, 4), uint32_t(kWidth));
    EXPECT_EQ(Le32(*file, 8), uint32_t(kHeight));
    EXPECT_EQ(Le32(*file, 12), uint32_t(f.picture.size()));
    EXPECT_EQ(Le32(*file, 16), uint32_t(t.width));
    EXPECT_EQ(Le32(*file, 20), uint32_t(t.height));
    EXPECT_TRUE(std::equal(f.picture.begin(), f.picture.end(), file->begin() + 24));
  }
  // A mode without a trigger bit asks for nothing; the mode answered stays.
  HostFiles::DeleteFile(still);
  ASSERT_EQ(SetMode(f, 3), STATUS_SUCCESS);
  f.Frames(2);
  EXPECT_FALSE(HostFiles::GetFile(still).has_value());
  auto mode12 = Request<KSPROPERTY_VIDEOCONTROL_MODE_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_MODE, kGet);
  ASSERT_EQ(proptest::Send(*f.rig, &mode12), STATUS_SUCCESS);
  EXPECT_EQ(mode12.Mode, 12);
}

// The other video-control items: the caps and both frame-rate items are only read (the tables
// offer no set of them).
void VideoControlReadItems(ItemEffects& f) {
  auto caps = Request<KSPROPERTY_VIDEOCONTROL_CAPS_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_CAPS, kGet);
  ASSERT_EQ(proptest::Send(*f.rig, &caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.VideoControlCaps, 12u);
  auto rate = Request<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(kVideoControl,
                                                                   KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, kGet);
  rate.CurrentActualFrameRate = rate.CurrentMaxAvailableFrameRate = 99;
  ULONG returned = 0;
  ASSERT_EQ(proptest::Send(*f.rig, &rate, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 56u);
  EXPECT_EQ(rate.CurrentActualFrameRate, 0);
  EXPECT_EQ(rate.CurrentMaxAvailableFrameRate, 0);
  auto rates = Request<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet);
  rates.Dimensions = {kWidth, kHeight};
  struct {
    KSMULTIPLE_ITEM header;
    LONGLONG intervals[7];
  } before{}, after{};
  ASSERT_EQ(f.rig->StreamDevice().Property(false, &rates, sizeof rates, &before, sizeof before, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(before.header.Count, 7u);
  for (ULONG item : {ULONG(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE), ULONG(KSPROPERTY_VIDEOCONTROL_FRAME_RATES)}) {
    auto set = rates;
    set.Property.Id = item;
    set.Property.Flags = kSet;
    auto data = before;
    EXPECT_EQ(f.rig->StreamDevice().Property(false, &set, sizeof set, &data, sizeof data, &returned), STATUS_NOT_FOUND)
        << item;
  }
  EXPECT_EQ(f.Device()->stillTrigger, 0);
  ASSERT_EQ(f.rig->StreamDevice().Property(false, &rates, sizeof rates, &after, sizeof after, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  caps.Property.Flags = kSet;
  EXPECT_EQ(proptest::Send(*f.rig, &caps), STATUS_NOT_FOUND);
}

// Items 9 and 10: the alternate setting of the next start, taken at once by a restart of the
// running stream. Automatic picks the highest of the nine settings; a manual 1 to 9 is tried
// downwards from there (9 does not exist: 8); anything else streams in bulk mode (0). The
// entry then holds the setting in use.
void AlternateSettingRestartsTheStream(ItemEffects& f) {
  const struct {
    ULONG item;
    LONG value;
    int alternate;
  } steps[] = {{10, 3, 8}, {9, 0, 8}, {10, 3, 3}, {10, 1, 1}, {10, 9, 8}, {10, 10, 0}, {9, 1, 8}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.item) + " := " + std::to_string(s.value));
    f.camera->Bridge().ClearLog();
    const uint32_t made = f.FramesMade();
    ASSERT_EQ(f.Set(kUserSettings, s.item, s.value), STATUS_SUCCESS);
    EXPECT_TRUE(f.Restarted());
    EXPECT_EQ(f.Worker()->streamState, KSSTATE_RUN);
    EXPECT_EQ(f.camera->Usb().AlternateSetting(), s.alternate);
    EXPECT_EQ(f.Answer(kUserSettings, s.item), s.item == 10 ? LONG(s.alternate) : s.value);
    f.Frames(2);
    // Frames handled since the start (register-access item 6): at least the four a read needs,
    // at most the frames the camera made since the restart.
    RegisterRecord answer{};
    ASSERT_EQ(proptest::RegisterRequest(*f.rig, 6, kGet, 0, 0, 0, 0, &answer), STATUS_SUCCESS);
    EXPECT_GE(answer.value, 4u);
    EXPECT_LE(answer.value, f.FramesMade() - made);
  }
}

// Item 25: the defaults again (the effect kept), and a restart that gives them to the bridge.
void ReloadDefaultsRestarts(ItemEffects& f) {
  ASSERT_EQ(f.Set(kUserSettings, 2, 33), STATUS_SUCCESS);
  ASSERT_EQ(f.Set(kUserSettings, 28, 20), STATUS_SUCCESS);
  ASSERT_EQ(f.Set(kUserSettings, 35, 26), STATUS_SUCCESS);
  f.Frames(kDeferred);
  ASSERT_EQ(f.Signal().brightness, 33u);
  f.camera->Bridge().ClearLog();
  ASSERT_EQ(f.Set(kUserSettings, 25, 0), STATUS_SUCCESS);
  EXPECT_TRUE(f.Restarted());
  EXPECT_EQ(f.Answer(kUserSettings, 2), LONG(f.DefaultValue("ASIC0009")));
  EXPECT_EQ(f.Answer(kUserSettings, 28), 0);
  EXPECT_EQ(f.Answer(kUserSettings, 35), 26);
  f.Frames(kDeferred);
  EXPECT_EQ(f.Signal().brightness, f.DefaultValue("ASIC0009"));
  ASSERT_EQ(f.Set(kUserSettings, 35, 0), STATUS_SUCCESS);
}

// The names of the saved user values and their entries.
struct SavedValue {
  const char* name;
  ULONG entry;
};
const SavedValue kSavedValues[] = {
    {"Mirror", 0},         {"VerticalFlip", 1},      {"Brightness", 2},     {"Contrast", 3},
    {"Gamma", 4},          {"Hue", 5},               {"Saturation", 6},     {"Sharpness", 7},
    {"SnapShotImageSize", 21}, {"USBBandWidthAuto", 9}, {"USBBandWidth", 10}, {"ExposureAuto", 11},
    {"Exposure", 12},      {"WhiteBalanceAuto", 13}, {"RGain", 14},         {"GGain", 16},
    {"BGain", 15},         {"InOutDoor", 17},        {"Flicker", 18},       {"BackLightComp", 20},
    {"LowLight", 24},      {"AuxLEDMode", 29},       {"BWMode", 30},        {"Effect", 35},
};

// Item 26 writes the user values to the driver key; item 27 reads them back from there, gives
// them to the camera and restarts the stream; a copy with a value missing fails and changes
// nothing.
void SavedCopyRoundTrip(ItemEffects& f) {
  const std::string key = devicetest::kClassKey;
  ASSERT_EQ(f.Set(kUserSettings, 2, 21), STATUS_SUCCESS);
  ASSERT_EQ(f.Set(kUserSettings, 17, 0), STATUS_SUCCESS);
  f.Frames(kDeferred);
  HostRegistry::ClearWrites();
  ASSERT_EQ(f.Set(kUserSettings, 26, 0), STATUS_SUCCESS);
  for (const SavedValue& v : kSavedValues) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(HostRegistry::GetDword(key, v.name), std::optional<ULONG>(f.User(v.entry)));
  }
  EXPECT_EQ(HostRegistry::GetDword(key, "Brightness"), std::optional<ULONG>(21));
  EXPECT_EQ(HostRegistry::GetString(key, "FrameFileName"), std::optional<std::string>(devicetest::Narrow(f.Device()->settings.frameFilePath)));

  HostRegistry::SetDword(key, "Brightness", 9);
  HostRegistry::SetDword(key, "BWMode", 1);
  HostRegistry::SetDword(key, "InOutDoor", 1);
  f.camera->Bridge().ClearLog();
  ASSERT_EQ(f.Set(kUserSettings, 27, 0), STATUS_SUCCESS);
  EXPECT_TRUE(f.Restarted());
  f.Frames(kDeferred);
  EXPECT_EQ(f.Signal().brightness, 9u);
  EXPECT_TRUE(f.Signal().monochrome);
  EXPECT_TRUE(ChromaRowsClear(f));
  EXPECT_TRUE(f.Ae().antiFlicker);
  EXPECT_EQ(f.Answer(kUserSettings, 2), 9);

  ASSERT_TRUE(HostRegistry::DeleteValue(key, "BWMode"));
  f.camera->Bridge().ClearLog();
  EXPECT_FALSE(NT_SUCCESS(f.Set(kUserSettings, 27, 0)));
  EXPECT_FALSE(f.Restarted());
  f.Frames(kDeferred);
  EXPECT_TRUE(f.Signal().monochrome);
  ASSERT_EQ(f.Set(kUserSettings, 30, 0), STATUS_SUCCESS);
  f.Frames(kDeferred);
}

// Items 31 to 33: a set writes register 0x02 with the three lines in bits 0 to 2; a get while
// the LED mode is 0 reads the lines back after writing 0x88, with another mode it answers the
// entries without touching the register.
void GpioLines(ItemEffects& f) {
  LONG lines[3] = {LONG(f.User(31)), LONG(f.User(32)), LONG(f.User(33))};
  for (const auto& [item, value] : {std::pair{31, 1}, {32, 1}, {33, 1}, {31, 0}, {33, 0}}) {
    SCOPED_TRACE(item);
    lines[item - 31] = value;
    f.camera->Bridge().ClearLog();
    ASSERT_EQ(f.Set(kUserSettings, item, value), STATUS_SUCCESS);
    const auto writes = f.WritesTo(kGpioRegister);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes.at(0) & 7, lines[0] | lines[1] << 1 | lines[2] << 2);
  }
  // The lines as the camera's inputs hold them: 1, 0, 1.
  f.camera->Bridge().SetReadHook(kGpioRegister, [](uint16_t) { return uint8_t(0x85); });
  for (const auto& [item, level] : {std::pair{31, 1}, {32, 0}, {33, 1}}) {
    SCOPED_TRACE(item);
    f.camera->Bridge().ClearLog();
    EXPECT_EQ(f.Answer(kUserSettings, item), level);
    std::vector<sim::BridgeEvent> log;
    for (const sim::BridgeEvent& e : f.camera->Bridge().Log())
      if (e.reg == kGpioRegister) log.push_back(e);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, sim::BridgeEvent::kRegisterWrite);
    EXPECT_EQ(log[0].bytes, std::vector<uint8_t>{0x88});
    EXPECT_EQ(log[1].kind, sim::BridgeEvent::kRegisterRead);
    EXPECT_EQ(log[1].reg, kGpioRegister);
  }
  f.camera->Bridge().SetReadHook(kGpioRegister, nullptr);
  ASSERT_EQ(f.Set(kUserSettings, 29, 1), STATUS_SUCCESS);
  f.Frames(kDeferred);
  f.camera->Bridge().ClearLog();
  EXPECT_EQ(f.Answer(kUserSettings, 31), 1);
  EXPECT_EQ(f.Answer(kUserSettings, 32), 0);
  EXPECT_TRUE(f.WritesTo(kGpioRegister).empty());
  ASSERT_EQ(f.Set(kUserSettings, 29, 0), STATUS_SUCCESS);
}

// Item 34: the exported defect list (none without "DumpEEPROM"); the list itself is followed
// by DefectListIsTheEepromsWhenItsDumpIsAsked.
void DefectListWithoutDump(ItemEffects& f) {
  struct DefectRecord {
    KSPROPERTY Property;
    ULONG length;
    UCHAR pixels[516];
  };
  auto request = Request<DefectRecord>(kUserSettings, 34, kGet);
  request.length = 77;
  ULONG returned = 0;
  ASSERT_EQ(proptest::Send(*f.rig, &request, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 544u);
  EXPECT_EQ(request.length, 0u);
}

// Item 36: a BMP of one colour as the frame file covers the whole picture with it; the path
// reads back; a path whose file does not load still chooses the frame and fails.
std::vector<uint8_t> FlatBmp(int width, int height, const uint8_t bgr[3]) {
  std::vector<uint8_t> file(54, 0);
  const uint32_t header[] = {uint32_t(54 + width * height * 3), 0, 54, 40, uint32_t(width), uint32_t(height)};
  file[0] = 'B', file[1] = 'M';
  std::memcpy(&file[2], header, sizeof header);
  file[26] = 1, file[28] = 24;
  for (int i = 0; i < width * height; ++i) file.insert(file.end(), bgr, bgr + 3);
  return file;
}

NTSTATUS FrameFileRequest(ItemEffects& f, ULONG flags, const char* path, std::string* answer = nullptr) {
  struct PathRecord {
    KSPROPERTY Property;
    char path[264];
  };
  auto request = Request<PathRecord>(kUserSettings, 36, flags);
  std::strcpy(request.path, path);
  const NTSTATUS status = proptest::Send(*f.rig, &request);
  if (answer) *answer = request.path;
  return status;
}

void FrameFileCoversThePicture(ItemEffects& f) {
  const uint8_t colour[3] = {10, 200, 30};
  HostFiles::SetFile("\\DosDevices\\C:\\frames\\flat.bmp", FlatBmp(64, 48, colour));
  ASSERT_EQ(FrameFileRequest(f, kSet, "C:\\frames\\flat.bmp"), STATUS_SUCCESS);
  EXPECT_EQ(f.Answer(kUserSettings, 35), 254);
  f.Frames(1);
  size_t other = 0;
  for (size_t i = 0; i < f.picture.size(); ++i) other += f.picture[i] != colour[i % 3];
  EXPECT_EQ(other, 0u);
  std::string path;
  ASSERT_EQ(FrameFileRequest(f, kGet, "", &path), STATUS_SUCCESS);
  EXPECT_EQ(path, "C:\\frames\\flat.bmp");
  ASSERT_EQ(f.Set(kUserSettings, 35, 0), STATUS_SUCCESS);
  EXPECT_EQ(FrameFileRequest(f, kSet, "C:\\frames\\none.bmp"), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(f.Answer(kUserSettings, 35), 254);
  ASSERT_EQ(f.Set(kUserSettings, 35, 0), STATUS_SUCCESS);
  f.Frames(1);
}

// Items 2 and 3 of register access: sensor registers over the bridge's I2C master, one or two
// bytes; device 0 is the bridge's current device address, 1 the EEPROM (page in bits 8 and up).
void SensorRegisterAccess(ItemEffects& f) {
  auto& bridge = f.camera->Bridge();
  const uint8_t sensor = sim::Hv7131rModel::kAddress;
  bridge.ClearLog();
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 3, kSet, 0x70, 0x5A, 1, sensor), STATUS_SUCCESS);
  EXPECT_EQ(f.I2cEvents(sim::BridgeEvent::kI2cWrite, sensor, 0x70), 1u);
  EXPECT_EQ(f.camera->Chip()->Register(0x70), 0x5A);
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 3, kSet, 0x71, 0x1234, 2, sensor), STATUS_SUCCESS);
  EXPECT_EQ(f.camera->Chip()->Register(0x71), 0x12);
  EXPECT_EQ(f.camera->Chip()->Register(0x72), 0x34);
  RegisterRecord answer{};
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 2, kSet, 0x71, 0, 2, sensor), STATUS_SUCCESS);
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 2, kGet, 0, 0, 0, 0, &answer), STATUS_SUCCESS);
  EXPECT_EQ(answer.value, 0x1234u);
  EXPECT_EQ(answer.address | answer.width | answer.device, 0u);
  // Device 0: the address register as it stands (restored afterwards).
  const uint8_t current = bridge.Value(0x09);
  bridge.ClearLog();
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 2, kSet, 0x70, 0, 1, 0), STATUS_SUCCESS);
  EXPECT_EQ(f.I2cEvents(sim::BridgeEvent::kI2cWrite, current, 0x70), 1u);
  EXPECT_EQ(bridge.Value(0x09), current);
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 2, kGet, 0, 0, 0, 0, &answer), STATUS_SUCCESS);
  if (current == sensor) EXPECT_EQ(answer.value, 0x5Au);
  // Device 1: EEPROM page 1 (device 0x51), byte 0xA5.
  bridge.ClearLog();
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 2, kSet, 0x1A5, 0, 1, 1), STATUS_SUCCESS);
  EXPECT_EQ(f.I2cEvents(sim::BridgeEvent::kI2cWrite, 0x51, 0xA5), 1u);
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 2, kGet, 0, 0, 0, 0, &answer), STATUS_SUCCESS);
  EXPECT_EQ(answer.value, f.camera->Eeprom()->Byte(0x1A5));
  // The gets of the write items, the sets of the count items and item 7.
  for (ULONG item : {1u, 3u, 5u}) EXPECT_EQ(proptest::RegisterRequest(*f.rig, item, kGet, 0, 0, 0, 0), STATUS_UNSUCCESSFUL);
  for (ULONG item : {6u, 7u}) EXPECT_EQ(proptest::RegisterRequest(*f.rig, item, kSet, 0, 0, 0, 0), STATUS_UNSUCCESSFUL);
  answer.value = 99;
  ASSERT_EQ(proptest::RegisterRequest(*f.rig, 7, kGet, 0, 0, 0, 0, &answer), STATUS_SUCCESS);
  EXPECT_EQ(answer.value, 0u);
}

// The stream sets: framing and dropped frames of the running 640 x 480 RGB24 stream.
void StreamProperties(ItemEffects& f) {
  KS_FRAME_INFO info = f.lastInfo;
  auto dropped = Request<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(kDroppedFrames, KSPROPERTY_DROPPEDFRAMES_CURRENT, kGet);
  ASSERT_EQ(proptest::Send(*f.rig, &dropped, nullptr, true), STATUS_SUCCESS);
  EXPECT_EQ(dropped.PictureNumber, info.PictureNumber);
  EXPECT_EQ(dropped.AverageFrameSize, ULONG(kWidth * kHeight * 3));
  KSPROPERTY framing{};
  framing.Set = kConnection;
  framing.Id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING;
  framing.Flags = kGet;
  KSALLOCATOR_FRAMING frames{};
  ULONG returned = 0;
  ASSERT_EQ(f.rig->StreamDevice().Property(true, &framing, sizeof framing, &frames, sizeof frames, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(frames.FrameSize, ULONG(kWidth * kHeight * 3));
}

// Zoom-track items that only answer: their sets fail, and still mark the picture as moved by
// the user.
void ZoomSetsThatFail(ItemEffects& f) {
  for (ULONG item : {0u, 2u, 4u, 6u, 9u, 10u, 12u}) {
    SCOPED_TRACE(item);
    ASSERT_EQ(f.Set(kZoomTrack, 11, 0), STATUS_SUCCESS);
    EXPECT_EQ(f.Set(kZoomTrack, item, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(f.Answer(kZoomTrack, 11), 1);
    EXPECT_EQ(f.Device()->zoomBusy, 0);
  }
  for (ULONG item = 0; item < 8; ++item) {
    LONG value = 0;
    EXPECT_EQ(f.Get(kZoomTrack, item, &value), STATUS_UNSUCCESSFUL) << item;
  }
  ASSERT_EQ(f.Set(kZoomTrack, 11, 0), STATUS_SUCCESS);
}

// Actions before the zoom rows: the effect rules keep effects while the picture is not moved.
const ActionRow kActionRows[] = {
    {"still size and video-control mode", StillsAtTheSnapshotSize},
    {"video-control read items", VideoControlReadItems},
    {"alternate setting", AlternateSettingRestartsTheStream},
    {"reload defaults", ReloadDefaultsRestarts},
    {"saved copy", SavedCopyRoundTrip},
    {"GPIO lines", GpioLines},
    {"defect list", DefectListWithoutDump},
    {"frame file", FrameFileCoversThePicture},
    {"sensor registers", SensorRegisterAccess},
    {"stream properties", StreamProperties},
};

TEST_F(ItemEffects, EveryItemOfOneRunningStream) {
  Run("HV7131R");
  for (const ValueRow& row : kControlRows) RunValueRow(*this, row);
  for (const ActionRow& row : kActionRows) {
    SCOPED_TRACE(row.name);
    row.run(*this);
  }
  for (const ValueRow& row : kZoomRows) RunValueRow(*this, row);
  ZoomSetsThatFail(*this);
  for (const AnswerRow& row : kAnswerRows) RunAnswerRow(*this, row);
}

// ---- Items whose effect depends on the sensor or the bridge ----

// The PO1030xC takes a flicker change at once: its frame length for the exposure is 695 lines
// with anti-flicker at 100 Hz, else 570.
const ValueRow kPo1030xcRows[] = {
    {"flicker frequency", &kUserSettings, 18, {1, 0}, {}, {}, 0,
     [](ItemEffects& f, LONG v) {
       const auto* sensor = static_cast<const Po1030xcSensor*>(f.Controller().Sensor());
       EXPECT_EQ(sensor->flickerFrameLines, f.User(17) != 0 && v != 1 ? 695 : 570);
     }},
    {"anti-flicker", &kUserSettings, 17, {0, 1}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) { EXPECT_EQ(f.Ae().antiFlicker, v != 0); }},
};

TEST_F(ItemEffects, FlickerOfThePo1030xc) {
  Run("PO1030xC");
  for (const ValueRow& row : kPo1030xcRows) RunValueRow(*this, row);
  // With anti-flicker on again, 100 Hz gives the long frame.
  ASSERT_EQ(Set(kUserSettings, 18, 1), STATUS_SUCCESS);
  ASSERT_EQ(Set(kUserSettings, 18, 0), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<const Po1030xcSensor*>(Controller().Sensor())->flickerFrameLines, 695);
}

// The IGT99268 runs at 7.5 frames per second at most in low light, which a restart of the
// running stream brings in; otherwise 640 x 480 runs at 14, lowered to the step of 12.
const ValueRow kIgt99268Rows[] = {
    {"low light", &kUserSettings, 24, {1, 0}, {}, {}, kDeferred,
     [](ItemEffects& f, LONG v) {
       EXPECT_TRUE(f.Restarted());
       EXPECT_EQ(f.Ae().lowLight, v != 0);
       // The sensor runs the rate asked for up to its clock's steps.
       EXPECT_NEAR(f.Controller().FrameRateSetting(), v != 0 ? 7.5 : 12.0, 0.1);
     }},
};

TEST_F(ItemEffects, LowLightRestartsTheIgt99268) {
  Run("IGT99268");
  for (const ValueRow& row : kIgt99268Rows) RunValueRow(*this, row);
  // Its frame intervals are its own, whatever the width asked for.
  auto rates = Request<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet);
  rates.Dimensions = {320, 240};
  struct {
    KSMULTIPLE_ITEM header;
    LONGLONG intervals[7];
  } answer{};
  ULONG returned = 0;
  ASSERT_EQ(rig->StreamDevice().Property(false, &rates, sizeof rates, &answer, sizeof answer, &returned), STATUS_SUCCESS);
  const LONGLONG expected[7] = {666666, 833333, 1000000, 1333333, 2000000, 2000000, 2000000};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), answer.intervals));
}

// Item 25 while a change still waits for the device thread (no stream runs, so it waits until
// the next start): the defaults replace it in the user entries, and the next stream gives the
// defaults to the bridge.
TEST_F(ItemEffects, ReloadDefaultsDropsAChangeThatWaitsForTheNextStream) {
  sensorName = "HV7131R";
  Plug(sensorName.c_str(), 4);
  OpenPlugged(kWidth, kHeight);
  ASSERT_EQ(Set(kProcAmp, 0, 44), STATUS_SUCCESS);
  ASSERT_EQ(Set(kUserSettings, 25, 0), STATUS_SUCCESS);
  const LONG brightness = LONG(DefaultValue("ASIC0009"));
  ASSERT_NE(brightness, 44);
  EXPECT_EQ(Answer(kUserSettings, 2), brightness);
  EXPECT_EQ(Answer(kProcAmp, 0), brightness);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  Frames(kDeferred + 1);
  EXPECT_EQ(LONG(Signal().brightness), brightness);
}

// A kind-5 bridge: no effects, no frame file, no zoom and no motor; the family code is 3. The
// other kinds answer their family (0 and 2: 0, 1 and 3: 1). No stream is needed.
TEST_F(ItemEffects, BridgeKindDecidesWhatTheItemsDo) {
  for (const auto& [kind, family] : {std::pair{0, 0}, {1, 1}, {2, 0}, {3, 1}, {5, 3}}) {
    SCOPED_TRACE(kind);
    HW_STREAM_DESCRIPTOR descriptor{};
    BringUp(kind == 5 ? "OV7660" : "HV7131R", kind, &descriptor);
    ASSERT_EQ(Device()->bridgeKind, ULONG(kind));
    LONG value = 0;
    ASSERT_EQ(Get(kUserSettings, 39, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, family);
    if (kind == 5) {
      const ULONG effect = User(35);
      EXPECT_EQ(Set(kUserSettings, 35, 5), STATUS_SUCCESS);
      EXPECT_EQ(User(35), effect);
      HostFiles::SetFile("\\DosDevices\\C:\\frames\\flat.bmp", FlatBmp(8, 8, std::vector<uint8_t>{1, 2, 3}.data()));
      EXPECT_EQ(FrameFileRequest(*this, kSet, "C:\\frames\\flat.bmp"), STATUS_SUCCESS);
      EXPECT_EQ(User(35), effect);
      std::string path = "?";
      ASSERT_EQ(FrameFileRequest(*this, kGet, "", &path), STATUS_SUCCESS);
      EXPECT_EQ(path, "");
      EXPECT_EQ(Set(kZoomTrack, 8, 10), STATUS_UNSUCCESSFUL);
      EXPECT_EQ(Device()->faceTrackMode, 1u);
      rig->Adapter()->MotorCtrlEnable = 1;
      auto motor = Request<proptest::MotorRecord>(proptest::kMotorControl, 0, kSet);
      motor.command = 5;
      camera->Bridge().ClearLog();
      EXPECT_EQ(proptest::Send(*rig, &motor), STATUS_UNSUCCESSFUL);
      EXPECT_TRUE(WritesTo(kGpioRegister).empty());
    }
    EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
    DeviceTest::TearDown();
    DeviceTest::SetUp();
  }
}

}  // namespace
