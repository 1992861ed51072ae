/*
 * Formats a text and sends it to a window titled "TraceWatch" in a WM_COPYDATA message. Printf
 * looks the window up again on every call, and it sends nothing when tracing is off or no such
 * window exists. PrintLastError passes the system's text for the last error through Printf.
 */
#include "trace_client.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

TraceClient g_trace;

TraceClient::TraceClient() : data_{0, 1, text_}, enabled_(false), viewer_(nullptr) {
  text_[0] = '\0';
}

void TraceClient::Printf(const char* format, ...) {
  if (!enabled_) return;
  viewer_ = FindWindowA(nullptr, "TraceWatch");
  if (!viewer_) return;
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer text to 259 characters and always terminates it, so the strlen in Send
  // stays inside text_.
  vsnprintf(text_, sizeof text_, format, args);
  va_end(args);
  Send();
}

void TraceClient::PrintLastError() {
  char* message = nullptr;
  if (!FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                          FORMAT_MESSAGE_IGNORE_INSERTS,
                      nullptr, GetLastError(), 0, reinterpret_cast<char*>(&message), 0, nullptr))
    return;
  Printf("%s", message);
  LocalFree(message);
}

void TraceClient::Send() {
  data_.dwData = 0;
  data_.cbData = static_cast<DWORD>(strlen(text_) + 1);
  data_.lpData = text_;
  SendMessageA(viewer_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data_));
}
