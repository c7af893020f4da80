// The bench's arithmetic and the parsing of what its programs print: plain functions of text and
// numbers, so that the host tests can check them (tests/unit/bench_figures_test.cpp). The bench
// itself (bench_main.cpp) runs the programs and prints what these functions give.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::bench {

// One every-user set-up: `users` signed-out users of `files` files each ("10x2000").
struct UsersSetup {
  int users = 0;
  int files = 0;
  std::string name;  // as given, "10x2000"
};

// The bench's options, with their defaults.
struct Options {
  int pairs = 20;
  int delay_ms = 500;
  int tree_pairs = 7;
  int tree_files = 10000;
  std::vector<int> scale = {1000, 10000, 50000};
  int scale_runs = 3;
  std::vector<int> sections = {1, 2, 3, 4, 5, 6};
  std::vector<UsersSetup> users = {{1, 10, "1x10"},
                                   {50, 10, "50x10"},
                                   {200, 10, "200x10"},
                                   {1, 2000, "1x2000"},
                                   {10, 2000, "10x2000"}};
  int users_runs = 3;
  std::string users_program;  // another build of the program for section 6, or empty
  std::string also;           // another build of remove_tree.exe for section 3, or empty
  // Given by scripts/bench, which prepares them: the x86_64 build's programs, the Rust peer,
  // the work folder (whose "prefix" is the Wine prefix) and Wine's loader.
  std::string bin;
  std::string rust_peer;
  std::string work;
  std::string wine = "/usr/lib/wine/wine64";

  bool Wants(int section) const;
};

// The options from the command line (without the program's name), or the reason they are not
// good: an unknown option, one without its value, a number that is not one.
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the options are good
  bool help = false;  // --help: print kBenchHelp and measure nothing
};

// What --help prints: the sections, the options with their defaults, how long it takes.
extern const char kBenchHelp[];
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// The median of `values`: the middle one, or the mean of the two middle ones; none when empty.
std::optional<double> Median(std::vector<double> values);

// `value` with `decimals` decimals ("%.*f"), or "n/a" when there is none.
std::string Fixed(std::optional<double> value, int decimals);

// a / b with `decimals` decimals; "n/a" when either is missing or b is 0.
std::string Ratio(std::optional<double> a, std::optional<double> b, int decimals);

// "median (lowest to highest)", each with `decimals` decimals; "n/a" when there are none.
std::string Spread(const std::vector<double>& values, int decimals);

// The numbers joined by single spaces, each with `decimals` decimals.
std::string Joined(const std::vector<double>& values, int decimals);

// The text's lines, without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text);

// The number after the first "ms=" of the text, as the removal programs print it
// ("removed=1 ms=1570.3 ..."); none when there is no such number.
std::optional<double> InnerMs(const std::string& output);

// The table of `remove_tree --calls`: its "removed=" line as printed, then each kind of call
// that was made ("call=<name> count=<n> ms=<total>"), its count, time, time per call and share of
// the removal, then the time outside those calls. One string per line of the table.
std::vector<std::string> CallsTable(const std::string& output);

// From a relay trace (WINEDEBUG=+relay) of one removal: the calls into kernel32, msvcrt and
// ntdll that touch files, counted from the walk's first call (GetFullPathNameW) to the first
// QueryPerformanceCounter after it (the removal program's clock, read when the walk is done).
std::map<std::string, int> RelayCounts(const std::string& trace);

// CPU time of a process's threads, as summed from /proc/PID/task/*/schedstat.
struct CpuSample {
  int threads = 0;
  std::uint64_t ns = 0;
};
// The CPU time in a schedstat file's text: its first number, in nanoseconds.
std::optional<std::uint64_t> SchedstatRunNs(const std::string& text);
// The CPU time used between two samples of one process, in ms; none unless the same number of
// threads was there at both ends (a thread that ends takes its time out of the sum) and the time
// did not go back.
std::optional<double> CpuBetween(const CpuSample& at_start, const CpuSample& at_end);

// What an every-user run's log says about the bench's users (SIDs S-1-5-21-4000-5000-6000-...).
struct UsersFigures {
  int count = 0;            // bench users in the log
  long part_ms = 0;         // from the first bench user's line to the summary
  std::vector<long> users;  // each bench user's ms: from their line to the next user's or summary
  std::vector<long> hives;  // each bench user's hive: "hive: loaded" to "hive: unloaded", ms
};
UsersFigures ParseUsersLog(const std::string& log);

// Whether a user costs more late in a run than early: the mean ms of the first quarter of
// `users` and of the last, "first/last" with no decimals; none when there are fewer than 4 users.
std::optional<std::string> Quarters(const std::vector<long>& users, int count);

}  // namespace kelvo::bench
