// A batch of field changes that the owner of a field map sends in one transfer.
#pragma once
#include "os/os.h"
#include "control/register_field.h"

struct WriteListEntry {
  ULONG field;
  USHORT value;
};

// About 4 KB: too big for a kernel stack frame. Users take one from the pool for the length
// of an operation (PooledWriteList).
class RegisterWriteList : public PoolObject {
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

// A RegisterWriteList from the pool, freed when the holder goes; get() is null when the pool
// is exhausted.
class PooledWriteList {
 public:
  PooledWriteList() : list_(new RegisterWriteList) {}
  ~PooledWriteList() { delete list_; }
  PooledWriteList(const PooledWriteList&) = delete;
  PooledWriteList& operator=(const PooledWriteList&) = delete;
  RegisterWriteList* get() const { return list_; }

 private:
  RegisterWriteList* list_;
};
