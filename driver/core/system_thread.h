// A system thread of the driver that can be waited for to its end. A flag the thread sets
// before it returns only says it is about to leave: it still runs the driver's code then.
// Its thread object, signalled once the thread has ended, is the one safe sign.
#pragma once
#include "os/os.h"

class SystemThread {
 public:
  // Creates the thread and keeps a reference to its thread object; the handle is closed.
  NTSTATUS Start(PKSTART_ROUTINE routine, PVOID context);
  // Waits until the thread has ended and drops the reference; returns at once without one.
  void WaitEnded();
  bool Started() const { return object_ != nullptr; }

 private:
  PVOID object_ = nullptr;
};
