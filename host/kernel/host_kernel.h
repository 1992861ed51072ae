// Test control of the kernel stand-in: pool statistics and leak listing, allocation and
// thread-creation failure injection, the virtual clock, and the checks that play the part of
// a driver verifier (IRQL rules, spin-lock use, pool misuse).
//
// The clock. Kernel time (KeQuerySystemTime, KeQueryInterruptTime, KeQueryPerformanceCounter,
// KeQueryTickCount) is virtual: it starts at zero since "boot" and moves only when
//   - a test calls AdvanceClock, or
//   - auto-advance is on (the default) and every thread known to the stand-in is blocked in a
//     kernel wait (KeWaitForSingleObject, KeDelayExecutionThread) or inside a ClockIdleScope,
//     and at least one of those waits has a time-out: the clock then jumps to the earliest
//     deadline and that wait ends with STATUS_TIMEOUT (or returns, for a delay).
// So a 2 s USB time-out, a 5 s snapshot wait or a 100 ms back-off costs no real time, yet a
// time-out never fires while some thread can still make progress (a slow machine cannot
// cause a spurious time-out). A thread becomes known on its first call into the stand-in and
// is forgotten when it ends. A stand-in thread that waits for work on a primitive of its own
// (not a kernel wait) must do so inside a ClockIdleScope, or time cannot advance while it
// lives; the stand-in notes (Diagnose) the running threads when a timed wait has seen the clock
// stand still for several real seconds. Signalling is exact: the thread that sets an event marks
// the woken waiter running before it returns, so no advance slips in between.
//
// Violations (a blocking call above PASSIVE_LEVEL, spin-lock misuse, a free of a block that
// is not allocated, an IRQL raised "down", a semaphore over its limit, ...) go to the
// violation handler: by default it prints the message and aborts; the test support library
// turns them into test failures; ViolationCapture collects them for tests that provoke one.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "host/wdk/ntbase.h"

namespace host::kernel {

// ---- Violations ----
using ViolationHandler = void (*)(const std::string& message);
// Installs the handler for violations; returns the previous one. Null restores the default.
ViolationHandler SetViolationHandler(ViolationHandler handler);
// Reports a violation (used by the other stand-ins, e.g. a synchronous USB call at DISPATCH).
void ReportViolation(const std::string& message);
// Checks that the current thread may block (IRQL is PASSIVE_LEVEL); reports `what` otherwise.
void AssertMayBlock(const char* what);
// While alive, violations are recorded here instead of going to the handler.
class ViolationCapture {
 public:
  ViolationCapture();
  ~ViolationCapture();
  ViolationCapture(const ViolationCapture&) = delete;
  ViolationCapture& operator=(const ViolationCapture&) = delete;
  std::vector<std::string> Messages() const;
  size_t Count() const;
  // True when some message contains `text`.
  bool Contains(const std::string& text) const;
};

// ---- Diagnostics ----
// Notes of the stand-in that are no violation (a timed wait through which the clock has not
// moved for several real seconds): one line each, to stderr unless a sink is installed. The
// sink may be called with the stand-in's locks held: it must not call into the stand-in.
using DiagnosticSink = void (*)(const std::string& message);
// Installs the sink; returns the previous one. Null restores stderr.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);
void Diagnose(const std::string& message);
// How long (real time) a timed wait goes without the clock moving or any wait beginning or
// ending before it is noted; 5 s unless changed.
void SetStuckClockReport(unsigned realMs);

// ---- Pool ----
struct PoolBlock {
  const void* address;
  size_t size;
  ULONG tag;
  uint64_t sequence;    // 1 for the first allocation of the process
  std::string context;  // the allocation context at the time (e.g. the running test)
  POOL_TYPE type;       // as asked for: code integrity wants data in NonPagedPoolNx
};
struct PoolStats {
  size_t outstandingBlocks;
  size_t outstandingBytes;
  uint64_t allocations;  // successful allocations so far
  uint64_t failures;     // injected failures so far
  uint64_t frees;
};
PoolStats GetPoolStats();
// Blocks allocated and not freed, oldest first; blocks with a sequence at or below
// `afterSequence` are skipped.
std::vector<PoolBlock> OutstandingBlocks(uint64_t afterSequence = 0);
// Sequence number of the latest allocation: a mark for OutstandingBlocks and LeakReport.
uint64_t PoolMark();
// A readable list of the outstanding blocks ("" when none).
std::string LeakReport(uint64_t afterSequence = 0);
// Outstanding blocks whose guard zone (past their last byte) was overwritten, as readable
// lines ("" when none). A free of such a block is a violation.
std::string CheckPoolGuards();
// Label stored with each following allocation (the test support sets the test name).
void SetAllocationContext(const std::string& context);
// Tag as text, e.g. "Wdm ".
std::string TagText(ULONG tag);

// Free watchers: called on every pool free, before the block is released, with no lock of
// the pool held (a stand-in checks that nothing it still holds points into the block).
using FreeWatcher = void (*)(void* context, const void* block, size_t size);
void AddFreeWatcher(FreeWatcher watcher, void* context);
void RemoveFreeWatcher(FreeWatcher watcher, void* context);

// Failure injection. `tag` 0 matches every tag.
// The nth matching allocation from now (1 = the next one) fails, once.
void FailNthAllocation(uint64_t nth, ULONG tag = 0);
// Every matching allocation fails until cleared.
void FailAllocations(ULONG tag = 0);
void ClearAllocationFailures();

// ---- Clock (100 ns units) ----
LONGLONG Now();                     // virtual time since boot
void AdvanceClock(LONGLONG units);  // moves the clock and ends the waits that are due
void SetAutoAdvance(bool on);
bool AutoAdvance();
// Waits (as a kernel wait, so the clock may advance) until pred() holds or `timeout` of
// virtual time has passed, polling every millisecond of virtual time; returns pred().
bool WaitUntil(const std::function<bool()>& pred, LONGLONG timeout = 100000000 /* 10 s */);
// Marks the current thread as waiting for outside work while alive (see the header comment).
class ClockIdleScope {
 public:
  ClockIdleScope();
  ~ClockIdleScope();
  ClockIdleScope(const ClockIdleScope&) = delete;
  ClockIdleScope& operator=(const ClockIdleScope&) = delete;
};

// ---- Signal hook ----
// A test's hook that KeSetEvent runs for one event, on the signalling thread before it signals
// and with no lock of the stand-in held: a way to hold a thread at the point where it signals.
// Null (or another event) replaces it.
void SetEventSignalHook(const void* event, std::function<void()> hook);

// ---- Threads ----
// Names the current thread in diagnostics.
void SetThreadName(const std::string& name);
struct SystemThreadInfo {
  PKSTART_ROUTINE start;
  PVOID context;
  KPRIORITY priority;
  bool running;
  NTSTATUS exitStatus;  // valid once the thread has ended
  void* owner;          // the creating thread's owner (SetThreadOwner)
  bool waiting;         // blocked in a kernel wait or delay (or held at its end) right now
};
// Every system thread created so far, in creation order.
std::vector<SystemThreadInfo> SystemThreads();
// Number of system threads still running.
size_t RunningSystemThreads();
// Waits in real time (up to `realMs`) until no system thread runs; true when none does.
bool JoinSystemThreads(unsigned realMs = 10000);
// The nth PsCreateSystemThread from now (1 = the next) fails with STATUS_INSUFFICIENT_RESOURCES.
void FailNthThreadCreation(unsigned nth);

// Thread owners. A thread tagged with an owner (the stream class tags the threads it calls a
// driver on with the adapter) passes the tag to the system threads it creates. While an
// owner's teardown runs, a system thread of that owner that reaches its end is held there,
// still in the driver's code as far as anyone can tell, unless some thread waits on its thread
// object: a driver that takes a flag set by the thread for its end then frees what the thread
// uses while the thread still runs, and EndOwnerTeardown counts that thread.
// Returns the previous tag of the current thread.
void* SetThreadOwner(void* owner);
void BeginOwnerTeardown(void* owner);
// The number of the owner's system threads that have not ended; lets the held ones end.
size_t EndOwnerTeardown(void* owner);
// Thread objects referenced with ObReferenceObjectByHandle and not yet dereferenced.
size_t ReferencedThreadObjects();

// ---- Debug output ----
// Every DbgPrint text so far, in order (printed too when ORBCAM_DBGPRINT is set).
std::vector<std::string> DebugMessages();
void ClearDebugMessages();

// ---- Handles ----
// The handle table shared by the stand-ins: ZwClose(handle) calls close(object) and forgets
// the handle. Closing an unknown handle is a violation.
HANDLE CreateHandle(void* object, void (*close)(void* object));
// The object of a live handle, null for an unknown one.
void* LookupHandle(HANDLE handle);
// Handles created and not yet closed with ZwClose.
size_t OpenHandles();

}  // namespace host::kernel
