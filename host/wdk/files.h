// Host stand-in for the kernel's file calls the driver makes (the user's frame file, the
// still-picture file). Implemented in host/registry/host_files.cpp over an in-memory file store
// (host/registry/file_store.h); handles close with ZwClose.
#pragma once
#include "host/wdk/ntbase.h"

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES;
// On x64 the 4-byte Length is padded to 8, then RootDirectory and ObjectName take 8 each,
// Attributes 4 plus 4 padding, and the two pointers 8 each: 48 bytes.
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48, "x64 layout");

#define OBJ_INHERIT             0x00000002L
#define OBJ_CASE_INSENSITIVE    0x00000040L
#define OBJ_KERNEL_HANDLE       0x00000200L

// p appears six times in the body, so it should be a plain pointer with no side effects.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = NULL;         \
  } while (0)

// Access rights.
#define DELETE                  0x00010000L
// Access rights are bit masks combined with OR into DesiredAccess.
#define SYNCHRONIZE             0x00100000L
#define GENERIC_READ            0x80000000L
#define GENERIC_WRITE           0x40000000L
#define GENERIC_ALL             0x10000000L
#define FILE_READ_DATA          0x0001
#define FILE_WRITE_DATA         0x0002
#define FILE_APPEND_DATA        0x0004

#define FILE_ATTRIBUTE_NORMAL   0x00000080

// Share modes are bits combined with OR.
#define FILE_SHARE_READ         0x00000001
#define FILE_SHARE_WRITE        0x00000002
#define FILE_SHARE_DELETE       0x00000004

// Create dispositions.
#define FILE_SUPERSEDE          0x00000000
// Dispositions are plain values, not flags: exactly one is passed.
#define FILE_OPEN               0x00000001
#define FILE_CREATE             0x00000002
#define FILE_OPEN_IF            0x00000003
#define FILE_OVERWRITE          0x00000004
#define FILE_OVERWRITE_IF       0x00000005

// Create options.
#define FILE_DIRECTORY_FILE           0x00000001
// Create options are bits combined with OR.
#define FILE_SYNCHRONOUS_IO_ALERT     0x00000010
#define FILE_SYNCHRONOUS_IO_NONALERT  0x00000020
#define FILE_NON_DIRECTORY_FILE       0x00000040

// IO_STATUS_BLOCK.Information of a create.
#define FILE_SUPERSEDED         0x00000000
// After a create, these values in Information report which disposition actually happened.
#define FILE_OPENED             0x00000001
#define FILE_CREATED            0x00000002
#define FILE_OVERWRITTEN        0x00000003

// The values are explicit and not consecutive, so each class keeps its own number.
typedef enum _FILE_INFORMATION_CLASS {
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FilePositionInformation = 14,
  FileEndOfFileInformation = 20,
} FILE_INFORMATION_CLASS;

typedef struct _FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;
// Two 8-byte integers, a 4-byte count and two 1-byte flags make 22 bytes, padded to 24 for the
// 8-byte alignment.
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24, "x64 layout");

typedef struct _FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
} FILE_POSITION_INFORMATION, *PFILE_POSITION_INFORMATION;

typedef void (NTAPI* PIO_APC_ROUTINE)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);

// Every file is opened for synchronous I/O; Event and the APC arguments are not used.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);
// ByteOffset null: at the handle's current position.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                    PULONG Key);
// ZwWriteFile takes the same arguments as ZwReadFile, and a null ByteOffset writes at the handle's
// current position as well.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key);
// FileInformation must point to at least Length bytes of the structure that matches the class, for
// example FILE_STANDARD_INFORMATION for FileStandardInformation.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
