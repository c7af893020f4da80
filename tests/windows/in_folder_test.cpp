// OpenOwnPath on real folders under Wine: a plain target opens with its final path; a target
// missing from its folder, or whose folders on the way are missing, is missing; a drive that the
// prefix does not have is a failure, never missing. And the file door's count of names, which the
// tree removal reads before it would clear read-only. Links stay with the host tests and the
// end-to-end rows: Wine cannot make one.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/filesystem/in_folder.h"
#include "utilities/platform/machine.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;
namespace fs = kelvo::utilities::filesystem;

constexpr std::uint32_t kLook = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr std::uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  return L"\\\\?\\" + std::wstring(buffer.data(), n);
}

std::wstring KernelFinalPath(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n =
      GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  CloseHandle(file);
  return std::wstring(buffer.data(), n);
}

struct WayCase {
  const char* name;
  const wchar_t* below;  // below the temporary folder, which holds a\b\c (a folder) and a\f
  fs::InFolder outcome;
};

class OwnPathWay : public ::testing::TestWithParam<WayCase> {};

TEST_P(OwnPathWay, IsLookedAtInTheNearestFolderThatOpens) {
  const TempFolder folder;
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\a\\b").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\a\\b\\c").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(folder.Path() + L"\\a\\f", "f"));
  const std::wstring path = FullPath(folder.Path() + L"\\" + GetParam().below);
  const fs::OpenedInFolder opened = fs::OpenOwnPath(path, kLook, kShareAll);
  EXPECT_EQ(opened.outcome, GetParam().outcome) << opened.error;
  if (GetParam().outcome == fs::InFolder::kOpened) {
    EXPECT_TRUE(opened.file.Valid());
    EXPECT_EQ(opened.finalPath, KernelFinalPath(path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OwnPathWay,
    ::testing::Values(WayCase{"a_folder", L"a\\b\\c", fs::InFolder::kOpened},
                      WayCase{"a_file", L"a\\f", fs::InFolder::kOpened},
                      WayCase{"in_other_case", L"A\\B\\C", fs::InFolder::kOpened},
                      WayCase{"missing_from_its_folder", L"a\\b\\x", fs::InFolder::kMissing},
                      WayCase{"its_folder_missing", L"a\\x\\y", fs::InFolder::kMissing},
                      WayCase{"three_folders_missing", L"x\\y\\z\\w", fs::InFolder::kMissing}),
    [](const ::testing::TestParamInfo<WayCase>& row) { return std::string(row.param.name); });

TEST(OwnPath, OnADriveThatThePrefixLacksIsNotMissing) {
  const DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t c = L'Q'; c <= L'Y' && letter == 0; ++c) {
    if ((drives & (1u << (c - L'A'))) == 0) letter = c;
  }
  ASSERT_NE(letter, 0);
  const std::wstring path = std::wstring(L"\\\\?\\") + letter + L":\\ff\\extensions\\x";
  const fs::OpenedInFolder opened = fs::OpenOwnPath(path, kLook, kShareAll);
  EXPECT_EQ(opened.outcome, fs::InFolder::kFailed);
  EXPECT_NE(opened.error, 0u);
}

TEST(FileDoor, CountsAFilesNames) {
  const TempFolder folder;
  const std::wstring one = folder.Path() + L"\\one.txt";
  ASSERT_TRUE(WriteFile(one, "x"));
  const auto names = [](const std::wstring& path) {
    const os::UniqueFile file(os::DefaultMachine().files.CreateFileW(path, FILE_READ_ATTRIBUTES,
                                                                     kShareAll, OPEN_EXISTING, 0));
    os::ByHandleFileInformation information;
    information.numberOfLinks = 0;
    if (!file.Valid() ||
        !os::DefaultMachine().files.GetFileInformationByHandle(file.Get(), information)) {
      return 0u;
    }
    return information.numberOfLinks;
  };
  EXPECT_EQ(names(one), 1u);
  ASSERT_TRUE(CreateHardLinkW((folder.Path() + L"\\two.txt").c_str(), one.c_str(), nullptr));
  EXPECT_EQ(names(one), 2u);
  EXPECT_EQ(names(folder.Path() + L"\\two.txt"), 2u);
}

}  // namespace
}  // namespace kelvo::testing
