// The video reads against the USB stack stand-in and the simulated camera: frames over the
// isochronous and the bulk pipe, error counting, restarts and the fall-back to bulk.
#include <gtest/gtest.h>

#include "core/camera_device.h"
#include "host/kernel/host_kernel.h"
#include "host/usb/usb_bus_device.h"
#include "payload_fixture.h"
#include "sim/usb/sim_camera.h"
#include "sim/video/scene_video.h"

namespace {

using host::kernel::WaitUntil;

struct ManualClock {
  ManualClock() { host::kernel::SetAutoAdvance(false); }
  ~ManualClock() { host::kernel::SetAutoAdvance(true); }
};

class Streaming : public ::testing::Test {
 protected:
  Streaming() {
    camera.SetVideoSource(&video);
    video.AllowFrames(1);  // tests let the camera go on frame by frame
    video.WithStream([](sim::VideoStream& stream) {
      sim::BridgeVideoState state;
      state.uncompressed = true;  // small to make, every byte value but FF
      stream.SetBridgeState(state);
    });
    device = new CameraDevice;
    device->usb.SetLowerDevice(bus.DeviceObject());
    {
      // The stack's thread may not have reached its first kernel wait yet: keep the clock
      // from jumping over the synchronous requests' time-out meanwhile.
      ManualClock hold;
      EXPECT_EQ(device->usb.ReadDeviceDescriptor(), STATUS_SUCCESS);
    }
    KeInitializeSemaphore(&device->deviceThreadSemaphore, 0, 0x7FFFFFFF);
    EXPECT_EQ(device->AllocateFrameSlots(), STATUS_SUCCESS);
    EXPECT_EQ(device->BuildTransfers(bus.DeviceObject()->StackSize), STATUS_SUCCESS);
  }
  ~Streaming() override {
    Stop();
    device->FreeTransfers();
    device->usb.FreeDescriptors();
    delete device;
  }

  // Selects the alternate setting (0: bulk) and submits the two video reads.
  void Start(UCHAR alternateSetting) {
    {
      ManualClock hold;
      ASSERT_EQ(device->usb.SelectAlternateSetting(alternateSetting, 0), STATUS_SUCCESS);
    }
    device->isochronousMode = alternateSetting != 0;
    device->streamingState = kStreamRunning;
    device->PrepareFrameSlots();
    ASSERT_EQ(device->SubmitVideoTransfers(), STATUS_SUCCESS);
  }
  // A completion that found the stream running may resubmit its read behind an abort: the
  // pipes are aborted until no read is left.
  void Stop() {
    device->streamingState = kStreamStopped;
    EXPECT_TRUE(WaitUntil([&] {
      device->usb.PipeRequest(0, kIsochPipe, true);
      device->usb.PipeRequest(0, kBulkPipe, true);
      return device->pendingTransfers == 0;
    }));
  }
  // Lets the camera send frames up to `frames` (one more closes the last of them) and waits
  // until the parser has closed `closed` frames in all; the test takes each as it completes.
  bool Deliver(uint32_t frames, uint32_t closed) {
    video.AllowFrames(frames);
    camera.DataReady();
    return WaitUntil([&] {
      Collect();
      return device->payload.completedFrames >= closed;
    });
  }
  // Waits until the camera has sent everything it was allowed to and both reads wait for more.
  bool Drained(uint8_t endpoint) {
    return WaitUntil([&] {
      size_t queued = 0;
      video.WithStream([&](sim::VideoStream& stream) { queued = stream.QueuedBytes(); });
      return queued == 0 && bus.PendingReads(endpoint) == 2;
    });
  }
  void Collect() {
    for (FrameSlot& slot : device->frameSlots) {
      if (slot.state != kSlotComplete) continue;
      delivered.emplace_back(slot.buffer, slot.buffer + slot.length);
      slot.ChangeState(kSlotComplete, kSlotFree);
    }
  }
  bool RestartRequested() const { return (device->deviceFlags & kDeviceFlagRestartTransfers) != 0; }
  // What the device thread does for flag 8.
  NTSTATUS Restart() {
    InterlockedIncrement(&device->pendingTransfers);
    const NTSTATUS status = device->RestartTransfers();
    InterlockedAnd(&device->deviceFlags, ~kDeviceFlagRestartTransfers);
    InterlockedDecrement(&device->pendingTransfers);
    return status;
  }
  // The frames delivered equal the frames sent, each after its predecessor's footer.
  void ExpectWholeFrames(size_t count) {
    const std::vector<sim::SentFrame> sent = video.SentFrames();
    ASSERT_GE(delivered.size(), count);
    for (size_t i = delivered.size() - count; i < delivered.size(); ++i) {
      bool found = false;
      for (size_t k = 1; k < sent.size() && !found; ++k) found = delivered[i] == SlotImage(sent[k - 1].footer, sent[k]);
      EXPECT_TRUE(found) << "delivered frame " << i << " is not a sent frame";
    }
  }

  sim::SimCamera camera;
  sim::SceneVideo video;
  host::usb::UsbBusDevice bus{camera};
  CameraDevice* device = nullptr;
  std::vector<std::vector<uint8_t>> delivered;
};

class PipeKinds : public Streaming, public ::testing::WithParamInterface<UCHAR> {};

TEST_P(PipeKinds, FramesArriveWholeFrameByFrame) {
  Start(GetParam());
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_TRUE(Deliver(k + 1, k)) << k;
  ASSERT_EQ(delivered.size(), 3u);
  const std::vector<sim::SentFrame> sent = video.SentFrames();
  EXPECT_EQ(delivered[0], SlotImage(sim::Footer{}, sent[0]));
  EXPECT_EQ(delivered[1], SlotImage(sent[0].footer, sent[1]));
  EXPECT_EQ(delivered[2], SlotImage(sent[1].footer, sent[2]));
  EXPECT_FALSE(RestartRequested());
  EXPECT_EQ(device->pendingTransfers, 2);
}

// Bulk, the smallest and the largest isochronous packets.
INSTANTIATE_TEST_SUITE_P(AlternateSettings, PipeKinds, ::testing::Values(0, 1, 8));

TEST_F(Streaming, CompletedFramesWakeTheDeviceThread) {
  Start(8);
  ASSERT_TRUE(Deliver(3, 2));
  EXPECT_NE(device->deviceFlags & kDeviceFlagFrameCompleted, 0);
  EXPECT_EQ(KeReadStateSemaphore(&device->deviceThreadSemaphore), 2);
}

TEST_F(Streaming, FourErrorsInARowAreTolerated) {
  Start(8);
  camera.FailReads(sim::kIsoEndpoint, 4, USBD_STATUS_CRC);
  ASSERT_TRUE(Deliver(3, 2));
  EXPECT_FALSE(RestartRequested());
  EXPECT_EQ(device->pendingTransfers, 2);
  EXPECT_EQ(device->consecutiveErrors, 0);
  ExpectWholeFrames(1);
}

TEST_F(Streaming, SixErrorsInARowRequestARestart) {
  Start(8);
  ASSERT_TRUE(Deliver(2, 1));
  camera.FailReads(sim::kIsoEndpoint, 6, USBD_STATUS_CRC);
  ASSERT_TRUE(WaitUntil([&] { return device->pendingTransfers == 0; }));
  EXPECT_TRUE(RestartRequested());
  EXPECT_EQ(device->errorEpisodes, 1);
  EXPECT_EQ(device->payload.gatherCount, 0u);
  // The device thread restarts the reads; frames flow again from the next marker on.
  const ULONG before = device->payload.completedFrames;
  EXPECT_EQ(Restart(), STATUS_SUCCESS);
  EXPECT_EQ(device->isochronousMode, 1u);
  ASSERT_TRUE(Deliver(8, before + 2));
  ExpectWholeFrames(1);
}

TEST_F(Streaming, StalledPipeIsResetByTheRestart) {
  Start(8);
  // One stall halts the pipe: every later read fails until the pipe is reset.
  camera.FailReads(sim::kIsoEndpoint, 1, USBD_STATUS_STALL_PID);
  ASSERT_TRUE(WaitUntil([&] { return RestartRequested() && device->pendingTransfers == 0; }));
  EXPECT_EQ(Restart(), STATUS_SUCCESS);
  ASSERT_TRUE(Deliver(5, 2));
  ExpectWholeFrames(1);
}

TEST_F(Streaming, ThirdErrorEpisodeFallsBackToBulk) {
  Start(8);
  for (int episode = 1; episode <= 3; ++episode) {
    camera.FailReads(sim::kIsoEndpoint, 6, USBD_STATUS_DEV_NOT_RESPONDING);
    ASSERT_TRUE(WaitUntil([&] { return RestartRequested() && device->pendingTransfers == 0; })) << episode;
    EXPECT_EQ(Restart(), STATUS_SUCCESS);
    EXPECT_EQ(device->isochronousMode, episode < 3 ? 1u : 0u) << episode;
  }
  EXPECT_EQ(device->errorEpisodes, 0);
  // The isochronous pipe is no longer read: frames come over the bulk pipe.
  camera.FailReads(sim::kIsoEndpoint, 1000, USBD_STATUS_CRC);
  ASSERT_TRUE(Deliver(5, 2));
  ExpectWholeFrames(1);
  EXPECT_EQ(bus.PendingReads(sim::kBulkEndpoint), 2u);
}

TEST_F(Streaming, BulkStreamRestartsWhenItsLastTransferStops) {
  Start(0);
  ASSERT_TRUE(Deliver(2, 1));
  // Five errors in a row retire one transfer; the other, still running, clears the count.
  camera.FailReads(sim::kBulkEndpoint, 5, USBD_STATUS_CRC);
  ASSERT_TRUE(WaitUntil([&] { return device->liveVideoTransfers == 1 && device->pendingTransfers == 1; }));
  ASSERT_TRUE(Deliver(3, 2));
  EXPECT_EQ(device->consecutiveErrors, 0);
  EXPECT_FALSE(RestartRequested());
  // Five more retire the last one: the stream asks for a restart instead of going silent.
  camera.FailReads(sim::kBulkEndpoint, 5, USBD_STATUS_CRC);
  ASSERT_TRUE(WaitUntil([&] { return device->pendingTransfers == 0; }));
  EXPECT_TRUE(RestartRequested());
  EXPECT_EQ(KeReadStateSemaphore(&device->deviceThreadSemaphore) > 0, true);
  EXPECT_EQ(Restart(), STATUS_SUCCESS);
  EXPECT_EQ(device->liveVideoTransfers, 2);
  const ULONG before = device->payload.completedFrames;
  // The camera had sent all it was allowed to: the next frame's marker starts a slot.
  ASSERT_TRUE(Deliver(7, before + 2));
  ExpectWholeFrames(1);
}

TEST_F(Streaming, RestartLeavesTheSlotBeingReadAlone) {
  Start(8);
  ASSERT_TRUE(WaitUntil([&] { return device->pendingTransfers == 2; }));
  camera.FailReads(sim::kIsoEndpoint, 6, USBD_STATUS_CRC);
  ASSERT_TRUE(WaitUntil([&] { return device->pendingTransfers == 0; }));
  FrameSlot& reading = device->frameSlots[0];
  FrameSlot& other = device->frameSlots[1];
  reading.state = kSlotReading;
  reading.length = 1234;
  other.state = kSlotReady;
  EXPECT_EQ(Restart(), STATUS_SUCCESS);
  EXPECT_EQ(reading.state, kSlotReading);
  EXPECT_EQ(reading.length, 1234u);
  EXPECT_EQ(device->payload.current, &other);
  EXPECT_EQ(other.state, kSlotFilling);
  reading.ChangeState(kSlotReading, kSlotFree);  // the read path finishes its copy
}

TEST_F(Streaming, RestartGivesUpWhenTheStreamStopped) {
  Start(8);
  device->streamingState = kStreamStopped;
  EXPECT_EQ(Restart(), STATUS_UNSUCCESSFUL);
}

TEST_F(Streaming, FailedRestartStopsTheStream) {
  Start(8);
  camera.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return device->pendingTransfers == 0; }));
  device->streamingState = kStreamRunning;
  EXPECT_FALSE(NT_SUCCESS(Restart()));
  EXPECT_EQ(device->streamingState, kStreamStopped);
  EXPECT_EQ(device->pendingTransfers, 0);
}

// A removed device fails a read inside IofCallDriver, its completion already run: the
// completion alone accounts for it, so the counts come back to 0 and never below.
TEST_F(Streaming, ReadsRefusedAtSubmissionAreCountedOnce) {
  Start(8);
  camera.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return device->pendingTransfers == 0 && device->liveVideoTransfers == 0; }));
  for (ULONG state : {kStreamStopped, kStreamRunning}) {
    device->streamingState = state;  // running: each completion resubmits into the same failure
    EXPECT_EQ(device->SubmitVideoTransfers(), STATUS_DEVICE_NOT_CONNECTED) << state;
    EXPECT_EQ(device->pendingTransfers, 0) << state;
    EXPECT_EQ(device->liveVideoTransfers, 0) << state;
  }
  device->streamingState = kStreamStopped;
  EXPECT_EQ(device->SubmitInterruptRead(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device->pendingTransfers, 0);
}

TEST_F(Streaming, StoppedStreamLetsItsTransfersEnd) {
  Start(8);
  ASSERT_TRUE(Deliver(2, 1));
  Stop();
  EXPECT_EQ(device->pendingTransfers, 0);
  EXPECT_EQ(device->liveVideoTransfers, 0);
  EXPECT_FALSE(RestartRequested());
}

TEST_F(Streaming, LostPacketsSpoilOneFrameOnly) {
  Start(8);
  ASSERT_TRUE(Deliver(2, 1));
  ASSERT_TRUE(Drained(sim::kIsoEndpoint));
  // The first three packets of the third frame are lost.
  video.WithStream([](sim::VideoStream& stream) { stream.LosePackets(3); });
  for (uint32_t k = 2; k <= 4; ++k) ASSERT_TRUE(Deliver(k + 1, k));
  ASSERT_EQ(delivered.size(), 4u);
  const std::vector<sim::SentFrame> sent = video.SentFrames();
  EXPECT_EQ(delivered[1], SlotImage(sent[0].footer, sent[1]));
  EXPECT_EQ(delivered[2].size(), SlotImage(sent[1].footer, sent[2]).size() - 3 * 1023);
  EXPECT_EQ(delivered[3], SlotImage(sent[2].footer, sent[3]));
  EXPECT_FALSE(RestartRequested());
}

TEST_F(Streaming, FrameLargerThanASlotIsDroppedOnTheWire) {
  Start(8);
  ASSERT_TRUE(Deliver(2, 1));
  video.WithStream([](sim::VideoStream& stream) { stream.ExtendNextFrame(kSlotBytes); });
  ASSERT_TRUE(Deliver(3, 2));
  ASSERT_TRUE(Deliver(5, 3));  // the third frame never closes; the fourth does
  ASSERT_EQ(delivered.size(), 3u);
  const std::vector<sim::SentFrame> sent = video.SentFrames();
  EXPECT_GT(sent[2].data.size(), kSlotBytes);
  EXPECT_EQ(delivered[2], SlotImage(sent[2].footer, sent[3]));
}

// The third frame made exactly as long as a slot holds (0 extra bytes), or one byte longer.
class SlotFill : public Streaming, public ::testing::WithParamInterface<size_t> {};

TEST_P(SlotFill, FrameThatFillsASlotIsDeliveredOneByteMoreIsDropped) {
  const size_t extra = GetParam();
  Start(8);
  ASSERT_TRUE(Deliver(2, 1));
  const size_t raw = video.SentFrames()[0].data.size();  // raw frames of one format are all as long
  video.WithStream([&](sim::VideoStream& stream) { stream.ExtendNextFrame(kSlotBytes - 2 * kFooterBytes - raw + extra); });
  ASSERT_TRUE(Deliver(3, 2));
  std::vector<sim::SentFrame> sent;
  if (extra == 0) {
    ASSERT_TRUE(Deliver(4, 3));
    Collect();  // the fourth frame cannot close before the fifth is allowed: nothing overwrote it
    sent = video.SentFrames();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].size(), kSlotBytes);
    EXPECT_EQ(delivered[2], SlotImage(sent[1].footer, sent[2]));
  } else {
    // The camera goes on to the fifth frame: the fourth closes, whatever became of the third.
    video.AllowFrames(5);
    camera.DataReady();
    ASSERT_TRUE(WaitUntil([&] {
      Collect();
      sent = video.SentFrames();
      return sent.size() >= 4 && !delivered.empty() && delivered.back() == SlotImage(sent[2].footer, sent[3]);
    }));
    EXPECT_EQ(device->payload.completedFrames, 3u) << "the over-long frame was delivered";
    EXPECT_EQ(delivered.size(), 3u);
  }
  EXPECT_EQ(sent[2].data.size(), kSlotBytes - 2 * kFooterBytes + extra);
}

INSTANTIATE_TEST_SUITE_P(ExactAndOneMore, SlotFill, ::testing::Values(0, 1));

}  // namespace
