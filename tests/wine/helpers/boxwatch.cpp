// Test helper run under Wine (with a display): starts a program, answers the message boxes it
// shows and reports them, then its exit code.
//
//   boxwatch [-answer CAPTION=yes|no|ok|cancel]... [-tracewatch] -- <exe> [<command line>]
//
// Prints "BOX <caption>|<text>|<button>" per box, "TRACE <n>" (WM_COPYDATA messages received by
// a window titled "TraceWatch", with -tracewatch) and "EXIT <code>" or "TIMEOUT".
#include <windows.h>
#include <stdio.h>
#include <string.h>

namespace {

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
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char cls[32];
  GetClassNameA(window, cls, sizeof cls);
  if (owner != g_child || !IsWindowVisible(window) || strcmp(cls, "#32770") != 0 || Handled(window))
    return TRUE;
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
  printf("BOX %s|%s|%s\n", caption, text, ButtonName(button));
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
    WaitForSingleObject(ready, 5000);
  }
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION info;
  if (!CreateProcessA(exe, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    fprintf(stderr, "boxwatch: cannot start %s (error %lu)\n", exe, GetLastError());
    return 2;
  }
  g_child = info.dwProcessId;
  DWORD waited = 0;
  while (WaitForSingleObject(info.hProcess, 50) == WAIT_TIMEOUT) {
    EnumWindows(AnswerBox, 0);
    waited += 50;
    if (waited > 150000) {
      TerminateProcess(info.hProcess, 1);
      printf("TIMEOUT\n");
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
