/*
 * Models the IGT99268, a sensor that runs its own exposure and white-balance loops. Physics
 * returns an observe callback that takes a frame's mean red, green and blue. Observe then moves
 * the mutable exposure and gains, and the next Physics call reports them. OnReset restores 256
 * lines and unity gains, and OnRead hides the write-only registers.
 */
#include "sim/sensors/igt99268.h"

#include <algorithm>
#include <cmath>

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// kStatus is the mask on status registers 0xA6 to 0xB4, whose bits writes leave alone.
constexpr uint16_t kStatus = 0xFF;
const SensorRegisterDefault kDefaults[] = {
    {0x01, 0x06, 0xFFFF}, {0x02, 0x05, 0xFFFF}, {0x14, 0x00, 0}, {0x15, 0x03, 0}, {0x16, 0x00, 0},
    {0x17, 0x02, 0},      {0xCE, 0xA4, 0},      {0xA6, 0, kStatus}, {0xA7, 0, kStatus}, {0xA8, 0, kStatus},
    {0xA9, 0, kStatus},   {0xAA, 0, kStatus},   {0xAB, 0, kStatus}, {0xAC, 0, kStatus}, {0xAD, 0, kStatus},
    {0xAE, 0, kStatus},   {0xAF, 0, kStatus},   {0xB0, 0, kStatus}, {0xB1, 0, kStatus}, {0xB2, 0, kStatus},
    {0xB3, 0, kStatus},   {0xB4, 0, kStatus},
};
const SimSensorSpec kSpec = {Igt99268Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0xD1, 0}};
// OnRead returns 0 for these addresses whatever was written.
constexpr uint8_t kWriteOnly[] = {0x00, 0x04, 0x98, 0x99, 0xF0, 0xF7};
constexpr double kMaxGain = 8.0;
}  // namespace

Igt99268Model::Igt99268Model() : SimSensor(kSpec) {}

void Igt99268Model::OnReset() {
  exposureLines_ = 256;
  gain_ = red_ = blue_ = 1.0;
}

uint16_t Igt99268Model::OnRead(uint8_t reg) {
  for (uint8_t w : kWriteOnly) {
    if (reg == w) return 0;
  }
  return Register(reg);
}

double Igt99268Model::PixelClock() const {
  const uint8_t code = static_cast<uint8_t>(Register(0xCE));
  // 0xA7 gives x4 and 0xA5 gives x2. Any other code, including the reset 0xA4, counts as x1, which
  // makes the pixel clock a quarter of the sensor clock.
  const double multiplier = code == 0xA7 ? 4 : (code == 0xA5 ? 2 : 1);
  return SensorClockHz() * multiplier / 4;
}

SensorPhysics Igt99268Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  const double frame = FrameLines();
  // The loop's exposure is pulled back to the current frame, which a write to 0x16/0x17 may have
  // shortened. The field is mutable, so this const call changes what ExposureLines returns.
  exposureLines_ = std::min(exposureLines_, frame);
  p.exposureSeconds = LineSeconds(exposureLines_, LineClocks(), pclk);
  p.frameSeconds = LineSeconds(frame, LineClocks(), pclk);
  p.analogGain = gain_;
  p.redGain = red_;
  p.blueGain = blue_;
  p.mirrored = (Register(0x24) & 1) != 0;
  // Standby holds only when the low three bits of 0xD1 read exactly 1.
  p.standby = (Register(0xD1) & 7) == 1;
  // The callback captures this, so the model must outlive any use of the returned callback.
  p.observe = [this](const double mean[3]) { Observe(mean); };
  return p;
}

// One step of each loop that is switched on, halfway to what the frame asks.
void Igt99268Model::Observe(const double mean[3]) const {
  if (AutoExposure()) {
    const double luma = 0.299 * mean[0] + 0.587 * mean[1] + 0.114 * mean[2];
    // A luma below 1 counts as 1, and the ratio is held to 0.25 to 4 before the square root, so
    // one step moves by at most x2. For example, a luma of 25 asks for x4 and gets x2.
    const double ratio = std::sqrt(std::clamp(kTargetLuma / std::max(luma, 1.0), 0.25, 4.0));
    double total = exposureLines_ * gain_ * ratio;
    const double frame = FrameLines();
    // The exposure takes as much of the product as the frame allows, and the gain covers the rest
    // between 1 and kMaxGain. For example, 256 lines x 1 x 2 = 512 in a 300-line frame gives 300
    // lines at a gain of about 1.71.
    exposureLines_ = std::clamp(total, 1.0, frame);
    gain_ = std::clamp(total / exposureLines_, 1.0, kMaxGain);
  }
  // Frames whose red or blue mean is 1 or less are skipped. Each step moves red and blue halfway,
  // in log terms, towards green.
  if (AutoWhiteBalance() && mean[0] > 1 && mean[2] > 1) {
    red_ = std::clamp(red_ * std::sqrt(mean[1] / mean[0]), 0.25, 4.0);
    blue_ = std::clamp(blue_ * std::sqrt(mean[1] / mean[2]), 0.25, 4.0);
  }
}

}  // namespace sim
