// The device flags word on real threads: the payload parser sets the frame-completed flag for
// every frame it closes while the interrupt completion sets the button flag and a video
// completion the restart flag, and the device thread's frame work and hand-shakes clear theirs.
// A change that is not one atomic operation loses a bit set at the same moment, or brings back
// one just cleared: every press and every restart request must arrive exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "control/frame_statistics.h"
#include "core/camera_device.h"

namespace {

constexpr LONG kFrameFlag = 0x01;
constexpr LONG kButtonFlag = 0x02;
constexpr LONG kRestartBit = 3;  // flag 0x08
constexpr LONG kRestartFlag = 1 << kRestartBit;
constexpr int kFrames = 1000000;
constexpr long kWarmUp = 1000;  // presses made before the parser starts

// Marker, footer, then frame data: after the first, every chunk closes one frame.
std::vector<UCHAR> FrameChunk() {
  std::vector<UCHAR> chunk(kFrameMarker, kFrameMarker + kFrameMarkerLength);
  chunk.resize(kParseBlockMinimum + 62, 0x11);
  return chunk;
}

class DeviceFlagsTest : public ::testing::Test {
 protected:
  DeviceFlagsTest() {
    device = new CameraDevice;
    KeInitializeSemaphore(&device->deviceThreadSemaphore, 0, 0x7FFFFFFF);
    KeInitializeEvent(&device->frameReadyEvent, NotificationEvent, FALSE);
    EXPECT_EQ(device->AllocateFrameSlots(), STATUS_SUCCESS);
    EXPECT_EQ(device->BuildTransfers(1), STATUS_SUCCESS);
    device->controllerStatistics = FrameStatistics::Create();
    device->PrepareFrameSlots();
    UsbTransfer& t = device->interruptTransfer;
    t.irp->IoStatus.Status = STATUS_SUCCESS;
    t.urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  }
  ~DeviceFlagsTest() override {
    delete device->controllerStatistics;
    device->controllerStatistics = nullptr;
    device->FreeTransfers();
    delete device;
  }
  LONG Flags() { return InterlockedCompareExchange(&device->deviceFlags, 0, 0); }
  // The button report as the interrupt read completes it. No pipe is configured, so the
  // completion's re-arm fails at once and counts itself finished.
  void Press() {
    device->interruptTransfer.buffer[0] = 1;
    InterlockedIncrement(&device->pendingTransfers);
    device->CompleteInterruptRead(&device->interruptTransfer);
  }

  CameraDevice* device = nullptr;
};

TEST_F(DeviceFlagsTest, EveryPressAndRestartRequestArrivesOnceWhileFramesComplete) {
  std::atomic<bool> parsing{true}, raising{true};
  std::atomic<long> presses{0}, restarts{0};
  long pressesTaken = 0, restartsTaken = 0;
  // The device thread: its frame work, and the press and the restart request taken as its
  // snapshot machine and its restart step take them.
  auto take = [&] {
    bool took = false;
    if (Flags() & kFrameFlag) device->DoFrameWork(), took = true;
    if (InterlockedAnd(&device->deviceFlags, ~kButtonFlag) & kButtonFlag) ++pressesTaken, took = true;
    if (InterlockedAnd(&device->deviceFlags, ~kRestartFlag) & kRestartFlag) ++restartsTaken, took = true;
    return took;
  };
  std::thread deviceThread([&] {
    while (raising)
      if (!take()) std::this_thread::yield();
    take();
  });
  // The interrupt completion and a video completion: a press or a restart request whenever the
  // last one was taken. Only this thread raises them, so each raise finds its bit clear and
  // each take finds it set, unless a change of the word elsewhere lost it or brought it back.
  std::thread completions([&] {
    while (parsing) {
      bool raised = false;
      if ((Flags() & kButtonFlag) == 0) Press(), ++presses, raised = true;
      if ((Flags() & kRestartFlag) == 0 && !InterlockedBitTestAndSet(&device->deviceFlags, kRestartBit))
        ++restarts, raised = true;
      if (!raised) std::this_thread::yield();
    }
  });
  // The payload parser in the video completions, once the others are under way.
  while (presses < kWarmUp) std::this_thread::yield();
  const std::vector<UCHAR> chunk = FrameChunk();
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(device->ParsePayload(chunk.data(), ULONG(chunk.size())), STATUS_SUCCESS);
  parsing = false;
  completions.join();
  raising = false;
  deviceThread.join();

  EXPECT_GT(device->payload.completedFrames, ULONG(kFrames / 2));
  EXPECT_EQ(pressesTaken, presses.load()) << "presses lost or taken twice";
  EXPECT_EQ(restartsTaken, restarts.load()) << "restart requests lost or taken twice";
  EXPECT_EQ(Flags() & (kButtonFlag | kRestartFlag), 0);
}

}  // namespace
