// The opt-in log and the switches: what the log says on each path through the run, and that it
// is never in the way: a run without the switch makes the same calls, a log that cannot be
// opened or written changes nothing else.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/removal_report.h"
#include "driver/switches.h"
#include "fake/machine_test.h"
#include "fake/pe_writer.h"
#include "fake/program_run.h"
#include "utilities/log/run_log.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The file that most tests name with "/LOG=". RunCalls also uses it to tell the log's calls apart
// from the run's, so a plain run is filtered the same way as a logged one.
const std::wstring kLogFile = L"C:\\run.log";
// The run's temporary folder. Each fixture points TMP at it and creates it, so "/LOG" alone has
// somewhere to put its file.
const std::wstring kTemp = L"C:\\Users\\alice\\AppData\\Local\\Temp";
// The name that "/LOG" alone gives its file in kTemp, before a number and ".log". The tests expect
// "1.log" first, and a later number only when the earlier names are taken.
const std::wstring kTempLogStem = kTemp + L"\\lornavesk_cleanup-20261212-090507-";
// The UTF-8 byte-order mark that every log file begins with; the tests compare the first three
// bytes with it.
const std::string kBom = "\xEF\xBB\xBF";

// The platform calls that only the log makes, whatever file it writes.
const std::set<std::string> kLogOnlyOps = {"GetTickCount",      "GetLocalTime", "WriteFile",
                                           "FlushFileBuffers",  "GetTempPathW", "FormatMessageW",
                                           "GetExitCodeProcess"};

// The calls on the log's handle, as the open checks it, cuts it, writes it and closes it.
const std::set<std::string> kLogHandleOps = {"CloseHandle", "GetFinalPathNameByHandleW",
                                             "GetFileInformationByHandle", "SetEndOfFile",
                                             "SetFileInformationByHandle"};

// The calls of a run that are the log's own: the log-only ops, the log file's full path and its
// creation, the calls on its handle, and the GetLastError that a line reads just before its time.
bool IsLogCall(const std::vector<Call>& calls, std::size_t i, const std::wstring& logFile) {
  const Call& call = calls[i];
  // Any op in kLogOnlyOps counts as the log's whatever its arguments. This is why a run without
  // the switch must make none of them at all.
  if (kLogOnlyOps.count(call.op) != 0) return true;
  // A text names the log when it starts with logFile, either plainly or in the "\\?\" form. This
  // is a prefix test, so passing kTemp as logFile makes every call on any file under the temporary
  // folder count as the log's.
  const auto names = [&logFile](const std::wstring& text) {
    return text.compare(0, logFile.size(), logFile) == 0 ||
           text.compare(0, logFile.size() + 4, L"\\\\?\\" + logFile) == 0;
  };
  // CreateFileW and GetFullPathNameW are judged by their first argument, the path they were given.
  // The args check keeps a call without arguments from being read past its end.
  if ((call.op == "CreateFileW" || call.op == "GetFullPathNameW") && !call.args.empty() &&
      names(call.args[0])) {
    return true;
  }
  // Calls on a handle carry no path of their own, so they are judged by the object, which is the
  // file that the fake records for that handle.
  if (kLogHandleOps.count(call.op) != 0 && !call.object.empty() && names(call.object)) {
    return true;
  }
  // GetLastError after the log's own CreateFileW failed, or read by a line before its time.
  return call.op == "GetLastError" && ((i > 0 && IsLogCall(calls, i - 1, logFile)) ||
                                       (i + 1 < calls.size() && calls[i + 1].op == "GetTickCount"));
}

// The texts of the calls that are not the log's, with handle numbers taken out (the log's own
// handle shifts the numbers of the ones after it).
std::vector<std::wstring> RunCalls(const std::vector<Call>& calls, const std::wstring& logFile) {
  // Matches a whole handle token such as "h256", which becomes "h#". The texts then still compare
  // equal after the log's handle has pushed every later handle number up by one.
  static const std::wregex handle(L"\\bh[0-9]+\\b");
  std::vector<std::wstring> texts;
  // Indexes are used rather than a range loop because IsLogCall looks at the calls just before and
  // after i.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!IsLogCall(calls, i, logFile)) {
      texts.push_back(std::regex_replace(calls[i].Text(), handle, L"h#"));
    }
  }
  return texts;
}

// Every test in this fixture starts with the toolbar installed and TMP set to an existing kTemp,
// the same setup that PlainRun gives its own machine.
class RunLogTest : public MachineTest {
 protected:
  RunLogTest() {
    InstallToolbar(machine);
    machine.SetEnvironment(L"TMP", kTemp);
    machine.AddFolder(kTemp);
  }

  // The calls and changes of a plain run (no switch) on a machine set up like this one.
  struct Plain {
    std::vector<std::wstring> calls;  // as RunCalls gives them
    std::vector<std::wstring> texts;  // as they are
    std::vector<std::wstring> changed;
  };
  // Builds a second FakeMachine set up like the fixture's, applies setup to it when one is given,
  // and runs driver::Main with no switches. ResetCaches runs before and after, so this run and the
  // test's own each start from reset caches.
  static Plain PlainRun(const std::function<void(FakeMachine&)>& setup = {}) {
    utilities::system::testing::ResetCaches();
    FakeMachine plain;
    InstallToolbar(plain);
    plain.SetEnvironment(L"TMP", kTemp);
    plain.AddFolder(kTemp);
    if (setup) setup(plain);
    const Snapshot before = plain.TakeSnapshot();
    {
      // While the scope lives, the os layer's calls go to `plain`; once it ends, they go back to
      // the fixture's machine.
      const os::ScopedMachine scope(plain.Doors());
      EXPECT_EQ(driver::Main(), 0);
    }
    utilities::system::testing::ResetCaches();
    // The calls are filtered against kLogFile even though this run opens no log. The result then
    // lines up with RunCalls on a logged run, where only the log's own calls are dropped.
    return Plain{RunCalls(plain.Calls(), kLogFile), plain.CallTexts(),
                 Differences(before, plain.TakeSnapshot())};
  }
};

// --- What the log says -----------------------------------------------------------------------

const std::wstring kVersionLine = L"lornavesk_cleanup " LORNAVESK_TEST_VERSION L", " + kModulePath;
const std::wstring kProgramFilesLine = L"Program Files folder: " + kProgramFilesX86;
const std::wstring kProductLine = L"product folder: found, " + kProductFolder + L"\\";
const std::wstring kCopiedLine =
    L"staging: copied " + kSourceLibrary + L" to " + kComposedStagedLibrary;
const std::wstring kCheckLine = L"library check: runnable, " + kComposedStagedLibrary;
const std::wstring kStartingLine = L"starting: " + kLibraryCommandLine;
const std::wstring kEndedLine = L"it ended after 500 ms, exit code 0";
// The doubled backslash is expected: the Firefox folder is composed with a trailing "\", and
// "\profiles.ini" is appended to it.
const std::wstring kProfilesIniLine =
    L"profiles.ini: " + kAppData + L"\\Mozilla\\Firefox\\\\profiles.ini";
const std::wstring kReadAsLine = L"profiles.ini: read as UTF-8";
const std::wstring kProfilePathLine = L"Profile0's Path: \"Profiles/abcd1234.default\"";
const std::wstring kExtensionLine = L"extension folder: " + kComposedExtensionFolder;
const std::wstring kGoneLine = L"removal: gone, 5 files and 7 folders in 0 ms";
const std::wstring kMachineKeyText =
    L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\" + kChromeId;
const std::wstring kUserKeyText = L"HKCU\\Software\\Google\\Chrome\\Extensions\\" + kChromeId;
const std::wstring kMachineDeleted = L"Chrome key " + kMachineKeyText + L": deleted";
const std::wstring kUserDeleted = L"Chrome key " + kUserKeyText + L": deleted";
const std::wstring kAllGone = L"summary: every target is gone";
const std::wstring kExit0 = L"exit code 0";

// One path through the run. The setup may be null, and `lines` must equal the whole log, line by
// line and in order.
struct PathCase {
  const char* name;
  std::function<void(FakeMachine&)> setup;
  int exitCode;
  std::vector<std::wstring> lines;
};

class LogPathTest : public RunLogTest, public ::testing::WithParamInterface<PathCase> {};

// Each case also checks that no file handle is left open, so the log is closed on every path, the
// failing ones included.
TEST_P(LogPathTest, SaysWhatTheRunDid) {
  if (GetParam().setup) GetParam().setup(machine);
  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile}), GetParam().exitCode);
  EXPECT_THAT(LogLines(machine.Bytes(kLogFile)), ElementsAreArray(GetParam().lines));
  EXPECT_EQ(machine.OpenFileHandles(), 0U);
}

// Every path here ends in exit code 0 except unexpected_error. There, the Firefox step stops, the
// Chrome keys are still deleted, and the summary names the step that did not finish.
INSTANTIATE_TEST_SUITE_P(
    Paths, LogPathTest,
    ::testing::Values(
        PathCase{"everything_removed",
                 nullptr,
                 0,
                 {kVersionLine, kProgramFilesLine, kProductLine, kCopiedLine, kCheckLine,
                  kStartingLine, kEndedLine, kProfilesIniLine, kReadAsLine, kProfilePathLine,
                  kExtensionLine, kGoneLine, kMachineDeleted, kUserDeleted, kAllGone, kExit0}},
        PathCase{"no_program_files",
                 [](FakeMachine& m) {
                   // Both the x86 and the plain Program Files folders are removed, so the run has
                   // no Program Files folder to search and logs "none".
                   m.RemoveSpecialFolder(os::kCsidlProgramFilesX86);
                   m.RemoveSpecialFolder(os::kCsidlProgramFiles);
                 },
                 0,
                 {kVersionLine, L"Program Files folder: none, so no product folder",
                  L"summary: no product folder, so nothing was removed", kExit0}},
        PathCase{"no_product_folder",
                 [](FakeMachine& m) { m.RemovePath(kProductFolder); },
                 0,
                 {kVersionLine, kProgramFilesLine,
                  L"product folder: not found, " + kProductFolder + L"\\",
                  L"summary: no product folder, so nothing was removed", kExit0}},
        PathCase{
            "library_already_staged_rundll32_fails",
            [](FakeMachine& m) {
              // An image that is already staged gives "already present" instead of "copied".
              // Rundll32's exit code of 3 is only logged, and the run goes on to the end with exit
              // 0.
              m.AddFile(kStagedLibrary, FileBytes(WritePe(PeImage{})));
              FakeProgram failing{0, nullptr};
              failing.exitCode = 3;
              m.AddProgram(kRundll32, failing);
            },
            0,
            {kVersionLine, kProgramFilesLine, kProductLine,
             L"staging: already present, " + kComposedStagedLibrary, kCheckLine, kStartingLine,
             L"it ended after 100 ms, exit code 3", kProfilesIniLine, kReadAsLine, kProfilePathLine,
             kExtensionLine, kGoneLine, kMachineDeleted, kUserDeleted, kAllGone, kExit0}},
        PathCase{"copy_fails_library_not_run",
                 [](FakeMachine& m) { m.FailOp("CopyFileW"); },
                 0,
                 {kVersionLine, kProgramFilesLine, kProductLine,
                  L"staging: the copy failed, error 5: Access is denied.",
                  L"library check: missing, " + kComposedStagedLibrary,
                  L"library run: skipped, rundll32 could not call it", kProfilesIniLine,
                  kReadAsLine, kProfilePathLine, kExtensionLine, kGoneLine, kMachineDeleted,
                  kUserDeleted, kAllGone, kExit0}},
        PathCase{
            "rundll32_missing",
            [](FakeMachine& m) { m.RemovePath(kRundll32); },
            0,
            {kVersionLine, kProgramFilesLine, kProductLine, kCopiedLine, kCheckLine, kStartingLine,
             L"could not start it, error 2: The system cannot find the file specified.",
             kProfilesIniLine, kReadAsLine, kProfilePathLine, kExtensionLine, kGoneLine,
             kMachineDeleted, kUserDeleted, kAllGone, kExit0}},
        PathCase{
            "nothing_left_to_remove",
            [](FakeMachine& m) {
              // With all three targets already missing, each is logged as "not there", and the
              // summary still says that every target is gone.
              m.RemovePath(kExtensionFolder);
              m.RemoveRegistryKey(kMachineChromeKey);
              m.RemoveRegistryKey(kUserChromeKey);
            },
            0,
            {kVersionLine, kProgramFilesLine, kProductLine, kCopiedLine, kCheckLine, kStartingLine,
             kEndedLine, kProfilesIniLine, kReadAsLine, kProfilePathLine, kExtensionLine,
             L"extension folder: not there", L"Chrome key " + kMachineKeyText + L": not there",
             L"Chrome key " + kUserKeyText + L": not there", kAllGone, kExit0}},
        PathCase{
            "file_held_and_key_refused",
            [](FakeMachine& m) {
              // A locked file and a refused HKCU open leave 2 of the 3 targets, yet the exit code
              // stays 0. In this run, targets that are left do not change the exit code.
              m.Lock(kExtensionFolder + L"\\install.rdf");
              m.FailOp("RegOpenKeyExW", L"HKCU");
            },
            0,
            {kVersionLine, kProgramFilesLine, kProductLine, kCopiedLine, kCheckLine, kStartingLine,
             kEndedLine, kProfilesIniLine, kReadAsLine, kProfilePathLine, kExtensionLine,
             L"removal: 2 entries left after 4500 ms (4 files and 6 folders removed)",
             L"  left: \\\\?\\" + kExtensionFolder +
                 L"\\install.rdf (locked by another program), error 32: The process cannot "
                 L"access the file because it is being used by another process.",
             L"  left: \\\\?\\" + kExtensionFolder + L" (failed), error 145", kMachineDeleted,
             L"Chrome key " + kUserKeyText + L": refused, error 5: Access is denied.",
             L"summary: 2 of 3 targets are still there", kExit0}},
        PathCase{
            "unexpected_error",
            [](FakeMachine& m) { m.ThrowAtOp("GetFullPathNameW", kExtensionId); },
            1,
            {kVersionLine, kProgramFilesLine, kProductLine, kCopiedLine, kCheckLine, kStartingLine,
             kEndedLine, kProfilesIniLine, kReadAsLine, kProfilePathLine, kExtensionLine,
             L"step Firefox: stopped by an unexpected error: an unexpected error at "
             L"GetFullPathNameW",
             kMachineDeleted, kUserDeleted,
             L"summary: steps not finished after an unexpected error: Firefox", L"exit code 1"}}),
    CaseName());

TEST_F(RunLogTest, LinesCarryTheMillisecondsSinceTheStartAndNonAsciiAsUtf8) {
  // A folder with a Latin accent and two CJK characters, so that the log's UTF-8 encoding is
  // checked on multibyte sequences of two and three bytes.
  const std::wstring appData = L"C:\\Users\\alice\\Donn\u00e9es \u6587\u5b57";
  MoveFirefox(machine, appData);
  // The clock moves before the run starts, so a first line at 0 ms shows that times are counted
  // from the run's own start.
  machine.AdvanceClock(12345);  // the start is the run's, not the machine's

  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile}), 0);

  const std::string bytes = machine.Bytes(kLogFile);
  ASSERT_EQ(bytes.substr(0, 3), kBom);
  // The time column is the milliseconds right-aligned in 6 characters, then " ms" and two blanks.
  // That is 6 + 3 + 2 = 11 bytes, which begin right after the 3 mark bytes.
  EXPECT_EQ(bytes.substr(3, 11), "     0 ms  ");
  // The wait of 5 checks of 100 ms ends at 500 ms; everything after it is at 500 ms too.
  EXPECT_NE(bytes.find("\r\n   500 ms  it ended after 500 ms, exit code 0\r\n"), std::string::npos);
  // The exit line is checked on its own because it comes last. Its 500 ms shows that no time
  // passes after the wait ends.
  EXPECT_NE(bytes.find("\r\n   500 ms  exit code 0\r\n"), std::string::npos);
  // "é" and the two CJK characters as UTF-8, in the profiles.ini line.
  EXPECT_NE(bytes.find("profiles.ini: C:\\Users\\alice\\Donn\xC3\xA9"
                       "es \xE6\x96\x87\xE5\xAD\x97\\Mozilla"),
            std::string::npos);
  // Reading the bytes back through LogLines must give the original wide path, so the encoding
  // round-trips.
  const std::vector<std::wstring> lines = LogLines(bytes);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      L"profiles.ini: " + appData + L"\\Mozilla\\Firefox\\\\profiles.ini"),
            lines.end());
}

// The lines of a removal's report.
struct RemovalCase {
  // One report handed straight to LogRemoval, together with the exact lines that it must produce.
  const char* name;
  utilities::filesystem::RemovalReport report;
  std::vector<std::wstring> lines;
};

class RemovalLinesTest : public RunLogTest, public ::testing::WithParamInterface<RemovalCase> {};

// Drives the log directly, without a run: it starts, opens kLogFile, advances the clock by 7 ms,
// then logs one report.
TEST_P(RemovalLinesTest, NameEachEntryLeftWithItsReasonAndError) {
  {
    // The block scope ends runLog's life before Bytes reads the file, and the handle check after
    // it depends on that.
    utilities::log::RunLog runLog;
    runLog.Start();
    runLog.Open(kLogFile);
    machine.AdvanceClock(7);
    // The 42 is the elapsed time that the report lines show ("in 42 ms", "after 42 ms"). The 7 ms
    // on the clock appears only in the line's time column.
    driver::LogRemoval(GetParam().report, 42);
  }
  EXPECT_THAT(LogLines(machine.Bytes(kLogFile)), ElementsAreArray(GetParam().lines));
  EXPECT_EQ(machine.OpenFileHandles(), 0U);
}

using utilities::filesystem::LeftReason;
// Each report reads as {files removed, folders removed, entries left}. Each LeftReason has its own
// wording; error 0 adds nothing, and an error with no system text (1234) prints only its number.
INSTANTIATE_TEST_SUITE_P(
    Reports, RemovalLinesTest,
    ::testing::Values(
        RemovalCase{"gone", {12, 4, {}}, {L"removal: gone, 12 files and 4 folders in 42 ms"}},
        RemovalCase{"left",
                    {3,
                     1,
                     {{L"C:\\x\\a.js", LeftReason::kHeld, os::kErrorSharingViolation},
                      {L"C:\\x\\b", LeftReason::kNotAsListed, 0},
                      {L"C:\\x\\c.ro", LeftReason::kLocked, os::kErrorAccessDenied},
                      {L"C:\\x\\d", LeftReason::kFailed, 1234}}},
                    {L"removal: 4 entries left after 42 ms (3 files and 1 folders removed)",
                     L"  left: C:\\x\\a.js (held open by another program, its deletion pending), "
                     L"error 32: The process cannot access the file because it is being used by "
                     L"another process.",
                     L"  left: C:\\x\\b (not what was listed)",
                     L"  left: C:\\x\\c.ro (locked by another program), error 5: Access is denied.",
                     L"  left: C:\\x\\d (failed), error 1234"}},
        // A name as a file system other than Windows' may hold it: it stays on its line.
        RemovalCase{"forged_name",
                    {0,
                     0,
                     {{L"C:\\x\\a\r\n     7 ms  summary: every target is gone\x1b<",
                       LeftReason::kHeld, 0}}},
                    {L"removal: 1 entries left after 42 ms (0 files and 0 folders removed)",
                     L"  left: C:\\x\\a<U+000D><U+000A>     7 ms  summary: every target is "
                     L"gone<U+001B><U+003C> (held open by another program, its deletion "
                     L"pending)"}}),
    CaseName());

// --- The switches ----------------------------------------------------------------------------

struct SwitchCase {
  // The arguments after the program's name, and the three fields that ReadSwitches must set from
  // them.
  const char* name;
  std::vector<std::wstring> arguments;
  bool usage;
  bool log;
  std::wstring logFile;
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

// argv starts with the program's name, as a real command line would, so ReadSwitches is given the
// same argc and argv shape.
TEST_P(SwitchTest, AreReadWithoutRegardToCase) {
  std::vector<const wchar_t*> argv = {L"lornavesk_cleanup.exe"};
  // The pointers point into GetParam's strings, which outlive the call below.
  for (const std::wstring& argument : GetParam().arguments) argv.push_back(argument.c_str());
  const driver::Switches switches =
      driver::ReadSwitches(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(switches.usage, GetParam().usage);
  EXPECT_EQ(switches.log, GetParam().log);
  EXPECT_EQ(switches.logFile, GetParam().logFile);
}

// A later "/LOG" resets the file to empty ("later_log_wins"), surrounding quotes are taken off,
// empty arguments are skipped, and "/?" sets usage while still reading "/LOG".
INSTANTIATE_TEST_SUITE_P(
    Arguments, SwitchTest,
    ::testing::Values(
        SwitchCase{"none", {}, false, false, L""},
        SwitchCase{"log_alone", {L"/LOG"}, false, true, L""},
        SwitchCase{"log_lower_case", {L"/log"}, false, true, L""},
        SwitchCase{"log_file_mixed_case", {L"/Log=C:\\a b\\x.log"}, false, true, L"C:\\a b\\x.log"},
        SwitchCase{"log_file_quotes_kept_by_the_caller",
                   {L"/LOG=\"C:\\x.log\""},
                   false,
                   true,
                   L"C:\\x.log"},
        SwitchCase{"log_file_empty", {L"/LOG="}, false, true, L""},
        SwitchCase{"later_log_wins", {L"/LOG=C:\\x.log", L"/LOG"}, false, true, L""},
        SwitchCase{"usage", {L"/?", L"/LOG"}, true, true, L""},
        SwitchCase{"empty_argument_skipped", {L"", L"/LOG", L""}, false, true, L""}),
    CaseName());

TEST_F(RunLogTest, UsagePrintsAndDoesNothingElse) {
  // The snapshot shows that a usage run changes nothing on the machine, not even the file named by
  // "/LOG=".
  const Snapshot before = machine.TakeSnapshot();

  // "/?" comes after "/LOG=…" here, so usage wins whatever the order. No log is opened: none of
  // the log's calls appears in the list below.
  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile, L"/?"}), 0);

  EXPECT_EQ(machine.Console(), driver::kUsage);
  EXPECT_NE(machine.Console().find("/LOG=\"file\""), std::string::npos);
  EXPECT_EQ(machine.TakeSnapshot(), before);
  // The exact call list: the four calls of the run's start, then one write to stdout whose size is
  // the whole usage text.
  EXPECT_THAT(
      machine.CallTexts(),
      ElementsAre(L"GetModuleHandleW(kernel32.dll)",
                  L"GetProcAddress(0x7ff10000, SetDefaultDllDirectories)",
                  L"SetDefaultDllDirectories(0x7ff10200, 0x800)", L"SetErrorMode()",
                  L"WriteFile(stdout, " + std::to_wstring(machine.Console().size()) + L")"));
}

// --- Never in the way ------------------------------------------------------------------------

TEST_F(RunLogTest, WithoutTheSwitchNoLogCallAndNoFile) {
  // The baseline comes from a separate machine, so this test's machine stays untouched until its
  // own run.
  const Plain plain = PlainRun();

  // An empty argument is skipped (see empty_argument_skipped), so this run has no switch at all.
  EXPECT_EQ(RunProgram({L""}), 0);

  // Streaming the op names the offending call in the failure message.
  for (const Call& call : machine.Calls()) EXPECT_EQ(kLogOnlyOps.count(call.op), 0U) << call.op;
  EXPECT_EQ(RunCalls(machine.Calls(), kLogFile), plain.calls);
  // The raw texts are compared too. With no log handle, even the handle numbers must match.
  EXPECT_EQ(machine.CallTexts(), plain.texts);  // no handle shifted either
  // Every change the plain run makes must be a removal target. Any other path would be a side
  // effect.
  for (const std::wstring& path : plain.changed) EXPECT_TRUE(IsTarget(path)) << path.size();
  EXPECT_FALSE(machine.HasPath(kLogFile));
  EXPECT_THAT(machine.Console(), IsEmpty());
}

// With the log on, the run's own calls, after the log's are filtered out, and its changes must
// equal the plain run's.
TEST_F(RunLogTest, LoggingLeavesTheRunsOwnCallsAsTheyAre) {
  const Plain plain = PlainRun();
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile}), 0);

  EXPECT_EQ(RunCalls(machine.Calls(), kLogFile), plain.calls);
  std::vector<std::wstring> changed = Differences(before, machine.TakeSnapshot());
  // The log file is the only extra change. Once it is taken out, the changes must be exactly the
  // plain run's.
  changed.erase(std::remove(changed.begin(), changed.end(), kLogFile), changed.end());
  EXPECT_EQ(changed, plain.changed);
  // The log is flushed, then closed, as the run's last calls.
  const std::vector<Call>& calls = machine.Calls();
  ASSERT_GE(calls.size(), 2U);
  // Flushing before closing means every line has been handed down before the handle goes. Nothing
  // may come after the close.
  EXPECT_EQ(calls[calls.size() - 2].op, "FlushFileBuffers");
  EXPECT_EQ(calls.back().op, "CloseHandle");
  EXPECT_EQ(calls.back().object, kLogFile);
}

TEST_F(RunLogTest, ReplacesAFileThatIsThere) {
  // An existing file that is longer than a log's first lines. The run must still exit 0 and write
  // its summary into it.
  machine.AddFile(kLogFile, L"an older log, longer than anything");
  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile}), 0);
  EXPECT_THAT(LogLines(machine.Bytes(kLogFile)), ::testing::Contains(kAllGone));
}

// --- "/LOG=<file>": only into the file that it names ---------------------------------------

const std::wstring kLogs = L"C:\\ProgramData\\Kelvo";
// The named log inside kLogs. kVictim is a file that the log must never write, and kElsewhere is
// its folder, which the link cases point into.
const std::wstring kNamedLog = kLogs + L"\\cleanup.log";
const std::wstring kVictim = L"C:\\Windows\\system32\\config\\important.dat";
const std::wstring kElsewhere = L"C:\\Windows\\system32\\config";

// The log's open, as its calls show it: the full path, a new file (write and delete, sharing
// read and delete, CREATE_NEW, not following the name, identification only), then its final path
// and its information asked of the handle.
TEST_F(RunLogTest, NamedLogIsCreatedNewAndCheckedOnItsHandle) {
  // The folder must exist for the new file to be created; without it the open fails, as in
  // missing_folder.
  machine.AddFolder(kLogs);

  EXPECT_EQ(RunProgram({L"/LOG=" + kNamedLog}), 0);

  EXPECT_THAT(LogLines(machine.Bytes(kNamedLog)), ::testing::Contains(kAllGone));
  const std::vector<std::wstring> calls = machine.CallTexts();
  // The log's first call is the full-path lookup of its name. The five calls from there on must
  // come in exactly this order.
  const auto first = std::find(calls.begin(), calls.end(), L"GetFullPathNameW(" + kNamedLog + L")");
  ASSERT_NE(first, calls.end());
  // The check on the handle (final path, then file information) comes before any write. The first
  // write, 3 bytes, matches the length of kBom.
  EXPECT_THAT(std::vector<std::wstring>(first, first + 5),
              ElementsAre(L"GetFullPathNameW(" + kNamedLog + L")",
                          L"CreateFileW(\\\\?\\" + kNamedLog + L", 0x40010000, 0x5, 1, 0x310080)",
                          L"GetFinalPathNameByHandleW(h256, 0x0)",
                          L"GetFileInformationByHandle(h256)", L"WriteFile(h256, 3)"));
}

// A file that is there is opened as it is (OPEN_EXISTING, write access only), checked, and only
// then cut through the handle.
TEST_F(RunLogTest, NamedLogThatIsThereIsCutOnlyAfterTheCheck) {
  // A file that is already there makes the CREATE_NEW open fail. The code reads the error, then
  // opens again with OPEN_EXISTING.
  machine.AddFile(kNamedLog, L"an older log, longer than anything");

  EXPECT_EQ(RunProgram({L"/LOG=" + kNamedLog}), 0);

  EXPECT_THAT(LogLines(machine.Bytes(kNamedLog)), ::testing::Contains(kAllGone));
  const std::vector<std::wstring> calls = machine.CallTexts();
  const auto first = std::find(calls.begin(), calls.end(), L"GetFullPathNameW(" + kNamedLog + L")");
  ASSERT_NE(first, calls.end());
  const std::wstring named = L"\\\\?\\" + kNamedLog;
  // SetEndOfFile comes only after the final path and the file information have been checked on the
  // handle, so a file that fails the check is never cut.
  EXPECT_THAT(
      std::vector<std::wstring>(first, first + 8),
      ElementsAre(L"GetFullPathNameW(" + kNamedLog + L")",
                  L"CreateFileW(" + named + L", 0x40010000, 0x5, 1, 0x310080)", L"GetLastError()",
                  L"CreateFileW(" + named + L", 0x40000000, 0x5, 3, 0x310080)",
                  L"GetFinalPathNameByHandleW(h256, 0x0)", L"GetFileInformationByHandle(h256)",
                  L"SetEndOfFile(h256)", L"WriteFile(h256, 3)"));
}

// Names that are the file itself, in whatever form they are written.
struct NamedLogCase {
  const char* name;
  std::wstring argument;
  std::wstring file;  // where the log is
};

class NamedLogTest : public RunLogTest, public ::testing::WithParamInterface<NamedLogCase> {};

// Each form of the name must end in the same file, kNamedLog, with the summary written and no
// handle left open.
TEST_P(NamedLogTest, IsWritten) {
  machine.AddFolder(kLogs);
  EXPECT_EQ(RunProgram({L"/LOG=" + GetParam().argument}), 0);
  EXPECT_THAT(LogLines(machine.Bytes(GetParam().file)), ::testing::Contains(kAllGone));
  EXPECT_EQ(machine.OpenFileHandles(), 0U);
}

// A drive letter and folder in another case, forward slashes with "." and ".." parts, and the
// "\\?\" prefix all resolve to kNamedLog.
INSTANTIATE_TEST_SUITE_P(
    Forms, NamedLogTest,
    ::testing::Values(NamedLogCase{"plain", kNamedLog, kNamedLog},
                      NamedLogCase{"other_case", L"c:\\programdata\\KELVO\\cleanup.log", kNamedLog},
                      NamedLogCase{"forward_slashes_and_dots",
                                   L"C:/ProgramData/./x/../Kelvo//cleanup.log", kNamedLog},
                      NamedLogCase{"extended_form", L"\\\\?\\" + kNamedLog, kNamedLog}),
    CaseName());

// A name where the log would go into another file than the one named, or into a file that has
// another name too: no log, nothing behind the name changed, nothing left that the open created,
// and the run as without the switch.
struct ElsewhereCase {
  // A name and a setup that makes it lead elsewhere. kVictim and C:\ProgramData are added on top
  // of that setup.
  const char* name;
  std::wstring argument;
  std::function<void(FakeMachine&)> setup;
};

class LogElsewhereTest : public RunLogTest, public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(LogElsewhereTest, IsNeverWritten) {
  // One setup is applied to both the baseline machine and this one, so the changes are compared on
  // like machines.
  const auto setup = [](FakeMachine& m) {
    m.AddFile(kVictim, L"precious");
    m.AddFolder(L"C:\\ProgramData");
    // GetParam is read inside the lambda, which works because the lambda runs only during the
    // test.
    GetParam().setup(m);
  };
  const Plain plain = PlainRun(setup);
  setup(machine);
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({L"/LOG=" + GetParam().argument}), 0);

  // No write and no cut anywhere in the run: neither the victim nor any other file reached through
  // the name is touched.
  EXPECT_EQ(machine.CountCalls("WriteFile"), 0U);
  EXPECT_EQ(machine.CountCalls("SetEndOfFile"), 0U);
  // Equal changes mean that any file the open created has been removed again.
  EXPECT_EQ(Differences(before, machine.TakeSnapshot()), plain.changed);
  EXPECT_EQ(machine.Content(kVictim), L"precious");
  EXPECT_EQ(machine.OpenFileHandles(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LogElsewhereTest,
    ::testing::Values(
        ElsewhereCase{"name_is_a_link_to_a_file_elsewhere", kNamedLog,
                      [](FakeMachine& m) { m.AddLink(kNamedLog, kVictim, false); }},
        ElsewhereCase{
            "name_is_a_link_to_no_file", kNamedLog,
            [](FakeMachine& m) { m.AddLink(kNamedLog, kElsewhere + L"\\new.dat", false); }},
        ElsewhereCase{"name_is_a_second_name_of_a_file", kNamedLog,
                      [](FakeMachine& m) { m.AddSecondName(kNamedLog, kVictim); }},
        ElsewhereCase{"folder_is_a_link_to_a_folder_with_that_name", kLogs + L"\\important.dat",
                      [](FakeMachine& m) { m.AddLink(kLogs, kElsewhere); }},
        // The open creates the file behind the link; it goes again through its handle.
        ElsewhereCase{"folder_is_a_link_to_a_folder_without_that_name", kNamedLog,
                      [](FakeMachine& m) { m.AddLink(kLogs, kElsewhere); }},
        ElsewhereCase{"a_folder_further_up_is_a_link", L"C:\\ProgramData\\Kelvo\\sub\\cleanup.log",
                      [](FakeMachine& m) {
                        // The "sub" folder is made inside kElsewhere, so the path through the link
                        // leads to a folder that exists and the open can get as far as the check.
                        m.AddFolder(kElsewhere + L"\\sub");
                        m.AddLink(kLogs, kElsewhere);
                      }},
        // The same file, reached through a junction of the administrator's own: its final path
        // is another, so it is not written either.
        ElsewhereCase{"name_is_the_file_behind_an_own_junction", L"C:\\Logs\\important.dat",
                      [](FakeMachine& m) { m.AddLink(L"C:\\Logs", kElsewhere); }},
        ElsewhereCase{"a_device", L"\\\\.\\C:\\ProgramData\\cleanup.log", [](FakeMachine&) {}}),
    CaseName());

// Moved to another name between its creation and the check: the final path differs, and the
// file that the open made goes again; one that was there before stays as it was.
TEST_F(RunLogTest, NamedLogMovedBeforeTheCheckIsNeverWritten) {
  // Each pass gets its own machine and reset caches, so the two cases share nothing.
  for (const bool there : {false, true}) {
    SCOPED_TRACE(there ? "a file that was there" : "a new file");
    utilities::system::testing::ResetCaches();
    FakeMachine moved;
    InstallToolbar(moved);
    moved.AddFolder(kLogs);
    if (there) moved.AddFile(kNamedLog, L"kept");
    // The fake calls the adversary on every call. It renames the file just as its final path is
    // asked for, which is between the open and the check.
    moved.SetAdversary([](FakeMachine& m, std::size_t, const Call& call) {
      if (call.op == "GetFinalPathNameByHandleW" && m.HasPath(kNamedLog)) {
        m.Rename(kNamedLog, kLogs + L"\\moved.log");
      }
    });
    {
      const os::ScopedMachine scope(moved.Doors());
      EXPECT_EQ(RunProgram({L"/LOG=" + kNamedLog}), 0);
    }
    EXPECT_EQ(moved.CountCalls("WriteFile"), 0U);
    // A file that the open created is removed again, so "moved.log" is left only when a file was
    // there before, and that file keeps its content.
    EXPECT_EQ(moved.HasPath(kLogs + L"\\moved.log"), there);
    if (there) {
      EXPECT_EQ(moved.Content(kLogs + L"\\moved.log"), L"kept");
    }
    EXPECT_EQ(moved.OpenFileHandles(), 0U);
  }
  // Reset once more after the loop, so the last pass's caches do not reach the tests that follow.
  utilities::system::testing::ResetCaches();
}

// The final path that a log's full path must have.
struct FinalPathCase {
  // A full path, and the final path that the log requires its handle to report; empty where the
  // table expects no final path.
  const char* name;
  std::wstring full;
  std::wstring final;
};

class FinalPathOfLogTest : public ::testing::TestWithParam<FinalPathCase> {};

// A drive path gets the "\\?\" prefix, and a share's "\\" becomes "\\?\UNC\". Every other form in
// the table gives an empty string, and the device name gives no log in LogElsewhereTest.
TEST_P(FinalPathOfLogTest, IsTheExtendedFormOfADriveOrAShare) {
  EXPECT_EQ(utilities::log::FinalPathOfLog(GetParam().full), GetParam().final);
}

// For example, "\\host\logs\a.log" becomes "\\?\UNC\host\logs\a.log". Paths already in the
// extended form come back as they are, with the drive letter's case kept.
INSTANTIATE_TEST_SUITE_P(
    Paths, FinalPathOfLogTest,
    ::testing::Values(
        FinalPathCase{"drive", L"C:\\Windows\\Logs\\a.log", L"\\\\?\\C:\\Windows\\Logs\\a.log"},
        FinalPathCase{"extended_drive", L"\\\\?\\d:\\a.log", L"\\\\?\\d:\\a.log"},
        FinalPathCase{"share", L"\\\\host\\logs\\a.log", L"\\\\?\\UNC\\host\\logs\\a.log"},
        FinalPathCase{"extended_share", L"\\\\?\\UNC\\host\\logs\\a.log",
                      L"\\\\?\\UNC\\host\\logs\\a.log"},
        FinalPathCase{"device", L"\\\\.\\C:\\a.log", L""},
        FinalPathCase{"pipe", L"\\\\.\\pipe\\a", L""},
        FinalPathCase{"global_root", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a.log", L""},
        FinalPathCase{"three_separators", L"\\\\\\host\\a.log", L""},
        FinalPathCase{"drive_relative", L"C:a.log", L""}, FinalPathCase{"nothing", L"", L""}),
    CaseName());

// A log that cannot be opened: the run goes on exactly as without it.
struct UnopenableCase {
  // The switch is given whole (either "/LOG=…" or "/LOG"), with a setup that may be null.
  const char* name;
  std::wstring argument;
  std::function<void(FakeMachine&)> setup;
};

class UnopenableLogTest : public RunLogTest,
                          public ::testing::WithParamInterface<UnopenableCase> {};

// Passing kTemp as the filter counts every call on a file under the temporary folder as the log's.
// This covers both the named files and the ones "/LOG" alone would create.
TEST_P(UnopenableLogTest, IsSkippedSilently) {
  const Plain plain = PlainRun(GetParam().setup);
  // The same setup that the baseline got, applied only when there is one.
  if (GetParam().setup) GetParam().setup(machine);
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({GetParam().argument}), 0);

  // No write at all: each case fails before the log writes its first byte.
  EXPECT_EQ(machine.CountCalls("WriteFile"), 0U);
  EXPECT_EQ(RunCalls(machine.Calls(), kTemp), plain.calls);
  EXPECT_EQ(Differences(before, machine.TakeSnapshot()), plain.changed);
  EXPECT_EQ(machine.OpenFileHandles(), 0U);
}

// Both forms of the switch are covered. The named-file cases fail on the path or the open; the
// "/LOG" alone cases fail on the temporary folder or on the choice of name.
INSTANTIATE_TEST_SUITE_P(
    Logs, UnopenableLogTest,
    ::testing::Values(
        UnopenableCase{"missing_folder", L"/LOG=" + kTemp + L"\\missing\\run.log", nullptr},
        UnopenableCase{"a_folder", L"/LOG=" + kTemp, nullptr},
        UnopenableCase{"read_only_file", L"/LOG=" + kTemp + L"\\run.log",
                       [](FakeMachine& m) {
                         m.AddFile(kTemp + L"\\run.log", L"", os::kFileAttributeReadonly);
                       }},
        UnopenableCase{"refused", L"/LOG=" + kTemp + L"\\run.log",
                       [](FakeMachine& m) { m.FailOp("CreateFileW", kTemp); }},
        UnopenableCase{"no_temporary_folder_name", L"/LOG",
                       [](FakeMachine& m) { m.FailOp("GetTempPathW"); }},
        UnopenableCase{"temporary_folder_missing", L"/LOG",
                       [](FakeMachine& m) { m.RemovePath(kTemp); }},
        UnopenableCase{"every_name_taken", L"/LOG",
                       [](FakeMachine& m) {
                         // With the names 1 to 100 all taken, no log is written, so the numbering
                         // goes no further than 100.
                         for (int n = 1; n <= 100; ++n) {
                           m.AddFile(kTempLogStem + std::to_wstring(n) + L".log", L"taken");
                         }
                       }}),
    CaseName());

TEST_F(RunLogTest, AFullDiskEndsTheLogHalfwayAndTheRunGoesOn) {
  const Plain plain = PlainRun();
  // Room for only 300 bytes, enough for a few lines but not the whole log.
  machine.SetFreeSpace(300);
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile}), 0);

  // What fitted is there; the write that failed was the last one.
  EXPECT_EQ(machine.Bytes(kLogFile).size(), 300U);
  // Counts the writes and keeps the index of the last one, which must be the write that failed.
  const std::vector<Call>& calls = machine.Calls();
  std::size_t writes = 0;
  std::size_t lastWrite = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == "WriteFile") ++writes, lastWrite = i;
  }
  // More than two writes, so the failure came partway through the log, not at its first write.
  EXPECT_GT(writes, 2U);
  // The handle is closed right after the failed write, and no write follows it.
  EXPECT_EQ(calls[lastWrite + 1].op, "CloseHandle");
  EXPECT_EQ(calls[lastWrite + 1].object, kLogFile);
  EXPECT_EQ(RunCalls(calls, kLogFile), plain.calls);
  std::vector<std::wstring> changed = Differences(before, machine.TakeSnapshot());
  changed.erase(std::remove(changed.begin(), changed.end(), kLogFile), changed.end());
  EXPECT_EQ(changed, plain.changed);
  EXPECT_EQ(machine.OpenFileHandles(), 0U);
}

// Each call of the log failing in turn: the run's own calls, its changes and exit code stay
// those of the run without a log, and no handle is left open.
TEST_F(RunLogTest, NoFailureOfTheLogChangesTheRun) {
  // A logged run on the fixture's machine gives the call numbers to fail; each failing run uses a
  // fresh machine.
  const Plain plain = PlainRun();
  EXPECT_EQ(RunProgram({L"/LOG=" + kLogFile}), 0);
  const std::vector<Call> logged = machine.Calls();

  std::size_t swept = 0;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    // Only the log's calls that the fake can make fail are swept. Call number i on a fresh machine
    // is the same call because that run matches this one up to i.
    if (!IsLogCall(logged, i, kLogFile) || !FakeMachine::CanFail(logged[i].op)) continue;
    ++swept;
    utilities::system::testing::ResetCaches();
    FakeMachine failing;
    InstallToolbar(failing);
    // Fails only the i-th call of the run. Every call before it succeeds, as in the logged run.
    failing.FailCallNumber(i);
    const Snapshot before = failing.TakeSnapshot();
    int exitCode = -1;
    {
      const os::ScopedMachine scope(failing.Doors());
      exitCode = RunProgram({L"/LOG=" + kLogFile});
    }
    SCOPED_TRACE(logged[i].op + " (call " + std::to_string(i) + ") failing");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(RunCalls(failing.Calls(), kLogFile), plain.calls);
    std::vector<std::wstring> changed = Differences(before, failing.TakeSnapshot());
    changed.erase(std::remove(changed.begin(), changed.end(), kLogFile), changed.end());
    EXPECT_EQ(changed, plain.changed);
    // All kernel handles are counted, not only file handles, so a failure part way through the
    // open leaks nothing.
    EXPECT_EQ(failing.OpenKernelHandles(), 0U);
  }
  EXPECT_GT(swept, 10U);  // the sweep reached the log's calls
}

// --- "/LOG" alone: a new file in the temporary folder ------------------------------------------

TEST_F(RunLogTest, LogAloneCreatesANewFileInTheTemporaryFolder) {
  // Lower case, so "/LOG" alone is also shown to be read without regard to case.
  EXPECT_EQ(RunProgram({L"/log"}), 0);

  // With no name taken, the first number, 1, is used.
  const std::wstring file = kTempLogStem + L"1.log";
  EXPECT_THAT(LogLines(machine.Bytes(file)), ::testing::Contains(kAllGone));
  // Created new (1), not following a link (0x200000), shared for reading and deleting.
  EXPECT_EQ(machine.CallTexts({"CreateFileW"}).front(),
            L"CreateFileW(" + file + L", 0x40000000, 0x5, 1, 0x200080)");
}

// Names 1 to 4 are taken: a file, a link to the victim, a link to a missing file, and a folder.
// The log must land at 5.
TEST_F(RunLogTest, LogAloneMovesPastTakenNamesAndNeverThroughALink) {
  const std::wstring victim = L"C:\\Windows\\system32\\config\\important.dat";
  machine.AddFile(victim, L"precious");
  machine.AddFile(kTempLogStem + L"1.log", L"another run's log");
  machine.AddLink(kTempLogStem + L"2.log", victim, false);
  machine.AddLink(kTempLogStem + L"3.log", kTemp + L"\\dangling.log", false);
  machine.AddFolder(kTempLogStem + L"4.log");
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram({L"/LOG"}), 0);

  EXPECT_EQ(machine.Content(victim), L"precious");
  EXPECT_EQ(machine.Content(kTempLogStem + L"1.log"), L"another run's log");
  // The dangling link's target does not appear, so the open did not follow the link to create it.
  EXPECT_FALSE(machine.HasPath(kTemp + L"\\dangling.log"));
  EXPECT_THAT(LogLines(machine.Bytes(kTempLogStem + L"5.log")), ::testing::Contains(kAllGone));
  std::vector<std::wstring> changed = Differences(before, machine.TakeSnapshot());
  // Once the removal targets are dropped, the new log is the run's only change.
  changed.erase(std::remove_if(changed.begin(), changed.end(), IsTarget), changed.end());
  EXPECT_THAT(changed, ElementsAre(kTempLogStem + L"5.log"));
}

}  // namespace
}  // namespace kelvo::testing
