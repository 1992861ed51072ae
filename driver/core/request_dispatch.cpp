// The worker's dispatch table: index = code for the stream codes 0 to 0x10, then
// 17 + code - 0x100 for the device codes 0x100 to 0x10E.
#include "core/request_worker.h"

const RequestWorker::Handler RequestWorker::kDispatchTable[32] = {
    &RequestWorker::OnReadData,           // 0x00 SRB_READ_DATA
    &RequestWorker::OnStreamNoop,         // 0x01 SRB_WRITE_DATA
    &RequestWorker::OnGetStreamState,     // 0x02 SRB_GET_STREAM_STATE
    &RequestWorker::OnSetStreamState,     // 0x03 SRB_SET_STREAM_STATE
    &RequestWorker::OnStreamNoop,         // 0x04 SRB_SET_STREAM_PROPERTY
    &RequestWorker::OnGetStreamProperty,  // 0x05 SRB_GET_STREAM_PROPERTY
    &RequestWorker::OnMasterClock,        // 0x06 SRB_OPEN_MASTER_CLOCK
    &RequestWorker::OnMasterClock,        // 0x07 SRB_INDICATE_MASTER_CLOCK
    &RequestWorker::OnStreamNoop,         // 0x08 SRB_UNKNOWN_STREAM_COMMAND
    &RequestWorker::OnStreamNoop,         // 0x09 SRB_SET_STREAM_RATE
    &RequestWorker::OnStreamNoop,         // 0x0A SRB_PROPOSE_DATA_FORMAT
    &RequestWorker::OnCloseMasterClock,   // 0x0B SRB_CLOSE_MASTER_CLOCK
    &RequestWorker::OnStreamNoop,         // 0x0C SRB_PROPOSE_STREAM_RATE
    &RequestWorker::OnSetDataFormat,      // 0x0D SRB_SET_DATA_FORMAT
    &RequestWorker::OnGetDataFormat,      // 0x0E SRB_GET_DATA_FORMAT
    &RequestWorker::OnStreamNoop,         // 0x0F SRB_BEGIN_FLUSH
    &RequestWorker::OnStreamNoop,         // 0x10 SRB_END_FLUSH
    &RequestWorker::OnGetStreamInfo,           // 0x100 SRB_GET_STREAM_INFO
    &RequestWorker::OnOpenStream,              // 0x101 SRB_OPEN_STREAM
    &RequestWorker::OnCloseStream,             // 0x102 SRB_CLOSE_STREAM
    &RequestWorker::OnDeviceNoop,              // 0x103 SRB_OPEN_DEVICE_INSTANCE
    &RequestWorker::OnDeviceNoop,              // 0x104 SRB_CLOSE_DEVICE_INSTANCE
    &RequestWorker::OnGetDeviceProperty,       // 0x105 SRB_GET_DEVICE_PROPERTY
    &RequestWorker::OnSetDeviceProperty,       // 0x106 SRB_SET_DEVICE_PROPERTY
    &RequestWorker::OnInitializeDevice,        // 0x107 SRB_INITIALIZE_DEVICE
    &RequestWorker::OnChangePowerState,        // 0x108 SRB_CHANGE_POWER_STATE
    &RequestWorker::OnUninitializeDevice,      // 0x109 SRB_UNINITIALIZE_DEVICE (not completed here)
    &RequestWorker::OnUnknownDeviceCommand,    // 0x10A SRB_UNKNOWN_DEVICE_COMMAND
    &RequestWorker::OnDeviceNoop,              // 0x10B SRB_PAGING_OUT_DRIVER
    &RequestWorker::OnGetDataIntersection,     // 0x10C SRB_GET_DATA_INTERSECTION
    &RequestWorker::OnInitializationComplete,  // 0x10D SRB_INITIALIZATION_COMPLETE
    &RequestWorker::OnSurpriseRemoval,         // 0x10E SRB_SURPRISE_REMOVAL
};
