// Kernel stand-in: the virtual clock, dispatcher objects, waits and system threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/host_kernel.h"

namespace {

using namespace host::kernel;

// Kernel times count in 100 ns units, so 2000 ms is 20,000,000 units.
constexpr LONGLONG kMs = 10000;  // 100 ns units per millisecond

// A negative QuadPart is a relative timeout; Relative(2000) gives -20,000,000.
LARGE_INTEGER Relative(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * kMs;
  return t;
}

// A system thread running a callable; the test waits for it with a kernel wait.
struct Runner {
  // body runs on a system thread, and done is set only after it returns.
  std::function<void()> body;
  KEVENT done;
  // Start is given this, so the Runner must outlive the thread; closing the handle at once does
  // not stop the thread, and Join is what waits for it.
  explicit Runner(std::function<void()> f) : body(std::move(f)) {
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    HANDLE h;
    EXPECT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Start, this), STATUS_SUCCESS);
    ZwClose(h);
  }
  // Static so it fits the thread start routine; the Runner arrives through the context pointer.
  static void Start(PVOID self) {
    auto* r = static_cast<Runner*>(self);
    r->body();
    KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
  }
  // The wait has no timeout; JoinSystemThreads then waits until the thread has fully ended before
  // the Runner and its event can go away.
  void Join() {
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    JoinSystemThreads();
  }
};

// With no other thread running, the clock jumps straight to the deadline: exactly 2000 ms,
// 20,000,000 units, pass.
TEST(KernelClock, TimedWaitEndsAtItsDeadlineOnTheVirtualClock) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  const LONGLONG start = Now();
  LARGE_INTEGER timeout = Relative(2000);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_EQ(Now() - start, 2000 * kMs);
}

// A 5 ms delay moves system time and interrupt time by 50,000 units each and the performance
// counter by 5 * frequency / 1000 ticks.
TEST(KernelClock, DelayAndTimeQueriesFollowTheClock) {
  LARGE_INTEGER system0, system1, frequency;
  KeQuerySystemTime(&system0);
  const ULONGLONG interrupt0 = KeQueryInterruptTime();
  const LONGLONG counter0 = KeQueryPerformanceCounter(&frequency).QuadPart;
  LARGE_INTEGER delay = Relative(5);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
  KeQuerySystemTime(&system1);
  EXPECT_EQ(system1.QuadPart - system0.QuadPart, 5 * kMs);
  EXPECT_EQ(KeQueryInterruptTime() - interrupt0, static_cast<ULONGLONG>(5 * kMs));
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - counter0, 5 * frequency.QuadPart / 1000);
}

// A zero timeout gives STATUS_TIMEOUT while the event is clear and success once set, and leaves
// the clock where it was.
TEST(KernelClock, ZeroTimeoutPollsWithoutWaiting) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  const LONGLONG start = Now();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(Now(), start);
}

// The clock must not jump while another thread still works, however slowly.
TEST(KernelClock, NoTimeoutWhileAnotherThreadRuns) {
  // The worker sleeps in real time outside any kernel wait; the clock must wait for it instead of
  // jumping to the 10 ms deadline, so the wait succeeds with less than 10 ms gone.
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  Runner worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // busy, outside any kernel wait
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  });
  const LONGLONG start = Now();
  LARGE_INTEGER timeout = Relative(10);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  EXPECT_LT(Now() - start, 10 * kMs);
  worker.Join();
}

// The stand-in's notes while alive, with a stuck clock noted after `realMs`.
class NoteCapture {
 public:
  // Swaps in Keep as the diagnostic sink and keeps the previous sink for the destructor; earlier
  // notes are dropped and the stuck-clock report is set to realMs of real time.
  explicit NoteCapture(unsigned realMs) : previous_(SetDiagnosticSink(Keep)) {
    Notes().clear();
    SetStuckClockReport(realMs);
  }
  ~NoteCapture() {
    // The threshold goes back to 5000 ms and the previous sink is put back, so later tests run
    // without this capture.
    SetStuckClockReport(5000);
    SetDiagnosticSink(previous_);
  }
  // Notes may arrive from any thread through Keep, so they are copied under the lock.
  static std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> guard(Lock());
    return Notes();
  }

 private:
  // Function-local statics, so that Keep, a plain function with no object, can reach the list and
  // its lock.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Notes() {
    static std::vector<std::string> notes;
    return notes;
  }
  static void Keep(const std::string& message) {
    std::lock_guard<std::mutex> guard(Lock());
    Notes().push_back(message);
  }
  DiagnosticSink previous_;
};

// A timed wait is noted as stuck only when the clock stands still behind it: a long wait (in
// real time) through which the clock keeps moving is a busy machine, not a stuck clock.
TEST(KernelClock, OnlyAClockThatStandsStillIsNotedAsStuck) {
  // A wait is noted as stuck after 300 ms of real time without the clock moving.
  NoteCapture notes(300);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  Runner busy([&] {
    SetThreadName("busy-worker");
    // The worker runs for 1.2 s of real time but enters a 1 ms kernel delay every 30 ms, so the
    // clock keeps moving and nothing is noted, though the main wait lasts far longer than 300 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // working, outside any kernel wait
      LARGE_INTEGER step = Relative(1);
      KeDelayExecutionThread(KernelMode, FALSE, &step);
    }
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  });
  // 100 s of virtual time, so both waits end by the event and not by the timeout.
  LARGE_INTEGER timeout = Relative(100000);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  busy.Join();
  EXPECT_TRUE(NoteCapture::Taken().empty()) << NoteCapture::Taken().front();

  // The notification event stays set, so it is cleared for the second wait to block.
  KeClearEvent(&event);
  Runner stuck([&] {
    SetThreadName("stuck-worker");
    // For 1.5 s this thread makes no kernel call, so the clock stands still; after 300 ms one note
    // names the waiting thread and this worker by the name it set.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the clock cannot move meanwhile
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  });
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  stuck.Join();
  const std::vector<std::string> taken = NoteCapture::Taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_NE(taken[0].find("KeWaitForSingleObject by thread-"), std::string::npos) << taken[0];
  EXPECT_NE(taken[0].find("cannot advance while these run: stuck-worker"), std::string::npos) << taken[0];
}

// In manual mode only AdvanceClock moves the clock: the first 50 ms leave the 100 ms wait pending,
// and the second 50 ms reach its deadline.
TEST(KernelClock, ManualModeMovesOnlyWhenTheTestAdvances) {
  SetAutoAdvance(false);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  std::atomic<NTSTATUS> result{STATUS_PENDING};
  Runner waiter([&] {
    LARGE_INTEGER timeout = Relative(100);
    result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
  });
  // Give the waiter real time to block, then move the clock in two steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  AdvanceClock(50 * kMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), STATUS_PENDING);
  AdvanceClock(50 * kMs);
  // Auto advance is turned back on before Join, so the rest of this test and later tests run with
  // a moving clock.
  SetAutoAdvance(true);
  waiter.Join();
  EXPECT_EQ(result.load(), STATUS_TIMEOUT);
}

// A false predicate makes WaitUntil give up after 300 ms of virtual time; a true one returns at
// once, here with the default timeout.
TEST(KernelClock, WaitUntilPollsOnVirtualTime) {
  const LONGLONG start = Now();
  EXPECT_FALSE(WaitUntil([] { return false; }, 300 * kMs));
  EXPECT_GE(Now() - start, 300 * kMs);
  EXPECT_TRUE(WaitUntil([] { return true; }));
}

// Two threads wait (up to 1 s) on one event; the test sets it once. Returns how many woke.
int SetOnceWithTwoWaiters(KEVENT* event) {
  std::atomic<int> woken{0};
  auto body = [&] {
    LARGE_INTEGER timeout = Relative(1000);
    if (KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) ++woken;
  };
  // Each waiter gives up after 1000 ms, so one that is not woken times out instead of blocking
  // forever, and woken tells how many the single set released.
  Runner a(body), b(body);
  LARGE_INTEGER settle = Relative(10);
  // The clock does not move while the runners still work outside a wait, so this 10 ms delay ends
  // only once both are blocked in their waits.
  KeDelayExecutionThread(KernelMode, FALSE, &settle);
  KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  a.Join();
  b.Join();
  return woken;
}

// A synchronization event releases one waiter and resets, so the other times out and the state
// reads 0.
TEST(KernelObjects, SynchronizationEventWakesOneWaiterAndResets) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  EXPECT_EQ(SetOnceWithTwoWaiters(&event), 1);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

// A notification event releases both waiters and stays set.
TEST(KernelObjects, NotificationEventWakesAllAndStaysSet) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  EXPECT_EQ(SetOnceWithTwoWaiters(&event), 2);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
}

// The first release returns the previous count 0 and brings it to 2; two polls take both, and the
// third times out. Releasing 2 more reaches the limit again, so a further release of 1 is reported
// and the count stays 2.
TEST(KernelObjects, SemaphoreCountsReleasesUpToItsLimit) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 2);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  KeReleaseSemaphore(&semaphore, 0, 2, FALSE);
  ViolationCapture capture;
  KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
  EXPECT_TRUE(capture.Contains("limit"));
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
}

// The owner takes the mutex twice without blocking; a contender on another thread times out after
// 1 s, and a release from a thread that does not own it is reported. The owner needs two releases
// before the state reads 1.
TEST(KernelObjects, MutexIsRecursiveForItsOwnerAndExclusiveForOthers) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  std::atomic<NTSTATUS> other{STATUS_PENDING};
  Runner contender([&] {
    LARGE_INTEGER timeout = Relative(1000);
    other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &timeout);
  });
  contender.Join();
  EXPECT_EQ(other.load(), STATUS_TIMEOUT);
  {
    ViolationCapture capture;
    Runner intruder([&] { KeReleaseMutex(&mutex, FALSE); });
    intruder.Join();
    EXPECT_TRUE(capture.Contains("does not own"));
  }
  KeReleaseMutex(&mutex, FALSE);
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(KernelThreads, SystemThreadKeepsPriorityAndExitStatus) {
  struct Body {
    static void Start(PVOID) {
      KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
      PsTerminateSystemThread(STATUS_CANCELLED);
    }
  };
  // New threads are added at the end of the list, so the one created here is found at index
  // before.
  const size_t before = SystemThreads().size();
  const size_t handles = OpenHandles();
  HANDLE h;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Body::Start, nullptr),
            STATUS_SUCCESS);
  // The handle counts as open until ZwClose, which brings the count back.
  EXPECT_EQ(OpenHandles(), handles + 1);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  EXPECT_EQ(OpenHandles(), handles);
  ASSERT_TRUE(JoinSystemThreads());
  const SystemThreadInfo info = SystemThreads().at(before);
  // The priority set by the thread and the status given to PsTerminateSystemThread stay in its
  // entry after it ends.
  EXPECT_EQ(info.priority, LOW_REALTIME_PRIORITY);
  EXPECT_FALSE(info.running);
  EXPECT_EQ(info.exitStatus, STATUS_CANCELLED);
}

TEST(KernelThreads, InjectedCreationFailure) {
  const size_t before = SystemThreads().size();
  // Creation fails with STATUS_INSUFFICIENT_RESOURCES and adds no entry to the list.
  FailNthThreadCreation(1);
  HANDLE h = nullptr;
  EXPECT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(SystemThreads().size(), before);
}

TEST(KernelThreads, ClosingAnUnknownHandleIsAViolation) {
  ViolationCapture capture;
  // A handle that was never created gives STATUS_INVALID_HANDLE and one violation.
  EXPECT_EQ(ZwClose(reinterpret_cast<HANDLE>(0x7)), STATUS_INVALID_HANDLE);
  EXPECT_EQ(capture.Count(), 1u);
}

TEST(KernelInterlocked, OperationsReturnTheDocumentedValues) {
  LONG v = 5;
  // Increment and decrement return the new value, exchange returns the old one, and
  // compare-exchange returns the original whether it swaps or not: 8 does not match 9, then 9
  // matches and v becomes 1. Bit 3 of 1 is clear, so the set returns false and makes 9, and the
  // reset returns true and gives 1 again.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(InterlockedBitTestAndSet(&v, 3));
  EXPECT_TRUE(InterlockedBitTestAndReset(&v, 3));
  EXPECT_EQ(v, 1);
}

}  // namespace
