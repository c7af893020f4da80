#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/firefox_extension.h"
#include "fake/machine_test.h"

namespace kelvo::testing {
namespace {

using driver::RemoveFirefoxExtension;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kFirefoxComposed = kAppData + L"\\Mozilla\\Firefox\\";
const std::wstring kSuffix = L"\\extensions\\" + kExtensionId;

class FirefoxTest : public MachineTest {
 protected:
  FirefoxTest() { InstallToolbar(machine); }

  // The path that the step tested for existence.
  std::wstring Tested() const {
    const std::vector<std::wstring> tests = machine.CallTexts({"exists"});
    return tests.size() == 1 ? tests[0] : L"(" + std::to_wstring(tests.size()) + L" tests)";
  }
};

TEST_F(FirefoxTest, RemovesTheExtensionOfTheFirstProfileOnly) {
  const Snapshot before = machine.TakeSnapshot();
  RemoveFirefoxExtension();
  EXPECT_THAT(machine.CallTexts({"GetEnvironmentVariableW", "GetPrivateProfileStringW", "exists"}),
              ElementsAre(L"GetEnvironmentVariableW(AppData, 2048)",
                          L"GetPrivateProfileStringW(Profile0, Path, \"\", 260, " +
                              kFirefoxComposed + L"\\profiles.ini)",
                          L"exists(" + kComposedExtensionFolder + L")"));
  // Only the extension folder and what lay in it are gone; the other profile keeps its copy.
  for (const std::wstring& changed : Differences(before, machine.TakeSnapshot())) {
    EXPECT_TRUE(IsTarget(changed)) << changed;
  }
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_TRUE(machine.HasPath(kProfile + L"\\prefs.js"));
  EXPECT_TRUE(machine.HasPath(kProfile + L"\\extensions\\other@example.org.xpi"));
  EXPECT_TRUE(machine.HasPath(kOtherProfile + L"\\extensions\\" + kExtensionId));
}

TEST_F(FirefoxTest, WithoutTheExtensionFolderNothingIsRemoved) {
  machine.RemovePath(kExtensionFolder);
  const Snapshot before = machine.TakeSnapshot();
  RemoveFirefoxExtension();
  EXPECT_EQ(machine.TakeSnapshot(), before);
  EXPECT_EQ(machine.CountCalls("CreateFileW"), 0u);
}

struct ProfileCase {
  const char* name;
  std::optional<std::wstring> profilesIni;  // nullopt: no file
  std::wstring profileValue;                // what the step composes with
  bool removed;                             // whether the installed extension folder goes
};

class FirefoxProfileTest : public FirefoxTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(FirefoxProfileTest, ReadsSectionProfile0KeyPathAsARelativePath) {
  const ProfileCase& c = GetParam();
  machine.RemovePath(kProfilesIni);
  if (c.profilesIni) machine.AddFile(kProfilesIni, *c.profilesIni);
  RemoveFirefoxExtension();
  const std::wstring composed = kFirefoxComposed + L"\\" + c.profileValue + kSuffix;
  // Past MAX_PATH the folder is looked for in the "\\?\" form of the same path.
  const std::wstring tested =
      composed.size() < 260 ? composed : L"\\\\?\\" + kFirefox + L"\\" + c.profileValue + kSuffix;
  EXPECT_EQ(Tested(), L"exists(" + tested + L")");
  EXPECT_EQ(machine.HasPath(kExtensionFolder), !c.removed);
  EXPECT_TRUE(machine.HasPath(kOtherProfile + L"\\extensions\\" + kExtensionId));
}

const std::wstring kLong(300, L'p');

INSTANTIATE_TEST_SUITE_P(
    Profiles, FirefoxProfileTest,
    ::testing::Values(
        ProfileCase{"relative_with_slash", kProfilesIniText, L"Profiles/abcd1234.default", true},
        ProfileCase{"backslashes", L"[Profile0]\nPath=Profiles\\abcd1234.default\n",
                    L"Profiles\\abcd1234.default", true},
        ProfileCase{"absolute", L"[Profile0]\nIsRelative=0\nPath=" + kProfile + L"\n", kProfile,
                    false},
        ProfileCase{"no_file", std::nullopt, L"", false},
        ProfileCase{"empty_file", L"", L"", false},
        ProfileCase{"no_section", L"[Profile1]\nPath=Profiles/abcd1234.default\n", L"", false},
        ProfileCase{"no_key", L"[Profile0]\nName=default\n", L"", false},
        ProfileCase{"other_profile_is_default",
                    L"[Profile1]\nDefault=1\nPath=Profiles/zzzz9999.work\n"
                    L"[Profile0]\nPath=Profiles/abcd1234.default\n",
                    L"Profiles/abcd1234.default", true},
        // Cut to the 259 units that the 260-unit buffer holds.
        ProfileCase{"value_of_300_units", L"[Profile0]\nPath=" + kLong + L"\n",
                    kLong.substr(0, 259), false},
        ProfileCase{"parent_references", L"[Profile0]\nPath=../../../../Documents\n",
                    L"../../../../Documents", false}),
    CaseName());

TEST_F(FirefoxTest, AnExtensionsFolderDirectlyInTheFirefoxFolderGoesWhenNoProfileIsNamed) {
  machine.RemovePath(kProfilesIni);
  machine.AddFile(kFirefox + kSuffix + L"\\x.js");
  RemoveFirefoxExtension();
  EXPECT_EQ(Tested(), L"exists(" + kFirefoxComposed + L"\\" + kSuffix + L")");
  EXPECT_FALSE(machine.HasPath(kFirefox + kSuffix));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
}

TEST_F(FirefoxTest, WithoutAppDataThePathsStartAtTheDrivesRoot) {
  machine.UnsetEnvironment(L"AppData");
  machine.AddFile(L"C:\\Mozilla\\Firefox\\profiles.ini", kProfilesIniText);
  machine.AddFile(L"C:\\Mozilla\\Firefox\\Profiles\\abcd1234.default" + kSuffix + L"\\x.js");
  RemoveFirefoxExtension();
  EXPECT_EQ(Tested(), L"exists(\\Mozilla\\Firefox\\\\Profiles/abcd1234.default" + kSuffix + L")");
  EXPECT_FALSE(machine.HasPath(L"C:\\Mozilla\\Firefox\\Profiles\\abcd1234.default" + kSuffix));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
}

TEST_F(FirefoxTest, AProfilePathPastMaxPathIsFoundAndRemoved) {
  const std::wstring appData = L"C:\\Users\\" + std::wstring(200, L'a');
  const std::wstring folder = appData + L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default" + kSuffix;
  machine.SetEnvironment(L"AppData", appData);
  machine.AddFile(appData + L"\\Mozilla\\Firefox\\profiles.ini", kProfilesIniText);
  machine.AddFile(folder + L"\\x.js", L"", os::kFileAttributeReadonly);
  RemoveFirefoxExtension();
  EXPECT_FALSE(machine.HasPath(L"\\\\?\\" + folder));
  EXPECT_TRUE(machine.HasPath(L"\\\\?\\" + appData + L"\\Mozilla\\Firefox\\profiles.ini"));
}

TEST_F(FirefoxTest, APartialRemovalEndsTheStepQuietly) {
  machine.Lock(kExtensionFolder + L"\\install.rdf");
  RemoveFirefoxExtension();
  EXPECT_TRUE(machine.HasPath(kExtensionFolder + L"\\install.rdf"));
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

}  // namespace
}  // namespace kelvo::testing
