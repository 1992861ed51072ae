// The pool: tracked blocks by tag, a leak report and injectable allocation failure.
// New blocks are filled with 0xCD and freed ones with 0xDD, as the real pool gives no zeroed
// memory and a freed block must not be relied on.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

#include "host/kernel/internal.h"

namespace host::kernel {
namespace {

// One record per outstanding block, keyed in Pool::blocks by the address given to the caller.
struct Block {
  size_t size;
  ULONG tag;
  uint64_t sequence;
  std::string context;
  POOL_TYPE type;
};

// One process-wide pool under its own mutex, separate from the dispatcher lock. sequence counts
// successful allocations, and PoolMark returns its last value. bytes is the sum of the outstanding
// sizes.
struct Pool {
  std::mutex lock;
  std::map<const void*, Block> blocks;
  uint64_t sequence = 0;
  uint64_t allocations = 0;
  uint64_t failures = 0;
  uint64_t frees = 0;
  size_t bytes = 0;
  std::string context;
  // Failure injection.
  uint64_t failNth = 0;  // 0: off
  ULONG failNthTag = 0;
  bool failAll = false;
  ULONG failAllTag = 0;
};

// Never deleted, so frees during static destruction still find the pool.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// A filter of 0 matches every tag.
bool Matches(ULONG filter, ULONG tag) { return filter == 0 || filter == tag; }

// Each block is followed by a guard zone of a known pattern: an overrun of the block shows
// when it is freed, or at the end of the test that made it.
constexpr size_t kGuardBytes = 32;
constexpr unsigned char kGuardFill = 0xFD;

// Reads the kGuardBytes that ExAllocatePoolWithTag placed right after the caller's size.
bool GuardIntact(const void* block, size_t size) {
  const unsigned char* guard = static_cast<const unsigned char*>(block) + size;
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (guard[i] != kGuardFill) return false;
  return true;
}

std::string OverrunText(const void* block, const Block& b) {
  char text[160];
  snprintf(text, sizeof text, "pool block %p of %zu bytes, tag '%s', was written past its end", block, b.size,
           TagText(b.tag).c_str());
  std::string message = text;
  if (!b.context.empty()) message += " (allocated in " + b.context + ")";
  return message;
}

// Decides whether this allocation fails by injection; pool lock held.
bool InjectFailure(Pool& p, ULONG tag) {
  // failAll is checked first, and when it matches, failNth is not counted down. failNth counts
  // only matching calls: FailNthAllocation(3, tag) lets two such calls pass, fails the third, and
  // then stays 0, which turns it off.
  if (p.failAll && Matches(p.failAllTag, tag)) return true;
  if (p.failNth != 0 && Matches(p.failNthTag, tag)) {
    if (--p.failNth == 0) return true;
  }
  return false;
}

struct Watcher {
  FreeWatcher watcher;
  void* context;
};
std::mutex& WatcherLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<Watcher>& Watchers() {
  static std::vector<Watcher>* watchers = new std::vector<Watcher>;
  return *watchers;
}

// The block's size is read under the pool lock, watchers run with that lock released, and then the
// block is looked up again because the map may have changed in between.
void Free(PVOID block, bool checkTag, ULONG tag, const char* what) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
    ReportViolation(std::string(what) + " called above DISPATCH_LEVEL");
  }
  Pool& p = ThePool();
  size_t size = 0;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    auto it = p.blocks.find(block);
    if (it != p.blocks.end()) size = it->second.size;
  }
  // size stays 0 for an unknown block and for a zero-byte block; in both cases no watcher is
  // called.
  if (size != 0) {
    std::lock_guard<std::mutex> guard(WatcherLock());
    for (const Watcher& w : Watchers()) w.watcher(w.context, block, size);
  }
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.blocks.find(block);
  if (it == p.blocks.end()) {
    char text[64];
    snprintf(text, sizeof text, "%p", block);
    ReportViolation(std::string(what) + " of " + text + ", which is not an allocated pool block (double free?)");
    return;
  }
  // A tag mismatch is reported, but the block is still freed.
  if (checkTag && it->second.tag != tag) {
    ReportViolation(std::string(what) + " with tag '" + TagText(tag) + "' of a block tagged '" +
                    TagText(it->second.tag) + "'");
  }
  if (!GuardIntact(block, it->second.size)) ReportViolation(std::string(what) + ": " + OverrunText(block, it->second));
  // The 0xDD fill means a read through a stale pointer sees the pattern, not the old contents,
  // until malloc reuses the memory.
  memset(block, 0xDD, it->second.size);
  p.bytes -= it->second.size;
  ++p.frees;
  p.blocks.erase(it);
  free(block);
}

}  // namespace

void AddFreeWatcher(FreeWatcher watcher, void* context) {
  std::lock_guard<std::mutex> guard(WatcherLock());
  Watchers().push_back({watcher, context});
}

void RemoveFreeWatcher(FreeWatcher watcher, void* context) {
  std::lock_guard<std::mutex> guard(WatcherLock());
  auto& list = Watchers();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->watcher == watcher && it->context == context) {
      list.erase(it);
      return;
    }
  }
}

// Bytes are taken from the lowest first, so 0x656E6F4E gives "None"; a byte outside printable
// ASCII shows as '.'.
std::string TagText(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}

PoolStats GetPoolStats() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  return PoolStats{p.blocks.size(), p.bytes, p.allocations, p.failures, p.frees};
}

std::vector<PoolBlock> OutstandingBlocks(uint64_t afterSequence) {
  Pool& p = ThePool();
  std::vector<PoolBlock> list;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    for (const auto& [address, b] : p.blocks) {
      if (b.sequence > afterSequence) list.push_back(PoolBlock{address, b.size, b.tag, b.sequence, b.context, b.type});
    }
  }
  // The map is ordered by address, so the list is sorted by sequence to put the oldest block
  // first.
  std::sort(list.begin(), list.end(), [](const PoolBlock& a, const PoolBlock& b) { return a.sequence < b.sequence; });
  return list;
}

uint64_t PoolMark() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  return p.sequence;
}

std::string LeakReport(uint64_t afterSequence) {
  std::string report;
  // One indented line per block, with its context when one was set; returns "" when no block
  // qualifies.
  for (const PoolBlock& b : OutstandingBlocks(afterSequence)) {
    char line[160];
    snprintf(line, sizeof line, "  block #%llu at %p: %zu bytes, tag '%s'", static_cast<unsigned long long>(b.sequence),
             b.address, b.size, TagText(b.tag).c_str());
    report += line;
    if (!b.context.empty()) report += ", allocated in " + b.context;
    report += "\n";
  }
  return report;
}

// Only builds text under the lock; it reports no violation, unlike a free of an overrun block.
std::string CheckPoolGuards() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  std::string report;
  for (const auto& [address, b] : p.blocks)
    if (!GuardIntact(address, b.size)) report += OverrunText(address, b) + "\n";
  return report;
}

void SetAllocationContext(const std::string& context) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  p.context = context;
}

// Replaces any earlier nth setting; an nth of 0 turns it off.
void FailNthAllocation(uint64_t nth, ULONG tag) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  p.failNth = nth;
  p.failNthTag = tag;
}

void FailAllocations(ULONG tag) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  p.failAll = true;
  p.failAllTag = tag;
}

// The tag filters stay as they are, but they have no effect while both switches are off.
void ClearAllocationFailures() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  p.failNth = 0;
  p.failAll = false;
}

}  // namespace host::kernel

using host::kernel::ReportViolation;

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  const KIRQL irql = KeGetCurrentIrql();
  // PagedPool is allowed up to APC_LEVEL and other types up to DISPATCH_LEVEL. After a violation
  // the allocation still goes ahead.
  if (type == PagedPool ? irql > APC_LEVEL : irql > DISPATCH_LEVEL) {
    ReportViolation("ExAllocatePoolWithTag of " + std::string(type == PagedPool ? "paged" : "non-paged") +
                    " pool at IRQL " + std::to_string(irql));
  }
  host::kernel::Pool& p = host::kernel::ThePool();
  std::lock_guard<std::mutex> guard(p.lock);
  // An injected failure counts in failures only. A malloc failure below counts in neither failures
  // nor allocations.
  if (host::kernel::InjectFailure(p, tag)) {
    ++p.failures;
    return nullptr;
  }
  // Every block, even a zero-byte one, gets kGuardBytes of guard fill after its end.
  void* block = malloc(bytes + host::kernel::kGuardBytes);
  if (block == nullptr) return nullptr;
  memset(block, 0xCD, bytes);
  memset(static_cast<unsigned char*>(block) + bytes, host::kernel::kGuardFill, host::kernel::kGuardBytes);
  // sequence is incremented before it is stored, so the first allocation of the process gets 1.
  p.blocks[block] = host::kernel::Block{bytes, tag, ++p.sequence, p.context, type};
  p.bytes += bytes;
  ++p.allocations;
  return block;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return ExAllocatePoolWithTag(type, bytes, 0x656E6F4E /* "None" */); }

// ExFreePool skips the tag check; ExFreePoolWithTag reports a tag mismatch.
void ExFreePool(PVOID p) { host::kernel::Free(p, false, 0, "ExFreePool"); }

void ExFreePoolWithTag(PVOID p, ULONG tag) { host::kernel::Free(p, true, tag, "ExFreePoolWithTag"); }
