// Progress texts of the uninstaller for a viewer window titled "TraceWatch". The client is
// switched off: its enable flag starts false and nothing sets it, so no text is sent.
#pragma once
#include <windows.h>

class TraceClient {
 public:
  TraceClient();
  void Printf(const char* format, ...);
  void PrintLastError();

 private:
  void Send();

  char text_[260];
  COPYDATASTRUCT data_;
  bool enabled_;
  HWND viewer_;
};

extern TraceClient g_trace;
