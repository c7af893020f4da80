// The fake machine's own Windows semantics, where the other tests lean on them.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/exception.hpp>

#include "fake/machine_test.h"

namespace kelvo::testing {
namespace {

using FakeMachineTest = MachineTest;

TEST_F(FakeMachineTest, ARelativeSymbolicLinkIsTakenFromTheFolderThatHoldsIt) {
  machine.AddFile(L"C:\\Users\\alice\\Documents\\thesis.docx", L"years of work");
  machine.AddLink(L"C:\\Users\\alice\\AppData\\up", L"..\\Documents");
  machine.AddLink(L"C:\\Users\\alice\\AppData\\same", L".\\up");
  EXPECT_EQ(machine.Content(L"C:\\Users\\alice\\AppData\\up\\thesis.docx"), L"years of work");
  EXPECT_EQ(machine.Content(L"C:\\Users\\alice\\AppData\\same\\thesis.docx"), L"years of work");
  EXPECT_TRUE(machine.Exists(L"\\\\?\\C:\\Users\\alice\\AppData\\up\\thesis.docx"));
}

TEST_F(FakeMachineTest, ExistsAnswersFalseWhereBoostSeesNotFoundAndThrowsOtherErrors) {
  // Boost's status query counts "path not found" and "invalid name" as "not found".
  EXPECT_FALSE(machine.Exists(L""));
  EXPECT_FALSE(machine.Exists(L"\\\\?\\C:\\a\\..\\b"));
  EXPECT_FALSE(machine.Exists(L"\\\\?\\nodrive"));
  // A path too long for the Win32 form is an error of its own.
  EXPECT_THROW(machine.Exists(L"C:\\" + std::wstring(300, L'x')),
               boost::filesystem::filesystem_error);
}

// A holder that shares delete lets a deletion go pending and keeps it so until it lets go; an
// exclusive open fails while anyone holds the file; one that does not share delete refuses it.
TEST_F(FakeMachineTest, HoldersShareModesAndPendingDeletions) {
  const std::wstring folder = L"C:\\data";
  machine.AddFile(folder + L"\\held.txt");
  machine.AddFile(folder + L"\\locked.txt");
  machine.SetDispositionExSupported(false);
  machine.Hold(folder + L"\\held.txt", true, 8);
  machine.Hold(folder + L"\\locked.txt", false);
  const os::UniqueHandle root(machine.CreateFileW(folder, os::kFileListDirectory, 7,
                                                  os::kOpenExisting, os::kFileFlagBackupSemantics));
  os::Handle opened = os::kInvalidHandle;
  const auto open = [&](const wchar_t* name, std::uint32_t share) {
    return machine.NtOpenFile(opened, os::kDelete, root.Get(), name, os::kObjCaseInsensitive, share,
                              os::kFileNonDirectoryFile);
  };
  EXPECT_EQ(open(L"held.txt", 0), os::kStatusSharingViolation);
  EXPECT_EQ(open(L"locked.txt", 7), os::kStatusSharingViolation);
  ASSERT_EQ(open(L"held.txt", 7), os::kStatusSuccess);
  EXPECT_TRUE(machine.SetFileDispositionInfo(opened, true));
  EXPECT_TRUE(machine.CloseHandle(opened));
  EXPECT_TRUE(machine.HasPath(folder + L"\\held.txt"));  // pending while held
  EXPECT_EQ(open(L"held.txt", 7), os::kStatusDeletePending);
  machine.Sleep(250);
  EXPECT_EQ(machine.SleptMilliseconds(), 250u);
  EXPECT_EQ(open(L"held.txt", 7), os::kStatusObjectNameNotFound);  // let go: gone
  EXPECT_EQ(machine.Holders(), 1u);
}

}  // namespace
}  // namespace kelvo::testing
