// The directory removal on real files (Wine).
#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/filesystem/directory_tree.h"
#include "utilities/platform/machine.h"

namespace kelvo::testing {
namespace {

using utilities::filesystem::DeleteDirectoryTree;
using utilities::filesystem::LeftReason;
using utilities::filesystem::RemovalReport;
namespace os = utilities::platform;

// Read-only files sit at every depth, and an empty folder sits beside the others. beside.txt,
// outside the tree, must survive.
TEST(DirectoryTree, RemovesNestedFoldersAndReadOnlyFiles) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\empty").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\top.txt", "x"));
  ASSERT_TRUE(WriteFile(root + L"\\ro.txt", "x", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFile(root + L"\\a\\mid.txt", "x", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFile(root + L"\\a\\b\\deep.txt", "x", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\beside.txt", "keep"));

  // Composed the way the program composes its paths: a doubled backslash and a "/".
  const std::wstring composed = temp.Path() + L"\\\\tree/a\\..";
  // The composed path resolves to temp\tree: the doubled backslash counts as one, "/" counts as
  // "\", and "a\.." leads back out of a. So the whole tree goes.
  EXPECT_TRUE(DeleteDirectoryTree(composed.c_str()));
  EXPECT_FALSE(PathExists(root));
  // Removal stops at the folder it was given, so the file beside it in the parent stays.
  EXPECT_TRUE(PathExists(temp.Path() + L"\\beside.txt"));
}

TEST(DirectoryTree, ReadOnlyFoldersAtEveryDepthAreRemoved) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\a\\b\\deep.txt", "x", FILE_ATTRIBUTE_READONLY));
  // Marks each of the three folders read-only, deepest first, so every level of the walk meets a
  // read-only folder.
  for (const std::wstring& folder : {root + L"\\a\\b", root + L"\\a", root}) {
    ASSERT_TRUE(SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_TRUE(DeleteDirectoryTree(root.c_str()));
  EXPECT_FALSE(PathExists(root));
}

TEST(DirectoryTree, AFileHeldWithoutDeleteSharingStaysWithItsFoldersAndTheRestGoes) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\b").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\a\\held.txt", "x"));
  ASSERT_TRUE(WriteFile(root + L"\\a\\other.txt", "x"));
  ASSERT_TRUE(WriteFile(root + L"\\b\\c.txt", "x", FILE_ATTRIBUTE_READONLY));
  // Held open without delete sharing: it cannot be deleted while the handle lives.
  HANDLE held = CreateFileW((root + L"\\a\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  RemovalReport report;
  // Gives false because part of the tree stays. The handle closes only after the call, so the file
  // is locked throughout.
  EXPECT_FALSE(DeleteDirectoryTree(root.c_str(), &report));
  CloseHandle(held);

  EXPECT_TRUE(PathExists(root + L"\\a\\held.txt"));
  EXPECT_FALSE(PathExists(root + L"\\a\\other.txt"));
  EXPECT_FALSE(PathExists(root + L"\\b"));
  // Three entries come back, innermost first: held.txt, then a, which keeps it, then the root,
  // which keeps a. Each path carries the "\\?\" prefix that the walk works with.
  ASSERT_EQ(report.left.size(), 3u);
  EXPECT_EQ(report.left[0].path, L"\\\\?\\" + root + L"\\a\\held.txt");
  EXPECT_EQ(report.left[0].reason, LeftReason::kLocked);
  EXPECT_EQ(report.left[0].error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(report.left[1].path, L"\\\\?\\" + root + L"\\a");
  EXPECT_EQ(report.left[2].path, L"\\\\?\\" + root);
  // The counts are of what went. files counts other.txt and c.txt, which went despite being
  // read-only. folders counts b alone.
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(report.folders, 1u);
}

// A holder that shares delete and lets go a little later: whichever disposition the system
// takes, the tree is gone when the call returns.
TEST(DirectoryTree, AFileHeldWithDeleteSharingForAWhileLeavesNothing) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\a\\held.txt", "x"));
  ASSERT_TRUE(WriteFile(root + L"\\top.txt", "x"));
  HANDLE held = CreateFileW((root + L"\\a\\held.txt").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // A captureless lambda, so it converts to a thread routine. It closes the held handle 300 ms
  // later, so the handle lets go while the removal may still be running.
  HANDLE letGo = CreateThread(
      nullptr, 0,
      [](void* file) -> DWORD {
        Sleep(300);
        CloseHandle(static_cast<HANDLE>(file));
        return 0;
      },
      held, 0, nullptr);
  ASSERT_NE(letGo, nullptr);

  RemovalReport report;
  EXPECT_TRUE(DeleteDirectoryTree(root.c_str(), &report));
  // Joins the thread before the checks, so the held handle is closed and the thread's own handle
  // is released.
  WaitForSingleObject(letGo, INFINITE);
  CloseHandle(letGo);

  EXPECT_FALSE(PathExists(root));
  EXPECT_TRUE(report.left.empty());
  // files counts held.txt and top.txt. folders counts a and the root, so the root is among the
  // folders counted as gone.
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(report.folders, 2u);
}

// A read-only file outside the tree with a second name inside it: its attribute and content
// stay. Where the disposition ignores read-only (Wine 10) its name in the tree goes; where
// read-only would have to be cleared (Wine 8) that name is left, for its other names.
TEST(DirectoryTree, AReadOnlyFileWithANameOutsideTheTreeKeepsItsAttribute) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  const std::wstring outside = temp.Path() + L"\\outside.txt";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\plain.txt", "x", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFile(outside, "keep", FILE_ATTRIBUTE_READONLY));
  // named.txt is a second hard link to outside.txt. Removing that name must touch neither the
  // read-only attribute nor the content, which belong to the file and not to the name.
  ASSERT_TRUE(CreateHardLinkW((root + L"\\named.txt").c_str(), outside.c_str(), nullptr));
  RemovalReport report;
  // The result is kept rather than expected, since either outcome is allowed. The checks that
  // follow hold in both.
  const bool gone = DeleteDirectoryTree(root.c_str(), &report);
  // The outside name still reads as read-only, so any attribute that the walk changed was put
  // back.
  EXPECT_NE(GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  HANDLE file = CreateFileW(outside.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char content[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, content, sizeof(content), &read, nullptr));
  CloseHandle(file);
  EXPECT_EQ(std::string(content, read), "keep");
  // plain.txt has one name only, so its read-only attribute does not stop its removal in either
  // outcome.
  EXPECT_FALSE(PathExists(root + L"\\plain.txt"));
  if (gone) {
    EXPECT_FALSE(PathExists(root));
  } else {
    ASSERT_FALSE(report.left.empty());
    // When the tree stays, its first left entry is the hard-linked name, kept for its other names.
    EXPECT_EQ(report.left[0].reason, LeftReason::kOtherNames);
    EXPECT_TRUE(PathExists(root + L"\\named.txt"));
  }
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the folder's removal
}

TEST(DirectoryTree, RemovesATreeDeeperThanMaxPath) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\deep";
  // The "\\?\" prefix lets CreateDirectoryW take paths past MAX_PATH. The removal itself is given
  // the plain root.
  std::wstring folder = L"\\\\?\\" + root;
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // Each level adds 31 units, a backslash and 30 'd's, until the path reaches 320 units, well past
  // MAX_PATH (260). Every level holds a read-only file.
  while (folder.size() < 320) {
    folder += L"\\" + std::wstring(30, L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFile(folder + L"\\f.txt", "x", FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_TRUE(DeleteDirectoryTree(root.c_str()));
  EXPECT_FALSE(PathExists(root));
}

TEST(DirectoryTree, AMissingFolderOrAFileGivesFalse) {
  TempFolder temp;
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\file.txt", "x"));
  // A missing path and a path to a file both give false, and the file is not deleted.
  EXPECT_FALSE(DeleteDirectoryTree((temp.Path() + L"\\missing").c_str()));
  EXPECT_FALSE(DeleteDirectoryTree((temp.Path() + L"\\file.txt").c_str()));
  EXPECT_TRUE(PathExists(temp.Path() + L"\\file.txt"));
}

// What the walk relies on when it opens a file to be deleted on close, relative to its folder's
// handle, exclusively and as no folder: the file goes as that handle closes; a read-only file, one
// that another program holds and a folder are refused, and stay.
struct DeleteOnCloseCase {
  // The suffix of the test's name, taken by the generator in the instantiation.
  const char* name;
  DWORD attributes;        // of the file "entry" (a folder when FILE_ATTRIBUTE_DIRECTORY)
  bool heldSharingDelete;  // another handle holds it, sharing everything
  // The status that the open must give. The test reads a non-negative value as an open that
  // succeeded.
  std::int32_t status;
};

class DeleteOnClose : public ::testing::TestWithParam<DeleteOnCloseCase> {};

TEST_P(DeleteOnClose, GoesAsItsHandleClosesOrIsRefusedAndStays) {
  const DeleteOnCloseCase& c = GetParam();
  TempFolder temp;
  const std::wstring entry = temp.Path() + L"\\entry";
  // The folder case is made as a directory. Every other case is a one-byte file with its
  // attributes.
  if ((c.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ASSERT_TRUE(CreateDirectoryW(entry.c_str(), nullptr));
  } else {
    ASSERT_TRUE(WriteFile(entry, "x", c.attributes));
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  // The other holder shares everything, but the delete-on-close open asks for no sharing, so the
  // held case expects a sharing violation.
  if (c.heldSharingDelete) {
    held = CreateFileW(entry.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
  // The parent folder, opened as a directory, which CreateFileW allows only with
  // FILE_FLAG_BACKUP_SEMANTICS. It is the root that "entry" is opened relative to.
  HANDLE folder = CreateFileW(temp.Path().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  os::UniqueFile opened;
  // Asks for delete and synchronize only, with no sharing. The flags are: don't follow a reparse
  // point, backup intent, synchronous I/O, refuse a folder, and delete when the handle closes.
  const std::int32_t status = os::DefaultMachine().files.NtOpenFile(
      opened, os::kDelete | os::kSynchronize, reinterpret_cast<os::Handle>(folder), L"entry",
      os::kObjCaseInsensitive, 0,
      os::kFileOpenReparsePoint | os::kFileOpenForBackupIntent | os::kFileSynchronousIoNonalert |
          os::kFileNonDirectoryFile | os::kFileDeleteOnClose);
  EXPECT_EQ(status, c.status);
  // A non-negative status means the open succeeded. Reset closes the only handle that this open
  // holds.
  if (status >= 0) {
    EXPECT_TRUE(PathExists(entry));  // until the handle closes
    opened.Reset();
  }
  CloseHandle(folder);
  // The entry is gone exactly when the open succeeded. Each refused case leaves it in place.
  EXPECT_EQ(PathExists(entry), status < 0);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  // Clears read-only so that the read_only case's file does not keep its attribute into the temp
  // folder's cleanup.
  SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Four cases, each named by its name field: a writable file goes, a read-only file is refused as
// cannot-delete, a held file is refused with a sharing violation, and a folder is refused as a
// directory.
INSTANTIATE_TEST_SUITE_P(
    Files, DeleteOnClose,
    ::testing::Values(
        DeleteOnCloseCase{"writable", FILE_ATTRIBUTE_NORMAL, false, os::kStatusSuccess},
        DeleteOnCloseCase{"read_only", FILE_ATTRIBUTE_READONLY, false, os::kStatusCannotDelete},
        DeleteOnCloseCase{"held_sharing_delete", FILE_ATTRIBUTE_NORMAL, true,
                          os::kStatusSharingViolation},
        DeleteOnCloseCase{"folder", FILE_ATTRIBUTE_DIRECTORY, false, os::kStatusFileIsADirectory}),
    [](const ::testing::TestParamInfo<DeleteOnCloseCase>& c) { return c.param.name; });

}  // namespace
}  // namespace kelvo::testing
