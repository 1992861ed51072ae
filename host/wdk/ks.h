// Host stand-in for the kernel-streaming structures the driver uses, with x64 Windows layouts.
// Sections: identifiers and properties, data formats, stream headers, video (KS_*) records.
// Data ranges, property-set GUIDs and the property records of the standard sets go below
// their section when a part of the driver needs them.
#pragma once
#include "host/wdk/ntbase.h"

// Declared without a body so that PFNKSHANDLER can take an IRP pointer; nothing here reaches into
// the IRP.
struct _IRP;

// A signed 64-bit time in 100 ns units, as kernel streaming uses it, so a frame interval of 333333
// is about 30 frames a second.
typedef LONGLONG REFERENCE_TIME;

// Four 32-bit LONGs, 16 bytes in all, which fixes the offsets of KS_VIDEOINFOHEADER and
// KS_FRAME_INFO that embed it.
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT;
static_assert(sizeof(RECT) == 16, "x64 layout");

// ---- Identifiers, properties, topology ----
typedef struct {
  // The LONGLONG member gives the identifier 8-byte alignment; the struct is 16 (GUID) + 4 + 4 =
  // 24 bytes, the size asserted below.
  union {
    struct {
      GUID Set;
      ULONG Id;
      ULONG Flags;
    };
    LONGLONG Alignment;
  };
} KSIDENTIFIER, *PKSIDENTIFIER;
// Properties, methods and events share this one layout; for a property request Flags carries the
// KSPROPERTY_TYPE_* bits defined below.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;
static_assert(sizeof(KSPROPERTY) == 24, "x64 layout");

// Bits for KSIDENTIFIER.Flags that say what a property request asks for; GET and SET move the
// value, the others ask about support, relations, serialization or defaults.
#define KSPROPERTY_TYPE_GET             0x00000001
#define KSPROPERTY_TYPE_SET             0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT      0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT    0x00000200
#define KSPROPERTY_TYPE_RELATIONS       0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET    0x00000800
#define KSPROPERTY_TYPE_DEFAULTVALUES   0x00010000

// Request points at the identifier that came with the request (a KSPROPERTY, or a larger record
// that begins with one); Data points at the value buffer of the call.
typedef NTSTATUS (*PFNKSHANDLER)(struct _IRP* Irp, PKSIDENTIFIER Request, PVOID Data);

// Completed by the property tables when they are written.
typedef struct _KSPROPERTY_VALUES KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;
// These stay incomplete here, so tables can hold pointers to them but never their contents; only
// KSPROPERTY_VALUES is given a body further down.
typedef struct _KSFASTPROPERTY_ITEM KSFASTPROPERTY_ITEM, *PKSFASTPROPERTY_ITEM;
typedef struct _KSEVENT_SET KSEVENT_SET, *PKSEVENT_SET;
typedef struct _KSMETHOD_SET KSMETHOD_SET, *PKSMETHOD_SET;

// One entry per property Id in a set. The two unions hold either a handler or a plain BOOLEAN. On
// x64 each ULONG before a pointer is padded to 8, giving 4+4+8+4+4+8+8+4+4+8+8+4+4 = 72 bytes.
typedef struct {
  ULONG PropertyId;
  union {
    PFNKSHANDLER GetPropertyHandler;
    BOOLEAN GetSupported;
  };
  ULONG MinProperty;
  ULONG MinData;
  union {
    PFNKSHANDLER SetPropertyHandler;
    BOOLEAN SetSupported;
  };
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  PFNKSHANDLER SupportHandler;
  ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;
static_assert(sizeof(KSPROPERTY_ITEM) == 72, "x64 layout");

// PropertiesCount entries start at PropertyItem and FastIoCount entries start at FastIoTable; the
// padding after each ULONG makes 8+8+8+8+8 = 40 bytes.
typedef struct {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const KSFASTPROPERTY_ITEM* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;
static_assert(sizeof(KSPROPERTY_SET) == 40, "x64 layout");

// One edge of the filter graph: an output of node FromNode, pin FromNodePin, feeding node ToNode,
// pin ToNodePin.
typedef struct {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

// Each Count field gives the length of the array in the pointer that follows it; padding after
// every ULONG makes 64 bytes.
typedef struct {
  ULONG CategoriesCount;
  const GUID* Categories;
  ULONG TopologyNodesCount;
  const GUID* TopologyNodes;
  ULONG TopologyConnectionsCount;
  const KSTOPOLOGY_CONNECTION* TopologyConnections;
  const GUID* TopologyNodesNames;
  ULONG Reserved;
} KSTOPOLOGY, *PKSTOPOLOGY;
static_assert(sizeof(KSTOPOLOGY) == 64, "x64 layout");

// The explicit LONG base type keeps the enum at 4 bytes, so records that hold it keep their x64
// layout.
typedef enum : LONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 } KSPIN_DATAFLOW, *PKSPIN_DATAFLOW;

// The state values are fixed numbers (0 to 3) and are never bit flags.
typedef enum : LONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 } KSSTATE, *PKSSTATE;

// ---- Data formats ----
typedef union {
  // 16 bytes of ULONGs plus three GUIDs make 64 bytes. Ranges use the same header; a video range
  // puts it first in KS_DATARANGE_VIDEO and sets FormatSize to the whole record, 296.
  struct {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
  };
  // Forces 8-byte alignment, so a format can be followed directly by 64-bit fields.
  LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;
static_assert(sizeof(KSDATAFORMAT) == 64, "x64 layout");

// ---- Stream headers ----
typedef struct {
  // Time is scaled by Numerator/Denominator; with 1/1 it is already in 100 ns units.
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
} KSTIME, *PKSTIME;

// PresentationTime begins at 8, Duration at 24, FrameExtent at 32 and DataUsed at 36 (asserted),
// and Data at 40, for 56 bytes in all.
typedef struct {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  // FrameExtent is the size of the buffer at Data, and DataUsed is how much of it holds valid
  // bytes.
  ULONG FrameExtent;
  ULONG DataUsed;
  PVOID Data;
  ULONG OptionsFlags;
  ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;
static_assert(sizeof(KSSTREAM_HEADER) == 56 && offsetof(KSSTREAM_HEADER, DataUsed) == 36, "x64 layout");

// Bits ORed into OptionsFlags; TIMEVALID and DURATIONVALID say whether PresentationTime and
// Duration may be read.
#define KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT        0x00000001
#define KSSTREAM_HEADER_OPTIONSF_PREROLL            0x00000002
#define KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY  0x00000004
#define KSSTREAM_HEADER_OPTIONSF_TYPECHANGED        0x00000008
#define KSSTREAM_HEADER_OPTIONSF_TIMEVALID          0x00000010
#define KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY  0x00000040
#define KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE       0x00000080
#define KSSTREAM_HEADER_OPTIONSF_DURATIONVALID      0x00000100
#define KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM        0x00000200

// ---- Video records ----
typedef struct tagKS_BITMAPINFOHEADER {
  // Eleven fields of 2 or 4 bytes with no padding, 40 bytes in all.
  DWORD biSize;
  LONG biWidth;
  // For uncompressed RGB a positive height means bottom-up rows and a negative one top-down rows.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} KS_BITMAPINFOHEADER, *PKS_BITMAPINFOHEADER;
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40, "x64 layout");

// The biCompression value for uncompressed pixels.
#define KS_BI_RGB 0

// Two RECTs (32 bytes) and two DWORDs put AvgTimePerFrame at 40 and bmiHeader at 48 (asserted),
// for 88 bytes in all.
typedef struct tagKS_VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER, *PKS_VIDEOINFOHEADER;
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88 && offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48, "x64 layout");

// Offsets are 0, 4, 8, 16, 24, 32, then the RECT at 40, the pitch union at 56, Reserved2 at 60 and
// the 64-bit union at 64, for 72 bytes.
typedef struct tagKS_FRAME_INFO {
  ULONG ExtendedHeaderSize;
  DWORD dwFrameFlags;
  LONGLONG PictureNumber;
  LONGLONG DropCount;
  HANDLE hDirectDraw;
  HANDLE hSurfaceHandle;
  RECT DirectDrawRect;
  union {
    LONG lSurfacePitch;
    ULONG Reserved1;
  };
  ULONG Reserved2;
  union {
    struct {
      ULONG Reserved3;
      ULONG Reserved4;
    };
    ULONGLONG FrameCompletionNumber;
  };
} KS_FRAME_INFO, *PKS_FRAME_INFO;
static_assert(sizeof(KS_FRAME_INFO) == 72, "x64 layout");

// The FRAME and I_FRAME flags are zero, so they can only be found by ruling out the other bits.
// The field bits (low) and the picture-type bits (0x10, 0x20) are separate groups to OR together,
// so FIELD1|P_FRAME = 0x11.
#define KS_VIDEO_FLAG_FRAME         0x0000
#define KS_VIDEO_FLAG_FIELD1        0x0001
#define KS_VIDEO_FLAG_FIELD2        0x0002
#define KS_VIDEO_FLAG_I_FRAME       0x0000
#define KS_VIDEO_FLAG_P_FRAME       0x0010
#define KS_VIDEO_FLAG_B_FRAME       0x0020

// ---- Video data ranges and the GUIDs of the capture pin ----
#define STATIC_KSDATAFORMAT_TYPE_VIDEO 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71
// Each STATIC_ macro expands to the eleven GUID fields in order, so GUID g = {STATIC_...} fills
// Data1, Data2, Data3 and the eight Data4 bytes.
#define STATIC_KSDATAFORMAT_SPECIFIER_VIDEOINFO \
  0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a
#define STATIC_KSCATEGORY_VIDEO 0x6994AD05, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
#define STATIC_KSCATEGORY_CAPTURE 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
#define STATIC_PINNAME_VIDEO_CAPTURE 0xFB6C4281, 0x0353, 0x11d1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
#define STATIC_KSMEDIUMSETID_Standard 0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00

// Two LONGs, 8 bytes.
typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE;

// GUID 16, ULONG 4, three SIZEs 24 and four ints 16 reach 60; two SIZEs and six ints reach 100; 4
// bytes of padding align the LONGLONGs at 104; those and two LONGs end at 128.
typedef struct _KS_VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // Frame intervals are in the same 100 ns units as REFERENCE_TIME; the minimum interval is the
  // fastest rate, so 333333 allows about 30 frames a second.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
} KS_VIDEO_STREAM_CONFIG_CAPS, *PKS_VIDEO_STREAM_CONFIG_CAPS;
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128, "x64 layout");

// The 64-byte range and four 4-byte fields end at 80, ConfigCaps runs to 208 and VideoInfoHeader
// to 296, both as asserted.
typedef struct tagKS_DATARANGE_VIDEO {
  KSDATARANGE DataRange;
  // BOOL is a 32-bit int here, unlike the one-byte BOOLEAN.
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  DWORD StreamDescriptionFlags;
  DWORD MemoryAllocationFlags;
  KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
  KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATARANGE_VIDEO, *PKS_DATARANGE_VIDEO;
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296 && offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) == 208,
              "x64 layout");

#define KS_VIDEOSTREAM_PREVIEW 0x0001
#define KS_VIDEOSTREAM_CAPTURE 0x0002

// ---- Property descriptions and the standard video property sets ----
#ifndef VT_I4
#define VT_I4 3
#endif

// A header that precedes Count items; Size counts the header too, so two 16-byte items give Size 8
// + 32 = 40 and Count 2.
typedef struct {
  ULONG Size;
  ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;
static_assert(sizeof(KSMULTIPLE_ITEM) == 8, "x64 layout");

// MembersFlags values are compared as whole numbers, not tested as bits: VALUES (3) equals
// RANGES|STEPPEDRANGES numerically. FLAG_DEFAULT belongs in the separate Flags field.
#define KSPROPERTY_MEMBER_RANGES        0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES        0x00000003
#define KSPROPERTY_MEMBER_FLAG_DEFAULT  0x00000001

// MembersSize is the byte size of one member and MembersCount the number of members.
typedef struct {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;

// The same 8 bytes can be read as signed or unsigned bounds, so the reader has to know which one
// the property uses.
typedef union {
  struct {
    LONG SignedMinimum;
    LONG SignedMaximum;
  };
  struct {
    ULONG UnsignedMinimum;
    ULONG UnsignedMaximum;
  };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;

// The 4-byte delta, 4 reserved bytes and 8 bytes of bounds make 16; for example, delta 1 with
// bounds 0 and 255 allows each integer in that range.
typedef struct {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16, "x64 layout");

// Members points at MembersCount entries of MembersSize bytes each; the 16-byte header plus the
// pointer make 24.
typedef struct {
  KSPROPERTY_MEMBERSHEADER MembersHeader;
  const VOID* Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;
static_assert(sizeof(KSPROPERTY_MEMBERSLIST) == 24, "x64 layout");

// The 24-byte identifier, a ULONG padded to 8 and a pointer make 40.
struct _KSPROPERTY_VALUES {
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  const KSPROPERTY_MEMBERSLIST* MembersList;
};
static_assert(sizeof(KSPROPERTY_VALUES) == 40, "x64 layout");

// Two ULONGs, the 24-byte identifier and two more ULONGs make 40 bytes with no padding.
typedef struct {
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40, "x64 layout");

#define STATIC_KSPROPTYPESETID_General 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
#define STATIC_KSPROPSETID_Connection 0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
#define STATIC_PROPSETID_VIDCAP_VIDEOPROCAMP 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
#define STATIC_PROPSETID_VIDCAP_CAMERACONTROL 0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
#define STATIC_PROPSETID_VIDCAP_VIDEOCONTROL 0x6A2E0670, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
#define STATIC_PROPSETID_VIDCAP_DROPPEDFRAMES 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56

// The Ids of the Connection set, numbered from 0 in the order written.
typedef enum {
  KSPROPERTY_CONNECTION_STATE,
  KSPROPERTY_CONNECTION_PRIORITY,
  KSPROPERTY_CONNECTION_DATAFORMAT,
  KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
} KSPROPERTY_CONNECTION;

// Bits of KSALLOCATOR_FRAMING.RequirementsFlags.
#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY    0x00000002
#define KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY 0x80000000

// POOL_TYPE has to stay 4 bytes for the six 4-byte fields to total the asserted 24.
typedef struct {
  union {
    ULONG OptionsFlags;
    ULONG RequirementsFlags;
  };
  POOL_TYPE PoolType;
  ULONG Frames;
  ULONG FrameSize;
  ULONG FileAlignment;
  ULONG Reserved;
} KSALLOCATOR_FRAMING, *PKSALLOCATOR_FRAMING;
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24, "x64 layout");

// The Ids are implicit, 0 to 7 in order, so a name inserted in the middle would shift every later
// Id.
typedef enum {
  KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
  KSPROPERTY_VIDEOPROCAMP_CONTRAST,
  KSPROPERTY_VIDEOPROCAMP_HUE,
  KSPROPERTY_VIDEOPROCAMP_SATURATION,
  KSPROPERTY_VIDEOPROCAMP_SHARPNESS,
  KSPROPERTY_VIDEOPROCAMP_GAMMA,
  KSPROPERTY_VIDEOPROCAMP_COLORENABLE,
  KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
} KSPROPERTY_VIDCAP_VIDEOPROCAMP;

typedef enum {
  KSPROPERTY_CAMERACONTROL_PAN,
  KSPROPERTY_CAMERACONTROL_TILT,
  KSPROPERTY_CAMERACONTROL_ROLL,
  KSPROPERTY_CAMERACONTROL_ZOOM,
  KSPROPERTY_CAMERACONTROL_EXPOSURE,
} KSPROPERTY_VIDCAP_CAMERACONTROL;

#define KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL 0x0002L
#define KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL 0x0002L

// The 24-byte KSPROPERTY plus three 4-byte fields is 36 bytes, rounded up to 40 by the 8-byte
// alignment of KSPROPERTY; the next record has the same layout.
typedef struct {
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
} KSPROPERTY_VIDEOPROCAMP_S, *PKSPROPERTY_VIDEOPROCAMP_S;
typedef struct {
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
} KSPROPERTY_CAMERACONTROL_S, *PKSPROPERTY_CAMERACONTROL_S;

typedef enum {
  KSPROPERTY_VIDEOCONTROL_CAPS,
  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE,
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES,
  KSPROPERTY_VIDEOCONTROL_MODE,
} KSPROPERTY_VIDCAP_VIDEOCONTROL;

// Single bits that can be ORed together into the caps and mode values below.
typedef enum {
  KS_VideoControlFlag_FlipHorizontal = 0x0001,
  KS_VideoControlFlag_FlipVertical = 0x0002,
  KS_VideoControlFlag_ExternalTriggerEnable = 0x0004,
  KS_VideoControlFlag_Trigger = 0x0008,
} KS_VideoControlFlags;

// This record and the MODE record are 24 + 4 + 4 = 32 bytes with no padding.
typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG VideoControlCaps;
} KSPROPERTY_VIDEOCONTROL_CAPS_S, *PKSPROPERTY_VIDEOCONTROL_CAPS_S;
typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG Mode;
} KSPROPERTY_VIDEOCONTROL_MODE_S, *PKSPROPERTY_VIDEOCONTROL_MODE_S;
// The two LONGLONGs start at 40 and 48, after the 8-byte SIZE, so the record is 56 bytes.
typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG RangeIndex;
  SIZE Dimensions;
  LONGLONG CurrentActualFrameRate;
  LONGLONG CurrentMaxAvailableFrameRate;
} KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, *PKSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S;
typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG RangeIndex;
  SIZE Dimensions;
} KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, *PKSPROPERTY_VIDEOCONTROL_FRAME_RATES_S;

// 24 + 8 + 8 + 4 = 44 bytes, padded to 48 by the alignment of the LONGLONGs.
typedef enum { KSPROPERTY_DROPPEDFRAMES_CURRENT } KSPROPERTY_VIDCAP_DROPPEDFRAMES;
typedef struct {
  KSPROPERTY Property;
  LONGLONG PictureNumber;
  LONGLONG DropCount;
  ULONG AverageFrameSize;
} KSPROPERTY_DROPPEDFRAMES_CURRENT_S, *PKSPROPERTY_DROPPEDFRAMES_CURRENT_S;
