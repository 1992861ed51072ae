// The simulated camera's video source: renders the scene, encodes each frame as the bridge does
// (a JPEG scan with the bridge's current tables, or raw luma samples), appends the frame marker
// and the statistics footer measured on the same picture, and hands the byte stream out in
// packets or bulk transfers. Faults in the bytes can be injected on demand (transfer errors,
// stalls and unplugging are the camera's, on its pipes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/video/camera_picture.h"
#include "sim/video/scan_encoder.h"
#include "sim/video/scene.h"
#include "sim/video/statistics_footer.h"

namespace sim {

inline constexpr uint8_t kFrameMarkerBytes[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};

// How the bridge is set for the next frame.
struct BridgeVideoState {
  bool uncompressed = false;      // send raw 8-bit luma samples
  int bank = 0;                   // quantisation bank used and reported
  QuantTables tables = PowerOnQuantTables();  // the tables of that bank
  double level = 1.0;             // light falling on the sensor (exposure times gain)
  uint32_t byteBudget = 0;        // scan length above which a size excess is reported (0: never)
  uint32_t oversizeLimit = 0;     // scan length above which the frame is flagged oversized (0: never)
  // With a sensor: the picture is exposed as the sensor and the bridge are set (level unused),
  // the statistics measured through the white-pixel gates, and the frame lasts the sensor's
  // frame time.
  bool exposed = false;
  SensorPhysics sensor;
  BridgeProcessing processing;
  WhitePixelGate gate;
  SceneLight light;
};

// One frame as it left the camera.
struct SentFrame {
  uint32_t sequence = 0;
  Picture picture;
  std::vector<uint8_t> data;  // the scan (ending in FF D9) or the raw samples
  bool uncompressed = false;
  QuantTables tables{};       // the bank's tables the scan was encoded with
  FrameMeasures measures;
  Footer footer{};
};

// One isochronous packet or bulk transfer. A lost packet's bytes are gone from the stream; the
// pipe reports it as failed.
struct VideoChunk {
  std::vector<uint8_t> bytes;
  bool lost = false;
};

class VideoStream {
 public:
  VideoStream();

  void SetScene(Scene scene) { scene_ = std::move(scene); }
  // Fixed settings, or a provider asked before every frame (the bridge's registers).
  void SetBridgeState(const BridgeVideoState& state);
  void SetBridgeStateProvider(std::function<BridgeVideoState()> provider) { provider_ = std::move(provider); }

  // The next packet or transfer of at most maxBytes; frames are made as the stream needs them.
  // The stream starts with a marker and footer, so the first frame is the one after it.
  VideoChunk NextChunk(size_t maxBytes);
  // Makes the next frame and queues its bytes; returns it.
  const SentFrame& QueueFrame();
  // Takes up to count queued bytes without making frames or applying packet faults.
  std::vector<uint8_t> TakeQueued(size_t count);
  size_t QueuedBytes() const { return queue_.size() - queueStart_; }

  // The last frames sent, oldest first (up to kKeptFrames: the frames a reader of large
  // pictures lets pass between two reads, and some more).
  static constexpr size_t kKeptFrames = 16;
  const std::deque<SentFrame>& Sent() const { return sent_; }
  uint32_t FramesMade() const { return sequence_; }
  // The sensor's picture of the last frame made with a sensor, after the bridge's channel gains
  // and before its colour matrix: the picture its statistics were measured on.
  const Picture& LastExposed() const { return exposed_; }
  // Time at which the next frame's exposure starts, seconds from the first frame.
  double FrameTime() const { return time_; }

  // ---- Fault injection ----
  void LosePackets(int count) { lostPackets_ += count; }
  void ShortenPackets(int count, size_t length) { shortPackets_ += count; shortLength_ = length; }
  void CorruptNextScan() { corruptNext_ = true; }
  // Writes a frame marker into the next frame's footer at this offset (0 to 50).
  void PutMarkerInNextFooter(size_t offset) { markerInFooter_ = static_cast<int>(offset); }
  // Makes the next frame longer by this many filler bytes (for frames larger than a slot).
  void ExtendNextFrame(size_t extra) { extendNext_ = extra; }
  // Every footer from now on says oversized, whatever the scan's length (a faulty bridge).
  void FlagEveryFrameOversized(bool on) { allOversized_ = on; }

 private:
  void Enqueue(const uint8_t* data, size_t length);
  void EnqueueMarkerAndFooter(const Footer& footer);
  void CompactQueue();

  Scene scene_;
  BridgeVideoState fixed_;
  std::function<BridgeVideoState()> provider_;
  std::vector<uint8_t> queue_;
  size_t queueStart_ = 0;
  bool started_ = false;
  uint32_t sequence_ = 0;
  double time_ = 0;
  std::deque<SentFrame> sent_;
  Picture exposed_;  // the sensor's picture of the frame being made (its buffer is reused)

  int lostPackets_ = 0;
  int shortPackets_ = 0;
  size_t shortLength_ = 0;
  bool corruptNext_ = false;
  int markerInFooter_ = -1;
  size_t extendNext_ = 0;
  bool allOversized_ = false;
};

}  // namespace sim
