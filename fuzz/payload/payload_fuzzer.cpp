// Feeds the payload assembler arbitrary packet sequences. Input: records of a 2-byte header
// (bits 0-12 the packet length, bit 13 "the device thread takes a complete slot", bit 14 "the
// read path frees a taken slot", bit 15 "a repeat count follows") followed by that many packet
// bytes. With bit 15 the byte after the header gives the packet 1 to 256 times in a row, so
// that short inputs fill a slot to its end. The slot buffers are exact heap blocks so that any
// write outside them is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/frame_slot.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    __builtin_printf("invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static UCHAR* buffers[2] = {static_cast<UCHAR*>(std::malloc(kFrameSlotSize)),
                              static_cast<UCHAR*>(std::malloc(kFrameSlotSize))};
  static UCHAR* gather = static_cast<UCHAR*>(std::malloc(kGatherBufferSize));
  FrameSlot slots[2] = {};
  slots[0].buffer = buffers[0];
  slots[1].buffer = buffers[1];
  PayloadAssembler parser = {};
  parser.slots = slots;
  parser.gather = gather;
  parser.current = parser.TakeSlot();

  ULONG closedTotal = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    const unsigned header = data[at] | data[at + 1] << 8;
    at += 2;
    unsigned repeats = 1;
    if ((header & 0x8000) && at < size) repeats += data[at++];
    size_t length = header & 0x1FFF;
    if (length > size - at) length = size - at;
    for (unsigned r = 0; r < repeats; ++r) closedTotal += parser.Parse(data + at, static_cast<ULONG>(length));
    at += length;

    Check(parser.gatherCount < kParseBlockMinimum, "gathered bytes left over");
    Check(parser.completedFrames == closedTotal, "completed-frame counter");
    for (FrameSlot& slot : slots) {
      Check(slot.length <= kFrameSlotSize, "slot length");
      if (slot.state == kSlotComplete) {
        Check(slot.length >= 2 * kFooterLength, "complete slot holds both footers");
        Check(slot.frameNumber <= parser.completedFrames, "frame number");
      }
      if ((header & 0x2000) && slot.ChangeState(kSlotComplete, kSlotReady)) break;
      if ((header & 0x4000) && slot.ChangeState(kSlotReady, kSlotFree)) break;
    }
    if (parser.current != nullptr) Check(parser.current->state == kSlotFilling, "current slot is filling");
  }
  return 0;
}
