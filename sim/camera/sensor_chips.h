// The sensors that have a register and timing model of their own: the simulated camera puts
// one on its bus in place of the generic chip-id register file.
#pragma once
#include <memory>

#include "sim/camera/camera_models.h"
#include "sim/sensors/sensor_model.h"

namespace sim {

// The model of this sensor (its plain variant), or null when it has none.
std::unique_ptr<SimSensor> MakeSensorChip(const SensorModel& model);

}  // namespace sim
