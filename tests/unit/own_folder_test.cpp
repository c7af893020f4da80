// The running account's own extension folder and profile list, in a plain run and a plain check:
// the folder is opened in the folder that holds it and kept only where its name says; a link at
// its name that is followed (the final path differs, whether or not the name shows a link) is
// left with where it led; links on the way are followed. Nothing is absent or gone without a
// look into the nearest folder on its way: every other error, whatever it is, is unknown in a
// check and left in a run, like a held file, and the rest of the run goes on.
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/check.h"
#include "fake/machine_test.h"
#include "fake/program_run.h"
#include "utilities/filesystem/in_folder.h"
#include "utilities/platform/machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

namespace fs = kelvo::utilities::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::wstring kLogFile = L"C:\\log.txt";
const std::wstring kVictim = L"C:\\victim";
const std::wstring kExtensions = kProfile + L"\\extensions";

class OwnFolderTest : public MachineTest {
 protected:
  OwnFolderTest() { InstallToolbar(machine); }

  std::wstring Log() const {
    const std::string bytes = machine.Bytes(kLogFile);
    return utilities::text::ToWide(bytes.substr(std::min<std::size_t>(3, bytes.size())));
  }

  // The check's finding for the Firefox extension folder: its line after the name and ": ".
  std::wstring CheckedFirefox() const {
    const std::wstring console = utilities::text::ToWide(machine.Console());
    const std::size_t line = console.rfind(L"Firefox extension folder ");
    if (line == std::wstring::npos) return L"(no line)";
    const std::size_t end = console.find(L"\r\n", line);
    const std::wstring text = console.substr(line, end - line);
    for (std::size_t at = text.find(L": "); at != std::wstring::npos;
         at = text.find(L": ", at + 1)) {
      for (const wchar_t* finding : {L"present", L"absent", L"unknown"}) {
        if (text.compare(at + 2, std::wcslen(finding), finding) == 0) return text.substr(at + 2);
      }
    }
    return text;
  }
};

struct OwnCase {
  const char* name;
  std::function<void(FakeMachine&)> prepare;
  std::wstring before;  // the check's finding before the run (its start)
  std::wstring logLine;
  bool everyTargetGone;
  std::wstring after;  // the check's finding after the run (its start)
  std::vector<std::wstring> kept;
  std::vector<std::wstring> gone;
};

class OwnPathTest : public OwnFolderTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnPathTest, IsGoneOrAbsentOnlyAfterALookAndNeverLeftThroughALink) {
  const OwnCase& row = GetParam();
  row.prepare(machine);
  RunProgram({L"/CHECK"});
  EXPECT_THAT(CheckedFirefox(), ::testing::StartsWith(row.before));
  // A target left changes no exit code, also when it could not be looked at.
  EXPECT_EQ(RunProgram({L"/LOG=C:\\log.txt"}), 0);
  const std::wstring log = Log();
  EXPECT_THAT(log, HasSubstr(row.logLine)) << utilities::text::ToNarrow(log);
  if (row.everyTargetGone) {
    EXPECT_THAT(log, HasSubstr(L"summary: every target is gone"));
  } else {
    EXPECT_THAT(log, Not(HasSubstr(L"summary: every target is gone")));
  }
  for (const std::wstring& kept : row.kept) {
    EXPECT_TRUE(machine.HasPath(kept)) << utilities::text::ToNarrow(kept);
  }
  for (const std::wstring& gone : row.gone) {
    EXPECT_FALSE(machine.HasPath(gone)) << utilities::text::ToNarrow(gone);
  }
  // The Chrome keys go all the same.
  EXPECT_FALSE(machine.HasRegistryKey(kMachineChromeKey));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
  const int exit = RunProgram({L"/CHECK"});
  EXPECT_THAT(CheckedFirefox(), ::testing::StartsWith(row.after));
  const int expected = row.after == L"absent" ? driver::kCheckClean : driver::kCheckUnknown;
  EXPECT_EQ(exit, expected);
}

// The extension folder a link to `target`, which holds a file; shown as a link by name or not.
void LinkAtTheName(FakeMachine& m, bool looksPlain) {
  m.RemovePath(kExtensionFolder);
  m.AddFile(kVictim + L"\\keep.txt", L"keep");
  m.AddLink(kExtensionFolder, kVictim);
  if (looksPlain) m.ShowLinkAsPlainFolder(kExtensionFolder);
}

void ProfileAt(FakeMachine& m, const std::wstring& path) {
  m.RemovePath(kProfilesIni);
  m.AddFile(kProfilesIni, L"[Profile0]\r\nIsRelative=0\r\nPath=" + path + L"\r\n");
}

const std::wstring kUnknown = L"unknown, ";
const std::wstring kNotLooked = L"extension folder: left, it could not be looked at, ";

INSTANTIATE_TEST_SUITE_P(
    Ways, OwnPathTest,
    ::testing::Values(
        OwnCase{"installed",
                [](FakeMachine&) {},
                L"present",
                L"removal: gone, ",
                true,
                L"absent",
                {kProfile + L"\\prefs.js"},
                {kExtensionFolder}},
        OwnCase{"not_in_its_folder",
                [](FakeMachine& m) { m.RemovePath(kExtensionFolder); },
                L"absent",
                L"extension folder: not there",
                true,
                L"absent",
                {kExtensions},
                {}},
        OwnCase{"no_extensions_folder",
                [](FakeMachine& m) { m.RemovePath(kExtensions); },
                L"absent",
                L"extension folder: not there",
                true,
                L"absent",
                {kProfile},
                {}},
        OwnCase{"no_profile_folder",
                [](FakeMachine& m) { m.RemovePath(kProfile); },
                L"absent",
                L"extension folder: not there",
                true,
                L"absent",
                {kProfilesIni},
                {}},
        // A profile on a drive that this account's logon session does not have.
        OwnCase{"on_a_drive_this_account_lacks",
                [](FakeMachine& m) { ProfileAt(m, L"Q:\\ff"); },
                kUnknown,
                kNotLooked,
                false,
                kUnknown,
                {kExtensionFolder},
                {}},
        OwnCase{"its_folder_does_not_open",
                [](FakeMachine& m) { m.FailOp("CreateFileW", L"\\extensions, "); },
                kUnknown,
                kNotLooked,
                false,
                kUnknown,
                {kExtensionFolder + L"\\install.rdf"},
                {}},
        OwnCase{"the_look_into_its_folder_fails",
                [](FakeMachine& m) { m.FailOp("NtOpenFile", L", " + kExtensionId + L", "); },
                kUnknown,
                kNotLooked + L"error 5",
                false,
                kUnknown,
                {kExtensionFolder + L"\\install.rdf"},
                {}},
        OwnCase{"not_there_but_the_look_fails",
                [](FakeMachine& m) {
                  m.RemovePath(kExtensionFolder);
                  m.FailOp("NtOpenFile", L", " + kExtensionId + L", ");
                },
                kUnknown,
                kNotLooked,
                false,
                kUnknown,
                {kExtensions},
                {}},
        // A link on the way that leads nowhere: its folder does not open, the link is there.
        OwnCase{"a_link_on_the_way_that_leads_nowhere",
                [](FakeMachine& m) {
                  m.RemovePath(kExtensions);
                  m.AddLink(kExtensions, L"C:\\nowhere");
                },
                kUnknown,
                kNotLooked,
                false,
                kUnknown,
                {kExtensions},
                {}},
        // Every final path fails but the log's own (the last file opened before it is the log).
        OwnCase{"no_final_path",
                [](FakeMachine& m) {
                  m.SetAdversary([log = false](FakeMachine& machine, std::size_t index,
                                               const Call& call) mutable {
                    if (call.op == "CreateFileW") {
                      log = call.Text().find(L"log.txt") != std::wstring::npos;
                    } else if (call.op == "GetFinalPathNameByHandleW" && !log) {
                      machine.FailCallNumber(index);
                    }
                  });
                },
                kUnknown,
                kNotLooked,
                false,
                kUnknown,
                {kExtensionFolder + L"\\install.rdf"},
                {}},
        // A link that the file system opens as itself (NTFS): it goes as a link.
        OwnCase{"a_link_at_its_name",
                [](FakeMachine& m) { LinkAtTheName(m, false); },
                L"present",
                L"removal: gone, 1 files and 0 folders",
                true,
                L"absent",
                {kVictim + L"\\keep.txt"},
                {kExtensionFolder}},
        // One that is followed and shows as a plain folder (a Unix link under Wine; on Windows
        // a junction to an object-manager folder at its folder, whose link names any folder):
        // only its final path tells.
        OwnCase{"a_followed_link_at_its_name",
                [](FakeMachine& m) { LinkAtTheName(m, true); },
                kUnknown + L"a link at its name leads to \\\\?\\C:\\victim",
                L"extension folder: left, a link at its name leads to \\\\?\\C:\\victim",
                false,
                kUnknown + L"a link at its name leads to \\\\?\\C:\\victim",
                {kVictim + L"\\keep.txt", kExtensionFolder},
                {}},
        // AppData moved to another drive with a junction: links on the way are followed.
        OwnCase{"a_link_on_the_way",
                [](FakeMachine& m) {
                  m.RemovePath(kExtensions);
                  m.AddFile(L"D:\\ext\\" + kExtensionId + L"\\x.js");
                  m.AddLink(kExtensions, L"D:\\ext");
                },
                L"present",
                L"removal: gone, 1 files and 1 folders",
                true,
                L"absent",
                {L"D:\\ext"},
                {L"D:\\ext\\" + kExtensionId}},
        // The profile list: not there only when the Firefox folder was looked into.
        OwnCase{"no_profile_list",
                [](FakeMachine& m) { m.RemovePath(kProfilesIni); },
                L"absent",
                L"profiles.ini: not there",
                true,
                L"absent",
                {kExtensionFolder},
                {}},
        OwnCase{"no_firefox_folder",
                [](FakeMachine& m) { m.RemovePath(kAppData + L"\\Mozilla"); },
                L"absent",
                L"profiles.ini: not there",
                true,
                L"absent",
                {kAppData},
                {}},
        OwnCase{"no_profile_list_but_the_look_fails",
                [](FakeMachine& m) {
                  m.RemovePath(kProfilesIni);
                  m.FailOp("NtOpenFile", L", profiles.ini, ");
                },
                kUnknown,
                L"profiles.ini: not read, error 5",
                false,
                kUnknown,
                {kExtensionFolder},
                {}},
        OwnCase{"app_data_on_a_drive_this_account_lacks",
                [](FakeMachine& m) { m.SetEnvironment(L"AppData", L"Q:\\Roaming"); },
                kUnknown,
                L"profiles.ini: not read, ",
                false,
                kUnknown,
                {kExtensionFolder},
                {}}),
    CaseName());

// The rule itself, on the calls that it makes: the folder by path, following links; the name
// relative to it, not following a link; the two final paths.
TEST_F(OwnFolderTest, OpensTheFolderByPathAndTheNameInItsHandle) {
  const fs::OpenedInFolder opened = fs::OpenOwnPath(
      L"\\\\?\\" + kExtensionFolder, os::kFileReadAttributes | os::kSynchronize, 0x7);
  EXPECT_EQ(opened.outcome, fs::InFolder::kOpened);
  EXPECT_EQ(opened.finalPath, L"\\\\?\\" + kExtensionFolder);
  std::vector<std::wstring> calls = machine.CallTexts();
  ASSERT_GE(calls.size(), 4u);
  calls.resize(4);
  EXPECT_THAT(
      calls, ::testing::ElementsAre(
                 L"CreateFileW(\\\\?\\" + kExtensions + L", 0x100080, 0x7, 3, 0x2110000)",
                 L"NtOpenFile(0x100080, h256, " + kExtensionId + L", 0x40, 0x7, 0x204020)",
                 L"GetFinalPathNameByHandleW(h256, 0x0)", L"GetFinalPathNameByHandleW(h257, 0x0)"));
}

}  // namespace
}  // namespace kelvo::testing
