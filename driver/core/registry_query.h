// Registry query entries for REG_DWORD values read straight into a ULONG.
#pragma once
#include "os/os.h"

#ifndef RTL_QUERY_REGISTRY_TYPECHECK
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#endif

// A required direct entry for a REG_DWORD; a value of any other type fails the query instead of
// being stored over the ULONG.
inline void SetRequiredDwordQuery(RTL_QUERY_REGISTRY_TABLE& entry, PCWSTR name, PULONG destination) {
  entry.QueryRoutine = nullptr;
  entry.Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  entry.Name = const_cast<PWSTR>(name);
  entry.EntryContext = destination;
  entry.DefaultType = static_cast<ULONG>(REG_DWORD) << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  entry.DefaultData = nullptr;
  entry.DefaultLength = 0;
}
