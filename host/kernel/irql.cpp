// Per-thread IRQL, spin locks, the thread objects the clock counts, and violation reports.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "host/kernel/internal.h"

namespace host::kernel {
namespace {

// With this default, any violation ends the process unless a test installs its own handler or a
// ViolationCapture is alive.
void DefaultHandler(const std::string& message) {
  fprintf(stderr, "kernel stand-in violation: %s\n", message.c_str());
  fflush(stderr);
  abort();
}

// The mutex is allocated and never deleted, so reports made by threads that outlive static
// destruction still find it.
std::mutex& ViolationLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
ViolationHandler g_handler = DefaultHandler;
// Non-null only while a ViolationCapture is alive. While it is set, messages go into this vector
// and the handler is not called.
std::vector<std::string>* g_capture = nullptr;

// Thread accounting for the clock: threads known and threads blocked.
size_t g_known = 0;
// Both counters are guarded by the dispatcher lock. g_known minus g_blocked is the number of
// threads that can still make progress.
size_t g_blocked = 0;
// Every thread object ever made, forgotten ones included. Its size at creation gives the default
// name, for example "thread-0" for the first.
std::vector<_KTHREAD*>* g_threads = new std::vector<_KTHREAD*>;

// A thread counts as blocked if it is in a kernel wait or inside at least one ClockIdleScope.
bool IsBlocked(const _KTHREAD* t) { return t->waiting || t->idleDepth > 0; }

// The thread_local destructor runs when the thread exits and forgets its object, so a finished
// thread no longer keeps the clock from advancing.
struct ThreadSlot {
  _KTHREAD* thread = nullptr;
  ~ThreadSlot() {
    if (thread != nullptr) detail::ForgetThread(thread);
  }
};
thread_local ThreadSlot t_slot;

}  // namespace

ViolationHandler SetViolationHandler(ViolationHandler handler) {
  std::lock_guard<std::mutex> guard(ViolationLock());
  ViolationHandler old = g_handler;
  g_handler = handler != nullptr ? handler : DefaultHandler;
  return old;
}

// The handler is called after ViolationLock is released, so a handler that reports again or
// installs a new handler does not deadlock.
void ReportViolation(const std::string& message) {
  ViolationHandler handler;
  {
    std::lock_guard<std::mutex> guard(ViolationLock());
    if (g_capture != nullptr) {
      g_capture->push_back(message);
      return;
    }
    handler = g_handler;
  }
  handler(message);
}

namespace {
void StderrSink(const std::string& message) {
  fprintf(stderr, "%s\n", message.c_str());
  fflush(stderr);
}
DiagnosticSink g_diagnosticSink = StderrSink;
}  // namespace

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard<std::mutex> guard(ViolationLock());
  DiagnosticSink old = g_diagnosticSink;
  g_diagnosticSink = sink != nullptr ? sink : StderrSink;
  return old;
}

// The sink runs under ViolationLock, which is not recursive, so a sink that reports a violation or
// changes the sink would deadlock.
void Diagnose(const std::string& message) {
  std::lock_guard<std::mutex> guard(ViolationLock());
  g_diagnosticSink(message);
}

void AssertMayBlock(const char* what) {
  const KIRQL irql = KeGetCurrentIrql();
  if (irql > PASSIVE_LEVEL) {
    ReportViolation(std::string(what) + " called at IRQL " + std::to_string(irql) + " (must be PASSIVE_LEVEL)");
  }
}

ViolationCapture::ViolationCapture() {
  std::lock_guard<std::mutex> guard(ViolationLock());
  g_capture = new std::vector<std::string>;
}
ViolationCapture::~ViolationCapture() {
  std::lock_guard<std::mutex> guard(ViolationLock());
  delete g_capture;
  g_capture = nullptr;
}
std::vector<std::string> ViolationCapture::Messages() const {
  std::lock_guard<std::mutex> guard(ViolationLock());
  // Returns a copy taken under the lock, so Count and Contains work on a snapshot.
  return *g_capture;
}
size_t ViolationCapture::Count() const { return Messages().size(); }
bool ViolationCapture::Contains(const std::string& text) const {
  for (const std::string& m : Messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

void SetThreadName(const std::string& name) {
  _KTHREAD* t = detail::Self();
  std::lock_guard<std::mutex> guard(detail::Lock());
  t->name = name;
}

ClockIdleScope::ClockIdleScope() {
  _KTHREAD* t = detail::Self();
  std::lock_guard<std::mutex> guard(detail::Lock());
  // g_blocked moves only when the thread changes between running and blocked. A thread already in
  // a kernel wait that opens a scope goes from depth 0 to 1 with was true, so it is not counted
  // twice.
  const bool was = IsBlocked(t);
  ++t->idleDepth;
  if (!was) ++g_blocked;
  // Waking waiters lets the clock see that every thread may now be blocked and advance.
  detail::Changed().notify_all();
}
ClockIdleScope::~ClockIdleScope() {
  _KTHREAD* t = detail::Self();
  std::lock_guard<std::mutex> guard(detail::Lock());
  --t->idleDepth;
  // A nested scope or a pending kernel wait keeps the thread counted as blocked.
  if (!IsBlocked(t)) --g_blocked;
  detail::Changed().notify_all();
}

namespace detail {

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::condition_variable& Changed() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

// The new thread is counted as running before it starts, so the clock cannot jump forward in the
// gap before the thread first runs.
_KTHREAD* NewThread() {
  auto* t = new _KTHREAD;
  std::lock_guard<std::mutex> guard(Lock());
  t->name = "thread-" + std::to_string(g_threads->size());
  g_threads->push_back(t);
  ++g_known;
  return t;
}

// Adopt must come first in the new thread; otherwise Self would create and count a second object.
void Adopt(_KTHREAD* t) { t_slot.thread = t; }

_KTHREAD* Self() {
  if (t_slot.thread == nullptr) t_slot.thread = NewThread();
  return t_slot.thread;
}

void SetWaiting(_KTHREAD* t, bool waiting) {
  const bool was = IsBlocked(t);
  t->waiting = waiting;
  const bool is = IsBlocked(t);
  // size_t is unsigned, so adding static_cast<size_t>(-1) wraps around and acts as a decrement.
  if (was != is) g_blocked += is ? 1 : static_cast<size_t>(-1);
  if (t->systemThread) NoteSystemThreadWaiting(t);
}

// Lock held. For example, 3 known threads with 2 blocked gives 1 running.
size_t RunningThreads() { return g_known - g_blocked; }

// Takes the dispatcher lock itself; it is called from the thread_local destructor at thread exit.
void ForgetThread(_KTHREAD* t) {
  std::lock_guard<std::mutex> guard(Lock());
  // Clearing waiting and idleDepth after fixing g_blocked keeps later checks from counting this
  // thread as blocked again. g_known drops exactly once.
  if (IsBlocked(t)) --g_blocked;
  t->waiting = false;
  t->idleDepth = 0;
  t->forgotten = true;
  --g_known;
  Changed().notify_all();
  // The object stays allocated: other threads may still hold its pointer.
}

std::string RunningThreadNames() {
  std::string names;
  for (const _KTHREAD* t : *g_threads) {
    if (!t->forgotten && !IsBlocked(t)) names += (names.empty() ? "" : ", ") + t->name;
  }
  return names;
}

}  // namespace detail
}  // namespace host::kernel

using host::kernel::ReportViolation;
using host::kernel::detail::Self;

KIRQL KeGetCurrentIrql(void) { return Self()->irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  _KTHREAD* t = Self();
  // The violation is only reported; the IRQL is still set to newIrql.
  if (newIrql < t->irql) {
    ReportViolation("KeRaiseIrql to " + std::to_string(newIrql) + " below the current IRQL " + std::to_string(t->irql));
  }
  *oldIrql = t->irql;
  t->irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  _KTHREAD* t = Self();
  if (newIrql > t->irql) {
    ReportViolation("KeLowerIrql to " + std::to_string(newIrql) + " above the current IRQL " + std::to_string(t->irql));
  }
  t->irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

// A spin lock holds the owning thread's object while taken, 0 while free.
void KeInitializeSpinLock(PKSPIN_LOCK lock) { __atomic_store_n(lock, 0, __ATOMIC_SEQ_CST); }

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  _KTHREAD* t = Self();
  if (t->irql < DISPATCH_LEVEL) {
    ReportViolation("KeAcquireSpinLockAtDpcLevel called below DISPATCH_LEVEL");
  }
  // Storing the owner's object pointer in the lock lets the code detect a recursive acquire and a
  // release by a thread that does not hold it.
  const auto self = reinterpret_cast<KSPIN_LOCK>(t);
  // A recursive acquire would spin forever, so it is reported and the lock is left as it is.
  if (__atomic_load_n(lock, __ATOMIC_SEQ_CST) == self) {
    ReportViolation("spin lock acquired again by the thread that holds it (deadlock)");
    return;
  }
  KSPIN_LOCK expected = 0;
  // A failed compare-exchange overwrites expected with the owner, so it is reset to 0 before each
  // retry. The acquire ordering pairs with the release store in KeReleaseSpinLockFromDpcLevel.
  while (!__atomic_compare_exchange_n(lock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    expected = 0;
    sched_yield();
  }
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
  _KTHREAD* t = Self();
  // A release by a non-owner returns without touching the lock, so the real owner keeps it.
  if (__atomic_load_n(lock, __ATOMIC_SEQ_CST) != reinterpret_cast<KSPIN_LOCK>(t)) {
    ReportViolation("spin lock released by a thread that does not hold it");
    return;
  }
  if (t->irql < DISPATCH_LEVEL) {
    ReportViolation("spin lock released below DISPATCH_LEVEL");
  }
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) {
  _KTHREAD* t = Self();
  if (t->irql > DISPATCH_LEVEL) {
    ReportViolation("spin lock acquired above DISPATCH_LEVEL");
  }
  const KIRQL old = t->irql;
  // The IRQL is raised only from below DISPATCH_LEVEL. The returned old value is what
  // KeReleaseSpinLock restores.
  if (t->irql < DISPATCH_LEVEL) t->irql = DISPATCH_LEVEL;
  KeAcquireSpinLockAtDpcLevel(lock);
  return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
  _KTHREAD* t = Self();
  // Ownership is checked first; oldIrql is then installed even if a violation was reported.
  KeReleaseSpinLockFromDpcLevel(lock);
  if (oldIrql > t->irql) {
    ReportViolation("KeReleaseSpinLock restores an IRQL above the current one");
  }
  t->irql = oldIrql;
}
