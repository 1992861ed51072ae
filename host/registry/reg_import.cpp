// Import of registry editor files (REGEDIT4 and version 5.00) into the in-memory registry.
// The file is parsed whole first; the registry changes only when it has no error.
#include <cctype>
#include <fstream>
#include <sstream>

#include "host/registry/registry_tree.h"

namespace HostRegistry {
using namespace Internal;

namespace {

// One registry change recorded while parsing. Key creation and deletion use only path; value
// changes also use name, and type and data matter only for kSetValue.
struct Operation {
  enum Kind { kDeleteKey, kCreateKey, kSetValue, kDeleteValue } kind;
  std::u16string path;
  std::u16string name;
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;
};

// Parser state carried from line to line. Each accepted line appends its change to operations in
// file order, and error holds the message of the last Fail.
struct Parser {
  bool unicodeFile = false;  // version 5.00: hex(n) bytes are already UTF-16LE
  std::vector<Operation> operations;
  std::u16string currentKey;
  bool haveKey = false;
  std::string error;

  // Saves the message and returns false, so each check can unwind with a single "return
  // Fail(...)".
  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // HKEY_... root names and their kernel paths.
  bool MapKey(const std::string& text, std::u16string* path) {
    // Example: "hkey_current_user\Software\X" has its root uppercased to HKEY_CURRENT_USER and
    // becomes "\Registry\User\CurrentUser\Software\X".
    static const struct { const char* root; const char* kernel; } kRoots[] = {
        {"HKEY_LOCAL_MACHINE", "\\Registry\\Machine"},
        {"HKEY_USERS", "\\Registry\\User"},
        {"HKEY_CURRENT_USER", "\\Registry\\User\\CurrentUser"},
        {"HKEY_CLASSES_ROOT", "\\Registry\\Machine\\Software\\Classes"},
    };
    // For a bare root such as "HKEY_USERS", cut is npos, so root is the whole text and nothing is
    // appended to the kernel path.
    size_t cut = text.find('\\');
    std::string root = text.substr(0, cut);
    for (char& c : root) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& entry : kRoots) {
      if (root == entry.root) {
        *path = Widen(std::string(entry.kernel) + (cut == std::string::npos ? "" : text.substr(cut)));
        std::vector<std::u16string> elements;
        // The split elements are discarded; only whether SplitPath succeeds decides if the path is
        // accepted.
        return SplitPath(*path, &elements);
      }
    }
    // A root that is not in the table is rejected.
    return false;
  }

  // Reads a quoted string at text[*pos] (escapes \\ and \"); *pos ends behind the closing quote.
  bool Quoted(const std::string& text, size_t* pos, std::string* out) {
    if (*pos >= text.size() || text[*pos] != '"') return Fail("expected '\"'");
    out->clear();
    for (size_t i = *pos + 1; i < text.size(); ++i) {
      // A backslash makes the next character literal, so the text "a\"b" yields a"b. A backslash
      // in the last position is kept as an ordinary character.
      if (text[i] == '\\' && i + 1 < text.size()) {
        out->push_back(text[++i]);
      } else if (text[i] == '"') {
        *pos = i + 1;
        return true;
      } else {
        out->push_back(text[i]);
      }
    }
    return Fail("unterminated string");
  }

  // 8-bit text of a REGEDIT4 file (taken as Latin-1) or UTF-8 of a version 5.00 file.
  std::u16string FileText(const std::string& text) {
    if (unicodeFile) return Widen(text);
    std::u16string out;
    // Each byte becomes the code unit of the same value, e.g. 0xE9 becomes U+00E9.
    for (unsigned char c : text) out.push_back(char16_t(c));
    return out;
  }

  bool HexBytes(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    std::string digits;
    // The loop runs one step past the end and treats the end as a comma, so the last byte is
    // flushed. Example: "41, 4a" gives 0x41, 0x4A.
    for (size_t i = 0; i <= text.size(); ++i) {
      char c = i < text.size() ? text[i] : ',';
      if (c == ' ' || c == '\t') continue;
      if (c == ',') {
        if (digits.empty()) {
          // Empty data after "hex:" is allowed. A trailing comma, as in "41,", fails because the
          // end sentinel finds no digits while out is not empty.
          if (i == text.size() && out->empty()) return true;  // hex: with no bytes
          return Fail("empty hex byte");
        }
        // Blanks are skipped inside a byte too, so "4 1" gives 0x41.
        if (digits.size() > 2) return Fail("hex byte too long");
        out->push_back(uint8_t(std::stoul(digits, nullptr, 16)));
        digits.clear();
      } else if (std::isxdigit(static_cast<unsigned char>(c))) {
        digits.push_back(c);
      } else {
        return Fail("bad hex digit");
      }
    }
    return true;
  }

  // The caller has stripped leading blanks and skipped empty lines, so line[0] exists.
  bool ValueLine(const std::string& line) {
    if (!haveKey) return Fail("value outside a key");
    size_t pos = 0;
    std::string name;
    // A leading '@' selects the default value, which keeps an empty name.
    if (line[0] == '@') {
      pos = 1;
    } else if (!Quoted(line, &pos, &name)) {
      return false;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return Fail("expected '='");
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // Trailing blanks are removed so that the "-" test and the end-of-string check below see the
    // exact data.
    std::string data = line.substr(pos);
    while (!data.empty() && (data.back() == ' ' || data.back() == '\t')) data.pop_back();

    // type stays REG_NONE unless a data form below sets it, and it is never set for a deletion.
    Operation op{Operation::kSetValue, currentKey, FileText(name)};
    if (data == "-") {
      op.kind = Operation::kDeleteValue;
    } else if (!data.empty() && data[0] == '"') {
      std::string text;
      size_t at = 0;
      if (!Quoted(data, &at, &text)) return false;
      if (at != data.size()) return Fail("text after the string");
      op.type = REG_SZ;
      op.data = StringBytes(FileText(text));
    } else if (data.compare(0, 6, "dword:") == 0) {
      std::string digits = data.substr(6);
      // At most 8 hex digits fit in 32 bits. Example: "dword:0000ffff" gives 65535.
      if (digits.empty() || digits.size() > 8) return Fail("dword needs 1 to 8 hex digits");
      for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return Fail("bad dword digit");
      }
      ULONG v = ULONG(std::stoul(digits, nullptr, 16));
      op.type = REG_DWORD;
      // The four bytes of v are copied in host byte order.
      op.data.assign(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    } else if (data.compare(0, 4, "hex:") == 0) {
      op.type = REG_BINARY;
      if (!HexBytes(data.substr(4), &op.data)) return false;
    } else if (data.compare(0, 4, "hex(") == 0) {
      // close == 4 means "hex():" with no type digits.
      size_t close = data.find("):");
      if (close == std::string::npos || close == 4) return Fail("bad hex(type)");
      std::string typeDigits = data.substr(4, close - 4);
      for (char c : typeDigits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return Fail("bad hex(type)");
      }
      // The type number is used as written, e.g. hex(2) gives REG_EXPAND_SZ and hex(7) gives
      // REG_MULTI_SZ.
      op.type = ULONG(std::stoul(typeDigits, nullptr, 16));
      if (!HexBytes(data.substr(close + 2), &op.data)) return false;
      bool text = op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ;
      // In a REGEDIT4 file, text bytes are 8-bit, so each one gets a zero high byte to form
      // UTF-16LE. Example: 41,00 becomes 41,00,00,00.
      if (text && !unicodeFile) {
        std::vector<uint8_t> wide;
        for (uint8_t b : op.data) {
          wide.push_back(b);
          wide.push_back(0);
        }
        op.data = wide;
      }
    } else {
      return Fail("unknown value data");
    }
    operations.push_back(op);
    return true;
  }

  bool KeyLine(const std::string& line) {
    // The caller passes only lines starting with '['. Example: "[-HKEY_USERS\X]" queues deletion
    // of "\Registry\User\X".
    if (line.back() != ']') return Fail("expected ']'");
    std::string inner = line.substr(1, line.size() - 2);
    bool remove = !inner.empty() && inner[0] == '-';
    if (remove) inner.erase(0, 1);
    std::u16string path;
    if (!MapKey(inner, &path)) return Fail("unknown or malformed key");
    if (remove) {
      operations.push_back({Operation::kDeleteKey, path});
      // After a key deletion, value lines are rejected until another key line appears.
      haveKey = false;
    } else {
      operations.push_back({Operation::kCreateKey, path});
      currentKey = path;
      haveKey = true;
    }
    return true;
  }
};

}  // namespace

// Parses the whole text into operations first. On the first error it returns the message and
// starting line without touching the registry.
ImportResult ImportReg(std::string_view text) {
  ImportResult result;
  Parser parser;
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNumber = 0;
  bool sawHeader = false;
  while (std::getline(in, raw)) {
    ++lineNumber;
    // Remembers the first physical line, so an error in a continued value reports where that value
    // began.
    int startLine = lineNumber;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Drops a UTF-8 byte order mark from the first line.
    if (lineNumber == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    // A value may continue over lines that end in a backslash.
    std::string line = raw;
    // Only value lines (containing '=', not starting with '[') continue. Example: "hex:41,\"
    // followed by "  42" gives "hex:41,42". At end of input the backslash is dropped and the line
    // is parsed as it stands.
    while (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos && line[0] != '[') {
      line.pop_back();
      std::string more;
      if (!std::getline(in, more)) break;
      ++lineNumber;
      if (!more.empty() && more.back() == '\r') more.pop_back();
      size_t first = more.find_first_not_of(" \t");
      line += first == std::string::npos ? "" : more.substr(first);
    }
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    // The first non-blank line must be one of the two headers; it selects how text bytes are
    // decoded.
    if (!sawHeader) {
      if (line == "REGEDIT4") {
        parser.unicodeFile = false;
      } else if (line == "Windows Registry Editor Version 5.00") {
        parser.unicodeFile = true;
      } else {
        result.line = startLine;
        result.error = "missing REGEDIT4 header";
        return result;
      }
      sawHeader = true;
      continue;
    }
    if (line[0] == ';') continue;
    bool ok = line[0] == '[' ? parser.KeyLine(line) : parser.ValueLine(line);
    if (!ok) {
      result.line = startLine;
      result.error = parser.error;
      return result;
    }
  }
  // Empty or blank input fails here, with result.line left unset.
  if (!sawHeader) {
    result.error = "missing REGEDIT4 header";
    return result;
  }

  // The registry lock is held across all operations, so other code taking the same lock cannot
  // interleave with a half-applied import.
  std::lock_guard guard(Registry().lock);
  for (const Operation& op : parser.operations) {
    switch (op.kind) {
      case Operation::kDeleteKey: {
        // MapKey paths always contain a backslash. Deleting a key that does not exist, or whose
        // parent does not exist, does nothing.
        size_t cut = op.path.rfind(u'\\');
        if (Key* parent = FindKey(std::u16string_view(op.path).substr(0, cut), false)) {
          parent->subkeys.erase(Upper(std::u16string_view(op.path).substr(cut + 1)));
        }
        break;
      }
      case Operation::kCreateKey:
        FindKey(op.path, true);
        // Every key line is counted, including keys that already existed.
        ++result.keys;
        break;
      case Operation::kSetValue:
        SetValueIn(FindKey(op.path, true), op.name, op.type, op.data.data(), op.data.size());
        ++result.values;
        break;
      case Operation::kDeleteValue:
        // A missing key or value is ignored. The value is found by the Upper form of its name, as
        // subkeys are at the key deletion above.
        if (Key* key = FindKey(op.path, false)) key->values.erase(Upper(op.name));
        break;
    }
  }
  result.ok = true;
  return result;
}

ImportResult ImportRegFile(const std::string& fileName) {
  // The file is read in binary mode, so CR LF line ends reach ImportReg, which strips the CR
  // itself.
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    ImportResult result;
    result.error = "cannot open " + fileName;
    return result;
  }
  std::stringstream content;
  content << file.rdbuf();
  return ImportReg(content.str());
}

}  // namespace HostRegistry
