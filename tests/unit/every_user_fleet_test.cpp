// "/ALLUSERS" as fleet tools run it: killed at any moment, two at once, a hive left loaded by a
// killed run, users who sign out during the visit, and profiles whose data points elsewhere.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/all_users.h"
#include "driver/driver.h"
#include "fake/machine_test.h"
#include "fake/read_only_calls.h"
#include "unit/all_users_machine.h"
#include "utilities/filesystem/below_root.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::wstring kMutex = L"Global\\lornavesk_cleanup_allusers";
const std::wstring kCarolName = L"lornavesk_cleanup_" + kCarolSid;

std::string Narrow(const std::wstring& text) { return utilities::text::ToNarrow(text); }

// Runs the program on `m` (not the fixture's machine) with `arguments`.
int RunOn(FakeMachine& m, std::vector<const wchar_t*> arguments) {
  utilities::system::testing::ResetCaches();
  const os::ScopedMachine scope(m.Doors());
  arguments.insert(arguments.begin(), L"lornavesk_cleanup.exe");
  return driver::Main(static_cast<int>(arguments.size()), arguments.data());
}

// Every person's targets are gone, no hive is loaded and nobody holds the mutex.
void ExpectEveryUserClean(const FakeMachine& m) {
  for (const std::wstring& gone :
       {Extension(kBobFirst), Extension(kBobSecond), Extension(kCarolRelative),
        Extension(kCarolAbsolute), kExtensionFolder}) {
    EXPECT_FALSE(m.HasPath(gone)) << Narrow(gone);
  }
  EXPECT_FALSE(m.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(m.HasRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(m.HiveHasKey(kCarolHive, kChromeKeyInHive));
  EXPECT_TRUE(m.HiveHasKey(kCarolHive, L"Software\\Google\\Chrome\\Extensions\\otherid"));
  EXPECT_THAT(m.LoadedHives(), IsEmpty());
  EXPECT_EQ(m.MutexOwner(kMutex), 0u);
}

std::size_t CountTexts(const FakeMachine& m, const std::string& op, const std::wstring& text) {
  const std::vector<std::wstring> texts = m.CallTexts({op});
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

std::size_t IndexOf(const std::vector<Call>& calls, const std::string& op) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == op) return i;
  }
  return calls.size();
}

// --- Killed at any call ----------------------------------------------------------------------

class KillTest : public AllUsersTest, public ::testing::WithParamInterface<bool> {};

// The process ends at each call of the every-user part in turn (a fleet tool's time-out); what
// it held open closes, the mutex it held is abandoned, a hive it loaded stays loaded. The next
// run puts everything right: no hive is left loaded, and every user is clean.
TEST_P(KillTest, AKillAtAnyCallIsPutRightByTheNextRun) {
  const bool check = GetParam();
  const std::vector<const wchar_t*> killed =
      check ? std::vector<const wchar_t*>{L"/CHECK", L"/ALLUSERS"}
            : std::vector<const wchar_t*>{L"/ALLUSERS"};
  RunOn(machine, killed);
  const std::vector<Call> full = machine.Calls();
  const std::size_t first = IndexOf(full, "CreateMutexExW");
  ASSERT_LT(first, full.size());
  std::size_t hiveLeft = 0;
  std::size_t mutexAbandoned = 0;
  for (std::size_t i = first; i < full.size(); ++i) {
    SCOPED_TRACE("killed at call " + std::to_string(i) + ": " + Narrow(full[i].Text()));
    FakeMachine m;
    InstallUsers(m);
    m.KillAtCall(i);
    m.SetCallLimit(full.size() * 4);
    RunOn(m, killed);
    m.EndProcess();
    hiveLeft += m.LoadedHives().empty() ? 0 : 1;
    mutexAbandoned += m.MutexAbandoned(kMutex) ? 1 : 0;
    EXPECT_EQ(RunOn(m, {L"/ALLUSERS"}), 0);
    ExpectEveryUserClean(m);
    EXPECT_EQ(m.OpenRegistryKeys(), 0u);
    EXPECT_EQ(m.OpenKernelHandles(), 0u);
    EXPECT_FALSE(m.MutexAbandoned(kMutex));
  }
  // The sweep reached the moments that matter: a hive loaded, the mutex held.
  EXPECT_GT(hiveLeft, 0u);
  EXPECT_GT(mutexAbandoned, 0u);
  std::cout << (check ? "check" : "run") << " killed at " << full.size() - first
            << " calls: a hive left loaded " << hiveLeft << " times\n";
}

INSTANTIATE_TEST_SUITE_P(RunAndCheck, KillTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "check" : "run");
                         });

// --- A hive that a killed run left loaded ----------------------------------------------------

TEST_F(AllUsersTest, AHiveLeftUnderOurNameIsUnloadedAndThatUserCleaned) {
  machine.LoadHive(kCarolHive, kCarolName);
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  ExpectEveryUserClean(machine);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"hive: unloaded a leftover of an earlier run, HKU\\" + kCarolName));
  EXPECT_THAT(log, HasSubstr(L"hive: loaded " + kCarolHive + L" as HKU\\" + kCarolName));
  EXPECT_THAT(log, HasSubstr(L"summary: every target is gone"));
}

TEST_F(AllUsersTest, ACheckUnloadsAHiveLeftUnderOurNameAndLooks) {
  machine.LoadHive(kCarolHive, kCarolName);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 1);
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid + L": Chrome key HKU\\" + kCarolName +
                                   L"\\" + kChromeKeyInHive + L": present"));
}

// Windows refuses to unload a hive while another program has a key of it open: the unload is
// tried again, 200 ms apart, five times in all.
TEST_F(AllUsersTest, AnUnloadRefusedAFewTimesIsTriedAgain) {
  const auto prepare = [](FakeMachine& m, std::optional<std::size_t> release) {
    InstallUsers(m);
    m.LoadHive(kCarolHive, kCarolName);
    m.HoldRegistryKey(L"HKU\\" + kCarolName + L"\\Software", release);
  };
  FakeMachine probe;
  prepare(probe, std::nullopt);
  RunOn(probe, {L"/ALLUSERS"});
  std::vector<std::size_t> unloads;
  for (std::size_t i = 0; i < probe.Calls().size(); ++i) {
    if (probe.Calls()[i].op == "RegUnLoadKeyW") unloads.push_back(i);
  }
  ASSERT_EQ(unloads.size(), 5u);  // never let go: five tries, then the user is left

  FakeMachine m;
  prepare(m, unloads[2] + 1);  // lets go as the third try begins
  EXPECT_EQ(RunOn(m, {L"/ALLUSERS"}), 0);
  ExpectEveryUserClean(m);
  EXPECT_EQ(m.CountCalls("RegUnLoadKeyW"), 4u);  // three for the leftover, one for her own
  EXPECT_EQ(CountTexts(m, "Sleep", L"Sleep(200)"), 2u);
}

// A leftover that stays loaded: held by another program, or (as Wine leaves after a failed
// load) a plain key under the name, which is no hive to unload.
struct StuckCase {
  const char* name;
  std::function<void(FakeMachine&)> prepare;
  const char* error;
  // How often the leftover's unload is tried: again, 200 ms apart, only while a refusal can
  // pass (a key held open); once for any other error.
  std::size_t tries;
};

class StuckLeftoverTest : public AllUsersTest, public ::testing::WithParamInterface<StuckCase> {
 protected:
  StuckLeftoverTest() { GetParam().prepare(machine); }
};

TEST_P(StuckLeftoverTest, TheRunCountsThatUsersKeyLeft) {
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  const std::wstring error = utilities::text::ToWide(GetParam().error);
  EXPECT_THAT(log, HasSubstr(L"hive: a leftover of an earlier run stays loaded, HKU\\" +
                             kCarolName + L", " + error));
  EXPECT_THAT(log, HasSubstr(L"hive: not loaded, a leftover of an earlier run holds it"));
  EXPECT_THAT(log, HasSubstr(L"Chrome key: left, the user's hive could not be loaded"));
  EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  EXPECT_EQ(machine.CountCalls("RegUnLoadKeyW"), GetParam().tries);
  EXPECT_EQ(CountTexts(machine, "Sleep", L"Sleep(200)"), GetParam().tries - 1);
  for (const Call& call : machine.Calls()) {
    EXPECT_FALSE(call.op == "RegLoadKeyW" && call.args.at(1) == kCarolName);
  }
  // The others are cleaned all the same.
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
}

TEST_P(StuckLeftoverTest, TheCheckSaysUnknown) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid + L": Chrome key HKU\\" + kCarolSid +
                                   L"\\" + kChromeKeyInHive + L": unknown, " +
                                   utilities::text::ToWide(GetParam().error)));
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, StuckLeftoverTest,
    ::testing::Values(StuckCase{"held_by_another_program",
                                [](FakeMachine& m) {
                                  m.LoadHive(kCarolHive, kCarolName);
                                  m.HoldRegistryKey(L"HKU\\" + kCarolName + L"\\Software");
                                },
                                "error 5", 5},
                      StuckCase{"a_plain_key_as_wine_leaves",
                                [](FakeMachine& m) { m.AddRegistryKey(L"HKU\\" + kCarolName); },
                                "error 87", 1},
                      StuckCase{"no_privilege_to_unload",
                                [](FakeMachine& m) {
                                  m.LoadHive(kCarolHive, kCarolName);
                                  m.FailOp("EnablePrivilege");
                                },
                                "error 1314", 1}),
    CaseName());

// --- One every-user part at a time -----------------------------------------------------------

const std::wstring kMutexCall =
    L"CreateMutexExW(D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA), " + kMutex + L", 0x100001)";

// Each way that the every-user mutex can go, and the one line that the log then holds.
struct MutexCase {
  const char* name;
  std::function<void(FakeMachine&)> prepare;
  const char* error;  // nullptr: the mutex is had
  const char* logged;
};

class MutexTest : public AllUsersTest, public ::testing::WithParamInterface<MutexCase> {
 protected:
  MutexTest() { GetParam().prepare(machine); }
};

TEST_P(MutexTest, TheRunWaitsBoundedlyAndCountsWhatItDidNotDo) {
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  const std::wstring logged = utilities::text::ToWide(GetParam().logged);
  EXPECT_THAT(log, HasSubstr(logged));
  // Made or opened with the fixed descriptor, asking for what waiting and releasing need only.
  EXPECT_THAT(machine.CallTexts({"CreateMutexExW"}), ::testing::ElementsAre(kMutexCall));
  // Only a wait that timed out says that another run held it.
  if (logged.find(L"another run held") == std::wstring::npos) {
    EXPECT_THAT(log, Not(HasSubstr(L"another run held")));
  }
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));  // the account's own run is done first
  if (GetParam().error == nullptr) {
    ExpectEveryUserClean(machine);
    EXPECT_THAT(log, HasSubstr(L"summary: every target is gone"));
    return;
  }
  EXPECT_THAT(log, HasSubstr(L"all users: left, every user's targets (" + kMutex +
                             L") not looked at, " + utilities::text::ToWide(GetParam().error)));
  EXPECT_THAT(log, HasSubstr(L"summary: 1 of "));
  EXPECT_EQ(machine.CountCalls("RegLoadKeyW") + machine.CountCalls("RegEnumKeyExW"), 0u);
  EXPECT_TRUE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

TEST_P(MutexTest, TheCheckSaysUnknownWhenItCouldNotLook) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  GetParam().prepare(machine);
  const int exit = Run({L"/CHECK", L"/ALLUSERS"});
  if (GetParam().error == nullptr) {
    EXPECT_EQ(exit, 0);
    return;
  }
  EXPECT_EQ(exit, 2);
  EXPECT_THAT(Console(), HasSubstr(L"every user's targets " + kMutex + L": unknown, " +
                                   utilities::text::ToWide(GetParam().error)));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, MutexTest,
    ::testing::Values(
        MutexCase{"held_past_the_bound",
                  [](FakeMachine& m) { m.HoldMutexElsewhere(kMutex, OtherHolder::kKeeps); },
                  "error 1460",
                  "all users: another run held the mutex Global\\lornavesk_cleanup_allusers "
                  "for 120 s, error 1460"},
        MutexCase{"released_while_waited",
                  [](FakeMachine& m) { m.HoldMutexElsewhere(kMutex, OtherHolder::kReleases); },
                  nullptr, "all users: the mutex had after waiting 60000 ms"},
        MutexCase{"abandoned_by_a_killed_run",
                  [](FakeMachine& m) { m.HoldMutexElsewhere(kMutex, OtherHolder::kDies); }, nullptr,
                  "all users: the mutex Global\\lornavesk_cleanup_allusers taken over from a run "
                  "that ended holding it"},
        MutexCase{"made_first_by_an_account_that_refuses_us",
                  [](FakeMachine& m) { m.SquatMutexName(kMutex, Squatter::kMutexRefusingUs); },
                  "error 5",
                  "all users: the mutex Global\\lornavesk_cleanup_allusers refused: an account "
                  "made it first and does not let this one wait on it, error 5"},
        MutexCase{"the_name_is_another_kind_of_object",
                  [](FakeMachine& m) { m.SquatMutexName(kMutex, Squatter::kOtherKind); }, "error 6",
                  "all users: the name Global\\lornavesk_cleanup_allusers is taken by another "
                  "kind of object, not a mutex, error 6"},
        MutexCase{"the_wait_failed",
                  [](FakeMachine& m) { m.FailOp("WaitForSingleObject", L", 120000)"); }, "error 5",
                  "all users: the wait for the mutex Global\\lornavesk_cleanup_allusers failed, "
                  "error 5"}),
    CaseName());

// The mutex that a run makes carries the fixed descriptor (only SYSTEM and Administrators may
// wait on it and release it), and is let go at the end of the every-user part.
TEST_F(AllUsersTest, TheMutexIsMadeWithItsDescriptorAndLetGo) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  EXPECT_EQ(machine.MutexDescriptor(kMutex), L"D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA)");
  EXPECT_EQ(machine.MutexOwner(kMutex), 0u);
  EXPECT_EQ(machine.CountCalls("ReleaseMutex"), 1u);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

// Two runs at once: the second starts while the first holds the mutex with a hive loaded. It
// waits its bound, leaves every user to the first, and both end with 0.
class TwoAtOnceTest : public AllUsersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoAtOnceTest, TheSecondLeavesEveryUserToTheFirst) {
  const bool check = GetParam();
  int second = -1;
  machine.SetAdversary(
      [&second, check, started = false](FakeMachine& m, std::size_t, const Call& call) mutable {
        if (started || call.op != "RegLoadKeyW") return;
        started = true;
        m.SetProcessId(5000);
        const wchar_t* run[] = {L"lornavesk_cleanup.exe", L"/ALLUSERS"};
        const wchar_t* look[] = {L"lornavesk_cleanup.exe", L"/CHECK", L"/ALLUSERS"};
        second = check ? driver::Main(3, look) : driver::Main(2, run);
        m.SetProcessId(4242);
      });
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  EXPECT_EQ(second, check ? 2 : 0);
  ExpectEveryUserClean(machine);
  std::size_t mutexWaits = 0;
  for (const std::wstring& wait : machine.CallTexts({"WaitForSingleObject"})) {
    mutexWaits += wait.find(L", 120000)") != std::wstring::npos ? 1 : 0;
  }
  EXPECT_EQ(mutexWaits, 2u);
  if (check) {
    EXPECT_THAT(Console(), HasSubstr(L"every user's targets " + kMutex + L": unknown, error 1460"));
  }
}

INSTANTIATE_TEST_SUITE_P(RunAndCheck, TwoAtOnceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "check" : "run");
                         });

// --- RedirectionGuard ------------------------------------------------------------------------

struct GuardCase {
  const char* name;
  RedirectionGuard guard;
  bool called;  // SetProcessMitigationPolicy was there to call
  bool on;
  const char* logged;
};

class GuardTest : public AllUsersTest, public ::testing::WithParamInterface<GuardCase> {};

std::size_t IndexOfText(const std::vector<Call>& calls, const std::wstring& part) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Text().find(part) != std::wstring::npos) return i;
  }
  return calls.size();
}

// The every-user part turns RedirectionGuard on before it looks at the profile list or any
// user, in a run and in a check; where Windows lacks it or refuses it, the run goes on as before.
TEST_P(GuardTest, IsTurnedOnBeforeTheFirstUserWhereWindowsHasIt) {
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "check" : "run");
    FakeMachine m;
    InstallUsers(m);
    m.SetRedirectionGuard(GetParam().guard);
    if (check) {
      EXPECT_EQ(RunOn(m, {L"/ALLUSERS"}), 0);
      m.EndProcess();  // the check is a process of its own
    }
    const std::size_t before = m.Calls().size();
    const int exit = check ? RunOn(m, {L"/CHECK", L"/ALLUSERS", L"/LOG=C:\\log.txt"})
                           : RunOn(m, {L"/ALLUSERS", L"/LOG=C:\\log.txt"});
    EXPECT_EQ(exit, 0);
    const std::vector<Call> calls(m.Calls().begin() + static_cast<std::ptrdiff_t>(before),
                                  m.Calls().end());
    const std::size_t lookUp =
        IndexOfText(calls, L"GetProcAddress(0x7ff10000, SetProcessMitigationPolicy)");
    const std::size_t set = IndexOfText(calls, L"SetProcessMitigationPolicy(");
    ASSERT_LT(lookUp, calls.size());
    EXPECT_LT(lookUp, IndexOfText(calls, L"ProfileList"));
    EXPECT_LT(lookUp, IndexOfText(calls, kBobSid));
    if (GetParam().called) {
      EXPECT_EQ(calls.at(set).Text(), L"SetProcessMitigationPolicy(0x7ff10300, 16, 0x1)");
      EXPECT_LT(set, IndexOfText(calls, L"ProfileList"));
    } else {
      EXPECT_EQ(set, calls.size());
    }
    EXPECT_EQ(m.RedirectionTrustEnforced(), GetParam().on);
    const std::string bytes = m.Bytes(L"C:\\log.txt");
    EXPECT_THAT(utilities::text::ToWide(bytes),
                HasSubstr(utilities::text::ToWide(GetParam().logged)));
    if (!check) ExpectEveryUserClean(m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GuardTest,
    ::testing::Values(
        GuardCase{"windows_11", RedirectionGuard::kOffered, true, true,
                  "RedirectionGuard: on, junctions and links that non-administrators made are "
                  "not followed"},
        GuardCase{"windows_7_without_the_entry", RedirectionGuard::kNoEntry, false, false,
                  "RedirectionGuard: not offered (kernel32 has no SetProcessMitigationPolicy), "
                  "nothing changed"},
        GuardCase{"windows_10_before_22h2_refuses_it", RedirectionGuard::kUnknownPolicy, true,
                  false, "RedirectionGuard: refused, nothing changed, error 87"}),
    CaseName());

// A run or check without "/ALLUSERS" neither looks the call up nor makes it.
TEST_F(AllUsersTest, RedirectionGuardIsLeftAloneWithoutAllUsers) {
  EXPECT_EQ(Run({L"/LOG=C:\\log.txt"}), 0);
  EXPECT_EQ(Run({L"/CHECK"}), 0);
  for (const Call& call : machine.Calls()) {
    EXPECT_THAT(call.Text(), Not(HasSubstr(L"SetProcessMitigationPolicy")));
  }
  EXPECT_FALSE(machine.RedirectionTrustEnforced());
  EXPECT_THAT(Log(), Not(HasSubstr(L"RedirectionGuard")));
}

// --- A user who signs out during the visit ---------------------------------------------------

// Windows unloads Bob's hive when he signs out: after the root was opened, before his key is
// deleted (or looked at): at the call `op` (whose second argument is `name`, when given) after
// his hive's root was opened. The handle then answers ERROR_KEY_DELETED: left, never "not there".
void SignBobOutAt(FakeMachine& m, const std::string& op, const std::wstring& name = L"") {
  m.SetAdversary(
      [op, name, opened = false](FakeMachine& machine, std::size_t, const Call& call) mutable {
        if (call.op == "RegOpenKeyExW" && call.args.at(0) == L"HKU" && call.args.at(1) == kBobSid) {
          opened = true;
        } else if (opened && call.op == op && (name.empty() || call.args.at(1) == name)) {
          opened = false;
          machine.RemoveRegistryKey(L"HKU\\" + kBobSid);
        }
      });
}

TEST_F(AllUsersTest, AUserWhoSignsOutMeanwhileHasTheKeyCountedLeft) {
  SignBobOutAt(machine, "NtDeleteKey");
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"Chrome key HKU\\" + kBobSid + L"\\" + kChromeKeyInHive +
                             L": left, the hive was unloaded meanwhile (the user signed out), "
                             L"error 1018"));
  EXPECT_THAT(log, Not(HasSubstr(kChromeKeyInHive + L": not there")));
  EXPECT_THAT(log, HasSubstr(L"summary: 1 of "));
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));  // his files are still his to clean
}

TEST_F(AllUsersTest, AUserWhoSignsOutMeanwhileIsUnknownToTheCheck) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  SignBobOutAt(machine, "RegOpenKeyExW", L"Software");
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"user " + kBobSid + L": Chrome key HKU\\" + kBobSid + L"\\" +
                                   kChromeKeyInHive + L": unknown, error 1018"));
}

// --- Another user's data points elsewhere ----------------------------------------------------

struct PathCase {
  const char* name;
  std::wstring value;
  const char* why;
};

const char kNotLocal[] = "not a local drive path";
const char kVariable[] = "it names a variable of another account than the user's";

// Forms that name another machine, a device or an object, or no fixed place. Each holds "evil",
// which no call may then name.
std::vector<PathCase> NotLocalPaths() {
  return {
      {"unc", L"\\\\evil\\share\\x", kNotLocal},
      {"unc_webdav", L"\\\\evil@80\\dav\\x", kNotLocal},
      {"unc_slashes", L"//evil/share/x", kNotLocal},
      {"unc_mixed", L"\\/evil/share/x", kNotLocal},
      {"unc_mixed_other_way", L"/\\evil\\share\\x", kNotLocal},
      {"extended_unc", L"\\\\?\\UNC\\evil\\share\\x", kNotLocal},
      {"pipe", L"\\\\.\\pipe\\evil", kNotLocal},
      {"device_drive", L"\\\\.\\C:\\evil", kNotLocal},
      {"globalroot", L"\\\\?\\GLOBALROOT\\Device\\Mup\\evil\\share", kNotLocal},
      {"object_manager", L"\\??\\UNC\\evil\\share", kNotLocal},
      {"extended_drive_relative", L"\\\\?\\C:evil", kNotLocal},
      {"drive_relative", L"C:evil\\x", kNotLocal},
      {"rooted", L"\\evil\\x", kNotLocal},
      {"relative", L"evil\\x", kNotLocal},
      {"not_a_letter", L"1:\\evil", kNotLocal},
  };
}

class AppDataPathTest : public AllUsersTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  AppDataPathTest() {
    machine.AddHive(kCarolHive, {{kShellFolders, {{L"AppData", GetParam().value}}},
                                 {kChromeKeyInHive, {{L"path", L"x.crx"}}},
                                 {L"Software\\Google\\Chrome\\Extensions\\otherid", {}}});
  }
};

TEST_P(AppDataPathTest, IsNotFollowedAndCountsAsLeft) {
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  for (const Call& call : machine.Calls()) {
    EXPECT_THAT(call.Text(), Not(HasSubstr(L"evil"))) << "never looked at";
  }
  const std::wstring log = Log();
  const std::wstring why = utilities::text::ToWide(GetParam().why);
  // Lines name it with her %USERPROFILE% put in.
  std::wstring shown = GetParam().value;
  if (shown.rfind(L"%USERPROFILE%", 0) == 0) shown = kCarol + shown.substr(13);
  EXPECT_THAT(log, HasSubstr(L"AppData: " + shown + L" not looked at, " + why));
  EXPECT_THAT(log, HasSubstr(L"Firefox profiles: left unvisited, AppData " + why));
  EXPECT_THAT(log, HasSubstr(L"summary: 1 of "));
  EXPECT_FALSE(machine.HiveHasKey(kCarolHive, kChromeKeyInHive));  // her key is hers all the same

  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid + L": AppData folder " + shown +
                                   L": unknown, " + why));
}

std::vector<PathCase> AppDataCases() {
  std::vector<PathCase> cases = NotLocalPaths();
  // Variables other than %USERPROFILE% are the running account's, not the user's.
  cases.push_back({"username", L"C:\\Users\\%USERNAME%\\evil", kVariable});
  cases.push_back({"username_first", L"%USERNAME%\\evil", kVariable});
  cases.push_back({"homepath", L"%HOMEDRIVE%%HOMEPATH%\\evil", kVariable});
  cases.push_back({"appdata_after_userprofile", L"%USERPROFILE%\\%APPDATA%\\evil", kVariable});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Forms, AppDataPathTest, ::testing::ValuesIn(AppDataCases()), CaseName());

TEST_F(AllUsersTest, UserNameInAppDataIsNotExpandedWithTheRunningAccountsValue) {
  machine.SetEnvironment(L"UserName", L"alice");
  machine.AddHive(kCarolHive, {{kShellFolders, {{L"AppData", L"C:\\Users\\%USERNAME%\\AppData"}}}});
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  for (const std::wstring& call : machine.CallTexts({"ExpandEnvironmentStringsW"})) {
    EXPECT_THAT(call, Not(HasSubstr(L"USERNAME")));
  }
  EXPECT_TRUE(machine.HiveHasKey(kCarolHive, kShellFolders));
}

// A profile's Path with IsRelative=0, in Carol's profiles.ini.
class ProfilePathTest : public AllUsersTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  ProfilePathTest() {
    machine.RemovePath(kCarolFirefox + L"\\profiles.ini");
    machine.AddFile(kCarolFirefox + L"\\profiles.ini",
                    L"[Profile0]\r\nIsRelative=1\r\nPath=Profiles/cccc1111.default\r\n"
                    L"[Profile1]\r\nIsRelative=0\r\nPath=" +
                        GetParam().value + L"\r\n");
  }
};

TEST_P(ProfilePathTest, IsNotFollowedAndCountsAsLeft) {
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  for (const Call& call : machine.Calls()) {
    EXPECT_THAT(call.Text(), Not(HasSubstr(L"evil"))) << "never looked at";
  }
  const std::wstring folder = GetParam().value + L"\\extensions\\" + kExtensionId;
  EXPECT_THAT(Log(),
              HasSubstr(L"extension folder: left, " + folder + L" is not a local drive path"));
  EXPECT_THAT(Log(), HasSubstr(L"summary: 1 of "));
  EXPECT_FALSE(machine.HasPath(Extension(kCarolRelative)));  // her other profile is cleaned

  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid + L": Firefox extension folder " + folder +
                                   L": unknown, not a local drive path"));
}

INSTANTIATE_TEST_SUITE_P(Forms, ProfilePathTest, ::testing::ValuesIn(NotLocalPaths()), CaseName());

// The plain local forms are followed: "X:/" and "\\?\X:\".
TEST_F(AllUsersTest, LocalDrivePathsInEveryFormAreFollowed) {
  machine.AddHive(kCarolHive, {{kShellFolders, {{L"AppData", L"C:/Users/carol/Roaming2"}}}});
  machine.RemovePath(kCarolFirefox + L"\\profiles.ini");
  machine.AddFile(kCarolFirefox + L"\\profiles.ini",
                  L"[Profile0]\r\nIsRelative=1\r\nPath=Profiles/cccc1111.default\r\n"
                  L"[Profile1]\r\nIsRelative=0\r\nPath=\\\\?\\" +
                      kCarolAbsolute + L"\r\n");
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  EXPECT_FALSE(machine.HasPath(Extension(kCarolRelative)));
  EXPECT_FALSE(machine.HasPath(Extension(kCarolAbsolute)));
  EXPECT_THAT(Log(), HasSubstr(L"summary: every target is gone"));
  for (const wchar_t* path : {L"C:\\x", L"c:/x", L"\\\\?\\D:\\x", L"Z:\\"}) {
    EXPECT_TRUE(utilities::filesystem::IsLocalDrivePath(path)) << Narrow(path);
  }
  for (const PathCase& refused : NotLocalPaths()) {
    EXPECT_FALSE(utilities::filesystem::IsLocalDrivePath(refused.value)) << refused.name;
  }
}

// --- What the check cannot look at is never clean --------------------------------------------

TEST_F(AllUsersTest, AProfileListThatCannotBeOpenedIsUnknown) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  machine.FailOp("RegOpenKeyExW", L"ProfileList");
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(),
              HasSubstr(L"profile list " + kProfileList.substr(0, kProfileList.size() - 1) +
                        L": unknown, error 5"));
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  EXPECT_THAT(Log(), HasSubstr(L"all users: left, profile list (HKLM\\"));
  EXPECT_THAT(Log(), HasSubstr(L"summary: 1 of "));
}

TEST_F(AllUsersTest, AProfileListThatEndsEarlyIsUnknown) {
  EXPECT_EQ(RunOn(machine, {L"/ALLUSERS"}), 0);
  FakeMachine probe(machine);
  RunOn(probe, {L"/CHECK", L"/ALLUSERS"});
  std::size_t second = 0;
  bool listOpened = false;
  for (std::size_t i = machine.Calls().size(); i < probe.Calls().size(); ++i) {
    const Call& call = probe.Calls()[i];
    if (call.op == "RegOpenKeyExW" && call.args.at(1).find(L"ProfileList") != std::wstring::npos) {
      listOpened = true;
    } else if (listOpened && call.op == "RegEnumKeyExW" && call.args.at(1) == L"2") {
      second = i;
      break;
    }
  }
  ASSERT_GT(second, 0u);
  machine.FailCallNumber(second);
  EXPECT_EQ(RunOn(machine, {L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L": unknown, error 5"));
  // The users listed before it are looked at all the same.
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid + L": Chrome key"));
}

// The account's own profiles.ini that is there but cannot be read, and gives the profile
// functions no Path either: its extension folder is not known.
TEST_F(AllUsersTest, AnUnreadableOwnProfileListIsUnknownNotAbsent) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  machine.FailOp("CreateFileW", L"profiles.ini");
  machine.FailOp("GetPrivateProfileStringW");
  EXPECT_EQ(Run({L"/CHECK"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"Firefox extension folder (Profile0 of profiles.ini): "
                                   L"unknown, profiles.ini could not be read"));
  EXPECT_EQ(Run({L"/LOG=C:\\log.txt"}), 0);
  EXPECT_THAT(Log(), HasSubstr(L"extension folder: left, profiles.ini is there but could not be "
                               L"read"));
  EXPECT_THAT(Log(), HasSubstr(L"summary: 1 of "));
}

TEST_F(AllUsersTest, AMissingOwnProfileListStaysAbsent) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  machine.RemovePath(kProfilesIni);
  EXPECT_EQ(Run({L"/CHECK"}), 0);
  EXPECT_THAT(Console(), HasSubstr(L"Firefox\\\\\\extensions\\" + kExtensionId + L": absent"));
}

// --- The privileges ---------------------------------------------------------------------------

// SeRestorePrivilege and SeBackupPrivilege are enabled for the loads and unloads only: no other
// call (no file walk, no registry read) is made while either is enabled.
TEST_F(AllUsersTest, ThePrivilegesAreOffDuringEveryOtherCall) {
  machine.LoadHive(kCarolHive, L"lornavesk_cleanup_S-1-5-21-9-9-9-9");  // a leftover too
  std::vector<std::wstring> withPrivileges;
  std::size_t fileCalls = 0;
  machine.SetAdversary([&](FakeMachine& m, std::size_t, const Call& call) {
    static const std::set<std::string> kHive = {"RegLoadKeyW", "RegUnLoadKeyW", "EnablePrivilege",
                                                "DisablePrivilege"};
    if (call.op == "CreateFileW" || call.op == "NtOpenFile" || call.op == "exists") ++fileCalls;
    if (kHive.count(call.op) == 0 && !m.EnabledPrivileges().empty()) {
      withPrivileges.push_back(call.Text());
    }
  });
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 0);
  EXPECT_THAT(withPrivileges, IsEmpty());
  EXPECT_GT(fileCalls, 20u);
  EXPECT_GE(machine.CountCalls("RegLoadKeyW"), 2u);
  EXPECT_EQ(machine.CountCalls("EnablePrivilege"), machine.CountCalls("DisablePrivilege"));
  EXPECT_TRUE(machine.EnabledPrivileges().empty());
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
}

}  // namespace
}  // namespace kelvo::testing
