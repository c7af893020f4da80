// "/ALLUSERS" and "/CHECK /ALLUSERS" against another user's links and odd paths: a link at the
// profile list's folder, at a profile's "extensions" folder, at the extension folder itself (as
// Windows opens it, and as a link that looks plain), in a profile outside the user's folder;
// a "\\?\" AppData, a ".." in a relative Path, an error that is not "not found". What is behind
// a link stays, the others are cleaned, the log names what the link led to and never says that
// every target is gone, and a check says unknown, never absent.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::wstring kVictim = L"C:\\victim";

struct UserPathCase {
  const char* name;
  std::function<void(FakeMachine&)> setup;
  std::vector<std::wstring> kept;  // files that must stay
  std::vector<std::wstring> gone;  // paths that must be gone after the run
  std::wstring logLine;            // a line of the run's log
  bool everyTargetGone;            // whether the summary may say that every target is gone
  std::wstring checkBefore;        // a line of the check before the run ("" for none)
  std::wstring checkAfter;         // a line of the check after the run ("" for none)
  int checkAfterExit;
};

class UserPathTest : public AllUsersTest, public ::testing::WithParamInterface<UserPathCase> {};

TEST_P(UserPathTest, NothingBehindALinkIsTouchedAndNothingUnseenIsAbsent) {
  const UserPathCase& row = GetParam();
  row.setup(machine);
  if (!row.checkBefore.empty()) {
    Run({L"/CHECK", L"/ALLUSERS"});
    EXPECT_THAT(Console(), HasSubstr(row.checkBefore)) << utilities::text::ToNarrow(Console());
  }
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  for (const std::wstring& kept : row.kept) {
    EXPECT_TRUE(machine.HasPath(kept)) << utilities::text::ToNarrow(kept);
  }
  for (const std::wstring& gone : row.gone) {
    EXPECT_FALSE(machine.HasPath(gone)) << utilities::text::ToNarrow(gone);
  }
  // The other users are cleaned all the same.
  EXPECT_FALSE(machine.HasPath(Extension(kCarolRelative)));
  EXPECT_FALSE(machine.HasRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive));
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(row.logLine)) << utilities::text::ToNarrow(log);
  if (row.everyTargetGone) {
    EXPECT_THAT(log, HasSubstr(L"summary: every target is gone"));
  } else {
    EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  }
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);

  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), row.checkAfterExit);
  if (!row.checkAfter.empty()) {
    EXPECT_THAT(Console(), HasSubstr(row.checkAfter)) << utilities::text::ToNarrow(Console());
  }
  EXPECT_THAT(Console(), Not(HasSubstr(L"absent, ")));
}

const std::wstring kLedTo = L": left, a link below the user's folder leads to \\\\?\\";
const std::wstring kUnknownLedTo = L": unknown, a link below the user's folder leads to \\\\?\\";

// A folder of the victim's, holding the toolbar's name with a file, in place of `path`.
void LinkToVictim(FakeMachine& machine, const std::wstring& path, const std::wstring& victim) {
  machine.RemovePath(path);
  machine.AddLink(path, victim);
}

std::wstring BobFirstLine(const std::wstring& rest) {
  return L"user " + kBobSid + L": Firefox extension folder " + Extension(kBobFirst) + rest;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UserPathTest,
    ::testing::Values(
        UserPathCase{"extensions_folder_is_a_link",
                     [](FakeMachine& m) {
                       m.AddFile(kVictim + L"\\ext\\" + kExtensionId + L"\\held.js", L"h");
                       LinkToVictim(m, kBobFirst + L"\\extensions", kVictim + L"\\ext");
                     },
                     {kVictim + L"\\ext\\" + kExtensionId + L"\\held.js"},
                     {Extension(kBobSecond)},
                     L"extension folder" + kLedTo + kVictim + L"\\ext\\" + kExtensionId,
                     false,
                     BobFirstLine(kUnknownLedTo + kVictim + L"\\ext\\" + kExtensionId),
                     BobFirstLine(kUnknownLedTo + kVictim + L"\\ext\\" + kExtensionId),
                     2},
        // As Wine shows a link, and as the object manager's route is seen: a plain folder by its
        // name, elsewhere by its handle.
        UserPathCase{"extension_folder_is_a_link_that_looks_plain",
                     [](FakeMachine& m) {
                       m.AddFile(kVictim + L"\\ext2\\held.js", L"h");
                       LinkToVictim(m, Extension(kBobFirst), kVictim + L"\\ext2");
                       m.ShowLinkAsPlainFolder(Extension(kBobFirst));
                     },
                     {kVictim + L"\\ext2\\held.js"},
                     {Extension(kBobSecond)},
                     L"extension folder" + kLedTo + kVictim + L"\\ext2",
                     false,
                     L"",
                     BobFirstLine(kUnknownLedTo + kVictim + L"\\ext2"),
                     2},
        // As Windows opens a link at the last part when asked not to follow it: the link alone
        // goes, as in the usual run.
        UserPathCase{"extension_folder_is_a_link_opened_as_itself",
                     [](FakeMachine& m) {
                       m.AddFile(kVictim + L"\\ext3\\held.js", L"h");
                       LinkToVictim(m, Extension(kBobFirst), kVictim + L"\\ext3");
                     },
                     {kVictim + L"\\ext3\\held.js"},
                     {Extension(kBobFirst), Extension(kBobSecond)},
                     L"removal: gone",
                     true,
                     L"",
                     BobFirstLine(L": absent"),
                     0},
        UserPathCase{
            "firefox_folder_is_a_link",
            [](FakeMachine& m) {
              m.AddFile(kVictim + L"\\ff\\profiles.ini", L"[Profile0]\nIsRelative=1\nPath=P/p\n");
              m.AddFile(kVictim + L"\\ff\\P\\p\\extensions\\" + kExtensionId + L"\\held.js", L"h");
              LinkToVictim(m, kBobFirefox, kVictim + L"\\ff");
            },
            {kVictim + L"\\ff\\P\\p\\extensions\\" + kExtensionId + L"\\held.js"},
            {},
            L"profiles.ini: not read, a link below the user's folder leads to \\\\?\\" + kVictim +
                L"\\ff\\profiles.ini",
            false,
            L"",
            L"user " + kBobSid + L": Firefox profile list " + kBobFirefox + L"\\profiles.ini" +
                kUnknownLedTo + kVictim + L"\\ff\\profiles.ini",
            2},
        // A profile outside the user's folder: no link anywhere from its drive's root.
        UserPathCase{"link_in_a_profile_outside_the_users_folder",
                     [](FakeMachine& m) {
                       m.AddFile(kVictim + L"\\ext4\\" + kExtensionId + L"\\held.js", L"h");
                       LinkToVictim(m, kCarolAbsolute + L"\\extensions", kVictim + L"\\ext4");
                     },
                     {kVictim + L"\\ext4\\" + kExtensionId + L"\\held.js"},
                     {Extension(kBobFirst)},
                     L"extension folder" + kLedTo + kVictim + L"\\ext4\\" + kExtensionId,
                     false,
                     L"",
                     L"user " + kCarolSid + L": Firefox extension folder " +
                         Extension(kCarolAbsolute) + kUnknownLedTo + kVictim + L"\\ext4\\" +
                         kExtensionId,
                     2},
        // Firefox's relative Path ("Profiles/...") below a "\\?\" AppData: one normal form, so
        // the folder is found, not taken for missing.
        UserPathCase{"extended_appdata_with_a_relative_path",
                     [](FakeMachine& m) {
                       m.AddHive(kCarolHive, {{kShellFolders,
                                               {{L"AppData", L"\\\\?\\" + kCarol + L"\\Roaming2"}}},
                                              {kChromeKeyInHive, {{L"path", L"x.crx"}}}});
                     },
                     {},
                     {Extension(kCarolRelative)},
                     L"extension folder: " + Extension(kCarolRelative),
                     true,
                     L"user " + kCarolSid + L": Firefox extension folder " +
                         Extension(kCarolRelative) + L": present",
                     L"",
                     0},
        UserPathCase{"dots_in_a_relative_path_below_an_extended_appdata",
                     [](FakeMachine& m) {
                       m.AddHive(kCarolHive, {{kShellFolders,
                                               {{L"AppData", L"\\\\?\\" + kCarol + L"\\Roaming2"}}},
                                              {kChromeKeyInHive, {{L"path", L"x.crx"}}}});
                       m.AddFile(kCarolFirefox + L"\\profiles.ini",
                                 L"[Profile0]\nPath=Profiles\\x\\.\\..\\cccc1111.default\n");
                     },
                     {},
                     {Extension(kCarolRelative)},
                     L"extension folder: " + Extension(kCarolRelative),
                     true,
                     L"user " + kCarolSid + L": Firefox extension folder " +
                         Extension(kCarolRelative) + L": present",
                     L"",
                     0},
        // A name that Windows refuses (error 123) is not a folder that is not there.
        UserPathCase{
            "a_name_that_windows_refuses",
            [](FakeMachine& m) {
              m.AddFile(kBobFirefox + L"\\profiles.ini", L"[Profile0]\nPath=Profiles/a<b\n");
            },
            {},
            {},
            L"extension folder: left, it could not be opened, error 123",
            false,
            L"user " + kBobSid + L": Firefox extension folder " + kBobFirefox +
                L"\\Profiles\\a<U+003C>b\\extensions\\" + kExtensionId + L": unknown, error 123",
            L"",
            2},
        // The root is their profile folder, never the AppData that they name: an AppData that
        // is a link, to a folder whose profile list names that very folder as a profile's
        // extension folder, is a link below the root like any other.
        UserPathCase{
            "appdata_is_a_link_to_a_profile_list_that_names_it",
            [](FakeMachine& m) {
              const std::wstring q = kBob + L"\\q";
              const std::wstring folder = q + L"\\extensions\\" + kExtensionId;
              m.AddRegistryKey(L"HKU\\" + kBobSid + L"\\" + kShellFolders, {{L"AppData", folder}});
              m.AddFile(kVictim + L"\\ad\\Mozilla\\Firefox\\profiles.ini",
                        L"[Profile0]\nIsRelative=0\nPath=" + q + L"\n");
              m.AddFile(kVictim + L"\\ad\\held.js", L"h");
              m.AddFolder(q + L"\\extensions");
              m.AddLink(folder, kVictim + L"\\ad");
            },
            {kVictim + L"\\ad\\held.js", kVictim + L"\\ad\\Mozilla\\Firefox\\profiles.ini"},
            {},
            L"profiles.ini: not read, a link below the user's folder leads to \\\\?\\" + kVictim +
                L"\\ad\\Mozilla\\Firefox\\profiles.ini",
            false,
            L"",
            L"user " + kBobSid + L": Firefox profile list " + kBob + L"\\q\\extensions\\" +
                kExtensionId + L"\\Mozilla\\Firefox\\profiles.ini" + kUnknownLedTo + kVictim +
                L"\\ad\\Mozilla\\Firefox\\profiles.ini",
            2},
        // An AppData outside the profile folder is taken from its drive's root: a link on its
        // way is refused, and without one it is cleaned.
        UserPathCase{"appdata_outside_the_profile_folder_through_a_link",
                     [](FakeMachine& m) {
                       m.AddRegistryKey(L"HKU\\" + kBobSid + L"\\" + kShellFolders,
                                        {{L"AppData", L"D:\\roam\\bob"}});
                       m.AddFile(kVictim + L"\\roam\\bob\\Mozilla\\Firefox\\profiles.ini",
                                 L"[Profile0]\nPath=P/p\n");
                       m.AddFile(kVictim + L"\\roam\\bob\\Mozilla\\Firefox\\P\\p\\extensions\\" +
                                 kExtensionId + L"\\held.js");
                       m.AddLink(L"D:\\roam", kVictim + L"\\roam");
                     },
                     {kVictim + L"\\roam\\bob\\Mozilla\\Firefox\\P\\p\\extensions\\" +
                      kExtensionId + L"\\held.js"},
                     {},
                     L"profiles.ini: not read, a link below the user's folder leads to \\\\?\\" +
                         kVictim + L"\\roam\\bob\\Mozilla\\Firefox\\profiles.ini",
                     false,
                     L"",
                     L"user " + kBobSid +
                         L": Firefox profile list D:\\roam\\bob\\Mozilla\\Firefox\\profiles.ini" +
                         kUnknownLedTo + kVictim + L"\\roam\\bob\\Mozilla\\Firefox\\profiles.ini",
                     2},
        UserPathCase{"appdata_outside_the_profile_folder",
                     [](FakeMachine& m) {
                       m.AddRegistryKey(L"HKU\\" + kBobSid + L"\\" + kShellFolders,
                                        {{L"AppData", L"D:\\roam\\bob"}});
                       m.AddFile(L"D:\\roam\\bob\\Mozilla\\Firefox\\profiles.ini",
                                 L"[Profile0]\nPath=P/p\n");
                       m.AddFile(L"D:\\roam\\bob\\Mozilla\\Firefox\\P\\p\\extensions\\" +
                                 kExtensionId + L"\\x.js");
                     },
                     {},
                     {L"D:\\roam\\bob\\Mozilla\\Firefox\\P\\p\\extensions\\" + kExtensionId},
                     L"AppData: D:\\roam\\bob (the user's User Shell Folders)",
                     true,
                     L"",
                     L"user " + kBobSid + L": Firefox extension folder " +
                         L"D:\\roam\\bob\\Mozilla\\Firefox\\P\\p\\extensions\\" + kExtensionId +
                         L": absent",
                     0},
        // A drive letter of the user's logon, which this account does not have: not looked at,
        // never absent.
        UserPathCase{"a_path_on_a_drive_this_account_does_not_have",
                     [](FakeMachine& m) {
                       m.AddFile(kBobFirefox + L"\\profiles.ini",
                                 L"[Profile0]\nPath=Profiles/aaaa0000.work\n"
                                 L"[Profile1]\nIsRelative=0\nPath=Q:\\ff\n");
                     },
                     {},
                     {Extension(kBobSecond)},
                     L"extension folder: left, it could not be opened, error ",
                     false,
                     L"",
                     L"user " + kBobSid + L": Firefox extension folder Q:\\ff\\extensions\\" +
                         kExtensionId + L": unknown, error ",
                     2},
        // Win32 drops the trailing dot, as the user's own programs read it.
        UserPathCase{"appdata_with_a_trailing_dot",
                     [](FakeMachine& m) {
                       m.AddRegistryKey(L"HKU\\" + kBobSid + L"\\" + kShellFolders,
                                        {{L"AppData", kBob + L"\\AppData\\Roaming."}});
                     },
                     {},
                     {Extension(kBobFirst), Extension(kBobSecond)},
                     L"extension folder: " + Extension(kBobFirst),
                     true,
                     L"",
                     BobFirstLine(L": absent"),
                     0},
        // Any error but "not found" on a well-formed name leaves the folder (unknown in a check).
        UserPathCase{"an_error_that_is_not_not_found",
                     [](FakeMachine& m) { m.FailOp("CreateFileW", L"162hlkib"); },
                     {Extension(kBobFirst)},
                     {Extension(kBobSecond)},
                     L"extension folder: left, it could not be opened, error 5",
                     false,
                     BobFirstLine(L": unknown, error 5"),
                     BobFirstLine(L": unknown, error 5"),
                     2}),
    CaseName());

}  // namespace
}  // namespace kelvo::testing
