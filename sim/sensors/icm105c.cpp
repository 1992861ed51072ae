/*
 * Models the ICM105C with latched timing. Through SetLatch, the line, frame, exposure and gain
 * registers take effect only after register 0x00 is written with bit 7 or bit 2 (mask 0x84). Wide
 * reads their Effective values, so Physics ignores writes that have not yet been committed.
 */
#include "sim/sensors/icm105c.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Line 770 (0x0302) and frame 520 (0x0208) pixel clocks and lines at reset, unity gains.
const SensorRegisterDefault kDefaults[] = {
    {0x0C, 0x02, 0}, {0x0D, 0x03, 0}, {0x0E, 0x08, 0}, {0x0F, 0x02, 0}, {0x1C, 0x40, 0}, {0x1D, 0x00, 0},
    {0x20, 0x00, 0}, {0x21, 0x01, 0}, {0x22, 0x00, 0}, {0x23, 0x01, 0}, {0x24, 0x00, 0}, {0x25, 0x01, 0},
    {0x26, 0x00, 0}, {0x27, 0x01, 0}, {0x83, 0x90, 0xFF},
};
const SimSensorSpec kSpec = {Icm105cModel::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0, 0}};
}  // namespace

Icm105cModel::Icm105cModel() : SimSensor(kSpec) {
  SetLatch({0x00, 0x84}, {0x0C, 0x0D, 0x0E, 0x0F, 0x1C, 0x1D, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27});
}

SensorPhysics Icm105cModel::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  const uint32_t exposure = ExposureLines();
  // The frame is held at least four lines past the exposure: with the reset frame of 520 lines, an
  // exposure of 600 gives 604.
  const uint32_t frame = FrameLines() > exposure + 4 ? FrameLines() : exposure + 4;
  p.exposureSeconds = LineSeconds(exposure, LineClocks(), pclk);
  p.frameSeconds = LineSeconds(frame, LineClocks(), pclk);
  p.redGain = RedGain();
  p.greenGain = GreenGain();
  p.blueGain = BlueGain();
  return p;
}

}  // namespace sim
