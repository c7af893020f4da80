// The whole program against every single failure that Windows can give it.
//
// One run on an installed machine records every platform call that the program makes; then the
// program runs again once per recorded call, with that one call failing. Each run must end with
// the exit code of its path, do the steps that still apply and skip the ones that cannot, change
// nothing but the toolbar's own files and keys, and leave no handle open.
#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fake/machine_test.h"
#include "utilities/system/locations.h"

namespace kelvo::testing {
namespace {

// Far more calls than any run of the program makes: past it a run is taken as never ending.
constexpr std::size_t kCallLimit = 100000;

// What one run did.
struct ProgramRun {
  int exitCode = -1;
  std::vector<Call> calls;
  Snapshot before;
  Snapshot after;
  std::size_t openHandles = 0;  // kernel handles (files included) and registry keys together
  std::size_t started = 0;      // processes started
};

// A machine to sweep: the installed toolbar, maybe with a twist, and where its extension lies.
struct SweepMachine {
  const char* name;
  std::function<void(FakeMachine&)> install;
  std::wstring extensionFolder;
};

void PrintTo(const SweepMachine& machine, std::ostream* out) { *out << machine.name; }

ProgramRun RunProgram(const SweepMachine& setup, std::optional<std::size_t> failing) {
  // Every run starts as a new process does: nothing cached from the run before.
  utilities::system::testing::ResetCaches();
  FakeMachine machine;
  setup.install(machine);
  machine.SetCallLimit(kCallLimit);
  if (failing) machine.FailCallNumber(*failing);
  ProgramRun run;
  {
    const os::ScopedMachine scope(machine.Doors());
    run.before = machine.TakeSnapshot();
    run.exitCode = driver::Main();
  }
  run.calls = machine.Calls();
  run.after = machine.TakeSnapshot();
  run.openHandles = machine.OpenKernelHandles() + machine.OpenRegistryKeys();
  run.started = machine.StartedCommandLines().size();
  utilities::system::testing::ResetCaches();
  return run;
}

// For messages: the text with anything outside ASCII shown as "?".
std::string Printable(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

// Whether a snapshot's files or keys hold a node with this path.
template <typename Nodes>
bool Holds(const Nodes& nodes, const std::wstring& path) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const auto& entry) { return entry.second.path == path; });
}

bool Within(const std::wstring& path, const std::wstring& folder) {
  return path == folder || path.compare(0, folder.size() + 1, folder + L"\\") == 0;
}

// The paths of the extension folder and everything in it that a snapshot holds.
std::set<std::wstring> ExtensionEntries(const Snapshot& snapshot, const std::wstring& folder) {
  std::set<std::wstring> entries;
  for (const auto& [key, node] : snapshot.files) {
    if (Within(node.path, folder)) entries.insert(node.path);
  }
  return entries;
}

// A call that deletes the object behind a handle.
bool IsDeletion(const Call& call) {
  return call.op == "SetFileInformationByHandle" && call.args[1] != L"FileBasicInfo";
}

// The call `calls[i]` deletes an object: through its handle, or as it closes the handle that the
// call before opened to delete it on close.
bool DeletesAt(const std::vector<Call>& calls, std::size_t i) {
  if (IsDeletion(calls[i])) return true;
  return calls[i].op == "CloseHandle" && i > 0 && calls[i - 1].op == "NtOpenFile" &&
         (std::wcstoul(calls[i - 1].args[5].c_str(), nullptr, 16) & os::kFileDeleteOnClose) != 0 &&
         calls[i - 1].object == calls[i].object;
}

// Where the steps of the program show in a full run's call log.
struct Landmarks {
  std::size_t copy = 0;           // CopyFileW that stages the library under its temporary name
  std::size_t move = 0;           // MoveFileExW that puts it in place
  std::size_t start = 0;          // CreateProcessW of rundll32
  std::size_t firefoxFirst = 0;   // the Firefox step's first call
  std::size_t walkLast = 0;       // the deletion of the extension folder itself
  std::size_t machineFirst = 0;   // the first part's open of the machine-wide Chrome key
  std::size_t machineDelete = 0;  // NtDeleteKey of the machine-wide Chrome key
  std::size_t userFirst = 0;      // the first part's open of the user's Chrome key
  std::size_t userDelete = 0;     // NtDeleteKey of the user's Chrome key
};

std::size_t IndexOf(const std::vector<Call>& calls,
                    const std::function<bool(const Call&)>& matches) {
  const auto found = std::find_if(calls.begin(), calls.end(), matches);
  EXPECT_NE(found, calls.end()) << "a step is missing from the full run";
  return static_cast<std::size_t>(found - calls.begin());
}

Landmarks FindLandmarks(const std::vector<Call>& calls, const std::wstring& extensionFolder) {
  Landmarks at;
  const auto op = [](const char* name) { return [name](const Call& c) { return c.op == name; }; };
  at.copy = IndexOf(calls, op("CopyFileW"));
  at.move = IndexOf(calls, op("MoveFileExW"));
  at.start = IndexOf(calls, op("CreateProcessW"));
  at.firefoxFirst = IndexOf(calls, [](const Call& c) {
    return c.op == "GetEnvironmentVariableW" && c.args[0] == L"AppData";
  });
  at.walkLast =
      IndexOf(calls, [&](const Call& c) { return IsDeletion(c) && c.object == extensionFolder; });
  at.machineDelete = IndexOf(calls, op("NtDeleteKey"));
  at.userDelete =
      at.machineDelete + 1 +
      IndexOf(std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(at.machineDelete + 1),
                                calls.end()),
              op("NtDeleteKey"));
  // Each key's walk starts at the last open from its root before its deletion.
  const auto lastFromRoot = [&calls](std::size_t before, const wchar_t* root) {
    std::size_t first = 0;
    for (std::size_t k = 0; k < before; ++k) {
      if (calls[k].op == "RegOpenKeyExW" && calls[k].args[0] == root) first = k;
    }
    return first;
  };
  at.machineFirst = lastFromRoot(at.machineDelete, L"HKLM");
  at.userFirst = lastFromRoot(at.userDelete, L"HKCU");
  return at;
}

// What a run with one failing call should have done.
enum class Removal { kNothing, kTheFaultsEntry, kEverything };

struct Outcome {
  int exitCode = 0;
  bool endsAtTheFault = false;  // the failing call is the run's last
  bool copied = true;           // the library is staged
  bool libraryStarted = true;   // rundll32 was started
  bool chromeAttempted = true;  // both Chrome keys were walked to
  int chromeDeletes = 2;        // the NtDeleteKey calls that their walks reached
  Removal removal = Removal::kEverything;
  bool machineKeyGone = true;
  bool userKeyGone = true;
};

// The Firefox step's look at the extension folder (its full path, the folder that holds it, the
// name in that folder, the two final paths): a failure there leaves the folder whole, and the run
// goes on to the Chrome step.
bool IsTheFirefoxLook(const Call& call) {
  const std::wstring text = call.Text();
  if (call.op == "GetFullPathNameW" || call.op == "NtOpenFile") {
    return text.find(kExtensionId + L")") != std::wstring::npos ||
           text.find(L", " + kExtensionId + L", ") != std::wstring::npos;
  }
  if (call.op == "CreateFileW")
    return text.find(L", 0x100080, 0x7, 3, 0x2110000)") != std::wstring::npos;
  return call.op == "GetFinalPathNameByHandleW";
}

// The general rules. An existence test that fails (the product folder's, the staged library's)
// throws, which stops staging and so ends the run with 1 at once. Any other failure is taken in
// its stride: the step it hits may fall short, and every later step still runs. In the directory
// walk a failure stops the walk where it is.
Outcome GeneralOutcome(const Call& failing, std::size_t i, const Landmarks& at) {
  Outcome o;
  if (failing.op == "exists") {
    o.exitCode = 1;
    o.endsAtTheFault = true;
    o.copied = i > at.copy;
    o.libraryStarted = i > at.start;
    o.chromeAttempted = false;
    o.removal = Removal::kNothing;
    o.machineKeyGone = o.userKeyGone = false;
    return o;
  }
  // A copy or a move that fails leaves nothing staged, and so nothing to run. Between the move
  // and the start the library is read as data: a read that fails keeps it from running, while a
  // handle that fails to close is closed all the same.
  o.copied = i != at.copy && i != at.move;
  const bool checkFails = i > at.move && i < at.start && failing.op != "CloseHandle";
  o.libraryStarted = o.copied && i != at.start && !checkFails;
  o.removal =
      i >= at.firefoxFirst && i <= at.walkLast ? Removal::kTheFaultsEntry : Removal::kEverything;
  // A profile list that cannot be read through a handle is read by the profile functions.
  const auto isProfileList = [](const std::wstring& path) {
    const std::wstring name = L"\\profiles.ini";
    return path.size() >= name.size() &&
           path.compare(path.size() - name.size(), name.size(), name) == 0;
  };
  if (failing.op != "CloseHandle" && (isProfileList(failing.object) ||
                                      (!failing.args.empty() && isProfileList(failing.args[0])))) {
    o.removal = Removal::kEverything;
  }
  if (IsTheFirefoxLook(failing)) o.removal = Removal::kNothing;
  // A key stays when an open, a look for a link or the deletion of its walk fails; a key that
  // fails to close is closed all the same. A walk that fails before its deletion makes none.
  const auto inWalk = [&](std::size_t first, std::size_t last) {
    return i >= first && i <= last && failing.op != "RegCloseKey";
  };
  o.machineKeyGone = !inWalk(at.machineFirst, at.machineDelete);
  o.userKeyGone = !inWalk(at.userFirst, at.userDelete);
  o.chromeDeletes = 2 - (inWalk(at.machineFirst, at.machineDelete - 1) ? 1 : 0) -
                    (inWalk(at.userFirst, at.userDelete - 1) ? 1 : 0);
  return o;
}

// The failures whose effect reaches past the step they hit, or stops short of it.
struct SpecialCase {
  const char* call;  // the start of the failing call's text
  const char* why;
  std::function<void(Outcome&)> adjust;
};

const SpecialCase kSpecialCases[] = {
    {"SHGetSpecialFolderPathW(null, 42,",
     "without the x86 Program Files folder the product is looked for under Program Files, "
     "where it is not: nothing else happens",
     [](Outcome& o) {
       o.copied = o.libraryStarted = o.chromeAttempted = false;
       o.removal = Removal::kNothing;
       o.machineKeyGone = o.userKeyGone = false;
     }},
    {"SHGetSpecialFolderPathW(null, 37,", "without the system folder the library run is skipped",
     [](Outcome& o) { o.libraryStarted = false; }},
    {"GetModuleFileNameW(",
     "without its own path the program has no library to copy, and so none to run",
     [](Outcome& o) { o.copied = o.libraryStarted = false; }},
    {"LoadLibraryExW(", "without shell32 no Program Files folder is known: nothing else happens",
     [](Outcome& o) {
       o.copied = o.libraryStarted = o.chromeAttempted = false;
       o.removal = Removal::kNothing;
       o.machineKeyGone = o.userKeyGone = false;
     }},
    {"GetProcAddress(0x7fe20000, SHGetSpecialFolderPathW)",
     "without the shell's entry no Program Files folder is known: nothing else happens",
     [](Outcome& o) {
       o.copied = o.libraryStarted = o.chromeAttempted = false;
       o.removal = Removal::kNothing;
       o.machineKeyGone = o.userKeyGone = false;
     }},
    {"CloseHandle(", "a handle that fails to close is closed all the same: the walk goes on",
     [](Outcome& o) { o.removal = Removal::kEverything; }},
};

// The special case that a failing call falls under, if any.
const SpecialCase* SpecialCaseOf(const Call& failing) {
  const std::wstring text = failing.Text();
  for (const SpecialCase& special : kSpecialCases) {
    const std::wstring start(special.call,
                             special.call + std::char_traits<char>::length(special.call));
    if (text.compare(0, start.size(), start) == 0) return &special;
  }
  return nullptr;
}

class FaultSweepTest : public ::testing::TestWithParam<SweepMachine> {
 protected:
  bool IsTarget(const std::wstring& path) const {
    return path == kStagedLibrary || Within(path, GetParam().extensionFolder) ||
           path == kMachineChromeKey || path == kUserChromeKey;
  }
};

TEST_P(FaultSweepTest, EveryFailingCallEndsTheRunCleanlyAndOnlyTouchesTheTargets) {
  const SweepMachine& setup = GetParam();
  const ProgramRun full = RunProgram(setup, std::nullopt);
  ASSERT_EQ(full.exitCode, 0);
  ASSERT_EQ(full.started, 1u);
  const Landmarks at = FindLandmarks(full.calls, setup.extensionFolder);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The entries that the full run's walk removed, in its order, with the call that did it.
  std::vector<std::pair<std::size_t, std::wstring>> removals;
  for (std::size_t i = at.firefoxFirst; i <= at.walkLast; ++i) {
    const Call& call = full.calls[i];
    if (DeletesAt(full.calls, i)) {
      removals.emplace_back(i, call.object);
    }
  }
  const std::set<std::wstring> installed = ExtensionEntries(full.before, setup.extensionFolder);
  ASSERT_GT(installed.size(), 1u);
  EXPECT_EQ(removals.size(), installed.size());

  std::size_t injected = 0;
  std::size_t midListing = 0;  // failures of a listing call that would have given entries
  bool lastRemovalSwept = false;
  std::set<const SpecialCase*> specialsSeen;
  for (std::size_t i = 0; i < full.calls.size(); ++i) {
    const Call& failing = full.calls[i];
    if (!FakeMachine::CanFail(failing.op)) continue;
    ++injected;
    SCOPED_TRACE("call " + std::to_string(i) + " fails: " + Printable(failing.Text()));
    const ProgramRun run = RunProgram(setup, i);
    Outcome expected = GeneralOutcome(failing, i, at);
    const SpecialCase* special = SpecialCaseOf(failing);
    if (special != nullptr) {
      special->adjust(expected);
      specialsSeen.insert(special);
    }
    SCOPED_TRACE(special != nullptr ? special->why : "the general rules");

    // Up to the fault the run is the full one: the sweep hits the call it means to.
    ASSERT_GT(run.calls.size(), i);
    for (std::size_t k = 0; k <= i; ++k) {
      ASSERT_EQ(run.calls[k].Text(), full.calls[k].Text());
    }

    EXPECT_EQ(run.exitCode, expected.exitCode);
    if (expected.endsAtTheFault) {
      EXPECT_EQ(run.calls.size(), i + 1);
    }
    if (failing.op == "WaitForSingleObject") {
      // A failed wait ends the wait.
      for (std::size_t k = i + 1; k < run.calls.size(); ++k) {
        EXPECT_NE(run.calls[k].op, "WaitForSingleObject");
      }
    }

    const auto count = [&](const char* op) {
      return std::count_if(run.calls.begin(), run.calls.end(),
                           [&](const Call& call) { return call.op == op; });
    };
    EXPECT_EQ(Holds(run.after.files, kStagedLibrary), expected.copied);
    EXPECT_EQ(run.started, expected.libraryStarted ? 1u : 0u);
    EXPECT_EQ(count("NtDeleteKey"), expected.chromeAttempted ? expected.chromeDeletes : 0);
    EXPECT_EQ(!Holds(run.after.registry, kMachineChromeKey), expected.machineKeyGone);
    EXPECT_EQ(!Holds(run.after.registry, kUserChromeKey), expected.userKeyGone);

    // The walk leaves the entry that it failed on and every folder above it, and removes the
    // rest; a folder that it failed to enter or to list may keep what is in it too.
    const std::set<std::wstring> left = ExtensionEntries(run.after, setup.extensionFolder);
    if (expected.removal == Removal::kNothing) {
      EXPECT_EQ(left, installed);
    } else if (expected.removal == Removal::kEverything) {
      EXPECT_THAT(left, ::testing::IsEmpty());
    } else {
      // The entry: the object of the call, or of the listing whose end could not be told.
      const std::wstring entry =
          failing.op == "GetLastError" ? full.calls[i - 1].object : full.calls[i].object;
      std::set<std::wstring> least;
      for (const std::wstring& path : installed) {
        if (path == entry || entry.rfind(path + L"\\", 0) == 0) least.insert(path);
      }
      if (least.count(entry) == 0) {
        least = installed;  // a fault before the walk reached the tree: all of it stays
      }
      // A file whose open or deletion was refused is tried again after the walk: then it goes
      // with its folders.
      const bool triedAgain =
          failing.op == "NtOpenFile" || failing.op == "SetFileInformationByHandle";
      if (!(triedAgain && left.empty())) {
        for (const std::wstring& path : least) {
          EXPECT_EQ(left.count(path), 1u) << "removed: " << Printable(path);
        }
      }
      for (const std::wstring& path : left) {
        EXPECT_TRUE(least.count(path) != 0 || path.rfind(entry + L"\\", 0) == 0)
            << "left: " << Printable(path);
      }
    }

    for (const std::wstring& changed : Differences(run.before, run.after)) {
      EXPECT_TRUE(IsTarget(changed)) << "changed: " << Printable(changed);
    }
    EXPECT_EQ(run.openHandles, 0u);

    if (failing.op == "GetFileInformationByHandleEx" &&
        failing.args[1].find(L"Directory") != std::wstring::npos && i + 1 < full.calls.size() &&
        full.calls[i + 1].op != "GetLastError") {
      ++midListing;
    }
    if (i == at.walkLast) {
      lastRemovalSwept = true;
      // Everything in the folder went; the folder itself stays.
      EXPECT_EQ(ExtensionEntries(run.after, setup.extensionFolder),
                std::set<std::wstring>{setup.extensionFolder});
    }
  }

  // The sweep reached the failures that matter most to the walk.
  EXPECT_GT(midListing, 0u);
  EXPECT_TRUE(lastRemovalSwept);
  EXPECT_EQ(specialsSeen.size(), std::size(kSpecialCases)) << "a special case that never came up";
  RecordProperty("injected_faults", static_cast<int>(injected));
  std::cout << "fault sweep (" << setup.name << "): " << injected << " faults injected over "
            << full.calls.size() << " calls, " << midListing
            << " of them in the middle of a listing\n";
}

const std::wstring kLongAppData = L"C:\\Users\\" + std::wstring(200, L'a');

INSTANTIATE_TEST_SUITE_P(
    Machines, FaultSweepTest,
    ::testing::Values(
        SweepMachine{"installed", [](FakeMachine& m) { InstallToolbar(m); }, kExtensionFolder},
        // The extension folder's path passes MAX_PATH: it is looked for in the "\\?\" form.
        SweepMachine{"extension_past_max_path",
                     [](FakeMachine& m) {
                       InstallToolbar(m);
                       MoveFirefox(m, kLongAppData);
                     },
                     kLongAppData +
                         L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default\\extensions\\" +
                         kExtensionId},
        // Listings without "." and "..": an empty folder has no first entry at all.
        SweepMachine{"listings_without_dots",
                     [](FakeMachine& m) {
                       InstallToolbar(m);
                       m.SetListing(Listing::kNoDots);
                       m.AddFolder(kExtensionFolder + L"\\chrome\\skin");
                     },
                     kExtensionFolder}),
    CaseName());

}  // namespace
}  // namespace kelvo::testing
