// The virtual clock, dispatcher objects (events, semaphores, mutexes) and the waits on them.
// See host_kernel.h for how the clock advances.
#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>

#include "host/kernel/internal.h"

namespace host::kernel {
namespace {

using detail::Lock;
using detail::Changed;

// Dispatcher object types kept in DISPATCHER_HEADER::Type.
constexpr LONG kNotificationEvent = 0;
// Type values kept in DISPATCHER_HEADER::Type. TryAcquire chooses its rule from them and reports
// any other value.
constexpr LONG kSynchronizationEvent = 1;
constexpr LONG kMutant = 2;
constexpr LONG kSemaphore = 5;

// 2026-01-01 00:00 UTC in 100 ns units since 1601: what KeQuerySystemTime reports at boot.
constexpr LONGLONG kSystemTimeAtBoot = 134116992000000000LL;
constexpr LONGLONG kNoDeadline = -1;
// Real time a quiescent waiter gives threads woken through outside primitives before the
// clock jumps.
constexpr auto kGrace = std::chrono::microseconds(100);
// The real time, with no clock movement and no wait change, after which a waiter with a deadline
// reports the clock as stuck.
std::chrono::steady_clock::duration g_stuckReport = std::chrono::seconds(5);

// Virtual time in 100 ns units since boot. Only AdvanceClock and AdvanceToEarliestDeadline change
// it, and only forward.
LONGLONG g_now = 0;
// When on, a waiter that finds no thread running and a deadline pending moves the clock to the
// earliest deadline itself.
bool g_auto = true;
uint64_t g_generation = 0;  // changes whenever a wait ends or the clock moves

// Lives on the waiting thread's stack for the length of Wait. Whoever ends the wait erases it from
// g_waiters under the lock, and Wait returns only after that.
struct Waiter {
  _KTHREAD* thread;
  DISPATCHER_HEADER* object;  // null for a delay
  LONGLONG deadline;
  bool done;
  NTSTATUS status;
};
// Arrival order decides which waiter gets a synchronization event or a semaphore unit first.
std::list<Waiter*> g_waiters;  // in arrival order

// Takes the object for `t` when it is signalled; lock held.
bool TryAcquire(DISPATCHER_HEADER* h, _KTHREAD* t) {
  // Notification events and thread objects stay signalled for every waiter. A synchronization
  // event is reset by the one waiter it releases, and a semaphore gives one unit per waiter. A
  // mutex is taken when free or already owned by the caller, and nests: SignalState goes 1, 0, -1
  // over two acquisitions by one thread. An uninitialised type is reported and treated as
  // acquired.
  switch (h->Type) {
    case kNotificationEvent:
      return h->SignalState > 0;
    case kSynchronizationEvent:
      if (h->SignalState <= 0) return false;
      h->SignalState = 0;
      return true;
    case detail::kThreadObjectType:
      return h->SignalState > 0;
    case kSemaphore:
      if (h->SignalState <= 0) return false;
      --h->SignalState;
      return true;
    case kMutant: {
      auto* m = reinterpret_cast<KMUTANT*>(h);
      if (h->SignalState <= 0 && m->OwnerThread != t) return false;
      --h->SignalState;
      m->OwnerThread = t;
      return true;
    }
    default:
      ReportViolation("wait on an object that was never initialised (type " + std::to_string(h->Type) + ")");
      return true;
  }
}

void Finish(Waiter* w, NTSTATUS status) {
  // Marks the waiter done and its thread no longer waiting. The generation bump tells quiescence
  // checks and the stuck-clock report that something changed. The caller erases the waiter from
  // the list.
  w->done = true;
  w->status = status;
  detail::SetWaiting(w->thread, false);
  ++g_generation;
}

// Hands a newly signalled object to its waiters in arrival order; lock held.
void Satisfy(DISPATCHER_HEADER* h) {
  // Checks every waiter rather than stopping at the first, since a notification event releases
  // them all.
  for (auto it = g_waiters.begin(); it != g_waiters.end();) {
    Waiter* w = *it;
    if (w->object == h && TryAcquire(h, w->thread)) {
      Finish(w, STATUS_SUCCESS);
      it = g_waiters.erase(it);
    } else {
      ++it;
    }
  }
  Changed().notify_all();
}

// Ends the waits whose deadline has come; lock held.
void ExpireDue() {
  for (auto it = g_waiters.begin(); it != g_waiters.end();) {
    Waiter* w = *it;
    // A delay, which has no object, ends with STATUS_SUCCESS at its deadline; a wait on an object
    // ends with STATUS_TIMEOUT.
    if (w->deadline != kNoDeadline && w->deadline <= g_now) {
      Finish(w, w->object != nullptr ? STATUS_TIMEOUT : STATUS_SUCCESS);
      it = g_waiters.erase(it);
    } else {
      ++it;
    }
  }
  Changed().notify_all();
}

bool HasDeadline() {
  for (const Waiter* w : g_waiters) {
    if (w->deadline != kNoDeadline) return true;
  }
  return false;
}

// The clock may jump only when auto-advance is on, no thread is running and some waiter has a
// deadline; waits without a deadline alone never move it.
bool Quiescent() { return g_auto && detail::RunningThreads() == 0 && HasDeadline(); }

void AdvanceToEarliestDeadline() {
  // Moves the clock to the nearest deadline, never backwards, and expires every waiter due by
  // then, so waiters that share the deadline end together.
  LONGLONG earliest = kNoDeadline;
  for (const Waiter* w : g_waiters) {
    if (w->deadline != kNoDeadline && (earliest == kNoDeadline || w->deadline < earliest)) earliest = w->deadline;
  }
  if (earliest == kNoDeadline) return;
  if (earliest > g_now) g_now = earliest;
  ++g_generation;
  ExpireDue();
}

// A negative timeout is relative and a positive one is absolute system time, converted by
// subtracting the boot time. A timeout of -10000 at g_now 5000 gives a deadline of 15000.
LONGLONG DeadlineOf(const LARGE_INTEGER* timeout) {
  if (timeout == nullptr) return kNoDeadline;
  if (timeout->QuadPart < 0) return g_now - timeout->QuadPart;
  return timeout->QuadPart - kSystemTimeAtBoot;  // absolute system time
}

// The one wait of the stand-in: on `h` (null for a plain delay) until `timeout`.
NTSTATUS Wait(DISPATCHER_HEADER* h, const LARGE_INTEGER* timeout, const char* what) {
  // Any wait that may block goes through AssertMayBlock. A zero timeout never blocks, but it is
  // still refused above DISPATCH_LEVEL.
  if (timeout == nullptr || timeout->QuadPart != 0) {
    AssertMayBlock(what);
  } else if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
    ReportViolation(std::string(what) + " called above DISPATCH_LEVEL");
  }
  _KTHREAD* t = detail::Self();
  std::unique_lock<std::mutex> lock(Lock());
  // An object that is already signalled is taken at once, before the timeout is looked at, so a
  // poll on a signalled object succeeds.
  if (h != nullptr && TryAcquire(h, t)) return STATUS_SUCCESS;
  const LONGLONG deadline = DeadlineOf(timeout);
  if (deadline != kNoDeadline && deadline <= g_now) return h != nullptr ? STATUS_TIMEOUT : STATUS_SUCCESS;

  // A thread being waited for on its object may end (see EndOwnerTeardown).
  if (h != nullptr && h->Type == detail::kThreadObjectType) reinterpret_cast<ThreadObject*>(h)->waitedFor = true;
  // The waiter is queued and its thread marked waiting before the condition wait releases the
  // lock, so Satisfy finds it even for a signal that comes in between.
  Waiter w{t, h, deadline, false, STATUS_SUCCESS};
  g_waiters.push_back(&w);
  detail::SetWaiting(t, true);
  ++g_generation;
  Changed().notify_all();
  // The clock is stuck when it has not moved and no wait has begun or ended for a while: a long
  // wait through which the clock keeps moving (a read that spans many frames on a busy machine)
  // is not.
  auto since = std::chrono::steady_clock::now();
  uint64_t seen = g_generation;
  bool reported = false;
  while (!w.done) {
    // When quiescent, the waiter first gives woken threads kGrace of real time. It moves the clock
    // only if nothing changed in that time, and the generation check keeps two waiters from both
    // jumping for the same pause.
    if (Quiescent()) {
      const uint64_t generation = g_generation;
      Changed().wait_for(lock, kGrace);
      if (!w.done && Quiescent() && generation == g_generation) AdvanceToEarliestDeadline();
      continue;
    }
    // Sleeps at most one second at a time, so the stuck check runs even without notifications. Any
    // generation change restarts the stuck timer, and the report is made once per wait and only
    // for a wait with a deadline.
    Changed().wait_for(lock, std::min<std::chrono::steady_clock::duration>(g_stuckReport, std::chrono::seconds(1)));
    const auto now = std::chrono::steady_clock::now();
    if (g_generation != seen) {
      seen = g_generation;
      since = now;
    } else if (!w.done && !reported && deadline != kNoDeadline && now - since > g_stuckReport) {
      Diagnose(std::string("kernel stand-in: ") + what + " by " + t->name +
               " waits for the clock, which cannot advance while these run: " + detail::RunningThreadNames());
      reported = true;
    }
  }
  return w.status;
}

}  // namespace

void SetStuckClockReport(unsigned realMs) {
  std::lock_guard<std::mutex> guard(Lock());
  g_stuckReport = std::chrono::milliseconds(realMs);
}

// For callers that already hold the dispatcher lock. SignalState is set to 1, not incremented.
void detail::SignalLocked(DISPATCHER_HEADER* h) {
  h->SignalState = 1;
  Satisfy(h);
}

LONGLONG Now() {
  std::lock_guard<std::mutex> guard(Lock());
  return g_now;
}

void AdvanceClock(LONGLONG units) {
  std::lock_guard<std::mutex> guard(Lock());
  // A non-positive amount leaves the clock in place but still bumps the generation and expires any
  // deadline already due.
  if (units > 0) g_now += units;
  ++g_generation;
  ExpireDue();
}

void SetAutoAdvance(bool on) {
  std::lock_guard<std::mutex> guard(Lock());
  // Notifying waiters lets a quiescent one advance the clock at once instead of after its timed
  // sleep.
  g_auto = on;
  Changed().notify_all();
}

bool AutoAdvance() {
  std::lock_guard<std::mutex> guard(Lock());
  return g_auto;
}

namespace {
std::mutex g_signalHookLock;
const void* g_signalHookEvent = nullptr;
std::function<void()> g_signalHook;

void RunEventSignalHook(const void* event) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(g_signalHookLock);
    if (event != g_signalHookEvent) return;
    hook = g_signalHook;
  }
  hook();
}
}  // namespace

void SetEventSignalHook(const void* event, std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(g_signalHookLock);
  // An empty hook also clears the event, so no event matches afterwards.
  g_signalHookEvent = hook ? event : nullptr;
  g_signalHook = std::move(hook);
}

bool WaitUntil(const std::function<bool()>& pred, LONGLONG timeout) {
  // The timeout is in 100 ns units. The predicate is polled every 1 ms of virtual time through
  // KeDelayExecutionThread, which lets the clock advance, and it gets one last check at the end; a
  // timeout of 50000 allows about five polls.
  const LONGLONG end = Now() + timeout;
  while (!pred()) {
    if (Now() >= end) return pred();
    LARGE_INTEGER step;
    step.QuadPart = -10000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &step);
  }
  return true;
}

}  // namespace host::kernel

using host::kernel::ReportViolation;
using host::kernel::detail::Lock;

namespace {

void CheckSignalIrql(const char* what) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) ReportViolation(std::string(what) + " called above DISPATCH_LEVEL");
}

void Init(DISPATCHER_HEADER* h, LONG type, LONG state) {
  h->Type = type;
  h->SignalState = state;
  // The wait list head points at itself, an empty list; the waiters are kept in g_waiters instead.
  h->WaitListHead.Flink = h->WaitListHead.Blink = &h->WaitListHead;
}

}  // namespace

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> guard(Lock());
  // NotificationEvent maps to the type that stays signalled, and any other EVENT_TYPE maps to the
  // one-waiter synchronization type.
  Init(&event->Header, type == NotificationEvent ? host::kernel::kNotificationEvent : host::kernel::kSynchronizationEvent,
       state ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  CheckSignalIrql("KeSetEvent");
  host::kernel::RunEventSignalHook(event);
  std::lock_guard<std::mutex> guard(Lock());
  // Returns the state before signalling. A synchronization event that Satisfy hands to a waiter is
  // back at 0 when this returns.
  const LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  host::kernel::Satisfy(&event->Header);
  return previous;
}

LONG KeResetEvent(PRKEVENT event) {
  CheckSignalIrql("KeResetEvent");
  std::lock_guard<std::mutex> guard(Lock());
  const LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> guard(Lock());
  return event->Header.SignalState;
}

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
  std::lock_guard<std::mutex> guard(Lock());
  Init(&semaphore->Header, host::kernel::kSemaphore, count);
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  CheckSignalIrql("KeReleaseSemaphore");
  std::lock_guard<std::mutex> guard(Lock());
  const LONG previous = semaphore->Header.SignalState;
  // The sum is formed in 64 bits so that a large adjustment cannot wrap past the limit check. With
  // Limit 2 and a count of 1, an adjustment of 2 is refused and the count stays the same.
  if (adjustment <= 0 || static_cast<LONGLONG>(previous) + adjustment > semaphore->Limit) {
    ReportViolation("KeReleaseSemaphore beyond the semaphore's limit");
    return previous;
  }
  semaphore->Header.SignalState = previous + adjustment;
  host::kernel::Satisfy(&semaphore->Header);
  return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
  std::lock_guard<std::mutex> guard(Lock());
  return semaphore->Header.SignalState;
}

// A mutex is free at SignalState 1; each acquisition by its owner lowers it by one.
void KeInitializeMutex(PRKMUTEX mutex, ULONG) {
  std::lock_guard<std::mutex> guard(Lock());
  Init(&mutex->Header, host::kernel::kMutant, 1);
  mutex->OwnerThread = nullptr;
  mutex->Abandoned = FALSE;
  mutex->ApcDisable = 1;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
  _KTHREAD* t = host::kernel::detail::Self();
  std::lock_guard<std::mutex> guard(Lock());
  const LONG previous = mutex->Header.SignalState;
  // Only the owner may release, and only while it holds the mutex (SignalState at most 0). Only
  // the release that brings SignalState back to 1 clears the owner and hands the mutex on, so a
  // mutex taken twice needs two releases.
  if (mutex->OwnerThread != t || previous > 0) {
    ReportViolation("KeReleaseMutex by a thread that does not own the mutex");
    return previous;
  }
  if (++mutex->Header.SignalState == 1) {
    mutex->OwnerThread = nullptr;
    host::kernel::Satisfy(&mutex->Header);
  }
  return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
  std::lock_guard<std::mutex> guard(Lock());
  return mutex->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  if (object == nullptr) {
    ReportViolation("KeWaitForSingleObject on a null object");
    return STATUS_INVALID_PARAMETER;
  }
  return host::kernel::Wait(static_cast<DISPATCHER_HEADER*>(object), timeout, "KeWaitForSingleObject");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  if (interval == nullptr) {
    ReportViolation("KeDelayExecutionThread without an interval");
    return STATUS_INVALID_PARAMETER;
  }
  return host::kernel::Wait(nullptr, interval, "KeDelayExecutionThread");
}

// System time is the boot time plus virtual time, so it advances only with the virtual clock.
void KeQuerySystemTime(PLARGE_INTEGER time) { time->QuadPart = host::kernel::kSystemTimeAtBoot + host::kernel::Now(); }

ULONGLONG KeQueryInterruptTime(void) { return static_cast<ULONGLONG>(host::kernel::Now()); }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
  if (frequency != nullptr) frequency->QuadPart = 10000000;  // counts in 100 ns
  LARGE_INTEGER counter;
  counter.QuadPart = host::kernel::Now();
  return counter;
}

ULONG KeQueryTimeIncrement(void) { return 156250; }  // 15.625 ms per tick

// The tick count is virtual time divided by the tick length: 31250000 units make 200 ticks.
void KeQueryTickCount(PLARGE_INTEGER ticks) { ticks->QuadPart = host::kernel::Now() / KeQueryTimeIncrement(); }
