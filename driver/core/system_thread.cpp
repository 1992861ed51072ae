/*
 * Starts a system thread and keeps a reference to its thread object, so WaitEnded can block until
 * the thread has truly ended and then release that reference.
 */
#include "core/system_thread.h"

NTSTATUS SystemThread::Start(PKSTART_ROUTINE routine, PVOID context) {
  HANDLE handle = nullptr;
  const NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context);
  if (!NT_SUCCESS(status)) return status;
  // Cannot fail for the handle just created with full access.
  if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &object_, nullptr))) {
    object_ = nullptr;
  }
  ZwClose(handle);
  return status;
}

void SystemThread::WaitEnded() {
  if (object_ == nullptr) return;
  KeWaitForSingleObject(object_, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(object_);
  // Clearing the pointer makes a second call return at once.
  object_ = nullptr;
}
