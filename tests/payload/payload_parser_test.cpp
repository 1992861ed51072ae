// Payload assembly: frames found in the byte stream whatever way it is cut, the gathering of
// short pieces, slot hand-over, and payload that must never overrun a slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "payload_fixture.h"

namespace {

const sim::Footer kPreamble{};  // the footer the stream starts with

sim::VideoStream RawSource() {
  // Raw frames are small to make and hold every byte value but FF, which exercises the search.
  sim::VideoStream source;
  sim::BridgeVideoState state;
  state.uncompressed = true;
  source.SetBridgeState(state);
  return source;
}

sim::VideoStream SmallSource() {
  // A plain scene compresses to a few kilobytes a frame: quick for tests that loop.
  sim::VideoStream source;
  source.SetScene(sim::Scene::Uniform(90, 120, 150));
  return source;
}

class ChunkSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(ChunkSizes, EveryFrameArrivesWhole) {
  sim::VideoStream source;
  const std::vector<uint8_t> stream = StreamOf(&source, 3);
  SlotRig rig;
  rig.Feed(stream, GetParam());
  const auto& sent = source.Sent();
  ASSERT_EQ(rig.delivered.size(), 3u);
  EXPECT_EQ(rig.closed, 3u);
  EXPECT_EQ(rig.delivered[0], SlotImage(kPreamble, sent[0]));
  EXPECT_EQ(rig.delivered[1], SlotImage(sent[0].footer, sent[1]));
  EXPECT_EQ(rig.delivered[2], SlotImage(sent[1].footer, sent[2]));
  EXPECT_EQ(rig.parser.completedFrames, 3u);
}

// Isochronous packet sizes of the alternate settings, bulk reads, and pieces below the block size.
INSTANTIATE_TEST_SUITE_P(Packets, ChunkSizes, ::testing::Values(1023, 1024, 956, 680, 128, 68, 67, 13, 1, 5000));

TEST(PayloadParser, MarkerAndFooterSplitAtEveryPosition) {
  sim::VideoStream source = SmallSource();
  const std::vector<uint8_t> stream = StreamOf(&source, 2);
  const size_t secondMarker = 62 + source.Sent()[0].data.size();
  // Cut once inside the frame's marker or footer or just after it, and once in the next frame.
  for (size_t cut = secondMarker - 1; cut <= secondMarker + 68; ++cut) {
    SlotRig rig;
    rig.Parse(std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    rig.Feed(std::vector<uint8_t>(stream.begin() + cut, stream.end()), 1023);
    const long at = static_cast<long>(cut) - static_cast<long>(secondMarker);
    ASSERT_EQ(rig.delivered.size(), 2u) << "cut at " << at;
    EXPECT_EQ(rig.delivered[0], SlotImage(kPreamble, source.Sent()[0])) << "cut at " << at;
    EXPECT_EQ(rig.delivered[1], SlotImage(source.Sent()[0].footer, source.Sent()[1]));
  }
}

TEST(PayloadParser, PartialMarkerAtBlockEndIsHeldBack) {
  // Blocks that end in each of the five possible marker beginnings.
  sim::VideoStream source = RawSource();
  const std::vector<uint8_t> stream = StreamOf(&source, 1);
  const size_t marker = EndOfFrame(source, 1) - 62;
  for (size_t held = 1; held <= 5; ++held) {
    SlotRig rig;
    rig.Parse(std::vector<uint8_t>(stream.begin(), stream.begin() + marker + held));
    EXPECT_EQ(rig.parser.gatherCount, held);
    rig.Parse(std::vector<uint8_t>(stream.begin() + marker + held, stream.end()));
    ASSERT_EQ(rig.delivered.size(), 1u) << held;
    EXPECT_EQ(rig.delivered[0], SlotImage(kPreamble, source.Sent()[0]));
  }
}

TEST(PayloadParser, ShortPiecesAreGatheredIntoOneBlock) {
  sim::VideoStream source = RawSource();
  const std::vector<uint8_t> stream = StreamOf(&source, 1);
  SlotRig rig;
  // Ten bytes: the first marker and four bytes of its footer. Fewer than 68: nothing happens.
  rig.Parse(std::vector<uint8_t>(stream.begin(), stream.begin() + 10));
  EXPECT_EQ(rig.parser.gatherCount, 10u);
  EXPECT_EQ(rig.parser.current->length, 0u);
  // A 1023-byte packet after them: the 1033 bytes are parsed as one block, so the footer split
  // between the two starts the slot and the frame data follows it.
  rig.Parse(std::vector<uint8_t>(stream.begin() + 10, stream.begin() + 1033));
  EXPECT_EQ(rig.parser.gatherCount, 0u);
  ASSERT_EQ(rig.parser.current->length, 1033u - 6);  // all but the marker
  EXPECT_TRUE(std::equal(stream.begin() + 6, stream.begin() + 1033, rig.parser.current->buffer));
}

TEST(PayloadParser, FirstFrameStartsAfterTheFirstMarker) {
  sim::VideoStream source = RawSource();
  std::vector<uint8_t> stream = StreamOf(&source, 2);
  // Data before the first marker belongs to no frame.
  stream.insert(stream.begin(), 5000, 0x33);
  SlotRig rig;
  rig.Feed(stream, 1023);
  ASSERT_EQ(rig.delivered.size(), 2u);
  EXPECT_EQ(rig.delivered[0], SlotImage(kPreamble, source.Sent()[0]));
}

TEST(PayloadParser, FrameLargerThanASlotIsDroppedAndCollectionResumes) {
  sim::VideoStream source = RawSource();
  source.QueueFrame();
  source.ExtendNextFrame(kSlotBytes);
  source.QueueFrame();
  source.QueueFrame();
  source.QueueFrame();
  const std::vector<uint8_t> stream = source.TakeQueued(source.QueuedBytes());
  SlotRig rig;
  rig.Feed(stream, 1023);
  const auto& sent = source.Sent();
  ASSERT_EQ(rig.delivered.size(), 2u);
  EXPECT_EQ(rig.delivered[0], SlotImage(kPreamble, sent[0]));
  EXPECT_EQ(rig.delivered[1], SlotImage(sent[1].footer, sent[2]));
}

TEST(PayloadParser, FrameThatFillsTheSlotExactlyIsKept) {
  sim::VideoStream source = RawSource();
  source.QueueFrame();
  const size_t fill = kSlotBytes - 2 * kFooterBytes - source.Sent().back().data.size();
  std::vector<uint8_t> stream = source.TakeQueued(source.QueuedBytes());
  stream.insert(stream.end(), 6, 0x00);  // bytes after the footer let the marker be parsed
  // Make the first frame exactly as long as a slot allows.
  stream.insert(stream.end() - 68, fill, 0x44);
  SlotRig rig;
  rig.Feed(stream, 1023);
  ASSERT_EQ(rig.delivered.size(), 1u);
  EXPECT_EQ(rig.delivered[0].size(), kSlotBytes);
  // One byte more and the frame is dropped.
  stream.insert(stream.end() - 68, 1, 0x44);
  SlotRig over;
  over.Feed(stream, 1023);
  EXPECT_TRUE(over.delivered.empty());
}

TEST(PayloadParser, MarkerInsideAFooterStaysInsideTheSlots) {
  for (size_t offset : {0u, 1u, 20u, 49u, 50u}) {
    sim::VideoStream source = SmallSource();
    source.QueueFrame();
    source.PutMarkerInNextFooter(offset);
    for (int i = 0; i < 4; ++i) source.QueueFrame();
    const std::vector<uint8_t> stream = source.TakeQueued(source.QueuedBytes());
    SlotRig rig;
    rig.Feed(stream, 1023);
    for (const auto& frame : rig.delivered) EXPECT_LE(frame.size(), kSlotBytes);
    // The frames after the damaged one arrive whole.
    ASSERT_GE(rig.delivered.size(), 2u) << offset;
    const auto& sent = source.Sent();
    EXPECT_EQ(rig.delivered.back(), SlotImage(sent[2].footer, sent[3])) << offset;
  }
}

TEST(PayloadParser, JustClosedSlotIsTakenAgainWhileTheOtherIsBusy) {
  for (LONG busy : {kSlotReady, kSlotReading, kSlotControlling}) {
    sim::VideoStream source = RawSource();
    const std::vector<uint8_t> stream = StreamOf(&source, 3);
    SlotRig rig;
    FrameSlot* first = rig.parser.current;
    FrameSlot* other = first == &rig.slots[0] ? &rig.slots[1] : &rig.slots[0];
    other->state = busy;
    rig.closed += rig.parser.Parse(stream.data(), static_cast<ULONG>(stream.size()));
    // Each close took the same slot again: it now collects the fourth frame after the third's footer.
    EXPECT_EQ(rig.closed, 3u);
    EXPECT_EQ(other->state, busy);
    EXPECT_EQ(rig.parser.current, first);
    EXPECT_EQ(first->state, kSlotFilling);
    EXPECT_EQ(first->length, kFooterBytes + source.Sent()[3].data.size());
    EXPECT_EQ(0, std::memcmp(first->buffer, source.Sent()[2].footer.data(), kFooterBytes));
  }
}

TEST(PayloadParser, NoFreeSlotDropsDataUntilOneIsFree) {
  sim::VideoStream source = RawSource();
  const std::vector<uint8_t> stream = StreamOf(&source, 5);
  const auto& sent = source.Sent();
  const size_t cutA = EndOfFrame(source, 1) + 6, cutB = EndOfFrame(source, 2) + 6;
  SlotRig rig;
  rig.slots[1].state = kSlotReading;
  rig.Parse(std::vector<uint8_t>(stream.begin(), stream.begin() + cutA));
  ASSERT_EQ(rig.parser.current, &rig.slots[0]);
  // The device thread took the closed slot before the parser could: no slot is left.
  rig.slots[0].state = kSlotControlling;
  rig.parser.current = nullptr;
  rig.Parse(std::vector<uint8_t>(stream.begin() + cutA, stream.begin() + cutB));
  EXPECT_EQ(rig.parser.current, nullptr);
  // Both slots come back; collection restarts at the next marker.
  rig.slots[0].state = kSlotFree;
  rig.slots[1].state = kSlotFree;
  rig.Feed(std::vector<uint8_t>(stream.begin() + cutB, stream.end()), 1023);
  ASSERT_EQ(rig.delivered.size(), 2u);
  EXPECT_EQ(rig.delivered[0], SlotImage(sent[2].footer, sent[3]));
  EXPECT_EQ(rig.delivered[1], SlotImage(sent[3].footer, sent[4]));
}

TEST(PayloadParser, ArbitraryBytesNeverOverrunAndNeverCloseEmptyFrames) {
  // Markers packed as densely as the stream allows, between bursts of marker prefixes.
  std::vector<uint8_t> stream;
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const size_t run = (seed >> 16) % 80;
    if (seed & 0x100) stream.insert(stream.end(), sim::kFrameMarkerBytes, sim::kFrameMarkerBytes + 6);
    for (size_t k = 0; k < run; ++k) stream.push_back((seed >> (k % 24)) & 1 ? 0xFF : static_cast<uint8_t>(k));
  }
  for (size_t chunk : {1u, 7u, 68u, 1023u, 9000u}) {
    SlotRig rig;
    rig.Feed(stream, chunk);
    for (const auto& frame : rig.delivered) {
      EXPECT_GE(frame.size(), 2 * kFooterBytes);
      EXPECT_LE(frame.size(), kSlotBytes);
    }
    EXPECT_LT(rig.parser.gatherCount, 68u);  // less than a marker, its footer and a marker
  }
}

TEST(PayloadParser, LostPacketSpoilsOnlyItsOwnFrame) {
  sim::VideoStream source;
  SlotRig rig;
  for (int i = 0; i < 5; ++i) rig.Parse(source.NextChunk(1023).bytes);
  source.LosePackets(1);
  EXPECT_TRUE(source.NextChunk(1023).lost);
  while (rig.delivered.size() < 3) {
    sim::VideoChunk chunk = source.NextChunk(1023);
    if (!chunk.lost) rig.Parse(chunk.bytes);
  }
  const auto& sent = source.Sent();
  ASSERT_GT(sent[0].data.size(), 7u * 1023);
  EXPECT_EQ(rig.delivered[0].size(), SlotImage(kPreamble, sent[0]).size() - 1023);
  EXPECT_EQ(rig.delivered[1], SlotImage(sent[0].footer, sent[1]));
  EXPECT_EQ(rig.delivered[2], SlotImage(sent[1].footer, sent[2]));
}

}  // namespace
