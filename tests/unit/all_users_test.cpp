// "/ALLUSERS": every person's Firefox profiles and Chrome key, against a machine with users who
// are logged on, users who are not, a service account and hostile profile lists.
#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fake/machine_test.h"
#include "fake/read_only_calls.h"
#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(AllUsersTest, CleansEveryPersonsFirefoxProfilesAndChromeKey) {
  const Snapshot before = machine.TakeSnapshot();
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  for (const std::wstring& gone : {kBobFirst, kBobSecond, kCarolRelative, kCarolAbsolute}) {
    EXPECT_FALSE(machine.HasPath(Extension(gone))) << utilities::text::ToNarrow(gone);
  }
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  // Carol's hive went back to its file without the key, and is loaded no more.
  EXPECT_FALSE(machine.HiveHasKey(kCarolHive, kChromeKeyInHive));
  EXPECT_TRUE(machine.HiveHasKey(kCarolHive, L"Software\\Google\\Chrome\\Extensions\\otherid"));
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
  // Nothing else changed: not the service account's profile, not what a profile list named
  // outside the profiles, not the other extensions.
  for (const std::wstring& changed : Differences(before, machine.TakeSnapshot())) {
    if (changed == kLogFile) continue;
    EXPECT_TRUE(IsAllUsersTarget(changed)) << utilities::text::ToNarrow(changed);
  }
  EXPECT_TRUE(machine.HasPath(Extension(kServiceProfile)));
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);

  const std::wstring log = Log();
  for (const std::wstring& line : {
           L"user " + kBobSid + L": " + kBob,
           L"user " + kCarolSid + L": " + kCarol,
           L"hive: logged on, HKU\\" + kBobSid,
           L"hive: loaded " + kCarolHive + L" as " + kCarolLoaded,
           L"hive: unloaded " + kCarolLoaded,
           L"AppData: " + kCarol + L"\\Roaming2 (the user's User Shell Folders)",
           L"AppData: " + kBob + L"\\AppData\\Roaming (the usual place)",
           L"Firefox profile [Profile1]: Path \"" + kCarolAbsolute + L"\"",
           std::wstring(L"Firefox profile [Profile0]: Path \"Profiles/162hlkib.J\u00fcrgen\""),
           L"Chrome key HKU\\" + kBobSid + L"\\" + kChromeKeyInHive + L": deleted",
           L"Chrome key " + kCarolLoaded + L"\\" + kChromeKeyInHive + L": deleted",
           std::wstring(L"summary: every target is gone"),
       }) {
    EXPECT_THAT(log, HasSubstr(line)) << utilities::text::ToNarrow(line);
  }
  EXPECT_THAT(log, ::testing::Not(HasSubstr(L"S-1-5-18")));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(L".bak")));
}

// "/CHECK /ALLUSERS" looks at what the run with "/ALLUSERS" would remove, each line naming its
// user, and changes nothing: Carol's hive is mounted for the look and unmounted again.
TEST_F(AllUsersTest, CheckLooksAtEveryUsersTargetsAndChangesNothing) {
  const Snapshot before = machine.TakeSnapshot();
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 1);
  EXPECT_THAT(CallsThatMayChange(machine), IsEmpty());
  EXPECT_EQ(machine.TakeSnapshot(), before);
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
  const std::wstring console = utilities::text::ToWide(machine.Console());
  for (const std::wstring& line : {
           L"user " + kBobSid + L": Chrome key HKU\\" + kBobSid + L"\\" + kChromeKeyInHive +
               L": present",
           L"user " + kCarolSid + L": Chrome key " + kCarolLoaded + L"\\" + kChromeKeyInHive +
               L": present",
           L"user " + kCarolSid + L": Firefox extension folder " + Extension(kCarolAbsolute) +
               L": present",
       }) {
    EXPECT_THAT(console, HasSubstr(line)) << utilities::text::ToNarrow(line);
  }
  EXPECT_THAT(console, ::testing::Not(HasSubstr(L"S-1-5-18")));
}

// A check of the same kind after a run with "/ALLUSERS" finds no toolbar target left; one whose
// hive cannot be loaded cannot say so.
TEST_F(AllUsersTest, CheckAfterAnAllUsersRunFindsNothingLeft) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 0);
  machine.Lock(kCarolHive);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(
      utilities::text::ToWide(machine.Console()),
      HasSubstr(L"user " + kCarolSid + L": Chrome key HKU\\" + kCarolSid +
                L"\\Software\\Google\\Chrome\\Extensions\\" + kChromeId + L": unknown, error 32"));
}

TEST_F(AllUsersTest, WithoutTheSwitchTheRunMakesTheCallsItAlwaysMakes) {
  EXPECT_EQ(Run({}), 0);
  const std::vector<std::wstring> plain = machine.CallTexts();

  FakeMachine other;
  InstallUsers(other);
  utilities::system::testing::ResetCaches();
  {
    const os::ScopedMachine scope(other.Doors());
    const wchar_t* arguments[] = {L"lornavesk_cleanup.exe", L"/allusers"};
    EXPECT_EQ(driver::Main(2, arguments), 0);
  }
  // The run with the switch is the run without it, then the other users.
  const std::vector<std::wstring> all = other.CallTexts();
  ASSERT_GT(all.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), all.begin()));
  for (const std::wstring& call : plain) {
    EXPECT_THAT(call, ::testing::Not(HasSubstr(L"ProfileList")));
    EXPECT_THAT(call, ::testing::Not(HasSubstr(L"HKU")));
  }
  // Without it only the running account's own targets went.
  EXPECT_TRUE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_TRUE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  EXPECT_TRUE(machine.HiveHasKey(kCarolHive, kChromeKeyInHive));
  EXPECT_EQ(machine.CountCalls("EnablePrivilege"), 0u);
}

TEST_F(AllUsersTest, RunsWithoutTheProductFolder) {
  machine.RemovePath(kProductFolder);
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  EXPECT_EQ(machine.StartedCommandLines().size(), 0u);
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_FALSE(machine.HasPath(Extension(kCarolRelative)));
  // The running account's own profiles are among every user's.
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive));
}

// A hive that cannot be loaded is skipped: the user's Firefox profiles still go.
struct HiveCase {
  const char* name;
  std::function<void(FakeMachine&)> spoil;
  const char* logged;  // what the log says of the load
};

class HiveFailureTest : public AllUsersTest, public ::testing::WithParamInterface<HiveCase> {};

TEST_P(HiveFailureTest, AHiveThatCannotBeLoadedIsSkippedAndLogged) {
  GetParam().spoil(machine);
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
  EXPECT_EQ(machine.CountCalls("RegUnLoadKeyW"), 0u);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"hive: not loaded, " + kCarolHive + L", " +
                             utilities::text::ToWide(GetParam().logged)));
  EXPECT_THAT(log, HasSubstr(L"Chrome key: left, the user's hive could not be loaded"));
  // Without the hive her AppData is not known: her Firefox is left too, not looked for at the
  // usual place; Bob is cleaned.
  EXPECT_THAT(log, HasSubstr(L"summary: 2 of "));
  EXPECT_THAT(log, HasSubstr(L"AppData: not known, the user's hive could not be loaded, "));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(L"AppData: " + kCarol)));
  EXPECT_TRUE(machine.HasPath(Extension(kCarolRelative)));
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));
}

INSTANTIATE_TEST_SUITE_P(
    Hives, HiveFailureTest,
    ::testing::Values(
        HiveCase{"missing", [](FakeMachine& m) { m.RemovePath(kCarolHive); }, "error 2"},
        HiveCase{"in_use", [](FakeMachine& m) { m.Lock(kCarolHive); }, "error 32"},
        HiveCase{"damaged",
                 [](FakeMachine& m) {
                   m.RemovePath(kCarolHive);
                   m.AddFile(kCarolHive, L"not a hive");
                 },
                 "error 1009"},
        HiveCase{"refused", [](FakeMachine& m) { m.FailOp("RegLoadKeyW"); }, "error 5"}),
    CaseName());

TEST_F(AllUsersTest, WithoutRightsEachRefusalIsLoggedAndTheRestIsDone) {
  machine.SetAdministrator(false);
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"privilege SeRestorePrivilege: not enabled, error 1300"));
  EXPECT_THAT(log, HasSubstr(L"privilege SeBackupPrivilege: not enabled, error 1300"));
  EXPECT_THAT(log, HasSubstr(L"hive: not loaded, " + kCarolHive + L", error 1314"));
  EXPECT_THAT(machine.LoadedHives(), IsEmpty());
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
}

// Every call from the load to the unload fails in turn, and an exception is thrown at each (but
// the closing of a handle, which cannot throw): the hive never stays loaded.
TEST_F(AllUsersTest, TheHiveIsUnloadedOnEveryWayOut) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  const std::vector<Call> full = machine.Calls();
  const auto isLoad = [](const Call& c) { return c.op == "RegLoadKeyW"; };
  const auto isUnload = [](const Call& c) { return c.op == "RegUnLoadKeyW"; };
  const std::size_t load =
      static_cast<std::size_t>(std::find_if(full.begin(), full.end(), isLoad) - full.begin());
  const std::size_t unload =
      static_cast<std::size_t>(std::find_if(full.begin(), full.end(), isUnload) - full.begin());
  ASSERT_LT(load, unload);
  ASSERT_LT(unload, full.size());

  for (std::size_t i = load; i <= unload; ++i) {
    for (const bool throws : {false, true}) {
      if (throws && (full[i].op == "RegCloseKey" || full[i].op == "CloseHandle")) continue;
      SCOPED_TRACE(utilities::text::ToNarrow(full[i].Text()) + (throws ? " throws" : " fails"));
      utilities::system::testing::ResetCaches();
      FakeMachine m;
      InstallUsers(m);
      if (throws) {
        m.SetAdversary([i, done = false](FakeMachine&, std::size_t index, const Call&) mutable {
          if (index == i && !done) {
            done = true;
            throw std::runtime_error("injected");
          }
        });
      } else {
        m.FailCallNumber(i);
      }
      const os::ScopedMachine scope(m.Doors());
      const wchar_t* arguments[] = {L"lornavesk_cleanup.exe", L"/ALLUSERS"};
      EXPECT_EQ(driver::Main(2, arguments), 0);
      // A privilege not enabled for the unload makes Windows refuse it (1314), which no second
      // try mends: the hive stays loaded, as when the unload itself fails, for the next run.
      const bool unloadPrivilege =
          full[i].op == "EnablePrivilege" &&
          std::none_of(full.begin() + static_cast<long>(i),
                       full.begin() + static_cast<long>(unload),
                       [](const Call& c) { return c.op != "EnablePrivilege"; });
      if (i != load && i != unload && !unloadPrivilege) {
        EXPECT_THAT(m.LoadedHives(), IsEmpty());
        EXPECT_GE(m.CountCalls("RegUnLoadKeyW"), 1u);
      }
      EXPECT_EQ(m.OpenRegistryKeys(), 0u);
      EXPECT_EQ(m.OpenKernelHandles(), 0u);
      // The users after Carol are still visited.
      EXPECT_FALSE(m.HasPath(Extension(kBobFirst)));
    }
  }
}

// Every call that the other users add fails in turn: the run still ends with 0, closes what it
// opened, unloads what it loaded and changes nothing but the targets.
TEST_F(AllUsersTest, EveryFailingCallOfTheOtherUsersEndsCleanly) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  const std::vector<Call> full = machine.Calls();
  const std::size_t first = static_cast<std::size_t>(
      std::find_if(full.begin(), full.end(),
                   [](const Call& c) { return c.op == "EnablePrivilege"; }) -
      full.begin());
  ASSERT_LT(first, full.size());
  std::size_t injected = 0;
  for (std::size_t i = first; i < full.size(); ++i) {
    if (!FakeMachine::CanFail(full[i].op)) continue;
    ++injected;
    SCOPED_TRACE("call " + std::to_string(i) +
                 " fails: " + utilities::text::ToNarrow(full[i].Text()));
    utilities::system::testing::ResetCaches();
    FakeMachine m;
    InstallUsers(m);
    m.FailCallNumber(i);
    const Snapshot before = m.TakeSnapshot();
    {
      const os::ScopedMachine scope(m.Doors());
      const wchar_t* arguments[] = {L"lornavesk_cleanup.exe", L"/ALLUSERS"};
      EXPECT_EQ(driver::Main(2, arguments), 0);
    }
    // A privilege not enabled for an unload makes Windows refuse it (1314), which no second try
    // mends: the hive stays loaded, as when the unload itself fails, for the next run.
    std::size_t next = i;
    while (next < full.size() && full[next].op != "RegUnLoadKeyW" &&
           full[next].op != "RegLoadKeyW") {
      ++next;
    }
    const bool unloadFails =
        full[i].op == "RegUnLoadKeyW" ||
        (full[i].op == "EnablePrivilege" && next < full.size() && full[next].op == "RegUnLoadKeyW");
    if (!unloadFails) {
      EXPECT_THAT(m.LoadedHives(), IsEmpty());
    }
    EXPECT_EQ(m.OpenRegistryKeys(), 0u);
    EXPECT_EQ(m.OpenKernelHandles(), 0u);
    for (const std::wstring& changed : Differences(before, m.TakeSnapshot())) {
      // A hive whose unloading failed is still there, as on Windows.
      if (unloadFails && changed.rfind(kCarolLoaded, 0) == 0) continue;
      EXPECT_TRUE(IsAllUsersTarget(changed)) << utilities::text::ToNarrow(changed);
    }
  }
  std::cout << "all-users sweep: " << injected << " faults injected over " << full.size() - first
            << " calls\n";
}

}  // namespace
}  // namespace kelvo::testing
