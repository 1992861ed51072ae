// Decodes arbitrary footers: packing the decoded words again must give back every decoded bit
// of the footer (byte 0 bit 2 and byte 42 bit 7 are not decoded), so no bit is lost, misplaced
// or read from outside the 56 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "control/frame_statistics.h"
#include "sim/video/statistics_footer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kStatisticsFooterLength) return 0;
  UCHAR* footer = static_cast<UCHAR*>(std::malloc(kStatisticsFooterLength));
  std::memcpy(footer, data, kStatisticsFooterLength);
  FrameStatistics statistics;
  statistics.Decode(footer);

  sim::FrameMeasures measures;
  for (ULONG w = 0; w < kFrameStatisticsWords; ++w) measures.values[w] = statistics.words[w];
  const sim::Footer packed = sim::PackFooter(measures);
  footer[0] &= ~0x04;
  footer[42] &= ~0x80;
  if (std::memcmp(packed.data(), footer, kStatisticsFooterLength) != 0) {
    __builtin_printf("footer does not survive decode and pack\n");
    std::abort();
  }
  std::free(footer);
  return 0;
}
