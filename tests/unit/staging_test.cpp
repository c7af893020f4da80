/*
 * Checks StageLibrary against a fake machine that records each file call and can fail operations,
 * remove paths or add files mid-run. A successful stage tests whether the staged name exists,
 * copies the source under a temporary name, then moves that copy into place without replacing
 * anything. The tests fix that order and the outcome and error each path returns. They also check
 * that a failure's error is read before the temporary is deleted, and that concurrent runs keep to
 * their own temporary names and never overwrite a library already staged.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/exception.hpp>

#include "driver/staging.h"
#include "fake/machine_test.h"
#include "fake/pe_writer.h"

namespace kelvo::testing {
namespace {

using driver::StageLibrary;
using driver::StagingOutcome;
using ::testing::ElementsAre;

// The temporary name these tests expect is the staged name, a process id and .tmp, matching the
// .77.tmp name of the run given id 77 below.
const std::wstring kTemporary = kComposedStagedLibrary + L".4242.tmp";

class StagingTest : public MachineTest {
 protected:
  // Every test starts with the toolbar installed, so the source library exists and its content can
  // be compared with what gets staged.
  StagingTest() { InstallToolbar(machine); }

  std::wstring Source() const { return machine.Content(kSourceLibrary); }
};

TEST_F(StagingTest, CopiesUnderATemporaryNameThenMovesItIntoPlace) {
  const driver::StagingResult result = StageLibrary(kSourceLibrary, kComposedStagedLibrary);
  EXPECT_EQ(result.outcome, StagingOutcome::kCopied);
  EXPECT_EQ(result.error, 0u);
  // The 0 given to CopyFileW lets it overwrite an old temporary, the 0x0 move flags forbid
  // replacing a staged library, and success issues no DeleteFileW.
  EXPECT_THAT(
      machine.CallTexts({"exists", "CopyFileW", "MoveFileExW", "DeleteFileW"}),
      ElementsAre(L"exists(" + kComposedStagedLibrary + L")",
                  L"CopyFileW(" + kSourceLibrary + L", " + kTemporary + L", 0)",
                  L"MoveFileExW(" + kTemporary + L", " + kComposedStagedLibrary + L", 0x0)"));
  EXPECT_EQ(machine.Content(kStagedLibrary), Source());
  EXPECT_FALSE(machine.HasPath(kTemporary));
}

TEST_F(StagingTest, ALibraryAlreadyThereIsNeitherReplacedNorRefreshed) {
  machine.AddFile(kStagedLibrary, L"a piece of an older copy");
  EXPECT_EQ(StageLibrary(kSourceLibrary, kComposedStagedLibrary).outcome,
            StagingOutcome::kAlreadyPresent);
  // Only the existence test runs, so an older or partial copy is kept exactly as found.
  EXPECT_THAT(machine.CallTexts(), ElementsAre(L"exists(" + kComposedStagedLibrary + L")"));
  EXPECT_EQ(machine.Content(kStagedLibrary), L"a piece of an older copy");
}

TEST_F(StagingTest, WithoutASourceNothingIsCopied) {
  EXPECT_EQ(StageLibrary(L"", kComposedStagedLibrary).outcome, StagingOutcome::kNoSource);
  EXPECT_EQ(machine.CountCalls("CopyFileW"), 0u);
  EXPECT_FALSE(machine.HasPath(kStagedLibrary));
}

// The failure propagates as an exception instead of becoming an outcome, and no copy is attempted.
TEST_F(StagingTest, AnErrorOfTheExistenceTestIsThrown) {
  machine.FailOp("exists");
  EXPECT_THROW(StageLibrary(kSourceLibrary, kComposedStagedLibrary),
               boost::filesystem::filesystem_error);
  EXPECT_EQ(machine.CountCalls("CopyFileW"), 0u);
}

struct CopyFailureCase {
  const char* name;
  std::function<void(FakeMachine&)> fault;
  std::uint32_t error;
  bool temporaryStays;  // only when its removal fails too
};

class StagingFailureTest : public StagingTest,
                           public ::testing::WithParamInterface<CopyFailureCase> {};

// Whatever the fault, the staged name stays empty, the fault's own error is reported and no kernel
// handle stays open.
TEST_P(StagingFailureTest, LeavesNothingUnderTheStagedName) {
  GetParam().fault(machine);
  const driver::StagingResult result = StageLibrary(kSourceLibrary, kComposedStagedLibrary);
  EXPECT_EQ(result.outcome, StagingOutcome::kCopyFailed);
  EXPECT_EQ(result.error, GetParam().error);
  EXPECT_FALSE(machine.HasPath(kStagedLibrary));
  EXPECT_EQ(machine.HasPath(kTemporary), GetParam().temporaryStays);
  // The error is read before the clean-up, which would overwrite it.
  EXPECT_THAT(machine.CallTexts({"GetLastError", "DeleteFileW"}),
              ElementsAre(L"GetLastError()", L"DeleteFileW(" + kTemporary + L")"));
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StagingFailureTest,
    ::testing::Values(
        CopyFailureCase{"copy_refused", [](FakeMachine& m) { m.FailOp("CopyFileW"); },
                        os::kErrorAccessDenied, false},
        CopyFailureCase{"source_vanished", [](FakeMachine& m) { m.RemovePath(kSourceLibrary); },
                        os::kErrorFileNotFound, false},
        // The copy stops part-way and leaves a piece of the library under the temporary name.
        CopyFailureCase{"disk_full", [](FakeMachine& m) { m.SetDiskFree(100); }, os::kErrorDiskFull,
                        false},
        CopyFailureCase{"move_refused", [](FakeMachine& m) { m.FailOp("MoveFileExW"); },
                        os::kErrorAccessDenied, false},
        // What cannot be removed stays under its temporary name, which nothing ever runs.
        CopyFailureCase{"disk_full_and_removal_refused",
                        [](FakeMachine& m) {
                          m.SetDiskFree(100);
                          m.FailOp("DeleteFileW");
                        },
                        os::kErrorDiskFull, true}),
    CaseName());

TEST_F(StagingTest, AfterAFullDiskALaterRunWithRoomStagesTheWholeLibrary) {
  machine.SetDiskFree(100);
  EXPECT_EQ(StageLibrary(kSourceLibrary, kComposedStagedLibrary).outcome,
            StagingOutcome::kCopyFailed);
  // With 1 << 20, that is 1,048,576 bytes free, the retry succeeds because the failed run left
  // nothing under the staged name.
  machine.SetDiskFree(1 << 20);
  EXPECT_EQ(StageLibrary(kSourceLibrary, kComposedStagedLibrary).outcome, StagingOutcome::kCopied);
  EXPECT_EQ(machine.Content(kStagedLibrary), Source());
}

TEST_F(StagingTest, ALibraryStagedMeanwhileByAnotherRunIsKept) {
  // The hook puts a library under the staged name when the move is called. Since the move does not
  // replace, it fails with already-exists, which StageLibrary reports as kAlreadyPresent, and its
  // temporary is gone afterwards.
  machine.SetAdversary([](FakeMachine& m, std::size_t, const Call& call) {
    if (call.op == "MoveFileExW") m.AddFile(kStagedLibrary, L"the other run's library");
  });
  const driver::StagingResult result = StageLibrary(kSourceLibrary, kComposedStagedLibrary);
  EXPECT_EQ(result.outcome, StagingOutcome::kAlreadyPresent);
  EXPECT_EQ(result.error, os::kErrorAlreadyExists);
  EXPECT_EQ(machine.Content(kStagedLibrary), L"the other run's library");
  EXPECT_FALSE(machine.HasPath(kTemporary));
}

TEST_F(StagingTest, RunsAtOnceEachCopyUnderTheirOwnName) {
  // Another process copies under its own name while this one copies and moves.
  const std::wstring otherTemporary = kComposedStagedLibrary + L".77.tmp";
  machine.SetAdversary([&](FakeMachine& m, std::size_t, const Call& call) {
    // args[1] is the copy's destination, so the other process's temporary appears exactly while
    // this run copies.
    if (call.op == "CopyFileW" && call.args[1] == kTemporary) m.AddFile(otherTemporary, L"MZ");
  });
  EXPECT_EQ(StageLibrary(kSourceLibrary, kComposedStagedLibrary).outcome, StagingOutcome::kCopied);
  EXPECT_EQ(machine.Content(kStagedLibrary), Source());
  // This run touches only its own temporary, so the other run's file is left as it was.
  EXPECT_EQ(machine.Content(otherTemporary), L"MZ");

  // The other process then finds the library staged.
  machine.SetAdversary(nullptr);
  // Under id 77 the other run would copy to the .77.tmp name, but it stops at the existence test.
  machine.SetProcessId(77);
  EXPECT_EQ(StageLibrary(kSourceLibrary, kComposedStagedLibrary).outcome,
            StagingOutcome::kAlreadyPresent);
  EXPECT_EQ(machine.Content(kStagedLibrary), Source());
}

TEST_F(StagingTest, ATemporaryLeftByAKilledProcessOfTheSameIdIsOverwritten) {
  // A leftover temporary under this process's own name does not block the copy, which overwrites
  // it and moves it into place.
  machine.AddFile(kTemporary, L"MZ, cut short");
  EXPECT_EQ(StageLibrary(kSourceLibrary, kComposedStagedLibrary).outcome, StagingOutcome::kCopied);
  EXPECT_EQ(machine.Content(kStagedLibrary), Source());
  EXPECT_FALSE(machine.HasPath(kTemporary));
}

}  // namespace
}  // namespace kelvo::testing
