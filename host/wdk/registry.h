// Host stand-in for the kernel's registry, device-property and WDM-version calls.
// Implemented in host/registry/ over an in-memory registry (host/registry/registry_store.h).
#pragma once
#include "host/wdk/ntbase.h"
#include "host/wdk/files.h"

// ---- Value types ----
#define REG_NONE                      0
#define REG_SZ                        1
#define REG_EXPAND_SZ                 2
#define REG_BINARY                    3
#define REG_DWORD                     4
#define REG_DWORD_LITTLE_ENDIAN       4
#define REG_DWORD_BIG_ENDIAN          5
#define REG_LINK                      6
#define REG_MULTI_SZ                  7
#define REG_QWORD                     11
#define REG_QWORD_LITTLE_ENDIAN       11

// ---- RtlQueryRegistryValues / RtlWriteRegistryValue ----
// RelativeTo: where the path starts.
#define RTL_REGISTRY_ABSOLUTE         0   // \Registry\...
#define RTL_REGISTRY_SERVICES         1   // \Registry\Machine\System\CurrentControlSet\Services
#define RTL_REGISTRY_CONTROL          2   // \Registry\Machine\System\CurrentControlSet\Control
#define RTL_REGISTRY_WINDOWS_NT       3   // \Registry\Machine\Software\Microsoft\Windows NT\CurrentVersion
#define RTL_REGISTRY_DEVICEMAP        4   // \Registry\Machine\Hardware\DeviceMap
#define RTL_REGISTRY_USER             5   // \Registry\User\CurrentUser
#define RTL_REGISTRY_MAXIMUM          6
#define RTL_REGISTRY_HANDLE           0x40000000  // not served by the stand-in (no key handles)
#define RTL_REGISTRY_OPTIONAL         0x80000000

// Query table flags.
#define RTL_QUERY_REGISTRY_SUBKEY     0x00000001  // Name is a subkey; later entries read under it
#define RTL_QUERY_REGISTRY_TOPKEY     0x00000002  // back to the key of the call
#define RTL_QUERY_REGISTRY_REQUIRED   0x00000004  // a missing value fails the call
#define RTL_QUERY_REGISTRY_NOVALUE    0x00000008  // call the routine once, with no value
#define RTL_QUERY_REGISTRY_NOEXPAND   0x00000010  // REG_EXPAND_SZ unexpanded, REG_MULTI_SZ whole
#define RTL_QUERY_REGISTRY_DIRECT     0x00000020  // store into EntryContext, no routine
#define RTL_QUERY_REGISTRY_DELETE     0x00000040  // delete the value after it was queried
#define RTL_QUERY_REGISTRY_TYPECHECK  0x00000100  // refuse a value whose type is not the expected one
// With TYPECHECK the expected type sits in the top byte of DefaultType.
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#define RTL_QUERY_REGISTRY_TYPECHECK_MASK  (0xFFu << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT)

typedef NTSTATUS (NTAPI* PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                                     ULONG ValueLength, PVOID Context, PVOID EntryContext);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;
static_assert(sizeof(RTL_QUERY_REGISTRY_TABLE) == 56, "x64 layout");

// Reads the values the table names, entry by entry, until the zeroed terminating entry.
// DIRECT entries store into EntryContext:
//   - REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ: EntryContext is a UNICODE_STRING; with a null Buffer
//     the buffer is allocated from the pool (the caller frees it with ExFreePool or
//     RtlFreeUnicodeString), otherwise the text must fit into MaximumLength
//     (STATUS_BUFFER_TOO_SMALL when it does not);
//   - other types of at most 4 bytes: copied to EntryContext;
//   - longer ones: EntryContext starts with a signed LONG whose magnitude is the buffer size;
//     positive stores length, type and data (two ULONGs, then the bytes), negative the data only.
// A REQUIRED value that is missing fails the call with STATUS_OBJECT_NAME_NOT_FOUND at that
// entry; entries before it keep what was stored. A missing optional value takes the entry's
// default (DefaultType REG_NONE: no default, nothing stored). With TYPECHECK a value (or
// default) whose type differs from the expected one fails the call with
// STATUS_OBJECT_TYPE_MISMATCH, nothing stored for that entry. A missing key fails with
// STATUS_OBJECT_NAME_NOT_FOUND before any entry (RTL_REGISTRY_OPTIONAL: success, nothing done).
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment);
// Sets a value. The key is created when its parent exists (as the kernel does for the last path
// element); STATUS_OBJECT_NAME_NOT_FOUND otherwise.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                               PVOID ValueData, ULONG ValueLength);
// Deletes a value; STATUS_OBJECT_NAME_NOT_FOUND when the key or the value does not exist.
NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName);
// STATUS_SUCCESS when the key exists, STATUS_OBJECT_NAME_NOT_FOUND otherwise.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);
// Creates the key (its parent must exist); success when it exists already.
NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);
// Frees a string buffer that a registry query allocated; clears the string.
void RtlFreeUnicodeString(PUNICODE_STRING String);

// ---- Device properties ----
typedef enum _DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0x0,
  DevicePropertyHardwareID = 0x1,
  DevicePropertyCompatibleIDs = 0x2,
  DevicePropertyBootConfiguration = 0x3,
  DevicePropertyBootConfigurationTranslated = 0x4,
  DevicePropertyClassName = 0x5,
  DevicePropertyClassGuid = 0x6,
  DevicePropertyDriverKeyName = 0x7,
  DevicePropertyManufacturer = 0x8,
  DevicePropertyFriendlyName = 0x9,
  DevicePropertyLocationInformation = 0xA,
  DevicePropertyPhysicalDeviceObjectName = 0xB,
  DevicePropertyBusTypeGuid = 0xC,
  DevicePropertyLegacyBusType = 0xD,
  DevicePropertyBusNumber = 0xE,
  DevicePropertyEnumeratorName = 0xF,
  DevicePropertyAddress = 0x10,
  DevicePropertyUINumber = 0x11,
  DevicePropertyInstallState = 0x12,
  DevicePropertyRemovalPolicy = 0x13,
} DEVICE_REGISTRY_PROPERTY;

// Reads a property of a physical device object from the table that tests fill
// (host/registry/device_properties.h). The hardware ids come as a multi-string (each string
// terminated, one more zero at the end), the driver key name as one terminated string.
// ResultLength gets the size of the whole property; STATUS_BUFFER_TOO_SMALL when it does not fit
// (nothing copied), STATUS_INVALID_DEVICE_REQUEST for a device without properties,
// STATUS_INVALID_PARAMETER_2 for a property the device does not have.
NTSTATUS IoGetDeviceProperty(struct _DEVICE_OBJECT* DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

#ifndef STATUS_INVALID_PARAMETER_2
#define STATUS_INVALID_PARAMETER_2 ((NTSTATUS)0xC00000F0L)
#endif
#ifndef STATUS_OBJECT_PATH_SYNTAX_BAD
#define STATUS_OBJECT_PATH_SYNTAX_BAD ((NTSTATUS)0xC000003BL)
#endif

// TRUE when the given WDM version is at most the one the host reports (tests choose it).
BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion);
