/*
 * Formats the tool's console output so that the progress line, which is redrawn with a carriage
 * return on stderr, never mixes with other text. g_progressShown records whether that line is
 * open, and Say, Complain and ShowStandInNotes end it with a newline before writing. Kernel
 * diagnostic messages are diverted into a mutex-guarded list and printed together later.
 */
#include "apps/capture/console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/host_kernel.h"

namespace capture {

namespace {

// Read and written without any lock, unlike the notes list below.
bool g_progressShown = false;

std::mutex g_notesLock;
std::vector<std::string> g_notes;

// Called from any thread, with the stand-in's locks held: only keeps the text.
void KeepNote(const std::string& message) {
  std::lock_guard<std::mutex> guard(g_notesLock);
  g_notes.push_back(message);
}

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

void HoldStandInNotes() { host::kernel::SetDiagnosticSink(KeepNote); }

void ShowStandInNotes() {
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> guard(g_notesLock);
    // Swapping the list out under the lock and printing after it keeps the lock short and leaves
    // g_notes empty for any later notes.
    notes.swap(g_notes);
  }
  if (notes.empty()) return;
  EndProgress();
  std::fflush(stdout);
  for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
  std::fflush(stderr);
}

}  // namespace capture
