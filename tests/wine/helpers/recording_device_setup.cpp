// The device layer of the setup programs' test builds: it passes the calls on to Wine's SetupAPI
// and writes each to C:\test\devices.log ("<call> <first hardware id> ..."). The two calls
// that Wine leaves as failing stubs are answered as Windows answers them: the class install
// parameters are kept per device (checked as Windows checks them), and the state change applies
// them by setting or clearing the device's disabled flag.
// While C:\test\wow64 exists the layer answers as SetupAPI answers a 32-bit process on 64-bit
// Windows: the calls that change devices fail with ERROR_IN_WOW64 and change nothing.
#include <windows.h>
#include <setupapi.h>
#include <regstr.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "../../../tools/common/device_setup.h"

namespace {

void Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  strcat(line, "\r\n");
  HANDLE file = CreateFileA("C:\\test\\devices.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
  CloseHandle(file);
}

// The first hardware id of the device, for the log.
const char* FirstId(HDEVINFO set, SP_DEVINFO_DATA* device, char (&id)[512]) {
  memset(id, 0, sizeof id);
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_HARDWAREID, nullptr,
                                         reinterpret_cast<BYTE*>(id), sizeof id - 2, nullptr))
    snprintf(id, sizeof id, "-");
  return id;
}

struct Kept {
  HDEVINFO set;
  DWORD devInst;
  SP_PROPCHANGE_PARAMS params;
};
Kept g_kept[64];
int g_keptCount = 0;

Kept* Find(HDEVINFO set, const SP_DEVINFO_DATA* device, bool add) {
  for (int i = 0; i < g_keptCount; ++i)
    if (g_kept[i].set == set && g_kept[i].devInst == device->DevInst) return &g_kept[i];
  if (!add || g_keptCount == 64) return nullptr;
  g_kept[g_keptCount] = {set, device->DevInst, {}};
  return &g_kept[g_keptCount++];
}

const char* StateName(DWORD state) {
  switch (state) {
    case DICS_ENABLE: return "DICS_ENABLE";
    case DICS_DISABLE: return "DICS_DISABLE";
    case DICS_PROPCHANGE: return "DICS_PROPCHANGE";
    case DICS_START: return "DICS_START";
    case DICS_STOP: return "DICS_STOP";
    default: return "?";
  }
}

const char* ScopeName(DWORD scope) {
  switch (scope) {
    case DICS_FLAG_GLOBAL: return "DICS_FLAG_GLOBAL";
    case DICS_FLAG_CONFIGSPECIFIC: return "DICS_FLAG_CONFIGSPECIFIC";
    case DICS_FLAG_CONFIGGENERAL: return "DICS_FLAG_CONFIGGENERAL";
    default: return "?";
  }
}

const char* FunctionName(DI_FUNCTION function) {
  switch (function) {
    case DIF_PROPERTYCHANGE: return "DIF_PROPERTYCHANGE";
    case DIF_REMOVE: return "DIF_REMOVE";
    default: return "?";
  }
}

bool InWow64() { return GetFileAttributesA("C:\\test\\wow64") != INVALID_FILE_ATTRIBUTES; }

// The refusal of a device change in WOW64.
bool RefusedInWow64(const char* call, const char* id) {
  if (!InWow64()) return false;
  Log("%s %s refused (WOW64)", call, id);
  SetLastError(ERROR_IN_WOW64);
  return true;
}

}  // namespace

namespace devices {

bool ChangesRefused() { return InWow64(); }

HDEVINFO GetClassDevs(const GUID* classGuid, DWORD flags) {
  HDEVINFO set = SetupDiGetClassDevsA(classGuid, nullptr, nullptr, flags);
  Log("GetClassDevs flags=0x%lx %s", flags, set == INVALID_HANDLE_VALUE ? "failed" : "ok");
  return set;
}

bool SetClassInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device,
                           SP_CLASSINSTALL_HEADER* params, DWORD size) {
  char id[512];
  FirstId(set, device, id);
  // Windows: the header's size must be that of the header, and the size given that of the
  // function's parameter block; the state and scope must be ones the function knows.
  if (!params || params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
      params->InstallFunction != DIF_PROPERTYCHANGE || size != sizeof(SP_PROPCHANGE_PARAMS)) {
    Log("SetClassInstallParams %s refused", id);
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const SP_PROPCHANGE_PARAMS* change = reinterpret_cast<const SP_PROPCHANGE_PARAMS*>(params);
  if (change->StateChange < DICS_ENABLE || change->StateChange > DICS_STOP ||
      (change->Scope != DICS_FLAG_GLOBAL && change->Scope != DICS_FLAG_CONFIGSPECIFIC &&
       change->Scope != DICS_FLAG_CONFIGGENERAL)) {
    Log("SetClassInstallParams %s refused", id);
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  Kept* kept = Find(set, device, true);
  if (!kept) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  kept->params = *change;
  Log("SetClassInstallParams %s %s %s %s profile=%lu", id, FunctionName(params->InstallFunction),
      StateName(change->StateChange), ScopeName(change->Scope), change->HwProfile);
  return true;
}

bool ChangeState(HDEVINFO set, SP_DEVINFO_DATA* device) {
  char id[512];
  FirstId(set, device, id);
  if (RefusedInWow64("ChangeState", id)) return false;
  Kept* kept = Find(set, device, false);
  if (!kept) {
    Log("ChangeState %s without parameters", id);
    SetLastError(ERROR_NO_CLASSINSTALL_PARAMS);
    return false;
  }
  DWORD state = kept->params.StateChange;
  if (state == DICS_DISABLE || state == DICS_ENABLE) {
    DWORD flags = 0;
    SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_CONFIGFLAGS, nullptr,
                                      reinterpret_cast<BYTE*>(&flags), sizeof flags, nullptr);
    flags = state == DICS_DISABLE ? (flags | CONFIGFLAG_DISABLED) : (flags & ~CONFIGFLAG_DISABLED);
    if (!SetupDiSetDeviceRegistryPropertyA(set, device, SPDRP_CONFIGFLAGS,
                                           reinterpret_cast<BYTE*>(&flags), sizeof flags)) {
      Log("ChangeState %s %s failed", id, StateName(state));
      return false;
    }
  }
  Log("ChangeState %s %s", id, StateName(state));
  return true;
}

bool Remove(HDEVINFO set, SP_DEVINFO_DATA* device) {
  char id[512];
  FirstId(set, device, id);
  if (RefusedInWow64("RemoveDevice", id)) return false;
  bool removed = SetupDiRemoveDevice(set, device) != FALSE;
  Log("RemoveDevice %s %s", id, removed ? "ok" : "failed");
  return removed;
}

bool CallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device) {
  char id[512];
  FirstId(set, device, id);
  if (RefusedInWow64("CallClassInstaller", id)) return false;
  bool done = SetupDiCallClassInstaller(function, set, device) != FALSE;
  Log("CallClassInstaller %s %s %s", FunctionName(function), id, done ? "ok" : "failed");
  return done;
}

void DestroyDeviceInfoList(HDEVINFO set) {
  for (int i = 0; i < g_keptCount;)
    if (g_kept[i].set == set)
      g_kept[i] = g_kept[--g_keptCount];
    else
      ++i;
  SetupDiDestroyDeviceInfoList(set);
  Log("DestroyDeviceInfoList");
}

}  // namespace devices
