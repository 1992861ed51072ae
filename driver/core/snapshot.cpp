// The snapshot handshake with a user-mode program through "SnapShotState": 0 idle, 1 pressed
// while no stream runs, 2 armed, 3 still written, 5 the program waits for a stream.
#include "control/delay.h"
#include "core/camera_device.h"

namespace {

enum SnapshotState : ULONG { kIdle = 0, kPressed = 1, kArmed = 2, kWritten = 3, kWaitForStream = 5 };
constexpr LONG kPollRounds = 100;
constexpr LONGLONG kWrittenPoll = 50 * 10000;  // 50 ms in 100 ns units

}  // namespace

void CameraDevice::RunSnapshotMachine() {
  const bool running = streamingState == 3;
  auto release = [this] { KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE); };
  auto setState = [this](ULONG state) {
    snapshotState = state;
    WriteSnapshotState();
  };
  auto clearButton = [this] { InterlockedAnd(&deviceFlags, ~kDeviceFlagButton); };
  auto arm = [&] {
    clearButton();
    setState(kArmed);
    snapshotPolls = 0;
  };

  if (snapshotState == kIdle && running) setState(kArmed);
  switch (snapshotState) {
    case kIdle:
      if (deviceFlags & kDeviceFlagButton) {
        setState(kPressed);
        clearButton();
        release();
      }
      break;
    case kPressed:
      ReadSnapshotState();
      if (snapshotState != kPressed) clearButton();
      if (running) {
        arm();
      } else if (snapshotPolls < kPollRounds) {
        ++snapshotPolls;
        DelayMs(50);
        if (snapshotState != kPressed) snapshotPolls = 0;
        release();
      } else {
        setState(kIdle);
        snapshotPolls = 0;
      }
      break;
    case kArmed:
      if (deviceFlags & kDeviceFlagButton) {
        InterlockedExchange(&stillTrigger, 1);
        clearButton();
      } else if (InterlockedExchange(&snapshotWritten, 0) != 0) {
        setState(kWritten);
        release();
      }
      break;
    case kWritten: {
      // The program's answer is read every 50 ms. The wait between two reads ends at any release
      // of the semaphore, a completed frame above all, which is given back below: frames are
      // handled as they come while the program takes its time.
      const LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
      if (now >= snapshotPollDue) {
        ReadSnapshotState();
        if (snapshotState != kPressed) clearButton();
        snapshotPollDue = now + kWrittenPoll;
      }
      LARGE_INTEGER timeout;
      timeout.QuadPart = now - snapshotPollDue;  // relative: until the next read
      KeWaitForSingleObject(&deviceThreadSemaphore, Executive, KernelMode, FALSE, &timeout);
      release();
      break;
    }
    case kWaitForStream:
      if (running) {
        arm();
      } else if (snapshotPolls < kPollRounds) {
        ++snapshotPolls;
        DelayMs(100);
        ReadSnapshotState();
        release();
      } else {
        setState(kIdle);
        snapshotPolls = 0;
      }
      break;
    default:
      break;
  }
}
