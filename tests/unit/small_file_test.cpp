// ReadSmallFile against a source that answers one byte per read (as a pipe or a slow file
// system may): what it reads is right, and the memory that it takes (and so fills) grows with
// the file's size, not with its square. Counted by this test program's own operator new, only
// while the read runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_machine.h"
#include "fake/machine_test.h"
#include "utilities/system/ini_file.h"

namespace {

// The bytes that operator new handed out while `counting` was set.
thread_local bool counting = false;
thread_local std::size_t allocated = 0;

void* Allocate(std::size_t size) {
  if (counting) allocated += size;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace kelvo::testing {
namespace {

namespace sys = kelvo::utilities::system;

// A files door with one open file, `content`, that gives at most one byte per ReadFile and
// allocates nothing as it answers. Every other call fails.
class OneByteFiles final : public os::Files {
 public:
  explicit OneByteFiles(std::string content) : content_(std::move(content)) {}
  std::size_t reads = 0;

  std::uint32_t GetLastError() override { return os::kErrorAccessDenied; }
  bool GetFileSizeEx(os::Handle, std::uint64_t& size) override {
    size = content_.size();
    return true;
  }
  bool ReadFile(os::Handle, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                std::uint32_t& read) override {
    ++reads;
    read = 0;
    if (offset < content_.size() && !buffer.empty()) {
      buffer[0] = static_cast<std::uint8_t>(content_[static_cast<std::size_t>(offset)]);
      read = 1;
    }
    return true;
  }
  bool CloseHandle(os::Handle) override { return true; }

  bool CopyFileW(const std::wstring&, const std::wstring&, bool) override { return false; }
  bool MoveFileExW(const std::wstring&, const std::wstring&, std::uint32_t) override {
    return false;
  }
  bool DeleteFileW(const std::wstring&) override { return false; }
  std::wstring GetFullPathNameW(const std::wstring&) override { return std::wstring(); }
  std::wstring GetPrivateProfileStringW(const std::wstring&, const std::wstring&,
                                        const std::wstring&, std::uint32_t,
                                        const std::wstring&) override {
    return std::wstring();
  }
  os::UniqueFile CreateFileW(const std::wstring&, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t) override {
    return os::UniqueFile();
  }
  std::int32_t NtOpenFile(os::UniqueFile&, std::uint32_t, os::Handle, const std::wstring&,
                          std::uint32_t, std::uint32_t, std::uint32_t) override {
    return os::kStatusAccessDenied;
  }
  bool GetFileInformationByHandle(os::Handle, os::ByHandleFileInformation&) override {
    return false;
  }
  std::int32_t NtQueryInformationFile(os::Handle, std::uint64_t&) override {
    return os::kStatusAccessDenied;
  }
  bool GetFileAttributeTagInfo(os::Handle, std::uint32_t&) override { return false; }
  bool GetFileIdBothDirectoryInfo(os::Handle, bool, std::uint32_t,
                                  std::vector<os::DirectoryEntry>&) override {
    return false;
  }
  bool SetFileBasicInfo(os::Handle, std::uint32_t) override { return false; }
  bool SetFileDispositionInfoEx(os::Handle, std::uint32_t) override { return false; }
  bool SetFileDispositionInfo(os::Handle, bool) override { return false; }
  std::wstring GetFinalPathNameByHandleW(os::Handle, std::uint32_t) override {
    return std::wstring();
  }
  bool SetEndOfFile(os::Handle) override { return false; }
  bool WriteFile(os::Handle, const std::string&, std::uint32_t&) override { return false; }
  bool FlushFileBuffers(os::Handle) override { return false; }
  bool Exists(const std::wstring&) override { return false; }

 private:
  std::string content_;
};

struct SizeCase {
  const char* name;
  std::size_t size;
};

class SmallFileReadTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SmallFileReadTest, TakesMemoryInProportionToTheSizeWhateverEachReadGives) {
  std::string content(GetParam().size, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  FakeMachine machine;
  OneByteFiles files(content);
  const os::Machine doors{files, machine.registry, machine.processes, machine.system,
                          machine.clock};
  const os::ScopedMachine scope(doors);
  const os::UniqueFile file(files, 1);
  std::vector<std::uint8_t> bytes;
  std::uint32_t error = 0;

  allocated = 0;
  counting = true;
  const sys::FileRead read = sys::ReadSmallFile(file, sys::kIniFileLimit, bytes, error);
  counting = false;

  EXPECT_EQ(read, sys::FileRead::kRead);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  EXPECT_EQ(files.reads, content.size());
  // The buffer that the reads go into and the bytes handed back: twice the size, and a little.
  EXPECT_LE(allocated, 2 * content.size() + 64) << "bytes allocated: " << allocated;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallFileReadTest,
                         ::testing::Values(SizeCase{"one_byte", 1}, SizeCase{"a_kibibyte", 1024},
                                           SizeCase{"sixteen_kibibytes", 16 * 1024}),
                         CaseName());

}  // namespace
}  // namespace kelvo::testing
