// "/CHECK": what it reports on each machine, the exit code that fleet tools read, and that it
// changes nothing: every row runs against a machine whose every call is logged, and only calls
// that read are allowed.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/switches.h"
#include "fake/machine_test.h"
#include "fake/program_run.h"
#include "fake/read_only_calls.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The lines of what the program wrote to standard output; every line must end in CR LF.
std::vector<std::wstring> ConsoleLines(const std::string& bytes) {
  // Splits on CR LF and converts each line with ToWide. A final piece with no CR LF fails the
  // test, yet it is still kept, since substr to npos takes the rest, and the loop then stops.
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "the last line has no end";
    lines.push_back(utilities::text::ToWide(bytes.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// The product folder as the check names it, with a trailing backslash.
const std::wstring kProductName = kProductFolder + L"\\";
const std::wstring kStagedName = kComposedStagedLibrary;
// The machine key is read under Wow6432Node; the user key is read under HKCU.
const std::wstring kMachineKeyName =
    L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\" + kChromeId;
const std::wstring kUserKeyName = L"HKCU\\Software\\Google\\Chrome\\Extensions\\" + kChromeId;
// What a target shows when its lookup was refused with error 5.
const std::wstring kDenied = L"unknown, error 5: Access is denied.";

// The five lines of a check, in order, each target with what it was found to be.
std::vector<std::wstring> Lines(const std::wstring& product, const std::wstring& staged,
                                const std::wstring& firefox, const std::wstring& machineKey,
                                const std::wstring& userKey) {
  return {L"product folder " + kProductName + L": " + product,
          L"staged library " + kStagedName + L": " + staged,
          L"Firefox extension folder " + kComposedExtensionFolder + L": " + firefox,
          L"Chrome key " + kMachineKeyName + L": " + machineKey,
          L"Chrome key " + kUserKeyName + L": " + userKey};
}

// Removes the three targets that the verdict counts, and leaves the product folder in place.
void RemoveBrowserTargets(FakeMachine& m) {
  m.RemovePath(kExtensionFolder);
  m.RemoveRegistryKey(kMachineChromeKey);
  m.RemoveRegistryKey(kUserChromeKey);
}

struct CheckCase {
  const char* name;
  std::function<void(FakeMachine&)> setup;
  int exitCode;
  std::vector<std::wstring> lines;  // the verdict, then the targets
};

// The verdict line, then the five lines of a check.
std::vector<std::wstring> Output(const std::wstring& verdict,
                                 const std::vector<std::wstring>& targets) {
  std::vector<std::wstring> lines = {verdict};
  lines.insert(lines.end(), targets.begin(), targets.end());
  return lines;
}

// The counts cover only the Firefox folder and the two Chrome keys, so present, absent and unknown
// always add up to 3 here. The product folder and staged library never count.
const std::wstring kRemains3 =
    L"verdict 1: a toolbar target remains (present 3, absent 0, unknown 0)";
const std::wstring kRemains1 =
    L"verdict 1: a toolbar target remains (present 1, absent 2, unknown 0)";
const std::wstring kClean =
    L"verdict 0: no toolbar target remains (present 0, absent 3, unknown 0)";
const std::wstring kUnknown1 =
    L"verdict 2: a toolbar target could not be looked at (present 0, absent 2, unknown 1)";

class CheckTest : public MachineTest {
 protected:
  // Every test starts from an installed toolbar; on it the staged library is absent, as the
  // "installed" row shows.
  CheckTest() { InstallToolbar(machine); }
};

class CheckMachineTest : public CheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckMachineTest, ReportsEachTargetAndChangesNothing) {
  // setup runs before the snapshot, so the snapshot compares only what the check itself did.
  if (GetParam().setup) GetParam().setup(machine);
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({L"/CHECK"}), GetParam().exitCode);

  EXPECT_THAT(ConsoleLines(machine.Console()), ElementsAreArray(GetParam().lines));
  // No logged call may be one that could change the machine. Beyond that, the files and registry
  // must match the snapshot, and no kernel handle or registry key may be left open.
  EXPECT_THAT(CallsThatMayChange(machine), IsEmpty());
  EXPECT_EQ(machine.TakeSnapshot(), before);
  EXPECT_EQ(machine.OpenKernelHandles(), 0U);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0U);
}

// In these rows the code is 1 if any counted target is present, 2 if none is present and any is
// unknown, and 0 otherwise.
INSTANTIATE_TEST_SUITE_P(
    Machines, CheckMachineTest,
    ::testing::Values(
        CheckCase{"installed", nullptr, 1,
                  Output(kRemains3, Lines(L"present", L"absent", L"present", L"present", L"present"))},
        CheckCase{"library_staged",
                  [](FakeMachine& m) { m.AddFile(kStagedLibrary, L"staged"); }, 1,
                  Output(kRemains3, Lines(L"present", L"present", L"present", L"present", L"present"))},
        CheckCase{"clean",
                  [](FakeMachine& m) {
                    RemoveBrowserTargets(m);
                    m.RemovePath(kProductFolder);
                  },
                  0, Output(kClean, Lines(L"absent", L"absent", L"absent", L"absent", L"absent"))},
        // The product folder and the staged library are the product uninstaller's: they are
        // reported but never make a machine need the fix.
        CheckCase{"only_product_folder_and_library",
                  [](FakeMachine& m) {
                    RemoveBrowserTargets(m);
                    m.AddFile(kStagedLibrary, L"staged");
                  },
                  0, Output(kClean, Lines(L"present", L"present", L"absent", L"absent", L"absent"))},
        CheckCase{"only_firefox_extension",
                  [](FakeMachine& m) {
                    m.RemovePath(kProductFolder);
                    m.RemoveRegistryKey(kMachineChromeKey);
                    m.RemoveRegistryKey(kUserChromeKey);
                  },
                  1, Output(kRemains1, Lines(L"absent", L"absent", L"present", L"absent", L"absent"))},
        CheckCase{"only_machine_chrome_key",
                  [](FakeMachine& m) {
                    m.RemovePath(kProductFolder);
                    m.RemovePath(kExtensionFolder);
                    m.RemoveRegistryKey(kUserChromeKey);
                  },
                  1, Output(kRemains1, Lines(L"absent", L"absent", L"absent", L"present", L"absent"))},
        CheckCase{"only_user_chrome_key",
                  [](FakeMachine& m) {
                    m.RemovePath(kProductFolder);
                    m.RemovePath(kExtensionFolder);
                    m.RemoveRegistryKey(kMachineChromeKey);
                  },
                  1, Output(kRemains1, Lines(L"absent", L"absent", L"absent", L"absent", L"present"))},
        // Another profile's copy of the extension is not this account's Profile0: not looked at.
        CheckCase{"extension_in_another_profile_only",
                  [](FakeMachine& m) {
                    RemoveBrowserTargets(m);
                    m.AddFolder(kOtherProfile + L"\\extensions\\" + kExtensionId);
                  },
                  0, Output(kClean, Lines(L"present", L"absent", L"absent", L"absent", L"absent"))},
        CheckCase{"firefox_extension_unreadable",
                  [](FakeMachine& m) {
                    RemoveBrowserTargets(m);
                    // Failing NtOpenFile on paths that hold the extension id makes the Firefox
                    // folder unknown: nothing present, so the verdict is 2.
                    m.FailOp("NtOpenFile", kExtensionId);
                  },
                  2, Output(kUnknown1, Lines(L"present", L"absent", kDenied, L"absent", L"absent"))},
        CheckCase{"user_key_unreadable",
                  [](FakeMachine& m) {
                    RemoveBrowserTargets(m);
                    m.FailOp("RegOpenKeyExW", L"HKCU");
                  },
                  2, Output(kUnknown1, Lines(L"present", L"absent", L"absent", L"absent", kDenied))},
        // What is known to remain decides: the machine needs the fix either way.
        CheckCase{"unreadable_and_present",
                  [](FakeMachine& m) { m.FailOp("RegOpenKeyExW", kChromeId); }, 1,
                  Output(L"verdict 1: a toolbar target remains (present 1, absent 0, unknown 2)", Lines(L"present", L"absent", L"present", kDenied, kDenied))},
        CheckCase{"present_absent_and_unknown",
                  [](FakeMachine& m) {
                    m.RemoveRegistryKey(kMachineChromeKey);
                    m.FailOp("RegOpenKeyExW", L"HKCU");
                  },
                  1,
                  Output(L"verdict 1: a toolbar target remains (present 1, absent 1, unknown 1)",
                         Lines(L"present", L"absent", L"present", L"absent", kDenied))},
        CheckCase{"product_folder_unreadable",
                  [](FakeMachine& m) {
                    RemoveBrowserTargets(m);
                    // The product folder and staged library both become unknown, yet since neither
                    // counts, the verdict stays 0 with 0 unknown.
                    m.FailOp("exists", L"Kelvo_Lornavesk");
                  },
                  0, Output(kClean, Lines(kDenied, kDenied, L"absent", L"absent", L"absent"))},
        CheckCase{"no_program_files_folder",
                  [](FakeMachine& m) {
                    // Without either Program Files folder, both lines name no path and show
                    // absent, while the browser targets are still looked at.
                    m.RemoveSpecialFolder(os::kCsidlProgramFilesX86);
                    m.RemoveSpecialFolder(os::kCsidlProgramFiles);
                  },
                  1,
                  {kRemains3, L"product folder (no Program Files folder): absent",
                   L"staged library (no Program Files folder): absent",
                   L"Firefox extension folder " + kComposedExtensionFolder + L": present",
                   L"Chrome key " + kMachineKeyName + L": present",
                   L"Chrome key " + kUserKeyName + L": present"}}),
    CaseName());

TEST_F(CheckTest, AfterARunNoToolbarTargetRemains) {
  // A run with no switch exits 0 and prints nothing. The lower-case /check after it finds the
  // product folder and staged library present and every counted target absent.
  ASSERT_EQ(RunProgram({}), 0);
  ASSERT_THAT(machine.Console(), IsEmpty());

  EXPECT_EQ(RunProgram({L"/check"}), 0);
  EXPECT_THAT(ConsoleLines(machine.Console()),
              ElementsAreArray(
                  Output(kClean, Lines(L"present", L"present", L"absent", L"absent", L"absent"))));
}

// A check that an unexpected error stops ends with 2; its output still starts with the verdict,
// which says so, above the lines of what it had looked at.
TEST_F(CheckTest, StoppedPartWayItPrintsItsVerdictAboveWhatItLookedAt) {
  // The copy starts identical to machine. Running on it records the call list, and Doors points
  // the program at the copy for that scope.
  FakeMachine first(machine);
  std::size_t userKey = 0;
  {
    const os::ScopedMachine scope(first.Doors());
    ASSERT_EQ(RunProgram({L"/CHECK"}), 1);
  }
  // Clears cached results so the second run makes its calls again, rather than reusing what the
  // first run found.
  utilities::system::testing::ResetCaches();
  for (std::size_t i = 0; i < first.Calls().size(); ++i) {
    const Call& call = first.Calls()[i];
    // Keeps the last RegOpenKeyExW on HKCU, since later matches overwrite the index.
    if (call.op == "RegOpenKeyExW" && call.Text().find(L"HKCU") != std::wstring::npos) userKey = i;
  }
  ASSERT_GT(userKey, 0U);
  // Makes the same call index throw on the original machine, which the identical start makes the
  // same call.
  machine.ThrowAtCall(userKey);

  EXPECT_EQ(RunProgram({L"/CHECK"}), 2);

  // The run stops at the user key, so only its first four target lines appear, with Firefox and
  // the machine key present.
  const std::vector<std::wstring> lines =
      Lines(L"present", L"absent", L"present", L"present", L"present");
  EXPECT_THAT(ConsoleLines(machine.Console()),
              ElementsAreArray(Output(L"verdict 2: the check stopped on an unexpected error "
                                      L"(present 2, absent 0, unknown 0)",
                                      {lines.begin(), lines.end() - 1})));
  // Verdict and lines come out in one write, so the verdict can come first even though it is known
  // only at the end.
  EXPECT_EQ(machine.CountCalls("WriteFile"), 1U);  // written once, as a whole
}

TEST_F(CheckTest, NamesNonAsciiPathsInUtf8) {
  const std::wstring appData = L"C:\\Users\\alice\\Donn\u00e9es";
  MoveFirefox(machine, appData);

  EXPECT_EQ(RunProgram({L"/CHECK"}), 1);
  // The é must appear as its UTF-8 bytes C3 A9. The doubled backslash and the forward slash are
  // expected exactly as printed.
  EXPECT_NE(machine.Console().find("Firefox extension folder C:\\Users\\alice\\Donn\xC3\xA9"
                                   "es\\Mozilla\\Firefox\\\\Profiles/abcd1234.default"),
            std::string::npos);
}

TEST_F(CheckTest, WithLogTheSameLinesGoIntoTheLog) {
  const std::wstring logFile = L"C:\\check.log";
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({L"/LOG=" + logFile, L"/CHECK"}), 1);

  // The log file is the only thing the check adds.
  EXPECT_EQ(Differences(before, machine.TakeSnapshot()), std::vector<std::wstring>{logFile});
  const std::wstring log = utilities::text::ToWide(machine.Bytes(logFile));
  std::size_t at = 0;
  for (const std::wstring& line :
       Lines(L"present", L"absent", L"present", L"present", L"present")) {
    // Each search starts where the last match was, so the lines must appear in the log in this
    // order, each after a " ms  " stamp.
    at = log.find(L" ms  " + line + L"\r\n", at);
    EXPECT_NE(at, std::wstring::npos) << utilities::text::ToNarrow(line);
  }
  EXPECT_NE(log.find(L" ms  summary: a toolbar target remains\r\n"), std::wstring::npos);
  EXPECT_NE(log.rfind(L" ms  exit code 1\r\n"), std::wstring::npos);
  // The console still gets the verdict and the five target lines.
  EXPECT_EQ(ConsoleLines(machine.Console()).size(), 6U);
}

// Only "/CHECK" itself, in any case, makes a check.
struct CheckSwitchCase {
  const char* name;
  std::wstring argument;
  bool check;
};

class CheckSwitchTest : public ::testing::TestWithParam<CheckSwitchCase> {};

TEST_P(CheckSwitchTest, IsReadWithoutRegardToCase) {
  // argv[0] is the program name, so the switch under test sits at index 1.
  const wchar_t* argv[] = {L"lornavesk_cleanup.exe", GetParam().argument.c_str()};
  EXPECT_EQ(driver::ReadSwitches(2, argv).check, GetParam().check);
}

// Any case of /CHECK is accepted; any extra character, a value, a missing slash or a dash instead
// of the slash is not a check.
INSTANTIATE_TEST_SUITE_P(Arguments, CheckSwitchTest,
                         ::testing::Values(CheckSwitchCase{"upper", L"/CHECK", true},
                                           CheckSwitchCase{"lower", L"/check", true},
                                           CheckSwitchCase{"mixed", L"/ChEcK", true},
                                           CheckSwitchCase{"longer", L"/CHECKS", false},
                                           CheckSwitchCase{"with_value", L"/CHECK=1", false},
                                           CheckSwitchCase{"no_slash", L"CHECK", false},
                                           CheckSwitchCase{"dash", L"-CHECK", false}),
                         CaseName());

// What a check on the usual machine did, with the call of this index failing.
struct SweptCheck {
  // -1 fails the 0-to-2 check if the run never set it.
  int exitCode = -1;
  std::size_t calls = 0;
  std::vector<std::wstring> changing;
  bool unchanged = false;
  // Open kernel handles and open registry keys, added together.
  std::size_t open = 0;
};

// Each call builds a fresh installed machine. Caches are reset before and after, so no run sees
// what another found; with no index, nothing fails.
SweptCheck CheckWithFailure(std::optional<std::size_t> failing) {
  utilities::system::testing::ResetCaches();
  FakeMachine machine;
  InstallToolbar(machine);
  if (failing) machine.FailCallNumber(*failing);
  const Snapshot before = machine.TakeSnapshot();
  SweptCheck result;
  {
    const os::ScopedMachine scope(machine.Doors());
    result.exitCode = RunProgram({L"/CHECK"});
  }
  // The calls are read after the scope ends, so they cover the whole run.
  result.calls = machine.Calls().size();
  result.changing = CallsThatMayChange(machine);
  result.unchanged = machine.TakeSnapshot() == before;
  result.open = machine.OpenKernelHandles() + machine.OpenRegistryKeys();
  utilities::system::testing::ResetCaches();
  return result;
}

// Each call of a check failing in turn: whatever Windows refuses, the check still changes
// nothing, leaves nothing open and ends with one of its three codes.
TEST(CheckFaultSweepTest, NoSingleFailureMakesTheCheckChangeAnything) {
  // The run without a failure gives the number of calls to sweep; each index from 0 up to that
  // number is then failed alone, in turn.
  const std::size_t calls = CheckWithFailure(std::nullopt).calls;
  ASSERT_GT(calls, 0U);
  for (std::size_t failing = 0; failing < calls; ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing));
    const SweptCheck result = CheckWithFailure(failing);
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 2)
        << result.exitCode;
    EXPECT_THAT(result.changing, IsEmpty());
    EXPECT_TRUE(result.unchanged);
    EXPECT_EQ(result.open, 0U);
  }
}

}  // namespace
}  // namespace kelvo::testing
