// Registry links that a user makes in their own hive, on the way to the toolbar's Chrome key or
// at its name, met by the plain run (the running account's HKCU), by "/ALLUSERS" (a signed-in
// user's hive, and one loaded from its file) and by the checks of both: the key that a link leads
// to keeps its values, a link at the name goes as itself, and the log says every target is gone
// only when it did.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::wstring kGoogle = L"Software\\Google";

struct LinkCase {
  const char* name;
  std::wstring hive;  // "HKCU", or the hive's "HKU\<name>" as lines name it
  bool atTheName;     // the link at the key's name, else at Software\Google
};

class ChromeLinkTest : public AllUsersTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  // The hive as stored in the fake ("HKCU" or "HKU\<SID>").
  std::wstring Stored() const {
    const std::wstring& hive = GetParam().hive;
    return hive == kCarolLoaded ? std::wstring() : hive;
  }
  std::wstring Victim() const { return Stored() + L"\\Software\\Policies\\Victim"; }
  std::wstring LinkName() const {
    return GetParam().hive + L"\\" + (GetParam().atTheName ? kChromeKeyInHive : kGoogle);
  }
  std::vector<const wchar_t*> Arguments(bool check) const {
    std::vector<const wchar_t*> arguments;
    if (check) arguments.push_back(L"/CHECK");
    if (GetParam().hive != L"HKCU") arguments.push_back(L"/ALLUSERS");
    arguments.push_back(L"/LOG=C:\\log.txt");
    return arguments;
  }

  void SetUp() override {
    const LinkCase& c = GetParam();
    if (c.hive == kCarolLoaded) {
      // Carol's hive file: the link in it, leading where her hive holds the victim while she is
      // signed in.
      const std::wstring target = L"HKU\\" + kCarolSid + L"\\Software\\Policies\\Victim";
      machine.AddHive(kCarolHive, {{kShellFolders, {{L"AppData", L"%userprofile%\\Roaming2"}}},
                                   {L"Software\\Policies\\Victim", {{L"policy", L"kept"}}}});
      machine.AddHiveLink(kCarolHive, c.atTheName ? kChromeKeyInHive : kGoogle, target);
      return;
    }
    machine.AddRegistryKey(Victim(), {{L"policy", L"kept"}});
    machine.AddRegistryKey(Victim() + L"\\Chrome\\Extensions\\" + kChromeId, {{L"policy", L"x"}});
    const std::wstring at = Stored() + L"\\" + (c.atTheName ? kChromeKeyInHive : kGoogle);
    machine.RemoveRegistryKey(at);
    machine.AddRegistryLink(at, Victim());
  }
};

TEST_P(ChromeLinkTest, ARunDeletesALinkAtTheNameAsItselfAndNothingBehindAnyLink) {
  const LinkCase& c = GetParam();
  EXPECT_EQ(Run(Arguments(false)), 0);
  const std::wstring log = Log();
  if (c.hive == kCarolLoaded) {
    EXPECT_EQ(machine.HiveHasKey(kCarolHive, c.atTheName ? kChromeKeyInHive : kGoogle),
              !c.atTheName);
    EXPECT_TRUE(machine.HiveHasKey(kCarolHive, L"Software\\Policies\\Victim"));
  } else {
    EXPECT_TRUE(machine.HasRegistryKey(Victim()));
    EXPECT_TRUE(machine.HasRegistryKey(Victim() + L"\\Chrome\\Extensions\\" + kChromeId));
    EXPECT_EQ(machine.HasRegistryKey(Stored() + L"\\" + (c.atTheName ? kChromeKeyInHive : kGoogle)),
              !c.atTheName);
  }
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
  const std::wstring key = L"Chrome key " + c.hive + L"\\" + kChromeKeyInHive;
  if (c.atTheName) {
    EXPECT_THAT(log, HasSubstr(key + L": link deleted"));
    EXPECT_THAT(log, HasSubstr(L"summary: every target is gone"));
  } else {
    EXPECT_THAT(log, HasSubstr(key + L": left, a registry link on the way, " + LinkName()));
    EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  }
}

TEST_P(ChromeLinkTest, ACheckFindsALinkAtTheNamePresentAndOneOnTheWayUnknown) {
  const LinkCase& c = GetParam();
  const Snapshot before = machine.TakeSnapshot();
  EXPECT_EQ(Run(Arguments(true)), 1);  // the Firefox extension folder, at least, is present
  EXPECT_EQ(machine.TakeSnapshot().registry, before.registry);
  const std::wstring key = L"Chrome key " + c.hive + L"\\" + kChromeKeyInHive;
  EXPECT_THAT(Console(), HasSubstr(key + (c.atTheName ? L": present"
                                                      : L": unknown, a registry link on the "
                                                        L"way, " +
                                                            LinkName())));
}

INSTANTIATE_TEST_SUITE_P(
    Hives, ChromeLinkTest,
    ::testing::Values(LinkCase{"own_hive_at_the_name", L"HKCU", true},
                      LinkCase{"own_hive_on_the_way", L"HKCU", false},
                      LinkCase{"signed_in_user_at_the_name", L"HKU\\" + kBobSid, true},
                      LinkCase{"signed_in_user_on_the_way", L"HKU\\" + kBobSid, false},
                      LinkCase{"signed_out_user_at_the_name", kCarolLoaded, true},
                      LinkCase{"signed_out_user_on_the_way", kCarolLoaded, false}),
    CaseName());

}  // namespace
}  // namespace kelvo::testing
