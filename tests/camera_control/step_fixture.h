// A control step on a chip model: the controller of the model's SensorId started with tuning
// every line-sensor class accepts, and single steps at phase 0 for a requested total.
#pragma once
#include <memory>

#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {

template <class Model>
class StepTest : public ControllerTest {
 protected:
  explicit StepTest(int sensorId, ULONG colourMax) : ControllerTest(std::make_unique<Model>(), sensorId) {
    for (int ch = 0; ch < 3; ++ch) {
      settings.tuning[3 * ch] = 5000;
      settings.tuning[3 * ch + 1] = colourMax;
    }
    if (sensorId == 11 || sensorId == 15) settings.tuning[3] = settings.tuning[4] = 10000;
    settings.tuning[10] = 40000;  // maximum gain 4
    settings.tuning[11] = 100;
    settings.ae[0] = 1;
    EXPECT_TRUE(OpenAndStart());
    controller->Exposure().antiFlicker = false;
  }
  // One step at phase 0 applying `total` seconds (a rate-reduction change restarts the period).
  void StepWithTotal(double total) {
    AutoExposure& ae = controller->Exposure();
    ae.requestedTotal = total;
    ae.luma = 100;
    controller->MutableControlState().rateReductionChanged = 1;
    camera.ClearLogs();
    controller->RunFrameControl(1000);
  }
  Model& Chip() { return static_cast<Model&>(*camera.Chip()); }
};

}  // namespace orbcam::test
