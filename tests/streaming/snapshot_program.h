// The user-mode side of the snapshot handshake: a program that reads and writes
// "SnapShotState" under the device's Settings key and finds the still by "SnapShotFileName"
// on drive C, through the registry and file stand-ins.
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/kernel/host_kernel.h"
#include "host/registry/file_store.h"
#include "host/registry/registry_store.h"

namespace streamingtest {

class SnapshotProgram {
 public:
  explicit SnapshotProgram(std::string settingsPath) : path_(std::move(settingsPath)) {}

  // The value as the program reads it; empty while the driver has written none.
  std::optional<ULONG> State() const { return HostRegistry::GetDword(path_, "SnapShotState"); }
  void Write(ULONG state) const { HostRegistry::SetDword(path_, "SnapShotState", state); }
  // Waits (virtual time) until the value reads `state`; the time it took, or -1.
  LONGLONG WaitFor(ULONG state, LONGLONG timeout = 200000000 /* 20 s */) const {
    const LONGLONG start = host::kernel::Now();
    if (!Poll([&] { return State() == state; }, timeout)) return -1;
    return host::kernel::Now() - start;
  }
  // Waits `time` of virtual time and tells whether the value kept reading `state` all along.
  bool Holds(ULONG state, LONGLONG time) const {
    return !Poll([&] { return State() != state; }, time);
  }
  // The still file by the name the driver published.
  std::string StillPath() const {
    return "\\DosDevices\\C:\\" + HostRegistry::GetString(path_, "SnapShotFileName").value_or("");
  }
  std::optional<std::vector<uint8_t>> Still() const { return HostFiles::GetFile(StillPath()); }

 private:
  // As host::kernel::WaitUntil, reading the value every 10 ms of virtual time (a fifth of the
  // driver's 50 ms polling) rather than every millisecond.
  template <typename Pred>
  static bool Poll(Pred pred, LONGLONG timeout) {
    const LONGLONG end = host::kernel::Now() + timeout;
    while (!pred()) {
      const LONGLONG now = host::kernel::Now();
      if (now >= end) return pred();
      LARGE_INTEGER delay;
      delay.QuadPart = -std::min<LONGLONG>(100000, end - now);
      KeDelayExecutionThread(KernelMode, FALSE, &delay);
    }
    return true;
  }
  std::string path_;
};

}  // namespace streamingtest
