// Loading the DefaultSettings key, reading and writing the user values, and keeping UserSettings
// and the settings blocks in step.
#include "core/settings.h"

#include "core/property_tables.h"

#include "core/camera_device.h"

namespace {

constexpr ULONG kFamilyNameChars = 16;  // "FaceTrack0025" and its zero fit
constexpr ULONG kScale = 10000;         // fractions are kept multiplied by 10000

ULONG WideLength(const WCHAR* text, ULONG limit) {
  ULONG n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

WCHAR UpperAscii(WCHAR c) { return (c >= L'a' && c <= L'z') ? WCHAR(c - (L'a' - L'A')) : c; }

bool EqualIgnoringCase(const WCHAR* a, const WCHAR* b, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Copies a terminated text into a buffer of `capacity` characters; false (destination
// untouched) when it does not fit with its terminating zero.
bool CopyWide(WCHAR* destination, ULONG capacity, const WCHAR* source, ULONG length) {
  if (length >= capacity) return false;
  RtlCopyMemory(destination, source, length * sizeof(WCHAR));
  destination[length] = 0;
  return true;
}

// prefix followed by the number in four decimal digits ("%04d" for 0 to 9999).
bool FormatFamilyName(WCHAR* out, ULONG capacity, const WCHAR* prefix, ULONG number) {
  ULONG length = WideLength(prefix, capacity);
  if (number > 9999 || length + 4 >= capacity) return false;
  RtlCopyMemory(out, prefix, length * sizeof(WCHAR));
  for (int digit = 3; digit >= 0; --digit) {
    out[length + digit] = WCHAR(L'0' + number % 10);
    number /= 10;
  }
  out[length + 4] = 0;
  return true;
}

// A REG_DWORD entry stored straight into a ULONG; a value of another type fails the query.
// An optional entry takes the default behind `defaultValue` when the value is missing.
void SetDwordEntry(RTL_QUERY_REGISTRY_TABLE& entry, const WCHAR* name, ULONG* destination,
                   const ULONG* defaultValue) {
  entry.QueryRoutine = nullptr;
  entry.Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  entry.Name = const_cast<PWSTR>(name);
  entry.EntryContext = destination;
  entry.DefaultType = ULONG(REG_DWORD) << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  entry.DefaultData = nullptr;
  entry.DefaultLength = 0;
  if (defaultValue) {
    entry.DefaultType |= REG_DWORD;
    entry.DefaultData = const_cast<ULONG*>(defaultValue);
    entry.DefaultLength = sizeof(ULONG);
  } else {
    entry.Flags |= RTL_QUERY_REGISTRY_REQUIRED;
  }
}

ULONG* NamedDestination(const NamedSetting& named, DeviceSettings& settings, AdapterSwitches* adapter) {
  switch (named.slot) {
    case kSlotUser: return &settings.UserSettings[named.index];
    case kSlotAdapter: return reinterpret_cast<ULONG*>(reinterpret_cast<UCHAR*>(adapter) + named.index * sizeof(ULONG));
    case kSlotDefaultMirror: return &settings.defaultMirror;
    case kSlotDefaultFlip: return &settings.defaultFlip;
  }
  return nullptr;
}

void ResetFrameFilePath(DeviceSettings& settings) {
  CopyWide(settings.frameFilePath, kFrameFilePathChars, kFrameFilePathPrefix,
           WideLength(kFrameFilePathPrefix, kFrameFilePathChars));
}

void Swap(ULONG& a, ULONG& b) {
  ULONG t = a;
  a = b;
  b = t;
}

// "FrameFileName" as read: replaces the frame-file path when it fits and names a plain file.
void TakeFrameFileName(DeviceSettings& settings, const UNICODE_STRING& name) {
  WCHAR candidate[kFrameFilePathChars];
  ULONG length = name.Length / sizeof(WCHAR);
  if (name.Buffer && CopyWide(candidate, kFrameFilePathChars, name.Buffer, length) &&
      IsAcceptableFrameFilePath(candidate, kFrameFilePathChars)) {
    RtlCopyMemory(settings.frameFilePath, candidate, (WideLength(candidate, length) + 1) * sizeof(WCHAR));
    return;
  }
  ++settings.refusedFrameFileNames;
  DbgPrint("orbcam: FrameFileName refused (not a plain \\DosDevices\\ file path of at most %u characters)\n",
           kFrameFilePathChars - 1);
}

bool IsReservedDeviceName(const WCHAR* element, ULONG length) {
  ULONG base = 0;
  while (base < length && element[base] != L'.') ++base;
  while (base > 0 && element[base - 1] == L' ') --base;
  static const WCHAR* const kReserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const WCHAR* reserved : kReserved) {
    ULONG n = WideLength(reserved, 8);
    if (base == n && EqualIgnoringCase(element, reserved, n)) return true;
  }
  if (base == 4 && element[3] >= L'1' && element[3] <= L'9' &&
      (EqualIgnoringCase(element, L"COM", 3) || EqualIgnoringCase(element, L"LPT", 3))) {
    return true;
  }
  return false;
}

bool IsPlainElement(const WCHAR* element, ULONG length) {
  if (length == 0) return false;
  for (ULONG i = 0; i < length; ++i) {
    WCHAR c = element[i];
    if (c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' || c == L'|' || c == L'?' ||
        c == L'*') {
      return false;
    }
  }
  // "." and "..", and names the file system would strip (trailing dot or blank).
  if (element[length - 1] == L'.' || element[length - 1] == L' ') return false;
  return !IsReservedDeviceName(element, length);
}

// The held range of a block word, null for a word the load takes as read.
const SettingsRange* FindRange(SettingsBlockId block, ULONG word) {
  for (const SettingsRange& range : kSettingsRanges) {
    if (range.block == block && word >= range.first && word <= range.last) {
      return range.rule == kRuleHeld ? &range : nullptr;
    }
  }
  return nullptr;
}

void HoldToRange(ULONG& value, const SettingsRange* range) {
  if (range == nullptr) return;
  const LONG v = static_cast<LONG>(value);
  if (v < range->minimum) value = static_cast<ULONG>(range->minimum);
  if (v > range->maximum) value = static_cast<ULONG>(range->maximum);
}

// The named values and, with `blocks`, the block words as loaded from the DefaultSettings key.
void HoldLoadedToRanges(DeviceSettings& settings, AdapterSwitches& adapter, bool blocks) {
  for (const SettingsRange& range : kSettingsRanges) {
    if (range.rule != kRuleHeld || (!blocks && range.block != kBlockNamed)) continue;
    for (ULONG word = range.first; word <= range.last; ++word) {
      ULONG* value = range.block == kBlockNamed ? NamedDestination(kNamedDefaults[word], settings, &adapter)
                                                : &BlockWords(settings, range.block)[word];
      HoldToRange(*value, &range);
    }
  }
}

// The user values as read from the Settings key, each to the range of the word it goes to.
void HoldUserValuesToRanges(DeviceSettings& settings) {
  ULONG* user = settings.UserSettings;
  for (const SettingsLink& link : kSettingsLinks) HoldToRange(user[link.user], FindRange(link.block, link.word));
  for (const GainLink& gain : kGainLinks) HoldToRange(user[gain.user], FindRange(kBlockAsic, gain.asicWord));
  HoldToRange(user[kUserExposure], FindRange(kBlockAe, 4));
}

// UserSettings from the blocks (and the manual exposure level of a live camera).
void CopyBlocksToUser(DeviceSettings& settings) {
  ULONG* user = settings.UserSettings;
  const ULONG* ae = settings.AeSettings;
  const ULONG* awb = settings.AwbSettings;
  const ULONG* asic = settings.AsicSettings;
  SettingsConsumers* live = settings.consumers;
  for (const SettingsLink& link : kSettingsLinks) {
    if (link.direction != kLinkApplyOnly) user[link.user] = BlockWords(settings, link.block)[link.word];
  }
  if (ae[0] != 0) {
    user[kUserExposure] = ae[4];
  } else if (live && live->HasImageController()) {
    user[kUserExposure] = ULONG(LONG(live->AutoExposureManualLevel()) * LONG(kScale));
  }
  for (const GainLink& gain : kGainLinks) user[gain.user] = awb[0] != 0 ? asic[gain.asicWord] : awb[gain.awbWord];
  if (ae[2] == 100) user[kUserFlicker] = 0;
  if (ae[2] == 120) user[kUserFlicker] = 1;
}

}  // namespace

ULONG* BlockWords(DeviceSettings& settings, SettingsBlockId block) {
  return reinterpret_cast<ULONG*>(reinterpret_cast<UCHAR*>(&settings) + kSettingsFamilies[block].offset);
}

bool IsAcceptableFrameFilePath(const WCHAR* path, ULONG maxChars) {
  if (!path || maxChars == 0) return false;
  const ULONG length = WideLength(path, maxChars);
  const ULONG prefixLength = WideLength(kFrameFilePathPrefix, kFrameFilePathChars);
  if (length >= maxChars || length < prefixLength || !EqualIgnoringCase(path, kFrameFilePathPrefix, prefixLength)) {
    return false;
  }
  if (length == prefixLength) return true;  // no file chosen
  const WCHAR* rest = path + prefixLength;
  const ULONG restLength = length - prefixLength;
  WCHAR drive = UpperAscii(rest[0]);
  if (restLength < 4 || drive < L'A' || drive > L'Z' || rest[1] != L':' || rest[2] != L'\\') return false;
  ULONG start = 3;
  for (ULONG i = start; i <= restLength; ++i) {
    if (i == restLength || rest[i] == L'\\') {
      if (!IsPlainElement(rest + start, i - start)) return false;
      start = i + 1;
    }
  }
  return true;
}

NTSTATUS LoadDefaultSettings(DeviceSettings& settings, AdapterSwitches& adapter, PCWSTR defaultSettingsPath,
                             ULONG bridgeKind) {
  constexpr ULONG kEntries = kSettingsWordCount + kNamedDefaultCount + 1;
  const SIZE_T tableBytes = kEntries * sizeof(RTL_QUERY_REGISTRY_TABLE);
  auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(
      AllocatePool(tableBytes + kSettingsWordCount * kFamilyNameChars * sizeof(WCHAR)));
  if (!table) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(table, tableBytes);
  auto* names = reinterpret_cast<WCHAR*>(reinterpret_cast<UCHAR*>(table) + tableBytes);

  ULONG n = 0;
  for (const SettingsFamily& family : kSettingsFamilies) {
    ULONG* words = reinterpret_cast<ULONG*>(reinterpret_cast<UCHAR*>(&settings) + family.offset);
    for (ULONG i = 0; i < family.count; ++i, ++n) {
      WCHAR* name = names + n * kFamilyNameChars;
      FormatFamilyName(name, kFamilyNameChars, family.prefix, i);
      SetDwordEntry(table[n], name, &words[i], nullptr);
    }
  }
  for (const NamedSetting& named : kNamedDefaults) {
    SetDwordEntry(table[n++], named.name, NamedDestination(named, settings, &adapter),
                  named.optional ? &named.defaultValue : nullptr);
  }

  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, defaultSettingsPath, table, nullptr, nullptr);
  FreePool(table);
  // A failed query leaves the block words it read as read; the adapter's switches, which the
  // device takes whatever the result, are held all the same.
  HoldLoadedToRanges(settings, adapter, NT_SUCCESS(status));
  if (!NT_SUCCESS(status)) return status;

  // The defaults replace the user values, also a change still waiting for the device thread.
  CopyBlocksToUser(settings);

  const ULONG* user = settings.UserSettings;
  StandardPropertyDefaults& defaults = settings.propertyDefaults;
  defaults.brightness = LONG(user[kUserBrightness]);
  defaults.contrast = LONG(user[kUserContrast] / 100);
  defaults.gamma = LONG(user[kUserGamma] / 100);
  defaults.hue = LONG(user[kUserHue] / kScale);
  defaults.saturation = LONG(user[kUserSaturation] / 100);
  defaults.sharpness = LONG(user[kUserSharpness] / 100);
  defaults.whiteBalance = LONG(user[kUserRedGain] / 100);
  defaults.exposure = LONG(user[kUserExposure] / kScale);
  PublishStandardPropertyDefaults(defaults);

  settings.UserSettings[kUserZoom] = 0;
  ResetFrameFilePath(settings);
  // An effect code is one byte: a wider value means no effect rather than a narrowed code.
  if (settings.UserSettings[kUserEffect] > 255) settings.UserSettings[kUserEffect] = 0;

  // The registry "Mirror" and "Flip" become the frame processor's applied orientation; the
  // device keeps Shell values 1 and 2 as its default orientation.
  Swap(settings.defaultMirror, settings.ShellSettings[1]);
  settings.UserSettings[kUserMirror] = settings.ShellSettings[1];
  Swap(settings.defaultFlip, settings.ShellSettings[2]);

  if (!IoIsWdmVersionAvailable(1, 0x20) || bridgeKind <= 1) adapter.PowerSavingMode = 0;
  if (bridgeKind <= 3 && adapter.PowerSavingFor215 != 0) settings.AsicSettings[32] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS TransferUserSettings(DeviceSettings& settings, PCWSTR keyPath, bool read) {
  if (!read) {
    ApplySettings(settings, false, false);
    for (const NamedSetting& value : kUserValues) {
      RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath, value.name, REG_DWORD,
                            &settings.UserSettings[value.index], sizeof(ULONG));
    }
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath, kEffectValueName, REG_DWORD,
                          &settings.UserSettings[kUserEffect], sizeof(ULONG));
    const ULONG length = WideLength(settings.frameFilePath, kFrameFilePathChars - 1);
    settings.frameFilePath[length] = 0;
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath, kFrameFileValueName, REG_SZ, settings.frameFilePath,
                          (length + 1) * sizeof(WCHAR));
    return STATUS_SUCCESS;
  }

  constexpr ULONG kEntries = kUserValueCount + 2;  // the DWORDs, "FrameFileName", the end
  auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(AllocatePool(kEntries * sizeof(RTL_QUERY_REGISTRY_TABLE)));
  if (!table) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(table, kEntries * sizeof(RTL_QUERY_REGISTRY_TABLE));
  ULONG n = 0;
  for (const NamedSetting& value : kUserValues) {
    SetDwordEntry(table[n++], value.name, &settings.UserSettings[value.index], nullptr);
  }
  UNICODE_STRING frameFileName = {0, 0, nullptr};  // the query allocates the text
  RTL_QUERY_REGISTRY_TABLE& frameEntry = table[n];
  frameEntry.Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  frameEntry.Name = const_cast<PWSTR>(kFrameFileValueName);
  frameEntry.EntryContext = &frameFileName;
  frameEntry.DefaultType = ULONG(REG_SZ) << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;

  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath, table, nullptr, nullptr);
  FreePool(table);
  if (NT_SUCCESS(status)) {
    HoldUserValuesToRanges(settings);
    ApplySettings(settings, true, false);
    if (frameFileName.Buffer) TakeFrameFileName(settings, frameFileName);
  }
  if (frameFileName.Buffer) RtlFreeUnicodeString(&frameFileName);
  return status;
}

void ApplySettings(DeviceSettings& settings, bool applyUserValues, bool defer) {
  ULONG* user = settings.UserSettings;
  ULONG* ae = settings.AeSettings;
  ULONG* awb = settings.AwbSettings;
  ULONG* asic = settings.AsicSettings;
  ULONG* shell = settings.ShellSettings;
  SettingsConsumers* live = settings.consumers;
  const bool controller = live && live->HasImageController();

  if (!applyUserValues) {
    // Changes waiting for the device thread's push are newer than the blocks: they are kept
    // (the immediate ones are in the blocks already).
    if (settings.pushFlags != nullptr && (InterlockedOr(settings.pushFlags, 0) & kDeviceFlagUserSettingsChanged) != 0)
      return;
    CopyBlocksToUser(settings);
    return;
  }

  // The switches that act at once.
  const bool exposureWasOn = ae[0] != 0;
  if (controller) live->SetAutoExposureEnabled(user[kUserExposureAuto] != 0);
  ae[0] = user[kUserExposureAuto];
  if (controller && !exposureWasOn && user[kUserExposureAuto] == 0) {
    live->SetAutoExposureTarget(double(user[kUserExposure]) / kScale);
  }
  if (controller) live->SetAutoWhiteBalanceEnabled(user[kUserWhiteBalanceAuto] != 0);
  awb[0] = user[kUserWhiteBalanceAuto];
  if (controller) live->SetAutoExposureLowLight(user[kUserLowLight] != 0);
  ae[13] = user[kUserLowLight];
  if (controller) live->SetAuxLedMode(user[kUserAuxLedMode]);
  settings.AscSettings[3] = user[kUserAuxLedMode];

  const bool frameProcessor = live && live->HasFrameProcessor();
  const bool mirror = (settings.defaultMirror != 0) != (user[kUserMirror] != 0);
  if (!frameProcessor || live->SetMirror(mirror)) shell[1] = user[kUserMirror];
  if (frameProcessor) {
    bool flip = user[kUserVerticalFlip] != 0;
    if (shell[3] == 1) flip = !flip;
    if (live->SetFlip(flip != (settings.defaultFlip != 0))) shell[2] = user[kUserVerticalFlip];
  } else {
    shell[2] = user[kUserVerticalFlip];
  }

  // The blocks hold the image controls a live camera has taken (its push compares with them);
  // without one they are what the next pipeline configuration loads. So with a live camera the
  // controls always go through the device thread's push, which calls their setters.
  if (defer || controller) {
    // The device thread pushes the image controls at its next completed frame; until then they
    // wait in UserSettings and the blocks are not changed.
    if (settings.pushFlags != nullptr) InterlockedOr(settings.pushFlags, kDeviceFlagUserSettingsChanged);
    if (settings.pushSemaphore != nullptr) KeReleaseSemaphore(settings.pushSemaphore, IO_NO_INCREMENT, 1, FALSE);
    return;
  }

  for (const SettingsLink& link : kSettingsLinks) {
    if (link.direction != kLinkCopyBackOnly) BlockWords(settings, link.block)[link.word] = user[link.user];
  }
  if (ae[0] != 0) ae[4] = user[kUserExposure];
  for (const GainLink& gain : kGainLinks) {
    (awb[0] != 0 ? asic[gain.asicWord] : awb[gain.awbWord]) = user[gain.user];
  }
  if (user[kUserFlicker] == 0) ae[2] = 100;
  if (user[kUserFlicker] == 1) ae[2] = 120;
}

void CameraDevice::ApplySettings(bool applyUserValues, bool defer) { ::ApplySettings(settings, applyUserValues, defer); }
