// The files a user hands the capture tool, looked at before the tool or the driver uses them:
// a scene must be a regular file (a named pipe would block the open for ever), and a frame file
// the driver refused is examined to say why.
#pragma once
#include <string>

namespace capture {

// "a folder", "a named pipe (FIFO)", ... for what is at `path` when it is not a regular file,
// "" for a regular file; false with the system's reason when nothing can be found there.
bool DescribeNonRegular(const std::string& path, std::string* kind, std::string* error);

// False with a message when the scene file is missing or is not a regular file.
bool CheckSceneFile(const std::string& path, std::string* error);

// Why the driver would refuse the frame file `path` (as given to usersettings.framefile, e.g.
// C:\border.bmp) on drive C:, which is the host folder `folder` (empty: drive C: is in memory and
// empty); "" when the tool finds nothing wrong with it.
std::string ExplainFrameFileRefusal(const std::string& path, const std::string& folder);

}  // namespace capture
