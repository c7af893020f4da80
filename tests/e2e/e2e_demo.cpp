// The demo (scripts/demo): the toolbar installed, one run with /LOG, a table of what it changed
// and the log that it wrote in the temporary folder.
#include <cstdio>

#include "e2e/e2e.h"

namespace e2e {
namespace {

// One snapshot of what the demo shows, each field already formatted as the text of one table cell,
// so the before and after columns print side by side.
struct State {
  std::string staged, library, firefox, machine, user, other;
};

const char* Had(bool there) { return there ? "present" : "removed"; }

State Look() {
  State s;
  s.staged = Exists(P().product + L"\\toolbar_uninstall.dll") ? "present" : "missing";
  const std::string log = LibraryLog();
  // The library column depends on whether the log exists, not on its content; a log of "bits=32",
  // "called", "done" gives "ran: 1x called, 1x done, 32-bit", and only the first bits= line
  // counts.
  if (Exists(P().product + L"\\toolbar_uninstall.log")) {
    std::string bits;
    for (const auto& line : Lines(log)) {
      if (bits.empty() && line.rfind("bits=", 0) == 0) bits = line.substr(5);
    }
    s.library = "ran: " + std::to_string(CountLines(log, "^called")) + "x called, " +
                std::to_string(CountLines(log, "^done")) + "x done, " + bits + "-bit";
  } else {
    s.library = "not run";
  }
  s.firefox = Had(Exists(P().extension));
  s.machine = Had(KeyExists(MachineKey()));
  s.user = Had(KeyExists(UserKey()));
  s.other = Had(Exists(P().other_profile + L"\\extensions\\" + kFirefoxId));
  return s;
}

// Deletes earlier run logs by name prefix; called before the run so the listing after it shows
// only the log this run writes.
void RemoveRunLogs() {
  for (const auto& name : Names(P().temp)) {
    if (name.rfind(L"lornavesk_cleanup-", 0) == 0) DeleteFileW((P().temp + L"\\" + name).c_str());
  }
}

}  // namespace

int Demo() {
  Install();
  // Written after Install and before the first snapshot, so it is already in place when the
  // snapshot is taken and the program runs.
  WriteBytes(P().product + L"\\toolbar_uninstall.delay", "1000");
  const State before = Look();
  RemoveRunLogs();
  std::printf("running %s /LOG\n", Utf8(P().program).c_str());
  Launch launch;
  launch.arguments = L"/LOG";
  const Result result = Run(launch);
  const State after = Look();
  const char* const rows[][3] = {
      {"staged library in the product folder", before.staged.c_str(), after.staged.c_str()},
      {"library run (rundll32 -> DLLOnUninstallEraseAll)", before.library.c_str(),
       after.library.c_str()},
      {"Firefox extension folder (first profile)", before.firefox.c_str(), after.firefox.c_str()},
      {"Chrome key, machine (32-bit view)", before.machine.c_str(), after.machine.c_str()},
      {"Chrome key, current user", before.user.c_str(), after.user.c_str()},
      {"other profile's extension folder", before.other.c_str(), after.other.c_str()},
  };
  std::printf("\n%-50s %-12s %s\n", "", "before", "after");
  for (const auto& row : rows) std::printf("%-50s %-12s %s\n", row[0], row[1], row[2]);
  std::printf("%-50s %-12s %lu (in %lu ms)\n", "exit code", "", result.exit, result.ms);
  std::printf("%s", result.output.c_str());

  bool found = false;
  for (const auto& name : Names(P().temp)) {
    if (name.rfind(L"lornavesk_cleanup-", 0) != 0) continue;
    found = true;
    const std::wstring path = P().temp + L"\\" + name;
    std::printf("\nthe log, %s:\n", Utf8(path).c_str());
    std::string text = ReadBytes(path);
    // A UTF-8 byte order mark at the start is dropped so it does not print as stray bytes before
    // the first line.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    for (const auto& line : Lines(text)) std::printf("%s\n", line.c_str());
  }
  // Several matching logs all print in name order; only when none matches does this one line
  // appear.
  if (!found) std::printf("no log in %s\n", Utf8(P().temp).c_str());
  return 0;
}

}  // namespace e2e
