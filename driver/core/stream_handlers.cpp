// Stream information, open, close, data format and data intersection.
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/property_tables.h"
#include "core/request_worker.h"
#include "core/settings.h"
#include "core/stream_formats.h"

namespace {

// Reported in the stream information; OnOpenStream refuses a second open while openCount is at
// this limit.
constexpr ULONG kPossibleInstances = 1;

const GUID kTopologyCategories[2] = {{STATIC_KSCATEGORY_VIDEO}, {STATIC_KSCATEGORY_CAPTURE}};
// The topology lists only the video and capture categories, with no nodes or connections.
const KSTOPOLOGY kTopology = {2, kTopologyCategories, 0, nullptr, 0, nullptr, nullptr, 0};
// The same GUID serves as both the pin's category and its name.
GUID gPinName = {STATIC_PINNAME_VIDEO_CAPTURE};
KSPIN_MEDIUM gStandardMedium = {{{{STATIC_KSMEDIUMSETID_Standard}, 0, 0}}};

// Zeroing first leaves every field not set below at null or zero.
void FillStreamDescriptor(HW_STREAM_DESCRIPTOR* descriptor) {
  RtlZeroMemory(descriptor, sizeof(*descriptor));
  HW_STREAM_HEADER& header = descriptor->StreamHeader;
  header.NumberOfStreams = kStreamCount;
  header.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
  header.NumDevPropArrayEntries = kDevicePropertySetCount;
  header.DevicePropertiesArray = DevicePropertySets();
  header.Topology = const_cast<PKSTOPOLOGY>(&kTopology);
  // One stream: the descriptor's information member (an array of one in some headers).
  HW_STREAM_INFORMATION& info = *reinterpret_cast<HW_STREAM_INFORMATION*>(&descriptor->StreamInfo);
  info.NumberOfPossibleInstances = kPossibleInstances;
  info.DataFlow = KSPIN_DATAFLOW_OUT;
  info.DataAccessible = TRUE;
  info.NumberOfFormatArrayEntries = StreamFormatCount();
  // This is the module-wide array itself, not a copy: a later BuildFormatArray changes the entries
  // it points at, while the count stays as read here.
  info.StreamFormatsArray = StreamFormatArray();
  info.Category = &gPinName;
  info.Name = &gPinName;
  info.NumStreamPropArrayEntries = kStreamPropertySetCount;
  info.StreamPropertiesArray = StreamPropertySets();
  info.MediumsCount = 1;
  info.Mediums = &gStandardMedium;
  info.BridgeStream = FALSE;
}

}  // namespace

// This is the size OnGetStreamInfo requires of the request's buffer.
ULONG StreamDescriptorSize() { return sizeof(HW_STREAM_DESCRIPTOR); }

NTSTATUS RequestWorker::OnGetStreamInfo() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  // Without a current SRB, a failure is returned and no request is completed.
  if (!srb) return STATUS_UNSUCCESSFUL;
  // A missing device extension gives STATUS_UNSUCCESSFUL; a buffer shorter than the descriptor
  // gives STATUS_INSUFFICIENT_RESOURCES.
  if (!srb->HwDeviceExtension || srb->NumberOfBytesToTransfer < sizeof(HW_STREAM_DESCRIPTOR))
    return CompleteDeviceRequest(srb->HwDeviceExtension ? STATUS_INSUFFICIENT_RESOURCES : STATUS_UNSUCCESSFUL);
  FillStreamDescriptor(srb->CommandData.StreamBuffer);
  return CompleteDeviceRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnOpenStream() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  PHW_STREAM_OBJECT stream = srb->StreamObject;
  if (!srb->HwDeviceExtension || !stream) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  // Only stream 0 can be opened, and only once at a time.
  if (stream->StreamNumber != 0 || openCount >= kPossibleInstances) return CompleteDeviceRequest(STATUS_INVALID_PARAMETER);
  const PKSDATAFORMAT format = srb->CommandData.OpenFormat;
  ULONG entry = 0, copyBytes = 0;
  // A format that is not advertised is refused: the stream would deliver only empty frames.
  if (!format || !NT_SUCCESS(MatchOpenFormat(format, format->FormatSize, &entry, &copyBytes)))
    return CompleteDeviceRequest(STATUS_INVALID_PARAMETER);
  // A held format other than the default is refused before allocating, so the copy already held is
  // never replaced.
  if (streamFormat[0] && streamFormat[0] != &defaultFormat) return CompleteDeviceRequest(STATUS_INVALID_PARAMETER);
  // copyBytes is 48 + biSize, already bounded by the format's FormatSize in MatchOpenFormat. The
  // copy is freed in OnCloseStream.
  auto* copy = static_cast<PKS_VIDEOINFOHEADER>(AllocatePool(copyBytes));
  if (!copy) return CompleteDeviceRequest(STATUS_INSUFFICIENT_RESOURCES);
  RtlCopyMemory(copy, format + 1, copyBytes);
  // The frame interval paces the reads: it is held to the range the format advertises, so that
  // no application can make the worker sleep longer (0 and below keep their default meaning).
  const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(StreamFormatArray()[entry]);
  // Example with the 640 x 480 record (333333 to 666666): a request of 1000000 becomes 666666,
  // 100000 becomes 333333, and 0 stays 0.
  if (copy->AvgTimePerFrame > range->ConfigCaps.MaxFrameInterval) copy->AvgTimePerFrame = range->ConfigCaps.MaxFrameInterval;
  if (copy->AvgTimePerFrame > 0 && copy->AvgTimePerFrame < range->ConfigCaps.MinFrameInterval)
    copy->AvgTimePerFrame = range->ConfigCaps.MinFrameInterval;
  streamFormat[0] = copy;
  // Data and control packets both go to the same handler.
  stream->ReceiveDataPacket = ReceivePacket;
  stream->ReceiveControlPacket = ReceivePacket;
  stream->Dma = FALSE;
  stream->Pio = TRUE;
  stream->StreamHeaderMediaSpecific = sizeof(KS_FRAME_INFO);
  stream->StreamHeaderWorkspace = 0;
  stream->HwClockObject.HwClockFunction = nullptr;
  stream->HwClockObject.ClockSupportFlags = 0;
  // Counted only after every check has passed, so a failed open leaves openCount unchanged.
  ++openCount;
  return CompleteDeviceRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnCloseStream() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  if (!srb->HwDeviceExtension) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  if (!srb->StreamObject || srb->StreamObject->StreamNumber != 0 || openCount < 1)
    return CompleteDeviceRequest(STATUS_INVALID_PARAMETER);
  // The default format is not pool memory, so only an allocated copy is freed.
  if (streamFormat[0] != &defaultFormat) FreePool(streamFormat[0]);
  streamFormat[0] = nullptr;
  --openCount;
  masterClock = nullptr;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (initialised && context->device) TransferUserSettings(context->device->settings, context->device->settingsPath, false);
  return CompleteDeviceRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnSetDataFormat() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  // Format changes on an open stream are refused.
  const bool idle = srb->HwDeviceExtension && srb->StreamObject && srb->StreamObject->StreamNumber == 0 &&
                    openCount == 0 && !streamFormat[0];
  // Succeeds only while no stream is open and no format is held. It completes as a stream request,
  // unlike the other handlers here.
  return CompleteStreamRequest(idle ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
}

NTSTATUS RequestWorker::OnGetDataIntersection() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  // Intersection is refused until the device is initialised.
  if (!srb->HwDeviceExtension || !initialised) return CompleteDeviceRequest(STATUS_UNSUCCESSFUL);
  PSTREAM_DATA_INTERSECT_INFO info = srb->CommandData.IntersectInfo;
  // A missing info block or any stream other than 0 gets STATUS_NOT_IMPLEMENTED.
  if (!info || info->StreamNumber != 0) return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED);
  ULONG written = 0;
  const NTSTATUS status = IntersectDataRange(info->DataRange, info->DataFormatBuffer, info->SizeOfDataFormatBuffer, &written);
  // Set on every outcome; IntersectDataRange stores 0 in written on each failure.
  srb->ActualBytesTransferred = written;
  return CompleteDeviceRequest(status);
}
