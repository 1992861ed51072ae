// Test helper run under Wine (with a display): starts a program, answers the message boxes it
// shows and reports them, then its exit code.
//
//   boxwatch [-answer CAPTION=yes|no|ok|cancel]... [-tracewatch] -- <exe> [<command line>]
//
// Prints "BOX <caption>|<text>|<icon>|<buttons>|<answer>" per box (icon: warning, error,
// information, question, none or unknown; buttons: the box's buttons joined by "+", such as
// "yes+no"), "TRACE <n>" (WM_COPYDATA messages received by a window titled "TraceWatch", with
// -tracewatch) and "EXIT <code>" or "TIMEOUT".
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include "start_process.h"

namespace {

// How long the started program may run.
const ULONGLONG kRunLimitMs = 150000;

struct Answer {
  char caption[64];
  int button;
};
Answer g_answers[8];
int g_answerCount = 0;
DWORD g_child = 0;
HWND g_handled[64];
int g_handledCount = 0;
LONG g_traceMessages = 0;

int ButtonId(const char* name) {
  if (_stricmp(name, "yes") == 0) return IDYES;
  if (_stricmp(name, "no") == 0) return IDNO;
  if (_stricmp(name, "cancel") == 0) return IDCANCEL;
  return IDOK;
}

const char* ButtonName(int id) {
  switch (id) {
    case IDYES: return "yes";
    case IDNO: return "no";
    case IDCANCEL: return "cancel";
    default: return "ok";
  }
}

struct Button {
  int id;
  const char* name;
};
const Button kButtons[] = {{IDOK, "ok"},     {IDCANCEL, "cancel"}, {IDABORT, "abort"},
                           {IDRETRY, "retry"}, {IDIGNORE, "ignore"}, {IDYES, "yes"},
                           {IDNO, "no"}};

void ButtonList(HWND box, char* out, size_t cap) {
  out[0] = '\0';
  for (const Button& b : kButtons) {
    if (!GetDlgItem(box, b.id)) continue;
    size_t n = strlen(out);
    snprintf(out + n, cap - n, "%s%s", n ? "+" : "", b.name);
  }
  if (!out[0]) snprintf(out, cap, "none");
}

// 32-bit pixels of a w x h area: of the screen at (x, y), or of icon drawn over background.
struct Pixels {
  static constexpr int kMax = 128;
  DWORD data[kMax * kMax];
};

bool Capture(int w, int h, HDC from, int x, int y, HICON icon, DWORD background, Pixels* out) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return false;
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  DWORD* pixels = static_cast<DWORD*>(bits);
  if (from) {
    BitBlt(memory, 0, 0, w, h, from, x, y, SRCCOPY);
  } else {
    for (int i = 0; i < w * h; ++i) pixels[i] = background;
    DrawIconEx(memory, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  }
  GdiFlush();
  for (int i = 0; i < w * h; ++i) out->data[i] = pixels[i] & 0xFFFFFF;
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  return true;
}

BOOL CALLBACK FindIconControl(HWND child, LPARAM out) {
  char cls[32];
  GetClassNameA(child, cls, sizeof cls);
  if (_stricmp(cls, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(out) = child;
    return FALSE;
  }
  return TRUE;
}

// The box's icon, told by its picture: the icon handle belongs to the other process, so what
// is compared is what the box shows on the screen against the system icons drawn here.
const char* IconName(HWND box) {
  HWND control = nullptr;
  EnumChildWindows(box, FindIconControl, reinterpret_cast<LPARAM>(&control));
  if (!control || !SendMessageA(control, STM_GETICON, 0, 0)) return "none";
  RECT area;
  GetClientRect(control, &area);
  int w = area.right, h = area.bottom;
  if (w <= 0 || h <= 0 || w > Pixels::kMax || h > Pixels::kMax) return "unknown";
  struct Candidate {
    LPCSTR id;
    const char* name;
  };
  const Candidate kIcons[] = {{IDI_WARNING, "warning"}, {IDI_ERROR, "error"},
                              {IDI_INFORMATION, "information"}, {IDI_QUESTION, "question"}};
  static Pixels shown, drawn;
  // The box may not be painted yet, and a loaded machine paints late: look again for up to 20 s.
  for (const DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {
    POINT origin = {0, 0};
    ClientToScreen(control, &origin);
    HDC screen = GetDC(nullptr);
    bool captured = Capture(w, h, screen, origin.x, origin.y, nullptr, 0, &shown);
    ReleaseDC(nullptr, screen);
    for (const Candidate& c : kIcons) {
      if (!captured || !Capture(w, h, nullptr, 0, 0, LoadIconA(nullptr, c.id), shown.data[0], &drawn))
        continue;
      if (memcmp(shown.data, drawn.data, sizeof(DWORD) * w * h) == 0) return c.name;
    }
    Sleep(50);
  }
  return "unknown";
}

bool Handled(HWND window) {
  for (int i = 0; i < g_handledCount; ++i)
    if (g_handled[i] == window) return true;
  return false;
}

BOOL CALLBACK FindText(HWND child, LPARAM out) {
  char cls[32], text[512];
  GetClassNameA(child, cls, sizeof cls);
  if (_stricmp(cls, "Static") == 0 && GetWindowTextA(child, text, sizeof text) > 0) {
    snprintf(reinterpret_cast<char*>(out), 512, "%s", text);
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  // Every look at a window is a request to the Wine server, twenty times a second for every
  // window on the desktop: the owner, the cheapest test that excludes most of them, comes first.
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != g_child || !IsWindowVisible(window) || Handled(window)) return TRUE;
  char cls[32];
  GetClassNameA(window, cls, sizeof cls);
  if (strcmp(cls, "#32770") != 0) return TRUE;
  char caption[256] = {}, text[512] = {};
  GetWindowTextA(window, caption, sizeof caption);
  EnumChildWindows(window, FindText, reinterpret_cast<LPARAM>(text));
  for (char* at = text; *at; ++at)
    if (*at == '\r' || *at == '\n') *at = ' ';
  int button = -1;
  for (int i = 0; i < g_answerCount; ++i)
    if (strcmp(g_answers[i].caption, caption) == 0 && GetDlgItem(window, g_answers[i].button))
      button = g_answers[i].button;
  const int kDefaults[] = {IDOK, IDYES, IDCANCEL, IDNO};
  for (int id : kDefaults)
    if (button < 0 && GetDlgItem(window, id)) button = id;
  if (button < 0) button = IDOK;
  char buttons[64];
  ButtonList(window, buttons, sizeof buttons);
  printf("BOX %s|%s|%s|%s|%s\n", caption, text, IconName(window), buttons, ButtonName(button));
  fflush(stdout);
  if (g_handledCount < 64) g_handled[g_handledCount++] = window;
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
  return TRUE;
}

LRESULT CALLBACK TraceProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COPYDATA) {
    InterlockedIncrement(&g_traceMessages);
    return TRUE;
  }
  return DefWindowProcA(window, message, w, l);
}

DWORD WINAPI TraceThread(LPVOID ready) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = TraceProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "BoxWatchTrace";
  RegisterClassA(&wc);
  CreateWindowA("BoxWatchTrace", "TraceWatch", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                nullptr, wc.hInstance, nullptr);
  SetEvent(static_cast<HANDLE>(ready));
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool trace = false;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "-tracewatch") == 0) {
      trace = true;
    } else if (strcmp(argv[i], "-answer") == 0 && i + 1 < argc && g_answerCount < 8) {
      const char* spec = argv[++i];
      const char* eq = strrchr(spec, '=');
      if (!eq) continue;
      Answer& a = g_answers[g_answerCount++];
      snprintf(a.caption, sizeof a.caption, "%.*s", static_cast<int>(eq - spec), spec);
      a.button = ButtonId(eq + 1);
    }
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: boxwatch [-answer CAPTION=BUTTON]... [-tracewatch] -- exe [line]\n");
    return 2;
  }
  const char* exe = argv[i + 1];
  char line[4096];
  // The rest is handed on as it stands: the programs take their whole command line unparsed.
  snprintf(line, sizeof line, "\"%s\"%s%s", exe, i + 2 < argc ? " " : "", i + 2 < argc ? argv[i + 2] : "");
  if (trace) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CreateThread(nullptr, 0, TraceThread, ready, 0, nullptr);
    WaitForSingleObject(ready, 60000);
  }
  PROCESS_INFORMATION info;
  if (!StartProcess(exe, line, &info)) {
    fprintf(stderr, "boxwatch: cannot start %s (error %lu)\n", exe, GetLastError());
    return 2;
  }
  g_child = info.dwProcessId;
  // The limit is of elapsed time: on a loaded machine one turn of this loop takes far longer
  // than its 50 ms wait, and a count of turns would outlast the test's own time-out.
  const ULONGLONG start = GetTickCount64();
  while (WaitForSingleObject(info.hProcess, 50) == WAIT_TIMEOUT) {
    EnumWindows(AnswerBox, 0);
    if (GetTickCount64() - start > kRunLimitMs) {
      TerminateProcess(info.hProcess, 1);
      printf("TIMEOUT after %lu s\n", static_cast<unsigned long>((GetTickCount64() - start) / 1000));
      return 1;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  if (trace) printf("TRACE %ld\n", g_traceMessages);
  printf("EXIT %lu\n", code);
  fflush(stdout);
  return 0;
}
