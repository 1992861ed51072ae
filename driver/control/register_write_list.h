// A batch of field changes that the owner of a field map sends in one transfer.
#pragma once
#include "os/os.h"
#include "control/register_field.h"

struct WriteListEntry {
  ULONG field;
  USHORT value;
};

class RegisterWriteList {
 public:
  static constexpr ULONG kCapacity = 512;

  RegisterWriteList() = default;
  ~RegisterWriteList() {}

  void Reset() { count = 0; }
  // Appends an entry (the value unmasked); false when the list is full.
  bool Add(ULONG field, USHORT value);
  // Appends each field = value run of a sequence; false when the list ran full.
  bool Add(const FieldValue* runs, ULONG runCount);

  ULONG count = 0;
  WriteListEntry entries[kCapacity];
};
