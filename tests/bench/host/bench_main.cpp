// The bench: measures the program under Wine with the x86_64 build and prints figures; nothing
// here fails because of a figure. scripts/bench prepares the machine, the builds and the Wine
// prefix, then starts this program with its options (--help). Takes some 15 to 20 minutes with the
// defaults (section 6 alone 7 to 8 on a loaded 2-CPU machine).
//
//   1. Added wait: the whole run of the program, staged as on an installed machine, against
//      rundll32.exe started directly with the same library, entry and delay, alternating; and
//      the program's own CPU time while it waits for rundll32.exe.
//   2. Tree removal: DeleteDirectoryTree (tests/bench/remove_tree.cpp), the earlier walk by names
//      (remove_tree --by-names) and "cmd /c rmdir /s /q" on identical trees, in turn, with Linux
//      "rm -rf" as the floor; and where the walk's time goes, by kind of Windows call.
//   3. Peers: DeleteDirectoryTree against Rust's std::fs::remove_dir_all and MinGW's
//      std::filesystem::remove_all (tests/bench), on identical trees without read-only files, in
//      turn; then each peer once on a tree with read-only files.
//   4. Held files: the extra time that files held open with delete sharing cost the removal,
//      held until 1.5 s after the start, and never let go.
//   5. Scale: removal times for trees of several sizes.
//   6. Every user: /ALLUSERS over signed-out users, each with a hive and two Firefox profiles
//      holding the extension folder: the time per user and how long each hive stayed loaded,
//      from the run's log.
//
// The options and their defaults are what --help prints (kBenchHelp, bench_figures.cpp). From
// scripts/bench: --bin DIR (the x86_64 build's programs), --rust-peer EXE, --work DIR (the work
// folder, whose "prefix" is the Wine prefix), --wine LOADER.
//
// Where the time goes. The added wait is one more Wine process with shell32 (about 40 ms), about 3
// ms of browser steps, and the polling (the library's end seen up to 100 ms late, 25 ms on
// average). Per entry the walk makes 2 calls for a writable file (open with delete-on-close,
// close), 3 for a read-only file or link, 6 for a read-only file under the classic disposition, and
// 8 for a folder (open, two identity queries, two listing calls and the end's `GetLastError`, a
// disposition, a close); the two identity queries, which Rust does not make, keep a swapped folder
// from being walked. Measured and not taken: one `FileAllInformation` query instead of the two (a
// server round trip more under Wine), and the folder's "." entry instead (FAT gives "." an ID of
// its own). Nearly all of a user's time in the every-user part is the removal of their extension
// folders.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelvo::bench::Fixed;
using kelvo::bench::Joined;
using kelvo::bench::Median;
using kelvo::bench::Options;
using kelvo::bench::Ratio;
using kelvo::bench::Spread;

const char kExtensionId[] = "{9b27e4d1-6c3a-4f58-a0d9-2e71c5b8f604}";

// ------------------------------------------------------------------------------------------------
// Processes, files and the clock
// ------------------------------------------------------------------------------------------------

// A process to start: its arguments, its folder, where its output goes (standard error with
// standard output unless `error` is given) and variables to add to the environment. Standard
// input is /dev/null.
struct Command {
  std::vector<std::string> argv;
  std::string folder;
  std::string output = "/dev/null";
  std::string error;
  std::vector<std::string> environment;
};

pid_t Start(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, command.output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (command.error.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, command.error.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!command.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
  }
  std::vector<char*> argv;
  for (const std::string& argument : command.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The inherited variables, less those that the command sets (the first of a name counts).
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string name(*variable, std::strcspn(*variable, "="));
    bool replaced = false;
    for (const std::string& own : command.environment) replaced |= own.rfind(name + "=", 0) == 0;
    if (!replaced) environment.push_back(*variable);
  }
  for (const std::string& variable : command.environment) {
    environment.push_back(const_cast<char*>(variable.c_str()));
  }
  environment.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process; its exit code, or -1.
int Wait(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A finished run: its whole time in whole ms, its exit code and what it printed.
struct Run {
  double ms = 0;
  int code = -1;
  std::string output;
};

class Bench {
 public:
  explicit Bench(Options options) : o_(std::move(options)) {}
  int Main();

 private:
  // Runs a command and waits for it; `capture`: keep what it prints.
  Run Timed(Command command, bool capture) {
    fs::path output = fs::path(o_.work) / "output.txt";
    if (capture) command.output = output;
    double start = NowMs();
    int code = Wait(Start(command));
    Run run;
    run.ms = static_cast<double>(static_cast<long>(NowMs() - start));
    run.code = code;
    if (capture) run.output = ReadFile(output);
    return run;
  }
  // A Windows program of the prefix, run from `folder` (a Linux path).
  Command Wine(const std::string& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), o_.wine);
    return {arguments, folder, "/dev/null", "", {}};
  }
  Command InLornavesk(std::vector<std::string> arguments) {
    return Wine(lornavesk_, std::move(arguments));
  }
  static std::string WinBench(const std::string& name) { return "C:\\bench\\" + name; }
  std::string LoadAverage() {
    std::istringstream words(ReadFile("/proc/loadavg"));
    std::string a, b, c;
    words >> a >> b >> c;
    return a + " " + b + " " + c;
  }
  void Copy(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  static void Remove(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return;
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove_all(path, error);
  }
  static long CountFiles(const fs::path& path, bool read_only_only = false) {
    std::error_code error;
    long count = 0;
    if (!fs::exists(path, error)) return 0;
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      if (!read_only_only ||
          (it->status(error).permissions() & fs::perms::owner_write) == fs::perms::none) {
        count++;
      }
    }
    return count;
  }

  // A tree of `files` files in files/10 folders, 10 files in each folder, every 7th file
  // read-only unless `plain`. Nested: 10 groups, each a folder holding the group's other
  // folders; wide: all the folders side by side in one folder. Made once per kind, then copied
  // for each removal.
  fs::path Template(int files, bool plain = false, bool wide = false) {
    std::string name = std::to_string(files) + (plain ? "-plain" : "") + (wide ? "-wide" : "");
    fs::path dir = fs::path(o_.work) / "templates" / name;
    if (fs::exists(dir)) return dir;
    int folders = files / 10;
    int n = 0;
    fs::create_directories(dir);
    for (int g = 0; g < 10; ++g) {
      for (int s = 0; s < folders / 10; ++s) {
        fs::path folder =
            wide     ? dir / ("folder" + std::to_string(g * folders / 10 + s))
            : s == 0 ? dir / ("group" + std::to_string(g))
                     : dir / ("group" + std::to_string(g)) / ("folder" + std::to_string(s));
        fs::create_directories(folder);
        for (int f = 0; f < 10; ++f, ++n) {
          fs::path file = folder / ("file" + std::to_string(f) + ".txt");
          WriteFile(file, "file " + std::to_string(n) + " of the bench tree\n");
          if (n % 7 == 0 && !plain) {
            fs::permissions(
                file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
          }
        }
      }
    }
    return dir;
  }

  // One removal by remove_tree.exe (by the walk, or `--by-names`) of C:\bench\NAME: the whole
  // process's ms and the ms inside the call; counts a tree left behind.
  std::pair<double, std::optional<double>> RemoveByWalk(const std::string& name,
                                                        bool by_names = false) {
    std::vector<std::string> arguments = {"C:\\lornavesk\\remove_tree.exe"};
    if (by_names) arguments.push_back("--by-names");
    arguments.push_back(WinBench(name));
    Run run = Timed(InLornavesk(arguments), true);
    if (fs::exists(bench_ / name)) failures_++;
    return {run.ms, kelvo::bench::InnerMs(run.output)};
  }

  void AddedWait();
  void TreeRemoval();
  void Peers();
  void HeldFiles();
  void Scale();
  void EveryUser();

  Options o_;
  fs::path drive_c_, lornavesk_, product_, bench_;
  int failures_ = 0;
};

// ------------------------------------------------------------------------------------------------
// 1. Added wait
// ------------------------------------------------------------------------------------------------
void Bench::AddedWait() {
  std::cout << "\n1. added wait: the program (staged as installed, library delay " << o_.delay_ms
            << " ms) against\n   rundll32.exe with the same library, entry and delay; " << o_.pairs
            << " pairs, alternating\n";
  WriteFile(product_ / "toolbar_uninstall.delay", std::to_string(o_.delay_ms) + "\n");
  fs::path log = product_ / "toolbar_uninstall.log";
  Command program = InLornavesk({"C:\\lornavesk\\lornavesk_cleanup.exe"});
  Command rundll32 = InLornavesk({"C:\\windows\\system32\\rundll32.exe",
                                  "C:\\Program Files (x86)\\Kelvo_Lornavesk\\toolbar_uninstall.dll,"
                                  "DLLOnUninstallEraseAll"});
  // The first run stages the library in the product folder, as on an installed machine; both
  // commands then use that copy. One run of each warms the caches.
  Timed(program, false);
  Timed(rundll32, false);
  WriteFile(log, "");
  std::vector<double> program_ms, rundll32_ms, differences;
  for (int i = 0; i < o_.pairs; ++i) {
    if (i % 2 == 0) {
      program_ms.push_back(Timed(program, false).ms);
      rundll32_ms.push_back(Timed(rundll32, false).ms);
    } else {
      rundll32_ms.push_back(Timed(rundll32, false).ms);
      program_ms.push_back(Timed(program, false).ms);
    }
    differences.push_back(program_ms.back() - rundll32_ms.back());
  }
  int calls = 0;
  for (const std::string& line : kelvo::bench::Lines(ReadFile(log)))
    calls += line.rfind("done", 0) == 0;
  auto p = Median(program_ms), r = Median(rundll32_ms);
  std::cout << "   program runs (ms):   " << Joined(program_ms, 0) << "\n"
            << "   rundll32 runs (ms):  " << Joined(rundll32_ms, 0) << "\n"
            << "   library calls completed: " << calls << " of " << 2 * o_.pairs << "\n"
            << "   median program:  " << Fixed(p, 1) << " ms\n"
            << "   median rundll32: " << Fixed(r, 1) << " ms   (that is "
            << Fixed(r ? std::optional<double>(*r - o_.delay_ms) : std::nullopt, 1)
            << " ms beyond the delay)\n"
            << "   median of the pairwise differences: " << Fixed(Median(differences), 1) << " ms\n"
            << "   difference of the medians:          "
            << Fixed(p && r ? std::optional<double>(*p - *r) : std::nullopt, 1)
            << " ms (goal: at most 80 ms)\n";

  // The program's CPU time while it waits: the CPU time of its process (all threads) when the
  // library starts its delay (its last line before the delay, "host=", is in the log) and when
  // it ends it ("done"), polled every 2 ms. Separate runs, so that the polling does not weigh on
  // the timed ones.
  auto has_line = [&](const std::string& start) {
    for (const std::string& line : kelvo::bench::Lines(ReadFile(log))) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  auto sample = [](pid_t pid) {
    kelvo::bench::CpuSample cpu;
    std::error_code error;
    fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = fs::directory_iterator(tasks, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      auto ns = kelvo::bench::SchedstatRunNs(ReadFile(it->path() / "schedstat"));
      if (!ns) continue;
      cpu.threads++;
      cpu.ns += *ns;
    }
    return cpu;
  };
  const int cpu_runs = 7;
  std::vector<double> waits, totals;
  int skipped = 0;
  for (int i = 0; i < cpu_runs; ++i) {
    WriteFile(log, "");
    pid_t pid = Start(program);
    std::optional<kelvo::bench::CpuSample> at_call, at_done;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (!at_call && has_line("host=")) at_call = sample(pid);
      if (at_call && has_line("done")) {
        at_done = sample(pid);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (at_done) Wait(pid);
    auto waited = at_call && at_done ? kelvo::bench::CpuBetween(*at_call, *at_done) : std::nullopt;
    if (waited) {
      waits.push_back(*waited);
      totals.push_back(static_cast<double>(at_done->ns) / 1e6);
    } else {
      skipped++;
    }
  }
  std::cout << "   program CPU while waiting for rundll32.exe (ms, " << o_.delay_ms
            << " ms delay): " << (waits.empty() ? "n/a" : Joined(waits, 3)) << " (" << skipped
            << " of " << cpu_runs << " runs not sampled cleanly)\n"
            << "     median " << Fixed(Median(waits), 1)
            << " ms (goal: under 5 ms); CPU from its start to the library's end: median "
            << Fixed(Median(totals), 1) << " ms\n";
  fs::remove(product_ / "toolbar_uninstall.delay");
}

// ------------------------------------------------------------------------------------------------
// 2. Tree removal
// ------------------------------------------------------------------------------------------------
void Bench::TreeRemoval() {
  fs::path source = Template(o_.tree_files);
  std::cout << "2. tree removal: " << o_.tree_files << " files in " << o_.tree_files / 10
            << " folders, " << CountFiles(source, true) << " of them read-only; " << o_.tree_pairs
            << " pairs, alternating\n";
  std::vector<double> walk, walk_inner, names, names_inner, rmdir_ms, rm_rf;
  failures_ = 0;
  auto by_walk = [&](const std::string& name) {
    auto [ms, inner] = RemoveByWalk(name);
    walk.push_back(ms);
    if (inner) walk_inner.push_back(*inner);
  };
  auto by_names = [&](const std::string& name) {
    auto [ms, inner] = RemoveByWalk(name, true);
    names.push_back(ms);
    if (inner) names_inner.push_back(*inner);
  };
  auto by_rmdir = [&](const std::string& name) {
    rmdir_ms.push_back(
        Timed(Wine(drive_c_, {"cmd", "/c", "rmdir", "/s", "/q", WinBench(name)}), false).ms);
    if (fs::exists(bench_ / name)) failures_++;
  };
  for (int i = 0; i < o_.tree_pairs; ++i) {
    std::string n = std::to_string(i);
    for (const char* kind : {"walk", "names", "rmdir"}) Copy(source, bench_ / (kind + n));
    switch (i % 3) {
      case 0:
        by_walk("walk" + n), by_names("names" + n), by_rmdir("rmdir" + n);
        break;
      case 1:
        by_names("names" + n), by_rmdir("rmdir" + n), by_walk("walk" + n);
        break;
      default:
        by_rmdir("rmdir" + n), by_walk("walk" + n), by_names("names" + n);
        break;
    }
    fs::path copy = fs::path(o_.work) / ("rm_rf" + n);
    Copy(source, copy);
    rm_rf.push_back(Timed({{"rm", "-rf", copy}, "", "/dev/null", "", {}}, false).ms);
  }
  auto w = Median(walk), nm = Median(names), r = Median(rmdir_ms), l = Median(rm_rf);
  std::cout << "   DeleteDirectoryTree, whole process (ms): " << Joined(walk, 0) << "\n"
            << "     of which inside DeleteDirectoryTree (ms): " << Joined(walk_inner, 1) << "\n"
            << "   earlier walk by names, whole process (ms): " << Joined(names, 0) << "\n"
            << "     of which inside the walk (ms):             " << Joined(names_inner, 1) << "\n"
            << "   cmd /c rmdir /s /q, whole process (ms):  " << Joined(rmdir_ms, 0) << "\n"
            << "   rm -rf on Linux (ms):                    " << Joined(rm_rf, 0) << "\n"
            << "   trees left behind: " << failures_ << "\n"
            << "   median DeleteDirectoryTree: " << Fixed(w, 1)
            << " ms (inside the call: " << Fixed(Median(walk_inner), 1) << " ms)\n"
            << "   median walk by names:       " << Fixed(nm, 1)
            << " ms (inside the call: " << Fixed(Median(names_inner), 1) << " ms)\n"
            << "   median rmdir /s /q:         " << Fixed(r, 1) << " ms\n"
            << "   median rm -rf:              " << Fixed(l, 1) << " ms\n"
            << "   ratio DeleteDirectoryTree / rmdir: " << Ratio(w, r, 2)
            << " (goal: at most 0.45)\n"
            << "   ratio DeleteDirectoryTree / walk by names: " << Ratio(w, nm, 2)
            << " (goal: at most 1)\n"
            << "   ratio DeleteDirectoryTree / rm -rf: " << Ratio(w, l, 1) << "\n";

  // Where the walk's time goes: one more removal through a platform that times each kind of call.
  Copy(source, bench_ / "calls");
  std::cout << "   one removal with every Windows call of the walk counted and timed:\n";
  Run calls =
      Timed(InLornavesk({"C:\\lornavesk\\remove_tree.exe", "--calls", WinBench("calls")}), true);
  for (const std::string& line : kelvo::bench::CallsTable(calls.output)) std::cout << line << "\n";

  // And the calls below those: a relay trace of the removal of a small tree, counting the calls
  // into kernel32 and ntdll that the walk makes for each entry.
  fs::path small = Template(100);
  Copy(small, bench_ / "traced");
  Command traced = InLornavesk({"C:\\lornavesk\\remove_tree.exe", WinBench("traced")});
  traced.error = fs::path(o_.work) / "relay.txt";
  traced.environment = {"WINEDEBUG=+relay"};
  Timed(traced, false);
  std::cout
      << "   Windows calls per entry, from a relay trace of the removal of a tree of 100 files "
         "in\n   10 folders ("
      << CountFiles(small, true) << " read-only); the walk's own calls, then what they call:\n";
  for (const auto& [name, count] : kelvo::bench::RelayCounts(ReadFile(traced.error))) {
    char row[160];
    std::snprintf(row, sizeof row, "     %-34s %5d  (%.2f per file)", name.c_str(), count,
                  count / 100.0);
    std::cout << row << "\n";
  }
  fs::remove(traced.error);
}

// ------------------------------------------------------------------------------------------------
// 3. Peers
// ------------------------------------------------------------------------------------------------
void Bench::Peers() {
  std::vector<std::string> peers = {"remove_tree.exe", "remove_dir_all.exe", "remove_all.exe"};
  std::vector<std::string> names = {"DeleteDirectoryTree", "Rust remove_dir_all",
                                    "std::filesystem::remove_all"};
  if (!o_.also.empty()) {
    fs::copy_file(o_.also, lornavesk_ / "remove_tree_also.exe",
                  fs::copy_options::overwrite_existing);
    peers.push_back("remove_tree_also.exe");
    names.push_back("DeleteDirectoryTree, --also");
  }
  const size_t count = peers.size();
  // Runs a removal program on C:\bench\NAME: the whole process, the call, whether it is gone.
  struct PeerRun {
    double ms;
    std::optional<double> inner;
    bool removed;
  };
  auto peer_run = [&](size_t p, const std::string& name) {
    Run run = Timed(InLornavesk({"C:\\lornavesk\\" + peers[p], WinBench(name)}), true);
    return PeerRun{run.ms, kelvo::bench::InnerMs(run.output), !fs::exists(bench_ / name)};
  };
  std::cout << "\n3. peers: " << o_.tree_files << " files in " << o_.tree_files / 10
            << " folders, none read-only, on two shapes:\n"
               "   nested (10 groups of folders, two levels) and wide (every folder side by side "
               "in one);\n   "
            << o_.tree_pairs
            << " rounds per shape, each removing one copy with each program in a rotating order.\n"
               "   Two measures of each removal: the call inside the process, and the whole "
               "process less\n   the median of 3 runs of the same program on an empty folder. "
               "Medians (min to max).\n";
  // The empty runs alternate too; the first round, each program's first start, is not kept.
  std::vector<std::vector<double>> empty(count);
  for (int i = 0; i < 4; ++i) {
    for (size_t p = 0; p < count; ++p) {
      fs::create_directories(bench_ / "empty");
      PeerRun run = peer_run(p, "empty");
      Remove(bench_ / "empty");
      if (i > 0) empty[p].push_back(run.ms);
    }
  }
  for (bool wide : {false, true}) {
    fs::path plain = Template(o_.tree_files, true, wide);
    std::cout << "   " << (wide ? "wide" : "nested") << ", load average " << LoadAverage() << ":\n";
    std::vector<std::vector<double>> whole(count), inner(count);
    std::vector<int> left(count);
    for (int i = 0; i < o_.tree_pairs; ++i) {
      for (size_t k = 0; k < count; ++k) {
        size_t p = (i + k) % count;
        std::string name = "peer" + std::to_string(p);
        Copy(plain, bench_ / name);
        PeerRun run = peer_run(p, name);
        auto base = Median(empty[p]).value_or(0);
        whole[p].push_back(std::stod(Fixed(run.ms - base, 0)));
        if (run.inner) inner[p].push_back(*run.inner);
        left[p] += run.removed ? 0 : 1;
        Remove(bench_ / name);
      }
    }
    for (size_t p = 0; p < count; ++p) {
      char row[400];
      std::snprintf(
          row, sizeof row,
          "     %-28s in the call: %-26s whole process less empty: %s ms; trees left: %d\n"
          "     %-28s   each round, in the call: %s; whole process less empty: %s",
          names[p].c_str(), (Spread(inner[p], 1) + " ms").c_str(), Spread(whole[p], 0).c_str(),
          left[p], "", Joined(inner[p], 1).c_str(), Joined(whole[p], 0).c_str());
      std::cout << row << "\n";
    }
    for (size_t p = 1; p < count; ++p) {
      char row[400];
      std::snprintf(row, sizeof row,
                    "     ratio DeleteDirectoryTree / %-28s in the call %s, whole process %s%s",
                    (names[p] + ":").c_str(), Ratio(Median(inner[0]), Median(inner[p]), 2).c_str(),
                    Ratio(Median(whole[0]), Median(whole[p]), 2).c_str(),
                    p == 1 ? " (goal: at most 1.0, aim 0.9)" : "");
      std::cout << row << "\n";
    }
  }
  std::cout << "   empty folder, whole process (ms): ";
  for (size_t p = 0; p < count; ++p) std::cout << names[p] << ": " << Joined(empty[p], 0) << "; ";
  std::cout << "\n   each program once on the tree with read-only files (every 7th):\n";
  fs::path source = Template(o_.tree_files);
  for (size_t p = 0; p < count; ++p) {
    std::string name = "ro" + std::to_string(p);
    Copy(source, bench_ / name);
    Run run = Timed(InLornavesk({"C:\\lornavesk\\" + peers[p], WinBench(name)}), true);
    auto lines = kelvo::bench::Lines(run.output);
    char row[400];
    std::snprintf(row, sizeof row, "     %-30s %s; files left: %ld", names[p].c_str(),
                  lines.empty() ? "" : lines[0].c_str(), CountFiles(bench_ / name));
    std::cout << row << "\n";
    Remove(bench_ / name);
  }
}

// ------------------------------------------------------------------------------------------------
// 4. Held files
// ------------------------------------------------------------------------------------------------
// A small tree whose files another program (the test launcher) holds open sharing delete: Wine 8
// has only the classic disposition, so their deletion stays pending until the holder lets go.
void Bench::HeldFiles() {
  std::cout << "\n4. held files: a tree of 100 files in 10 folders, one file of each folder held "
               "open with\n   delete sharing by the test launcher; 3 runs of each, whole process "
               "(ms) and the tree\n";
  fs::path small = Template(100, true);
  // One run: "none", "early" (let go at 1.5 s) or "never"; the whole process, and whether the
  // tree is gone.
  auto held_run = [&](const std::string& name, const std::string& mode) {
    Copy(small, bench_ / name);
    std::vector<std::string> arguments = {"C:\\lornavesk\\launcher.exe"};
    if (mode == "early") arguments.insert(arguments.end(), {"--release-after", "1500"});
    if (mode != "none") {
      for (const auto& entry : fs::recursive_directory_iterator(bench_ / name)) {
        if (entry.path().filename() != "file0.txt") continue;
        std::string relative = entry.path().lexically_relative(bench_ / name).string();
        for (char& c : relative) c = c == '/' ? '\\' : c;
        arguments.insert(arguments.end(), {"--hold-shared", WinBench(name) + "\\" + relative});
      }
    }
    arguments.insert(arguments.end(), {"--", "C:\\lornavesk\\remove_tree.exe", WinBench(name)});
    double ms = Timed(InLornavesk(arguments), false).ms;
    bool gone = !fs::exists(bench_ / name);
    Remove(bench_ / name);
    return std::make_pair(ms, gone);
  };
  std::map<std::string, std::vector<double>> ms;
  std::map<std::string, std::string> shown;
  for (int i = 0; i < 3; ++i) {
    for (const char* mode : {"none", "early", "never"}) {
      auto [run_ms, gone] = held_run(mode + std::to_string(i), mode);
      ms[mode].push_back(run_ms);
      shown[mode] +=
          (shown[mode].empty() ? "" : " ") + Fixed(run_ms, 0) + (gone ? "/gone" : "/left");
    }
  }
  auto usual = Median(ms["none"]);
  auto extra = [&](const char* mode) {
    auto m = Median(ms[mode]);
    return Fixed(m && usual ? std::optional<double>(*m - *usual) : std::nullopt, 0);
  };
  std::cout << "   nothing held:             " << shown["none"] << "\n"
            << "   held, let go at 1.5 s:    " << shown["early"] << "\n"
            << "   held, never let go:       " << shown["never"] << "\n"
            << "   extra over nothing held: let go at 1.5 s " << extra("early")
            << " ms, never let go " << extra("never") << " ms (goal: at most 5000 ms)\n";
}

// ------------------------------------------------------------------------------------------------
// 5. Scale
// ------------------------------------------------------------------------------------------------
void Bench::Scale() {
  std::cout << "\n5. scale: DeleteDirectoryTree on trees of several sizes; " << o_.scale_runs
            << " rounds, each removing one\n   tree of every size in turn, so that a change in the "
               "machine's speed weighs on all sizes\n";
  std::map<int, std::vector<double>> process, call;
  for (int files : o_.scale) Template(files);
  for (int round = 0; round < o_.scale_runs; ++round) {
    for (int files : o_.scale) {
      Copy(Template(files), bench_ / "scale");
      auto [ms, inner] = RemoveByWalk("scale");
      process[files].push_back(ms);
      if (inner) call[files].push_back(*inner);
    }
  }
  char row[400];
  std::snprintf(row, sizeof row, "   %8s %8s %12s %12s %14s   %s", "files", "folders", "process ms",
                "call ms", "call us/file", "call ms of each round");
  std::cout << row << "\n";
  for (int files : o_.scale) {
    auto inner = Median(call[files]);
    std::snprintf(
        row, sizeof row, "   %8d %8d %12s %12s %14s   %s", files, files / 10,
        Fixed(Median(process[files]), 1).c_str(), Fixed(inner, 1).c_str(),
        Fixed(inner ? std::optional<double>(1000 * *inner / files) : std::nullopt, 1).c_str(),
        Joined(call[files], 1).c_str());
    std::cout << row << "\n";
  }
}

// ------------------------------------------------------------------------------------------------
// 6. Every user
// ------------------------------------------------------------------------------------------------
// Signed-out users in the profile list (tests/bench/all_users_setup.cpp), each with a profile
// folder copied from one template: an NTUSER.DAT in Wine's registry text format holding the
// toolbar's Chrome key (Wine's RegUnLoadKeyW writes nothing back, so every run finds it again),
// and a profiles.ini naming two Firefox profiles, each holding half the user's files in the
// toolbar's extension folder, 10 to a folder. The copies are written to the disk before a run
// (syncfs): deleting files that are still only in the cache is several times faster here, so
// without it a long run would slow down when the cache is written back in its middle. The
// product folder is moved aside, so that a run does nothing but the every-user part.
void Bench::EveryUser() {
  std::cout << "\n6. every user: /ALLUSERS over signed-out users, each with a hive (NTUSER.DAT), "
               "the Chrome\n   key in it and two Firefox profiles sharing the user's files in the "
               "extension folder;\n   "
            << o_.users_runs
            << " rounds, each running every set-up in turn. From each run's log: the time per\n"
               "   user (from their line to the next user's) and how long each hive was loaded "
               "(\"hive:\n   loaded\" to \"hive: unloaded\"); medians over all users of all "
               "rounds, in ms\n";
  fs::copy_file(fs::path(o_.bin) / "all_users_setup.exe", lornavesk_ / "all_users_setup.exe",
                fs::copy_options::overwrite_existing);
  std::string program = "C:\\lornavesk\\lornavesk_cleanup.exe";
  if (!o_.users_program.empty()) {
    fs::copy_file(o_.users_program, lornavesk_ / "users_program.exe",
                  fs::copy_options::overwrite_existing);
    program = "C:\\lornavesk\\users_program.exe";
    std::cout << "   (the program: " << o_.users_program << ")\n";
  }
  fs::path aside = product_.string() + ".aside";
  if (fs::exists(product_)) fs::rename(product_, aside);
  fs::path users_root = drive_c_ / "bench_users";
  auto user_template = [&](int files) {
    fs::path dir = fs::path(o_.work) / "templates" / ("user-" + std::to_string(files));
    if (fs::exists(dir)) return dir;
    fs::path firefox = dir / "AppData/Roaming/Mozilla/Firefox";
    fs::create_directories(firefox);
    WriteFile(
        dir / "NTUSER.DAT",
        "WINE REGISTRY Version 2\n\n"
        R"([Software\\Google\\Chrome\\Extensions\\nkeolgbhcfapidmjhonbgkdlaepfcmoi] 1700000000)"
        "\n"
        R"("path"="C:\\toolbar.crx")"
        "\n");
    WriteFile(firefox / "profiles.ini",
              "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/k3v9x2qa.default\r\n"
              "Default=1\r\n\r\n[Profile1]\r\nName=work\r\nIsRelative=1\r\n"
              "Path=Profiles/p7w1m4zd.work\r\n\r\n[General]\r\nStartWithLastProfile=1\r\n"
              "Version=2\r\n");
    for (const char* profile : {"k3v9x2qa.default", "p7w1m4zd.work"}) {
      for (int f = 0; f < files / 2; ++f) {
        fs::path folder = firefox / "Profiles" / profile / "extensions" / kExtensionId /
                          ("content" + std::to_string(f / 10));
        fs::create_directories(folder);
        WriteFile(folder / ("file" + std::to_string(f) + ".js"),
                  "file " + std::to_string(f) + " of the extension\n");
      }
    }
    return dir;
  };
  auto setup_users = [&](int users) {
    return Timed(InLornavesk({"C:\\lornavesk\\all_users_setup.exe", std::to_string(users)}), false)
               .code == 0;
  };
  struct Figures {
    std::vector<double> process, part, per, users, hives;
    std::string quarters, left;
  };
  std::map<std::string, Figures> figures;
  // One untimed run first, with no bench user, to start what the first run would start.
  if (setup_users(0)) Timed(InLornavesk({program, "/ALLUSERS"}), false);
  for (int round = 0; round < o_.users_runs; ++round) {
    for (const auto& setup : o_.users) {
      Figures& f = figures[setup.name];
      if (!setup_users(setup.users)) {
        std::cout << "   the profile list of " << setup.users << " users could not be written\n";
      }
      fs::path source = user_template(setup.files);
      Remove(users_root);
      fs::create_directories(users_root);
      for (int n = 0; n < setup.users; ++n) Copy(source, users_root / ("u" + std::to_string(n)));
      int root = open(users_root.c_str(), O_RDONLY | O_DIRECTORY);
      if (root >= 0) syncfs(root), close(root);
      fs::remove(drive_c_ / "users.log");
      double ms = Timed(InLornavesk({program, "/ALLUSERS", "/LOG=C:\\users.log"}), false).ms;
      long folders = 0;
      for (auto it = fs::recursive_directory_iterator(users_root);
           it != fs::recursive_directory_iterator(); ++it) {
        folders += it->path().filename() == kExtensionId;
      }
      Command count_loaded = InLornavesk({"C:\\lornavesk\\all_users_setup.exe", "--loaded"});
      count_loaded.error = "/dev/null";
      std::string loaded = Timed(count_loaded, true).output;
      std::string hives_left;
      for (char c : loaded) hives_left += c >= '0' && c <= '9' ? std::string(1, c) : "";
      std::string log = ReadFile(drive_c_ / "users.log");
      int gone = 0;
      for (const std::string& line : kelvo::bench::Lines(log)) {
        gone += line.find("summary: every target is gone") != std::string::npos;
      }
      auto u = kelvo::bench::ParseUsersLog(log);
      f.process.push_back(ms);
      f.part.push_back(static_cast<double>(u.part_ms));
      if (u.count > 0)
        f.per.push_back(std::stod(Fixed(static_cast<double>(u.part_ms) / u.count, 1)));
      for (long v : u.users) f.users.push_back(static_cast<double>(v));
      for (long v : u.hives) f.hives.push_back(static_cast<double>(v));
      if (auto q = kelvo::bench::Quarters(u.users, u.count)) f.quarters += *q + " ";
      if (u.count != setup.users || folders != 0 || hives_left != "0" || gone != 1) {
        f.left += "round " + std::to_string(round + 1) + ": " + std::to_string(u.count) +
                  " users in the log, " + std::to_string(folders) + " extension folders and " +
                  (hives_left.empty() ? "?" : hives_left) +
                  " hives left, summary 'every target is gone': " + std::to_string(gone) + "; ";
      }
    }
  }
  char row[400];
  std::snprintf(row, sizeof row, "   %5s %10s %10s %11s %8s %11s %11s %8s   %s", "users",
                "files/user", "process", "users' part", "per user", "user median", "hive median",
                "hive max", "quarters (first/last)");
  std::cout << row << "\n";
  for (const auto& setup : o_.users) {
    Figures& f = figures[setup.name];
    std::optional<double> largest;
    if (!f.hives.empty()) largest = *std::max_element(f.hives.begin(), f.hives.end());
    std::string quarters = f.quarters.empty() ? "-" : f.quarters.substr(0, f.quarters.size() - 1);
    std::snprintf(row, sizeof row, "   %5d %10d %10s %11s %8s %11s %11s %8s   %s", setup.users,
                  setup.files, Fixed(Median(f.process), 1).c_str(),
                  Fixed(Median(f.part), 1).c_str(), Fixed(Median(f.per), 1).c_str(),
                  Fixed(Median(f.users), 1).c_str(), Fixed(Median(f.hives), 1).c_str(),
                  Fixed(largest, 0).c_str(), quarters.c_str());
    std::cout << row << "\n";
  }
  for (const auto& setup : o_.users) {
    const std::string& left = figures[setup.name].left;
    if (!left.empty()) {
      std::cout << "   " << setup.users << " users of " << setup.files << " files: " << left
                << "\n";
    }
  }
  std::cout << "   (process: the whole run; users' part: from the first bench user's line in the "
               "log to the\n   summary; per user: that part over the users; quarters: mean ms per "
               "user of the first\n   and the last quarter of the users, each round)\n";
  if (fs::exists(aside)) fs::rename(aside, product_);
  setup_users(0);
  Remove(users_root);
}

int Bench::Main() {
  drive_c_ = fs::path(o_.work) / "prefix" / "drive_c";
  lornavesk_ = drive_c_ / "lornavesk";
  product_ = drive_c_ / "Program Files (x86)" / "Kelvo_Lornavesk";
  bench_ = drive_c_ / "bench";
  auto version = kelvo::bench::Lines(Timed({{o_.wine, "--version"}, "", "", "", {}}, true).output);
  version.resize(1);
  std::cout << "\nmachine: " << std::thread::hardware_concurrency() << " CPUs, " << version[0]
            << ", load average " << LoadAverage() << " at the start\n";

  // The program staged as on an installed machine, and the bench's programs beside it.
  fs::create_directories(lornavesk_);
  fs::create_directories(product_);
  fs::create_directories(bench_);
  for (const char* name : {"lornavesk_cleanup.exe", "toolbar_uninstall.dll", "remove_tree.exe",
                           "remove_all.exe", "launcher.exe"}) {
    fs::copy_file(fs::path(o_.bin) / name, lornavesk_ / name, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(o_.rust_peer, lornavesk_ / "remove_dir_all.exe",
                fs::copy_options::overwrite_existing);

  if (o_.Wants(1)) AddedWait();
  if (o_.Wants(2)) std::cout << "\n", TreeRemoval();
  if (o_.Wants(3)) Peers();
  if (o_.Wants(4)) HeldFiles();
  if (o_.Wants(5)) Scale();
  if (o_.Wants(6)) EveryUser();
  std::cout << "\nload average " << LoadAverage() << " at the end\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = kelvo::bench::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << kelvo::bench::kBenchHelp;
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << parsed.error << "\n";
    return 2;
  }
  for (std::string* path : {&parsed.options.users_program, &parsed.options.also}) {
    if (!path->empty()) *path = fs::absolute(*path).lexically_normal().string();
  }
  if (parsed.options.bin.empty() || parsed.options.work.empty() ||
      parsed.options.rust_peer.empty()) {
    std::cerr << "--bin, --work and --rust-peer are needed: scripts/bench gives them\n";
    return 2;
  }
  std::cout.setf(std::ios::unitbuf);
  try {
    return Bench(parsed.options).Main();
  } catch (const std::exception& error) {
    std::cerr << "the bench stopped: " << error.what() << "\n";
    return 1;
  }
}
