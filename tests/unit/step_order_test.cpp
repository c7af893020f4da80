// Each step of a run stands alone. A step that fails by a Windows error leaves its target, logged
// and counted as left, and the run reaches its end (0); one that an unexpected error (an
// exception) stops is logged, the later steps run all the same, and the run ends with 1, its
// summary naming the steps that did not finish. With "/ALLUSERS" every user's Chrome key goes
// before any user's file is opened: each hive is loaded once and unloaded again first.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "fake/program_run.h"
#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string Narrow(const std::wstring& text) { return utilities::text::ToNarrow(text); }

// The first call of each step, in the order in which they came: the library's start, the look at
// the Firefox extension folder, each Chrome key's deletion.
std::vector<std::wstring> Steps(const std::vector<Call>& calls) {
  std::vector<std::wstring> steps;
  std::wstring root;  // the predefined key that the last walk of a Chrome key started from
  for (const Call& call : calls) {
    if (call.op == "RegOpenKeyExW" && (call.args[0] == L"HKLM" || call.args[0] == L"HKCU")) {
      root = call.args[0];
    }
    if (call.op == "CreateProcessW") steps.push_back(L"library");
    if (call.op == "GetFullPathNameW" && call.Text().find(kExtensionId) != std::wstring::npos) {
      steps.push_back(L"firefox");
    }
    if (call.op == "NtDeleteKey") steps.push_back(L"chrome " + root);
  }
  return steps;
}

// The log's line that starts with `start`, or "(none)".
std::wstring LineStarting(const std::vector<std::wstring>& lines, const std::wstring& start) {
  for (const std::wstring& line : lines) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return L"(none)";
}

struct StepCase {
  const char* name;
  std::function<void(FakeMachine&)> fail;
  int exit;
  std::vector<std::wstring> steps;
  std::wstring line;  // a line of the log that tells the failure
  std::wstring summary;
  bool extensionGone = true;
  bool machineKeyGone = true;
  bool userKeyGone = true;
};

class StepOrderTest : public MachineTest, public ::testing::WithParamInterface<StepCase> {
 protected:
  StepOrderTest() { InstallToolbar(machine); }
};

TEST_P(StepOrderTest, EachStepRunsWhateverBecameOfTheOneBefore) {
  const StepCase& row = GetParam();
  row.fail(machine);
  EXPECT_EQ(RunProgram({L"/LOG=C:\\log.txt"}), row.exit);
  EXPECT_THAT(Steps(machine.Calls()), ElementsAreArray(row.steps));
  const std::vector<std::wstring> lines = LogLines(machine.Bytes(L"C:\\log.txt"));
  EXPECT_THAT(lines, Contains(row.line));
  EXPECT_EQ(LineStarting(lines, L"summary: "), L"summary: " + row.summary);
  EXPECT_EQ(lines.back(), L"exit code " + std::to_wstring(row.exit));
  EXPECT_EQ(!machine.HasPath(kExtensionFolder), row.extensionGone);
  EXPECT_EQ(!machine.HasRegistryKey(kMachineChromeKey), row.machineKeyGone);
  EXPECT_EQ(!machine.HasRegistryKey(kUserChromeKey), row.userKeyGone);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

const std::vector<std::wstring> kEverything = {L"library", L"firefox", L"chrome HKLM",
                                               L"chrome HKCU"};
const std::wstring kStopped = L"steps not finished after an unexpected error: ";

INSTANTIATE_TEST_SUITE_P(
    Failing, StepOrderTest,
    ::testing::Values(
        StepCase{"nothing", [](FakeMachine&) {}, 0, kEverything,
                 L"removal: gone, 5 files and 7 "
                 L"folders in 0 ms",
                 L"every target is gone"},
        StepCase{"the_library_run_by_an_error", [](FakeMachine& m) { m.FailOp("CreateProcessW"); },
                 0, kEverything, L"could not start it, error 5: Access is denied.",
                 L"every target is gone"},
        StepCase{"the_library_run_by_an_exception",
                 [](FakeMachine& m) { m.ThrowAtOp("CreateProcessW", L""); }, 1, kEverything,
                 L"step library run: stopped by an unexpected error: an unexpected error at "
                 L"CreateProcessW",
                 kStopped + L"library run"},
        // Not looked at, as a drive that this account lacks or a device path: left like a held
        // file, and the Chrome keys go all the same.
        StepCase{"firefox_by_an_error",
                 [](FakeMachine& m) { m.FailOp("GetFullPathNameW", kExtensionId); }, 0, kEverything,
                 L"extension folder: left, it could not be looked at, error 5: Access is denied.",
                 L"1 of 3 targets are still there", false},
        StepCase{"firefox_by_an_exception",
                 [](FakeMachine& m) { m.ThrowAtOp("GetFullPathNameW", kExtensionId); }, 1,
                 kEverything,
                 L"step Firefox: stopped by an unexpected error: an unexpected error at "
                 L"GetFullPathNameW",
                 kStopped + L"Firefox", false},
        StepCase{"chrome_by_an_error",
                 [](FakeMachine& m) {
                   // The first deletion is the machine's key.
                   auto failed = std::make_shared<bool>(false);
                   m.SetAdversary(
                       [failed](FakeMachine& machine, std::size_t index, const Call& call) {
                         if (call.op == "NtDeleteKey" && !*failed) {
                           *failed = true;
                           machine.FailCallNumber(index);
                         }
                       });
                 },
                 0, kEverything,
                 L"Chrome key HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\" +
                     kChromeId + L": refused, error 5: Access is denied.",
                 L"1 of 3 targets are still there", true, false},
        // The step stops at its first key: the second is not tried.
        StepCase{"chrome_by_an_exception",
                 [](FakeMachine& m) { m.ThrowAtOp("NtDeleteKey", L""); },
                 1,
                 {L"library", L"firefox", L"chrome HKLM"},
                 L"step Chrome: stopped by an unexpected error: an unexpected error at "
                 L"NtDeleteKey",
                 kStopped + L"Chrome",
                 true,
                 false,
                 false},
        // Every step an exception: each is tried.
        StepCase{"every_step_by_an_exception",
                 [](FakeMachine& m) {
                   m.SetAdversary([](FakeMachine& machine, std::size_t index, const Call& call) {
                     if (call.op == "CreateProcessW" ||
                         (call.op == "GetFullPathNameW" &&
                          call.Text().find(kExtensionId) != std::wstring::npos) ||
                         call.op == "NtDeleteKey") {
                       machine.ThrowAtCall(index);
                     }
                   });
                 },
                 1,
                 {L"library", L"firefox", L"chrome HKLM"},
                 L"step Firefox: stopped by an unexpected error: an unexpected error at "
                 L"GetFullPathNameW",
                 kStopped + L"library run, Firefox, Chrome",
                 false,
                 false,
                 false},
        // Staging alone keeps the later steps from running: without a known product folder
        // nothing runs.
        StepCase{"staging_by_an_exception",
                 [](FakeMachine& m) { m.FailOp("exists", kProductFolder + L"\\)"); },
                 1,
                 {},
                 L"step staging: stopped by an unexpected error: boost::filesystem::status: "
                 L"Input/output error: \"" +
                     kProductFolder + L"\\\"",
                 kStopped + L"staging, library run, Firefox, Chrome",
                 false,
                 false,
                 false}),
    CaseName());

// --- Every user's keys first ------------------------------------------------------------------

// The calls that open or look at a file or folder.
bool IsFileCall(const Call& call) {
  static const std::set<std::string> kOps = {"CreateFileW",
                                             "NtOpenFile",
                                             "NtCreateFile",
                                             "GetFileAttributesW",
                                             "FindFirstFileExW",
                                             "GetFinalPathNameByHandleW",
                                             "GetFullPathNameW",
                                             "exists",
                                             "ReadFile",
                                             "GetFileInformationByHandleEx",
                                             "GetPrivateProfileStringW"};
  return kOps.count(call.op) != 0;
}

// Where the every-user part of a run begins: its mutex.
std::size_t EveryUserStart(const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == "CreateMutexExW") return i;
  }
  return calls.size();
}

// The first file call of the every-user part.
std::size_t FirstFileCall(const std::vector<Call>& calls) {
  for (std::size_t i = EveryUserStart(calls); i < calls.size(); ++i) {
    if (IsFileCall(calls[i])) return i;
  }
  return calls.size();
}

std::vector<std::size_t> Indices(const std::vector<Call>& calls, const std::string& op) {
  std::vector<std::size_t> found;
  for (std::size_t i = EveryUserStart(calls); i < calls.size(); ++i) {
    if (calls[i].op == op) found.push_back(i);
  }
  return found;
}

using EveryUserOrderTest = AllUsersTest;

TEST_F(EveryUserOrderTest, EveryUsersKeyGoesBeforeAnyUsersFileAndEachHiveIsLoadedOnce) {
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::vector<Call>& calls = machine.Calls();
  const std::size_t firstFile = FirstFileCall(calls);
  ASSERT_LT(firstFile, calls.size());
  // Alice's, Bob's and Carol's keys, every one before the files.
  const std::vector<std::size_t> deletions = Indices(calls, "NtDeleteKey");
  EXPECT_EQ(deletions.size(), 3u);
  for (const std::size_t at : deletions) EXPECT_LT(at, firstFile);
  // Carol's hive: loaded once, and unloaded before any file is opened.
  const std::vector<std::size_t> loads = Indices(calls, "RegLoadKeyW");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_THAT(calls[loads[0]].Text(), HasSubstr(kCarolHive));
  const std::vector<std::size_t> unloads = Indices(calls, "RegUnLoadKeyW");
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_LT(unloads[0], firstFile);
  // The logged-on users' hives: each opened once.
  for (const std::wstring& sid : {kAliceSid, kBobSid}) {
    std::size_t opened = 0;
    for (std::size_t i = EveryUserStart(calls); i < calls.size(); ++i) {
      if (calls[i].op == "RegOpenKeyExW" &&
          calls[i].Text().rfind(L"RegOpenKeyExW(HKU, " + sid + L", ", 0) == 0) {
        ++opened;
      }
    }
    EXPECT_EQ(opened, 1u) << Narrow(sid);
  }
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());

  // The log follows the run: every user's Chrome line, then every user's Firefox lines, in the
  // ProfileList's order both times.
  const std::vector<std::wstring> lines = LogLines(machine.Bytes(kLogFile));
  const auto at = [&lines](const std::wstring& start, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].rfind(start, 0) == 0) return i;
    }
    return lines.size();
  };
  const std::size_t keys = at(L"all users: every user's Chrome key");
  const std::size_t files = at(L"all users: every user's Firefox profiles");
  ASSERT_LT(keys, files);
  ASSERT_LT(files, lines.size());
  std::size_t lastKey = 0;
  for (std::size_t i = keys; i < lines.size(); ++i) {
    if (lines[i].rfind(L"Chrome key HKU\\", 0) == 0) lastKey = i;
  }
  EXPECT_LT(lastKey, files);
  EXPECT_LT(files, at(L"AppData: "));
  std::vector<std::wstring> users[2];
  for (std::size_t i = keys; i < lines.size(); ++i) {
    if (lines[i].rfind(L"user S-", 0) == 0) users[i < files ? 0 : 1].push_back(lines[i]);
  }
  EXPECT_EQ(users[0].size(), 3u);
  EXPECT_EQ(users[0], users[1]);
}

// A fleet tool's time-out kills the run at the first file call of the every-user part (a user
// whose files take long, or never let go): every user's Chrome key has gone already, and no hive
// stays loaded.
TEST_F(EveryUserOrderTest, AKillDuringTheFilesLeavesNoUsersKey) {
  FakeMachine probe(machine);
  {
    utilities::system::testing::ResetCaches();
    const os::ScopedMachine scope(probe.Doors());
    RunProgram({L"/ALLUSERS"});
  }
  utilities::system::testing::ResetCaches();
  const std::size_t firstFile = FirstFileCall(probe.Calls());
  ASSERT_LT(firstFile, probe.Calls().size());
  machine.KillAtCall(firstFile);
  Run({L"/ALLUSERS"});
  machine.EndProcess();
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(machine.HiveHasKey(kCarolHive, kChromeKeyInHive));
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
  // Their files: not reached.
  EXPECT_TRUE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_TRUE(machine.HasPath(Extension(kCarolRelative)));
}

// An unexpected error in one user's key visit stops that visit only: the other users' keys go,
// and every user's files are still visited, his own with AppData unknown.
TEST_F(EveryUserOrderTest, AnErrorInOneUsersKeyVisitLeavesOnlyWhatItHadNotReached) {
  machine.ThrowAtOp("RegOpenKeyExW", L"HKU, " + kBobSid + L", ");
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = utilities::text::ToWide(machine.Bytes(kLogFile));
  EXPECT_THAT(log, HasSubstr(L"user " + kBobSid + L": stopped by an unexpected error"));
  EXPECT_THAT(log,
              HasSubstr(L"Firefox profiles: left unvisited, the user's registry was not read"));
  EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(machine.HiveHasKey(kCarolHive, kChromeKeyInHive));
  EXPECT_FALSE(machine.HasPath(Extension(kCarolRelative)));
  EXPECT_TRUE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
}

}  // namespace
}  // namespace kelvo::testing
