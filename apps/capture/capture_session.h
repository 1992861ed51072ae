// The capture tool's stream: open an advertised format, run, read frames as an application
// does, write them as PNG files, stop and close.
#pragma once
#include <functional>

#include "apps/capture/camera_rig.h"
#include "apps/capture/capture_options.h"

namespace capture {

// Returns the tool's exit status part: 0 when every requested frame was read. `beforeFrame`,
// when given, runs before the frame numbered options.propertiesAtFrame is read; false from it
// ends the capture with status 1.
int CaptureFrames(CameraRig& rig, const HW_STREAM_INFORMATION& info, const Options& options,
                  const std::function<bool()>& beforeFrame = nullptr);

}  // namespace capture
