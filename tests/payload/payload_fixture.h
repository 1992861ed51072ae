// Drives the payload assembler with byte streams from the simulated video source and takes out
// every frame it completes, as the device thread and the read path would.
#pragma once
#include <cstdint>
#include <vector>

#include "core/frame_slot.h"
#include "sim/video/video_stream.h"

// A frame slot's buffer: 0x97000 bytes. A frame fills it when its data and the two footers
// around it (56 bytes each) come to exactly that.
constexpr size_t kSlotBytes = 0x97000;  // 618,496
constexpr size_t kFooterBytes = 56;

struct SlotRig {
  SlotRig();
  // Cuts bytes into chunks of the given size and parses them; completed frames are collected.
  void Feed(const std::vector<uint8_t>& bytes, size_t chunk);
  void Parse(const std::vector<uint8_t>& bytes);
  // Moves every complete slot's contents to `delivered` and frees the slot.
  void Collect();

  std::vector<uint8_t> buffers[2];
  std::vector<uint8_t> gatherBuffer;
  FrameSlot slots[2] = {};
  PayloadAssembler parser = {};
  std::vector<std::vector<uint8_t>> delivered;
  ULONG closed = 0;  // frames the parser reported closed
};

// The bytes a slot holds for a frame: the footer before it, its data and its own footer.
std::vector<uint8_t> SlotImage(const sim::Footer& previous, const sim::SentFrame& frame);
// The stream of the given number of frames as the source produced it: preamble marker and
// footer, each frame with its marker and footer, then one more frame whose marker ends the
// stream (a marker is parsed only once bytes follow its footer, so that one stays open).
std::vector<uint8_t> StreamOf(sim::VideoStream* source, int frames);
// Offset just past frame k's footer (k from 1) in a stream from the start of the source.
size_t EndOfFrame(const sim::VideoStream& source, int k);
