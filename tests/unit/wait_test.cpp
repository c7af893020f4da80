// "/WAIT=seconds": a bound on the wait for the library run. Read strictly (a value it cannot take
// refuses the run before anything is done); the run goes on with the browsers once the bound is
// reached and ends with its own exit code; without the switch nothing changes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/switches.h"
#include "fake/machine_test.h"
#include "fake/program_run.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs given "/LOG=" write here, and the tests read the lines back through machine.Bytes.
const std::wstring kLogFile = L"C:\\run.log";

// --- Reading the switch ----------------------------------------------------------------------

struct WaitSwitchCase {
  const char* name;
  std::vector<std::wstring> arguments;
  // Stays nullopt when no /WAIT argument is given; a row's value is compared only when the row is
  // not refused.
  std::optional<std::uint32_t> milliseconds;  // when not refused
  // A refused reading rejects the whole command line, so no wait value is looked at for it.
  bool refused;
};

class WaitSwitchTest : public ::testing::TestWithParam<WaitSwitchCase> {};

TEST_P(WaitSwitchTest, TakesOnlyDigitsThatFitAMillisecondCount) {
  std::vector<const wchar_t*> argv = {L"lornavesk_cleanup.exe"};
  // argv[0] is the program's name, as on a real command line, so ReadSwitches is given only the
  // row's arguments after it; the c_str pointers stay valid because the row outlives the call.
  for (const std::wstring& argument : GetParam().arguments) argv.push_back(argument.c_str());
  const driver::Switches switches =
      driver::ReadSwitches(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(switches.refused, GetParam().refused);
  if (!GetParam().refused) {
    // Checked only for accepted rows, since a refused reading has no wait value the run would use.
    EXPECT_EQ(switches.waitMilliseconds, GetParam().milliseconds);
  }
}

// The bound is 4294967 seconds: 4294967000 ms fits a uint32_t (at most 4294967295), while 4294968
// gives 4294968000 and is refused; leading zeros do not count against it. A later /WAIT replaces
// an earlier one, but any refused one refuses the run.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WaitSwitchTest,
    ::testing::Values(
        WaitSwitchCase{"none", {L"/LOG", L"/CHECK"}, std::nullopt, false},
        WaitSwitchCase{"seconds", {L"/WAIT=5"}, 5000, false},
        WaitSwitchCase{"lower_case", {L"/wait=120"}, 120000, false},
        WaitSwitchCase{"mixed_case", {L"/Wait=2"}, 2000, false},
        WaitSwitchCase{"zero", {L"/WAIT=0"}, 0, false},
        WaitSwitchCase{"leading_zeros", {L"/WAIT=0007"}, 7000, false},
        WaitSwitchCase{"longest", {L"/WAIT=4294967"}, 4294967000u, false},
        WaitSwitchCase{"longest_with_leading_zeros", {L"/WAIT=0004294967"}, 4294967000u, false},
        WaitSwitchCase{"later_replaces_earlier", {L"/WAIT=5", L"/LOG", L"/WAIT=9"}, 9000, false},
        // Not the switch, so refused as every argument that is none of the switches is.
        WaitSwitchCase{"dash", {L"-WAIT=5"}, std::nullopt, true},
        WaitSwitchCase{"no_slash", {L"WAIT=5"}, std::nullopt, true},
        WaitSwitchCase{"shorter_name", {L"/WAI=5"}, std::nullopt, true},
        WaitSwitchCase{"one_second_too_long", {L"/WAIT=4294968"}, std::nullopt, true},
        WaitSwitchCase{"past_64_bits", {L"/WAIT=184467440737095516160"}, std::nullopt, true},
        WaitSwitchCase{"no_value", {L"/WAIT="}, std::nullopt, true},
        WaitSwitchCase{"no_equals_sign", {L"/WAIT"}, std::nullopt, true},
        WaitSwitchCase{"colon", {L"/WAIT:5"}, std::nullopt, true},
        WaitSwitchCase{"longer_name", {L"/WAITING=5"}, std::nullopt, true},
        WaitSwitchCase{"letters", {L"/WAIT=abc"}, std::nullopt, true},
        WaitSwitchCase{"unit", {L"/wait=5s"}, std::nullopt, true},
        WaitSwitchCase{"negative", {L"/WAIT=-5"}, std::nullopt, true},
        WaitSwitchCase{"plus_sign", {L"/WAIT=+5"}, std::nullopt, true},
        WaitSwitchCase{"leading_space", {L"/WAIT= 5"}, std::nullopt, true},
        WaitSwitchCase{"trailing_space", {L"/WAIT=5 "}, std::nullopt, true},
        WaitSwitchCase{"fraction", {L"/WAIT=1.5"}, std::nullopt, true},
        WaitSwitchCase{"quotes_left_in", {L"/WAIT=\"5\""}, std::nullopt, true},
        WaitSwitchCase{"fullwidth_digit", {L"/WAIT=\uff15"}, std::nullopt, true},
        // A refused one is not saved by a good one before or after it.
        WaitSwitchCase{"bad_then_good", {L"/WAIT=abc", L"/WAIT=5"}, std::nullopt, true},
        WaitSwitchCase{"good_then_bad", {L"/WAIT=5", L"/WAIT="}, std::nullopt, true}),
    CaseName());

TEST(WaitUsageTest, NamesTheSwitchAndTheExitCodes) {
  // The exit codes are Windows error numbers, so the usage text can name them as plain numbers.
  EXPECT_EQ(driver::kExitLibraryStillRunning, 1460);  // ERROR_TIMEOUT
  EXPECT_EQ(driver::kExitRefusedSwitch, 87);          // ERROR_INVALID_PARAMETER
  const std::string usage = driver::kUsage;
  // The usage must show the switch, its largest value and both exit codes.
  for (const char* text : {"/WAIT=seconds", "4294967", "1460", "87"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

// --- A run with the switch -------------------------------------------------------------------

class WaitRunTest : public MachineTest {
 protected:
  // A library run that never ends (it would take 10^6 checks).
  void LibraryNeverEnds() {
    // The lambda bumps ends whenever the fake program ends, so ends staying 0 shows that the
    // library run was never finished.
    machine.AddProgram(kRundll32, FakeProgram{1000000, [this](const std::wstring&) { ++ends; }});
  }

  // The calls of a run without any switch on the usual machine.
  static std::vector<std::wstring> PlainCalls() {
    // Cleared before and after, so the plain run uses no cached values from another machine and
    // leaves none behind for the fixture's run.
    utilities::system::testing::ResetCaches();
    FakeMachine plain;
    InstallToolbar(plain);
    {
      // Routes the program's system calls to the plain machine until the scope closes, before the
      // caches are cleared again.
      const os::ScopedMachine scope(plain.Doors());
      EXPECT_EQ(driver::Main(), 0);
    }
    utilities::system::testing::ResetCaches();
    return plain.CallTexts();
  }

  WaitRunTest() { InstallToolbar(machine); }
  int ends = 0;
};

TEST_F(WaitRunTest, ALibraryStillRunningAtTheBoundIsLeftAndTheBrowsersAreCleaned) {
  LibraryNeverEnds();

  // The run still reports the library as running, even though the browser cleanup below has
  // finished.
  EXPECT_EQ(RunProgram({L"/WAIT=5"}), driver::kExitLibraryStillRunning);

  EXPECT_EQ(ends, 0);
  EXPECT_THAT(machine.StartedCommandLines(), ElementsAre(kLibraryCommandLine));
  // 5000 ms are 25 pauses and checks of 100 ms each.
  EXPECT_EQ(machine.CountCalls("Sleep"), 25u);
  // Each pause is followed by one check of the process, so the two counts match.
  EXPECT_EQ(machine.CountCalls("WaitForSingleObject"), 25u);
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(kMachineChromeKey));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
  // No handle is left open, the process handle included, though the process is still running.
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  EXPECT_THAT(machine.Console(), IsEmpty());
}

TEST_F(WaitRunTest, TheLogSaysHowLongWhichProcessAndWhichLibrary) {
  LibraryNeverEnds();

  EXPECT_EQ(RunProgram({L"/WAIT=2", L"/LOG=" + kLogFile}), 1460);

  const std::vector<std::wstring> lines = LogLines(machine.Bytes(kLogFile));
  EXPECT_THAT(lines, Contains(L"it is still running after 2000 ms (process 6000): " +
                              kLibraryCommandLine + L"; the run goes on without it"));
  // Asserted so that the line before the last can be indexed below.
  ASSERT_GE(lines.size(), 2u);
  // The browsers were cleaned, so the summary still says so; only the exit code reports the
  // unfinished library run.
  EXPECT_EQ(lines[lines.size() - 2], L"summary: every target is gone");
  EXPECT_EQ(lines.back(), L"exit code 1460");
}

TEST_F(WaitRunTest, AProcessIdThatCannotBeReadIsSaidToBeUnknown) {
  LibraryNeverEnds();
  // With no ID to print, the log gives the error and its text in its place, and the exit code
  // stays 1460.
  machine.FailOp("GetProcessId");

  EXPECT_EQ(RunProgram({L"/WAIT=1", L"/LOG=" + kLogFile}), 1460);

  EXPECT_THAT(LogLines(machine.Bytes(kLogFile)),
              Contains(L"it is still running after 1000 ms (process ID unknown, error 5: Access "
                       L"is denied.): " +
                       kLibraryCommandLine + L"; the run goes on without it"));
}

TEST_F(WaitRunTest, ALibraryThatEndsInTimeGivesTheUsualRunWithClockReadsOnly) {
  const std::vector<std::wstring> plain = PlainCalls();
  // A run without /WAIT never reads the clock, so any GetTickCount call comes from the bounded
  // wait.
  EXPECT_THAT(plain, ::testing::Not(Contains(L"GetTickCount()")));

  EXPECT_EQ(RunProgram({L"/WAIT=60"}), 0);

  std::vector<std::wstring> calls = machine.CallTexts();
  // After the clock reads are dropped, the call list must match the plain run's exactly.
  calls.erase(std::remove(calls.begin(), calls.end(), L"GetTickCount()"), calls.end());
  EXPECT_EQ(calls, plain);
  EXPECT_EQ(machine.CountCalls("GetTickCount"), 3u);  // the start, after each of 2 checks
}

TEST_F(WaitRunTest, EveryUserComesAfterTheBoundedWait) {
  LibraryNeverEnds();

  EXPECT_EQ(RunProgram({L"/ALLUSERS", L"/WAIT=1"}), 1460);

  const std::vector<std::wstring> calls = machine.CallTexts();
  // The last wait on the process is found from the end of the list.
  const auto lastWait = std::find_if(calls.rbegin(), calls.rend(), [](const std::wstring& c) {
    return c.rfind(L"WaitForSingleObject", 0) == 0;
  });
  // The first call that names ProfileList marks where the other users start to be read.
  const auto profileList = std::find_if(calls.begin(), calls.end(), [](const std::wstring& c) {
    return c.find(L"ProfileList") != std::wstring::npos;
  });
  ASSERT_NE(profileList, calls.end());
  // lastWait.base() points one past the last wait in forward order, so the comparison holds only
  // when every wait comes before the profile list is read.
  EXPECT_LE(lastWait.base() - calls.begin(), profileList - calls.begin());
}

TEST_F(WaitRunTest, AnUnexpectedErrorAfterTheBoundStillEndsWithOne) {
  LibraryNeverEnds();
  // An unexpected failure on the extension's path after the bound is reached must win over 1460.
  machine.ThrowAtOp("GetFullPathNameW", kExtensionId);
  EXPECT_EQ(RunProgram({L"/WAIT=1", L"/LOG=" + kLogFile}), 1);
  EXPECT_THAT(LogLines(machine.Bytes(kLogFile)), Contains(L"exit code 1"));
}

TEST_F(WaitRunTest, ACheckTakesAGoodValueAndIgnoresIt) {
  // The baseline /CHECK run happens on a separate machine, so its calls can be compared with the
  // fixture's.
  const std::vector<std::wstring> check = [] {
    utilities::system::testing::ResetCaches();
    FakeMachine alone;
    InstallToolbar(alone);
    {
      const os::ScopedMachine scope(alone.Doors());
      // With the toolbar installed, a plain check exits with 1, and the run with the switch must
      // exit the same way.
      EXPECT_EQ(RunProgram({L"/CHECK"}), 1);
    }
    utilities::system::testing::ResetCaches();
    return alone.CallTexts();
  }();

  // Lower case is accepted as in the parsing rows, and the call list must match the plain check:
  // no clock reads, no wait.
  EXPECT_EQ(RunProgram({L"/CHECK", L"/wait=3"}), 1);

  EXPECT_EQ(machine.CallTexts(), check);
}

}  // namespace
}  // namespace kelvo::testing
