// How the arguments are read: the switches, each in any case; every other argument refuses the
// run (the usage, exit 87, nothing else), wherever it stands and whatever else the line holds; an
// empty argument is skipped.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/switches.h"
#include "fake/machine_test.h"
#include "fake/program_run.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;

// What the parser answers for one command line.
struct Answer {
  // Set when any argument is neither a switch nor empty. The test then replaces the whole answer
  // with Refused(), so the other fields of a refused read are never compared.
  bool refused = false;
  bool usage = false;
  bool check = false;
  bool allUsers = false;
  bool log = false;
  // Holds the text after "/LOG=" as given: Every() expects the path in its own case, though the
  // switch name itself may be in any case.
  std::wstring logFile;
  // Empty when no /WAIT came. The value is in milliseconds while /WAIT takes seconds, so
  // "/WAIT=600" reads as 600000. "/WAIT=4294968" is refused, because 4294968000 passes the
  // 4294967295 that a 32-bit count holds, while 4294967 still fits.
  std::optional<std::uint32_t> waitMilliseconds;
};

// Compares every field, so EXPECT_EQ can compare whole answers. Like PrintTo, it is found by
// argument-dependent lookup in this namespace.
bool operator==(const Answer& a, const Answer& b) {
  return a.refused == b.refused && a.usage == b.usage && a.check == b.check &&
         a.allUsers == b.allUsers && a.log == b.log && a.logFile == b.logFile &&
         a.waitMilliseconds == b.waitMilliseconds;
}

// Gives the log file by its length only, since the narrow stream cannot take the wide path; a
// missing wait shows as "-".
void PrintTo(const Answer& a, std::ostream* out) {
  *out << "refused " << a.refused << ", usage " << a.usage << ", check " << a.check
       << ", all users " << a.allUsers << ", log " << a.log << " (" << a.logFile.size()
       << " characters), wait " << (a.waitMilliseconds ? std::to_string(*a.waitMilliseconds) : "-");
}

// Builds argv as the program would get it, with a program name at index 0 that, per the "none"
// row, is never read as a switch. The pointers point into `arguments`, which outlives the call.
Answer Read(const std::vector<std::wstring>& arguments) {
  std::vector<const wchar_t*> argv = {L"lornavesk_cleanup.exe"};
  for (const std::wstring& argument : arguments) argv.push_back(argument.c_str());
  const driver::Switches switches =
      driver::ReadSwitches(static_cast<int>(argv.size()), argv.data());
  Answer answer;
  answer.refused = switches.refused;
  answer.usage = switches.usage;
  answer.check = switches.check;
  answer.allUsers = switches.allUsers;
  answer.log = switches.log;
  answer.logFile = switches.logFile;
  answer.waitMilliseconds = switches.waitMilliseconds;
  return answer;
}

Answer Refused() {
  Answer answer;
  answer.refused = true;
  return answer;
}

struct ParserCase {
  const char* name;
  std::vector<std::wstring> arguments;
  Answer answer;  // `refused` alone is compared when the run is refused
};

Answer Check() {
  Answer answer;
  answer.check = true;
  return answer;
}

// The answer for the every_switch_in_any_case row: "/WAIT=600" gives 600 * 1000 = 600000 ms, and
// the log path keeps its case.
Answer Every() {
  Answer answer;
  answer.check = true;
  answer.allUsers = true;
  answer.log = true;
  answer.logFile = L"C:\\Windows\\Logs\\x.log";
  answer.waitMilliseconds = 600000;
  return answer;
}

class ParserTest : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserTest, AnswersAsTheTableSays) {
  Answer answer = Read(GetParam().arguments);
  if (answer.refused) answer = Refused();  // what else it read is never used
  EXPECT_EQ(answer, GetParam().answer);
}

// Each row is named by its `name` through CaseName(). A switch must match whole after a slash: a
// dash, a missing slash, a space, an extra or missing letter, a value where none is taken, or a
// separator other than "=" refuses it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParserTest,
    ::testing::Values(
        ParserCase{"none", {}, Answer{}}, ParserCase{"one_empty", {L""}, Answer{}},
        ParserCase{"empty_ones_around_a_check", {L"", L"/check", L""}, Check()},
        ParserCase{"every_switch_in_any_case",
                   {L"/Check", L"/allusers", L"/WAIT=600", L"/log=C:\\Windows\\Logs\\x.log"},
                   Every()},
        ParserCase{"misspelt_check", {L"/CHEK"}, Refused()},
        ParserCase{"dash_check", {L"-CHECK"}, Refused()},
        ParserCase{"check_without_slash", {L"CHECK"}, Refused()},
        ParserCase{"longer_check", {L"/CHECKS"}, Refused()},
        ParserCase{"check_with_a_value", {L"/CHECK=1"}, Refused()},
        ParserCase{"check_with_a_space_after", {L"/CHECK "}, Refused()},
        ParserCase{"check_with_a_space_before", {L" /CHECK"}, Refused()},
        ParserCase{"all_users_short_of_an_s", {L"/ALLUSER"}, Refused()},
        ParserCase{"all_users_as_two_words", {L"/ALL", L"USERS"}, Refused()},
        ParserCase{"log_with_a_letter_more", {L"/LOGG"}, Refused()},
        ParserCase{"log_with_a_colon", {L"/LOG:C:\\x.log"}, Refused()},
        ParserCase{"log_file_as_its_own_word", {L"/LOG", L"C:\\x.log"}, Refused()},
        ParserCase{"logfile", {L"/LOGFILE=C:\\x.log"}, Refused()},
        ParserCase{"dash_log", {L"-LOG"}, Refused()},
        ParserCase{"short_switch", {L"/L"}, Refused()},
        ParserCase{"another_programs_switch", {L"/SILENT"}, Refused()},
        ParserCase{"a_stray_word", {L"remove"}, Refused()},
        ParserCase{"a_slash_alone", {L"/"}, Refused()},
        ParserCase{"two_question_marks", {L"/??"}, Refused()},
        ParserCase{"dash_question_mark", {L"-?"}, Refused()},
        ParserCase{"a_bad_wait", {L"/WAIT=abc"}, Refused()},
        ParserCase{"a_stray_word_after_good_switches", {L"/CHECK", L"/ALLUSERS", L"x"}, Refused()},
        ParserCase{"a_stray_word_before_good_switches", {L"x", L"/CHECK"}, Refused()},
        ParserCase{"a_stray_word_beats_the_usage", {L"/?", L"/CHEK"}, Refused()}),
    CaseName());

// "/?" sets `usage` and not `refused`, and empty arguments around it change nothing. With a stray
// word beside it, the table's last row shows the refusal wins.
TEST(ParserUsageTest, TheUsageAloneIsNoRefusal) {
  Answer usage;
  usage.usage = true;
  EXPECT_EQ(Read({L"/?"}), usage);
  EXPECT_EQ(Read({L"", L"/?", L""}), usage);
}

// --- A refused run: the usage, exit 87, nothing else ---------------------------------------------

struct RefusedRunCase {
  const char* name;
  std::vector<std::wstring> arguments;
};

class RefusedRunTest : public MachineTest, public ::testing::WithParamInterface<RefusedRunCase> {
 protected:
  RefusedRunTest() { InstallToolbar(machine); }
};

// A snapshot is taken before and after, because a refused run must change nothing on the machine,
// even when a /LOG switch came with it.
TEST_P(RefusedRunTest, PrintsTheUsageAndRemovesNothing) {
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(RunProgram(GetParam().arguments), driver::kExitRefusedSwitch);

  EXPECT_EQ(machine.Console(), driver::kUsage);
  EXPECT_EQ(machine.TakeSnapshot(), before);  // no log file either
  // The whole call list: the start-up DLL and error-mode calls, then a single write to stdout
  // whose size equals what the console got.
  EXPECT_THAT(
      machine.CallTexts(),
      ElementsAre(L"GetModuleHandleW(kernel32.dll)",
                  L"GetProcAddress(0x7ff10000, SetDefaultDllDirectories)",
                  L"SetDefaultDllDirectories(0x7ff10200, 0x800)", L"SetErrorMode()",
                  L"WriteFile(stdout, " + std::to_wstring(machine.Console().size()) + L")"));
}

// Each row pairs a bad argument with good switches or the usage, to show that one bad argument
// refuses the run. The wait rows cover an empty, missing, non-numeric, negative and over-range
// value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedRunTest,
    ::testing::Values(RefusedRunCase{"misspelt_check", {L"/CHEK"}},
                      RefusedRunCase{"dash_check_with_all_users", {L"-CHECK", L"/ALLUSERS"}},
                      RefusedRunCase{"all_users_short_of_an_s", {L"/ALLUSER"}},
                      RefusedRunCase{"log_with_a_letter_more", {L"/LOGG"}},
                      RefusedRunCase{"log_with_a_colon", {L"/LOG:C:\\run.log"}},
                      RefusedRunCase{"a_stray_word_with_a_log", {L"/LOG=C:\\run.log", L"now"}},
                      RefusedRunCase{"a_stray_word_with_the_usage", {L"/?", L"now"}},
                      RefusedRunCase{"wait_empty", {L"/WAIT="}},
                      RefusedRunCase{"wait_alone", {L"/wait"}},
                      RefusedRunCase{"wait_letters_with_a_log",
                                     {L"/LOG=C:\\run.log", L"/WAIT=abc"}},
                      RefusedRunCase{"wait_negative_with_all_users", {L"/ALLUSERS", L"/WAIT=-1"}},
                      RefusedRunCase{"wait_too_long_with_a_check", {L"/CHECK", L"/WAIT=4294968"}},
                      RefusedRunCase{"wait_with_the_usage", {L"/?", L"/WAIT=x"}}),
    CaseName());

// An empty argument is no switch: the run is the one without arguments, call for call.
TEST(EmptyArgumentTest, RunsAsWithoutArguments) {
  // Each run gets a fresh machine, with caches cleared before and after, so that nothing cached by
  // one run shapes the other's calls. A normal run writes nothing to the console.
  const auto calls = [](const std::vector<std::wstring>& arguments) {
    utilities::system::testing::ResetCaches();
    FakeMachine machine;
    InstallToolbar(machine);
    const os::ScopedMachine scope(machine.Doors());
    EXPECT_EQ(RunProgram(arguments), 0);
    EXPECT_EQ(machine.Console(), "");
    utilities::system::testing::ResetCaches();
    return machine.CallTexts();
  };
  // Every call text is compared, so one or two empty arguments must not change any call, its order
  // or its arguments.
  EXPECT_EQ(calls({L""}), calls({}));
  EXPECT_EQ(calls({L"", L""}), calls({}));
}

// Looks for fixed pieces of the usage text, so a rewording must keep these phrases.
TEST(UsageTest, SaysThatAStrayArgumentRemovesNothing) {
  const std::string usage = driver::kUsage;
  for (const char* text : {"/CHEK", "stray word", "87: nothing is", "empty argument is ignored"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kelvo::testing
