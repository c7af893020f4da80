// The bench's arithmetic and parsing (tests/bench/host/bench_figures.h): its options, medians and
// ratios, and what it reads from the removal programs, from Wine's relay trace, from
// /proc/PID/task/*/schedstat and from the every-user run's log.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench_figures.h"

namespace kelvo::bench {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The options that a case sets, in one line, to compare with what the case expects.
std::string Shown(const Options& o) {
  // The tree shows pairs then files, so --tree-pairs 3 with the default 10000 files reads
  // "tree=3x10000".
  std::string text = "pairs=" + std::to_string(o.pairs) + " delay=" + std::to_string(o.delay_ms) +
                     " tree=" + std::to_string(o.tree_pairs) + "x" + std::to_string(o.tree_files) +
                     " scale=";
  // Each entry is followed by a comma, trailing one included, so an empty list leaves "scale="
  // followed directly by " runs=".
  for (int files : o.scale) text += std::to_string(files) + ",";
  // scale_runs comes first and users_runs second, so "--users-runs 1" on its own shows "runs=3/1".
  text +=
      " runs=" + std::to_string(o.scale_runs) + "/" + std::to_string(o.users_runs) + " sections=";
  for (int section : o.sections) text += std::to_string(section) + ",";
  text += " users=";
  for (const UsersSetup& setup : o.users) {
    // Each setup is shown as users*files, so "--users 1x10 10x10" shows "1*10,10*10,".
    text += std::to_string(setup.users) + "*" + std::to_string(setup.files) + ",";
  }
  return text + " program=" + o.users_program + " also=" + o.also + " work=" + o.work;
}

struct OptionsCase {
  std::vector<std::string> arguments;
  // Compared only when error is empty; otherwise it stays empty in the rows.
  std::string shown;  // when the options are good
  std::string error;  // when they are not
};

// Each row runs ParseOptions on its arguments, compares the error text, and compares the shown
// options only when no error is expected.
TEST(BenchOptionsTest, ReadsEachOptionOrSaysWhyNot) {
  // Everything after "tree=" when scale, runs, sections, users and the three names are left at
  // their defaults.
  const std::string defaults_tail =
      " scale=1000,10000,50000, runs=3/3 sections=1,2,3,4,5,6,"
      " users=1*10,50*10,200*10,1*2000,10*2000, program= also= work=";
  // List values split on runs of spaces, so " 1000  5000 " gives 1000 and 5000, and an empty
  // --sections gives an empty list. Refused values include a negative number, a trailing unit, a
  // number too large for an int, --tree-files 5 (while 2000 passes), section 0, a word in a list,
  // a setup without "x", zero users, missing files and three parts. Each error repeats the whole
  // value as it was given.
  const std::vector<OptionsCase> cases = {
      {{}, "pairs=20 delay=500 tree=7x10000" + defaults_tail, ""},
      {{"--sections", "1 2 6", "--pairs", "5", "--tree-pairs", "3", "--users", "1x10 10x10",
        "--users-runs", "1"},
       "pairs=5 delay=500 tree=3x10000 scale=1000,10000,50000, runs=3/1 sections=1,2,6,"
       " users=1*10,10*10, program= also= work=",
       ""},
      {{"--delay", "0", "--tree-files", "2000", "--scale", " 1000  5000 ", "--scale-runs", "1"},
       "pairs=20 delay=0 tree=7x2000 scale=1000,5000, runs=1/3 sections=1,2,3,4,5,6,"
       " users=1*10,50*10,200*10,1*2000,10*2000, program= also= work=",
       ""},
      {{"--users-program", "old.exe", "--also", "walk.exe", "--work", "/tmp/w"},
       "pairs=20 delay=500 tree=7x10000 scale=1000,10000,50000, runs=3/3 sections=1,2,3,4,5,6,"
       " users=1*10,50*10,200*10,1*2000,10*2000, program=old.exe also=walk.exe work=/tmp/w",
       ""},
      {{"--sections", ""},
       "pairs=20 delay=500 tree=7x10000 scale=1000,10000,50000, runs=3/3 sections="
       " users=1*10,50*10,200*10,1*2000,10*2000, program= also= work=",
       ""},
      {{"--pears", "5"}, "", "unknown option: --pears"},
      {{"--pairs"}, "", "option --pairs needs a value"},
      {{"--pairs", "-5"}, "", "bad value for --pairs: -5"},
      {{"--pairs", "5ms"}, "", "bad value for --pairs: 5ms"},
      {{"--pairs", "99999999999"}, "", "bad value for --pairs: 99999999999"},
      {{"--tree-files", "5"}, "", "bad value for --tree-files: 5"},
      {{"--sections", "1 0"}, "", "bad value for --sections: 1 0"},
      {{"--scale", "1000 x"}, "", "bad value for --scale: 1000 x"},
      {{"--users", "10"}, "", "bad value for --users: 10"},
      {{"--users", "0x10"}, "", "bad value for --users: 0x10"},
      {{"--users", "1x"}, "", "bad value for --users: 1x"},
      {{"--users", "1x10 2x2x2"}, "", "bad value for --users: 1x10 2x2x2"},
  };
  for (const OptionsCase& c : cases) {
    std::string arguments;
    // Each argument goes in brackets so a failure shows where arguments start and end, for example
    // {"--pairs", "5"} gives "[--pairs][5]".
    for (const std::string& argument : c.arguments) arguments += "[" + argument + "]";
    ParsedOptions parsed = ParseOptions(c.arguments);
    EXPECT_EQ(parsed.error, c.error) << arguments;
    if (c.error.empty()) {
      EXPECT_EQ(Shown(parsed.options), c.shown) << arguments;
    }
  }
}

TEST(BenchOptionsTest, HelpNamesOnlyOptionsThatTheBenchTakes) {
  // --help given after another option still sets help and gives no error.
  ParsedOptions asked = ParseOptions({"--sections", "1", "--help"});
  EXPECT_TRUE(asked.help);
  EXPECT_EQ(asked.error, "");
  EXPECT_FALSE(ParseOptions({"--sections", "1"}).help);
  // Every option that the help names is known to the parser (a value that it refuses is fine
  // here: the rows above test the values).
  const std::string help = kBenchHelp;
  std::size_t named = 0;
  // Walks the help text from one "--" to the next; each name ends at the first space, comma,
  // period, closing parenthesis or newline, and the search resumes two characters on.
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    const std::size_t end = help.find_first_of(" ,.)\n", at);
    const std::string option = help.substr(at, end - at);
    // --help is not counted: the lines above test it.
    if (option == "--help") continue;
    ++named;
    // Each name is given the value "1". Only an error that begins with "unknown option" fails, so
    // "bad value for --tree-files: 1" passes here.
    const ParsedOptions parsed = ParseOptions({option, "1"});
    EXPECT_EQ(parsed.error.rfind("unknown option", 0), std::string::npos) << option;
  }
  // Counts occurrences, not distinct names, so a name that appears twice in the help counts twice.
  EXPECT_GE(named, 12u);
}

TEST(BenchOptionsTest, KeepsTheSetupsNamesAndTellsTheSectionsWanted) {
  // Sections are given as "6 2", out of order, to show that order does not matter to Wants.
  ParsedOptions parsed = ParseOptions({"--users", "1x2000 10x10", "--sections", "6 2"});
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.options.users.size(), 2u);
  // The name keeps the setup exactly as written, with its "x".
  EXPECT_EQ(parsed.options.users[0].name, "1x2000");
  EXPECT_EQ(parsed.options.users[1].name, "10x10");
  std::string wanted;
  // Sections 0 and 7 lie outside the accepted 1 to 6 and come out false; only 2 and 6 are wanted.
  for (int section = 0; section <= 7; ++section)
    wanted += parsed.options.Wants(section) ? "y" : "-";
  EXPECT_EQ(wanted, "--y---y-");
}

struct MedianCase {
  std::vector<double> values;
  std::string median;  // to one decimal
};

TEST(BenchArithmeticTest, MedianIsTheMiddleOrTheMeanOfTheTwoMiddles) {
  const std::vector<MedianCase> cases = {
      {{}, "n/a"},
      {{7}, "7.0"},
      {{686, 612}, "649.0"},
      {{3, 1, 2}, "2.0"},
      {{10, 40, 20, 30}, "25.0"},
      {{1.25, 1.25, 9}, "1.2"},  // printf's rounding of 1.25, as the figures show it
      {{-82, 5, -3}, "-3.0"},
      {{0.4, 0.35, 1.9, 0.5, 0.45, 2.0}, "0.5"},
  };
  for (const MedianCase& c : cases) {
    EXPECT_EQ(Fixed(Median(c.values), 1), c.median) << ::testing::PrintToString(c.values);
  }
}

TEST(BenchArithmeticTest, RatiosSpreadsAndListsAsPrinted) {
  // Ratio divides the first by the second to the given decimals: 1570 / 1879 is 0.8355, which
  // prints as "0.84", and 4278 / 12 is 356.5. A zero or missing divisor, or a missing dividend,
  // gives "n/a".
  EXPECT_EQ(Ratio(1570, 1879, 2), "0.84");
  EXPECT_EQ(Ratio(1975, 13502, 2), "0.15");
  EXPECT_EQ(Ratio(4278, 12, 1), "356.5");
  EXPECT_EQ(Ratio(5, 0, 2), "n/a");
  EXPECT_EQ(Ratio(std::nullopt, 3, 2), "n/a");
  EXPECT_EQ(Ratio(3, std::nullopt, 2), "n/a");
  // Spread gives the median at one decimal in both rows, then the lowest and highest at the given
  // decimals. The second row sorts to 1477.0 1500.0 1512.4 1612.9, so the median is (1500.0 +
  // 1512.4) / 2 = 1506.2.
  EXPECT_EQ(Spread({1594, 1484, 1570}, 0), "1570.0 (1484 to 1594)");
  EXPECT_EQ(Spread({1512.4, 1477.0, 1612.9, 1500.0}, 1), "1506.2 (1477.0 to 1612.9)");
  EXPECT_EQ(Spread({}, 1), "n/a");
  // Joined keeps the input order, puts one space between values and returns an empty string for an
  // empty list.
  EXPECT_EQ(Joined({679, 826, 701}, 0), "679 826 701");
  EXPECT_EQ(Joined({0.4, 1.875}, 3), "0.400 1.875");
  EXPECT_EQ(Joined({}, 1), "");
}

struct InnerCase {
  std::string output;
  std::optional<double> ms;
};

// Only the first "ms=" counts. A later "call=... ms=0.5" line is ignored, and a line before the
// result line is skipped over. Both LF and CR LF endings work, and a whole number such as 12
// parses. "ms=" with nothing after it gives no value rather than zero.
TEST(BenchParsingTest, InnerMsIsTheFirstMsOfTheOutput) {
  const std::vector<InnerCase> cases = {
      {"removed=1 ms=1570.3 files=10000 folders=1000 left=0\r\n", 1570.3},
      {"removed=0 ms=12 error=Access is denied. (os error 5)\n", 12},
      {"left: C:\\bench\\x\\file0.txt\nremoved=0 ms=3.5 files=9 folders=1 left=1\n", 3.5},
      {"removed=1 ms=1.0 files=1\ncall=FindFirstFileExW count=2 ms=0.5\n", 1.0},
      {"removed=1 ms= files=1\n", std::nullopt},
      {"wine: could not load kernel32.dll\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const InnerCase& c : cases) EXPECT_EQ(InnerMs(c.output), c.ms) << c.output;
}

TEST(BenchParsingTest, CallsTableGivesEachCallsShareAndWhatIsOutsideThem) {
  const std::string output =
      "removed=1 ms=200.0 files=100 folders=10 left=0\r\n"
      "call=OpenRelative count=110 ms=50.0\r\n"
      "call=DeleteFileW count=0 ms=0.0\r\n"
      "call=ListFolder count=22 ms=100.0\r\n";
  // The result line is kept with its CR dropped and five spaces of indent. Per call, us/call is ms
  // * 1000 / count, so 50.0 * 1000 / 110 = 454.5, and the share is ms / total, so 50 / 200 =
  // 25.0%. The row with count 0 and 0.0 ms is left out, and the time outside is 200 - 50 - 100 =
  // 50.0 ms.
  EXPECT_THAT(
      CallsTable(output),
      ElementsAre("     removed=1 ms=200.0 files=100 folders=10 left=0",
                  "     OpenRelative             110 calls      50.0 ms  454.5 us/call  25.0%",
                  "     ListFolder                22 calls     100.0 ms 4545.5 us/call  50.0%",
                  "     outside those calls                       50.0 ms                  25.0%"));
  // A removal program that printed nothing (it did not start): the table says no time.
  EXPECT_THAT(
      CallsTable(""),
      ElementsAre("     outside those calls                        0.0 ms                   0.0%"));
}

TEST(BenchParsingTest, RelayCountsTheWalksFileCallsOnly) {
  const std::string trace =
      "0024:Call KERNEL32.QueryPerformanceCounter(0021fd20) ret=140001234\n"
      "0024:Call ntdll.NtCreateFile(0021fd20,...) ret=6fffff\n"  // before the walk
      "0024:Call KERNEL32.GetFullPathNameW(0021fd20,...) ret=140001500\n"
      "0024:Call KERNEL32.FindFirstFileExW(...) ret=140001600\n"
      "0024:Call ntdll.NtOpenFile(...) ret=7b000000\n"
      "0024:Ret  ntdll.NtOpenFile() retval=00000000 ret=7b000000\n"
      "0024:Call ntdll.NtOpenFile(...) ret=7b000000\r\n"
      "0024:Call KERNEL32.HeapAlloc(...) ret=140001700\n"  // not about files
      "0024:Call msvcrt._wchmod(...) ret=140001800\n"
      "0024:Call KERNEL32.CloseHandle(...) ret=140001900\n"
      "0024:Call ntdll.RtlFreeHeap(...) ret=140001900\n"  // ntdll, but not a system call
      "0024:Call KERNEL32.QueryPerformanceCounter(0021fd20) ret=140002000\n"
      "0024:Call ntdll.NtClose(...) ret=6fffff\n";  // after the walk
  // Only the calls between the two QueryPerformanceCounter lines are counted. Within them,
  // GetFullPathNameW, HeapAlloc, RtlFreeHeap and the "Ret" line are not counted, and the line
  // ending in CR LF still counts.
  std::map<std::string, int> expected = {{"KERNEL32.CloseHandle", 1},
                                         {"KERNEL32.FindFirstFileExW", 1},
                                         {"msvcrt._wchmod", 1},
                                         {"ntdll.NtOpenFile", 2}};
  EXPECT_EQ(RelayCounts(trace), expected);
  // With no QueryPerformanceCounter marks, a file call such as NtClose is not counted.
  EXPECT_THAT(RelayCounts("0024:Call ntdll.NtClose(...) ret=6fffff\n"), IsEmpty());
}

struct CpuCase {
  CpuSample start;
  CpuSample end;
  std::optional<double> ms;
};

TEST(BenchParsingTest, CpuTimeCountsOnlyWhenTheSameThreadsWereThere) {
  // SchedstatRunNs reads the first number of the schedstat line; empty or non-numeric text gives
  // no value.
  EXPECT_EQ(SchedstatRunNs("17364061 2270313 97\n"), std::uint64_t{17364061});
  EXPECT_EQ(SchedstatRunNs(""), std::nullopt);
  EXPECT_EQ(SchedstatRunNs("gone"), std::nullopt);
  // CpuBetween gives (end.ns - start.ns) / 1,000,000 ms, so 17400000 - 17000000 = 400000 ns, which
  // is 0.4. It gives a value only when the thread count is the same at both ends and not zero, and
  // the time did not go down.
  const std::vector<CpuCase> cases = {
      {{4, 17000000}, {4, 17400000}, 0.4},
      {{4, 17000000}, {4, 17000000}, 0.0},
      {{4, 17000000}, {5, 19000000}, std::nullopt},  // a thread started
      {{4, 17000000}, {3, 9000000}, std::nullopt},   // a thread ended
      {{4, 17000000}, {4, 16000000}, std::nullopt},  // went back
      {{0, 0}, {0, 0}, std::nullopt},                // the process was gone
  };
  for (const CpuCase& c : cases) {
    EXPECT_EQ(CpuBetween(c.start, c.end), c.ms) << c.start.threads << " " << c.start.ns;
  }
}

TEST(BenchParsingTest, UsersLogGivesEachBenchUsersTimeAndHive) {
  const std::string log =
      "     5 ms  lornavesk_cleanup 1.0.0, C:\\lornavesk\\lornavesk_cleanup.exe\r\n"
      "    40 ms  user S-1-5-21-1-2-3-1000: C:\\users\\root\r\n"  // the running account
      "    44 ms  hive: loaded C:\\users\\root\\NTUSER.DAT as HKU\\x\r\n"
      "    46 ms  hive: unloaded HKU\\x\r\n"
      "    50 ms  user S-1-5-21-4000-5000-6000-1000: C:\\bench_users\\u0\r\n"
      "    52 ms  hive: loaded C:\\bench_users\\u0\\NTUSER.DAT as HKU\\lornavesk_cleanup_1\r\n"
      "    55 ms  hive: unloaded HKU\\lornavesk_cleanup_1\r\n"
      "    90 ms  removal: gone, 5 files and 1 folders in 30 ms\r\n"
      "   100 ms  user S-1-5-21-4000-5000-6000-1001: C:\\bench_users\\u1\r\n"
      "   101 ms  hive: loaded C:\\bench_users\\u1\\NTUSER.DAT as HKU\\lornavesk_cleanup_2\r\n"
      "   104 ms  hive: unloaded HKU\\lornavesk_cleanup_2\r\n"
      "   170 ms  user S-1-5-21-4000-5000-6000-1002: (no profile folder)\r\n"
      "   172 ms  summary: every target is gone\r\n"
      "   172 ms  exit code 0\r\n";
  // Each bench user lasts from its user line to the next user line or the summary: 100 - 50 = 50,
  // 170 - 100 = 70 and 172 - 170 = 2. The part runs from the first bench user to the summary, 172
  // - 50 = 122. Each hive lasts from loaded to unloaded, 55 - 52 and 104 - 101, and the running
  // account's 44 to 46 is not among them.
  UsersFigures figures = ParseUsersLog(log);
  EXPECT_EQ(figures.count, 3);
  EXPECT_EQ(figures.part_ms, 122);
  EXPECT_THAT(figures.users, ElementsAre(50, 70, 2));
  // The third user has no hive lines, so it adds no hive time.
  EXPECT_THAT(figures.hives, ElementsAre(3, 3));

  // A run that stopped before its summary: the users that ended, and no part.
  UsersFigures stopped = ParseUsersLog(
      "    50 ms  user S-1-5-21-4000-5000-6000-1000: C:\\bench_users\\u0\n"
      "    60 ms  user S-1-5-21-4000-5000-6000-1001: C:\\bench_users\\u1\n");
  // Both user lines count, but only the first has an end, 60 - 50 = 10; the second, left open,
  // gives no time.
  EXPECT_EQ(stopped.count, 2);
  EXPECT_THAT(stopped.users, ElementsAre(10));
  EXPECT_THAT(stopped.hives, IsEmpty());

  // A summary with no user line before it gives no users.
  UsersFigures none = ParseUsersLog("     3 ms  summary: every target is gone\n");
  EXPECT_EQ(none.count, 0);
  EXPECT_THAT(none.users, IsEmpty());
}

struct QuartersCase {
  std::vector<long> users;
  int count;
  std::optional<std::string> quarters;
};

// Fewer than four users gives no value, and so does an empty list even when the count is 4.
// Otherwise each mean takes a quarter of the count at each end. With 8 users that is 2 at each
// end: (10 + 20) / 2 = 15 and (70 + 81) / 2 = 75.5, which is shown rounded as 76.
TEST(BenchArithmeticTest, QuartersAreTheMeansOfTheFirstAndLastQuarter) {
  const std::vector<QuartersCase> cases = {
      {{10, 20, 30}, 3, std::nullopt},
      {{10, 20, 30, 40}, 4, "10/40"},
      {{10, 20, 30, 40, 50}, 5, "10/45"},  // a quarter of 1.25 users: 1 first, 2 last
      {{10, 20, 30, 40, 50, 60, 70, 81}, 8, "15/76"},
      {{42, 42, 42, 42}, 4, "42/42"},
      {{}, 4, std::nullopt},
  };
  for (const QuartersCase& c : cases) {
    EXPECT_EQ(Quarters(c.users, c.count), c.quarters) << ::testing::PrintToString(c.users);
  }
}

}  // namespace
}  // namespace kelvo::bench
