// The device's reusable USB reads and the constants of video streaming over them.
#pragma once
#include "core/usb_transport.h"
#include "os/os.h"

class CameraDevice;

// One reusable USB read: its IRP and URB, allocated once at device start, the owning device and
// the data buffer. The transfer is the completion routine's context.
struct UsbTransfer {
  PIRP irp;
  PURB urb;
  CameraDevice* device;
  PUCHAR buffer;
};

// Device-thread flags set by the completion routines.
constexpr LONG kDeviceFlagFrameCompleted = 0x01;
constexpr LONG kDeviceFlagRestartTransfers = 0x08;
constexpr LONG kDeviceFlagRestartTransfersBit = 3;

constexpr ULONG kVideoTransferCount = 2;   // video reads in flight while a stream runs
constexpr ULONG kIsochPacketCount = 24;
constexpr ULONG kIsochUrbSize = 440;
constexpr ULONG kIsochBufferSize = UsbTransport::kMaxIsoTransferBytes;  // 24640
constexpr ULONG kBulkUrbSize = 128;
constexpr ULONG kBulkBufferSize = 1056;
constexpr ULONG kBulkReadLength = 1024;
constexpr ULONG kInterruptBufferSize = 8;

// Pipes of interface 0.
constexpr ULONG kIsochPipe = 0;
constexpr ULONG kBulkPipe = 1;
constexpr ULONG kInterruptPipe = 2;

constexpr LONG kToleratedErrors = 4;    // consecutive errors a transfer survives
constexpr LONG kRestartErrors = 6;      // consecutive errors that request a transfer restart
constexpr LONG kEpisodesBeforeBulk = 2; // more isochronous error episodes than this: bulk from then on

constexpr ULONG kStreamStopped = 0;
constexpr ULONG kStreamPaused = 2;
constexpr ULONG kStreamRunning = 3;

// Completion routines of the video reads; the context is the UsbTransfer. Both keep the IRP
// for reuse (STATUS_MORE_PROCESSING_REQUIRED).
NTSTATUS IsochCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
NTSTATUS BulkCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Completion routine of the snapshot button's interrupt read; keeps the IRP for reuse.
NTSTATUS InterruptCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
