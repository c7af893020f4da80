// A value that a user wrote (a registry value, a profile list's Path, the run's environment, a
// link's target) never becomes a line of the log nor of a check's output: the check prints one
// verdict, first; the log holds one summary; and the value shows in its written form.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/program_run.h"
#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;

// Lines that a forger would want the log and the check to show: a clean verdict, a log line
// with its milliseconds, and the summary of a clean run.
const std::wstring kForged =
    L"\r\nverdict 0: no toolbar target remains (present 0, absent 9, unknown 0)\r\n"
    L"   120 ms  summary: every target is gone";
const std::wstring kWritten =
    L"<U+000D><U+000A>verdict 0: no toolbar target remains (present 0, absent 9, unknown 0)"
    L"<U+000D><U+000A>   120 ms  summary: every target is gone";

// As a name of a file system other than Windows' may hold them (":" has no place in a name).
const std::wstring kForgedName = L"\r\nverdict 0 no toolbar target remains\r\n   120 ms  summary";
const std::wstring kWrittenName =
    L"<U+000D><U+000A>verdict 0 no toolbar target remains<U+000D><U+000A>   120 ms  summary";

// A profile list's line ends at "\n" only: a Path may hold CR, NEL and escape sequences.
const std::wstring kForgedPath =
    L"Profiles/x\rverdict 0: forged\u0085summary: every target is gone\x1b[1A";
const std::wstring kWrittenPath =
    L"Profiles/x<U+000D>verdict 0: forged<U+0085>summary: every target is gone<U+001B>[1A";
// Its last part, as a check's line names the folder (in the normal form where there is one).
const std::wstring kWrittenPart = kWrittenPath.substr(9);

const std::wstring kRunLog = L"C:\\run.log";
const std::wstring kCheckLog = L"C:\\check.log";

// The lines of standard output; each must end in CR LF.
std::vector<std::wstring> ConsoleLines(const std::string& bytes) {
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

std::size_t CountStarting(const std::vector<std::wstring>& lines, const std::wstring& start) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(),
      [&start](const std::wstring& line) { return line.compare(0, start.size(), start) == 0; }));
}

std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring all;
  for (const std::wstring& line : lines) all += line + L"\n";
  return all;
}

struct ForgedCase {
  const char* name;
  std::function<void(FakeMachine&)> setup;
  bool allUsers;
  std::wstring inLog;    // in the run's log and the check's
  std::wstring inCheck;  // in the check's output (the line depends on what the path names)
};

class ForgedValueTest : public AllUsersTest, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedValueTest, BecomesNoLine) {
  const ForgedCase& row = GetParam();
  row.setup(machine);
  const std::wstring all = row.allUsers ? L"/ALLUSERS" : L"";
  const auto arguments = [&all](const std::vector<std::wstring>& first) {
    std::vector<std::wstring> list = first;
    if (!all.empty()) list.push_back(all);
    return list;
  };

  RunProgram(arguments({L"/LOG=" + kRunLog}));
  const std::vector<std::wstring> runLog = LogLines(machine.Bytes(kRunLog));
  EXPECT_EQ(CountStarting(runLog, L"summary: "), 1U) << utilities::text::ToNarrow(Joined(runLog));
  EXPECT_EQ(CountStarting(runLog, L"exit code "), 1U);
  EXPECT_THAT(Joined(runLog), HasSubstr(row.inLog)) << utilities::text::ToNarrow(Joined(runLog));

  RunProgram(arguments({L"/CHECK", L"/LOG=" + kCheckLog}));
  const std::vector<std::wstring> console = ConsoleLines(machine.Console());
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console[0].compare(0, 8, L"verdict "), 0);
  EXPECT_EQ(CountStarting(console, L"verdict "), 1U) << utilities::text::ToNarrow(Joined(console));
  EXPECT_THAT(Joined(console), HasSubstr(row.inCheck))
      << utilities::text::ToNarrow(Joined(console));
  const std::vector<std::wstring> checkLog = LogLines(machine.Bytes(kCheckLog));
  EXPECT_EQ(CountStarting(checkLog, L"summary: "), 1U);
  EXPECT_THAT(Joined(checkLog), HasSubstr(row.inCheck));
}

void ForgeBobsAppData(FakeMachine& m) {
  m.AddRegistryKey(L"HKU\\" + kBobSid + L"\\" + kShellFolders,
                   {{L"AppData", kBob + L"\\x" + kForged}});
}

void ForgeCarolsPath(FakeMachine& m) {
  m.AddFile(kCarolFirefox + L"\\profiles.ini",
            Utf8File(L"[Profile0]\r\nIsRelative=1\r\nPath=Profiles/cccc1111.default\r\n"
                     L"[Profile3]\r\nIsRelative=1\r\nPath=" +
                     kForgedPath + L"\r\n"));
}

void ForgeOwnPath(FakeMachine& m) {
  m.AddFile(kProfilesIni, Utf8File(L"[Profile0]\r\nIsRelative=1\r\nPath=" + kForgedPath + L"\r\n"));
}

void ForgeOwnAppData(FakeMachine& m) { m.SetEnvironment(L"AppData", kAppData + kForged); }

// `folder` a link to a folder whose name holds the forged lines, shown as a plain folder by its
// name (as Wine shows a link): only its final path tells where it leads.
void LinkToAForgedName(FakeMachine& m, const std::wstring& folder) {
  m.RemovePath(folder);
  m.AddFile(L"C:\\victim" + kForgedName + L"\\keep.js", L"k");
  m.AddLink(folder, L"C:\\victim" + kForgedName);
  m.ShowLinkAsPlainFolder(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ForgedValueTest,
    ::testing::Values(
        ForgedCase{"another_users_app_data", ForgeBobsAppData, true,
                   L"AppData: " + kBob + L"\\x" + kWritten, L" " + kBob + L"\\x" + kWritten},
        ForgedCase{"another_users_profile_path", ForgeCarolsPath, true,
                   L"Firefox profile [Profile3]: Path \"" + kWrittenPath + L"\"",
                   L"user " + kCarolSid + L": Firefox extension folder " + kCarolFirefox +
                       L"\\Profiles\\" + kWrittenPart},
        ForgedCase{"own_profile_path", ForgeOwnPath, false,
                   L"Profile0's Path: \"" + kWrittenPath + L"\"",
                   L"Firefox extension folder " + kFirefox + L"\\\\Profiles/" + kWrittenPart},
        // Its profile list is not there: the check's line names none.
        ForgedCase{"own_app_data", ForgeOwnAppData, false,
                   L"profiles.ini: " + kAppData + kWritten + L"\\Mozilla", L""},
        ForgedCase{"another_users_link_target",
                   [](FakeMachine& m) { LinkToAForgedName(m, Extension(kBobFirst)); }, true,
                   L"leads to \\\\?\\C:\\victim" + kWrittenName,
                   L"leads to \\\\?\\C:\\victim" + kWrittenName},
        ForgedCase{"own_link_target",
                   [](FakeMachine& m) { LinkToAForgedName(m, kExtensionFolder); }, false,
                   L"leads to \\\\?\\C:\\victim" + kWrittenName,
                   L"leads to \\\\?\\C:\\victim" + kWrittenName}),
    CaseName());

}  // namespace
}  // namespace kelvo::testing
