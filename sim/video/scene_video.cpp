#include "sim/video/scene_video.h"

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
  return std::vector<SentFrame>(stream_.Sent().begin(), stream_.Sent().end());
}

size_t SceneVideo::Available(size_t wanted) {
  while (stream_.QueuedBytes() < wanted && stream_.FramesMade() < frameLimit_) stream_.QueueFrame();
  return std::min(wanted, stream_.QueuedBytes());
}

bool SceneVideo::FillIsochronous(host::usb::PipeRead& read) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Available(1) == 0) return false;
  for (uint32_t i = 0; i < read.packetCount; ++i) {
    host::usb::PipeRead::Packet& packet = read.packets[i];
    packet.length = 0;
    packet.status = USBD_STATUS_SUCCESS;
    const size_t size = Available(std::min<size_t>(packet.room, read.maxPacketSize));
    if (size == 0) continue;
    const VideoChunk chunk = stream_.NextChunk(size);
    if (chunk.lost) {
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
  if (size == 0) return false;
  const VideoChunk chunk = stream_.NextChunk(size);
  if (chunk.lost) {
    read.status = USBD_STATUS_CRC;
    read.length = 0;
    return true;
  }
  std::memcpy(read.buffer, chunk.bytes.data(), chunk.bytes.size());
  read.length = static_cast<uint32_t>(chunk.bytes.size());
  return true;
}

}  // namespace sim
