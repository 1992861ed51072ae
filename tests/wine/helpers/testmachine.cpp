// Test helper run under Wine: prepares the machine as an earlier camera installation left it and
// reports afterwards what is left. Commands run in the order given; queries print one line each
// ("<query> <argument> = yes|no").
//
//   device <hwid>[;<hwid>...]|- [capture] [driver <MatchingDeviceId> <InfPath>]
//                                          device node with these hardware ids ("-": none);
//                                          "capture" also registers a capture interface;
//                                          "driver" gives it a driver key with these values
//                                          (removing the device deletes that key)
//   key <HKLM|HKCU>\path                    create a registry key
//   set <HKLM|HKCU>\path <name> <text>      string value (key created as needed)
//   typed <HKLM|HKCU>\path <name> dword|binary|multi|expand <text>
//                                          a value of another type: dword (the number), binary
//                                          (the text's bytes), multi (the text as the only
//                                          string), expand (REG_EXPAND_SZ)
//   file <path> [readonly]                  small file (folders created as needed)
//   copy <from> <to>                        copy a file
//   readonly <path>                         set a file's read-only attribute
//   spawn <exe path>                        copy this program there and start it (it sleeps)
//   sleep                                   wait until terminated
//   settle                                  wait until Wine's own devices stop changing
//   has-device <hwid>                       a device node lists this hardware id
//   has-key <root>\path   has-file <path>   has-proc <image path substring>
//   has-value <root>\path\<value name>
//   has-desktop                             this program can create a window ("has-desktop = yes";
//                                          the answer is written at once)
//   serve                                   run requests read from stdin until it ends: each is
//                                          its number of words and the words (commands as
//                                          above), every one ended by a NUL; the answers and
//                                          error lines on stdout, then "testmachine done
//                                          <status>" (the status the same commands would exit
//                                          with)
#include <windows.h>
#include <psapi.h>
#include <setupapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <iterator>
#include <string>
#include <vector>
#include "start_process.h"

namespace {

const GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
const GUID kCaptureCategory = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

int g_failures = 0;
// Where error lines go: stderr, or with the answers while serving requests.
FILE* g_errors = stderr;

void Fail(const char* what, const char* arg) {
  fprintf(g_errors, "testmachine: %s failed for %s (error %lu)\n", what, arg, GetLastError());
  ++g_failures;
}

void Answer(const char* query, const char* arg, bool yes) {
  printf("%s %s = %s\n", query, arg, yes ? "yes" : "no");
}

HKEY SplitRoot(const char* path, const char** rest) {
  struct Root { const char* name; HKEY key; };
  static const Root kRoots[] = {{"HKLM\\", HKEY_LOCAL_MACHINE}, {"HKCU\\", HKEY_CURRENT_USER}};
  for (const Root& root : kRoots) {
    size_t n = strlen(root.name);
    if (_strnicmp(path, root.name, n) == 0) {
      *rest = path + n;
      return root.key;
    }
  }
  *rest = path;
  return HKEY_LOCAL_MACHINE;
}

bool CreateKey(const char* path, HKEY* key) {
  const char* rest;
  HKEY root = SplitRoot(path, &rest);
  return RegCreateKeyExA(root, rest, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr) ==
         ERROR_SUCCESS;
}

void MakeFolders(const char* path) {
  char folder[MAX_PATH];
  snprintf(folder, sizeof folder, "%s", path);
  for (char* at = folder + 3; *at; ++at) {
    if (*at != '\\') continue;
    *at = '\0';
    CreateDirectoryA(folder, nullptr);
    *at = '\\';
  }
}

// Marks every capture interface as linked ("Control\\Linked" = 1), which is what makes it present.
void LinkCaptureInterfaces() {
  HKEY classKey;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "System\\CurrentControlSet\\Control\\DeviceClasses\\"
                    "{65E8773D-8F56-11D0-A3B9-00A0C9223196}",
                    0, KEY_ALL_ACCESS, &classKey) != ERROR_SUCCESS)
    return Fail("RegOpenKeyEx", "DeviceClasses");
  char name[512];
  for (DWORD i = 0; RegEnumKeyA(classKey, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
    char path[600];
    snprintf(path, sizeof path, "%s\\#\\Control", name);
    HKEY control;
    if (RegCreateKeyExA(classKey, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &control, nullptr) !=
        ERROR_SUCCESS)
      continue;
    DWORD one = 1;
    RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(control);
  }
  RegCloseKey(classKey);
}

bool SetValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool SetText(HKEY key, const char* name, const char* text) {
  return SetValue(key, name, REG_SZ, text, static_cast<DWORD>(strlen(text) + 1));
}

// A value of the named type; the data is given as text.
bool SetTyped(HKEY key, const char* name, const char* type, const char* text) {
  DWORD n = static_cast<DWORD>(strlen(text));
  if (strcmp(type, "dword") == 0) {
    DWORD number = strtoul(text, nullptr, 0);
    return SetValue(key, name, REG_DWORD, &number, sizeof number);
  }
  if (strcmp(type, "binary") == 0) return SetValue(key, name, REG_BINARY, text, n + 1);
  if (strcmp(type, "expand") == 0) return SetValue(key, name, REG_EXPAND_SZ, text, n + 1);
  if (strcmp(type, "multi") == 0) {
    char multi[1024] = {};
    if (n + 2 > sizeof multi) return false;
    memcpy(multi, text, n);
    return SetValue(key, name, REG_MULTI_SZ, multi, n + 2);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

struct DriverValues {
  const char* matching = nullptr;
  const char* infPath = nullptr;
};

void AddDevice(const char* ids, bool capture, const DriverValues& driver) {
  char multi[1024] = {};
  if (strcmp(ids, "-") != 0) {
    snprintf(multi, sizeof multi - 2, "%s", ids);
    for (char* at = multi; *at; ++at)
      if (*at == ';') *at = '\0';
  }
  DWORD size = 0;
  while (multi[size]) size += static_cast<DWORD>(strlen(multi + size)) + 1;
  ++size;
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kImageClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList", ids);
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  if (!SetupDiCreateDeviceInfoA(set, "IMAGE", &kImageClass, nullptr, nullptr, DICD_GENERATE_ID,
                                &device)) {
    Fail("SetupDiCreateDeviceInfo", ids);
    SetupDiDestroyDeviceInfoList(set);
    return;
  }
  if (size > 1 && !SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                                     reinterpret_cast<BYTE*>(multi), size))
    Fail("SetupDiSetDeviceRegistryProperty", ids);
  if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
    Fail("SetupDiRegisterDeviceInfo", ids);
  if (driver.matching) {
    // The driver key under the imaging class, linked to the device as Windows links it.
    HKEY key = SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr,
                                       nullptr);
    if (key == INVALID_HANDLE_VALUE) {
      Fail("SetupDiCreateDevRegKey", ids);
    } else {
      if (!SetText(key, "MatchingDeviceId", driver.matching) ||
          !SetText(key, "InfPath", driver.infPath))
        Fail("RegSetValueEx", ids);
      RegCloseKey(key);
    }
  }
  if (capture) {
    SP_DEVICE_INTERFACE_DATA iface;
    iface.cbSize = sizeof iface;
    if (!SetupDiCreateDeviceInterfaceA(set, &device, &kCaptureCategory, nullptr, 0, &iface))
      Fail("SetupDiCreateDeviceInterface", ids);
  }
  SetupDiDestroyDeviceInfoList(set);
  if (capture) LinkCaptureInterfaces();
}

// Whether a hardware id list (strings ended by an empty one) holds this id.
bool HasHardwareId(const char* ids, const char* wanted) {
  for (const char* id = ids; *id; id += strlen(id) + 1)
    if (_stricmp(id, wanted) == 0) return true;
  return false;
}

// Calls visit(ids) with the hardware id list of every device in turn (an empty list for a device
// that has none, nullptr for one whose list cannot be read: being added or removed) while visit
// returns true. False when the device list cannot be had at all.
template <typename Visit>
bool VisitDevices(Visit visit) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char ids[2048] = {};
    const bool read = SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                                        reinterpret_cast<BYTE*>(ids), sizeof ids - 2,
                                                        nullptr) ||
                      GetLastError() == ERROR_INVALID_DATA;
    if (!visit(read ? ids : nullptr)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

bool HasDevice(const char* wanted) {
  bool found = false;
  VisitDevices([&](const char* ids) {
    found = ids && HasHardwareId(ids, wanted);
    return !found;
  });
  return found;
}

bool HasProcess(const char* part) {
  DWORD ids[1024], bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return false;
  for (DWORD i = 0; i < bytes / sizeof ids[0]; ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    if (!process) continue;
    char path[MAX_PATH] = {};
    DWORD code = 0;
    bool match = GetModuleFileNameExA(process, nullptr, path, sizeof path) &&
                 strstr(path, part) && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    if (match) return true;
  }
  return false;
}

void Spawn(const char* path) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  MakeFolders(path);
  if (!CopyFileA(self, path, FALSE)) return Fail("CopyFile", path);
  char line[2 * MAX_PATH];
  snprintf(line, sizeof line, "\"%s\" sleep", path);
  PROCESS_INFORMATION info;
  if (!StartProcess(path, line, &info)) return Fail("CreateProcess", path);
  WaitForInputIdle(info.hProcess, 2000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // A loaded machine can take many seconds to start a Wine process.
  for (int i = 0; i < 3000; ++i) {
    if (HasProcess(path + 2)) return;
    Sleep(20);
  }
  Fail("start", path);
}

// Wine's own devices that come last while a session starts: the HID nodes of its virtual mouse
// and keyboard, made once its USB and HID buses are up.
const char* const kLastSessionDevices[] = {"HID\\VID_845E&PID_0001", "HID\\VID_845E&PID_0002"};

// The device list's state: its count (-1 when a device cannot be read, being added or removed)
// and whether Wine's last session devices are in it.
struct DeviceListState {
  int count;
  bool complete;
  bool operator==(const DeviceListState& o) const {
    return count == o.count && complete == o.complete;
  }
};

DeviceListState ReadDeviceList() {
  int count = 0, found = 0;
  const bool listed = VisitDevices([&](const char* ids) {
    if (!ids) {
      count = -1;
      return false;
    }
    ++count;
    for (const char* wanted : kLastSessionDevices) found += HasHardwareId(ids, wanted);
    return true;
  });
  if (!listed) count = -1;
  return {count, count >= 0 && found == static_cast<int>(std::size(kLastSessionDevices))};
}

// Wine adds its own devices while a session starts; the programs under test stop at a device
// that vanishes under them, so the tests begin once the list is whole and has stopped changing.
// Whole: Wine's last session devices are there; then two more looks that see the same list. A
// Wine that makes other devices gets the longer rule: the same list for two seconds.
void Settle() {
  // Opening the display makes Wine register its display adapters and monitors now, not in the
  // middle of a test when the first window appears.
  DISPLAY_DEVICEA display = {};
  display.cb = sizeof display;
  EnumDisplayDevicesA(nullptr, 0, &display, 0);
  ReleaseDC(nullptr, GetDC(nullptr));
  DeviceListState last = {-2, false};
  int same = 0;
  for (int pass = 0; pass < 400; ++pass) {
    const DeviceListState state = ReadDeviceList();
    same = (state.count >= 0 && state == last) ? same + 1 : 0;
    last = state;
    if (same >= (state.complete ? 2 : 20)) return;
    Sleep(100);
  }
}

// Wine gives a program no display driver when its desktop process was not ready in time; the
// program then cannot create a window for its whole life. The window is made by a thread of its
// own, and every window of a thread goes with it: a program that lives on (the keeper) keeps no
// window that a message to all windows would wait for.
DWORD WINAPI TryWindow(LPVOID created) {
  HWND window = CreateWindowExA(0, "STATIC", "testmachine", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  *static_cast<bool*>(created) = window != nullptr;
  if (window) DestroyWindow(window);
  return 0;
}

bool HasDesktop() {
  bool created = false;
  HANDLE thread = CreateThread(nullptr, 0, TryWindow, &created, 0, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return created;
}

int Serve();

// Runs the commands of argv[first..argc); the exit status: 0, 1 when a command failed, 2 for an
// unknown command (the commands after it are not run).
int Execute(int argc, char** argv, int first) {
  g_failures = 0;
  for (int i = first; i < argc; ++i) {
    const char* cmd = argv[i];
    auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
    if (strcmp(cmd, "device") == 0) {
      const char* ids = arg(1);
      i += 1;
      bool capture = false;
      DriverValues driver;
      for (;;) {
        if (strcmp(arg(1), "capture") == 0) {
          capture = true;
          i += 1;
        } else if (strcmp(arg(1), "driver") == 0) {
          driver.matching = arg(2);
          driver.infPath = arg(3);
          i += 3;
        } else {
          break;
        }
      }
      AddDevice(ids, capture, driver);
    } else if (strcmp(cmd, "key") == 0) {
      HKEY key;
      if (CreateKey(arg(1), &key)) RegCloseKey(key); else Fail("RegCreateKeyEx", arg(1));
      i += 1;
    } else if (strcmp(cmd, "set") == 0) {
      HKEY key;
      if (CreateKey(arg(1), &key)) {
        if (!SetText(key, arg(2), arg(3))) Fail("RegSetValueEx", arg(2));
        RegCloseKey(key);
      } else {
        Fail("RegCreateKeyEx", arg(1));
      }
      i += 3;
    } else if (strcmp(cmd, "typed") == 0) {
      HKEY key;
      if (CreateKey(arg(1), &key)) {
        if (!SetTyped(key, arg(2), arg(3), arg(4))) Fail("RegSetValueEx", arg(2));
        RegCloseKey(key);
      } else {
        Fail("RegCreateKeyEx", arg(1));
      }
      i += 4;
    } else if (strcmp(cmd, "file") == 0) {
      bool readOnly = strcmp(arg(2), "readonly") == 0;
      MakeFolders(arg(1));
      HANDLE file = CreateFileA(arg(1), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        Fail("CreateFile", arg(1));
      } else {
        DWORD written = 0;
        if (!WriteFile(file, "test\r\n", 6, &written, nullptr) || written != 6)
          Fail("WriteFile", arg(1));
        CloseHandle(file);
      }
      i += readOnly ? 2 : 1;
    } else if (strcmp(cmd, "copy") == 0) {
      MakeFolders(arg(2));
      if (!CopyFileA(arg(1), arg(2), FALSE)) Fail("CopyFile", arg(1));
      i += 2;
    } else if (strcmp(cmd, "readonly") == 0) {
      if (!SetFileAttributesA(arg(1), FILE_ATTRIBUTE_READONLY)) Fail("SetFileAttributes", arg(1));
      i += 1;
    } else if (strcmp(cmd, "spawn") == 0) {
      Spawn(arg(1));
      i += 1;
    } else if (strcmp(cmd, "settle") == 0) {
      Settle();
    } else if (strcmp(cmd, "sleep") == 0) {
      Sleep(INFINITE);
    } else if (strcmp(cmd, "has-desktop") == 0) {
      printf("has-desktop = %s\n", HasDesktop() ? "yes" : "no");
      // The answer is read while the program lives on (the keeper's "has-desktop sleep").
      fflush(stdout);
    } else if (strcmp(cmd, "has-device") == 0) {
      Answer(cmd, arg(1), HasDevice(arg(1)));
      i += 1;
    } else if (strcmp(cmd, "has-key") == 0) {
      const char* rest;
      HKEY root = SplitRoot(arg(1), &rest), key;
      bool open = RegOpenKeyExA(root, rest, 0, KEY_READ, &key) == ERROR_SUCCESS;
      if (open) RegCloseKey(key);
      Answer(cmd, arg(1), open);
      i += 1;
    } else if (strcmp(cmd, "has-value") == 0) {
      const char* rest;
      HKEY root = SplitRoot(arg(1), &rest);
      char path[1024];
      snprintf(path, sizeof path, "%s", rest);
      char* name = strrchr(path, '\\');
      bool found = false;
      if (name) {
        *name++ = '\0';
        found = RegGetValueA(root, path, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
      }
      Answer(cmd, arg(1), found);
      i += 1;
    } else if (strcmp(cmd, "has-file") == 0) {
      Answer(cmd, arg(1), GetFileAttributesA(arg(1)) != INVALID_FILE_ATTRIBUTES);
      i += 1;
    } else if (strcmp(cmd, "has-proc") == 0) {
      Answer(cmd, arg(1), HasProcess(arg(1)));
      i += 1;
    } else if (strcmp(cmd, "serve") == 0) {
      return Serve();
    } else {
      fprintf(g_errors, "testmachine: unknown command %s\n", cmd);
      return 2;
    }
  }
  fflush(stdout);
  return g_failures ? 1 : 0;
}

// The requests' words come as UTF-8 (the shell's text); the commands take the ANSI code page's
// text, as a program's command line gives it.
std::string FromUtf8(const std::string& word) {
  int n = MultiByteToWideChar(CP_UTF8, 0, word.data(), static_cast<int>(word.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, word.data(), static_cast<int>(word.size()), &wide[0], n);
  int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string text(m, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &text[0], m, nullptr, nullptr);
  return text;
}

// Reads the NUL-ended words of the requests from stdin.
class RequestReader {
 public:
  bool Word(std::string* word) {
    word->clear();
    for (;;) {
      if (at_ == end_) {
        DWORD got = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer_, sizeof buffer_, &got, nullptr) || !got)
          return false;
        at_ = 0;
        end_ = got;
      }
      char c = buffer_[at_++];
      if (c == '\0') return true;
      *word += c;
    }
  }

 private:
  char buffer_[4096];
  DWORD at_ = 0, end_ = 0;
};

// One program for all the commands of a case: a Wine start costs far more than the commands.
int Serve() {
  g_errors = stdout;
  RequestReader reader;
  std::string word;
  while (reader.Word(&word)) {
    int count = atoi(word.c_str());
    std::vector<std::string> words;
    for (int k = 0; k < count && reader.Word(&word); ++k) words.push_back(FromUtf8(word));
    if (static_cast<int>(words.size()) < count) break;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    int status = Execute(count, argv.data(), 0);
    printf("testmachine done %d\n", status);
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Execute(argc, argv, 1); }
