/*
 * Turns the capture tool's argv into an Options value and builds its help text. Picture sizes are
 * checked against the driver's own RGB24 format records. WhyNoSize explains, from the same
 * records, why an ImageFormatControl value offers no size. Flags are read left to right: later
 * scalar flags replace earlier ones, while --get, --set and --list-properties append actions in
 * order. Cross-flag rules run after the whole command line is read: the default frame count for
 * --out, and the range of --properties-at-frame.
 */
#include "apps/capture/capture_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/stream_formats.h"
#include "sim/camera/camera_models.h"

namespace capture {

namespace {

// Accepts only a complete base-10 number inside [low, high]. For example, "12a" fails because end
// stops at 'a'. The empty check is needed because strtol on "" returns 0 with end already at the
// terminator.
bool ParseInt(const std::string& text, int low, int high, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0 || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

// The RGB24 picture sizes of the driver's format records that it can ever advertise, each
// once, in record order.
std::vector<std::pair<LONG, LONG>> RecordSizes() {
  std::vector<std::pair<LONG, LONG>> sizes;
  // Record indices below kFirstOfferedRecord are skipped. A size shared by several records is kept
  // once, at its first record.
  for (ULONG i = kFirstOfferedRecord; i < kRgb24RecordCount; ++i) {
    const KS_BITMAPINFOHEADER& bmi = FormatRecord(i)->VideoInfoHeader.bmiHeader;
    const std::pair<LONG, LONG> size(bmi.biWidth, bmi.biHeight);
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  return sizes;
}

std::string SizeText(const std::pair<LONG, LONG>& size) {
  return std::to_string(size.first) + "x" + std::to_string(size.second);
}

bool IsPictureSize(int width, int height) {
  const auto sizes = RecordSizes();
  return std::find(sizes.begin(), sizes.end(), std::pair<LONG, LONG>(width, height)) != sizes.end();
}

// Area is computed in LONGLONG so the product of two LONG sides cannot overflow. Among sizes with
// the same area, max_element keeps the first. This assumes RecordSizes is not empty.
std::string LargestSize() {
  const auto sizes = RecordSizes();
  return SizeText(*std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
    return LONGLONG(a.first) * a.second < LONGLONG(b.first) * b.second;
  }));
}

std::string PictureSizes() {
  std::string text;
  for (const auto& size : RecordSizes()) text += (text.empty() ? "" : ", ") + SizeText(size);
  return text;
}

}  // namespace

// Checks in order: first that the default record field (bits 0 to 8) names a record that exists,
// then that at least one enable bit is set. An empty string means both checks pass. snprintf cuts
// a message to the 400-byte buffer.
std::string WhyNoSize(ULONG imageFormatControl) {
  char text[400];
  const ULONG defaultRecord = imageFormatControl & 0x1FF;
  if (defaultRecord >= kRgb24RecordCount) {
    std::snprintf(text, sizeof text,
                  "ImageFormatControl 0x%X offers no size: its bits 0 to 8 hold the default size's record, %u to %u, "
                  "and read %u%s; 0x1ffe05, for one, offers every size with 640x480 first",
                  static_cast<unsigned>(imageFormatControl), static_cast<unsigned>(kFirstOfferedRecord),
                  static_cast<unsigned>(kRgb24RecordCount - 1), static_cast<unsigned>(defaultRecord),
                  imageFormatControl & 0x100 ? "; bit 8 (0x100) is one of them, so leave it clear (it would also "
                                               "enable 88x72, which the driver never offers)"
                                             : "");
    return text;
  }
  // The enable mask has one bit per offered record, starting at bit 8 + kFirstOfferedRecord. For
  // example, with a first record of 1 and 4 records, the mask is (1 << 3) - 1 = 7, shifted to bit
  // 9, giving 0xE00.
  const ULONG enables = ((1u << (kRgb24RecordCount - kFirstOfferedRecord)) - 1) << (8 + kFirstOfferedRecord);
  if ((imageFormatControl & enables) != 0) return "";
  const auto sizes = RecordSizes();
  // The message's range is the first and last distinct size in record order, not the smallest and
  // largest.
  std::snprintf(text, sizeof text,
                "ImageFormatControl 0x%X enables no size: bits %u to %u enable %s to %s; 0x1ffe05, for one, "
                "offers every size with 640x480 first",
                static_cast<unsigned>(imageFormatControl), static_cast<unsigned>(8 + kFirstOfferedRecord),
                static_cast<unsigned>(8 + kRgb24RecordCount - 1), SizeText(sizes.front()).c_str(),
                SizeText(sizes.back()).c_str());
  return text;
}

// The sensor names are listed from sim::kSensorModels in table order, so the help text follows
// that table.
std::string Usage(const char* program) {
  std::string sensors;
  for (size_t i = 0; i < sim::kSensorModelCount; ++i) {
    if (i) sensors += ", ";
    sensors += sim::kSensorModels[i].name;
  }
  return std::string("usage: ") + program +
         " [--sensor NAME] [--bridge-kind N] [--frames N] [--out DIR] [--format WxH] [--every N]"
         " [--scene FILE]\n"
         "       [--files DIR] [--default NAME=VALUE]\n"
         "       [--list-properties] [--get SET.ITEM] [--set SET.ITEM=VALUE] [--properties-at-frame N]\n"
         "  --sensor NAME      image sensor of the simulated camera (default OV7660): " + sensors + "\n"
         "  --bridge-kind N    bridge kind 0 to 5 (default 4)\n"
         "  --frames N         frames to capture (default 0, and " + std::to_string(kFramesWithOut) + " with --out)\n"
         "  --out DIR          directory for the captured frames (PNG files)\n"
         "  --format WxH       output size of an advertised RGB24 format (default 640x480)\n"
         "  --every N          write every n-th frame (default 1)\n"
         "  --scene FILE       PNG or PPM picture the camera looks at (default a test pattern)\n"
         "  --files DIR        folder that is the driver's drive C: (default the --out directory): stills\n"
         "                     are written there (and as PNG beside them), frame files C:\\NAME.bmp read from it\n"
         "  --default NAME=V   replace a DefaultSettings value for this run, e.g. ImageFormatControl=0x1ffe05\n"
         "                     (every format record, up to 2304x1728)\n"
         "  --list-properties  print every property set and item with its access, value and range\n"
         "  --get SET.ITEM     read a property item, e.g. procamp.brightness or usersettings.35\n"
         "  --set SET.ITEM=V   write a property item; registeraccess items take ADDRESS[,VALUE[,WIDTH[,DEVICE]]],\n"
         "                     motorcontrol.command three bytes C0,C1,C2, usersettings.framefile a path\n"
         "  --properties-at-frame N  send the property requests while streaming, before frame N is read\n";
}

// Returns false at the first bad flag, leaving *options partly filled in. --help only sets a flag,
// and parsing goes on after it.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  bool framesGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      options->help = true;
      continue;
    }
    if (flag == "--list-properties") {
      // --list-properties adds a default-constructed PropertyAction, keeping its place among the
      // --get and --set actions.
      options->properties.push_back(PropertyAction{});
      continue;
    }
    if (flag != "--sensor" && flag != "--bridge-kind" && flag != "--frames" && flag != "--out" && flag != "--format" &&
        flag != "--every" && flag != "--scene" && flag != "--get" && flag != "--set" &&
        flag != "--properties-at-frame" && flag != "--files" && flag != "--default") {
      *error = "unknown option '" + flag + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *error = "option '" + flag + "' needs a value";
      return false;
    }
    // The value is whatever argument comes next, even one that starts with "--".
    const std::string value = argv[++i];
    if (flag == "--sensor") {
      const sim::SensorModel* model = sim::FindSensorModel(value);
      if (!model) {
        *error = "unknown sensor '" + value + "'";
        return false;
      }
      // Stores the model's own spelling of the name, not the text the user typed.
      options->sensor = model->name;
    } else if (flag == "--bridge-kind") {
      if (!ParseInt(value, 0, 5, &options->bridgeKind)) {
        *error = "bridge kind must be a number from 0 to 5, not '" + value + "'";
        return false;
      }
    } else if (flag == "--frames") {
      if (!ParseInt(value, 0, 1000000, &options->frames)) {
        *error = "frame count must be a number from 0 to 1000000, not '" + value + "'";
        return false;
      }
      framesGiven = true;
    } else if (flag == "--format") {
      // The text is split at its first 'x'. For example, "640x480" gives 640 and 480, while "640x"
      // fails because the height text is empty.
      const size_t x = value.find('x');
      if (x == std::string::npos || !ParseInt(value.substr(0, x), 1, 1000000, &options->width) ||
          !ParseInt(value.substr(x + 1), 1, 1000000, &options->height)) {
        *error = "format must be WIDTHxHEIGHT (such as 640x480), not '" + value + "'";
        return false;
      }
      // Only sizes from the driver's records pass. Whether the driver actually advertises the size
      // at run time depends on ImageFormatControl, and CaptureFrames checks that later.
      if (!IsPictureSize(options->width, options->height)) {
        *error = "--format " + value + ": the driver has no picture of that size; its largest is " + LargestSize() +
                 ", and its sizes are " + PictureSizes();
        return false;
      }
    } else if (flag == "--every") {
      if (!ParseInt(value, 1, 1000000, &options->every)) {
        *error = "--every needs a number from 1 to 1000000, not '" + value + "'";
        return false;
      }
    } else if (flag == "--get" || flag == "--set") {
      PropertyAction action;
      if (!ParsePropertyAction(flag == "--get" ? PropertyAction::kGet : PropertyAction::kSet, value, &action, error))
        return false;
      options->properties.push_back(action);
    } else if (flag == "--properties-at-frame") {
      if (!ParseInt(value, 0, 1000000, &options->propertiesAtFrame)) {
        *error = "--properties-at-frame needs a number from 0 to 1000000, not '" + value + "'";
        return false;
      }
    } else if (flag == "--files") {
      if (value.empty()) {
        *error = "--files needs a folder";
        return false;
      }
      options->filesDir = value;
    } else if (flag == "--default") {
      // strtoull with base 0 also takes 0x hex and leading-0 octal, as in
      // ImageFormatControl=0x1ffe05.
      const size_t equals = value.find('=');
      char* end = nullptr;
      errno = 0;
      const unsigned long long number =
          equals == std::string::npos ? 0 : std::strtoull(value.c_str() + equals + 1, &end, 0);
      // Rejects a missing name, a missing value, text after the number, and range errors. A
      // leading '-' is refused explicitly, because strtoull accepts it and negates the value.
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size() || errno != 0 || *end != 0 ||
          value[equals + 1] == '-' || number > 0xFFFFFFFFull) {
        *error = "--default needs NAME=VALUE with a 32-bit unsigned value, not '" + value + "'";
        return false;
      }
      options->defaults.emplace_back(value.substr(0, equals), static_cast<ULONG>(number));
    } else if (flag == "--scene") {
      if (value.empty()) {
        *error = "scene file name must not be empty";
        return false;
      }
      options->scene = value;
    } else {
      if (value.empty()) {
        *error = "output directory must not be empty";
        return false;
      }
      options->outDir = value;
    }
  }
  // --out without --frames captures kFramesWithOut frames, and framesDefaulted records that this
  // happened.
  if (!framesGiven && !options->outDir.empty()) {
    options->frames = kFramesWithOut;
    options->framesDefaulted = true;
  }
  // The -1 default skips this check. Otherwise the frame must be one that is captured: with
  // --frames 10, the value 9 passes and 10 fails.
  if (options->propertiesAtFrame >= options->frames && options->propertiesAtFrame >= 0) {
    *error = "--properties-at-frame must name one of the frames to capture (--frames)";
    return false;
  }
  return true;
}

// An empty result means the driver's drive C: has no host folder.
std::string FilesFolder(const Options& options) {
  return options.filesDir.empty() ? options.outDir : options.filesDir;
}

}  // namespace capture
