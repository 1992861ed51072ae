/*
 * Helpers for payload parser tests. SlotRig gives the parser two frame slots and a gathering
 * buffer and takes its first slot. After every parse call it copies each completed slot's bytes
 * into delivered and frees that slot. The other helpers build the bytes a slot should hold and a
 * stream of simulated frames.
 */
#include "payload_fixture.h"

#include <algorithm>

SlotRig::SlotRig() {
  for (int i = 0; i < 2; ++i) {
    buffers[i].assign(kSlotBytes, 0);
    slots[i].buffer = buffers[i].data();
  }
  gatherBuffer.assign(4096, 0);  // the device's gathering buffer
  parser.slots = slots;
  parser.gather = gatherBuffer.data();
  // The parser must hold a current slot before its first Parse call.
  parser.current = parser.TakeSlot();
}

void SlotRig::Parse(const std::vector<uint8_t>& bytes) {
  closed += parser.Parse(bytes.data(), static_cast<ULONG>(bytes.size()));
  Collect();
}

// Feeding in pieces of at most chunk bytes tests frames that span calls. For example, 100 bytes
// with chunk 30 go in as 30, 30, 30 and 10.
void SlotRig::Feed(const std::vector<uint8_t>& bytes, size_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    closed += parser.Parse(bytes.data() + at, static_cast<ULONG>(n));
    Collect();
  }
}

// Freeing each completed slot lets the parser fill it again; otherwise both slots would stay full.
void SlotRig::Collect() {
  for (FrameSlot& slot : slots) {
    if (slot.state != kSlotComplete) continue;
    delivered.emplace_back(slot.buffer, slot.buffer + slot.length);
    slot.state = kSlotFree;
  }
}

std::vector<uint8_t> SlotImage(const sim::Footer& previous, const sim::SentFrame& frame) {
  std::vector<uint8_t> image(previous.begin(), previous.end());
  image.insert(image.end(), frame.data.begin(), frame.data.end());
  image.insert(image.end(), frame.footer.begin(), frame.footer.end());
  return image;
}

// One frame more than asked for is queued. For example, frames 3 queues four frames and returns
// every queued byte.
std::vector<uint8_t> StreamOf(sim::VideoStream* source, int frames) {
  for (int i = 0; i <= frames; ++i) source->QueueFrame();
  return source->TakeQueued(source->QueuedBytes());
}

// The offset is 62 plus, for each of the first k sent frames, its data size plus 62. For example,
// k 0 gives 62.
size_t EndOfFrame(const sim::VideoStream& source, int k) {
  size_t end = 62;
  for (int i = 0; i < k; ++i) end += source.Sent()[i].data.size() + 62;
  return end;
}
