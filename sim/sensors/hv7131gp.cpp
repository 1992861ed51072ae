/*
 * Models the HV7131GP on top of SimSensor and reuses the HV7131R frame formula with no extension
 * term. Physics reads exposure, blanking, gains and orientation from the registers on every call,
 * so a register write shows up in the next result.
 */
#include "sim/sensors/hv7131gp.h"

#include "sim/sensors/hv7131r.h"

namespace sim {

namespace {
const SensorRegisterDefault kDefaults[] = {{0x00, Hv7131gpModel::kChipId, 0xFFFF}};
const SimSensorSpec kSpec = {Hv7131gpModel::kAddress, 1, kDefaults, 1, {0, 0}, {0x02, 0x10}};
}  // namespace

Hv7131gpModel::Hv7131gpModel() : SimSensor(kSpec) {}

uint64_t Hv7131gpModel::FrameClocks() const {
  return Hv7131FrameClocks(HorizontalBlanking(), VerticalBlanking(), 0, Exposure());
}

SensorPhysics Hv7131gpModel::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClockHz();
  p.exposureSeconds = Exposure() / pclk;
  p.frameSeconds = static_cast<double>(FrameClocks()) / pclk;
  // Code 8 in 0x17 gives 0.5 + 0.5 = 1.0. The colour gains use only six bits, so they top out at
  // 0.5 + 63/32.
  p.analogGain = 0.5 + Register(0x17) / 16.0;
  p.redGain = 0.5 + (Register(0x14) & 0x3F) / 32.0;
  p.greenGain = 0.5 + (Register(0x15) & 0x3F) / 32.0;
  p.blueGain = 0.5 + (Register(0x16) & 0x3F) / 32.0;
  p.mirrored = (Register(0x01) & 0x08) != 0;
  p.flipped = (Register(0x01) & 0x04) != 0;
  p.standby = Standby();
  return p;
}

}  // namespace sim
