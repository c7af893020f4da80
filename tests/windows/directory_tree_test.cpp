// The directory removal on real files (Wine).
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/filesystem/directory_tree.h"

namespace kelvo::testing {
namespace {

using utilities::filesystem::DeleteDirectoryTree;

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
  EXPECT_TRUE(DeleteDirectoryTree(composed.c_str()));
  EXPECT_FALSE(PathExists(root));
  EXPECT_TRUE(PathExists(temp.Path() + L"\\beside.txt"));
}

TEST(DirectoryTree, ReadOnlyFoldersAtEveryDepthAreRemoved) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\a\\b\\deep.txt", "x", FILE_ATTRIBUTE_READONLY));
  for (const std::wstring& folder : {root + L"\\a\\b", root + L"\\a", root}) {
    ASSERT_TRUE(SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_TRUE(DeleteDirectoryTree(root.c_str()));
  EXPECT_FALSE(PathExists(root));
}

TEST(DirectoryTree, AFileHeldOpenStopsTheWalkAndKeepsItsFolders) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(root + L"\\a\\held.txt", "x"));
  // Held open without delete sharing: it cannot be deleted while the handle lives.
  HANDLE held = CreateFileW((root + L"\\a\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  EXPECT_FALSE(DeleteDirectoryTree(root.c_str()));
  CloseHandle(held);

  EXPECT_TRUE(PathExists(root + L"\\a\\held.txt"));
  EXPECT_TRUE(PathExists(root + L"\\a"));
  EXPECT_TRUE(PathExists(root));
}

TEST(DirectoryTree, RemovesATreeDeeperThanMaxPath) {
  TempFolder temp;
  const std::wstring root = temp.Path() + L"\\deep";
  std::wstring folder = L"\\\\?\\" + root;
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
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
  EXPECT_FALSE(DeleteDirectoryTree((temp.Path() + L"\\missing").c_str()));
  EXPECT_FALSE(DeleteDirectoryTree((temp.Path() + L"\\file.txt").c_str()));
  EXPECT_TRUE(PathExists(temp.Path() + L"\\file.txt"));
}

}  // namespace
}  // namespace kelvo::testing
