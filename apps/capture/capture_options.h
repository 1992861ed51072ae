// Command line of the capture tool.
#pragma once
#include <string>
#include <vector>

#include "apps/capture/property_client.h"

namespace capture {

struct Options {
  std::string sensor = "OV7660";  // a camera of the common kind-4 bridge with an OV7660
  int bridgeKind = 4;
  int frames = 0;
  std::string outDir;
  int width = 640, height = 480;  // --format WxH
  int every = 1;                  // write every n-th frame
  std::string scene;              // PNG or PPM; empty: the built-in test pattern
  bool help = false;
  // --list-properties, --get and --set in the order given; run before the stream opens, or
  // while it runs, before the frame numbered `propertiesAtFrame` is read.
  std::vector<PropertyAction> properties;
  int propertiesAtFrame = -1;
};

// Parses argv; false with a message in *error for a bad or unknown flag.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);
std::string Usage(const char* program);

}  // namespace capture
