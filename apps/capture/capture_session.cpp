/*
 * Runs one capture on a rig whose device is already initialized. It opens the stream in the
 * requested advertised format, sets the stream to run, and issues one read request per frame. Each
 * picture can be saved as a PNG, and the reason for each empty read is counted. Before the loop it
 * records which frame PNGs and which still the folders already hold. Afterwards it stops and
 * closes the stream, prints the camera state, the rates and a summary, and converts a still that
 * was rewritten during the run. Frame timing is measured on the host kernel's virtual clock, in
 * 100 ns units, and on the wall clock.
 */
#include "apps/capture/capture_session.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/capture/console.h"
#include "apps/capture/png_file.h"
#include "control/image_controller.h"
#include "core/camera_device.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/file_store.h"
#include "host/registry/registry_store.h"
#include "imaging/frame_processor.h"

namespace capture {

namespace {

// The format block handed to OpenStream: a KSDATAFORMAT immediately followed by the video info
// header. FormatSize is set to cover both parts.
struct OpenFormat {
  KSDATAFORMAT format;
  KS_VIDEOINFOHEADER header;
};

// Returns the first entry with the exact size. Every format entry is read as a KS_DATARANGE_VIDEO.
const KS_DATARANGE_VIDEO* FindRange(const HW_STREAM_INFORMATION& info, int width, int height) {
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
    if (range->VideoInfoHeader.bmiHeader.biWidth == width && range->VideoInfoHeader.bmiHeader.biHeight == height)
      return range;
  }
  return nullptr;
}

// A delivered RGB24 frame (B, G, R, bottom row first) as R, G, B rows top first.
std::vector<uint8_t> ToRgbTopDown(const uint8_t* bgr, int width, int height) {
  // Rows are taken as tightly packed, width * 3 bytes with no padding. For example, with height 2,
  // output row 0 comes from input row 1.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bgr + static_cast<size_t>(height - 1 - y) * width * 3;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return rgb;
}

std::string AdvertisedSizes(const HW_STREAM_INFORMATION& info) {
  std::string text;
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const auto& bmi = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i])->VideoInfoHeader.bmiHeader;
    text += (i ? ", " : "") + std::to_string(bmi.biWidth) + "x" + std::to_string(bmi.biHeight);
  }
  return text;
}

// Why reads came back empty, told apart by what the driver did during the read.
struct EmptyReads {
  int exposureStep = 0;  // the table-controlled sensor drops frames after an exposure step
  int settling = 0;      // a sensor that settles after the start
  int undecoded = 0;     // the frame was oversized or did not decode
  int noFrame = 0;       // no frame came in time
  int held = 0;          // output held while an exposure change settled

  std::string Text() const {
    std::string text;
    const auto add = [&](int n, const char* why) {
      if (n) text += (text.empty() ? ": " : ", ") + std::to_string(n) + " " + why;
    };
    add(exposureStep, "dropped after an exposure step");
    add(settling, "dropped while the sensor settles");
    add(undecoded, "oversized or not decoded");
    add(noFrame, "no frame in time");
    add(held, "held while an exposure change settled");
    return text;
  }
};

// Driver counters and the virtual clock, sampled just before and just after a read so that
// Classify can see what changed during it.
struct DriverMarks {
  LONG holdOff = 0;
  ULONG skipped = 0, decodeErrors = 0;
  LONGLONG time = 0;
};

// With no device, only the time is filled in, so Classify can still fall back to the time test.
DriverMarks Marks(CameraDevice* device) {
  DriverMarks m;
  m.time = host::kernel::Now();
  if (!device) return m;
  m.holdOff = device->po1030HoldOff;
  if (device->frameProcessor) {
    const DefectControl* counters = device->frameProcessor->GetDefectControl();
    m.skipped = counters->skippedFrames;
    m.decodeErrors = counters->decodeErrors;
  }
  return m;
}

// The first matching cause wins: an exposure hold-off change, then the settling window, then new
// skipped frames or decode errors, then a wait longer than ten frame times. For example, at 333333
// ticks per frame that limit is 3333330 ticks, or 0.33 s. Anything else counts as held.
void Classify(CameraDevice* device, const DriverMarks& before, const DriverMarks& after, LONGLONG frameTime,
              EmptyReads* empty) {
  if (device && after.holdOff != before.holdOff) {
    ++empty->exposureStep;
  } else if (device && device->sensorId == 11 && device->frameCounter <= 31) {
    ++empty->settling;
  } else if (after.skipped != before.skipped || after.decodeErrors != before.decodeErrors) {
    ++empty->undecoded;
  } else if (after.time - before.time > 10 * frameTime) {
    ++empty->noFrame;
  } else {
    ++empty->held;
  }
}

// The still the driver wrote during the run, as a PNG beside it; its header gives the layout.
void ReportStill(CameraDevice* device, const std::string& folder, const std::filesystem::file_time_type& before) {
  if (!device) return;
  // The still's file name is read from the device's settings key. An empty name means no still is
  // configured.
  const std::string name = HostRegistry::GetString(HostRegistry::Narrow(HostRegistry::FromWide(device->settingsPath)),
                                                   "SnapShotFileName")
                               .value_or("");
  if (name.empty()) return;
  if (folder.empty()) {
    if (HostFiles::GetFile("\\DosDevices\\C:\\" + name))
      Say("still: written to drive C: in memory only (--out or --files DIR keeps it)\n");
    return;
  }
  const std::string path = folder + "/" + name;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  // The PNG is made only when the still's write time differs from the one taken before the run, so
  // a still left from an earlier run is not converted.
  if (ec || written == before) return;
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto word = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
  };
  // The still must have at least a 24-byte header whose first byte is 24, a nonzero width and
  // height in the words at offsets 4 and 8, and an image size at offset 12 equal to width * height
  // * 3 that fits in the file. For example, 640x480 needs 921600.
  if (bytes.size() < 24 || bytes[0] != 24 || word(12) + size_t(24) > bytes.size() || word(4) == 0 || word(8) == 0 ||
      size_t(word(4)) * word(8) * 3 != word(12)) {
    Say("still: %s (not an RGB24 still; no PNG made)\n", path.c_str());
    return;
  }
  const int width = static_cast<int>(word(4)), height = static_cast<int>(word(8));
  // The PNG path is the still's path with its extension replaced by .png.
  const std::string png = path.substr(0, path.size() - std::filesystem::path(path).extension().string().size()) + ".png";
  std::string error;
  if (!WritePng(png, width, height, ToRgbTopDown(bytes.data() + 24, width, height), &error)) {
    Complain("%s", error.c_str());
    return;
  }
  Say("still: %s (%dx%d), as PNG %s\n", path.c_str(), width, height, png.c_str());
}

// The picture files (frame-NNNNN.png) the folder holds.
std::set<std::string> PictureFiles(const std::string& folder) {
  std::set<std::string> names;
  static const std::regex kPicture("frame-[0-9]{5}\\.png");
  std::error_code ec;
  // An error, such as a missing folder, ends the scan quietly and yields what was found so far,
  // possibly nothing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, kPicture)) names.insert(name);
  }
  return names;
}

// Rate of `count` events over `seconds` (0 when no time passed).
double Rate(int count, double seconds) { return seconds > 0 ? count / seconds : 0.0; }

}  // namespace

// Returns 0 on success, 2 when the size is not advertised, and 1 for any other failure.
// beforeFrame is called at most once, just before read propertiesAtFrame.
int CaptureFrames(CameraRig& rig, const HW_STREAM_INFORMATION& info, const Options& options,
                  const std::function<bool()>& beforeFrame) {
  const KS_DATARANGE_VIDEO* range = FindRange(info, options.width, options.height);
  if (!range) {
    Complain("no advertised format of %dx%d; advertised: %s (larger ones need their format records: "
             "--default ImageFormatControl=0x1ffe05)",
             options.width, options.height, AdvertisedSizes(info).c_str());
    return 2;
  }
  if (!options.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec) {
      Complain("cannot create %s: %s", options.outDir.c_str(), ec.message().c_str());
      return 1;
    }
  }
  // Pictures of an earlier run in the folder are kept; the summary names those this run left.
  std::set<std::string> earlier = options.outDir.empty() ? std::set<std::string>() : PictureFiles(options.outDir);
  const std::string folder = FilesFolder(options);
  std::filesystem::file_time_type stillBefore{};
  if (CameraDevice* device = rig.Device()) {
    std::error_code ec;
    const std::string name = HostRegistry::GetString(
        HostRegistry::Narrow(HostRegistry::FromWide(device->settingsPath)), "SnapShotFileName").value_or("");
    // Taken before streaming starts, for comparison in ReportStill. A missing file leaves ec set
    // rather than throwing.
    if (!folder.empty() && !name.empty()) stillBefore = std::filesystem::last_write_time(folder + "/" + name, ec);
  }
  OpenFormat open{};
  open.format = range->DataRange;
  open.format.FormatSize = sizeof(open);
  open.header = range->VideoInfoHeader;
  const KS_BITMAPINFOHEADER& bmi = open.header.bmiHeader;
  NTSTATUS status = rig.OpenStream(&open.format);
  // The run state is requested only after a successful open. CloseStream is still sent when either
  // step fails.
  if (NT_SUCCESS(status)) status = rig.SetStreamState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    Complain("the stream did not start (status 0x%08X)", static_cast<unsigned>(status));
    rig.CloseStream();
    return 1;
  }

  // Two clocks: the simulated camera's (the kernel stand-in's virtual time, which the frames
  // and the driver's waits follow) and the wall clock the run takes.
  const LONGLONG start = host::kernel::Now();
  const auto wallStart = std::chrono::steady_clock::now();
  const auto wallSeconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  };
  LONGLONG firstPicture = 0, lastPicture = 0;
  // A format that states no frame time is treated as 333333 ticks, which is 30 frames a second.
  const LONGLONG frameTime = open.header.AvgTimePerFrame > 0 ? open.header.AvgTimePerFrame : 333333;
  int read = 0, written = 0, empty = 0, result = 0;
  EmptyReads why;
  LONGLONG drops = 0;
  for (int i = 0; i < options.frames; ++i) {
    // A false result from the hook stops the capture with result 1 before any further read.
    if (beforeFrame && i == options.propertiesAtFrame && !beforeFrame()) {
      result = 1;
      break;
    }
    host::streamclass::Srb srb(rig.StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig.StreamDevice().Stream();
    // One buffer of biSizeImage bytes per read, for a single frame.
    srb.SetReadBuffers(1, bmi.biSizeImage);
    const DriverMarks before = Marks(rig.Device());
    status = rig.Send(srb);
    if (!NT_SUCCESS(status)) {
      Complain("read %d failed (status 0x%08X)", i, static_cast<unsigned>(status));
      result = 1;
      break;
    }
    const PKSSTREAM_HEADER header = srb.Header(0);
    // Overwritten on every read, so the summary reports the DropCount of the last read.
    drops = srb.FrameInfo(0)->DropCount;
    if (header->DataUsed == 0) {
      ++empty;
      // The after-marks are taken only now, so time spent in the read counts toward the no-frame
      // test.
      Classify(rig.Device(), before, Marks(rig.Device()), frameTime, &why);
    } else {
      lastPicture = host::kernel::Now();
      if (read++ == 0) firstPicture = lastPicture;
      // The --every test uses the read index, counting empty reads. With --every 3, only reads 0,
      // 3, 6 and so on can be written, and only those that carry data.
      if (!options.outDir.empty() && i % options.every == 0) {
        char name[32];
        std::snprintf(name, sizeof(name), "frame-%05d.png", i);
        earlier.erase(name);
        std::string error;
        const auto rgb = ToRgbTopDown(static_cast<const uint8_t*>(header->Data), bmi.biWidth, bmi.biHeight);
        if (!WritePng(options.outDir + "/" + name, bmi.biWidth, bmi.biHeight, rgb, &error)) {
          Complain("%s", error.c_str());
          result = 1;
          break;
        }
        ++written;
      }
    }
    // The camera-clock rate counts every read, empty ones included, since the stream started.
    Progress("frames %d/%d  %.1f fps camera clock, %.1f fps wall clock  drops %lld", i + 1, options.frames,
             Rate(i + 1, (host::kernel::Now() - start) / 1e7), Rate(i + 1, wallSeconds()),
             static_cast<long long>(drops));
  }
  EndProgress();
  const double wall = wallSeconds();
  CameraDevice* device = rig.Device();
  if (device && device->imageController) {
    const FrameControlState& state = device->imageController->ControlState();
    const QuantTableBank& bank = device->imageController->QuantBank();
    // The quality level shown is the one for the bank selected by the low bit of currentBank.
    Say("camera: exposure %u, gain %.2f, quality level %d\n", state.exposure, state.gain,
        static_cast<int>(bank.level[bank.currentBank & 1]));
  }
  // The rate the pictures came at, from the first to the last, on the camera's clock.
  if (read >= 2)
    Say("rate: pictures came at %.1f fps by the simulated camera's clock; the run took %.1f s of wall time "
        "(%.1f pictures a second)\n",
        Rate(read - 1, (lastPicture - firstPicture) / 1e7), wall, Rate(read, wall));
  else
    Say("rate: %s; the run took %.1f s of wall time\n", read ? "one picture" : "no picture", wall);
  // The stream is stopped and closed even when the loop ended early.
  rig.SetStreamState(KSSTATE_STOP);
  rig.CloseStream();
  Say("captured %d frames of %dx%d (%d empty%s; %lld dropped)%s%s\n", read, bmi.biWidth, bmi.biHeight, empty,
      why.Text().c_str(), static_cast<long long>(drops), written ? ", written to " : "",
      written ? options.outDir.c_str() : "");
  // The set is sorted, and the five-digit numbers in the names keep text order the same as frame
  // order, so begin and rbegin are the lowest and highest frame numbers.
  if (!earlier.empty())
    Say("out: %s also holds %zu pictures of an earlier run that this run did not write (%s to %s)\n",
        options.outDir.c_str(), earlier.size(), earlier.begin()->c_str(), earlier.rbegin()->c_str());
  // Runs after the stream is closed, with the device pointer taken before stop and close.
  ReportStill(device, folder, stillBefore);
  return result;
}

}  // namespace capture
