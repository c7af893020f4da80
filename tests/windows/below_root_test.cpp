// OpenBelowRoot and the final-path door on real files under Wine: the door gives what
// kernel32 gives at any length; a plain target opens, a missing one is missing, a name that
// Windows refuses is a failure (never missing). Links stay with the host tests and the
// end-to-end rows: Wine cannot make one.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/filesystem/below_root.h"
#include "utilities/platform/machine.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;
namespace fs = kelvo::utilities::filesystem;

std::wstring KernelFinalPath(HANDLE file) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n =
      GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  return std::wstring(buffer.data(), n);
}

// The temporary folder's long, final form: what a root is compared in.
std::wstring NormalRoot(const TempFolder& folder) {
  return fs::NormalDrivePath(folder.Path()).value_or(L"");
}

class FinalPathLength : public ::testing::TestWithParam<std::size_t> {};

// The door gives what kernel32 gives. Wine reads the name into a MAX_PATH buffer and fails past
// it (its answer is then empty, as the door's): past that length, the door's growing buffer
// rests on Windows alone.
TEST_P(FinalPathLength, IsKernel32s) {
  const TempFolder folder;
  std::wstring path = L"\\\\?\\" + NormalRoot(folder);
  while (path.size() < GetParam()) {
    path += L"\\" + std::wstring(20, L'd');
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  const os::UniqueFile opened(os::DefaultMachine().files.CreateFileW(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  ASSERT_TRUE(opened.Valid());
  const std::wstring door = os::DefaultMachine().files.GetFinalPathNameByHandleW(opened.Get(), 0);
  EXPECT_EQ(door, KernelFinalPath(reinterpret_cast<HANDLE>(opened.Get())));
  if (path.size() < MAX_PATH) {
    EXPECT_FALSE(door.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FinalPathLength, ::testing::Values(1, 120, 230, 261, 600));

TEST(OpenBelowRoot, OpensAPlainTargetAndTellsMissingFromRefusedNames) {
  const TempFolder folder;
  const std::wstring root = NormalRoot(folder);
  ASSERT_FALSE(root.empty());
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\Mozilla").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(folder.Path() + L"\\Mozilla\\profiles.ini", "[Profile0]\r\n"));

  const fs::OpenedBelowRoot opened =
      fs::OpenBelowRoot(root, L"Mozilla\\profiles.ini", GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kOpened);
  EXPECT_TRUE(opened.file.Valid());

  const fs::OpenedBelowRoot missing =
      fs::OpenBelowRoot(root, L"Mozilla\\none\\profiles.ini", GENERIC_READ, FILE_SHARE_READ, 0);
  EXPECT_EQ(missing.outcome, fs::BelowRoot::kMissing);

  const fs::OpenedBelowRoot refused =
      fs::OpenBelowRoot(root, L"Mozilla\\a<b", GENERIC_READ, FILE_SHARE_READ, 0);
  EXPECT_EQ(refused.outcome, fs::BelowRoot::kFailed);
  EXPECT_EQ(refused.error, static_cast<std::uint32_t>(ERROR_INVALID_NAME));
}

}  // namespace
}  // namespace kelvo::testing
