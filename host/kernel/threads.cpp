// System threads (real POSIX threads), priorities, thread termination and the handle table.
#include <pthread.h>

#include <chrono>
#include <map>
#include <thread>

#include "host/kernel/internal.h"

namespace host::kernel {
namespace {

using detail::Lock;

// Guarded by the dispatcher lock.
std::vector<SystemThreadInfo>* g_system = new std::vector<SystemThreadInfo>;
// Number of SystemThreadInfo entries whose running flag is set; JoinSystemThreads waits for it to
// reach zero.
size_t g_running = 0;
// Countdown set by FailNthThreadCreation. With 3, the third PsCreateSystemThread after the call
// fails and the countdown rests at zero; 0 means no failure.
unsigned g_failNthCreation = 0;
std::map<void*, int>* g_teardowns = new std::map<void*, int>;  // owners whose teardown runs
size_t g_driverReferences = 0;  // ObReferenceObjectByHandle references held

bool InTeardown(void* owner) { return owner != nullptr && g_teardowns->count(owner) != 0; }

// Drops one reference; lock held.
void ReleaseThreadObject(ThreadObject* object) {
  // A thread object starts with two references, the thread's and the handle's, and gains one per
  // ObReferenceObjectByHandle; the last drop deletes it.
  if (--object->references == 0) delete object;
}

// Pairs an object with the function ZwClose runs on it after the entry has left the table.
struct HandleEntry {
  void* object;
  void (*close)(void*);
};
std::map<HANDLE, HandleEntry>* g_handles = new std::map<HANDLE, HandleEntry>;
// Handles are numbered from 0x1000 in steps of 4 (0x1000, 0x1004, ...) and are never reused.
uintptr_t g_nextHandle = 0x1000;

struct StartBlock {
  PKSTART_ROUTINE start;
  PVOID context;
  _KTHREAD* thread;
};

void* ThreadMain(void* argument) {
  // The block is copied to the stack and freed at once; the creator allocated it and hands it over
  // when pthread_create succeeds.
  StartBlock block = *static_cast<StartBlock*>(argument);
  delete static_cast<StartBlock*>(argument);
  _KTHREAD* t = block.thread;
  // Adopt binds this POSIX thread to its _KTHREAD before any driver code runs on it.
  detail::Adopt(t);
  block.start(block.context);
  // Returning from the start routine ends the thread as PsTerminateSystemThread would.
  detail::SystemThreadEnded(t, STATUS_SUCCESS);
  return nullptr;
}

void CloseThreadHandle(void* object) {
  std::lock_guard<std::mutex> guard(Lock());
  // Drops only the handle's reference; the object lives on while the thread or a driver reference
  // still holds it.
  ReleaseThreadObject(static_cast<ThreadObject*>(object));
}

}  // namespace

namespace detail {
// Copies the thread's waiting flag into its SystemThreads record; takes no lock itself.
void NoteSystemThreadWaiting(_KTHREAD* t) { (*g_system)[t->systemIndex].waiting = t->waiting; }

void SystemThreadEnded(_KTHREAD* t, NTSTATUS status) {
  std::unique_lock<std::mutex> lock(Lock());
  ThreadObject* object = t->object;
  // The thread parks here only while its owner is tearing down and no one has yet waited for its
  // object.
  if (object != nullptr && InTeardown(t->owner) && !object->waitedFor) {
    // Preempted at its last instructions: ends once someone waits for it or the teardown is over.
    SetWaiting(t, true);
    Changed().notify_all();
    Changed().wait(lock, [t, object] { return !InTeardown(t->owner) || object->waitedFor; });
    SetWaiting(t, false);
  }
  SystemThreadInfo& info = (*g_system)[t->systemIndex];
  // The running check lets g_running drop only once per thread and keeps the first exit status.
  if (info.running) {
    info.running = false;
    info.exitStatus = status;
    --g_running;
  }
  // The object is signaled before the thread's reference is released, so waiters wake while the
  // object still exists. A failed creation clears `object` beforehand, so that path skips this
  // block.
  if (object != nullptr) {
    t->object = nullptr;
    SignalLocked(&object->header);
    ReleaseThreadObject(object);
  }
  Changed().notify_all();
}
}  // namespace detail

std::vector<SystemThreadInfo> SystemThreads() {
  std::lock_guard<std::mutex> guard(Lock());
  return *g_system;
}

size_t RunningSystemThreads() {
  std::lock_guard<std::mutex> guard(Lock());
  return g_running;
}

// True when every system thread has ended within `realMs` real milliseconds, false on timeout.
bool JoinSystemThreads(unsigned realMs) {
  ClockIdleScope idle;  // the threads joined may be waiting for the clock
  std::unique_lock<std::mutex> lock(Lock());
  return detail::Changed().wait_for(lock, std::chrono::milliseconds(realMs), [] { return g_running == 0; });
}

void FailNthThreadCreation(unsigned nth) {
  std::lock_guard<std::mutex> guard(Lock());
  g_failNthCreation = nth;
}

// Returns the previous owner so the caller can restore it; threads created afterwards by this
// thread inherit the new owner.
void* SetThreadOwner(void* owner) {
  _KTHREAD* t = detail::Self();
  std::lock_guard<std::mutex> guard(Lock());
  void* previous = t->owner;
  t->owner = owner;
  return previous;
}

void BeginOwnerTeardown(void* owner) {
  std::lock_guard<std::mutex> guard(Lock());
  // Counted per owner, so nested teardowns of one owner stay in force until each has ended.
  ++(*g_teardowns)[owner];
}

size_t EndOwnerTeardown(void* owner) {
  std::lock_guard<std::mutex> guard(Lock());
  size_t running = 0;
  // Threads of the owner still running are counted before the teardown entry goes; a nonzero
  // result means threads outlived the teardown.
  for (const SystemThreadInfo& info : *g_system) running += info.running && info.owner == owner ? 1 : 0;
  auto it = g_teardowns->find(owner);
  if (it != g_teardowns->end() && --it->second <= 0) g_teardowns->erase(it);
  // Wakes threads parked in SystemThreadEnded, which may now finish because their owner is no
  // longer in teardown.
  detail::Changed().notify_all();
  return running;
}

size_t ReferencedThreadObjects() {
  std::lock_guard<std::mutex> guard(Lock());
  return g_driverReferences;
}

// Shared by thread handles and file handles; the dispatcher lock is held only while the table is
// updated.
HANDLE CreateHandle(void* object, void (*close)(void*)) {
  std::lock_guard<std::mutex> guard(Lock());
  HANDLE h = reinterpret_cast<HANDLE>(g_nextHandle);
  g_nextHandle += 4;
  (*g_handles)[h] = HandleEntry{object, close};
  return h;
}

void* LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = g_handles->find(handle);
  return it != g_handles->end() ? it->second.object : nullptr;
}

size_t OpenHandles() {
  std::lock_guard<std::mutex> guard(Lock());
  return g_handles->size();
}

}  // namespace host::kernel

using host::kernel::ReportViolation;
using host::kernel::detail::Lock;

NTSTATUS PsCreateSystemThread(PHANDLE thread, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE start, PVOID context) {
  host::kernel::AssertMayBlock("PsCreateSystemThread");
  if (thread == nullptr || start == nullptr) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> guard(Lock());
    // The countdown is decremented only while it is nonzero, and the call that brings it to zero
    // is the one that fails.
    if (host::kernel::g_failNthCreation != 0 && --host::kernel::g_failNthCreation == 0) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // The thread counts as running for the clock from here on, before it is scheduled.
  _KTHREAD* creator = host::kernel::detail::Self();
  _KTHREAD* t = host::kernel::detail::NewThread();
  auto* object = new ThreadObject;
  object->header.Type = host::kernel::detail::kThreadObjectType;
  object->header.SignalState = 0;
  object->header.WaitListHead.Flink = object->header.WaitListHead.Blink = &object->header.WaitListHead;
  object->references = 2;  // the thread's and the handle's
  size_t index;
  {
    std::lock_guard<std::mutex> guard(Lock());
    t->owner = creator->owner;
    t->object = object;
    // The record and the running count are added before the POSIX thread exists, so
    // RunningSystemThreads already includes the thread and its index stays fixed.
    index = host::kernel::g_system->size();
    host::kernel::g_system->push_back(
        host::kernel::SystemThreadInfo{start, context, t->priority, true, STATUS_PENDING, t->owner, false});
    ++host::kernel::g_running;
    t->systemThread = true;
    t->systemIndex = index;
    t->name = "system-thread-" + std::to_string(index);
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Detached: the thread finishes through SystemThreadEnded and is never joined.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  auto* block = new host::kernel::StartBlock{start, context, t};
  const int error = pthread_create(&id, &attributes, host::kernel::ThreadMain, block);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete block;
    {
      std::lock_guard<std::mutex> guard(Lock());
      t->object = nullptr;
    }
    delete object;  // neither the thread nor a handle ever had it
    // Undoes the record by clearing its running flag and count; `object` is already null, so
    // nothing is signaled or released.
    host::kernel::detail::SystemThreadEnded(t, STATUS_INSUFFICIENT_RESOURCES);
    host::kernel::detail::ForgetThread(t);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (clientId != nullptr) {
    clientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
    // Process id is always 4; thread id is 0x10000 plus four times the index, so index 2 gives
    // 0x10008.
    clientId->UniqueThread = reinterpret_cast<HANDLE>(0x10000 + index * 4);
  }
  *thread = host::kernel::CreateHandle(object, host::kernel::CloseThreadHandle);
  return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  void* found = host::kernel::LookupHandle(handle);
  if (found == nullptr) return STATUS_INVALID_HANDLE;
  auto* thread = static_cast<ThreadObject*>(found);
  std::lock_guard<std::mutex> guard(Lock());
  // A handle of any kind resolves in the table; only objects whose header carries the thread type
  // are accepted.
  if (thread->header.Type != host::kernel::detail::kThreadObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  ++thread->references;
  // Counts references the driver took; ObfDereferenceObject reports a violation when it is zero.
  ++host::kernel::g_driverReferences;
  *object = thread;
  return STATUS_SUCCESS;
}

LONG_PTR ObfDereferenceObject(PVOID object) {
  auto* thread = static_cast<ThreadObject*>(object);
  std::lock_guard<std::mutex> guard(Lock());
  if (thread == nullptr || host::kernel::g_driverReferences == 0 || thread->references <= 0) {
    ReportViolation("ObDereferenceObject of an object that holds no reference");
    return 0;
  }
  --host::kernel::g_driverReferences;
  // The remaining count is taken before the release, because the release may delete the object.
  const LONG left = thread->references - 1;
  host::kernel::ReleaseThreadObject(thread);
  return left;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS status) {
  _KTHREAD* t = host::kernel::detail::Self();
  if (!t->systemThread) {
    ReportViolation("PsTerminateSystemThread called outside a system thread");
    return STATUS_INVALID_PARAMETER;
  }
  // A wrong IRQL is reported, but termination still goes ahead.
  if (t->irql != PASSIVE_LEVEL) ReportViolation("PsTerminateSystemThread called above PASSIVE_LEVEL");
  host::kernel::detail::SystemThreadEnded(t, status);
  // pthread_exit does not return, so the status return above is reached only for a non-system
  // thread.
  pthread_exit(nullptr);
}

PKTHREAD KeGetCurrentThread(void) { return host::kernel::detail::Self(); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  std::lock_guard<std::mutex> guard(Lock());
  const KPRIORITY old = thread->priority;
  thread->priority = priority;
  // For a system thread the new priority is also copied into the record that SystemThreads
  // reports.
  if (thread->systemThread) (*host::kernel::g_system)[thread->systemIndex].priority = priority;
  return old;
}

NTSTATUS ZwClose(HANDLE handle) {
  host::kernel::HandleEntry entry{nullptr, nullptr};
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = host::kernel::g_handles->find(handle);
    if (it != host::kernel::g_handles->end()) {
      entry = it->second;
      found = true;
      // The entry is removed under the lock, and its close function runs only after the lock is
      // released, because CloseThreadHandle takes the same non-recursive std::mutex.
      host::kernel::g_handles->erase(it);
    }
  }
  if (!found) {
    ReportViolation("ZwClose of a handle that is not open");
    return STATUS_INVALID_HANDLE;
  }
  // An entry without a close function is simply forgotten.
  if (entry.close != nullptr) entry.close(entry.object);
  return STATUS_SUCCESS;
}
