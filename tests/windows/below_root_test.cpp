// OpenBelowRoot and the final-path door on real files under Wine: the door gives what
// kernel32 gives at any length; a plain target opens, a missing one is missing only after a look
// into its folder, a name that Windows refuses and a drive that is not there are failures (never
// missing); the normal form of a path agrees with GetFullPathNameW. Links stay with the host tests
// and the end-to-end rows: Wine cannot make one.
#include <windows.h>

#include <cstdint>
#include <optional>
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

// The normal form against Win32's own reading of the same text: where both take a path, they
// name the same thing. `taken` says whether the normal form must take it.
struct FullPathCase {
  const wchar_t* path;
  bool taken;
};

std::wstring KernelFullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  return std::wstring(buffer.data(), n < buffer.size() ? n : 0);
}

TEST(NormalDrivePath, AgreesWithGetFullPathNameWhereBothTakeAPath) {
  const FullPathCase cases[] = {
      {L"C:\\a\\b", true},
      {L"C:\\a\\b.", true},
      {L"C:\\Users\\alice\\AppData\\Roaming.", true},
      {L"C:\\Users\\alice\\AppData\\Roaming.\\Mozilla\\Firefox", true},
      {L"C:\\a.\\b.\\c", true},
      {L"C:\\a\\b.\\", true},
      {L"C:\\a\\b.\\..\\c", true},
      {L"C:\\a.b\\.c\\..d\\e f", true},
      {L"C:\\a..\\b", false},
      {L"C:\\a\\b..", false},
      {L"C:\\a\\...", false},
      {L"C:\\a\\...\\b", false},
      {L"C:\\a \\b", false},
      {L"C:\\a\\b ", false},
      {L"C:\\a\\b \\", false},
      {L"C:\\a .\\b", false},
      {L"C:\\a. \\b", false},
      {L"C:\\a\\. .", false},
      {L"C:\\a\\.. ", false},
      {L"C:\\a\\ . \\b", false},
      {L"C:\\a\\..", true},
      {L"C:\\a\\..\\..\\b", false},
      {L"C:\\..\\a", false},
      {L"C:\\a\\.\\b\\.", true},
      {L"C:\\.\\.\\", true},
      {L"C:/a//b\\/c", true},
      {L"C:\\\\a\\\\\\b", true},
      {L"C:\\a\\b\\", true},
      {L"D:\\", true},
      {L"D:/", true},
      {L"\\\\?\\C:\\a\\b", true},
      {L"\\\\?\\C:\\a\\b\\", true},
      {L"\\\\?\\C:\\", true},
      {L"\\\\?\\C:\\a\\..\\b", false},
      {L"\\\\?\\C:\\a\\.\\b", false},
      {L"\\\\?\\C:\\a.", false},
      {L"\\\\?\\C:\\a \\b", false},
      {L"\\\\?\\C:\\a/b", false},
      {L"\\\\?\\C:\\a\\\\b", false},
  };
  for (const FullPathCase& row : cases) {
    const std::wstring path = row.path;
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    const std::optional<std::wstring> normal = fs::NormalDrivePath(path);
    EXPECT_EQ(normal.has_value(), row.taken);
    std::wstring kernel = KernelFullPath(path);
    ASSERT_FALSE(kernel.empty());
    if (!normal) continue;
    // The normal form has no "\\?\" (the open adds it back) and no final "\" but a drive's.
    if (kernel.rfind(L"\\\\?\\", 0) == 0) kernel.erase(0, 4);
    if (kernel.size() > 3 && kernel.back() == L'\\') kernel.pop_back();
    EXPECT_EQ(*normal, kernel);
  }
}

// A drive letter that this logon session does not have: its root does not open, and nothing
// below it is taken as missing.
TEST(OpenBelowRoot, IsNeverMissingOnADriveThatIsNotThere) {
  const DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t c = L'Q'; c <= L'Y' && letter == 0; ++c) {
    if ((drives & (1u << (c - L'A'))) == 0) letter = c;
  }
  ASSERT_NE(letter, 0);
  const std::wstring root = std::wstring(1, letter) + L":\\";
  const fs::OpenedBelowRoot opened =
      fs::OpenBelowRoot(root, L"ff\\extensions\\x", FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                        FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kFailed);
  EXPECT_NE(opened.error, 0u);
}

// A name that is there, below a checked folder, opens; one that is not is missing only after
// its folder's listing: at every depth of a missing path.
TEST(OpenBelowRoot, IsMissingAtEveryDepthAfterALook) {
  const TempFolder folder;
  const std::wstring root = NormalRoot(folder);
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\a\\b").c_str(), nullptr));
  for (const wchar_t* below : {L"x", L"a\\x", L"a\\b\\x", L"a\\b\\x\\y\\z", L"x\\y"}) {
    SCOPED_TRACE(std::wstring(below).size());
    const fs::OpenedBelowRoot missing = fs::OpenBelowRoot(
        root, below, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_EQ(missing.outcome, fs::BelowRoot::kMissing);
  }
  const fs::OpenedBelowRoot there = fs::OpenBelowRoot(
      root, L"a\\b", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_EQ(there.outcome, fs::BelowRoot::kOpened);
}

}  // namespace
}  // namespace kelvo::testing
