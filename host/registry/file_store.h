// Test API of the in-memory files behind ZwCreateFile, ZwReadFile, ZwWriteFile and
// ZwQueryInformationFile. Files are named by their kernel path ("\DosDevices\C:\frame.bmp";
// "\??\" stands for "\DosDevices\"); names compare case-insensitively when the opener asks for
// OBJ_CASE_INSENSITIVE. A file's parent must be a directory: a volume ("\DosDevices\C:"), one
// made by MakeDirectory or a create with FILE_DIRECTORY_FILE, or one that holds a file set by
// SetFile. Opens follow the kernel's share rule: an open that reads, writes or deletes is refused
// with STATUS_SHARING_VIOLATION unless it shares what every other such open of the file does and
// they share what it asks for.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/wdk/registry.h"

namespace HostFiles {

// Forgets every file and counter (open handles stay valid until closed).
void Reset();
void SetFile(std::string_view path, const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> GetFile(std::string_view path);  // case-insensitive lookup
bool DeleteFile(std::string_view path);
// An empty directory; false when a file has that name.
bool MakeDirectory(std::string_view path);
std::vector<std::string> FileNames();

// Files below a drive prefix ("\DosDevices\C:\") become the files of a folder of the host, as a
// drive holds them: names are '\'-separated, matched case-insensitively when the opener asks
// for OBJ_CASE_INSENSITIVE; "." and ".." elements, '/' and empty elements are invalid names; a
// missing folder on the way is a path not found; a folder is not opened as a file. The test
// API above (SetFile, GetFile, FileNames) sees only the in-memory files.
void MapDrive(std::string_view prefix, const std::string& folder);
void UnmapDrives();

// Opens of `path` (case-insensitive) fail with `status` until cleared.
void FailOpens(std::string_view path, NTSTATUS status);
// Every read of `path` blocks its caller for `units` of virtual time (100 ns) until cleared.
void SlowReads(std::string_view path, LONGLONG units);
// Reads blocked in their delay right now.
size_t SlowReadsInProgress();
// Writes that would take the in-memory files together past `bytes` fail with STATUS_DISK_FULL
// and write nothing, as on a full volume.
void SetVolumeSize(uint64_t bytes);
// Clears the open faults, the slow reads and the volume size.
void ClearFaults();

// Another program opens `path` (FILE_OPEN) with `access` and `share`, checked as an open of the
// driver is; on success *hold names the open until Release. Reset releases every hold.
NTSTATUS Hold(std::string_view path, ACCESS_MASK access, ULONG share, uint64_t* hold);
void Release(uint64_t hold);

// Verifier counter: files opened without OBJ_KERNEL_HANDLE (such a handle, opened in the
// context of a user process, belongs to that process).
size_t OpensWithoutKernelHandle();

}  // namespace HostFiles
