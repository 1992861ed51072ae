// The capture tool's output: results on stdout, errors on stderr and the progress line on
// stderr. The progress line is ended before any message, and stdout is flushed before the
// progress line is drawn, so that neither stream's text lands inside the other's line.
#pragma once

namespace capture {

// A result line (or lines) on stdout, as printf.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "orbcam-capture: " and the message on stderr, as printf.
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Redraws the progress line (no newline), as printf.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends a progress line that is showing.
void EndProgress();

// The kernel stand-in's notes (a wait on a clock that stood still) are kept from here on, off
// the console; ShowStandInNotes prints them, for a run that failed.
void HoldStandInNotes();
void ShowStandInNotes();

}  // namespace capture
