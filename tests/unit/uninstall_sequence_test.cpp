/*
 * Drives RunUninstallSequence on a fake machine that has the toolbar installed and a staged
 * library in place. The library is run through rundll32 and waited for, then the Firefox extension
 * folder goes, then the two Chrome keys. Steps() reads the call log to show which steps began and
 * in what order. A failed or skipped start, a locked file, a time limit or an exception in the
 * Firefox step all leave the later steps running. Other tests cover which staged files count as
 * runnable and how the path reaches rundll32's command line.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/uninstall_sequence.h"
#include "fake/machine_test.h"
#include "fake/pe_writer.h"

namespace kelvo::testing {
namespace {

using driver::RunUninstallSequence;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The argument as the sequence takes it: the staged library's path inside double quotes.
const std::wstring kQuoted = L"\"" + kComposedStagedLibrary + L"\"";

class SequenceTest : public MachineTest {
 protected:
  SequenceTest() {
    InstallToolbar(machine);
    // A default PE image at the staged path, so the library step starts unless a test changes it.
    machine.AddFile(kStagedLibrary, FileBytes(WritePe(PeImage{})));
  }

  // The first call of each step, in the order in which they came.
  std::vector<std::wstring> Steps() const {
    std::vector<std::wstring> steps;
    // The first HKLM open is the probe and not a deletion. Example: the opens HKLM (probe), HKLM,
    // HKCU give two "chrome" entries.
    bool probed = false;
    for (const Call& call : machine.Calls()) {
      if (call.op == "CreateProcessW") steps.push_back(L"library");
      if (call.op == "GetFullPathNameW") steps.push_back(L"firefox");  // the extension folder's
      // Each Chrome key's first part, opened from its root by the key door (options 8), after
      // the probe's.
      if (call.op == "RegOpenKeyExW" && call.args.at(2) == L"8" &&
          (call.args.at(0) == L"HKLM" || call.args.at(0) == L"HKCU")) {
        if (call.args.at(0) == L"HKLM" && !probed) {
          probed = true;
        } else {
          steps.push_back(L"chrome");
        }
      }
    }
    return steps;
  }
};

TEST_F(SequenceTest, AnEmptyArgumentDoesNothing) {
  // Returns true without making a single call, not even the look at the library.
  EXPECT_TRUE(RunUninstallSequence(L""));
  EXPECT_THAT(machine.CallTexts(), IsEmpty());
}

TEST_F(SequenceTest, RunsTheLibraryToItsEndThenFirefoxThenChrome) {
  bool libraryEnded = false;
  // The callback runs while the library program runs. Finding no GetFullPathNameW yet shows that
  // the Firefox step waits for the library to end.
  machine.AddProgram(kRundll32, FakeProgram{3, [&](const std::wstring&) {
                                              EXPECT_EQ(machine.CountCalls("GetFullPathNameW"), 0u);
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

// With a limit: false for a library still running at it, and the browser steps all the same.
TEST_F(SequenceTest, ALibraryLeftRunningAtTheLimitIsToldAndTheBrowsersFollow) {
  machine.AddProgram(kRundll32, FakeProgram{1000, nullptr});
  // With the library still running when the limit is reached, the result is false, and exactly
  // five waits were made.
  EXPECT_FALSE(RunUninstallSequence(kQuoted, 1000));
  EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), 5u);
  EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox", L"chrome", L"chrome"));
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));

  // A program that ends within the limit gives true, and so does a start that fails.
  machine.AddProgram(kRundll32, FakeProgram{3, nullptr});
  EXPECT_TRUE(RunUninstallSequence(kQuoted, 1000));
  machine.FailOp("CreateProcessW");
  EXPECT_TRUE(RunUninstallSequence(kQuoted, 1000));  // nothing started, nothing left running
}

TEST_F(SequenceTest, EachStepRunsWhateverTheOneBeforeGave) {
  machine.FailOp("CreateProcessW");
  // The locked file keeps the extension folder, yet the Chrome step runs and the user's key goes.
  machine.Lock(kExtensionFolder + L"\\install.rdf");
  EXPECT_TRUE(RunUninstallSequence(kQuoted));
  EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox", L"chrome", L"chrome"));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
}

TEST_F(SequenceTest, WithoutASystemFolderTheLibraryRunIsSkippedAndTheBrowsersStillCleaned) {
  // With no system folder there is no fallback: the rundll32 planted at the drive's root is never
  // started.
  machine.RemoveSpecialFolder(os::kCsidlSystem);
  machine.AddProgram(L"C:\\rundll32.exe", FakeProgram{});  // planted at the drive's root
  EXPECT_TRUE(RunUninstallSequence(kQuoted));
  EXPECT_THAT(machine.StartedCommandLines(), IsEmpty());
  EXPECT_THAT(Steps(), ElementsAre(L"firefox", L"chrome", L"chrome"));
}

struct StagedFileCase {
  const char* name;
  std::function<void(FakeMachine&)> stage;
  bool started;
};

class SequenceLibraryCheckTest : public SequenceTest,
                                 public ::testing::WithParamInterface<StagedFileCase> {};

TEST_P(SequenceLibraryCheckTest, OnlyALibraryThatCanRunIsStartedAndWaitedFor) {
  // Each row starts from no staged file and stages its own.
  machine.RemovePath(kStagedLibrary);
  GetParam().stage(machine);
  EXPECT_TRUE(RunUninstallSequence(kQuoted));
  // Read as data through the path inside the quotes, never loaded.
  EXPECT_THAT(machine.CallTexts({"CreateFileW"})[0],
              L"CreateFileW(" + kComposedStagedLibrary + L", 0x80000000, 0x1, 3, 0x0)");
  EXPECT_THAT(machine.LoadedLibraries(), ElementsAre(L"shell32.dll, 0x800"));  // only the shell
  if (GetParam().started) {
    EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(kLibraryCommandLine));
    EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox", L"chrome", L"chrome"));
  } else {
    EXPECT_THAT(machine.StartedCommandLines(), IsEmpty());
    // A library judged unable to run is neither started nor waited for, and the browser steps
    // follow.
    EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), 0u);
    EXPECT_THAT(Steps(), ElementsAre(L"firefox", L"chrome", L"chrome"));
  }
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

PeImage Amd64Library() {
  PeImage image;
  image.machine = os::kImageFileMachineAmd64;
  return image;
}

INSTANTIATE_TEST_SUITE_P(
    StagedFiles, SequenceLibraryCheckTest,
    ::testing::Values(
        StagedFileCase{"runnable",
                       [](FakeMachine& m) { m.AddFile(kStagedLibrary, FileBytes(WritePe({}))); },
                       true},
        StagedFileCase{"missing", [](FakeMachine&) {}, false},
        StagedFileCase{"text", [](FakeMachine& m) { m.AddFile(kStagedLibrary, L"not a library"); },
                       false},
        StagedFileCase{
            "without_the_entry",
            [](FakeMachine& m) {
              m.AddFile(kStagedLibrary,
                        FileBytes(WritePe(PeImage{os::kImageFileMachineI386, true, true, {}})));
            },
            false},
        // The 32-bit program starts the 32-bit rundll32, which cannot load a 64-bit library.
        StagedFileCase{
            "other_machine",
            [](FakeMachine& m) { m.AddFile(kStagedLibrary, FileBytes(WritePe(Amd64Library()))); },
            false},
        // ...while the 64-bit twin runs it.
        StagedFileCase{"own_machine_of_a_64_bit_process",
                       [](FakeMachine& m) {
                         // The process is made 64-bit, so the AMD64 library matches its rundll32
                         // and is started.
                         m.SetProcess32Bit(false);
                         m.AddFile(kStagedLibrary, FileBytes(WritePe(Amd64Library())));
                       },
                       true}),
    CaseName());

TEST_F(SequenceTest, ASemicolonInTheArgumentCutsTheArguments) {
  // The command line given to rundll32 ends at the semicolon, dropping the rest of the path and
  // the entry name.
  machine.AddFile(L"C:\\a;b.dll", FileBytes(WritePe(PeImage{})));
  EXPECT_TRUE(RunUninstallSequence(L"\"C:\\a;b.dll\""));
  EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(kRundll32 + L" \"C:\\a"));
}

TEST_F(SequenceTest, NonAsciiFoldersReachRundll32Unchanged) {
  // Chinese, accented and fullwidth characters, including U+FF3B and U+013B, whose low byte is
  // 0x3B. The started command line must hold them unchanged and uncut.
  const std::wstring system = L"C:\\Windows\\\u7cfb\u7edf\uff3b";
  const std::wstring quoted = L"\"C:\\Programme (x86)\\J\u00e9r\u00f4me\u013b\\\\lib.dll\"";
  machine.SetSpecialFolder(os::kCsidlSystem, system);
  machine.AddProgram(system + L"\\rundll32.exe", FakeProgram{});
  // The file sits at the path inside the quotes, with the doubled backslash kept.
  machine.AddFile(quoted.substr(1, quoted.size() - 2), FileBytes(WritePe(PeImage{})));
  EXPECT_TRUE(RunUninstallSequence(quoted));
  EXPECT_THAT(machine.StartedCommandLines(),
              ElementsAre(system + L"\\rundll32.exe " + quoted + L",DLLOnUninstallEraseAll"));
}

// The Chrome keys have nothing to do with the Firefox folder: an unexpected error that stops the
// Firefox step stops it alone.
TEST_F(SequenceTest, AnUnexpectedErrorInTheFirefoxStepStillLetsTheChromeStepRun) {
  machine.ThrowAtOp("GetFullPathNameW", kExtensionId);
  // Passing a RunSteps collects the steps that an exception stopped: here only Firefox, while the
  // call still returns true.
  driver::RunSteps steps;
  EXPECT_TRUE(RunUninstallSequence(kQuoted, std::nullopt, &steps));
  EXPECT_THAT(Steps(), ElementsAre(L"library", L"firefox", L"chrome", L"chrome"));
  EXPECT_TRUE(steps.Stopped());
  EXPECT_EQ(steps.Summary(), "steps not finished after an unexpected error: Firefox");
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
}

}  // namespace
}  // namespace kelvo::testing
