// The host's in-memory registry behind the Rtl registry calls, and the test API to seed and
// inspect it. Keys are absolute paths ("\Registry\Machine\System\..."); key and value names
// compare case-insensitively and keep the case they were created with. Values keep their type
// and bytes as the kernel would: strings are UTF-16LE with their terminating zero.
// Text arguments of this API are UTF-8. All functions are thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/wdk/registry.h"

namespace HostRegistry {

struct Value {
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;
};

// Empties the registry to its two roots, \Registry\Machine and \Registry\User, and clears the
// write log, the injected faults and the verifier counters.
void Reset();

// Keys. CreateKey makes every missing element of the path.
bool CreateKey(std::string_view path);
bool KeyExists(std::string_view path);
bool DeleteKey(std::string_view path);  // with its subkeys and values
std::vector<std::string> SubkeyNames(std::string_view path);
std::vector<std::string> ValueNames(std::string_view path);

// Values. The setters create the key (and its parents). An empty name is the key's default value.
void SetValue(std::string_view path, std::string_view name, ULONG type, const void* data, size_t size);
void SetDword(std::string_view path, std::string_view name, ULONG value);
void SetString(std::string_view path, std::string_view name, std::string_view text, ULONG type = REG_SZ);
void SetMultiString(std::string_view path, std::string_view name, const std::vector<std::string>& texts);
void SetBinary(std::string_view path, std::string_view name, const std::vector<uint8_t>& bytes);
bool DeleteValue(std::string_view path, std::string_view name);

std::optional<Value> GetValue(std::string_view path, std::string_view name);
// Typed reads: empty when the value is missing or has another type (or size, for DWORD).
std::optional<ULONG> GetDword(std::string_view path, std::string_view name);
std::optional<std::string> GetString(std::string_view path, std::string_view name);  // REG_SZ, REG_EXPAND_SZ
std::optional<std::vector<std::string>> GetMultiString(std::string_view path, std::string_view name);

// REGEDIT4 (and "Windows Registry Editor Version 5.00") import: [key] and [-key] lines,
// "name"="text", "name"=dword:hhhhhhhh, "name"=hex:.., "name"=hex(n):.., "name"=-, @= for the
// default value, ';' comments and '\' line continuation. HKEY_LOCAL_MACHINE maps to
// \Registry\Machine, HKEY_USERS to \Registry\User, HKEY_CURRENT_USER to \Registry\User\CurrentUser,
// HKEY_CLASSES_ROOT to \Registry\Machine\Software\Classes. In REGEDIT4 files the bytes of hex(1),
// hex(2) and hex(7) are 8-bit text and become UTF-16, as the registry editor does.
// Nothing is changed when the text has an error.
struct ImportResult {
  bool ok = false;
  int line = 0;  // line of the first error
  std::string error;
  size_t keys = 0;
  size_t values = 0;
};
ImportResult ImportReg(std::string_view text);
ImportResult ImportRegFile(const std::string& fileName);

// Every value write and delete made through the kernel calls, in order (not the test API's).
struct WriteRecord {
  std::string path;
  std::string name;
  ULONG type = REG_NONE;  // REG_NONE for a delete
  NTSTATUS status = 0;
};
std::vector<WriteRecord> Writes();
void ClearWrites();

// Runs on the writing thread after each value write or delete made through the kernel calls,
// outside the registry's lock, before the call returns: the hook may read and write the
// registry and wait (a kernel wait lets the clock move), as a thread preempted right after its
// write may be. Null removes it; Reset does too.
using WriteHook = std::function<void(const WriteRecord&)>;
void SetWriteHook(WriteHook hook);

// Fault injection for the kernel calls: writes (and deletes) of values named `name` (empty: any
// name) under the key `path` fail with `status` until cleared.
void FailWrites(std::string_view path, std::string_view name, NTSTATUS status);
void ClearFaults();

// Verifier counter: DIRECT query entries served without RTL_QUERY_REGISTRY_TYPECHECK. Such an
// entry lets the value's type decide how EntryContext is written (a string into a ULONG slot
// writes a UNICODE_STRING over it), so driver code is expected to keep this at zero.
size_t UncheckedDirectQueries();

// Text helpers shared with the other host stand-ins.
std::u16string Widen(std::string_view utf8);
std::string Narrow(std::u16string_view text);
std::u16string FromWide(const WCHAR* text);  // up to the terminating zero; empty for null

}  // namespace HostRegistry
