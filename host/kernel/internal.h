// Shared state of the kernel stand-in's sources (not for tests or the driver).
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/kernel/host_kernel.h"

// The stand-in's thread object: one per thread that has called into the stand-in.
struct _KTHREAD {
  KIRQL irql = PASSIVE_LEVEL;
  KPRIORITY priority = 8;
  std::string name;
  bool waiting = false;  // in a kernel wait that has not been satisfied
  int idleDepth = 0;     // inside ClockIdleScope
  bool forgotten = false;
  bool systemThread = false;
  size_t systemIndex = 0;  // index into the system-thread list when systemThread
  void* owner = nullptr;   // what the thread works for (SetThreadOwner); inherited by its threads
  struct ThreadObject* object = nullptr;  // a system thread's waitable object until it ends
};

// A system thread's object: a dispatcher object signalled when the thread has ended, kept
// while the thread runs, its handle is open or a reference taken with
// ObReferenceObjectByHandle is held.
struct ThreadObject {
  DISPATCHER_HEADER header;  // first: waits take the object as a dispatcher object
  LONG references = 0;
  bool waitedFor = false;    // some thread has waited on it
};

namespace host::kernel::detail {

// The dispatcher lock guards the clock, every dispatcher object and the thread accounting.
std::mutex& Lock();
std::condition_variable& Changed();

// The current thread's object (created on first use and registered with the clock).
_KTHREAD* Self();
// A thread object counted as running from now on, for a thread about to be started; lock not
// held. The new thread makes it its own with Adopt before anything else.
_KTHREAD* NewThread();
void Adopt(_KTHREAD* t);
// Called with the dispatcher lock held when a thread starts or stops waiting.
void SetWaiting(_KTHREAD* t, bool waiting);
// Threads known and not blocked; lock held.
size_t RunningThreads();
// Called by a thread leaving: forgets its object.
void ForgetThread(_KTHREAD* t);
// Text naming the threads that are running (for diagnostics); lock held.
std::string RunningThreadNames();
// Keeps a system thread's entry in the system-thread list up to date; lock held.
void NoteSystemThreadWaiting(_KTHREAD* t);
// Called by the thread module when a system thread ends.
void SystemThreadEnded(_KTHREAD* t, NTSTATUS status);
// Dispatcher type of a thread object.
constexpr LONG kThreadObjectType = 6;
// Marks the object signalled and ends the waits it satisfies; lock held.
void SignalLocked(DISPATCHER_HEADER* h);

}  // namespace host::kernel::detail
