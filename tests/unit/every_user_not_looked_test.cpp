// "/ALLUSERS" never says gone, nor "/CHECK /ALLUSERS" absent, for what it did not look at: an
// unexpected error outside a user's visit, a user whose profile folder is not known, and a run
// that another run's hive work would have broken but for the every-user mutex.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fake/machine_test.h"
#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::wstring kCarolName = L"lornavesk_cleanup_" + kCarolSid;

std::wstring Wide(const char* text) { return utilities::text::ToWide(text); }

// The index of the first call of `op` whose text holds `text`, in a run of `arguments` on a
// copy of `m`; nullopt when there is none.
std::optional<std::size_t> FirstCall(const FakeMachine& m,
                                     const std::vector<const wchar_t*>& arguments,
                                     const std::string& op, const std::wstring& text) {
  FakeMachine probe(m);
  {
    utilities::system::testing::ResetCaches();
    const os::ScopedMachine scope(probe.Doors());
    std::vector<const wchar_t*> line = arguments;
    line.insert(line.begin(), L"lornavesk_cleanup.exe");
    driver::Main(static_cast<int>(line.size()), line.data());
  }
  utilities::system::testing::ResetCaches();  // the run itself makes every call again
  const std::vector<Call>& calls = probe.Calls();
  for (std::size_t i = m.Calls().size(); i < calls.size(); ++i) {
    if (calls[i].op == op && calls[i].Text().find(text) != std::wstring::npos) return i;
  }
  return std::nullopt;
}

// --- An unexpected error outside every visit -------------------------------------------------

struct ThrowCase {
  const char* name;
  const char* op;          // the call that throws: the first of this op ...
  const wchar_t* holding;  // ... whose text holds this
};

class UnexpectedErrorTest : public AllUsersTest, public ::testing::WithParamInterface<ThrowCase> {
 protected:
  // Makes the chosen call of a run of `arguments` throw.
  void ThrowIn(const std::vector<const wchar_t*>& arguments) {
    const std::optional<std::size_t> at =
        FirstCall(machine, arguments, GetParam().op, GetParam().holding);
    ASSERT_TRUE(at.has_value());
    machine.ThrowAtCall(*at);
  }
};

TEST_P(UnexpectedErrorTest, TheRunCountsTheUsersLeft) {
  const std::vector<const wchar_t*> arguments = {L"/ALLUSERS", L"/LOG=C:\\log.txt"};
  ThrowIn(arguments);
  EXPECT_EQ(Run(arguments), 0);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"all users: stopped by an unexpected error"));
  EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  EXPECT_THAT(log, HasSubstr(L" targets are still there"));
  EXPECT_THAT(log, Not(HasSubstr(L"user S-1-")));  // it came before every visit
  EXPECT_TRUE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_THAT(machine.LoadedHives(), ::testing::IsEmpty());
}

TEST_P(UnexpectedErrorTest, TheCheckSaysUnknown) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  const std::vector<const wchar_t*> arguments = {L"/CHECK", L"/ALLUSERS"};
  ThrowIn(arguments);
  EXPECT_EQ(Run(arguments), 2);
}

INSTANTIATE_TEST_SUITE_P(
    OutsideTheVisits, UnexpectedErrorTest,
    ::testing::Values(ThrowCase{"taking_the_mutex", "CreateMutexExW",
                                L"lornavesk_cleanup_allusers"},
                      ThrowCase{"listing_the_loaded_hives", "RegEnumKeyExW", L""},
                      ThrowCase{"opening_the_profile_list", "RegOpenKeyExW", L"ProfileList, "},
                      ThrowCase{"reading_a_users_folder", "RegOpenKeyExW", L"ProfileList\\"}),
    CaseName());

// --- A user whose profile folder is not known ------------------------------------------------

// Bob is logged on (his hive is open by his SID), his hive names no AppData, and his profile
// folder is not known: his Firefox profiles may be anywhere under it, so they count as left.
struct FolderCase {
  const char* name;
  std::function<void(FakeMachine&)> prepare;
  const char* why;  // in the log and the check's line
};

class UnknownFolderTest : public AllUsersTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(UnknownFolderTest, TheRunCountsHisFirefoxLeft) {
  GetParam().prepare(machine);
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"AppData: not known, " + Wide(GetParam().why)));
  EXPECT_THAT(log, HasSubstr(L"Firefox profiles: left unvisited, AppData the user"));
  EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  EXPECT_TRUE(machine.HasPath(Extension(kBobFirst)));
  // His Chrome key, through his open hive, and the others are done all the same.
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  EXPECT_FALSE(machine.HasPath(Extension(kCarolRelative)));
}

TEST_P(UnknownFolderTest, TheCheckSaysUnknown) {
  EXPECT_EQ(Run({L"/ALLUSERS"}), 0);
  GetParam().prepare(machine);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"user " + kBobSid + L": AppData folder"));
  EXPECT_THAT(Console(), HasSubstr(L": unknown, "));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnknownFolderTest,
    ::testing::Values(FolderCase{"no_profile_image_path",
                                 [](FakeMachine& m) {
                                   m.RemoveRegistryKey(kProfileList + kBobSid);
                                   m.AddRegistryKey(kProfileList + kBobSid);
                                 },
                                 "the user has no profile folder"},
                      FolderCase{"profile_image_path_unreadable",
                                 [](FakeMachine& m) {
                                   m.FailOp("RegOpenKeyExW", L"ProfileList\\" + kBobSid);
                                 },
                                 "the user's profile folder could not be read, error 5"}),
    CaseName());

// --- A user whose hive could not be loaded --------------------------------------------------

// Carol's hive is held by another program: her AppData may be anywhere, so her Firefox is not
// looked for at the usual place. The run counts it left; the check says unknown.
TEST_F(AllUsersTest, AUserWhoseHiveCouldNotBeLoadedHasHerFirefoxLeft) {
  machine.Lock(kCarolHive);
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(L"AppData: not known, the user's hive could not be loaded, error 32"));
  EXPECT_THAT(log, HasSubstr(L"Firefox profiles: left unvisited, AppData the user's hive"));
  EXPECT_THAT(log, Not(HasSubstr(L"profiles.ini: " + kCarol)));
  EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  EXPECT_TRUE(machine.HasPath(Extension(kCarolRelative)));
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));

  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 2);
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid +
                                   L": AppData folder (User Shell Folders): unknown, "));
  EXPECT_THAT(Console(), Not(HasSubstr(L"user " + kCarolSid + L": Firefox extension folder")));
}

// --- Two every-user parts that overlap ------------------------------------------------------

// A run starts while a check has Carol's hive loaded under the temporary name, and has not opened
// it yet. With the mutex, the run waits its bound and leaves every user; the check looks at
// Carol's key. With mutexes that exclude no one, the run takes the check's hive for a killed
// run's leftover and unloads it under the check, which then cannot look at her key.
struct ExcludeCase {
  const char* name;
  bool exclude;
  const char* carolsKey;  // the check's line for Carol's Chrome key ends so
};

class OverlapTest : public AllUsersTest, public ::testing::WithParamInterface<ExcludeCase> {};

TEST_P(OverlapTest, OnlyTheMutexKeepsTheFirstOnesHive) {
  machine.SetMutexesExclude(GetParam().exclude);
  int second = -1;
  machine.SetAdversary(
      [&second, started = false](FakeMachine& m, std::size_t, const Call& call) mutable {
        if (started || call.op != "RegOpenKeyExW" || call.args.at(1) != kCarolName) return;
        started = true;
        m.SetProcessId(5000);
        const wchar_t* run[] = {L"lornavesk_cleanup.exe", L"/ALLUSERS"};
        second = driver::Main(2, run);
        m.SetProcessId(4242);
      });
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 1);
  EXPECT_EQ(second, 0);
  EXPECT_THAT(machine.LoadedHives(), ::testing::IsEmpty());
  // The key is named by the hive that the check held, or by her SID when it held none.
  const std::wstring hive = GetParam().exclude ? kCarolName : kCarolSid;
  EXPECT_THAT(Console(), HasSubstr(L"user " + kCarolSid + L": Chrome key HKU\\" + hive + L"\\" +
                                   kChromeKeyInHive + L": " + Wide(GetParam().carolsKey)));
  // Without the mutex the run did its work, but under the check's feet.
  EXPECT_EQ(machine.HiveHasKey(kCarolHive, kChromeKeyInHive), GetParam().exclude);
}

INSTANTIATE_TEST_SUITE_P(Locks, OverlapTest,
                         ::testing::Values(ExcludeCase{"the_mutex", true, "present"},
                                           ExcludeCase{"a_mutex_that_excludes_no_one", false,
                                                       "unknown, error 2"}),
                         CaseName());

}  // namespace
}  // namespace kelvo::testing
