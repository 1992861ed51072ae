// Payload assembly: finds the frame marker in the video byte stream and collects each frame into
// a frame slot. Markers and footers may be split across packets and transfers: short pieces wait
// in the gathering buffer, and a block's tail that could begin a marker is held back.
#include "core/camera_device.h"

namespace {

constexpr ULONG kNotFound = 0xFFFFFFFF;

bool MarkerAt(const UCHAR* p) {
  return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x00 && p[3] == 0xC4 && p[4] == 0xC4 && p[5] == 0x96;
}

// First marker starting at a position in [from, end) of data (length bytes); each start must
// leave room for the whole marker.
ULONG FindMarker(const UCHAR* data, ULONG length, ULONG from, ULONG end) {
  if (length < kFrameMarkerLength) return kNotFound;
  const ULONG lastStart = length - kFrameMarkerLength;
  if (end > lastStart + 1) end = lastStart + 1;
  for (ULONG i = from; i < end; ++i) {
    if (data[i] == 0xFF && MarkerAt(data + i)) return i;
  }
  return kNotFound;
}

// Number of bytes at the end of data that could be the start of a marker (0 to 5).
ULONG PartialMarkerTail(const UCHAR* data, ULONG length) {
  for (ULONG d = kFrameMarkerLength - 1; d > 0; --d) {
    if (length >= d && RtlEqualMemory(data + length - d, kFrameMarker, d)) return d;
  }
  return 0;
}

}  // namespace

FrameSlot* PayloadAssembler::TakeSlot() {
  static constexpr LONG kTakeFrom[] = {kSlotFree, kSlotComplete, kSlotReady};
  for (LONG from : kTakeFrom) {
    for (ULONG i = 0; i < 2; ++i) {
      if (slots[i].ChangeState(from, kSlotFilling)) {
        slots[i].length = 0;
        return &slots[i];
      }
    }
  }
  return nullptr;
}

void PayloadAssembler::Append(const UCHAR* data, ULONG count) {
  // A slot takes frame data only after the footer it starts with.
  if (current == nullptr || count == 0 || current->length < kFooterLength) return;
  if (count > kFrameSlotSize - current->length) {
    current->length = 0;  // longer than a slot: dropped, collection resumes at the next marker
    return;
  }
  RtlCopyMemory(current->buffer + current->length, data, count);
  current->length += count;
}

void PayloadAssembler::StartSlot(FrameSlot* slot, const UCHAR* footer) {
  RtlCopyMemory(slot->buffer, footer, kFooterLength);
  slot->length = kFooterLength;
}

bool PayloadAssembler::CloseFrame(const UCHAR* footer) {
  if (current == nullptr) {
    // No slot was free at the last close: start again here if one is now.
    current = TakeSlot();
    if (current != nullptr) StartSlot(current, footer);
    return false;
  }
  if (current->length < kFooterLength || current->length > kFrameSlotSize - kFooterLength) {
    StartSlot(current, footer);  // nothing collected yet, or the frame does not fit: restart here
    return false;
  }
  RtlCopyMemory(current->buffer + current->length, footer, kFooterLength);
  current->length += kFooterLength;

  FrameSlot* closed = current;
  current = nullptr;
  closed->frameNumber = completedFrames + 1;
  const bool completed = closed->ChangeState(kSlotFilling, kSlotComplete);
  if (completed) ++completedFrames;

  current = TakeSlot();
  if (current != nullptr) StartSlot(current, footer);
  return completed;
}

ULONG PayloadAssembler::ParseBlock(const UCHAR* data, ULONG length, ULONG* closed) {
  ULONG pos = 0;
  while (length - pos >= kParseBlockMinimum) {
    const ULONG marker = FindMarker(data, length, pos, length);
    if (marker == kNotFound) {
      const ULONG held = PartialMarkerTail(data + pos, length - pos);
      Append(data + pos, length - pos - held);
      pos = length - held;
      break;
    }
    Append(data + pos, marker - pos);
    pos = marker;
    if (length - pos < kParseBlockMinimum) break;

    const ULONG footer = marker + kFrameMarkerLength;
    const ULONG second = FindMarker(data, length, footer, footer + kFooterLength);
    if (second != kNotFound) {
      pos = second;  // a false marker: drop it with the bytes up to the second one
      continue;
    }
    if (CloseFrame(data + footer)) ++*closed;
    pos = footer + kFooterLength;
  }
  return length - pos;
}

ULONG PayloadAssembler::Parse(const UCHAR* data, ULONG length) {
  ULONG closed = 0;
  if (gatherCount == 0 && length >= kParseBlockMinimum) {
    const ULONG left = ParseBlock(data, length, &closed);
    RtlCopyMemory(gather, data + length - left, left);
    gatherCount = left;
    return closed;
  }
  // Short chunks, and every chunk while gathered bytes wait, go through the gathering buffer.
  // A chunk larger than its free room is taken in parts, each parsed with what is left over.
  while (length > 0) {
    ULONG take = kGatherBufferSize - gatherCount;
    if (take > length) take = length;
    RtlCopyMemory(gather + gatherCount, data, take);
    gatherCount += take;
    data += take;
    length -= take;
    if (gatherCount < kParseBlockMinimum) break;
    const ULONG left = ParseBlock(gather, gatherCount, &closed);
    RtlMoveMemory(gather, gather + gatherCount - left, left);
    gatherCount = left;
  }
  return closed;
}

NTSTATUS CameraDevice::ParsePayload(const UCHAR* data, ULONG length) {
  if (data == nullptr || length == 0) return STATUS_INVALID_PARAMETER;
  if (payload.gather == nullptr || frameSlots[0].buffer == nullptr || frameSlots[1].buffer == nullptr) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  for (ULONG closed = payload.Parse(data, length); closed > 0; --closed) {
    InterlockedOr(&deviceFlags, kDeviceFlagFrameCompleted);
    KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
  }
  return STATUS_SUCCESS;
}
