// The capture tool's stream: open an advertised format, run, read frames as an application
// does, write them as PNG files, stop and close.
#pragma once
#include "apps/capture/camera_rig.h"
#include "apps/capture/capture_options.h"

namespace capture {

// Returns the tool's exit status part: 0 when every requested frame was read.
int CaptureFrames(CameraRig& rig, const HW_STREAM_INFORMATION& info, const Options& options);

}  // namespace capture
