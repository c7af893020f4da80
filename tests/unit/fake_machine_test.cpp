// The fake machine's own Windows semantics, where the other tests lean on them.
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

}  // namespace
}  // namespace kelvo::testing
