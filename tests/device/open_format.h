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

}  // namespace devicetest
