// An open format as a capture application passes it: a KSDATAFORMAT and a KS_VIDEOINFOHEADER.
#pragma once
#include "os/os.h"

namespace devicetest {

struct OpenFormat {
  KSDATAFORMAT format;
  KS_VIDEOINFOHEADER header;
};

inline OpenFormat OpenFormatFor(const KS_DATARANGE_VIDEO& range) {
  OpenFormat f{};
  f.format = range.DataRange;
  f.format.FormatSize = sizeof(OpenFormat);
  f.header = range.VideoInfoHeader;
  return f;
}

// The first advertised format of the size in the stream descriptor; a zeroed record when none.
inline OpenFormat AdvertisedFormat(const HW_STREAM_DESCRIPTOR& descriptor, LONG width, LONG height) {
  const HW_STREAM_INFORMATION& info = descriptor.StreamInfo[0];
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
    if (range->VideoInfoHeader.bmiHeader.biWidth == width && range->VideoInfoHeader.bmiHeader.biHeight == height)
      return OpenFormatFor(*range);
  }
  return OpenFormat{};
}

}  // namespace devicetest
