/*
 * Parses the bench's options and turns what the measured programs print, Wine relay traces,
 * schedstat text and the program's log into the figures that the bench prints. ParseOptions reads
 * name and value pairs into Options, and Number, Numbers and Setups check each value. Median,
 * Fixed, Ratio, Spread and Joined format the figures and give "n/a" for a missing value.
 * CallsTable, RelayCounts and ParseUsersLog each walk the lines that Lines splits out, and
 * Quarters compares the average times of the first and last users.
 */
#include "bench_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace kelvo::bench {
namespace {

// snprintf cuts a text longer than 64 bytes and always ends it with a null.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A whole number of at least `lowest`, or none.
std::optional<int> Number(const std::string& text, int lowest) {
  // A limit of nine digits keeps std::stoi within int (999999999 fits), and the digit check
  // refuses signs, spaces and an empty word.
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = std::stoi(text);
  if (value < lowest) return std::nullopt;
  return value;
}

// Numbers separated by spaces, each of at least `lowest`; none when one is not.
std::optional<std::vector<int>> Numbers(const std::string& text, int lowest) {
  std::istringstream words(text);
  std::vector<int> values;
  for (std::string word; words >> word;) {
    auto value = Number(word, lowest);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  // An empty text, or one of spaces only, gives an empty list rather than none.
  return values;
}

std::optional<std::vector<UsersSetup>> Setups(const std::string& text) {
  std::istringstream words(text);
  std::vector<UsersSetup> setups;
  for (std::string word; words >> word;) {
    // The word is split at its first "x", so "50x10" gives 50 users of 10 files, while "x10",
    // "50x" and "5x1x2" fail in Number. Users must be at least 1 and files at least 0, and the
    // word is kept as written as the third field.
    auto x = word.find('x');
    if (x == std::string::npos) return std::nullopt;
    auto users = Number(word.substr(0, x), 1);
    auto files = Number(word.substr(x + 1), 0);
    if (!users || !files) return std::nullopt;
    setups.push_back({*users, *files, word});
  }
  return setups;
}

// The milliseconds that lead a log line ("  1548 ms  profiles.ini: ..."), and the rest of it.
bool LogLine(const std::string& line, long& ms, std::string& rest) {
  // The pattern must match the whole line, with two spaces after "ms": "  1548 ms  profiles.ini:
  // x" gives ms 1548 and rest "profiles.ini: x".
  static const std::regex kLine(R"(^\s*(\d+) ms  (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, kLine)) return false;
  ms = std::stol(match[1]);
  rest = match[2];
  return true;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

bool Options::Wants(int section) const {
  return std::find(sections.begin(), sections.end(), section) != sections.end();
}

const char kBenchHelp[] =
    "scripts/bench [OPTION VALUE ...]: measures lornavesk_cleanup under Debian 12's Wine 8 with\n"
    "the x86_64 build and prints figures; nothing fails because of a figure. Wine's timings on a\n"
    "shared 2-CPU machine change by up to 2x from one run to the next, so subjects alternate or\n"
    "rotate and medians are reported. The defaults take 15 to 20 minutes.\n"
    "\n"
    "Sections:\n"
    "  1  added wait: the whole run of the program, staged as installed, against rundll32.exe\n"
    "     started directly with the same library, entry and delay, in alternating pairs; the\n"
    "     program's CPU time while it waits (/proc/PID/task/*/schedstat, every 2 ms, 7 runs)\n"
    "  2  tree removal: DeleteDirectoryTree (tests/bench/remove_tree.cpp), the walk by names\n"
    "     and cmd /c rmdir /s /q on identical trees (every 7th file read-only), Linux rm -rf\n"
    "     as the floor; one removal with each kind of Windows call counted and timed; a relay\n"
    "     trace of a 100-file removal\n"
    "  3  peers: DeleteDirectoryTree, Rust's std::fs::remove_dir_all and MinGW's\n"
    "     std::filesystem::remove_all on identical trees without read-only files, nested and\n"
    "     wide, in a rotating order; in the call, and as the whole process less the median of\n"
    "     3 empty runs; then each once on the tree with read-only files\n"
    "  4  held files: 100 files, one per folder, held with delete sharing by the launcher and\n"
    "     let go at 1.5 s, or never\n"
    "  5  scale: removal of trees of several sizes, all sizes in each round\n"
    "  6  every user: /ALLUSERS over signed-out users (tests/bench/all_users_setup.cpp), each\n"
    "     with a hive holding the Chrome key and two Firefox profiles holding the extension\n"
    "     folder; per user and per hive, from the run's log (the product folder moved aside,\n"
    "     so that a run does the every-user part only; the users' files synced to disk before\n"
    "     each run: files still in the page cache were deleted some 8 times faster)\n"
    "\n"
    "Options:\n"
    "  --sections \"N ...\"     the sections to run (default \"1 2 3 4 5 6\")\n"
    "  --pairs N              section 1's pairs (default 20)\n"
    "  --delay MS             the library's delay in section 1 (default 500)\n"
    "  --tree-pairs N         rounds of sections 2 and 3 (default 7)\n"
    "  --tree-files N         files in their trees, at least 10 (default 10000)\n"
    "  --scale \"N ...\"        section 5's tree sizes (default \"1000 10000 50000\")\n"
    "  --scale-runs N         section 5's rounds (default 3)\n"
    "  --users \"UxF ...\"      section 6's set-ups, U users of F files each\n"
    "                         (default \"1x10 50x10 200x10 1x2000 10x2000\")\n"
    "  --users-runs N         section 6's rounds (default 3)\n"
    "  --users-program EXE    another build of lornavesk_cleanup.exe, run in section 6\n"
    "  --also EXE             another build of remove_tree.exe, timed beside the peers in 3\n"
    "  --help                 prints this text\n"
    "Given by scripts/bench: --bin DIR (the x86_64 build's programs), --rust-peer EXE, --work\n"
    "DIR (whose \"prefix\" is the Wine prefix), --wine LOADER.\n"
    "A bad option or value stops the bench with exit code 2 before it measures anything.\n";

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  // A "--help" anywhere wins over every other argument, even a bad one, and the options keep their
  // defaults.
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    parsed.help = true;
    return parsed;
  }
  // Arguments are taken strictly as name and value pairs, so a value is never read as a name. The
  // first unknown name or bad value stops parsing with the error set, and the options keep
  // whatever was set before it.
  for (size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    if (i + 1 >= arguments.size()) {
      parsed.error = "option " + name + " needs a value";
      return parsed;
    }
    const std::string& value = arguments[i + 1];
    std::optional<int> number;
    std::optional<std::vector<int>> numbers;
    bool good = true;
    // whole and list set good for the branch that is taken; the branches that keep the text as it
    // is leave good true.
    auto whole = [&](int& field, int lowest) {
      number = Number(value, lowest);
      good = number.has_value();
      if (good) field = *number;
    };
    auto list = [&](std::vector<int>& field, int lowest) {
      numbers = Numbers(value, lowest);
      good = numbers.has_value();
      if (good) field = *numbers;
    };
    if (name == "--pairs") {
      whole(o.pairs, 0);
    } else if (name == "--delay") {
      whole(o.delay_ms, 0);
    } else if (name == "--tree-pairs") {
      whole(o.tree_pairs, 0);
    } else if (name == "--tree-files") {
      // The tree file count and section 5's sizes must be at least 10, and the sections at least
      // 1; the other counts may be 0.
      whole(o.tree_files, 10);
    } else if (name == "--scale") {
      list(o.scale, 10);
    } else if (name == "--scale-runs") {
      whole(o.scale_runs, 0);
    } else if (name == "--sections") {
      list(o.sections, 1);
    } else if (name == "--users") {
      auto setups = Setups(value);
      good = setups.has_value();
      if (good) o.users = *setups;
    } else if (name == "--users-runs") {
      whole(o.users_runs, 0);
    } else if (name == "--users-program") {
      o.users_program = value;
    } else if (name == "--also") {
      o.also = value;
    } else if (name == "--bin") {
      o.bin = value;
    } else if (name == "--rust-peer") {
      o.rust_peer = value;
    } else if (name == "--work") {
      o.work = value;
    } else if (name == "--wine") {
      o.wine = value;
    } else {
      parsed.error = "unknown option: " + name;
      return parsed;
    }
    if (!good) {
      parsed.error = "bad value for " + name + ": " + value;
      return parsed;
    }
  }
  return parsed;
}

// values is taken by value, so sorting leaves the caller's order unchanged. An even count averages
// the two middle values: {4, 1, 3, 2} gives 2.5.
std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Fixed(std::optional<double> value, int decimals) {
  if (!value) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

std::string Ratio(std::optional<double> a, std::optional<double> b, int decimals) {
  // A missing value or a zero divisor gives "n/a" rather than an infinity.
  if (!a || !b || *b == 0) return "n/a";
  return Fixed(*a / *b, decimals);
}

std::string Spread(const std::vector<double>& values, int decimals) {
  if (values.empty()) return "n/a";
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  // The median is always shown with one decimal; only the low and high values use decimals.
  return Fixed(Median(values), 1) + " (" + Fixed(*low, decimals) + " to " + Fixed(*high, decimals) +
         ")";
}

std::string Joined(const std::vector<double>& values, int decimals) {
  std::string text;
  for (double value : values) {
    if (!text.empty()) text += ' ';
    text += Fixed(value, decimals);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // The CR of a CRLF line is dropped, so output from Windows programs matches the line patterns
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::optional<double> InnerMs(const std::string& output) {
  // Only the first "ms=" anywhere in the output counts.
  static const std::regex kMs(R"(ms=([0-9]+(\.[0-9]+)?))");
  std::smatch match;
  if (!std::regex_search(output, match, kMs)) return std::nullopt;
  return std::strtod(match[1].str().c_str(), nullptr);
}

std::vector<std::string> CallsTable(const std::string& output) {
  static const std::regex kCall(R"(^call=(\S+) count=(\d+) ms=([0-9.]+)\s*$)");
  std::vector<std::string> table;
  double total = 0;
  double spent = 0;
  for (const std::string& line : Lines(output)) {
    std::smatch match;
    // The "removed=" line gives the total that each call's share is a part of, so a call line seen
    // before it shows 0%.
    if (StartsWith(line, "removed=")) {
      total = InnerMs(line).value_or(0);
      table.push_back("     " + line);
    } else if (std::regex_match(line, match, kCall)) {
      long count = std::stol(match[2]);
      double ms = std::strtod(match[3].str().c_str(), nullptr);
      // Calls that were never made are left out of the table and out of spent.
      if (count == 0) continue;
      char row[160];
      std::snprintf(row, sizeof row, "     %-20s %7ld calls %9.1f ms %6.1f us/call %5.1f%%",
                    match[1].str().c_str(), count, ms, 1000 * ms / static_cast<double>(count),
                    total > 0 ? 100 * ms / total : 0.0);
      table.push_back(row);
      spent += ms;
    }
  }
  // The last row is the time not spent in any listed call: a total of 120 ms with calls summing to
  // 90 ms gives 30.0 ms and 25.0%.
  char row[160];
  std::snprintf(row, sizeof row, "     %-20s %25.1f ms %21.1f%%", "outside those calls",
                total - spent, total > 0 ? 100 * (total - spent) / total : 0.0);
  table.push_back(row);
  return table;
}

std::map<std::string, int> RelayCounts(const std::string& trace) {
  static const std::regex kCall(R"(Call ((KERNEL32|msvcrt|ntdll)\.[A-Za-z_]+))");
  static const std::regex kCounted(
      R"(^(KERNEL32\.(Find|Delete|Remove|GetFileAttributes|SetFileAttributes|CreateFileW|)"
      R"(GetFileInformationByHandle|SetFileInformationByHandle|CloseHandle)|msvcrt\._wchmod|)"
      R"(ntdll\.Nt))");
  std::map<std::string, int> counts;
  // Counting starts at the first GetFullPathNameW call and ends at the first
  // QueryPerformanceCounter call after it; every line before that start is ignored.
  bool walking = false;
  for (const std::string& line : Lines(trace)) {
    if (line.find("Call KERNEL32.GetFullPathNameW") != std::string::npos) walking = true;
    if (!walking) continue;
    if (line.find("Call KERNEL32.QueryPerformanceCounter") != std::string::npos) break;
    std::smatch match;
    // kCounted is anchored at the start of the call's full name. So only the listed KERNEL32 file
    // calls, msvcrt._wchmod and every ntdll Nt call are counted, each keyed by its full name, such
    // as KERNEL32.DeleteFileW.
    if (std::regex_search(line, match, kCall) && std::regex_search(match[1].str(), kCounted)) {
      counts[match[1]]++;
    }
  }
  return counts;
}

std::optional<std::uint64_t> SchedstatRunNs(const std::string& text) {
  std::istringstream words(text);
  std::uint64_t ns = 0;
  // Only the first number in the text is read; text that does not begin with a number gives none.
  if (!(words >> ns)) return std::nullopt;
  return ns;
}

std::optional<double> CpuBetween(const CpuSample& at_start, const CpuSample& at_end) {
  // A sample with no threads, a thread count that changed between the samples, or a run time that
  // went backwards gives none. Otherwise nanoseconds become milliseconds: 3,500,000 ns is 3.5 ms.
  if (at_start.threads == 0 || at_start.threads != at_end.threads || at_end.ns < at_start.ns) {
    return std::nullopt;
  }
  return static_cast<double>(at_end.ns - at_start.ns) / 1e6;
}

UsersFigures ParseUsersLog(const std::string& log) {
  static const std::string kBenchUser = "user S-1-5-21-4000-5000-6000-";
  UsersFigures figures;
  bool in_user = false;
  long since = 0;
  long first = 0;
  long last = 0;
  long loaded = 0;
  for (const std::string& line : Lines(log)) {
    long ms = 0;
    std::string rest;
    if (!LogLine(line, ms, rest)) continue;
    // Each "user " line or the summary line ends the user before it. Only users whose SID has the
    // bench's prefix are timed, from their own line to the next such line.
    if (StartsWith(rest, "user ") || StartsWith(rest, "summary:")) {
      if (in_user) figures.users.push_back(ms - since);
      in_user = StartsWith(rest, kBenchUser);
      if (in_user) {
        since = ms;
        // first is the time of the first bench user's line and last is the time of the summary
        // line, and part_ms is their difference.
        if (++figures.count == 1) first = ms;
      }
      if (StartsWith(rest, "summary:")) last = ms;
    } else if (in_user && StartsWith(rest, "hive: loaded ")) {
      loaded = ms;
    } else if (in_user && StartsWith(rest, "hive: unloaded ")) {
      // Each unload is timed from the latest load seen within a bench user.
      figures.hives.push_back(ms - loaded);
    }
  }
  figures.part_ms = last - first;
  return figures;
}

std::optional<std::string> Quarters(const std::vector<long>& users, int count) {
  // At least 4 users are needed, so that each quarter holds at least one of them.
  if (count < 4 || users.empty()) return std::nullopt;
  // Users 1 to count/4 and count - count/4 + 1 to count (a quarter of a user counts whole).
  double quarter = count / 4.0;
  double first = 0, last = 0;
  int in_first = 0, in_last = 0;
  for (size_t i = 0; i < users.size(); ++i) {
    double place = static_cast<double>(i + 1);
    // With a count of 10, quarter is 2.5, so places 1 and 2 fall in the first group, and places
    // above 7.5 (8 to 10) fall in the last.
    if (place <= quarter) first += static_cast<double>(users[i]), in_first++;
    if (place > count - quarter) last += static_cast<double>(users[i]), in_last++;
  }
  // users can hold fewer times than count, so either group can be empty.
  if (in_first == 0 || in_last == 0) return std::nullopt;
  // Both averages are rounded to whole milliseconds and joined by a slash, as in "120/340".
  return Format("%.0f", first / in_first) + "/" + Format("%.0f", last / in_last);
}

}  // namespace kelvo::bench
