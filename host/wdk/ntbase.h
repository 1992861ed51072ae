// Host stand-in for the kernel's basic types and services, with x64 Windows layouts.
// The driver sees this only through driver/os/os.h. Implemented in host/kernel/.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define NTAPI
#define IN
#define OUT
#define OPTIONAL
// Macros rather than typedefs, so kernel-style declarations that spell void and const this way
// compile.
#define VOID void
#define CONST const
#ifndef FALSE
// Guarded so that a definition made earlier by another header is kept.
#define FALSE 0
#define TRUE 1
#endif
#ifndef NULL
// Only takes effect if <stddef.h> has not already defined NULL.
#define NULL 0
#endif

// LLP64: ULONG is 32 bits. wchar_t is 16 bits because host code builds with -fshort-wchar.
static_assert(sizeof(wchar_t) == 2, "host build needs -fshort-wchar");
// The integer typedefs use fixed-width types so the sizes match LLP64 Windows on any host.
typedef void* PVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef char CHAR;
typedef CHAR* PCHAR;
typedef const CHAR* PCSTR;
// BOOLEAN is one byte while BOOL is four, so swapping one for the other in a record changes its
// layout.
typedef uint8_t UCHAR, BYTE, BOOLEAN;
typedef UCHAR* PUCHAR;
typedef BOOLEAN* PBOOLEAN;
typedef int16_t SHORT, CSHORT;
typedef uint16_t USHORT, WORD;
typedef USHORT* PUSHORT;
// LONG is int32_t rather than C long, because long is 64 bits on LP64 hosts and would break every
// ULONG-sized field.
typedef int32_t LONG, INT, BOOL;
typedef LONG* PLONG;
typedef uint32_t ULONG, DWORD, UINT;
typedef ULONG* PULONG;
typedef int64_t LONGLONG, LONG64;
typedef uint64_t ULONGLONG, ULONG64, DWORDLONG;
typedef ULONGLONG* PULONGLONG;
typedef intptr_t LONG_PTR;
// SIZE_T and ULONG_PTR follow the pointer width, 8 bytes on x64.
typedef uintptr_t ULONG_PTR, SIZE_T, KAFFINITY;
typedef ULONG_PTR* PULONG_PTR;
// With 16-bit wchar_t, L"..." literals can be assigned directly to PWSTR and PCWSTR.
typedef wchar_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef ULONG ACCESS_MASK;
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;

// Success means non-negative. STATUS_PENDING (0x103) passes, but STATUS_BUFFER_OVERFLOW
// (0x80000005) becomes negative as a LONG and fails the test, even though it is only a warning.
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
// The top bits give the severity: 0x0... success or information, 0x8... warning, 0xC... error.
#define STATUS_SUCCESS                   ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_0                    ((NTSTATUS)0x00000000L)
#define STATUS_ALERTED                   ((NTSTATUS)0x00000101L)
#define STATUS_TIMEOUT                   ((NTSTATUS)0x00000102L)
#define STATUS_PENDING                   ((NTSTATUS)0x00000103L)
#define STATUS_MORE_ENTRIES              ((NTSTATUS)0x00000105L)
#define STATUS_BUFFER_OVERFLOW           ((NTSTATUS)0x80000005L)
#define STATUS_NO_MORE_ENTRIES           ((NTSTATUS)0x8000001AL)
#define STATUS_NO_DATA_DETECTED          ((NTSTATUS)0x80000022L)
#define STATUS_UNSUCCESSFUL              ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED           ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_INFO_CLASS        ((NTSTATUS)0xC0000003L)
#define STATUS_INFO_LENGTH_MISMATCH      ((NTSTATUS)0xC0000004L)
#define STATUS_ACCESS_VIOLATION          ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_HANDLE            ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER         ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE            ((NTSTATUS)0xC000000EL)
#define STATUS_NO_SUCH_FILE              ((NTSTATUS)0xC000000FL)
#define STATUS_INVALID_DEVICE_REQUEST    ((NTSTATUS)0xC0000010L)
#define STATUS_END_OF_FILE               ((NTSTATUS)0xC0000011L)
#define STATUS_NO_MEMORY                 ((NTSTATUS)0xC0000017L)
#define STATUS_ACCESS_DENIED             ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL          ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_TYPE_MISMATCH      ((NTSTATUS)0xC0000024L)
#define STATUS_OBJECT_NAME_INVALID       ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_NOT_FOUND     ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION     ((NTSTATUS)0xC0000035L)
#define STATUS_OBJECT_PATH_NOT_FOUND     ((NTSTATUS)0xC000003AL)
#define STATUS_SHARING_VIOLATION         ((NTSTATUS)0xC0000043L)
#define STATUS_DISK_FULL                 ((NTSTATUS)0xC000007FL)
#define STATUS_FILE_IS_A_DIRECTORY       ((NTSTATUS)0xC00000BAL)
#define STATUS_NOT_A_DIRECTORY           ((NTSTATUS)0xC0000103L)
#define STATUS_REVISION_MISMATCH         ((NTSTATUS)0xC0000059L)
#define STATUS_DATA_ERROR                ((NTSTATUS)0xC000003EL)
#define STATUS_INSUFFICIENT_RESOURCES    ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_DATA_ERROR         ((NTSTATUS)0xC000009CL)
#define STATUS_DEVICE_NOT_CONNECTED      ((NTSTATUS)0xC000009DL)
#define STATUS_IO_DEVICE_ERROR           ((NTSTATUS)0xC0000185L)
#define STATUS_DEVICE_NOT_READY          ((NTSTATUS)0xC00000A3L)
#define STATUS_NOT_SUPPORTED             ((NTSTATUS)0xC00000BBL)
#define STATUS_INTERNAL_ERROR            ((NTSTATUS)0xC00000E5L)
#define STATUS_INVALID_BUFFER_SIZE       ((NTSTATUS)0xC0000206L)
#define STATUS_CANCELLED                 ((NTSTATUS)0xC0000120L)
#define STATUS_NOT_FOUND                 ((NTSTATUS)0xC0000225L)
#define STATUS_IO_TIMEOUT                ((NTSTATUS)0xC00000B5L)
#define STATUS_NO_MATCH                  ((NTSTATUS)0xC0000272L)
#define STATUS_DEVICE_REMOVED            ((NTSTATUS)0xC00002B6L)
#define STATUS_MORE_PROCESSING_REQUIRED  ((NTSTATUS)0xC0000016L)
// Equal to STATUS_SUCCESS, so the two cannot be told apart by value.
#define STATUS_CONTINUE_COMPLETION       STATUS_SUCCESS

// The anonymous struct and u overlay the same 8 bytes. On little-endian x64 LowPart holds the low
// 32 bits of QuadPart; QuadPart = -10000000 is a relative wait of one second.
typedef union _LARGE_INTEGER {
  struct { ULONG LowPart; LONG HighPart; };
  struct { ULONG LowPart; LONG HighPart; } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct { ULONG LowPart; ULONG HighPart; };
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// 4 + 2 + 2 + 8 = 16 bytes with no padding.
typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID, *LPGUID;
typedef const GUID* REFGUID;
// Takes GUID objects, not pointers, because it applies & itself. RtlCompareMemory returns the
// number of leading bytes that match, so the GUIDs are equal only when all 16 match; given a
// REFGUID, pass *p.
#define IsEqualGUID(a, b) (RtlCompareMemory(&(a), &(b), sizeof(GUID)) == sizeof(GUID))

// Links of a circular doubly linked list.
typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Lengths count bytes, not characters, so L"abc" gives Length 6 and needs MaximumLength 8 to hold
// a terminator too.
typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without terminator
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// Status and Pointer share storage; Information is pointer-sized.
typedef struct _IO_STATUS_BLOCK {
  union { NTSTATUS Status; PVOID Pointer; };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// ---- Power ----
typedef enum _DEVICE_POWER_STATE : LONG {
  // The values run in order from 0, so D0 is 1 and D3 is 4.
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

// ---- IRQL ----
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
// Levels are ordered numbers, and code running at one level may only raise to a level at least as
// high.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15
KIRQL KeGetCurrentIrql(void);
// KeRaiseIrql stores the previous level in oldIrql; that value is what KeLowerIrql has to receive
// to undo the raise.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);

// ---- Pool ----
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;
// Kernel pool allocation returns NULL on failure, so each result has to be checked.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
void ExFreePool(PVOID p);
void ExFreePoolWithTag(PVOID p, ULONG tag);

// ---- Memory and strings ----
#define RtlZeroMemory(d, n) __builtin_memset((d), 0, (n))
// RtlFillMemory takes (destination, length, value) while memset takes (destination, value,
// length); the macro swaps the last two.
#define RtlFillMemory(d, n, v) __builtin_memset((d), (v), (n))
#define RtlCopyMemory(d, s, n) __builtin_memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) __builtin_memmove((d), (s), (n))
// Gives a boolean for full equality, while RtlCompareMemory below gives a count of matching bytes.
#define RtlEqualMemory(a, b, n) (__builtin_memcmp((a), (b), (n)) == 0)
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n);
void RtlInitUnicodeString(PUNICODE_STRING s, PCWSTR text);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR src);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING src);
void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING src);
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
ULONG DbgPrint(PCSTR format, ...);
// The argument list is passed with its own parentheses, so calls need two pairs:
// KdPrint(("x=%d\n", x)).
#define KdPrint(x) DbgPrint x

// ---- Spin locks ----
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Raises to DISPATCH_LEVEL and returns the previous IRQL, which KeReleaseSpinLock needs; the
// AtDpcLevel pair is for callers already at DISPATCH_LEVEL and changes no IRQL.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
// Stores the previous IRQL through oldIrql, for the matching KeReleaseSpinLock.
#define KeAcquireSpinLock(lock, oldIrql) (*(oldIrql) = KeAcquireSpinLockRaiseToDpc(lock))

// ---- Dispatcher objects (x64 sizes; the host keeps its state inside them) ----
typedef struct _DISPATCHER_HEADER {
  // Two LONGs and a 16-byte list head make 24 bytes, the size of KEVENT.
  LONG Type;
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;
// A semaphore adds a LONG (28, padded to 32); a mutex adds 16 + 8 + 1 + 1 bytes (50, padded to
// 56), as asserted below.
typedef struct _KEVENT { DISPATCHER_HEADER Header; } KEVENT, *PKEVENT, *PRKEVENT;
typedef struct _KSEMAPHORE { DISPATCHER_HEADER Header; LONG Limit; } KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;
typedef struct _KMUTANT {
  DISPATCHER_HEADER Header;
  LIST_ENTRY MutantListEntry;
  struct _KTHREAD* OwnerThread;
  BOOLEAN Abandoned;
  UCHAR ApcDisable;
} KMUTANT, KMUTEX, *PKMUTANT, *PKMUTEX, *PRKMUTEX;
static_assert(sizeof(KEVENT) == 24 && sizeof(KSEMAPHORE) == 32 && sizeof(KMUTEX) == 56, "x64 sizes");

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, Suspended = 5, UserRequest = 6 } KWAIT_REASON;
typedef CHAR KPROCESSOR_MODE;
enum { KernelMode = 0, UserMode = 1 };
typedef LONG KPRIORITY;
#define EVENT_INCREMENT 1
#define IO_NO_INCREMENT 0
#define SEMAPHORE_INCREMENT 1
#define LOW_REALTIME_PRIORITY 16

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);
void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);
// Timeout: null waits forever; negative is relative, in 100 ns units.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
// Interval uses the same convention as the timeout above, so -10000 pauses for one millisecond.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// ---- Time ----
void KeQuerySystemTime(PLARGE_INTEGER time);        // 100 ns units since 1601
ULONGLONG KeQueryInterruptTime(void);               // 100 ns units since boot
// Returns the counter and, when frequency is not null, stores its ticks per second there.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
void KeQueryTickCount(PLARGE_INTEGER ticks);
ULONG KeQueryTimeIncrement(void);

// ---- Threads ----
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PRKTHREAD;
typedef struct _OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;
typedef struct _CLIENT_ID { HANDLE UniqueProcess; HANDLE UniqueThread; } CLIENT_ID, *PCLIENT_ID;
typedef void (*PKSTART_ROUTINE)(PVOID context);
#define THREAD_ALL_ACCESS 0x001FFFFF
// On success *thread receives a handle; start runs with context on the new thread.
NTSTATUS PsCreateSystemThread(PHANDLE thread, ULONG access, POBJECT_ATTRIBUTES attributes, HANDLE process,
                              PCLIENT_ID clientId, PKSTART_ROUTINE start, PVOID context);
NTSTATUS PsTerminateSystemThread(NTSTATUS status);
PKTHREAD KeGetCurrentThread(void);
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
// Closing a thread handle does not end the thread; a reference taken first through
// ObReferenceObjectByHandle keeps the object usable for a wait.
NTSTATUS ZwClose(HANDLE handle);

// ---- Object references ----
// A thread handle gives the thread object, a dispatcher object that is signalled once the
// thread has ended; it stays valid while referenced.
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _OBJECT_HANDLE_INFORMATION* POBJECT_HANDLE_INFORMATION;
// Usual order: reference the thread handle, ZwClose it, wait on the object, then
// ObDereferenceObject; each successful reference needs exactly one dereference.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
LONG_PTR ObfDereferenceObject(PVOID object);
#define ObDereferenceObject ObfDereferenceObject

// ---- Interlocked ----
LONG InterlockedIncrement(LONG volatile* p);
// Increment and Decrement return the new value; Exchange, ExchangeAdd, CompareExchange, Or and And
// return the old one. CompareExchange(p, 5, 0) with *p == 0 stores 5 and returns 0, and if *p
// holds anything else it returns that and writes nothing. The BitTest forms return the bit's
// previous state.
LONG InterlockedDecrement(LONG volatile* p);
LONG InterlockedExchange(LONG volatile* p, LONG value);
LONG InterlockedExchangeAdd(LONG volatile* p, LONG value);
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);
LONG InterlockedOr(LONG volatile* p, LONG value);
LONG InterlockedAnd(LONG volatile* p, LONG value);
BOOLEAN InterlockedBitTestAndSet(LONG volatile* p, LONG bit);
BOOLEAN InterlockedBitTestAndReset(LONG volatile* p, LONG bit);
PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand);
