// Internal to host/registry: the key tree, its lock and the path and text helpers that the
// test API, the .reg import and the kernel calls share.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/registry/registry_store.h"

namespace HostRegistry::Internal {

struct NamedValue {
  std::u16string name;  // as created
  Value value;
};

struct Key {
  std::u16string name;  // as created
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by upper-cased name
  std::map<std::u16string, NamedValue> values;              // by upper-cased name
};

struct Fault {
  std::u16string path;  // upper-cased
  std::u16string name;  // upper-cased, empty for any
  NTSTATUS status;
};

struct State {
  std::recursive_mutex lock;
  Key root;  // "\Registry"
  std::vector<WriteRecord> writes;
  std::vector<Fault> faults;
  size_t uncheckedDirect = 0;
  std::function<void(const WriteRecord&)> writeHook;
};

// The one registry of the process, with its two roots on first use.
State& Registry();

std::u16string Upper(std::u16string_view text);
// Splits an absolute path below "\Registry" into its elements; false for a path that does not
// start with "\Registry" or has an empty element.
bool SplitPath(std::u16string_view path, std::vector<std::u16string>* elements);
// Walks the elements; null when a key is missing, unless create is set.
Key* FindKey(std::u16string_view path, bool create);
void SetValueIn(Key* key, std::u16string_view name, ULONG type, const void* data, size_t size);

// UTF-16 text of a REG_SZ value with a terminating zero.
std::vector<uint8_t> StringBytes(std::u16string_view text);

}  // namespace HostRegistry::Internal
