/*
 * Connects a VideoStream to the simulated USB pipes. Each fill call, under one mutex, first queues
 * frames up to the frame limit, then, when pacing is on, checks the virtual bus clock, and finally
 * copies the next chunk into the packet or transfer. FollowBridge and FollowCamera install
 * providers that the stream calls before every frame, so register writes take effect from the next
 * frame made. Available and BusFree expect lock_ to be held by their caller.
 */
#include "sim/video/scene_video.h"

#include "host/kernel/host_kernel.h"

#include <algorithm>
#include <cstring>

namespace sim {

void SceneVideo::WithStream(const std::function<void(VideoStream&)>& fn) {
  std::lock_guard<std::mutex> guard(lock_);
  fn(stream_);
}

void SceneVideo::AllowFrames(uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  frameLimit_ = count;
}

std::vector<SentFrame> SceneVideo::SentFrames() {
  std::lock_guard<std::mutex> guard(lock_);
  // Copies the deque under the lock, so the caller gets a snapshot that later frames do not
  // change.
  return std::vector<SentFrame>(stream_.Sent().begin(), stream_.Sent().end());
}

BridgeVideoState BridgeStateOf(const BridgeRegisterFile& bridge, const QuantTableBanks& banks) {
  constexpr uint16_t kCompressionRegister = 0x18;
  constexpr uint8_t kUncompressedBit = 0x80;
  BridgeVideoState state;
  state.uncompressed = (bridge.Stored(kCompressionRegister) & kUncompressedBit) != 0;
  state.bank = banks.ActiveBank();
  const std::array<uint8_t, 64> luma = banks.Table(state.bank, false);
  const std::array<uint8_t, 64> chroma = banks.Table(state.bank, true);
  // A bank is judged by its luma table alone. If that table is all zeros, the state keeps its
  // default power-on tables, and the chroma table is not copied either.
  const bool loaded = std::any_of(luma.begin(), luma.end(), [](uint8_t q) { return q != 0; });
  if (loaded) {
    std::copy(luma.begin(), luma.end(), state.tables.luma);
    std::copy(chroma.begin(), chroma.end(), state.tables.chroma);
  }
  return state;
}

double SensorInputClock(const BridgeRegisterFile& bridge) {
  const int divider = bridge.Stored(0x17) & 0x1F;
  // A zero divider gives 48 MHz whatever bit 6 says. Example: with bit 6 clear and divider 3, the
  // result is 24e6 / 3 = 8 MHz.
  if (divider == 0) return 48e6;
  return ((bridge.Stored(0x01) & 0x40) ? 48e6 : 24e6) / divider;
}

BridgeVideoState CameraStateOf(const BridgeRegisterFile& bridge, const QuantTableBanks& banks,
                               const std::function<SensorPhysics(double inputClockHz)>& physics,
                               const SceneLight& light) {
  BridgeVideoState state = BridgeStateOf(bridge, banks);
  state.exposed = true;
  state.sensor = physics(SensorInputClock(bridge));
  state.processing = ReadBridgeProcessing(bridge);
  state.gate = ReadWhitePixelGate(bridge);
  state.light = light;
  return state;
}

void SceneVideo::FollowBridge(BridgeRegisterFile& bridge, const QuantTableBanks& banks) {
  std::lock_guard<std::mutex> guard(lock_);
  // The lambda holds references, and the stream calls it each time it makes a frame.
  stream_.SetBridgeStateProvider([&bridge, &banks] { return BridgeStateOf(bridge, banks); });
}

void SceneVideo::FollowCamera(BridgeRegisterFile& bridge, const QuantTableBanks& banks,
                              std::function<SensorPhysics(double inputClockHz)> physics, const SceneLight& light) {
  std::lock_guard<std::mutex> guard(lock_);
  // `physics` is moved into the lambda, while `light` is held by reference. Later changes to the
  // light therefore show in later frames.
  stream_.SetBridgeStateProvider([&bridge, &banks, physics = std::move(physics), &light] {
    return CameraStateOf(bridge, banks, physics, light);
  });
}

size_t SceneVideo::Available(size_t wanted) {
  while (stream_.QueuedBytes() < wanted && stream_.FramesMade() < frameLimit_) stream_.QueueFrame();
  return std::min(wanted, stream_.QueuedBytes());
}

void SceneVideo::PaceOn(SimCamera* camera) {
  std::lock_guard<std::mutex> guard(lock_);
  pacing_ = camera;
}

bool SceneVideo::BusFree(uint32_t milliseconds) {
  if (pacing_ == nullptr) return true;
  const LONGLONG now = host::kernel::Now();
  if (now < busFreeAt_) {
    pacing_->WakeAt(busFreeAt_);
    return false;
  }
  // Virtual time counts 10000 units per millisecond. An accepted read moves busFreeAt_ that far
  // past now: for example, 8 packets give 80000. A read arriving earlier is refused, and the
  // camera is asked to wake at busFreeAt_.
  busFreeAt_ = now + 10000LL * milliseconds;
  return true;
}

bool SceneVideo::FillIsochronous(host::usb::PipeRead& read) {
  std::lock_guard<std::mutex> guard(lock_);
  // Available is checked first, so an empty source never spends bus time. A refusal rejects the
  // whole transfer.
  if (Available(1) == 0 || !BusFree(read.packetCount)) return false;
  for (uint32_t i = 0; i < read.packetCount; ++i) {
    host::usb::PipeRead::Packet& packet = read.packets[i];
    packet.length = 0;
    packet.status = USBD_STATUS_SUCCESS;
    // Each packet takes at most its room and the pipe's maximum packet size. Packets left over
    // once the frame limit is reached keep length 0 and a success status.
    const size_t size = Available(std::min<size_t>(packet.room, read.maxPacketSize));
    if (size == 0) continue;
    const VideoChunk chunk = stream_.NextChunk(size);
    if (chunk.lost) {
      // The lost chunk's bytes are already gone from the stream, so the packet fails with length
      // 0.
      packet.status = USBD_STATUS_NOT_ACCESSED;
      continue;
    }
    std::memcpy(packet.data, chunk.bytes.data(), chunk.bytes.size());
    packet.length = static_cast<uint32_t>(chunk.bytes.size());
  }
  return true;
}

bool SceneVideo::FillBulk(host::usb::PipeRead& read) {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t size = Available(read.capacity);
  if (size == 0 || !BusFree(1)) return false;
  const VideoChunk chunk = stream_.NextChunk(size);
  if (chunk.lost) {
    // A lost bulk chunk still returns true, with a CRC status and no bytes.
    read.status = USBD_STATUS_CRC;
    read.length = 0;
    return true;
  }
  std::memcpy(read.buffer, chunk.bytes.data(), chunk.bytes.size());
  read.length = static_cast<uint32_t>(chunk.bytes.size());
  return true;
}

}  // namespace sim
