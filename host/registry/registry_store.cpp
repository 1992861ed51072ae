// The in-memory registry: key tree, text helpers and the test API.
#include <cstring>

#include "host/registry/registry_tree.h"

namespace HostRegistry {
namespace Internal {

namespace {
// Rebuilds the root in place, so calling it again, as Reset does, drops every key and value below
// the two roots. Both roots are stored under their upper-cased names, the same map keys that
// FindKey looks up.
void AddRoots(Key& root) {
  root.name = u"Registry";
  root.subkeys.clear();
  root.values.clear();
  for (const char16_t* name : {u"Machine", u"User"}) {
    auto key = std::make_unique<Key>();
    key->name = name;
    root.subkeys[Upper(name)] = std::move(key);
  }
}
}  // namespace

// The State is made with new on first call and never deleted, so it stays usable for the life of
// the process, static destruction included. A function-local static's initialiser runs once even
// when first calls are concurrent.
State& Registry() {
  static State* state = [] {
    auto* s = new State;
    AddRoots(s->root);
    return s;
  }();
  return *state;
}

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    // Folds ASCII a-z and the code units 0xE0 to 0xFE, except 0xF7, by subtracting 0x20: 0xE9
    // becomes 0xC9. Every other code unit, 0xFF included, is left as it is.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = char16_t(c - 0x20);
  }
  return out;
}

bool SplitPath(std::u16string_view path, std::vector<std::u16string>* elements) {
  elements->clear();
  // Only absolute paths are accepted. "\Registry\Machine\Foo" yields {"Machine", "Foo"}.
  // "\Registry" alone yields no elements, so FindKey returns the root. A trailing or doubled
  // backslash produces an empty element and fails.
  if (path.empty() || path[0] != u'\\') return false;
  size_t start = 1;
  bool first = true;
  while (true) {
    size_t end = path.find(u'\\', start);
    // When no further backslash exists, npos as the count takes the rest of the path as the last
    // element.
    std::u16string_view element = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (element.empty()) return false;
    if (first) {
      // The first element is compared case-insensitively and dropped, so "\REGISTRY\machine" is
      // accepted too.
      if (Upper(element) != u"REGISTRY") return false;
      first = false;
    } else {
      elements->emplace_back(element);
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Each element is looked up by its upper-cased form. A created key keeps the element's spelling,
// so the first spelling used is the name SubkeyNames reports. With create set every missing level
// is made, so a null result then comes only from a path that SplitPath rejects.
Key* FindKey(std::u16string_view path, bool create) {
  std::vector<std::u16string> elements;
  if (!SplitPath(path, &elements)) return nullptr;
  Key* key = &Registry().root;
  for (const auto& element : elements) {
    auto upper = Upper(element);
    auto it = key->subkeys.find(upper);
    if (it == key->subkeys.end()) {
      if (!create) return nullptr;
      auto child = std::make_unique<Key>();
      child->name = element;
      it = key->subkeys.emplace(upper, std::move(child)).first;
    }
    key = it->second.get();
  }
  return key;
}

void SetValueIn(Key* key, std::u16string_view name, ULONG type, const void* data, size_t size) {
  // operator[] makes an empty slot for a new name. The stored name is set only while it is empty,
  // so writing "Foo" and then "FOO" keeps "Foo". The default value, which has an empty name, keeps
  // an empty stored name.
  NamedValue& slot = key->values[Upper(name)];
  if (slot.name.empty()) slot.name = name;
  slot.value.type = type;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A null data pointer stores no bytes, whatever size says.
  slot.value.data.assign(bytes, bytes + (bytes ? size : 0));
}

std::vector<uint8_t> StringBytes(std::u16string_view text) {
  // Little-endian, plus one zero unit as terminator: u"AB" gives the 6 bytes 41 00 42 00 00 00.
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = uint8_t(text[i] & 0xFF);
    bytes[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  return bytes;
}

}  // namespace Internal

using namespace Internal;

std::u16string Widen(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    uint32_t cp = c;
    // Lead bytes of 0xF0 and up start a 4-byte sequence, 0xE0 and up a 3-byte one, 0xC0 and up a
    // 2-byte one. Any other byte, continuation bytes included, becomes one code unit as it is.
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (i + extra >= utf8.size()) extra = 0;  // cut sequence: take the byte as it is
    if (extra) {
      // The lead byte keeps its low 6 - extra bits and each continuation byte adds 6 bits. For C3
      // A9 that gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      cp = c & (0x3F >> extra);
      for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (uint8_t(utf8[i + k]) & 0x3F);
    }
    i += extra + 1;
    // Code points above U+FFFF become a surrogate pair. For 0x1F600, subtracting 0x10000 leaves
    // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by another unit is joined with it, the reverse of Widen's split. A
    // high surrogate at the very end is encoded on its own as a 3-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    // UTF-8 lengths: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, and 4 above that.
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string FromWide(const WCHAR* text) {
  std::u16string out;
  if (text) {
    // Each WCHAR is taken as one UTF-16 unit without conversion.
    for (; *text; ++text) out.push_back(char16_t(*text));
  }
  return out;
}

// Holding the lock keeps Reset from interleaving with a kernel call: the tree, write log, faults,
// counter and hook all change together.
void Reset() {
  State& s = Registry();
  std::lock_guard guard(s.lock);
  AddRoots(s.root);
  s.writes.clear();
  s.faults.clear();
  s.uncheckedDirect = 0;
  s.writeHook = nullptr;
}

bool CreateKey(std::string_view path) {
  std::lock_guard guard(Registry().lock);
  return FindKey(Widen(path), true) != nullptr;
}

bool KeyExists(std::string_view path) {
  std::lock_guard guard(Registry().lock);
  return FindKey(Widen(path), false) != nullptr;
}

bool DeleteKey(std::string_view path) {
  std::lock_guard guard(Registry().lock);
  std::u16string wide = Widen(path);
  size_t cut = wide.rfind(u'\\');
  // A cut at 0 means a path such as "\Registry" with no parent, and npos means no backslash at
  // all. Both are refused.
  if (cut == 0 || cut == std::u16string::npos) return false;
  Key* parent = FindKey(std::u16string_view(wide).substr(0, cut), false);
  // A parent equal to the root means the target is Machine or User, and these are never deleted.
  // Erasing the child's unique_ptr destroys its whole subtree.
  if (!parent || parent == &Registry().root) return false;
  return parent->subkeys.erase(Upper(std::u16string_view(wide).substr(cut + 1))) == 1;
}

std::vector<std::string> SubkeyNames(std::string_view path) {
  std::lock_guard guard(Registry().lock);
  std::vector<std::string> names;
  if (Key* key = FindKey(Widen(path), false)) {
    // Names come out in the order of their upper-cased map keys, each spelt as it was created.
    for (const auto& [upper, child] : key->subkeys) names.push_back(Narrow(child->name));
  }
  return names;
}

std::vector<std::string> ValueNames(std::string_view path) {
  std::lock_guard guard(Registry().lock);
  std::vector<std::string> names;
  if (Key* key = FindKey(Widen(path), false)) {
    for (const auto& [upper, value] : key->values) names.push_back(Narrow(value.name));
  }
  return names;
}

void SetValue(std::string_view path, std::string_view name, ULONG type, const void* data, size_t size) {
  std::lock_guard guard(Registry().lock);
  // A path that SplitPath rejects changes nothing and reports nothing.
  if (Key* key = FindKey(Widen(path), true)) SetValueIn(key, Widen(name), type, data, size);
}

void SetDword(std::string_view path, std::string_view name, ULONG value) {
  // The 4 bytes are stored in host byte order.
  SetValue(path, name, REG_DWORD, &value, sizeof(value));
}

void SetString(std::string_view path, std::string_view name, std::string_view text, ULONG type) {
  // The stored bytes include the UTF-16 terminator. The type parameter lets a caller store
  // REG_EXPAND_SZ.
  auto bytes = StringBytes(Widen(text));
  SetValue(path, name, type, bytes.data(), bytes.size());
}

void SetMultiString(std::string_view path, std::string_view name, const std::vector<std::string>& texts) {
  std::vector<uint8_t> bytes;
  for (const auto& text : texts) {
    auto one = StringBytes(Widen(text));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  // Each string carries its own terminator and one more zero unit ends the list: {"a","b"} gives
  // 61 00 00 00 62 00 00 00 00 00. An empty string inside texts reads back as the end of the list
  // in GetMultiString.
  bytes.push_back(0);
  bytes.push_back(0);
  SetValue(path, name, REG_MULTI_SZ, bytes.data(), bytes.size());
}

void SetBinary(std::string_view path, std::string_view name, const std::vector<uint8_t>& bytes) {
  SetValue(path, name, REG_BINARY, bytes.data(), bytes.size());
}

bool DeleteValue(std::string_view path, std::string_view name) {
  std::lock_guard guard(Registry().lock);
  Key* key = FindKey(Widen(path), false);
  // Names match case-insensitively. The result is false for a missing key as well as for a missing
  // value.
  return key && key->values.erase(Upper(Widen(name))) == 1;
}

std::optional<Value> GetValue(std::string_view path, std::string_view name) {
  std::lock_guard guard(Registry().lock);
  Key* key = FindKey(Widen(path), false);
  if (!key) return std::nullopt;
  auto it = key->values.find(Upper(Widen(name)));
  if (it == key->values.end()) return std::nullopt;
  // The value is copied out while the lock is held.
  return it->second.value;
}

std::optional<ULONG> GetDword(std::string_view path, std::string_view name) {
  auto value = GetValue(path, name);
  // Exactly 4 bytes are required, so a REG_DWORD of any other length reads as missing.
  if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
  ULONG v;
  std::memcpy(&v, value->data.data(), 4);
  return v;
}

namespace {
// Splits UTF-16LE bytes at zero characters; a last string without terminator is kept.
std::vector<std::u16string> SplitStrings(const std::vector<uint8_t>& data) {
  std::vector<std::u16string> out;
  std::u16string current;
  bool open = false;
  // Bytes pair up little-endian and an odd last byte is skipped. Each zero unit closes the current
  // string, so two zeros in a row also push an empty string.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0) {
      out.push_back(current);
      current.clear();
      open = false;
    } else {
      current.push_back(c);
      open = true;
    }
  }
  if (open) out.push_back(current);
  return out;
}
}  // namespace

std::optional<std::string> GetString(std::string_view path, std::string_view name) {
  auto value = GetValue(path, name);
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
  auto parts = SplitStrings(value->data);
  // Only the text up to the first zero is returned. A value with no bytes reads as an empty
  // string.
  return parts.empty() ? std::string() : Narrow(parts[0]);
}

std::optional<std::vector<std::string>> GetMultiString(std::string_view path, std::string_view name) {
  auto value = GetValue(path, name);
  // The bytes from SetMultiString's {"a","b"} split into "a", "b" and "", so they read back as
  // {"a","b"}.
  if (!value || value->type != REG_MULTI_SZ) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& part : SplitStrings(value->data)) {
    if (part.empty()) break;  // the list ends at the empty string
    out.push_back(Narrow(part));
  }
  return out;
}

std::vector<WriteRecord> Writes() {
  std::lock_guard guard(Registry().lock);
  // Returns a copy, a snapshot that later writes do not change.
  return Registry().writes;
}

void ClearWrites() {
  std::lock_guard guard(Registry().lock);
  Registry().writes.clear();
}

void SetWriteHook(WriteHook hook) {
  std::lock_guard guard(Registry().lock);
  Registry().writeHook = std::move(hook);
}

void FailWrites(std::string_view path, std::string_view name, NTSTATUS status) {
  std::lock_guard guard(Registry().lock);
  // The path is stored upper-cased and compared with the fully resolved path of a kernel call. It
  // must therefore be given in the "\Registry\..." form, and it matches only that exact key, not
  // its subkeys.
  Registry().faults.push_back({Upper(Widen(path)), Upper(Widen(name)), status});
}

void ClearFaults() {
  std::lock_guard guard(Registry().lock);
  Registry().faults.clear();
}

size_t UncheckedDirectQueries() {
  std::lock_guard guard(Registry().lock);
  // ServeValue in the kernel calls raises this counter, and Reset sets it back to zero.
  return Registry().uncheckedDirect;
}

}  // namespace HostRegistry
