// orbcam-capture: plugs a simulated camera into the driver, brings the device up as a capture
// application would, reports what the driver found and offers, and takes the device down.
#include <cstdio>
#include <filesystem>
#include <string>

#include "apps/capture/camera_rig.h"
#include "apps/capture/capture_options.h"
#include "apps/capture/capture_session.h"
#include "apps/capture/console.h"
#include "apps/capture/input_files.h"
#include "apps/capture/property_client.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/request_worker.h"
#include "core/sensor_identification.h"
#include "core/stream_formats.h"
#include "host/registry/file_store.h"
#include "host/registry/registry_store.h"

namespace {

// Converts a driver wide string for printf; a null pointer prints as "(none)".
std::string Narrow(PCWSTR text) { return text ? HostRegistry::Narrow(HostRegistry::FromWide(text)) : "(none)"; }

const char* SubtypeName(const GUID& subtype) {
  if (IsEqualGUID(subtype, kMediaSubtypeRgb24)) return "RGB24";
  if (IsEqualGUID(subtype, kMediaSubtypeI420)) return "I420";
  return "other";
}

void PrintFormats(const HW_STREAM_INFORMATION& info) {
  capture::Say("formats: %u advertised\n", info.NumberOfFormatArrayEntries);
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
    const KS_BITMAPINFOHEADER& bmi = range->VideoInfoHeader.bmiHeader;
    // The frame rate comes from AvgTimePerFrame in 100-nanosecond units, so 333333 gives 1e7 /
    // 333333 = 30.0 fps. Entry 0 is marked as the default.
    capture::Say("  %2u  %-5s %4d x %-4d  %8u bytes  %5.1f fps%s\n", i, SubtypeName(range->DataRange.SubFormat),
                bmi.biWidth, bmi.biHeight, bmi.biSizeImage, 1e7 / static_cast<double>(range->VideoInfoHeader.AvgTimePerFrame),
                i == 0 ? "  (default)" : "");
  }
}

// Returns the exit status. It is 2 for bad input (an unknown camera combination, a bad scene,
// rejected defaults or no size offered) and 1 for a device or property failure; otherwise it is
// the capture's status or 0. Failures after Initialize still fall through to Uninitialize.
int Run(const capture::Options& options) {
  const sim::SensorModel* model = sim::FindSensorModel(options.sensor);
  uint16_t vendor = 0, product = 0;
  if (!sim::CameraUsbIds(*model, options.bridgeKind, &vendor, &product)) {
    capture::Complain("no camera of bridge kind %d carries the %s sensor", options.bridgeKind, model->name);
    return 2;
  }
  sim::Camera camera(*model, options.bridgeKind);
  camera.EnableVideo();
  sim::Scene scene = sim::Scene::TestPattern();
  // CheckSceneFile runs first, so LoadPicture only opens regular files.
  if (!options.scene.empty()) {
    sim::Picture picture;
    std::string error;
    if (!capture::CheckSceneFile(options.scene, &error) || !sim::LoadPicture(options.scene, &picture, &error)) {
      capture::Complain("%s", error.c_str());
      return 2;
    }
    scene = sim::Scene::FromPicture(std::move(picture));
  }
  // The driver's drive C: is a folder of the disk, so stills and frame files can be seen and given.
  const std::string folder = capture::FilesFolder(options);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      capture::Complain("cannot create %s: %s", folder.c_str(), ec.message().c_str());
      return 1;
    }
    HostFiles::MapDrive("\\DosDevices\\C:\\", folder);
  }
  camera.Video()->WithStream([&](sim::VideoStream& s) { s.SetScene(scene); });
  capture::Say("camera: %s sensor, bridge kind %d, USB %04X:%04X\n", model->name, options.bridgeKind, vendor, product);
  if (options.framesDefaulted) {
    capture::Say("frames: %d (--out without --frames; --frames N for another count)\n", options.frames);
  } else if (options.frames == 0 && !options.outDir.empty()) {
    capture::Say("frames: none asked for (--frames 0): no picture is written to %s\n", options.outDir.c_str());
  }
  capture::CameraRig rig(camera);
  std::string overrideError;
  if (!rig.OverrideDefaults(options.defaults, &overrideError)) {
    capture::Complain("%s", overrideError.c_str());
    return 2;
  }

  int result = 0;
  const NTSTATUS init = rig.Initialize();
  CameraDevice* device = rig.Device();
  // Initialize can return success while the worker never finished its setup, so both must hold
  // before the device is used.
  const bool initialised = rig.Adapter()->worker && rig.Adapter()->worker->initialised;
  if (!NT_SUCCESS(init) || !initialised) {
    capture::Complain("the device did not initialise (status 0x%08X)", static_cast<unsigned>(init));
    result = 1;
  } else {
    capture::Say("driver: sensor %s (id %d), bridge kind %u\n", Narrow(SensorIdentificationName(device->sensorId)).c_str(),
                device->sensorId, device->bridgeKind);
    capture::Say("defaults: %s\n", Narrow(device->defaultSettingsPath).c_str());
    // A failed InitializationComplete is only reported; result is left as it is and the run goes
    // on.
    const NTSTATUS complete = rig.InitializationComplete();
    if (!NT_SUCCESS(complete))
      capture::Complain("initialisation complete failed (0x%08X)", static_cast<unsigned>(complete));
    HW_STREAM_DESCRIPTOR descriptor{};
    const NTSTATUS info = rig.GetStreamInfo(&descriptor);
    if (NT_SUCCESS(info)) {
      PrintFormats(descriptor.StreamInfo[0]);
      // With no formats there is no size to capture, so result becomes 2 and the result check
      // below skips CaptureFrames.
      if (descriptor.StreamInfo[0].NumberOfFormatArrayEntries == 0) {
        // Only a replaced default gets here: say which of its bits leaves no size.
        const std::string why = capture::WhyNoSize(device->settings.UserSettings[kUserImageFormatControl]);
        capture::Complain("%s", why.empty() ? "the driver offers no size" : why.c_str());
        result = 2;
      }
    } else {
      capture::Complain("stream information failed (0x%08X)", static_cast<unsigned>(info));
      result = 1;
    }
    // The client is built even when stream information failed; only its property requests are then
    // skipped.
    capture::PropertyClient client(rig.StreamDevice(), options.width, options.height);
    client.SetFilesFolder(folder);
    std::string error;
    // Runs every request, prints whatever was answered even when one fails, and then prints the
    // error. It runs either now or as the hook CaptureFrames calls before frame
    // options.propertiesAtFrame.
    const auto runProperties = [&] {
      std::string out;
      const bool ok = client.Run(options.properties, &out, &error);
      capture::Say("%s", out.c_str());
      if (!ok) capture::Complain("%s", error.c_str());
      return ok;
    };
    // A negative propertiesAtFrame runs the requests before any capture. Otherwise stream-set
    // requests become allowed and wait for that frame.
    const bool duringCapture = options.propertiesAtFrame >= 0;
    client.SetDuringStream(duringCapture);
    if (NT_SUCCESS(info) && !options.properties.empty()) {
      // Every request is checked first, so that a refused one leaves the device unchanged.
      if (!client.Check(options.properties, &error)) {
        capture::Complain("%s", error.c_str());
        result = 1;
      } else if (!duringCapture && !runProperties()) {
        result = 1;
      }
    }
    // Capture needs a clean run so far, at least one frame, and the stream information that
    // supplies the formats.
    if (result == 0 && options.frames > 0 && NT_SUCCESS(info)) {
      const int captured = capture::CaptureFrames(rig, descriptor.StreamInfo[0], options,
                                                  duringCapture ? std::function<bool()>(runProperties) : nullptr);
      if (captured != 0) result = captured;
    }
  }
  // Uninitialize runs on every path that reached Initialize, including a failed initialisation,
  // and its failure sets the status to 1.
  const NTSTATUS uninit = rig.Uninitialize();
  if (!NT_SUCCESS(uninit)) {
    capture::Complain("uninitialise failed (0x%08X)", static_cast<unsigned>(uninit));
    result = 1;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  capture::Options options;
  std::string error;
  if (!capture::ParseOptions(argc, argv, &options, &error)) {
    // Parse errors print the usage text after the message and exit with 2, the same status Run
    // uses for bad input.
    std::fprintf(stderr, "orbcam-capture: %s\n%s", error.c_str(), capture::Usage("orbcam-capture").c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s", capture::Usage("orbcam-capture").c_str());
    return 0;
  }
  // Diagnostics are held from here on and shown only when Run fails, so a good run prints no
  // kernel notes.
  capture::HoldStandInNotes();
  const int result = Run(options);
  if (result != 0) capture::ShowStandInNotes();
  return result;
}
