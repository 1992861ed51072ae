// Frame slots and the assembly of the bridge's byte stream into frames.
//
// The bridge sends each frame's data, then the marker FF FF 00 C4 C4 96, then the 56-byte
// statistics footer of the frame that the marker ends. A collected slot holds the footer of the
// previous marker, the frame data and its own footer last.
#pragma once
#include "control/quality_level.h"
#include "os/os.h"

constexpr ULONG kFrameSlotSize = 0x97000;  // 618496 bytes
constexpr ULONG kFooterLength = 56;
constexpr ULONG kFrameMarkerLength = 6;
// A marker, its footer and room to see a second marker starting inside that footer.
constexpr ULONG kParseBlockMinimum = kFrameMarkerLength + kFooterLength + kFrameMarkerLength;
constexpr ULONG kGatherBufferSize = 4096;
constexpr ULONG kFrameControlStateSize = 112;

inline constexpr UCHAR kFrameMarker[kFrameMarkerLength] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};

// Slot states; every change outside the completion path is an atomic compare-exchange.
enum FrameSlotState : LONG {
  kSlotFree = 0,
  kSlotFilling = 1,      // payload is being appended (the current slot)
  kSlotReading = 2,      // the read path is copying it out
  kSlotControlling = 3,  // the device thread runs frame control on it
  kSlotComplete = 4,     // closed by a marker and footer
  kSlotReady = 5,        // controlled, waiting for a read
};

struct FrameSlot {
  volatile LONG state;
  PUCHAR buffer;  // kFrameSlotSize bytes
  ULONG length;   // bytes collected
  // The image controller's frame state, copied in by the device thread.
  alignas(8) UCHAR controlState[kFrameControlStateSize];
  // The controller's table banks when the frame was controlled; the control state's table
  // pointer names this copy, so the frame decodes with its own tables whatever the device
  // thread loads into the banks meanwhile.
  QuantTableBank quantBank;
  ULONG frameNumber;  // completed-frame counter when the slot closed

  bool ChangeState(LONG from, LONG to) { return InterlockedCompareExchange(&state, to, from) == from; }
};

// The byte-stream half of payload assembly: no USB and no device, only the two slots, the
// gathering buffer and the completed-frame counter, so it can be driven by tests and fuzzers.
// Runs in the video completion routines, which the USB stack delivers one at a time.
struct PayloadAssembler {
  FrameSlot* slots;   // the device's two slots
  FrameSlot* current; // the slot in the filling state, null while none could be taken
  PUCHAR gather;      // kGatherBufferSize bytes
  ULONG gatherCount;
  ULONG completedFrames;

  // Takes the first slot that changes from free, else complete, else ready, to filling, as the
  // current slot with length 0; null when both are owned by the device thread or the read path.
  FrameSlot* TakeSlot();
  // Appends one chunk of payload; returns how many frames it closed.
  ULONG Parse(const UCHAR* data, ULONG length);

 private:
  // Parses one block; returns the number of bytes left over (fewer than kParseBlockMinimum).
  ULONG ParseBlock(const UCHAR* data, ULONG length, ULONG* closed);
  void Append(const UCHAR* data, ULONG count);
  bool CloseFrame(const UCHAR* footer);
  void StartSlot(FrameSlot* slot, const UCHAR* footer);
};
