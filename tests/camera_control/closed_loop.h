// The closed loop: the simulated HV7131R camera exposes a scene as its registers say, the frames
// pass through the payload parser into slots, each slot's footer is decoded into the
// controller's statistics and frame control runs on it, as the device thread does.
#pragma once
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
  ULONG exposureClocks;  // sensor exposure register after control (HV7131R)
  double exposureSeconds;  // the chip's exposure after control (chips with their own model)
  double pixelClock;     // sensor pixel clock, Hz
  double bandClocks;     // pixel clocks of one flicker band at the controller's frequency
  LONG level;            // quality level of the bank the frame was encoded with
  size_t frameBytes;
};

class ClosedLoopTest : public ControllerTest {
 protected:
  ClosedLoopTest() { video.SetScene(sim::Scene::Uniform(128, 128, 128)); }
  // Another sensor: its own chip model renders the picture through the controller of its id.
  ClosedLoopTest(std::unique_ptr<sim::SimSensor> chip, int sensorId)
      : ControllerTest(std::move(chip), sensorId), sensorId_(sensorId), hv7131r_(false) {
    video.SetScene(sim::Scene::Uniform(128, 128, 128));
  }

  void StartStream() {
    ASSERT_TRUE(OpenAndStart());
    video.SetBridgeStateProvider([this] {
      return sim::CameraStateOf(camera.SimBridge(), camera.SimQuantBanks(),
                                [this](double hz) {
                                  if (!hv7131r_) return camera.Chip()->Physics();
                                  camera.SimSensor().SetInputClock(hz);
                                  return camera.SimSensor().Physics();
                                },
                                light);
    });
  }
  // A new camera, controller and stream for the next case of a test.
  void TearDownStream() {
    delete controller;
    controller = new ImageController(camera.Device(), sensorId_, statistics);
    video = sim::VideoStream();
    video.SetScene(sim::Scene::Uniform(128, 128, 128));
    rig.~SlotRig();
    new (&rig) SlotRig();
    completed = 0;
    log.clear();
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
    if (hv7131r_) {
      sim::Hv7131rModel& sensor = camera.SimSensor();
      f.exposureClocks = sensor.Exposure();
      f.pixelClock = sensor.PixelClockHz();
      f.bandClocks = f.pixelClock / controller->Exposure().flickerFrequency;
    }
    f.exposureSeconds = hv7131r_ ? 0.0 : camera.Chip()->Physics().exposureSeconds;
    f.level = controller->QuantBank().level[w[kStatQuantBank] & 1];
    f.frameBytes = slot.size() - 2 * kStatisticsFooterLength;
    log.push_back(f);
  }
  // Frames of the log from `from` on.
  std::vector<LoopFrame> Since(size_t from) const {
    return std::vector<LoopFrame>(log.begin() + static_cast<long>(std::min(from, log.size())), log.end());
  }

  sim::SceneLight light;
  sim::VideoStream video;
  SlotRig rig;
  int completed = 0;
  std::vector<LoopFrame> log;

 private:
  int sensorId_ = 0;
  bool hv7131r_ = true;  // the default camera's HV7131R model, whose physics need the input clock
};

}  // namespace orbcam::test
