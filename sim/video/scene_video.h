// The camera's video pipes fed from the scene: each isochronous packet (of the selected
// alternate setting's size) or bulk read takes the next bytes of the video stream. The number
// of frames the camera may send can be limited so that a test sees the stream frame by frame.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/bridge/bridge_registers.h"
#include "sim/bridge/quant_tables.h"
#include "sim/usb/sim_camera.h"
#include "sim/usb/video_source.h"
#include "sim/video/video_stream.h"

namespace sim {

// The state of the next frame as the bridge's registers say: register 0x18 bit 7 raw samples,
// the active bank's tables (a bank never loaded holds zeros: the power-on tables serve).
BridgeVideoState BridgeStateOf(const BridgeRegisterFile& bridge, const QuantTableBanks& banks);
// The clock the bridge feeds the sensor: register 0x01 bit 6 selects 48 MHz (else 24 MHz),
// register 0x17 bits 4:0 divide it (0: 48 MHz undivided).
double SensorInputClock(const BridgeRegisterFile& bridge);
// The same with the sensor exposing the scene: `physics` is asked with the sensor's input clock.
BridgeVideoState CameraStateOf(const BridgeRegisterFile& bridge, const QuantTableBanks& banks,
                               const std::function<SensorPhysics(double inputClockHz)>& physics,
                               const SceneLight& light);

class SceneVideo : public VideoSource {
 public:
  // Runs fn on the stream under the source's lock (the pipes read it from the stack's thread).
  void WithStream(const std::function<void(VideoStream&)>& fn);
  // The camera sends frames up to this count, then its pipes have nothing until it is raised
  // (call SimCamera::DataReady after raising it). Unlimited by default.
  void AllowFrames(uint32_t count);
  std::vector<SentFrame> SentFrames();
  // Every frame is made as the bridge's registers say: register 0x18 bit 7 raw samples, the
  // active bank's tables (a bank never loaded holds zeros: the power-on tables serve). Both
  // must outlive the source.
  void FollowBridge(BridgeRegisterFile& bridge, const QuantTableBanks& banks);
  // As FollowBridge, with the sensor exposing the scene under `light` (CameraStateOf), as it is
  // when each frame is made. The bridge, the banks, the light and whatever `physics` uses must
  // outlive the source.
  void FollowCamera(BridgeRegisterFile& bridge, const QuantTableBanks& banks,
                    std::function<SensorPhysics(double inputClockHz)> physics, const SceneLight& light);

  // Paces the pipes as the bus does: an isochronous transfer takes 1 ms of virtual time per
  // packet and a bulk transfer 1 ms, so the stack waits (on the camera's wake-up) instead of
  // running the clock's other threads dry. Without it every read is answered at once.
  void PaceOn(SimCamera* camera);

  bool FillIsochronous(host::usb::PipeRead& read) override;
  bool FillBulk(host::usb::PipeRead& read) override;

 private:
  // Bytes that may be sent now, at most `wanted`.
  size_t Available(size_t wanted);
  // False (and a wake-up asked for) while the bus is still busy with the last transfer.
  bool BusFree(uint32_t milliseconds);

  std::mutex lock_;
  VideoStream stream_;
  uint32_t frameLimit_ = UINT32_MAX;
  SimCamera* pacing_ = nullptr;
  LONGLONG busFreeAt_ = 0;
};

}  // namespace sim
