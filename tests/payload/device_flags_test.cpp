// The device flags word on real threads: the payload parser sets the frame-completed flag for
// every frame it closes while the interrupt completion sets the button flag and a video
// completion the restart flag, and the device thread's frame work and hand-shakes clear theirs.
// A change that is not one atomic operation loses a bit set at the same moment, or brings back
// one just cleared: every press and every restart request must arrive exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "control/frame_statistics.h"
#include "core/camera_device.h"
#include "host/kernel/host_kernel.h"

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

// ---- A frame that completes while the device thread controls the previous one ----

void RunDeviceThread(PVOID context) {
  static_cast<CameraDevice*>(context)->RunDeviceThread();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// The device thread runs as it does on a camera. The frame-ready hook holds it in the slot loop
// just after it controlled frame n + 1, in the later of the two slots; meanwhile the read path
// takes that frame and frame n + 2 completes in the other slot, which the loop has already
// passed. Frame n + 2 must become ready at once, from its completion's flag: not lost, not a
// frame late (nothing else completes, and the parser fills the freed slot, so it stays put).
TEST_F(DeviceFlagsTest, FrameCompletingDuringFrameControlIsControlledWithoutAnotherFrame) {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      released = true;
    }
    cv.notify_all();
  };
  // However the test ends, the hook lets go and the thread stops before the device goes.
  struct Stop {
    CameraDevice* device;
    std::function<void()> release;
    ~Stop() {
      release();
      host::kernel::SetEventSignalHook(nullptr, nullptr);
      InterlockedExchange(&device->threadStopRequest, 1);
      KeReleaseSemaphore(&device->deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
      EXPECT_TRUE(host::kernel::JoinSystemThreads(60000));
    }
  } stop{device, release};
  device->registered = TRUE;  // no instance registration, and an untimed wait as on a camera
  HANDLE thread = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ::RunDeviceThread, device),
            STATUS_SUCCESS);
  ZwClose(thread);
  FrameSlot* slots = device->frameSlots;
  const std::vector<UCHAR> chunk = FrameChunk();
  auto parse = [&] { return device->ParsePayload(chunk.data(), ULONG(chunk.size())) == STATUS_SUCCESS; };
  // The thread's pass for the frame has ended (the frame work holds the pending count up).
  auto handled = [&](LONG frames) {
    return host::kernel::WaitUntil(
        [&] { return device->frameCounter == frames && device->pendingTransfers == 0; }, 10000000);
  };
  auto take = [](FrameSlot& s) { return s.ChangeState(kSlotReady, kSlotReading) && s.ChangeState(kSlotReading, kSlotFree); };

  // Frames complete one at a time until a controlled one is read: from then on one slot fills
  // while the other holds the last frame.
  ASSERT_TRUE(parse());  // the first marker opens a slot
  LONG n = 0;
  bool read = false;
  while (!read && n < 10) {
    ASSERT_TRUE(parse());
    ASSERT_TRUE(handled(++n)) << n;
    for (int i = 0; i < 2; ++i) read = take(slots[i]) || read;
  }
  ASSERT_TRUE(read) << "no frame became ready";

  host::kernel::SetEventSignalHook(&device->frameReadyEvent, [&] {
    std::unique_lock<std::mutex> lock(m);
    if (held) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(parse());  // frame n + 1 completes; the freed slot fills
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; })) << "frame control never ran";
  }
  const int later = slots[1].frameNumber == ULONG(n + 1) ? 1 : 0, passed = 1 - later;
  EXPECT_EQ(slots[later].frameNumber, ULONG(n + 1));
  EXPECT_TRUE(take(slots[later])) << "the held frame is not ready";
  ASSERT_EQ(slots[passed].state, kSlotFilling);
  ASSERT_TRUE(parse());  // frame n + 2 completes in the slot the loop has passed
  EXPECT_EQ(slots[passed].frameNumber, ULONG(n + 2));
  EXPECT_EQ(slots[passed].state, kSlotComplete);
  EXPECT_EQ(slots[later].state, kSlotFilling);
  release();

  EXPECT_TRUE(host::kernel::WaitUntil([&] { return slots[passed].state == kSlotReady; }, 10000000))
      << "frame n + 2 stayed in state " << slots[passed].state << " until another frame completes";
  EXPECT_EQ(device->frameCounter, n + 2);
}

}  // namespace
