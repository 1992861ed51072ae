// Import of registry editor files: syntax, value types and errors.
#include <gtest/gtest.h>

#include "host/registry/registry_store.h"

namespace {

// The key that the sample texts name under HKEY_LOCAL_MACHINE, in the store's own path form.
constexpr const char* kImportKey = "\\Registry\\Machine\\Software\\Test";

class RegImport : public ::testing::Test {
 protected:
  // Each test starts from an empty store.
  void SetUp() override { HostRegistry::Reset(); }
};

TEST_F(RegImport, Regedit4ValuesKeepTheirTypes) {
  // REGEDIT4 text with a comment, a blank line, escaped quotes and backslashes, dword, hex,
  // hex(7), hex(2), the default value written as @, and a hex list continued over a line that ends
  // in a backslash. That gives seven values in one key.
  auto result = HostRegistry::ImportReg(
      "REGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n"
      "\"Count\"=dword:0000001f\r\n"
      "\"Path\"=\"C:\\\\dir\\\\\\\"q\\\".bmp\"\r\n"
      "\"Bytes\"=hex:01,02,ff\r\n"
      "\"Ids\"=hex(7):41,42,00,43,00,00\r\n"
      "\"Expand\"=hex(2):25,41,25,00\r\n"
      "@=\"default\"\r\n"
      "\"Long\"=hex:01,02,\\\r\n"
      "  03,04\r\n");
  ASSERT_TRUE(result.ok) << result.line << ": " << result.error;
  EXPECT_EQ(result.keys, 1u);
  EXPECT_EQ(result.values, 7u);
  // Lookups ignore case: the value is written as "Count" and read as "count".
  EXPECT_EQ(HostRegistry::GetDword(kImportKey, "count"), 0x1Fu);
  EXPECT_EQ(HostRegistry::GetString(kImportKey, "Path"), "C:\\dir\\\"q\".bmp");
  EXPECT_EQ(HostRegistry::GetValue(kImportKey, "Bytes")->data, (std::vector<uint8_t>{1, 2, 0xFF}));
  EXPECT_EQ(HostRegistry::GetValue(kImportKey, "Bytes")->type, ULONG(REG_BINARY));
  // Under REGEDIT4 each hex(7) byte is one character. The bytes 41,42,00,43,00,00 read as "AB", an
  // end, "C", an end and the list's final end.
  EXPECT_EQ(HostRegistry::GetMultiString(kImportKey, "Ids"), (std::vector<std::string>{"AB", "C"}));
  EXPECT_EQ(HostRegistry::GetValue(kImportKey, "Expand")->type, ULONG(REG_EXPAND_SZ));
  EXPECT_EQ(HostRegistry::GetString(kImportKey, "Expand"), "%A%");
  EXPECT_EQ(HostRegistry::GetString(kImportKey, ""), "default");
  EXPECT_EQ(HostRegistry::GetValue(kImportKey, "Long")->data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(RegImport, Version5HexTextIsAlreadyUtf16) {
  // Under version 5 two bytes make one character: 41,00 is "A", and each 00,00 pair is an end.
  auto result = HostRegistry::ImportReg(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test]\n"
      "\"Ids\"=hex(7):41,00,00,00,00,00\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(HostRegistry::GetMultiString(kImportKey, "Ids"), std::vector<std::string>{"A"});
}

TEST_F(RegImport, DeletionsOfKeysAndValues) {
  HostRegistry::SetDword(kImportKey, "Gone", 1);
  HostRegistry::SetDword(kImportKey, "Kept", 2);
  HostRegistry::SetDword(std::string(kImportKey) + "\\Child", "X", 3);
  // A minus before the key name deletes that key, and "=-" deletes one value; "Kept" is named
  // nowhere and stays.
  auto result = HostRegistry::ImportReg(
      "REGEDIT4\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Test\\Child]\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test]\n"
      "\"Gone\"=-\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(HostRegistry::GetValue(kImportKey, "Gone"));
  EXPECT_EQ(HostRegistry::GetDword(kImportKey, "Kept"), 2u);
  EXPECT_FALSE(HostRegistry::KeyExists(std::string(kImportKey) + "\\Child"));
}

// Each malformed text must fail, report the 1-based line of its fault, and leave no trace of the
// test key, even when earlier lines named it.
TEST_F(RegImport, ErrorsNameTheLineAndChangeNothing) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software\\Test]\n", 1},                                   // no header
      {"REGEDIT4\n\"A\"=dword:1\n", 2},                                                 // value outside a key
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"A\"=dword:123456789\n", 3},   // too long
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"A\"=dword:xyz\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"A\"=hex:1,,2\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"A\"=\"open\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"A\"=qword:1\n", 3},
      {"REGEDIT4\n[HKEY_NOWHERE\\Software]\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\\\Test]\n", 2},
  };
  for (const auto& c : cases) {
    std::string text = std::string(c.text);
    // Before each case a valid import of the test key must succeed. The store is then reset, so
    // the failing import starts empty.
    auto result = HostRegistry::ImportReg("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Ok\"=dword:1\n" +
                                          text.substr(0, 0));
    ASSERT_TRUE(result.ok);
    HostRegistry::Reset();
    result = HostRegistry::ImportReg(text);
    EXPECT_FALSE(result.ok) << c.text;
    EXPECT_EQ(result.line, c.line) << c.text;
    EXPECT_FALSE(HostRegistry::KeyExists(kImportKey)) << c.text;
  }
}

TEST_F(RegImport, MissingFileIsAnError) {
  // A file that cannot be opened gives ok false with a non-empty message.
  auto result = HostRegistry::ImportRegFile("/nonexistent/file.reg");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
}

}  // namespace
