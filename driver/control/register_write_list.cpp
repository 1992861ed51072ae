/*
 * Appends field changes to a fixed list of 512 entries; a run sequence expands into one entry per
 * field and stops at the first that does not fit, keeping the entries already added.
 */
#include "control/register_write_list.h"

bool RegisterWriteList::Add(ULONG field, USHORT value) {
  if (count >= kCapacity) return false;
  entries[count].field = field;
  entries[count].value = value;
  ++count;
  return true;
}

bool RegisterWriteList::Add(const FieldValue* runs, ULONG runCount) {
  for (ULONG r = 0; r < runCount; ++r) {
    for (ULONG i = 0; i < runs[r].count; ++i) {
      if (!Add(runs[r].field + i, runs[r].value)) return false;
    }
  }
  return true;
}
