#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/process/command_runner.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using utilities::process::RunCommand;
using utilities::process::RunCommandAndWait;
using utilities::process::RunEnd;
using utilities::process::SplitCommandSpec;
using utilities::process::ToNarrow;

struct SpecCase {
  const char* name;
  std::string spec;
  std::vector<std::wstring> fields;
  std::wstring commandLine;  // empty: nothing is started
};

class CommandSpecTest : public MachineTest, public ::testing::WithParamInterface<SpecCase> {
 protected:
  CommandSpecTest() {
    machine.AddProgram(L"C:\\A.exe", FakeProgram{});
    machine.AddProgram(kRundll32, FakeProgram{});
  }
};

TEST_P(CommandSpecTest, SplitsAtSemicolonsAndJoinsTheFirstTwoFieldsWithASpace) {
  const SpecCase& c = GetParam();
  EXPECT_EQ(SplitCommandSpec(c.spec), c.fields);
  EXPECT_EQ(RunCommandAndWait(c.spec), !c.commandLine.empty());
  if (c.commandLine.empty()) {
    EXPECT_THAT(machine.CallTexts(), IsEmpty());
  } else {
    EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(c.commandLine));
  }
}

const std::string kSequenceSpec = ToNarrow(kSystemFolder + L"\\rundll32.exe;\"" +
                                           kComposedStagedLibrary + L"\",DLLOnUninstallEraseAll");

INSTANTIATE_TEST_SUITE_P(
    Specs, CommandSpecTest,
    ::testing::Values(
        SpecCase{"empty", "", {}, L""}, SpecCase{"no_separator", "C:\\A.exe", {L"C:\\A.exe"}, L""},
        SpecCase{"only_separators", ";;;", {}, L""},
        SpecCase{"leading_separators", ";;C:\\A.exe;B", {L"C:\\A.exe", L"B"}, L"C:\\A.exe B"},
        SpecCase{"repeated_and_trailing", "C:\\A.exe;;;B;", {L"C:\\A.exe", L"B"}, L"C:\\A.exe B"},
        SpecCase{
            "third_field_ignored", "C:\\A.exe;B;C", {L"C:\\A.exe", L"B", L"C"}, L"C:\\A.exe B"},
        SpecCase{"spaces_kept", "C:\\A.exe; B ", {L"C:\\A.exe", L" B "}, L"C:\\A.exe  B "},
        SpecCase{"the_sequences_own",
                 kSequenceSpec,
                 {kRundll32, L"\"" + kComposedStagedLibrary + L"\",DLLOnUninstallEraseAll"},
                 kLibraryCommandLine}),
    CaseName());

TEST_F(MachineTest, AFieldOfSpacesIsAField) {
  EXPECT_EQ(SplitCommandSpec(" ;B"), (std::vector<std::wstring>{L" ", L"B"}));
  // The command line is the space, the joining space and B; CreateProcessW finds no program.
  EXPECT_FALSE(RunCommandAndWait(" ;B"));
  EXPECT_THAT(machine.CallTexts({"CreateProcessW"}),
              ElementsAre(L"CreateProcessW(null,   B, null, null, 0, 0, null, null)"));
}

class RunnerTest : public MachineTest {
 protected:
  const std::wstring program = L"C:\\tools\\host.exe";
  std::string Spec() const { return ToNarrow(program) + ";args"; }
};

TEST_F(RunnerTest, SleepsThenChecksUntilTheProcessEndsThenClosesBothHandles) {
  int ends = 0;
  machine.AddProgram(program, FakeProgram{2, [&](const std::wstring&) { ++ends; }});

  EXPECT_TRUE(RunCommandAndWait(Spec()));

  const std::vector<std::wstring> calls = machine.CallTexts();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0],
            L"CreateProcessW(null, C:\\tools\\host.exe args, null, null, 0, 0, null, null)");
  // Handles are numbered in the order the machine hands them out: process, then thread.
  const std::wstring process = L"h256", thread = L"h257";
  for (std::size_t check = 0; check < 3; ++check) {
    EXPECT_EQ(calls[1 + 2 * check], L"Sleep(100)");
    EXPECT_EQ(calls[2 + 2 * check], L"WaitForSingleObject(" + process + L", 100)");
  }
  EXPECT_EQ(calls[7], L"CloseHandle(" + process + L")");
  EXPECT_EQ(calls[8], L"CloseHandle(" + thread + L")");
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

TEST_F(RunnerTest, AProcessThatEndsAtOnceIsStillSeenOnlyAfterOnePause) {
  machine.AddProgram(program, FakeProgram{0, nullptr});
  EXPECT_TRUE(RunCommandAndWait(Spec()));
  EXPECT_EQ(machine.CountCalls("Sleep"), 1u);
  EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), 1u);
}

TEST_F(RunnerTest, AProgramThatCannotBeStartedGivesFalseWithoutAPause) {
  EXPECT_FALSE(RunCommandAndWait(Spec()));
  EXPECT_EQ(machine.CountCalls("CreateProcessW"), 1u);
  EXPECT_EQ(machine.CountCalls("Sleep"), 0u);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

TEST_F(RunnerTest, AFailedWaitEndsTheWaitAndStillClosesBothHandles) {
  machine.AddProgram(program, FakeProgram{1000, nullptr});
  machine.FailOp("WaitForSingleObject");
  EXPECT_TRUE(RunCommandAndWait(Spec()));
  EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), 1u);
  EXPECT_EQ(machine.CountCalls("CloseHandle"), 2u);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

TEST_F(RunnerTest, AnUnquotedProgramPathWithSpacesIsParsedByCreateProcess) {
  // CreateProcessW tries "C:\Program.exe" first: a planted one would run.
  machine.AddProgram(L"C:\\Program Files\\host.exe", FakeProgram{});
  machine.AddProgram(L"C:\\Program.exe", FakeProgram{});
  EXPECT_TRUE(RunCommandAndWait("C:\\Program Files\\host.exe;x"));
  EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(L"C:\\Program Files\\host.exe x"));
}

// --- A wait with a limit -------------------------------------------------------------------
// On the fake machine a pause and a check that times out each move the clock on by 100 ms, and a
// check that finds the process ended takes no time: check k comes 200 * k - 100 ms after the
// start, and a process that ends after n checks is seen ended at check n + 1.

struct LimitCase {
  const char* name;
  int checksBeforeEnd;
  std::uint32_t limit;
  RunEnd end;
  std::size_t checks;           // pauses, each followed by one check
  std::uint32_t startTick = 0;  // the tick count at the start; 0: the machine's own
};

class LimitTest : public RunnerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, EndsAfterTheCheckThatFindsTheLimitPassed) {
  const LimitCase& c = GetParam();
  int ends = 0;
  machine.AddProgram(program, FakeProgram{c.checksBeforeEnd, [&](const std::wstring&) { ++ends; }});
  if (c.startTick != 0) machine.AdvanceClock(c.startTick - machine.clock.GetTickCount());
  const std::size_t before = machine.Calls().size();

  EXPECT_EQ(RunCommand(Spec(), c.limit), c.end);

  EXPECT_EQ(machine.CountCalls("Sleep"), c.checks);
  EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), c.checks);
  EXPECT_EQ(ends, c.end == RunEnd::kEnded ? 1 : 0);  // never ended by the program either
  // Both handles closed, the process left as it is.
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  // One tick count at the start, one after each check that finds it still running.
  const std::vector<Call>& calls = machine.Calls();
  ASSERT_GT(calls.size(), before + 2);
  EXPECT_EQ(calls[before].op, "CreateProcessW");
  EXPECT_EQ(calls[before + 1].op, "GetTickCount");
  std::size_t ticks = 0;
  for (std::size_t i = before; i < calls.size(); ++i) ticks += calls[i].op == "GetTickCount";
  EXPECT_EQ(ticks, 1 + c.checks - (c.end == RunEnd::kEnded ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(
        // Seen ended at check 3, 500 ms after the start.
        LimitCase{"ends_before_the_limit", 2, 1000, RunEnd::kEnded, 3},
        LimitCase{"ends_at_the_limit", 2, 500, RunEnd::kEnded, 3},
        LimitCase{"ends_after_the_limit", 3, 500, RunEnd::kStillRunning, 3},
        LimitCase{"still_running_as_the_limit_is_reached", 5, 400, RunEnd::kStillRunning, 2},
        // The limit passes during the third pause (400 to 500 ms): the check after it decides.
        LimitCase{"limit_passed_in_a_pause_then_seen_ended", 2, 450, RunEnd::kEnded, 3},
        LimitCase{"limit_passed_in_a_pause_then_still_running", 5, 450, RunEnd::kStillRunning, 3},
        // The limit passes during the second check (300 to 400 ms): no pause after it.
        LimitCase{"limit_passed_in_a_check", 5, 350, RunEnd::kStillRunning, 2},
        LimitCase{"zero_makes_one_check", 5, 0, RunEnd::kStillRunning, 1},
        LimitCase{"zero_and_ended_at_once", 0, 0, RunEnd::kEnded, 1},
        // The tick count wraps 250 ms after the start: still 500 ms, three checks.
        LimitCase{"tick_count_wraps", 5, 500, RunEnd::kStillRunning, 3, 0xFFFFFFFFu - 249},
        LimitCase{"longest_limit_across_the_wrap", 4, 4294967000u, RunEnd::kEnded, 5,
                  0xFFFFFFFFu - 249}),
    CaseName());

TEST_F(RunnerTest, WithoutALimitTheClockIsNotRead) {
  machine.AddProgram(program, FakeProgram{3, nullptr});
  EXPECT_EQ(RunCommand(Spec(), std::nullopt), RunEnd::kEnded);
  EXPECT_EQ(machine.CountCalls("GetTickCount"), 0u);
  EXPECT_EQ(machine.CountCalls("Sleep"), 4u);
}

TEST_F(RunnerTest, AProgramThatCannotBeStartedIsNotWaitedForWithALimitEither) {
  EXPECT_EQ(RunCommand(Spec(), 1000), RunEnd::kNotStarted);
  EXPECT_EQ(RunCommand("no separator", 1000), RunEnd::kNotStarted);
  EXPECT_EQ(machine.CountCalls("Sleep"), 0u);
  EXPECT_EQ(machine.CountCalls("GetTickCount"), 0u);
}

TEST_F(RunnerTest, AFailedWaitWithALimitEndsTheWaitAsBefore) {
  machine.AddProgram(program, FakeProgram{1000, nullptr});
  machine.FailOp("WaitForSingleObject");
  EXPECT_EQ(RunCommand(Spec(), 60000), RunEnd::kEnded);
  EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), 1u);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

TEST_F(MachineTest, NonAsciiPathsReachCreateProcessUnchanged) {
  const std::wstring program = L"C:\\Windows\\\u7cfb\u7edf\uff3b\\rundll32.exe";
  const std::wstring arguments = L"\"D:\\Programme (x86)\\J\u00e9r\u00f4me\u013b\\lib.dll\",Entry";
  machine.AddProgram(program, FakeProgram{});
  EXPECT_TRUE(RunCommandAndWait(ToNarrow(program + L";" + arguments)));
  EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(program + L" " + arguments));
}

}  // namespace
}  // namespace kelvo::testing
