// The kernel's file calls over in-memory files, with handles from the kernel stand-in's table;
// a mapped drive's files are those of a host folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "host/kernel/host_kernel.h"
#include "host/registry/file_store.h"
#include "host/registry/registry_tree.h"

namespace {

using HostRegistry::Internal::Upper;

// An in-memory file. `name` keeps the canonical case it was created or set with; the store's key
// is its Upper form.
struct File {
  std::u16string name;
  std::vector<uint8_t> bytes;
};

// One open, made by ZwCreateFile or Hold; it lives in Store::open from creation until CloseFile.
struct OpenFile {
  std::shared_ptr<File> file;  // null for a directory and for a file of a mapped drive
  bool read;
  bool write;
  // Together with `read` and `write`, this decides whether CheckShare looks at the open.
  bool remove = false;         // DELETE access
  ULONG share = 0;
  // The Upper canonical name; opens of a mapped drive use it too, so the share rule treats both
  // kinds of open alike.
  std::u16string key;          // the name the share rule compares
  bool directory = false;
  // Used when a read or write has no ByteOffset, and moved past each transfer.
  uint64_t position = 0;
  int descriptor = -1;         // the host file of a mapped drive
};

// All in-memory file state, guarded by `lock`; the functions in the anonymous namespace expect the
// caller to hold it.
struct Store {
  std::recursive_mutex lock;
  // Several shared_ptr holders can keep a File alive: an open still reads and writes its File
  // after DeleteFile or Reset drops it from this map.
  std::map<std::u16string, std::shared_ptr<File>> files;  // by upper-cased canonical name
  std::set<std::u16string> directories;                   // made empty ones, upper-cased
  std::set<OpenFile*> open;
  // Keyed by the id Hold returns; ids start at 1 and are never reused.
  std::map<uint64_t, OpenFile*> holds;                    // opens of other programs
  uint64_t nextHold = 1;
  std::map<std::u16string, NTSTATUS> faults;
  // Keyed like `files`; the value is the virtual time each read waits, in 100 ns units.
  std::map<std::u16string, LONGLONG> readDelays;  // virtual time a read of the file takes
  size_t slowReads = 0;                           // reads inside their delay now
  // UINT64_MAX means no limit.
  uint64_t volumeSize = UINT64_MAX;
  // Searched in insertion order, so an earlier mapping wins when two prefixes both match.
  std::vector<std::pair<std::u16string, std::string>> drives;  // upper-cased prefix, host folder
  // Counts ZwCreateFile calls without OBJ_KERNEL_HANDLE, including calls whose open then fails.
  size_t withoutKernelHandle = 0;
};

// Created on first use and never deleted.
Store& Files() {
  static Store* store = new Store;
  return *store;
}

// "\??\" is the same directory as "\DosDevices\".
std::u16string Canonical(std::u16string name) {
  if (name.rfind(u"\\??\\", 0) == 0) name = u"\\DosDevices\\" + name.substr(4);
  return name;
}

std::u16string Key(std::u16string_view name) { return Upper(Canonical(std::u16string(name))); }

std::shared_ptr<File> Find(const std::u16string& name, bool caseInsensitive) {
  auto it = Files().files.find(Key(name));
  if (it == Files().files.end()) return nullptr;
  if (!caseInsensitive && it->second->name != Canonical(name)) return nullptr;
  return it->second;
}

// A name's parent directory, by upper-cased key.
std::u16string ParentKey(const std::u16string& key) { return key.substr(0, key.rfind(u'\\')); }

bool IsDirectory(const std::u16string& key) {
  Store& store = Files();
  if (store.directories.count(key)) return true;
  // A name is also a directory when some file or made directory lies below it. The maps are
  // sorted, so lower_bound of key plus '\' lands on the first candidate and one prefix test
  // decides.
  const std::u16string below = key + u'\\';
  auto file = store.files.lower_bound(below);
  if (file != store.files.end() && file->first.compare(0, below.size(), below) == 0) return true;
  auto dir = store.directories.lower_bound(below);
  return dir != store.directories.end() && dir->compare(0, below.size(), below) == 0;
}

// The parent of an in-memory name exists: a volume ("\DosDevices\C:") or a directory.
bool ParentExists(const std::u16string& key) {
  const std::u16string parent = ParentKey(key);
  // A parent with at most two backslashes, such as "\DOSDEVICES\C:", counts as a volume and always
  // exists; deeper parents must pass IsDirectory.
  return std::count(parent.begin(), parent.end(), u'\\') <= 2 || IsDirectory(parent);
}

// The create options against what the name holds: *asDirectory tells whether the open is (or
// creates) a directory. A directory is opened only by FILE_OPEN or FILE_OPEN_IF and is never
// overwritten.
NTSTATUS DirectoryRule(bool exists, bool isDirectory, ULONG disposition, ULONG options, bool* asDirectory) {
  // Rejected outright: both directory flags together, or FILE_DIRECTORY_FILE with any disposition
  // other than create, open or open-if. For example, FILE_DIRECTORY_FILE with FILE_OVERWRITE_IF
  // gives STATUS_INVALID_PARAMETER.
  const bool wantDirectory = (options & FILE_DIRECTORY_FILE) != 0;
  const bool wantFile = (options & FILE_NON_DIRECTORY_FILE) != 0;
  if (wantDirectory && (wantFile || (disposition != FILE_CREATE && disposition != FILE_OPEN &&
                                     disposition != FILE_OPEN_IF)))
    return STATUS_INVALID_PARAMETER;
  *asDirectory = exists ? isDirectory : wantDirectory;
  // A new name takes whichever kind of object the options ask for.
  if (!exists) return STATUS_SUCCESS;
  if (isDirectory && wantFile) return STATUS_FILE_IS_A_DIRECTORY;
  if (!isDirectory && wantDirectory) return STATUS_NOT_A_DIRECTORY;
  // An existing directory opened with FILE_CREATE, FILE_OVERWRITE, FILE_OVERWRITE_IF or
  // FILE_SUPERSEDE gives STATUS_OBJECT_NAME_COLLISION.
  if (isDirectory && disposition != FILE_OPEN && disposition != FILE_OPEN_IF) return STATUS_OBJECT_NAME_COLLISION;
  return STATUS_SUCCESS;
}

// The I/O manager's share rule over the opens of the same name that read, write or delete.
NTSTATUS CheckShare(const OpenFile& wanted) {
  // An open that neither reads, writes nor deletes passes the rule, and is also ignored when it is
  // among the others.
  if (!wanted.read && !wanted.write && !wanted.remove) return STATUS_SUCCESS;
  for (const OpenFile* other : Files().open) {
    if (other->key != wanted.key || (!other->read && !other->write && !other->remove)) continue;
    // The test runs both ways. If the other open reads with share FILE_SHARE_READ only, a new
    // writer is refused because writing is not shared; a new reader that does not share reading is
    // refused as well.
    const bool refused = (wanted.read && !(other->share & FILE_SHARE_READ)) ||
                         (wanted.write && !(other->share & FILE_SHARE_WRITE)) ||
                         (wanted.remove && !(other->share & FILE_SHARE_DELETE)) ||
                         (other->read && !(wanted.share & FILE_SHARE_READ)) ||
                         (other->write && !(wanted.share & FILE_SHARE_WRITE)) ||
                         (other->remove && !(wanted.share & FILE_SHARE_DELETE));
    if (refused) return STATUS_SHARING_VIOLATION;
  }
  return STATUS_SUCCESS;
}

// Sums the in-memory files only; files of mapped drives are not counted against the volume size.
uint64_t StoredBytes() {
  uint64_t total = 0;
  for (const auto& [key, file] : Files().files) total += file->bytes.size();
  return total;
}

void CloseFile(void* object) {
  auto* open = static_cast<OpenFile*>(object);
  {
    std::lock_guard guard(Files().lock);
    // Leaving the open set first makes Lookup reject the handle before the open is freed.
    Files().open.erase(open);
  }
  if (open->descriptor >= 0) close(open->descriptor);
  delete open;
}

// The host folder of the mapped drive the name lies on, and the rest of the name; false when
// no drive maps it.
bool MappedDrive(const std::u16string& name, std::string* folder, std::u16string* rest) {
  const std::u16string key = Key(name);
  for (const auto& [prefix, host] : Files().drives) {
    // The prefix is a key, so the match ignores case. `rest` keeps the caller's case for the host
    // lookup.
    if (key.compare(0, prefix.size(), prefix) == 0) {
      *folder = host;
      *rest = Canonical(name).substr(prefix.size());
      return true;
    }
  }
  return false;
}

// The name's entry in the host folder: itself when it exists, else (case-insensitive opens)
// the one entry that differs only in case, else the name as given.
std::string FindEntry(const std::string& folder, const std::string& element, bool caseInsensitive) {
  struct stat info;
  // An exact match, or any case-sensitive open, uses the element as given; only a failed
  // case-insensitive lookup scans the folder.
  if (!caseInsensitive || lstat((folder + "/" + element).c_str(), &info) == 0) return element;
  const std::u16string wanted = Upper(HostRegistry::Widen(element));
  std::string found = element;
  // The first directory entry whose Upper form matches is taken; when none matches, the element
  // stays as given, so a create makes it with that spelling.
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (Upper(HostRegistry::Widen(entry->d_name)) == wanted) {
        found = entry->d_name;
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

// Opens a file of a mapped drive as the file system would; the status, with *descriptor set
// on success.
NTSTATUS OpenMapped(const std::string& folder, const std::u16string& rest, bool caseInsensitive, bool read,
                    bool write, ULONG disposition, ULONG options, int* descriptor, bool* directory,
                    ULONG_PTR* information) {
  // Splits `rest` on '\'. An empty rest, a doubled or trailing '\', ".", "..", '/' or an embedded
  // zero gives STATUS_OBJECT_NAME_INVALID before the host is touched.
  std::vector<std::string> elements;
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find(u'\\', start);
    const std::u16string element = rest.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (element.empty() || element == u"." || element == u".." || element.find(u'/') != std::u16string::npos ||
        element.find(u'\0') != std::u16string::npos)
      return STATUS_OBJECT_NAME_INVALID;
    elements.push_back(HostRegistry::Narrow(element));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  std::string path = folder;
  struct stat info;
  for (size_t i = 0; i < elements.size(); ++i) {
    path += "/" + FindEntry(path, elements[i], caseInsensitive);
    // Every element but the last must be an existing host directory; otherwise the result is
    // STATUS_OBJECT_PATH_NOT_FOUND.
    if (i + 1 < elements.size() && (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
      return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  const bool exists = stat(path.c_str(), &info) == 0;
  const NTSTATUS rule = DirectoryRule(exists, exists && S_ISDIR(info.st_mode), disposition, options, directory);
  if (!NT_SUCCESS(rule)) return rule;
  // Reached only with FILE_CREATE, FILE_OPEN or FILE_OPEN_IF, because DirectoryRule rejects the
  // other dispositions for directories.
  if (*directory) {
    if (!exists && disposition == FILE_OPEN) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (exists && disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if (!exists && mkdir(path.c_str(), 0755) != 0) return STATUS_ACCESS_DENIED;
    *information = exists ? FILE_OPENED : FILE_CREATED;
    *descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *descriptor >= 0 ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
  }
  // The host access mode follows the read and write flags that Create derived from the access
  // mask.
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case FILE_OPEN:
    case FILE_OVERWRITE:
      if (!exists) return STATUS_OBJECT_NAME_NOT_FOUND;
      if (disposition == FILE_OVERWRITE) flags |= O_TRUNC;
      *information = disposition == FILE_OPEN ? FILE_OPENED : FILE_OVERWRITTEN;
      break;
    case FILE_CREATE:
      if (exists) return STATUS_OBJECT_NAME_COLLISION;
      flags |= O_CREAT | O_EXCL;
      *information = FILE_CREATED;
      break;
    case FILE_OPEN_IF:
      flags |= O_CREAT;
      *information = exists ? FILE_OPENED : FILE_CREATED;
      break;
    // FILE_SUPERSEDE and FILE_OVERWRITE_IF both create the file when it is missing and truncate it
    // when it exists.
    default:  // FILE_SUPERSEDE, FILE_OVERWRITE_IF
      flags |= O_CREAT | O_TRUNC;
      *information = !exists ? FILE_CREATED : disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
      break;
  }
  // A truncating open needs write access on the host even for an opener that only reads.
  if ((flags & O_TRUNC) && (flags & O_ACCMODE) == O_RDONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  *descriptor = open(path.c_str(), flags | O_CLOEXEC, 0644);
  // Any host open failure, whatever its errno, is reported as STATUS_ACCESS_DENIED.
  return *descriptor >= 0 ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// A table handle whose object is not in the store's open set, such as a thread handle or a closed
// open, yields nullptr.
OpenFile* Lookup(HANDLE handle) {
  auto* open = static_cast<OpenFile*>(host::kernel::LookupHandle(handle));
  std::lock_guard guard(Files().lock);
  return Files().open.count(open) ? open : nullptr;
}

// Opens or creates `name` as the file system would, after the open faults and the share rule;
// the new open is entered in the store.
NTSTATUS Create(const std::u16string& name, bool caseInsensitive, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, OpenFile** result, ULONG_PTR* information) {
  // The caller must hold Files().lock.
  Store& store = Files();
  const std::u16string key = Key(name);
  auto fault = store.faults.find(key);
  // An injected fault wins over everything else, even over a name that does not exist.
  if (fault != store.faults.end()) return fault->second;

  auto open = std::make_unique<OpenFile>();
  // GENERIC_ALL grants read, write and delete; FILE_APPEND_DATA counts as writing for the share
  // rule and for Transfer.
  open->read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  open->write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  open->remove = (access & (GENERIC_ALL | DELETE)) != 0;
  open->share = share;
  open->key = key;
  // Sharing is checked before the name is resolved, so a refused open leaves the host and the
  // store unchanged; the unique_ptr frees the open on every early return.
  const NTSTATUS shared = CheckShare(*open);
  if (!NT_SUCCESS(shared)) return shared;

  std::string folder;
  std::u16string rest;
  if (MappedDrive(name, &folder, &rest)) {
    const NTSTATUS status = OpenMapped(folder, rest, caseInsensitive, open->read, open->write, disposition, options,
                                       &open->descriptor, &open->directory, information);
    if (!NT_SUCCESS(status)) return status;
  } else {
    // Unlike mapped drives, a missing parent is checked before the name itself.
    if (!ParentExists(key)) return STATUS_OBJECT_PATH_NOT_FOUND;
    std::shared_ptr<File> file = Find(name, caseInsensitive);
    // A name that holds a file is never treated as a directory.
    const bool directory = !file && IsDirectory(key);
    const NTSTATUS rule = DirectoryRule(file || directory, directory, disposition, options, &open->directory);
    if (!NT_SUCCESS(rule)) return rule;
    const bool exists = file || directory;
    switch (disposition) {
      case FILE_OPEN:
      case FILE_OVERWRITE:
        if (!exists) return STATUS_OBJECT_NAME_NOT_FOUND;
        // `file` is non-null here: an existing directory with FILE_OVERWRITE has already been
        // refused by DirectoryRule.
        if (disposition == FILE_OVERWRITE) file->bytes.clear();
        *information = disposition == FILE_OPEN ? FILE_OPENED : FILE_OVERWRITTEN;
        break;
      case FILE_CREATE:
        if (exists) return STATUS_OBJECT_NAME_COLLISION;
        *information = FILE_CREATED;
        break;
      case FILE_OPEN_IF:
        *information = exists ? FILE_OPENED : FILE_CREATED;
        break;
      default:  // FILE_SUPERSEDE, FILE_OVERWRITE_IF
        // Truncates in place, so other opens of the same File see it empty.
        if (file) file->bytes.clear();
        *information = file ? (disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN) : FILE_CREATED;
        break;
    }
    if (open->directory) {
      // Only new directories are recorded; existing ones already exist through the set or the
      // files below them.
      if (!exists) store.directories.insert(key);
    } else {
      if (!file) {
        file = std::make_shared<File>();
        file->name = Canonical(name);
        // Replaces any entry under the key: a case-sensitive open whose spelling differs from the
        // stored name finds no file here.
        store.files[key] = file;
      }
      open->file = file;
    }
  }
  *result = open.release();
  // Entering the open set makes the open visible to CheckShare and Lookup.
  store.open.insert(*result);
  return STATUS_SUCCESS;
}

}  // namespace

namespace HostFiles {

void MapDrive(std::string_view prefix, const std::string& folder) {
  std::lock_guard guard(Files().lock);
  Files().drives.emplace_back(Key(HostRegistry::Widen(prefix)), folder);
}

void UnmapDrives() {
  std::lock_guard guard(Files().lock);
  Files().drives.clear();
}

void Reset() {
  std::vector<OpenFile*> holds;
  {
    std::lock_guard guard(Files().lock);
    // Holds are gathered under the lock and closed after it is released; opens of the driver stay
    // in the open set.
    for (const auto& [id, open] : Files().holds) holds.push_back(open);
    Files().holds.clear();
    Files().files.clear();
    Files().directories.clear();
    Files().faults.clear();
    Files().readDelays.clear();
    Files().volumeSize = UINT64_MAX;
    Files().withoutKernelHandle = 0;
  }
  for (OpenFile* open : holds) CloseFile(open);
}

void SetFile(std::string_view path, const std::vector<uint8_t>& bytes) {
  std::lock_guard guard(Files().lock);
  auto name = Canonical(HostRegistry::Widen(path));
  // Reuses an existing File object, so open handles see the new bytes; the name takes the case
  // given here. No parent check is made.
  auto& slot = Files().files[Upper(name)];
  if (!slot) slot = std::make_shared<File>();
  slot->name = name;
  slot->bytes = bytes;
}

std::optional<std::vector<uint8_t>> GetFile(std::string_view path) {
  std::lock_guard guard(Files().lock);
  auto file = Find(HostRegistry::Widen(path), true);
  if (!file) return std::nullopt;
  return file->bytes;
}

bool DeleteFile(std::string_view path) {
  std::lock_guard guard(Files().lock);
  // Open handles keep their File and can still read and write it.
  return Files().files.erase(Key(HostRegistry::Widen(path))) == 1;
}

std::vector<std::string> FileNames() {
  std::lock_guard guard(Files().lock);
  std::vector<std::string> names;
  for (const auto& [key, file] : Files().files) names.push_back(HostRegistry::Narrow(file->name));
  return names;
}

void FailOpens(std::string_view path, NTSTATUS status) {
  std::lock_guard guard(Files().lock);
  Files().faults[Key(HostRegistry::Widen(path))] = status;
}

bool MakeDirectory(std::string_view path) {
  std::lock_guard guard(Files().lock);
  const std::u16string key = Key(HostRegistry::Widen(path));
  // Compared by key, so the name case is ignored.
  if (Files().files.count(key)) return false;
  Files().directories.insert(key);
  return true;
}

void SetVolumeSize(uint64_t bytes) {
  std::lock_guard guard(Files().lock);
  Files().volumeSize = bytes;
}

NTSTATUS Hold(std::string_view path, ACCESS_MASK access, ULONG share, uint64_t* hold) {
  std::lock_guard guard(Files().lock);
  OpenFile* open = nullptr;
  ULONG_PTR information = 0;
  // A hold is an ordinary FILE_OPEN through Create, so faults, the share rule and a missing name
  // fail it just as they fail the driver.
  const NTSTATUS status = Create(HostRegistry::Widen(path), true, access, share, FILE_OPEN, 0, &open, &information);
  if (!NT_SUCCESS(status)) return status;
  *hold = Files().nextHold++;
  Files().holds[*hold] = open;
  return STATUS_SUCCESS;
}

void Release(uint64_t hold) {
  OpenFile* open = nullptr;
  {
    std::lock_guard guard(Files().lock);
    auto it = Files().holds.find(hold);
    // An unknown or released id is ignored.
    if (it == Files().holds.end()) return;
    open = it->second;
    Files().holds.erase(it);
  }
  CloseFile(open);
}

void ClearFaults() {
  std::lock_guard guard(Files().lock);
  // Files, directories, holds and drive mappings are kept.
  Files().faults.clear();
  Files().readDelays.clear();
  Files().volumeSize = UINT64_MAX;
}

void SlowReads(std::string_view path, LONGLONG units) {
  std::lock_guard guard(Files().lock);
  Files().readDelays[Key(HostRegistry::Widen(path))] = units;
}

size_t SlowReadsInProgress() {
  std::lock_guard guard(Files().lock);
  return Files().slowReads;
}

size_t OpensWithoutKernelHandle() {
  std::lock_guard guard(Files().lock);
  return Files().withoutKernelHandle;
}

}  // namespace HostFiles

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
  host::kernel::AssertMayBlock("ZwCreateFile");
  // CreateDisposition values are ordered up to FILE_OVERWRITE_IF; anything above it is rejected.
  if (!FileHandle || !IoStatusBlock || !ObjectAttributes || !ObjectAttributes->ObjectName ||
      !ObjectAttributes->ObjectName->Buffer || CreateDisposition > FILE_OVERWRITE_IF) {
    return STATUS_INVALID_PARAMETER;
  }
  const UNICODE_STRING& text = *ObjectAttributes->ObjectName;
  // The name is taken from Length; a terminator is neither needed nor read.
  std::u16string name(reinterpret_cast<const char16_t*>(text.Buffer), text.Length / sizeof(WCHAR));
  // Only absolute names beginning with '\' are accepted.
  if (name.empty() || name[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  const bool caseInsensitive = (ObjectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;

  std::lock_guard guard(Files().lock);
  if (!(ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE)) ++Files().withoutKernelHandle;
  OpenFile* open = nullptr;
  ULONG_PTR information = 0;
  const NTSTATUS status =
      Create(name, caseInsensitive, DesiredAccess, ShareAccess, CreateDisposition, CreateOptions, &open, &information);
  // A failure status is stored in the status block and also returned.
  if (!NT_SUCCESS(status)) return IoStatusBlock->Status = status;
  *FileHandle = host::kernel::CreateHandle(open, CloseFile);
  IoStatusBlock->Status = STATUS_SUCCESS;
  IoStatusBlock->Information = information;
  (void)AllocationSize, (void)FileAttributes, (void)EaBuffer, (void)EaLength;
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS Transfer(const char* call, HANDLE handle, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                  PLARGE_INTEGER offset, bool write) {
  host::kernel::AssertMayBlock(call);
  OpenFile* open = Lookup(handle);
  if (!open) return STATUS_INVALID_HANDLE;
  if (!status || (length && !buffer)) return STATUS_INVALID_PARAMETER;
  // Checked in order: handle, then parameters, then access, then whether the open is a directory.
  if (write ? !open->write : !open->read) return status->Status = STATUS_ACCESS_DENIED;
  if (open->directory) {
    status->Information = 0;
    return status->Status = STATUS_INVALID_DEVICE_REQUEST;
  }
  if (open->descriptor >= 0) {
    // A mapped file uses pread and pwrite at the given offset or the open's position, so the
    // descriptor's own offset plays no part.
    const uint64_t at = offset ? uint64_t(offset->QuadPart) : open->position;
    struct stat info;
    // A read starting at or past the end gives STATUS_END_OF_FILE; a zero-length read skips the
    // check.
    if (!write && length && (fstat(open->descriptor, &info) != 0 || at >= uint64_t(info.st_size))) {
      status->Information = 0;
      return status->Status = STATUS_END_OF_FILE;
    }
    const ssize_t done = write ? pwrite(open->descriptor, buffer, length, off_t(at))
                               : pread(open->descriptor, buffer, length, off_t(at));
    // A short read succeeds with the bytes obtained; a short or failed write counts as a full
    // disk.
    if (done < 0 || (write && ULONG(done) != length)) {
      status->Information = 0;
      return status->Status = write ? STATUS_DISK_FULL : STATUS_IO_DEVICE_ERROR;
    }
    open->position = at + uint64_t(done);
    status->Information = ULONG_PTR(done);
    return status->Status = STATUS_SUCCESS;
  }
  if (!write) {
    LONGLONG delay = 0;
    {
      std::lock_guard guard(Files().lock);
      // The delay is looked up by the file's current name, so a delay set after the open still
      // applies.
      auto it = Files().readDelays.find(Key(open->file->name));
      if (it != Files().readDelays.end()) delay = it->second;
    }
    // The store lock is not held during the delay, so other file calls proceed while this read
    // waits.
    if (delay > 0) {  // a slow medium: the synchronous read blocks its caller
      LARGE_INTEGER wait;
      wait.QuadPart = -delay;
      {
        std::lock_guard guard(Files().lock);
        ++Files().slowReads;
      }
      KeDelayExecutionThread(KernelMode, FALSE, &wait);
      std::lock_guard guard(Files().lock);
      --Files().slowReads;
    }
  }
  // The lock is held again from here to the end, so the size check and the copy see the same file.
  std::lock_guard guard(Files().lock);
  std::vector<uint8_t>& bytes = open->file->bytes;
  uint64_t at = offset ? uint64_t(offset->QuadPart) : open->position;
  if (write) {
    // Growth counts only bytes past the current end. Example: a volume of 100 bytes with 90
    // stored, writing 20 bytes at offset 5 of a 5-byte file, grows by 20; 90 > 80, so the write
    // fails.
    const uint64_t growth = at + length > bytes.size() ? at + length - bytes.size() : 0;
    // Testing growth first keeps `volumeSize - growth` from wrapping below zero.
    if (growth > Files().volumeSize || StoredBytes() > Files().volumeSize - growth) {
      status->Information = 0;
      return status->Status = STATUS_DISK_FULL;
    }
    // Writing past the end zero-fills the gap.
    if (at + length > bytes.size()) bytes.resize(at + length);
    if (length) std::memcpy(bytes.data() + at, buffer, length);
  } else {
    // A zero-length read at or past the end succeeds and transfers nothing.
    if (at >= bytes.size() && length) {
      status->Information = 0;
      return status->Status = STATUS_END_OF_FILE;
    }
    // A read is cut to the bytes left: 10 requested at offset 6 of an 8-byte file returns 2.
    length = ULONG(std::min<uint64_t>(length, bytes.size() - at));
    if (length) std::memcpy(buffer, bytes.data() + at, length);
  }
  open->position = at + length;
  status->Information = length;
  return status->Status = STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                    PULONG Key) {
  (void)Event, (void)ApcRoutine, (void)ApcContext, (void)Key;
  return Transfer("ZwReadFile", FileHandle, IoStatusBlock, Buffer, Length, ByteOffset, false);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key) {
  (void)Event, (void)ApcRoutine, (void)ApcContext, (void)Key;
  return Transfer("ZwWriteFile", FileHandle, IoStatusBlock, Buffer, Length, ByteOffset, true);
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass) {
  host::kernel::AssertMayBlock("ZwQueryInformationFile");
  OpenFile* open = Lookup(FileHandle);
  if (!open) return STATUS_INVALID_HANDLE;
  if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
  std::lock_guard guard(Files().lock);
  if (FileInformationClass == FileStandardInformation) {
    if (Length < sizeof(FILE_STANDARD_INFORMATION)) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
    FILE_STANDARD_INFORMATION info = {};
    struct stat host;
    // A mapped file's size comes from the host; an in-memory file's size comes from its byte
    // vector.
    if (open->descriptor >= 0 && fstat(open->descriptor, &host) != 0) return IoStatusBlock->Status = STATUS_IO_DEVICE_ERROR;
    info.EndOfFile.QuadPart = open->directory        ? 0
                              : open->descriptor >= 0 ? LONGLONG(host.st_size)
                                                      : LONGLONG(open->file->bytes.size());
    info.Directory = open->directory;
    // Allocation is the end of file rounded up to 4096: 5000 gives 8192, and 0 stays 0.
    info.AllocationSize.QuadPart = (info.EndOfFile.QuadPart + 4095) & ~LONGLONG(4095);
    info.NumberOfLinks = 1;
    std::memcpy(FileInformation, &info, sizeof(info));
    IoStatusBlock->Information = sizeof(info);
  } else if (FileInformationClass == FilePositionInformation) {
    if (Length < sizeof(FILE_POSITION_INFORMATION)) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
    FILE_POSITION_INFORMATION info = {};
    // Reports the position that reads and writes without a ByteOffset use next.
    info.CurrentByteOffset.QuadPart = LONGLONG(open->position);
    std::memcpy(FileInformation, &info, sizeof(info));
    IoStatusBlock->Information = sizeof(info);
  } else {
    return IoStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
  }
  return IoStatusBlock->Status = STATUS_SUCCESS;
}
