// RtlWriteRegistryValue and RtlDeleteRegistryValue: key creation, case-insensitive names, types,
// the write log and injected failures.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "host/registry/registry_store.h"

namespace {

// The device key, and its Settings subkey in wide form for the Rtl calls and narrow form for the
// store.
constexpr const char* kParent = "\\Registry\\Machine\\System\\Class\\{guid}\\0000";
constexpr const WCHAR* kSettingsW = L"\\Registry\\Machine\\System\\Class\\{guid}\\0000\\Settings";
constexpr const char* kSettings = "\\Registry\\Machine\\System\\Class\\{guid}\\0000\\Settings";

class RegistryWrite : public ::testing::Test {
 protected:
  void SetUp() override { HostRegistry::Reset(); }
};

TEST_F(RegistryWrite, CreatesTheLastKeyOnlyUnderAnExistingParent) {
  ULONG v = 5;
  // While ...\0000 is absent the write fails and creates nothing; once the parent exists, the
  // write creates Settings itself. The read as "brightness" shows that names match without case.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"Brightness", REG_DWORD, &v, 4),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(HostRegistry::KeyExists(kSettings));
  HostRegistry::CreateKey(kParent);
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"Brightness", REG_DWORD, &v, 4),
            STATUS_SUCCESS);
  EXPECT_EQ(HostRegistry::GetDword(kSettings, "brightness"), 5u);
}

TEST_F(RegistryWrite, KeepsTypeAndBytesAndTheFirstSpellingOfTheName) {
  HostRegistry::CreateKey(kSettings);
  const WCHAR path[] = L"\\DosDevices\\C:\\a.bmp";
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"FrameFileName", REG_SZ, const_cast<WCHAR*>(path),
                        sizeof(path));
  ULONG v = 1;
  // The all-uppercase path and name reach the same value and replace its type and bytes, but
  // ValueNames keeps the first spelling. sizeof(path) includes the terminating zero.
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, L"\\REGISTRY\\MACHINE\\SYSTEM\\CLASS\\{GUID}\\0000\\SETTINGS",
                        L"FRAMEFILENAME", REG_DWORD, &v, 4);
  auto value = HostRegistry::GetValue(kSettings, "framefilename");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, ULONG(REG_DWORD));
  EXPECT_EQ(HostRegistry::ValueNames(kSettings), std::vector<std::string>{"FrameFileName"});
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"FrameFileName", REG_SZ, const_cast<WCHAR*>(path),
                        sizeof(path));
  EXPECT_EQ(HostRegistry::GetString(kSettings, "FrameFileName"), "\\DosDevices\\C:\\a.bmp");
}

TEST_F(RegistryWrite, LogsWritesAndDeletesInOrder) {
  HostRegistry::CreateKey(kSettings);
  ULONG v = 0;
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"A", REG_DWORD, &v, 4);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"A"), STATUS_SUCCESS);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"A"), STATUS_OBJECT_NAME_NOT_FOUND);
  // The log holds every write and delete in order, failed ones too. Deletes show as REG_NONE, the
  // second delete carries its failure status, and paths appear in the store's narrow form.
  auto writes = HostRegistry::Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].name, "A");
  EXPECT_EQ(writes[0].type, ULONG(REG_DWORD));
  EXPECT_EQ(writes[1].type, ULONG(REG_NONE));
  EXPECT_EQ(writes[2].status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(writes[0].path, kSettings);
}

TEST_F(RegistryWrite, InjectedFaultsFailTheNamedValueOnly) {
  HostRegistry::CreateKey(kSettings);
  // A fault set on one name fails writes to that name, whatever its case, with the given status
  // and stores nothing. Other names in the key still succeed, and ClearFaults removes the fault.
  HostRegistry::FailWrites(kSettings, "Bad", STATUS_ACCESS_DENIED);
  ULONG v = 1;
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"bad", REG_DWORD, &v, 4), STATUS_ACCESS_DENIED);
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"Good", REG_DWORD, &v, 4), STATUS_SUCCESS);
  EXPECT_FALSE(HostRegistry::GetValue(kSettings, "Bad"));
  HostRegistry::ClearFaults();
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"bad", REG_DWORD, &v, 4), STATUS_SUCCESS);
}

TEST_F(RegistryWrite, KeyHelpersCheckAndCreate) {
  WCHAR path[] = L"\\Registry\\Machine\\Software\\Korvat";
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, path), STATUS_OBJECT_NAME_NOT_FOUND);
  // Creation adds only the last segment, so it fails until Software exists. Deleting Software also
  // removes Korvat below it.
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, path), STATUS_OBJECT_NAME_NOT_FOUND);  // no Software
  HostRegistry::CreateKey("\\Registry\\Machine\\Software");
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, path), STATUS_SUCCESS);
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, path), STATUS_SUCCESS);
  EXPECT_TRUE(HostRegistry::DeleteKey("\\Registry\\Machine\\Software"));
  EXPECT_FALSE(HostRegistry::KeyExists("\\Registry\\Machine\\Software\\Korvat"));
}

}  // namespace

namespace {

TEST(RegistryIrql, CallsAbovePassiveLevelAreViolations) {
  HostRegistry::Reset();
  HostRegistry::CreateKey(kSettings);
  host::kernel::ViolationCapture capture;
  KIRQL old;
  // The write runs at DISPATCH_LEVEL, and the host must record a violation that names the
  // function; the IRQL is lowered again before the check.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  ULONG v = 1;
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsW, L"A", REG_DWORD, &v, 4);
  KeLowerIrql(old);
  EXPECT_TRUE(capture.Contains("RtlWriteRegistryValue"));
}

}  // namespace
