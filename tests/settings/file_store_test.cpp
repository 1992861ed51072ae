// The kernel's file calls over the in-memory files: create dispositions, reads and writes at
// offsets, the standard information, access rights and handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/kernel/host_kernel.h"
#include "host/registry/file_store.h"
#include "host/registry/registry_store.h"

namespace {

class KernelFiles : public ::testing::Test {
 protected:
  // Each test starts from an empty in-memory file store.
  void SetUp() override { HostFiles::Reset(); }

  // Open always adds SYNCHRONIZE and synchronous I/O. Its defaults are a case-insensitive kernel
  // handle, no create options and share 0, which shares nothing with a later open.
  NTSTATUS Open(const char* path, ACCESS_MASK access, ULONG disposition, HANDLE* handle,
                ULONG attributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, ULONG options = 0,
                ULONG share = 0) {
    // The wide name is kept in a member because the UNICODE_STRING points into it for the length
    // of ZwCreateFile.
    name_ = HostRegistry::Widen(path);
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(name_.c_str()));
    OBJECT_ATTRIBUTES attributesBlock;
    InitializeObjectAttributes(&attributesBlock, &text, attributes, nullptr, nullptr);
    // Clearing status_ makes Information reflect only this call.
    status_ = {};
    return ZwCreateFile(handle, access | SYNCHRONIZE, &attributesBlock, &status_, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, FILE_SYNCHRONOUS_IO_NONALERT | options, nullptr, 0);
  }
  std::u16string name_;
  IO_STATUS_BLOCK status_;
};

TEST_F(KernelFiles, DispositionsFollowTheKernelRules) {
  HANDLE h;
  // On a missing file, FILE_OPEN fails and FILE_OVERWRITE_IF creates it. FILE_CREATE on an
  // existing name collides, and FILE_OVERWRITE_IF on the 3-byte file reports FILE_OVERWRITTEN and
  // leaves it empty.
  EXPECT_EQ(Open("\\DosDevices\\C:\\a.bmp", GENERIC_READ, FILE_OPEN, &h), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(Open("\\DosDevices\\C:\\a.bmp", GENERIC_WRITE, FILE_OVERWRITE_IF, &h), STATUS_SUCCESS);
  EXPECT_EQ(status_.Information, ULONG_PTR(FILE_CREATED));
  ZwClose(h);
  EXPECT_EQ(Open("\\DosDevices\\C:\\a.bmp", GENERIC_WRITE, FILE_CREATE, &h), STATUS_OBJECT_NAME_COLLISION);
  HostFiles::SetFile("\\DosDevices\\C:\\a.bmp", {1, 2, 3});
  ASSERT_EQ(Open("\\DosDevices\\C:\\a.bmp", GENERIC_WRITE, FILE_OVERWRITE_IF, &h), STATUS_SUCCESS);
  EXPECT_EQ(status_.Information, ULONG_PTR(FILE_OVERWRITTEN));
  ZwClose(h);
  EXPECT_EQ(HostFiles::GetFile("\\DosDevices\\C:\\a.bmp")->size(), 0u);
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);
}

TEST_F(KernelFiles, ReadsAndWritesAtOffsetsAndReportsTheSize) {
  HANDLE h;
  ASSERT_EQ(Open("\\DosDevices\\D:\\still.raw", GENERIC_WRITE, FILE_OVERWRITE_IF, &h), STATUS_SUCCESS);
  UCHAR header[4] = {9, 8, 7, 6};
  UCHAR body[3] = {1, 2, 3};
  IO_STATUS_BLOCK io;
  LARGE_INTEGER at;
  at.QuadPart = 0;
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, header, 4, &at, nullptr), STATUS_SUCCESS);
  at.QuadPart = 6;
  // Writing 4 bytes at offset 0 and then 3 at offset 6 leaves bytes 4 and 5 zero-filled, so the
  // file is 9 bytes long. A read through the write-only handle is refused.
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, body, 3, &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 3u);
  UCHAR read[4];
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, read, 4, &at, nullptr), STATUS_ACCESS_DENIED);
  ZwClose(h);
  // The lookup uses a different case than the creating open.
  EXPECT_EQ(*HostFiles::GetFile("\\DosDevices\\d:\\STILL.RAW"), (std::vector<uint8_t>{9, 8, 7, 6, 0, 0, 1, 2, 3}));

  ASSERT_EQ(Open("\\??\\D:\\still.raw", GENERIC_READ, FILE_OPEN, &h), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION info;
  ASSERT_EQ(ZwQueryInformationFile(h, &io, &info, sizeof(info), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(info.EndOfFile.QuadPart, 9);
  UCHAR all[16] = {};
  at.QuadPart = 0;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, all, sizeof(all), &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 9u);
  // With no offset, the read continues from the position left by the 9-byte read, which is the end
  // of the file.
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, all, sizeof(all), nullptr, nullptr), STATUS_END_OF_FILE);
  // A buffer of 8 bytes is smaller than the structure, so the query is refused.
  EXPECT_EQ(ZwQueryInformationFile(h, &io, &info, 8, FileStandardInformation), STATUS_INFO_LENGTH_MISMATCH);
  ZwClose(h);
}

TEST_F(KernelFiles, CaseSensitiveOpensAndFaultsAndKernelHandleCounter) {
  HostFiles::SetFile("\\DosDevices\\C:\\Frame.bmp", {1});
  HANDLE h;
  // Without OBJ_CASE_INSENSITIVE, "frame.bmp" misses "Frame.bmp". The next open drops
  // OBJ_KERNEL_HANDLE, and the store counts it as an open without a kernel handle.
  EXPECT_EQ(Open("\\DosDevices\\C:\\frame.bmp", GENERIC_READ, FILE_OPEN, &h, OBJ_KERNEL_HANDLE),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(Open("\\DosDevices\\C:\\frame.bmp", GENERIC_READ, FILE_OPEN, &h, OBJ_CASE_INSENSITIVE), STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_EQ(HostFiles::OpensWithoutKernelHandle(), 1u);
  // The injected failure matches its name regardless of case, so "FRAME.BMP" also catches
  // "frame.bmp".
  HostFiles::FailOpens("\\DosDevices\\C:\\FRAME.BMP", STATUS_ACCESS_DENIED);
  EXPECT_EQ(Open("\\DosDevices\\C:\\frame.bmp", GENERIC_READ, FILE_OPEN, &h), STATUS_ACCESS_DENIED);
}

// The I/O manager's share rule: a second open is refused when what it asks for is not shared by
// the open already there, or when it does not share what that open has.
TEST_F(KernelFiles, SecondOpensFollowTheShareRule) {
  // As an example, a held reader sharing read and write meets a new writer that shares only write.
  // The writer is refused because it does not share read, which the reader already has.
  constexpr ULONG kR = FILE_SHARE_READ, kW = FILE_SHARE_WRITE, kD = FILE_SHARE_DELETE;
  struct Case {
    ACCESS_MASK heldAccess;
    ULONG heldShare;
    ACCESS_MASK access;
    ULONG share;
    NTSTATUS status;
  } cases[] = {
      {GENERIC_READ, kR, GENERIC_READ, kR, STATUS_SUCCESS},
      {GENERIC_READ, kR | kW, GENERIC_WRITE, kW, STATUS_SHARING_VIOLATION},  // a writer that lets no one read
      {GENERIC_READ, kR | kW, GENERIC_WRITE, kR | kW, STATUS_SUCCESS},
      {GENERIC_READ, kR, GENERIC_WRITE, kR | kW, STATUS_SHARING_VIOLATION},  // the reader lets no one write
      {GENERIC_READ, 0, GENERIC_READ, kR, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, kR | kW | kD, GENERIC_READ, kR, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, kR | kW | kD, GENERIC_READ, kW, STATUS_SUCCESS},
      {DELETE, kR | kW, GENERIC_READ, kR | kW, STATUS_SHARING_VIOLATION},
      {GENERIC_READ, kR, DELETE, kR, STATUS_SHARING_VIOLATION},
      {GENERIC_ALL, kR | kW | kD, GENERIC_READ, kR | kW, STATUS_SHARING_VIOLATION},
      {SYNCHRONIZE, 0, GENERIC_READ | GENERIC_WRITE, 0, STATUS_SUCCESS},  // no data access: not counted
      {GENERIC_READ, 0, SYNCHRONIZE, 0, STATUS_SUCCESS},
  };
  HostFiles::SetFile("\\DosDevices\\C:\\still.raw", {1, 2, 3});
  for (const Case& c : cases) {
    // Hold stands in for another opener. A granted FILE_OVERWRITE_IF truncates the file, so the
    // three bytes are restored; a refused one must leave them. Each hold is released before the
    // next case.
    uint64_t hold = 0;
    ASSERT_EQ(HostFiles::Hold("\\DosDevices\\c:\\STILL.raw", c.heldAccess, c.heldShare, &hold), STATUS_SUCCESS);
    HANDLE h = nullptr;
    EXPECT_EQ(Open("\\??\\C:\\still.raw", c.access, FILE_OVERWRITE_IF, &h, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, 0,
                   c.share),
              c.status)
        << "held " << std::hex << c.heldAccess << "/" << c.heldShare << ", opened " << c.access << "/" << c.share;
    if (NT_SUCCESS(c.status)) {
      ZwClose(h);
      HostFiles::SetFile("\\DosDevices\\C:\\still.raw", {1, 2, 3});
    } else {
      EXPECT_EQ(HostFiles::GetFile("\\DosDevices\\C:\\still.raw")->size(), 3u) << "a refused open truncates nothing";
    }
    HostFiles::Release(hold);
  }
  // Two opens of the driver meet the same rule, and a closed one no longer counts.
  HANDLE first = nullptr, second = nullptr;
  // Open shares nothing by default, so a second open of the driver and a read hold are both
  // refused until the first handle closes.
  ASSERT_EQ(Open("\\DosDevices\\C:\\still.raw", GENERIC_READ, FILE_OPEN, &first), STATUS_SUCCESS);
  EXPECT_EQ(Open("\\DosDevices\\C:\\still.raw", GENERIC_READ, FILE_OPEN, &second), STATUS_SHARING_VIOLATION);
  uint64_t hold = 0;
  EXPECT_EQ(HostFiles::Hold("\\DosDevices\\C:\\still.raw", GENERIC_READ, kR | kW, &hold), STATUS_SHARING_VIOLATION);
  ZwClose(first);
  ASSERT_EQ(Open("\\DosDevices\\C:\\still.raw", GENERIC_READ, FILE_OPEN, &second), STATUS_SUCCESS);
  ZwClose(second);
  // A hold needs an existing file.
  EXPECT_EQ(HostFiles::Hold("\\DosDevices\\C:\\missing.raw", GENERIC_READ, kR, &hold), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);
}

// Directories: made ones and those that hold files; the create options against them; a missing
// parent; no data through a directory handle.
TEST_F(KernelFiles, DirectoriesAnswerAsTheFileSystemDoes) {
  // Storing a file also makes its parent "Frames" a directory that later cases open. MakeDirectory
  // refuses a name already used by a file.
  HostFiles::SetFile("\\DosDevices\\C:\\Frames\\border.bmp", {1, 2});
  ASSERT_TRUE(HostFiles::MakeDirectory("\\DosDevices\\C:\\img2-001.raw"));
  EXPECT_FALSE(HostFiles::MakeDirectory("\\DosDevices\\C:\\Frames\\border.bmp"));
  struct Case {
    const char* name;
    ULONG disposition, options;
    NTSTATUS status;
  } cases[] = {
      {"\\DosDevices\\C:\\img2-001.raw", FILE_OVERWRITE_IF, 0, STATUS_OBJECT_NAME_COLLISION},
      {"\\DosDevices\\C:\\img2-001.raw", FILE_SUPERSEDE, 0, STATUS_OBJECT_NAME_COLLISION},
      {"\\DosDevices\\C:\\img2-001.raw", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
      {"\\DosDevices\\C:\\frames", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
      {"\\DosDevices\\C:\\Frames\\border.bmp", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
      {"\\DosDevices\\C:\\Frames\\border.bmp", FILE_OVERWRITE_IF, FILE_DIRECTORY_FILE, STATUS_INVALID_PARAMETER},
      {"\\DosDevices\\C:\\Frames\\border.bmp", FILE_OPEN, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE,
       STATUS_INVALID_PARAMETER},
      {"\\DosDevices\\C:\\missing\\frame.bmp", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\DosDevices\\C:\\missing\\img2-001.raw", FILE_OVERWRITE_IF, 0, STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames\\border.bmp\\x", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames\\new.raw", FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE, STATUS_SUCCESS},
      {"\\DosDevices\\C:\\Frames", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
      {"\\DosDevices\\C:\\Made", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
      {"\\DosDevices\\C:\\Made\\inside.raw", FILE_CREATE, 0, STATUS_SUCCESS},
  };
  // Cases run in order, so "Made" exists before "inside.raw" is created in it. A file used as a
  // parent gives PATH_NOT_FOUND just as a missing parent does.
  for (const Case& c : cases) {
    HANDLE h = nullptr;
    EXPECT_EQ(Open(c.name, GENERIC_READ | GENERIC_WRITE, c.disposition, &h, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                   c.options),
              c.status)
        << c.name;
    if (NT_SUCCESS(c.status)) ZwClose(h);
  }
  // GetFile returns nothing for a directory name.
  EXPECT_FALSE(HostFiles::GetFile("\\DosDevices\\C:\\img2-001.raw")) << "a directory is no file";
  EXPECT_TRUE(HostFiles::GetFile("\\DosDevices\\C:\\Made\\inside.raw"));
  // A directory opened without FILE_NON_DIRECTORY_FILE gives no data.
  HANDLE h = nullptr;
  // After a successful FileStandardInformation query the handle reports Directory with an end of
  // file of 0, and a read through it is refused.
  ASSERT_EQ(Open("\\DosDevices\\C:\\Frames", GENERIC_READ, FILE_OPEN, &h), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION info{};
  IO_STATUS_BLOCK io;
  ASSERT_EQ(ZwQueryInformationFile(h, &io, &info, sizeof(info), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_TRUE(info.Directory);
  EXPECT_EQ(info.EndOfFile.QuadPart, 0);
  UCHAR byte[1];
  LARGE_INTEGER at{};
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, byte, 1, &at, nullptr), STATUS_INVALID_DEVICE_REQUEST);
  ZwClose(h);
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);
}

// A full volume: a write that would not fit writes nothing; what fits is written.
TEST_F(KernelFiles, WritesPastTheVolumeSizeFailAsDiskFull) {
  // The volume holds 20 bytes and other.raw uses 10. Eight bytes at offset 0 bring the total to
  // 18, and three more at offset 8 would make 21.
  HostFiles::SetFile("\\DosDevices\\C:\\other.raw", std::vector<uint8_t>(10));
  HostFiles::SetVolumeSize(20);
  HANDLE h;
  ASSERT_EQ(Open("\\DosDevices\\C:\\still.raw", GENERIC_WRITE, FILE_OVERWRITE_IF, &h), STATUS_SUCCESS);
  UCHAR bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  IO_STATUS_BLOCK io;
  LARGE_INTEGER at{};
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 8, &at, nullptr), STATUS_SUCCESS);
  at.QuadPart = 8;
  // Information is preset to 99 so the check shows that the refused write sets it to 0.
  io.Information = 99;
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 3, &at, nullptr), STATUS_DISK_FULL);
  EXPECT_EQ(io.Information, 0u);
  at.QuadPart = 0;
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 8, &at, nullptr), STATUS_SUCCESS)
      << "rewriting what is there needs no room";
  at.QuadPart = 8;
  // Two bytes at offset 8 bring the total to exactly 20, which fits.
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 2, &at, nullptr), STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_EQ(HostFiles::GetFile("\\DosDevices\\C:\\still.raw")->size(), 10u);
  // After ClearFaults the 8-byte write past offset 10 succeeds, so the volume limit no longer
  // applies.
  HostFiles::ClearFaults();
  ASSERT_EQ(Open("\\DosDevices\\C:\\still.raw", GENERIC_WRITE, FILE_OPEN, &h), STATUS_SUCCESS);
  at.QuadPart = 10;
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 8, &at, nullptr), STATUS_SUCCESS);
  ZwClose(h);
}

TEST_F(KernelFiles, UnknownHandlesAreRefused) {
  IO_STATUS_BLOCK io;
  UCHAR b[1];
  // The handle value was never returned by an open.
  EXPECT_EQ(ZwReadFile(reinterpret_cast<HANDLE>(0x1234), nullptr, nullptr, nullptr, &io, b, 1, nullptr, nullptr),
            STATUS_INVALID_HANDLE);
}


// A drive mapped to a host folder: the driver's files are the folder's files.
class MappedDrive : public KernelFiles {
 protected:
  void SetUp() override {
    KernelFiles::SetUp();
    // The folder name carries the process ID. It is removed first so that leftovers from an
    // earlier run are gone, and then "Frames" is created for the tests.
    folder = ::testing::TempDir() + "/mapped-drive-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/Frames");
    HostFiles::MapDrive("\\DosDevices\\C:\\", folder);
  }
  void TearDown() override {
    // The drives are unmapped before the folder is removed.
    HostFiles::UnmapDrives();
    std::filesystem::remove_all(folder);
  }
  std::string folder;
};

TEST_F(MappedDrive, WritesLandInTheFolderAndReadsComeFromIt) {
  HANDLE h;
  ASSERT_EQ(Open("\\DosDevices\\C:\\img2-001.raw", GENERIC_WRITE, FILE_OVERWRITE_IF, &h), STATUS_SUCCESS);
  EXPECT_EQ(status_.Information, ULONG_PTR(FILE_CREATED));
  UCHAR bytes[3] = {7, 8, 9};
  IO_STATUS_BLOCK io;
  LARGE_INTEGER at;
  // Writing at offset 2 of a new file gives two zero bytes and then 7, 8 and 9. The octal escapes
  // \7, \10 and \11 in the expected string are those three bytes.
  at.QuadPart = 2;
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 3, &at, nullptr), STATUS_SUCCESS);
  ZwClose(h);
  std::ifstream written(folder + "/img2-001.raw", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), std::string("\0\0\7\10\11", 5));
  EXPECT_TRUE(HostFiles::FileNames().empty());  // nothing in memory

  std::ofstream(folder + "/Frames/Border.bmp", std::ios::binary) << "BMxyz";
  // A case-insensitive open finds "Border.bmp" on the host. Reading 8 bytes returns its 5, and a
  // read at offset 5 is at the end of the file.
  ASSERT_EQ(Open("\\DosDevices\\c:\\frames\\BORDER.bmp", GENERIC_READ, FILE_OPEN, &h), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION info{};
  ASSERT_EQ(ZwQueryInformationFile(h, &io, &info, sizeof(info), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(info.EndOfFile.QuadPart, 5);
  UCHAR read[8] = {};
  at.QuadPart = 0;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, read, sizeof(read), &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 5u);
  EXPECT_EQ(std::memcmp(read, "BMxyz", 5), 0);
  at.QuadPart = 5;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, read, sizeof(read), &at, nullptr), STATUS_END_OF_FILE);
  // A write through the read-only handle is refused.
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, read, 1, &at, nullptr), STATUS_ACCESS_DENIED);
  ZwClose(h);
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);
}

TEST_F(MappedDrive, NamesAreCheckedAsTheFileSystemDoes) {
  std::ofstream(folder + "/Frames/Border.bmp", std::ios::binary) << "BM";
  struct Case {
    const char* name;
    ULONG attributes, disposition;
    NTSTATUS status;
  } cases[] = {
      {"\\DosDevices\\C:\\..\\escape.raw", OBJ_CASE_INSENSITIVE, FILE_OVERWRITE_IF, STATUS_OBJECT_NAME_INVALID},
      {"\\DosDevices\\C:\\Frames\\.\\Border.bmp", OBJ_CASE_INSENSITIVE, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {"\\DosDevices\\C:\\Frames\\\\Border.bmp", OBJ_CASE_INSENSITIVE, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {"\\DosDevices\\C:\\a/b.raw", OBJ_CASE_INSENSITIVE, FILE_OVERWRITE_IF, STATUS_OBJECT_NAME_INVALID},
      {"\\DosDevices\\C:\\missing\\b.raw", OBJ_CASE_INSENSITIVE, FILE_OVERWRITE_IF, STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames", OBJ_CASE_INSENSITIVE, FILE_OVERWRITE_IF, STATUS_OBJECT_NAME_COLLISION},
      {"\\DosDevices\\C:\\frames\\border.bmp", 0, FILE_OPEN, STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames\\border.bmp", 0, FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames\\border.bmp", OBJ_CASE_INSENSITIVE, FILE_CREATE, STATUS_OBJECT_NAME_COLLISION},
      {"\\DosDevices\\C:\\Frames\\Border.bmp", 0, FILE_OPEN, STATUS_SUCCESS},
  };
  // ".", ".." and empty components, along with forward slashes, are invalid names. Without
  // OBJ_CASE_INSENSITIVE, a wrong-case folder gives PATH_NOT_FOUND and a wrong-case file gives
  // NAME_NOT_FOUND.
  for (const Case& c : cases) {
    HANDLE h = nullptr;
    EXPECT_EQ(Open(c.name, GENERIC_READ | GENERIC_WRITE, c.disposition, &h, c.attributes | OBJ_KERNEL_HANDLE), c.status)
        << c.name;
    if (NT_SUCCESS(c.status)) ZwClose(h);
  }
  // A folder opens only as a directory; the share rule holds on the drive too.
  HANDLE h = nullptr;
  EXPECT_EQ(Open("\\DosDevices\\C:\\Frames", GENERIC_READ, FILE_OPEN, &h, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                 FILE_NON_DIRECTORY_FILE),
            STATUS_FILE_IS_A_DIRECTORY);
  ASSERT_EQ(Open("\\DosDevices\\C:\\Frames", GENERIC_READ, FILE_OPEN, &h), STATUS_SUCCESS);
  UCHAR byte[1];
  IO_STATUS_BLOCK io;
  LARGE_INTEGER at{};
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, byte, 1, &at, nullptr), STATUS_INVALID_DEVICE_REQUEST);
  ZwClose(h);
  uint64_t hold = 0;
  // The held reader shares only read, so a writer is refused, and the 2-byte file is not truncated
  // by the refused FILE_OVERWRITE_IF. The ".." case must not have created anything beside the
  // folder.
  ASSERT_EQ(HostFiles::Hold("\\DosDevices\\C:\\Frames\\Border.bmp", GENERIC_READ, FILE_SHARE_READ, &hold), STATUS_SUCCESS);
  EXPECT_EQ(Open("\\DosDevices\\C:\\Frames\\Border.bmp", GENERIC_WRITE, FILE_OVERWRITE_IF, &h, 0, 0, FILE_SHARE_WRITE),
            STATUS_SHARING_VIOLATION);
  HostFiles::Release(hold);
  EXPECT_EQ(std::filesystem::file_size(folder + "/Frames/Border.bmp"), 2u) << "a refused open truncates nothing";
  EXPECT_FALSE(std::filesystem::exists(::testing::TempDir() + "/escape.raw"));
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);
}

}  // namespace
