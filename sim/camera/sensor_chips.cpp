/*
 * Maps a sensor model to its own register and timing model by exact, case-sensitive name. Each
 * name in kSensorModels has a branch here, so null comes only for a model outside that table or
 * for a name with other spelling or case.
 */
#include "sim/camera/sensor_chips.h"

#include <string_view>

#include "sim/sensors/gc0305.h"
#include "sim/sensors/hv7131r.h"
#include "sim/sensors/hv7131gp.h"
#include "sim/sensors/icm105c.h"
#include "sim/sensors/mi0360.h"
#include "sim/sensors/igt99268.h"
#include "sim/sensors/mo4000.h"
#include "sim/sensors/om6802.h"
#include "sim/sensors/mt9v111.h"
#include "sim/sensors/ov7628.h"
#include "sim/sensors/ov7630.h"
#include "sim/sensors/ov7648.h"
#include "sim/sensors/ov7660.h"
#include "sim/sensors/po1030xc.h"
#include "sim/sensors/po2030n.h"
#include "sim/sensors/s5k53beb.h"
#include "sim/sensors/pas202.h"

namespace sim {

std::unique_ptr<SimSensor> MakeSensorChip(const SensorModel& model) {
  const std::string_view name = model.name;
  if (name == "HV7131R") return std::make_unique<Hv7131rModel>();
  if (name == "HV7131GP") return std::make_unique<Hv7131gpModel>();
  if (name == "OV7648") return std::make_unique<Ov7648Model>();
  if (name == "OV7630") return std::make_unique<Ov7630Model>();
  if (name == "OV7628") return std::make_unique<Ov7628Model>();
  if (name == "OV7660") return std::make_unique<Ov7660Model>();
  if (name == "PO1030xC") return std::make_unique<Po1030xcModel>();
  if (name == "PO2030N") return std::make_unique<Po2030nModel>();
  // The camera sets this sensor's bridge registers 0xB0/0xB1 itself from the model's bridgeIds,
  // separately from the chip made here.
  if (name == "S5K53BEB") return std::make_unique<S5k53bebModel>();
  if (name == "ICM105C") return std::make_unique<Icm105cModel>();
  if (name == "PAS202") return std::make_unique<Pas202Model>();
  if (name == "MO4000") return std::make_unique<Mo4000Model>();
  // MI0360 and MI0360B share one model class and differ only in the version argument passed to it.
  if (name == "MI0360") return std::make_unique<Mi0360Model>(Mi0360Model::kVersion);
  if (name == "MI0360B") return std::make_unique<Mi0360Model>(Mi0360Model::kVersionB);
  if (name == "IGT99268") return std::make_unique<Igt99268Model>();
  if (name == "OM6802") return std::make_unique<Om6802Model>();
  if (name == "MT9V111") return std::make_unique<Mt9v111Model>();
  if (name == "GC0305") return std::make_unique<Gc0305Model>();
  // On a null result, Camera attaches its generic SensorChip holding the model's chip-id registers
  // instead.
  return nullptr;
}

}  // namespace sim
