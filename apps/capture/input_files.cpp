/*
 * Checks the files a user hands in before they are used. A scene is stat-ed so that a folder, pipe
 * or device is rejected with its kind. A frame file the driver refused is examined again step by
 * step to give one readable reason. That examination replays the driver's path test, maps drive C:
 * onto the host folder by matching each element without regard to case, and then checks the file's
 * type, its size and its BMP header through CheckBmpFrameFile, returning the first step that
 * fails.
 */
#include "apps/capture/input_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/settings.h"
#include "imaging/frame_file.h"

namespace capture {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The driver's own test of the path ("\DosDevices\" and the path as given).
bool DriverTakesPath(const std::string& path) {
  std::vector<WCHAR> wide;
  // Builds the same wide string the driver would see: the prefix, then each path byte widened
  // without any code-page conversion, then a terminator. The size test keeps the driver's check
  // within its buffer length.
  for (const WCHAR* p = kFrameFilePathPrefix; *p != 0; ++p) wide.push_back(*p);
  for (unsigned char c : path) wide.push_back(c);
  wide.push_back(0);
  return wide.size() <= kFrameFilePathChars && IsAcceptableFrameFilePath(wide.data(), kFrameFilePathChars);
}

// The host file the drive's path names: its elements matched case-insensitively, as the driver
// opens it. False with the host path reached so far in *found when an element is missing.
bool Resolve(const std::string& folder, const std::string& rest, fs::path* found) {
  fs::path at = folder;
  size_t start = 0;
  // Walks the backslash-separated elements. For "dir\Frame.BMP" it looks for "dir" in folder, then
  // for "frame.bmp" in any case inside the match. When no backslash is left, end becomes
  // rest.size() and start passes it, which ends the loop.
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find('\\', start), rest.size());
    const std::string element = rest.substr(start, end - start);
    std::error_code ec;
    fs::path match;
    for (fs::directory_iterator it(at, ec), last; !ec && it != last; it.increment(ec)) {
      // When several entries differ only in case, the last one listed wins.
      if (Lower(it->path().filename().string()) == Lower(element)) match = it->path();
    }
    // Reports the host path that would have been needed, for use in the error message.
    if (match.empty()) {
      *found = at / element;
      return false;
    }
    at = match;
    start = end + 1;
  }
  *found = at;
  return true;
}

std::string Explain(FrameFileCheck check, const BmpFrameLayout& l, size_t bytes) {
  const std::string n = std::to_string(bytes);
  switch (check) {
    case FrameFileCheck::kAccepted: return "";
    case FrameFileCheck::kNotBmp: return "is not a BMP file (no \"BM\" header of 54 bytes)";
    case FrameFileCheck::kSize:
      return "is " + std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels; frame files are at most " +
             std::to_string(kFrameFileMaxWidth) + " x " + std::to_string(kFrameFileMaxHeight);
    case FrameFileCheck::kDepth:
      return "has " + std::to_string(l.bitsPerPixel) + " bits per pixel; frame files are 24-bit BMPs";
    case FrameFileCheck::kCompressed:
      return "is compressed (compression " + std::to_string(l.compression) + "); frame files are uncompressed BMPs";
    case FrameFileCheck::kPixelOffset:
      return "puts its pixels at byte " + std::to_string(l.pixelOffset) + ", outside its header or its " + n + " bytes";
    case FrameFileCheck::kTruncated:
      return "is truncated: its " + std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels need " +
             std::to_string(l.pixelOffset + l.pixelBytes) + " bytes, the file has " + n;
  }
  return "";
}

}  // namespace

bool DescribeNonRegular(const std::string& path, std::string* kind, std::string* error) {
  // stat follows symbolic links, so a link to a regular file counts as regular.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  kind->clear();
  if (S_ISDIR(st.st_mode)) *kind = "a folder";
  else if (S_ISFIFO(st.st_mode)) *kind = "a named pipe (FIFO)";
  else if (S_ISSOCK(st.st_mode)) *kind = "a socket";
  else if (S_ISCHR(st.st_mode)) *kind = "a character device";
  else if (S_ISBLK(st.st_mode)) *kind = "a block device";
  else if (!S_ISREG(st.st_mode)) *kind = "not a regular file";
  return true;
}

bool CheckSceneFile(const std::string& path, std::string* error) {
  std::string kind, why;
  if (!DescribeNonRegular(path, &kind, &why)) {
    *error = "--scene " + path + ": " + why;
    return false;
  }
  if (!kind.empty()) {
    *error = "--scene " + path + " is " + kind + ", not a picture file: give a PNG or PPM file";
    return false;
  }
  return true;
}

std::string ExplainFrameFileRefusal(const std::string& path, const std::string& folder) {
  if (path.empty()) return "no file was named";
  if (!DriverTakesPath(path))
    return path + " is not a plain file path on a drive (such as C:\\border.bmp; device names, \"..\" and "
                  "network paths are refused)";
  // The substr calls below take the first two characters as the drive and the text after the third
  // as the path on that drive, as in C:\border.bmp.
  if (std::toupper(static_cast<unsigned char>(path[0])) != 'C')
    return "only drive C: holds files in this run (the --files or --out folder), not " + path.substr(0, 2);
  if (folder.empty()) return "drive C: has no files in this run: give --files DIR (or --out DIR) holding " + path.substr(3);
  fs::path file;
  if (!Resolve(folder, path.substr(3), &file)) return path + " does not exist (no " + file.string() + ")";
  std::string kind, why;
  if (!DescribeNonRegular(file.string(), &kind, &why)) return path + " (" + file.string() + "): " + why;
  if (!kind.empty()) return path + " (" + file.string() + ") is " + kind + ", not a file";
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return path + " (" + file.string() + "): " + ec.message();
  // The size limit is checked before reading, so the whole file is loaded into one buffer of at
  // most kFrameFileMaxBytes.
  if (size > kFrameFileMaxBytes)
    return path + " is " + std::to_string(size) + " bytes; the driver reads frame files of at most " +
           std::to_string(kFrameFileMaxBytes) + " bytes";
  std::ifstream in(file, std::ios::binary);
  std::vector<UCHAR> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return path + " (" + file.string() + ") cannot be read";
  BmpFrameLayout layout;
  // CheckBmpFrameFile fills layout, whose fields Explain uses for the numbers in its message.
  const FrameFileCheck check = CheckBmpFrameFile(bytes.data(), static_cast<ULONG>(bytes.size()), &layout);
  const std::string reason = Explain(check, layout, bytes.size());
  // An empty reason means every check passed, so no explanation is given.
  return reason.empty() ? "" : path + " " + reason;
}

}  // namespace capture
