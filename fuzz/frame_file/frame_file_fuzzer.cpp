// Arbitrary bytes as the user's frame file: the loader must refuse or accept them without
// reading outside the file, and the overlay must stay inside the picture it draws from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/registry/file_store.h"
#include "imaging/effects_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostFiles::Reset();
  HostFiles::SetFile("\\DosDevices\\C:\\frame.bmp", std::vector<uint8_t>(data, data + size));
  const FrameKey key = {0, 0, 255, 0, 0};
  if (LoadFrameFile(L"\\DosDevices\\C:\\frame.bmp", 255, 1, &key)) {
    std::vector<uint8_t> picture(176 * 144 * 3, 0x80);
    ApplyEffectRgb24(picture.data(), 176, 144, 254);
  }
  return 0;
}
