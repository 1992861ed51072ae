// The kernel's registry calls over the in-memory registry: RtlQueryRegistryValues,
// RtlWriteRegistryValue and the small key and value helpers.
#include <cstring>

#include "host/kernel/host_kernel.h"
#include "host/registry/registry_tree.h"

using namespace HostRegistry;
using namespace HostRegistry::Internal;

namespace {

constexpr ULONG kStringPoolTag = 0x516C7452;  // "RtlQ"

// Registry calls block on the configuration manager: PASSIVE_LEVEL only.
void CheckPassive(const char* call) { host::kernel::AssertMayBlock(call); }

// The absolute path of a RelativeTo/Path pair; false for a form the stand-in does not serve.
bool ResolvePath(ULONG relativeTo, PCWSTR path, std::u16string* out) {
  // Indexed by RelativeTo with RTL_REGISTRY_OPTIONAL cleared, in the order of the RTL_REGISTRY_
  // constants from ABSOLUTE to USER. The ABSOLUTE slot is empty and never read. Any base at or
  // above RTL_REGISTRY_MAXIMUM, such as the handle-relative form, is refused.
  static const char16_t* const kBases[] = {
      u"",
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Control",
      u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion",
      u"\\Registry\\Machine\\Hardware\\DeviceMap",
      u"\\Registry\\User\\CurrentUser",
  };
  ULONG base = relativeTo & ~ULONG(RTL_REGISTRY_OPTIONAL);
  if (base >= RTL_REGISTRY_MAXIMUM || !path) return false;
  std::u16string text = FromWide(path);
  // A relative path gets exactly one separator. RTL_REGISTRY_SERVICES with "Drv\Parameters" or
  // with "\Drv\Parameters" both give
  // "\Registry\Machine\System\CurrentControlSet\Services\Drv\Parameters". An empty path names the
  // base key itself.
  if (base == RTL_REGISTRY_ABSOLUTE) {
    *out = text;
  } else if (text.empty()) {
    *out = kBases[base];
  } else {
    *out = std::u16string(kBases[base]) + (text[0] == u'\\' ? u"" : u"\\") + text;
  }
  std::vector<std::u16string> elements;
  // SplitPath only validates the result here. An absolute path outside "\Registry", or one with an
  // empty element, makes the caller return STATUS_OBJECT_PATH_SYNTAX_BAD.
  return SplitPath(*out, &elements);
}

bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Length in bytes of a default string given without a length: its text and terminator(s).
ULONG DefaultStringLength(ULONG type, const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  // For a multi-string the scan stops at the first of two zero units. L"a\0b\0\0" stops at n = 3
  // and gives (3 + 2) * 2 = 10 bytes. A single string L"ab" gives (2 + 1) * 2 = 6 bytes.
  if (type == REG_MULTI_SZ) {
    while (text[n] || text[n + 1]) ++n;
    return ULONG((n + 2) * sizeof(WCHAR));
  }
  while (text[n]) ++n;
  return ULONG((n + 1) * sizeof(WCHAR));
}

// Stores one value into a DIRECT entry's EntryContext by the kernel's rules.
NTSTATUS StoreDirect(PVOID context, ULONG type, const uint8_t* data, ULONG length) {
  if (IsStringType(type)) {
    auto* string = static_cast<PUNICODE_STRING>(context);
    ULONG textLength = length;
    // One trailing zero unit is dropped before counting. For REG_MULTI_SZ only the last one goes,
    // so the zeros inside the list are copied with the text.
    if (textLength >= 2 && data[textLength - 1] == 0 && data[textLength - 2] == 0) textLength -= 2;
    ULONG needed = textLength + sizeof(WCHAR);
    // UNICODE_STRING lengths are USHORT byte counts, so the text plus its terminator must fit in
    // 0xFFFE bytes.
    if (needed > 0xFFFE) return STATUS_BUFFER_OVERFLOW;
    // A null Buffer asks for an allocation sized exactly to the text plus its terminator, to be
    // released with RtlFreeUnicodeString. A caller-supplied buffer must also have room for the
    // terminator. Example: "AB" stored as 6 bytes gives textLength 4, needed 6 and Length 4.
    if (!string->Buffer) {
      string->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, needed, kStringPoolTag));
      if (!string->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
      string->MaximumLength = USHORT(needed);
    } else if (needed > string->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(string->Buffer, data, textLength);
    string->Buffer[textLength / sizeof(WCHAR)] = 0;
    string->Length = USHORT(textLength);
    return STATUS_SUCCESS;
  }
  // Data of up to 4 bytes, such as a REG_DWORD, is copied over the start of the context as it is.
  // A shorter value leaves the remaining bytes untouched.
  if (length <= sizeof(ULONG)) {
    std::memcpy(context, data, length);
    return STATUS_SUCCESS;
  }
  // Larger data is steered by the LONG already in the context. A negative LONG means a raw buffer
  // of -size bytes. A positive one means a buffer of size bytes that first receives the length and
  // the type. Example: 16 bytes of REG_BINARY into a context holding 24 write {16, REG_BINARY} and
  // then the data; a context holding 20 is too small.
  LONG size;
  std::memcpy(&size, context, sizeof(size));
  if (size < 0) {
    if (ULONG(-size) < length) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(context, data, length);
    return STATUS_SUCCESS;
  }
  if (ULONG(size) < length + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG header[2] = {length, type};
  std::memcpy(context, header, sizeof(header));
  std::memcpy(static_cast<uint8_t*>(context) + sizeof(header), data, length);
  return STATUS_SUCCESS;
}

// Calls an entry's routine; a multi-string goes one string at a time unless NOEXPAND is set.
NTSTATUS CallRoutine(const RTL_QUERY_REGISTRY_TABLE& entry, std::u16string name, ULONG type,
                     std::vector<uint8_t> data, PVOID context) {
  // The routine gets the name as a zero-terminated WCHAR copy that lives for the duration of the
  // call.
  std::vector<WCHAR> wideName(name.begin(), name.end());
  wideName.push_back(0);
  if (type == REG_MULTI_SZ && !(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
    size_t start = 0;
    const size_t count = data.size() / 2;
    // Each piece passed to the routine includes its own terminator. The bytes of "a\0b\0\0" reach
    // it as two REG_SZ calls of 4 bytes each, and the walk stops at the empty string at unit 4.
    // The first failing status ends the walk and is returned.
    for (size_t i = 0; i < count; ++i) {
      if (data[2 * i] || data[2 * i + 1]) continue;
      if (i == start) break;  // the empty string ends the list
      std::vector<uint8_t> one(data.begin() + 2 * start, data.begin() + 2 * (i + 1));
      NTSTATUS status = entry.QueryRoutine(wideName.data(), REG_SZ, one.data(), ULONG(one.size()), context,
                                           entry.EntryContext);
      if (!NT_SUCCESS(status)) return status;
      start = i + 1;
    }
    return STATUS_SUCCESS;
  }
  // Empty data goes to the routine as a null pointer with length 0.
  return entry.QueryRoutine(wideName.data(), type, data.empty() ? nullptr : data.data(), ULONG(data.size()),
                            context, entry.EntryContext);
}

// One named (or defaulted) value of an entry: type check, then store or call.
NTSTATUS ServeValue(const RTL_QUERY_REGISTRY_TABLE& entry, const std::u16string& name, ULONG type,
                    const std::vector<uint8_t>& data, PVOID context) {
  if (entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
    // The expected type sits in the high bits of DefaultType. A mismatch fails the whole query
    // before anything is stored or called.
    ULONG expected = entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    if (type != expected) return STATUS_OBJECT_TYPE_MISMATCH;
  }
  if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) {
    // The counter rises before the EntryContext check, so an unchecked DIRECT entry that then
    // fails is counted too.
    if (!(entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK)) ++Registry().uncheckedDirect;
    if (!entry.EntryContext) return STATUS_INVALID_PARAMETER;
    return StoreDirect(entry.EntryContext, type, data.data(), ULONG(data.size()));
  }
  return CallRoutine(entry, name, type, data, context);
}

bool EntryIsEnd(const RTL_QUERY_REGISTRY_TABLE& entry) {
  // A table ends at the first entry with neither a routine nor a name, unless that entry is
  // flagged SUBKEY or DIRECT; such entries may lack both and are still served.
  return !entry.QueryRoutine && !entry.Name &&
         !(entry.Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT));
}

bool WriteFaulted(const std::u16string& path, const std::u16string& name, NTSTATUS* status) {
  for (const Fault& fault : Registry().faults) {
    // The first matching fault wins. Because the comparison uses the upper-cased resolved path, a
    // fault hits only that exact key. The callers hold the registry lock.
    if (fault.path == Upper(path) && (fault.name.empty() || fault.name == Upper(name))) {
      *status = fault.status;
      return true;
    }
  }
  return false;
}

void LogWrite(const std::u16string& path, const std::u16string& name, ULONG type, NTSTATUS status) {
  // Faulted and failed changes are logged too, with the status the caller receives.
  Registry().writes.push_back({Narrow(path), Narrow(name), type, status});
}

// The key of a write: existing, or created under an existing parent.
Key* KeyForWrite(const std::u16string& path) {
  if (Key* key = FindKey(path, false)) return key;
  size_t cut = path.rfind(u'\\');
  // Only the last missing level is created. A write under "\Registry\Machine\A\B" makes B when A
  // exists, and fails when A is missing.
  if (cut == std::u16string::npos || !FindKey(std::u16string_view(path).substr(0, cut), false)) return nullptr;
  return FindKey(path, true);
}

// A value write or delete: path check, injected faults, the change itself and the log entry.
template <typename Change>
NTSTATUS ChangeValue(const char* call, ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG logType,
                     Change change) {
  CheckPassive(call);
  std::u16string full;
  // The path is resolved before the lock is taken. A bad path returns at once, with no log entry
  // and no hook call.
  if (!ResolvePath(relativeTo, path, &full)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
  NTSTATUS status = STATUS_SUCCESS;
  WriteHook hook;
  WriteRecord record;
  {
    std::lock_guard guard(Registry().lock);
    std::u16string name = FromWide(valueName);
    // A faulted write skips the change entirely, so a missing key is not created and no value
    // changes.
    if (!WriteFaulted(full, name, &status)) status = change(full, name);
    LogWrite(full, name, logType, status);
    hook = Registry().writeHook;
    // The hook and the record are copied while the lock is held, so the call below uses a
    // consistent pair even if another thread then changes the hook or the log.
    if (hook) record = Registry().writes.back();
  }
  // The guard's scope has ended by now, so the hook's own registry calls and waits run without
  // this thread holding the registry lock.
  if (hook) hook(record);
  return status;
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment) {
  CheckPassive("RtlQueryRegistryValues");
  std::u16string path;
  if (!QueryTable || !ResolvePath(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
  // The lock is held for the whole table, routine calls included. Since it is a recursive mutex, a
  // routine may use the registry again on this thread, while other threads wait until the query
  // ends.
  std::lock_guard guard(Registry().lock);
  Key* top = FindKey(path, false);
  // With RTL_REGISTRY_OPTIONAL, a missing key makes the whole query succeed without serving any
  // entry.
  if (!top) return (RelativeTo & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;

  Key* current = top;
  for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; !EntryIsEnd(*entry); ++entry) {
    const ULONG flags = entry->Flags;
    // TOPKEY moves this entry and the later ones back to the query's own key.
    if (flags & RTL_QUERY_REGISTRY_TOPKEY) current = top;
    if (flags & RTL_QUERY_REGISTRY_SUBKEY) {
      if (!entry->Name) return STATUS_INVALID_PARAMETER;
      // Subkeys are looked up under the query's own key, never under the previous subkey. A
      // missing optional subkey leaves current null, so later named entries fall back to their
      // defaults.
      auto it = top->subkeys.find(Upper(FromWide(entry->Name)));
      if (it == top->subkeys.end()) {
        if (flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
        current = nullptr;
      } else {
        current = it->second.get();
      }
      // A SUBKEY entry without a routine only switches the key. With a routine it falls through
      // and serves every value of the subkey.
      if (!entry->QueryRoutine) continue;
    }
    if (flags & RTL_QUERY_REGISTRY_NOVALUE) {
      if (!entry->QueryRoutine) return STATUS_INVALID_PARAMETER;
      // A NOVALUE entry calls the routine once with REG_NONE and no data, whatever the key holds.
      NTSTATUS status = entry->QueryRoutine(entry->Name, REG_NONE, nullptr, 0, Context, entry->EntryContext);
      if (!NT_SUCCESS(status)) return status;
      continue;
    }
    if (!entry->Name || (flags & RTL_QUERY_REGISTRY_SUBKEY)) {
      // No name: every value of the key goes to the routine.
      if ((flags & RTL_QUERY_REGISTRY_DIRECT) || !entry->QueryRoutine) return STATUS_INVALID_PARAMETER;
      if (!current || current->values.empty()) {
        // A missing key, or one without values, fails only for REQUIRED entries.
        if (flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
        continue;
      }
      std::vector<NamedValue> values;
      // The values are copied out first, so a routine that changes this key's values during its
      // call cannot disturb the walk. They are served in the order of their upper-cased names.
      for (const auto& [upper, value] : current->values) values.push_back(value);
      for (const auto& value : values) {
        NTSTATUS status = ServeValue(*entry, value.name, value.value.type, value.value.data, Context);
        if (!NT_SUCCESS(status)) return status;
      }
      continue;
    }

    std::u16string name = FromWide(entry->Name);
    const NamedValue* found = nullptr;
    if (current) {
      auto it = current->values.find(Upper(name));
      if (it != current->values.end()) found = &it->second;
    }
    NTSTATUS status;
    if (found) {
      // The value is copied for the same reason. DELETE removes it only after it was served
      // successfully.
      Value copy = found->value;
      status = ServeValue(*entry, name, copy.type, copy.data, Context);
      if (NT_SUCCESS(status) && (flags & RTL_QUERY_REGISTRY_DELETE)) current->values.erase(Upper(name));
    } else if (flags & RTL_QUERY_REGISTRY_REQUIRED) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    } else {
      // The type-check bits are masked off to get the default's own type. REG_NONE means there is
      // no default, so the entry is skipped.
      ULONG defaultType = entry->DefaultType & ~RTL_QUERY_REGISTRY_TYPECHECK_MASK;
      if (defaultType == REG_NONE) continue;
      ULONG length = entry->DefaultLength;
      // A zero DefaultLength on a string default means the length is measured from the text,
      // terminators included.
      if (length == 0 && IsStringType(defaultType)) {
        length = DefaultStringLength(defaultType, static_cast<const WCHAR*>(entry->DefaultData));
      }
      const auto* bytes = static_cast<const uint8_t*>(entry->DefaultData);
      // A null DefaultData serves empty data of the default type.
      std::vector<uint8_t> data(bytes, bytes + (bytes ? length : 0));
      status = ServeValue(*entry, name, defaultType, data, Context);
    }
    if (!NT_SUCCESS(status)) return status;
  }
  (void)Environment;
  return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                               PVOID ValueData, ULONG ValueLength) {
  return ChangeValue("RtlWriteRegistryValue", RelativeTo, Path, ValueName, ValueType,
                     [&](const std::u16string& path, const std::u16string& name) {
                       Key* key = KeyForWrite(path);
                       if (!key) return STATUS_OBJECT_NAME_NOT_FOUND;
                       // Zero-length data may be null, and the value then holds no bytes.
                       if (ValueLength && !ValueData) return STATUS_INVALID_PARAMETER;
                       SetValueIn(key, name, ValueType, ValueData, ValueLength);
                       return STATUS_SUCCESS;
                     });
}

NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
  return ChangeValue("RtlDeleteRegistryValue", RelativeTo, Path, ValueName, REG_NONE,
                     [](const std::u16string& path, const std::u16string& name) {
                       Key* key = FindKey(path, false);
                       // A missing key and a missing value give the same status. ChangeValue logs
                       // the delete with REG_NONE.
                       bool erased = key && key->values.erase(Upper(name)) == 1;
                       return erased ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
                     });
}

NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
  CheckPassive("RtlCheckRegistryKey");
  std::u16string path;
  if (!ResolvePath(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
  std::lock_guard guard(Registry().lock);
  // Only existence is checked; nothing is created.
  return FindKey(path, false) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
  CheckPassive("RtlCreateRegistryKey");
  std::u16string path;
  if (!ResolvePath(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
  std::lock_guard guard(Registry().lock);
  // As with writes, only the last element may be created, and its parent must exist.
  return KeyForWrite(path) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

void RtlFreeUnicodeString(PUNICODE_STRING String) {
  if (!String) return;
  // Strings that StoreDirect filled come from ExAllocatePoolWithTag. The fields are cleared, so a
  // second call on the same string frees nothing.
  if (String->Buffer) ExFreePool(String->Buffer);
  String->Buffer = nullptr;
  String->Length = 0;
  String->MaximumLength = 0;
}
