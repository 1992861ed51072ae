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
  void SetUp() override { HostFiles::Reset(); }

  NTSTATUS Open(const char* path, ACCESS_MASK access, ULONG disposition, HANDLE* handle,
                ULONG attributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE) {
    name_ = HostRegistry::Widen(path);
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(name_.c_str()));
    OBJECT_ATTRIBUTES attributesBlock;
    InitializeObjectAttributes(&attributesBlock, &text, attributes, nullptr, nullptr);
    status_ = {};
    return ZwCreateFile(handle, access | SYNCHRONIZE, &attributesBlock, &status_, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                        disposition, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  }
  std::u16string name_;
  IO_STATUS_BLOCK status_;
};

TEST_F(KernelFiles, DispositionsFollowTheKernelRules) {
  HANDLE h;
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
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, body, 3, &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 3u);
  UCHAR read[4];
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, read, 4, &at, nullptr), STATUS_ACCESS_DENIED);
  ZwClose(h);
  EXPECT_EQ(*HostFiles::GetFile("\\DosDevices\\d:\\STILL.RAW"), (std::vector<uint8_t>{9, 8, 7, 6, 0, 0, 1, 2, 3}));

  ASSERT_EQ(Open("\\??\\D:\\still.raw", GENERIC_READ, FILE_OPEN, &h), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION info;
  ASSERT_EQ(ZwQueryInformationFile(h, &io, &info, sizeof(info), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(info.EndOfFile.QuadPart, 9);
  UCHAR all[16] = {};
  at.QuadPart = 0;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, all, sizeof(all), &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 9u);
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, all, sizeof(all), nullptr, nullptr), STATUS_END_OF_FILE);
  EXPECT_EQ(ZwQueryInformationFile(h, &io, &info, 8, FileStandardInformation), STATUS_INFO_LENGTH_MISMATCH);
  ZwClose(h);
}

TEST_F(KernelFiles, CaseSensitiveOpensAndFaultsAndKernelHandleCounter) {
  HostFiles::SetFile("\\DosDevices\\C:\\Frame.bmp", {1});
  HANDLE h;
  EXPECT_EQ(Open("\\DosDevices\\C:\\frame.bmp", GENERIC_READ, FILE_OPEN, &h, OBJ_KERNEL_HANDLE),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(Open("\\DosDevices\\C:\\frame.bmp", GENERIC_READ, FILE_OPEN, &h, OBJ_CASE_INSENSITIVE), STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_EQ(HostFiles::OpensWithoutKernelHandle(), 1u);
  HostFiles::FailOpens("\\DosDevices\\C:\\FRAME.BMP", STATUS_ACCESS_DENIED);
  EXPECT_EQ(Open("\\DosDevices\\C:\\frame.bmp", GENERIC_READ, FILE_OPEN, &h), STATUS_ACCESS_DENIED);
}

TEST_F(KernelFiles, UnknownHandlesAreRefused) {
  IO_STATUS_BLOCK io;
  UCHAR b[1];
  EXPECT_EQ(ZwReadFile(reinterpret_cast<HANDLE>(0x1234), nullptr, nullptr, nullptr, &io, b, 1, nullptr, nullptr),
            STATUS_INVALID_HANDLE);
}


// A drive mapped to a host folder: the driver's files are the folder's files.
class MappedDrive : public KernelFiles {
 protected:
  void SetUp() override {
    KernelFiles::SetUp();
    folder = ::testing::TempDir() + "/mapped-drive-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/Frames");
    HostFiles::MapDrive("\\DosDevices\\C:\\", folder);
  }
  void TearDown() override {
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
  at.QuadPart = 2;
  EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, bytes, 3, &at, nullptr), STATUS_SUCCESS);
  ZwClose(h);
  std::ifstream written(folder + "/img2-001.raw", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), std::string("\0\0\7\10\11", 5));
  EXPECT_TRUE(HostFiles::FileNames().empty());  // nothing in memory

  std::ofstream(folder + "/Frames/Border.bmp", std::ios::binary) << "BMxyz";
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
      {"\\DosDevices\\C:\\Frames", OBJ_CASE_INSENSITIVE, FILE_OPEN, STATUS_FILE_IS_A_DIRECTORY},
      {"\\DosDevices\\C:\\frames\\border.bmp", 0, FILE_OPEN, STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames\\border.bmp", 0, FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\DosDevices\\C:\\Frames\\border.bmp", OBJ_CASE_INSENSITIVE, FILE_CREATE, STATUS_OBJECT_NAME_COLLISION},
      {"\\DosDevices\\C:\\Frames\\Border.bmp", 0, FILE_OPEN, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    HANDLE h = nullptr;
    EXPECT_EQ(Open(c.name, GENERIC_READ | GENERIC_WRITE, c.disposition, &h, c.attributes | OBJ_KERNEL_HANDLE), c.status)
        << c.name;
    if (NT_SUCCESS(c.status)) ZwClose(h);
  }
  EXPECT_FALSE(std::filesystem::exists(::testing::TempDir() + "/escape.raw"));
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);
}

}  // namespace
