// Command line of the capture tool.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "apps/capture/property_client.h"

namespace capture {

// Frames captured for --out when --frames is not given: as many as `make demo` writes, enough
// to see the picture settle after the first grey ones.
constexpr int kFramesWithOut = 10;

struct Options {
  std::string sensor = "OV7660";  // a camera of the common kind-4 bridge with an OV7660
  int bridgeKind = 4;
  // Without --frames: none, or kFramesWithOut when --out asks for pictures.
  int frames = 0;
  bool framesDefaulted = false;  // frames was taken from the default with --out
  std::string outDir;
  int width = 640, height = 480;  // --format WxH
  int every = 1;                  // write every n-th frame
  std::string scene;              // PNG or PPM; empty: the built-in test pattern
  // The host folder that is the driver's drive C: (stills, frame files); empty: outDir, and
  // without one the drive stays in memory.
  std::string filesDir;
  // DefaultSettings values replaced for this run (--default NAME=VALUE), in the order given.
  std::vector<std::pair<std::string, ULONG>> defaults;
  bool help = false;
  // --list-properties, --get and --set in the order given; run before the stream opens, or
  // while it runs, before the frame numbered `propertiesAtFrame` is read.
  std::vector<PropertyAction> properties;
  int propertiesAtFrame = -1;
};

// Parses argv; false with a message in *error for a bad or unknown flag.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);
// The folder that is drive C: for the run (filesDir, else outDir); empty for none.
std::string FilesFolder(const Options& options);
std::string Usage(const char* program);
// Why the driver offers no size for an "ImageFormatControl" value, naming the bits that do it;
// empty when it offers one.
std::string WhyNoSize(ULONG imageFormatControl);

}  // namespace capture
