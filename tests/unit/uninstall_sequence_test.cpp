#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/exception.hpp>

#include "driver/uninstall_sequence.h"
#include "fake/machine_test.h"

namespace kelvo::testing {
namespace {

using driver::RunUninstallSequence;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kQuoted = L"\"" + kComposedStagedLibrary + L"\"";

class SequenceTest : public MachineTest {
 protected:
  SequenceTest() { InstallToolbar(machine); }

  // The first call of each step, in the order in which they came.
  std::vector<std::wstring> Steps() const {
    std::vector<std::wstring> steps;
    for (const Call& call : machine.Calls()) {
      if (call.op == "CreateProcessW") steps.push_back(L"library");
      if (call.op == "exists") steps.push_back(L"firefox");
      if (call.op == "RegDeleteKeyExW") steps.push_back(L"chrome");
    }
    return steps;
  }
};

TEST_F(SequenceTest, AnEmptyArgumentDoesNothing) {
  EXPECT_TRUE(RunUninstallSequence(L""));
  EXPECT_THAT(machine.CallTexts(), IsEmpty());
}

TEST_F(SequenceTest, RunsTheLibraryToItsEndThenFirefoxThenChrome) {
  bool libraryEnded = false;
  machine.AddProgram(kRundll32, FakeProgram{3, [&](const std::wstring&) {
                                              EXPECT_EQ(machine.CountCalls("exists"), 0u);
                                              libraryEnded = true;
                                            }});
  EXPECT_TRUE(RunUninstallSequence(kQuoted));
  EXPECT_TRUE(libraryEnded);
  EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(kLibraryCommandLine));
  EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox", L"chrome", L"chrome"));
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kMachineChromeKey));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
}

TEST_F(SequenceTest, EachStepRunsWhateverTheOneBeforeGave) {
  machine.FailOp("CreateProcessW");
  machine.Lock(kExtensionFolder + L"\\install.rdf");
  EXPECT_TRUE(RunUninstallSequence(kQuoted));
  EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox", L"chrome", L"chrome"));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
}

TEST_F(SequenceTest, WithoutASystemFolderTheLibraryRunIsSkippedAndTheBrowsersStillCleaned) {
  machine.RemoveSpecialFolder(os::kCsidlSystem);
  machine.AddProgram(L"C:\\rundll32.exe", FakeProgram{});  // planted at the drive's root
  EXPECT_TRUE(RunUninstallSequence(kQuoted));
  EXPECT_THAT(machine.StartedCommandLines(), IsEmpty());
  EXPECT_THAT(Steps(), ElementsAre(L"firefox", L"chrome", L"chrome"));
}

TEST_F(SequenceTest, ASemicolonInTheArgumentCutsTheArguments) {
  EXPECT_TRUE(RunUninstallSequence(L"\"C:\\a;b.dll\""));
  EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(kRundll32 + L" \"C:\\a"));
}

TEST_F(SequenceTest, NonAsciiFoldersReachRundll32Unchanged) {
  const std::wstring system = L"C:\\Windows\\\u7cfb\u7edf\uff3b";
  const std::wstring quoted = L"\"C:\\Programme (x86)\\J\u00e9r\u00f4me\u013b\\\\lib.dll\"";
  machine.SetSpecialFolder(os::kCsidlSystem, system);
  machine.AddProgram(system + L"\\rundll32.exe", FakeProgram{});
  EXPECT_TRUE(RunUninstallSequence(quoted));
  EXPECT_THAT(machine.StartedCommandLines(),
              ElementsAre(system + L"\\rundll32.exe " + quoted + L",DLLOnUninstallEraseAll"));
}

TEST_F(SequenceTest, AnExistenceErrorInTheFirefoxStepLeavesTheSequenceBeforeChrome) {
  machine.FailOp("exists");
  EXPECT_THROW(RunUninstallSequence(kQuoted), boost::filesystem::filesystem_error);
  EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox"));
}

}  // namespace
}  // namespace kelvo::testing
