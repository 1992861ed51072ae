/*
 * Builds each frame from the scene and the bridge state, encodes it, and appends its bytes, marker
 * and footer to queue_, from which chunks are cut. The bridge state is either fixed or asked from
 * the provider once per frame. queueStart_ marks the read position. The last kKeptFrames frames
 * stay in sent_. Marker, corruption and extension faults apply to one frame only. Packet faults
 * last for their count, and the oversized flag lasts until it is cleared.
 */
#include "sim/video/video_stream.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Raw samples stop at 254 so that the raw data can never hold a frame marker.
constexpr uint8_t kRawSampleMaximum = 254;

std::vector<uint8_t> RawLuma(const Picture& picture) {
  std::vector<uint8_t> raw(static_cast<size_t>(picture.width) * picture.height);
  for (size_t i = 0; i < raw.size(); ++i) {
    const uint8_t* p = &picture.rgb[i * 3];
    // The luma weights sum to 256, so white gives 255, which is then clamped to 254.
    raw[i] = static_cast<uint8_t>(std::min<uint32_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8, kRawSampleMaximum));
  }
  return raw;
}

// Overwrites the middle of a scan with bytes that are never FF, so the frame stays delimited.
void Corrupt(std::vector<uint8_t>* data, uint32_t seed) {
  // Scans under 16 bytes are left as they are. Example: with 900 bytes, bytes 300 to 555 change.
  // The end stays at least 2 bytes before the scan's end, and the generator is seeded with the
  // sequence, so a given frame is always corrupted the same way.
  if (data->size() < 16) return;
  const size_t begin = data->size() / 3, end = std::min(data->size() - 2, begin + 256);
  for (size_t i = begin; i < end; ++i) {
    seed = seed * 1103515245u + 12345u;
    (*data)[i] = static_cast<uint8_t>((seed >> 16) % 0xFF);
  }
}

}  // namespace

VideoStream::VideoStream() : scene_(Scene::TestPattern()) {}

void VideoStream::SetBridgeState(const BridgeVideoState& state) {
  fixed_ = state;
  provider_ = nullptr;
}

void VideoStream::Enqueue(const uint8_t* data, size_t length) { queue_.insert(queue_.end(), data, data + length); }

void VideoStream::EnqueueMarkerAndFooter(const Footer& footer) {
  Enqueue(kFrameMarkerBytes, sizeof(kFrameMarkerBytes));
  Enqueue(footer.data(), footer.size());
}

void VideoStream::CompactQueue() {
  // The consumed prefix is erased only past 1 MiB or once everything is taken, which keeps erases
  // rare.
  if (queueStart_ > (1u << 20) || queueStart_ == queue_.size()) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(queueStart_));
    queueStart_ = 0;
  }
}

const SentFrame& VideoStream::QueueFrame() {
  if (!started_) {
    // A stream begins with a marker: the bridge closes whatever it was sending before.
    started_ = true;
    EnqueueMarkerAndFooter(PackFooter(FrameMeasures{}));
  }
  const BridgeVideoState state = provider_ ? provider_() : fixed_;
  SentFrame frame;
  frame.sequence = ++sequence_;
  // The picture buffer of the oldest frame kept, which this frame pushes out, is reused.
  if (sent_.size() >= kKeptFrames) frame.picture.rgb.swap(sent_.front().picture.rgb);
  if (state.exposed) {
    // Only exposed frames advance time_, so rendered frames leave FrameTime unchanged.
    const double light = MeanLight(state.light, time_, state.sensor.exposureSeconds);
    Picture& exposed = exposed_;
    ExposePicture(scene_.Window(), light, state.light.illuminant, state.sensor, state.processing, frame.sequence,
                  &exposed);
    MeasureExposed(exposed, state.gate, &frame.measures);
    if (state.sensor.observe) {
      double mean[3] = {};
      for (size_t i = 0; i < exposed.rgb.size(); ++i) mean[i % 3] += exposed.rgb[i];
      const double pixels = exposed.rgb.size() / 3.0;
      for (double& m : mean) m = pixels > 0 ? m / pixels : 0;
      // The observer gets the per-channel means of the exposed picture before the colour matrix is
      // applied.
      state.sensor.observe(mean);
    }
    ApplyColourMatrix(exposed, state.processing, &frame.picture);
    time_ += state.sensor.frameSeconds;
  } else {
    frame.picture = scene_.Render(state.level);
    MeasurePicture(frame.picture, &frame.measures);
  }
  frame.data = state.uncompressed ? RawLuma(frame.picture) : EncodeScan(frame.picture, state.tables);
  frame.uncompressed = state.uncompressed;
  frame.tables = state.tables;
  // The flag is cleared even for a raw frame, so a request made while raw samples are sent is
  // dropped.
  if (corruptNext_ && !state.uncompressed) Corrupt(&frame.data, frame.sequence);
  corruptNext_ = false;
  if (extendNext_ > 0) {
    // Filler 0x5A is never FF, so the filler cannot form a marker.
    frame.data.insert(frame.data.end(), extendNext_, 0x5A);
    extendNext_ = 0;
  }

  uint32_t* v = frame.measures.values;
  v[kFooterUncompressed] = state.uncompressed ? 1 : 0;
  v[kFooterBank] = static_cast<uint32_t>(state.bank & 1);
  v[kFooterSequence] = frame.sequence & 0xFFFF;
  const size_t length = frame.data.size();
  if (!state.uncompressed && state.byteBudget > 0 && length > state.byteBudget) {
    // Example: a budget of 1000 and a length of 1300 give 1 + 300 * 8 / 1000 = 3. Any excess
    // reports at least 1, and the result is capped at 7 to fit three bits.
    v[kFooterSizeExcess] = static_cast<uint32_t>(std::min<size_t>(7, 1 + (length - state.byteBudget) * 8 / state.byteBudget));
  }
  if (!state.uncompressed && state.oversizeLimit > 0 && length > state.oversizeLimit) v[kFooterOversized] = 1;
  if (allOversized_) v[kFooterOversized] = 1;
  frame.footer = PackFooter(frame.measures);
  if (markerInFooter_ >= 0) {
    // The offset is clamped to 50, so all six marker bytes fit inside the 56-byte footer.
    const size_t at = std::min<size_t>(static_cast<size_t>(markerInFooter_), frame.footer.size() - sizeof(kFrameMarkerBytes));
    std::memcpy(frame.footer.data() + at, kFrameMarkerBytes, sizeof(kFrameMarkerBytes));
    markerInFooter_ = -1;
  }

  Enqueue(frame.data.data(), frame.data.size());
  EnqueueMarkerAndFooter(frame.footer);
  sent_.push_back(std::move(frame));
  while (sent_.size() > kKeptFrames) sent_.pop_front();
  return sent_.back();
}

std::vector<uint8_t> VideoStream::TakeQueued(size_t count) {
  count = std::min(count, QueuedBytes());
  std::vector<uint8_t> out(queue_.begin() + static_cast<ptrdiff_t>(queueStart_),
                           queue_.begin() + static_cast<ptrdiff_t>(queueStart_ + count));
  queueStart_ += count;
  CompactQueue();
  return out;
}

VideoChunk VideoStream::NextChunk(size_t maxBytes) {
  if (shortPackets_ > 0) {
    --shortPackets_;
    maxBytes = std::min(maxBytes, shortLength_);
  }
  while (QueuedBytes() < maxBytes) QueueFrame();
  VideoChunk chunk;
  chunk.bytes = TakeQueued(maxBytes);
  if (lostPackets_ > 0) {
    --lostPackets_;
    chunk.lost = true;
  }
  return chunk;
}

}  // namespace sim
