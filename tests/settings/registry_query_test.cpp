// RtlQueryRegistryValues over the in-memory registry: direct stores, required values, defaults,
// type checks, strings, binary buffers, subkeys and routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/registry/registry_store.h"

namespace {

// The same key in the store's narrow path form and as the wide path given to
// RtlQueryRegistryValues.
constexpr const char* kKey = "\\Registry\\Machine\\System\\Test";
constexpr const WCHAR* kKeyW = L"\\Registry\\Machine\\System\\Test";

// Builds an entry that stores straight into slot. The default flag is REQUIRED, so a missing value
// fails the query, and passing 0 makes the entry optional; every field not set stays zero from
// e{}.
RTL_QUERY_REGISTRY_TABLE Direct(const WCHAR* name, void* slot, ULONG flags = RTL_QUERY_REGISTRY_REQUIRED) {
  RTL_QUERY_REGISTRY_TABLE e{};
  e.Flags = RTL_QUERY_REGISTRY_DIRECT | flags;
  e.Name = const_cast<PWSTR>(name);
  e.EntryContext = slot;
  return e;
}

// The expected type goes in the high bits of DefaultType, shifted by
// RTL_QUERY_REGISTRY_TYPECHECK_SHIFT. This leaves the low bits for a default's own type, which is
// zero here.
RTL_QUERY_REGISTRY_TABLE TypedDword(const WCHAR* name, ULONG* slot) {
  auto e = Direct(name, slot, RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK);
  e.DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  return e;
}

// Length counts bytes, so Length / 2 characters are taken, with no reliance on a terminating zero.
std::string Text(const UNICODE_STRING& s) {
  return HostRegistry::Narrow(std::u16string(reinterpret_cast<const char16_t*>(s.Buffer), s.Length / 2));
}

class RegistryQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets an empty store that holds only kKey.
    HostRegistry::Reset();
    HostRegistry::CreateKey(kKey);
  }
};

TEST_F(RegistryQuery, DirectDwordsAreStored) {
  HostRegistry::SetDword(kKey, "One", 1);
  HostRegistry::SetDword(kKey, "Two", 0xFFFFFFFE);
  ULONG one = 0, two = 0;
  // Names match without regard to case, and the zeroed entry ends the table. 0xFFFFFFFE shows that
  // full 32-bit values pass unchanged.
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"one", &one), Direct(L"TWO", &two), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(two, 0xFFFFFFFEu);
}

TEST_F(RegistryQuery, MissingRequiredValueStopsAtItsEntry) {
  HostRegistry::SetDword(kKey, "A", 10);
  HostRegistry::SetDword(kKey, "C", 30);
  ULONG a = 0, b = 7, c = 7;
  // Entries run in table order: A is stored, B fails, and C is never reached.
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"A", &a), Direct(L"B", &b), Direct(L"C", &c), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(a, 10u);  // before the failure: written
  EXPECT_EQ(b, 7u);
  EXPECT_EQ(c, 7u);   // after it: untouched
}

TEST_F(RegistryQuery, MissingKeyFailsBeforeAnyEntry) {
  ULONG a = 5;
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"A", &a, 0), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, L"\\Registry\\Machine\\Nope", table, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // RTL_REGISTRY_OPTIONAL turns the missing key into success without visiting any entry, so a
  // keeps 5.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, L"\\Registry\\Machine\\Nope",
                                   table, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(a, 5u);
}

// An absent optional value with a REG_DWORD default gets the default's bytes. Without a default,
// DefaultType stays 0 and the slot keeps 9.
TEST_F(RegistryQuery, OptionalValueTakesItsDefault) {
  ULONG withDefault = 0, withoutDefault = 9;
  ULONG one = 1;
  auto e1 = Direct(L"Absent", &withDefault, 0);
  e1.DefaultType = REG_DWORD;
  e1.DefaultData = &one;
  e1.DefaultLength = sizeof(one);
  auto e2 = Direct(L"AlsoAbsent", &withoutDefault, 0);
  RTL_QUERY_REGISTRY_TABLE table[] = {e1, e2, {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(withDefault, 1u);
  EXPECT_EQ(withoutDefault, 9u);
}

TEST_F(RegistryQuery, TypeCheckRefusesOtherTypesAndStoresNothing) {
  HostRegistry::SetString(kKey, "Str", "hello");
  HostRegistry::SetBinary(kKey, "Bin", {1, 2, 3, 4, 5, 6, 7, 8});
  HostRegistry::SetBinary(kKey, "Short", {1, 2});
  for (const WCHAR* name : {L"Str", L"Bin", L"Short"}) {
    // Four words, so that bytes written past the first DWORD would still land inside the array and
    // be seen.
    ULONG slot[4] = {0x11, 0x22, 0x33, 0x44};
    RTL_QUERY_REGISTRY_TABLE table[] = {TypedDword(name, slot), {}};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(slot[0], 0x11u);
    EXPECT_EQ(slot[1], 0x22u);
  }
  // Entries that carry a type check leave the unchecked counter at zero.
  EXPECT_EQ(HostRegistry::UncheckedDirectQueries(), 0u);
}

TEST_F(RegistryQuery, TypeCheckAppliesToDefaults) {
  ULONG slot = 3;
  auto e = Direct(L"Absent", &slot, RTL_QUERY_REGISTRY_TYPECHECK);
  const WCHAR text[] = L"x";
  // The value is absent, so the REG_SZ default applies, and the check compares the default's type
  // with REG_DWORD.
  e.DefaultType = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_SZ;
  e.DefaultData = const_cast<WCHAR*>(text);
  RTL_QUERY_REGISTRY_TABLE table[] = {e, {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(slot, 3u);
}

TEST_F(RegistryQuery, UncheckedDirectEntriesAreCounted) {
  HostRegistry::SetDword(kKey, "A", 1);
  ULONG a = 0;
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"A", &a), {}};
  // A direct entry without RTL_QUERY_REGISTRY_TYPECHECK raises the counter by one for each query;
  // the status is not checked here.
  RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr);
  EXPECT_EQ(HostRegistry::UncheckedDirectQueries(), 1u);
}

// A direct REG_SZ into a UNICODE_STRING whose Buffer is null gets a buffer allocated. The
// 24-character path gives Length 48 bytes with a zero after it, and RtlFreeUnicodeString releases
// the buffer and sets Buffer back to null.
TEST_F(RegistryQuery, StringIntoNullBufferIsAllocated) {
  HostRegistry::SetString(kKey, "Path", "\\DosDevices\\C:\\frame.bmp");
  UNICODE_STRING s{};
  auto e = Direct(L"Path", &s, RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK);
  e.DefaultType = REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  RTL_QUERY_REGISTRY_TABLE table[] = {e, {}};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_NE(s.Buffer, nullptr);
  EXPECT_EQ(Text(s), "\\DosDevices\\C:\\frame.bmp");
  EXPECT_EQ(s.Length, 2 * 24);
  EXPECT_EQ(s.Buffer[s.Length / 2], 0);
  RtlFreeUnicodeString(&s);
  EXPECT_EQ(s.Buffer, nullptr);
}

TEST_F(RegistryQuery, StringIntoSmallBufferIsRefused) {
  HostRegistry::SetString(kKey, "Name", "abcdef");
  WCHAR buffer[4] = {L'z', L'z', L'z', 0};
  // MaximumLength is 8 bytes, too few for "abcdef" and its zero (14 bytes), so the call fails and
  // the first character stays 'z'.
  UNICODE_STRING s{0, sizeof(buffer), buffer};
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"Name", &s), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[0], L'z');
}

TEST_F(RegistryQuery, LongBinaryUsesTheSizeWordOfTheBuffer) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  HostRegistry::SetBinary(kKey, "Data", bytes);
  // A positive first word gives the buffer size and asks for a header. On return that word holds
  // the data length (6), the next holds the type, and the data follows.
  struct { ULONG length, type; UCHAR data[8]; } withHeader = {sizeof(withHeader), 0, {}};
  RTL_QUERY_REGISTRY_TABLE t1[] = {Direct(L"Data", &withHeader), {}};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, t1, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(withHeader.length, 6u);
  EXPECT_EQ(withHeader.type, ULONG(REG_BINARY));
  EXPECT_EQ(0, std::memcmp(withHeader.data, bytes.data(), 6));

  UCHAR raw[8];
  // A negative first word gives the size by its magnitude (8); the data then overwrites the buffer
  // from its start, with no header.
  LONG size = -LONG(sizeof(raw));
  std::memcpy(raw, &size, sizeof(size));
  RTL_QUERY_REGISTRY_TABLE t2[] = {Direct(L"Data", raw), {}};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, t2, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(raw, bytes.data(), 6));

  // The header leaves room for only two data bytes, so the six-byte value is refused.
  struct { ULONG length, type; UCHAR data[2]; } tooSmall = {sizeof(tooSmall), 0, {}};
  RTL_QUERY_REGISTRY_TABLE t3[] = {Direct(L"Data", &tooSmall), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, t3, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);
}

// Query routine that records each call as "name:type" and adds "=text" for REG_SZ; entryContext is
// the vector named in the table entry.
NTSTATUS NTAPI Collect(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext) {
  auto* out = static_cast<std::vector<std::string>*>(entryContext);
  std::string text = HostRegistry::Narrow(HostRegistry::FromWide(name)) + ":" + std::to_string(type);
  if (type == REG_SZ) text += "=" + HostRegistry::Narrow(HostRegistry::FromWide(static_cast<WCHAR*>(data)));
  out->push_back(text);
  return STATUS_SUCCESS;
}

// The SUBKEY entry, matched without case, moves later entries to kKey\Sub. A routine given a
// REG_MULTI_SZ value is called once per string, as REG_SZ (type 1), hence two records.
TEST_F(RegistryQuery, RoutinesSeeSubkeysAndMultiStringsOneByOne) {
  std::string sub = std::string(kKey) + "\\Sub";
  HostRegistry::SetMultiString(sub, "Ids", {"first", "second"});
  std::vector<std::string> seen;
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_SUBKEY;
  table[0].Name = const_cast<PWSTR>(L"sub");
  table[1].QueryRoutine = Collect;
  table[1].Name = const_cast<PWSTR>(L"Ids");
  table[1].EntryContext = &seen;
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(seen, (std::vector<std::string>{"Ids:1=first", "Ids:1=second"}));
}

TEST_F(RegistryQuery, RelativeToControlResolvesUnderCurrentControlSet) {
  HostRegistry::SetDword("\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Foo", "V", 42);
  ULONG v = 0;
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"V", &v), {}};
  // RTL_REGISTRY_CONTROL resolves the relative "Foo" under
  // \Registry\Machine\System\CurrentControlSet\Control.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_CONTROL, L"Foo", table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(v, 42u);
}

TEST_F(RegistryQuery, MalformedPathsAreRefused) {
  ULONG v = 0;
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(L"V", &v), {}};
  // No \Registry root, an empty segment, a trailing backslash and a foreign root; only failure is
  // checked, not which status.
  for (const WCHAR* path : {L"Machine\\System", L"\\Registry\\Machine\\\\System", L"\\Registry\\Machine\\System\\",
                            L"\\Other\\Machine"}) {
    EXPECT_FALSE(NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, table, nullptr, nullptr)));
  }
}

}  // namespace
