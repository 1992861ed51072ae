// Host stand-in for the USB driver interface: descriptors, URBs and the USBD helpers.
#pragma once
#include "host/wdk/ntbase.h"

#define URB_FUNCTION_SELECT_CONFIGURATION             0x0000
#define URB_FUNCTION_SELECT_INTERFACE                 0x0001
#define URB_FUNCTION_ABORT_PIPE                       0x0002
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER       0x0009
#define URB_FUNCTION_ISOCH_TRANSFER                   0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE       0x000B
#define URB_FUNCTION_VENDOR_DEVICE                    0x0017
#define URB_FUNCTION_VENDOR_INTERFACE                 0x0018
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL  0x001E
