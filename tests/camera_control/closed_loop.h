// The closed loop: the simulated HV7131R camera exposes a scene as its registers say, the frames
// pass through the payload parser into slots, each slot's footer is decoded into the
// controller's statistics and frame control runs on it, as the device thread does.
#pragma once
#include <cstdio>
#include <memory>
#include <vector>

#include "sim/sensors/hv7131r.h"
#include "sim/video/scene_video.h"
#include "tests/camera_control/controller_fixture.h"
#include "tests/payload/payload_fixture.h"

namespace orbcam::test {

// What one controlled frame showed and what control then did.
struct LoopFrame {
  double luma;           // auto exposure's luma of the frame
  double redRatio;       // red / green and blue / green of the frame's colour sums
  double blueRatio;
  ULONG exposureClocks;  // sensor exposure register after control
  double pixelClock;     // sensor pixel clock, Hz
  double bandClocks;     // pixel clocks of one flicker band at the controller's frequency
  double exposureSeconds;  // the chip's integration time (models other than the HV7131R)
  LONG level;            // quality level of the bank the frame was encoded with
  size_t frameBytes;
};

// With the fixture's settings: a control period of 6 frames, target 100, inner band 90..110,
// outer band 80..120 (adjusting restarts only outside it).
constexpr double kTarget = 100;

// First frame (from 0) at which the luma lies inside the inner band; -1 when none does.
inline int FirstInside(const std::vector<LoopFrame>& log) {
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].luma > 0.9 * kTarget && log[i].luma < 1.1 * kTarget) return static_cast<int>(i);
  }
  return -1;
}

class ClosedLoopTest : public ControllerTest {
 protected:
  ClosedLoopTest() { video.SetScene(sim::Scene::Uniform(128, 128, 128)); }
  ClosedLoopTest(int sensorId, std::unique_ptr<sim::SimSensor> chip) : ClosedLoopTest(std::move(chip), sensorId) {}
  // The loop on another chip model, driven by the step of its SensorId.
  ClosedLoopTest(std::unique_ptr<sim::SimSensor> chip, int sensorId) : ControllerTest(std::move(chip), sensorId) {
    video.SetScene(sim::Scene::Uniform(128, 128, 128));
  }

  void StartStream() {
    ASSERT_TRUE(OpenAndStart());
    video.SetBridgeStateProvider([this] {
      return sim::CameraStateOf(camera.SimBridge(), camera.SimQuantBanks(),
                                [this](double hz) {
                                  if (controller->SensorId() != 0) return camera.Chip()->Physics();
                                  camera.SimSensor().SetInputClock(hz);
                                  return camera.SimSensor().Physics();
                                },
                                light);
    });
  }
  // A new controller and stream for the next case of a test.
  void TearDownStream() {
    const int id = controller->SensorId();
    delete controller;
    controller = new ImageController(camera.Device(), id, statistics);
    video = sim::VideoStream();
    video.SetScene(sim::Scene::Uniform(128, 128, 128));
    rig.~SlotRig();
    new (&rig) SlotRig();
    completed = 0;
    log.clear();
  }
  // A stream started at this default exposure (the sensor's unit) under this light level: the
  // first controlled frame lies far off the target (dark below level 1.5, bright above), the luma
  // reaches the inner band within five control periods and then stays inside the outer band.
  // Returns the frame that reached it (-1: none).
  int RunToTarget(double level, ULONG defaultExposure) {
    settings.tuning[11] = defaultExposure;
    light.level = level;
    StartStream();
    Run(63);
    EXPECT_EQ(log.size(), 60u);
    if (log.empty()) return -1;
    EXPECT_TRUE(level < 1.5 ? log[0].luma < 0.5 * kTarget : log[0].luma > 1.5 * kTarget) << log[0].luma;
    const int reached = FirstInside(log);
    EXPECT_GE(reached, 0);
    EXPECT_LE(reached, 30);
    for (const LoopFrame& f : Since(static_cast<size_t>(reached < 0 ? 0 : reached))) {
      EXPECT_GT(f.luma, 0.8 * kTarget);
      EXPECT_LT(f.luma, 1.2 * kTarget);
    }
    return reached;
  }
  // A grey scene under a reddish light: red / green and blue / green start outside the balanced
  // window (0.95 to 1.05 in these settings) and end inside it within `frames` more frames.
  void RunUnderReddishLight(int frames = 90) {
    light.illuminant[0] = 1.3;
    light.illuminant[2] = 0.75;
    StartStream();
    Run(8);
    EXPECT_GT(log.front().redRatio, 1.2);
    EXPECT_LT(log.front().blueRatio, 0.8);
    Run(frames);
    for (const LoopFrame& f : Since(log.size() - 12)) {
      EXPECT_GE(f.redRatio, 0.95);
      EXPECT_LE(f.redRatio, 1.05);
      EXPECT_GE(f.blueRatio, 0.95);
      EXPECT_LE(f.blueRatio, 1.05);
    }
  }
  // Runs frames through the loop; the first two completed frames of the stream are not controlled.
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) {
      video.QueueFrame();
      rig.Parse(video.TakeQueued(video.QueuedBytes()));
      for (const std::vector<uint8_t>& slot : rig.delivered) Control(slot);
      rig.delivered.clear();
    }
  }
  void Control(const std::vector<uint8_t>& slot) {
    if (++completed <= 2) return;
    statistics->Decode(slot.data() + slot.size() - kStatisticsFooterLength);
    controller->RunFrameControl(static_cast<int>(slot.size()) + 2);
    const ULONG* w = statistics->words;
    LoopFrame f{};
    f.luma = controller->Exposure().luma;
    f.redRatio = w[36] ? static_cast<double>(w[35]) / w[36] : 0;
    f.blueRatio = w[36] ? static_cast<double>(w[37]) / w[36] : 0;
    if (controller->SensorId() == 0) {
      sim::Hv7131rModel& sensor = camera.SimSensor();
      f.exposureClocks = sensor.Exposure();
      f.pixelClock = sensor.PixelClockHz();
      f.bandClocks = f.pixelClock / controller->Exposure().flickerFrequency;
    } else {
      f.exposureClocks = controller->Sensor()->exposure;
      f.exposureSeconds = camera.Chip()->Physics().exposureSeconds;
    }
    f.level = controller->QuantBank().level[w[kStatQuantBank] & 1];
    f.frameBytes = slot.size() - 2 * kStatisticsFooterLength;
    log.push_back(f);
  }
  // The log, one frame a line, for a failing case.
  void PrintLog() const {
    for (const LoopFrame& f : log) {
      std::printf("luma %.1f r %.3f b %.3f exposure %.5f s\n", f.luma, f.redRatio, f.blueRatio, f.exposureSeconds);
    }
  }
  // Frames of the log from `from` on.
  std::vector<LoopFrame> Since(size_t from) const {
    return std::vector<LoopFrame>(log.begin() + static_cast<long>(std::min(from, log.size())), log.end());
  }

  // The exposure register of the chip, in its own unit, and the rate of that unit.
  virtual ULONG ChipExposure() { return camera.SimSensor().Exposure(); }
  virtual double ChipPixelClock() { return camera.SimSensor().PixelClockHz(); }

  int sensorId_ = 0;
  sim::SceneLight light;
  sim::VideoStream video;
  SlotRig rig;
  int completed = 0;
  std::vector<LoopFrame> log;
};

}  // namespace orbcam::test
