#include "apps/capture/console.h"

#include <cstdarg>
#include <cstdio>

namespace capture {

namespace {

bool g_progressShown = false;

void Write(FILE* stream, const char* before, const char* format, va_list args, const char* after) {
  std::fputs(before, stream);
  std::vfprintf(stream, format, args);
  std::fputs(after, stream);
  std::fflush(stream);
}

}  // namespace

void EndProgress() {
  if (!g_progressShown) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  g_progressShown = false;
}

void Say(const char* format, ...) {
  EndProgress();
  va_list args;
  va_start(args, format);
  Write(stdout, "", format, args, "");
  va_end(args);
}

void Complain(const char* format, ...) {
  EndProgress();
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  Write(stderr, "orbcam-capture: ", format, args, "\n");
  va_end(args);
}

void Progress(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  Write(stderr, "\r", format, args, "");
  va_end(args);
  g_progressShown = true;
}

}  // namespace capture
