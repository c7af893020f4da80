// "/CHECK": what is left of the toolbar, looked at without changing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/filesystem/below_root.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/values.h"

namespace kelvo::driver {

// The exit codes of a check, as fleet tools read a detection command's.
inline constexpr int kCheckClean = 0;    // no toolbar target remains
inline constexpr int kCheckRemains = 1;  // at least one does: the machine needs a run
inline constexpr int kCheckUnknown = 2;  // none is known to remain, but one could not be looked at

enum class Presence { kPresent, kAbsent, kUnknown };

// One thing that a run removes, or that the product's own uninstaller does.
struct Target {
  enum class Kind { kFile, kRegistryKey };
  const char* what = "";  // "product folder", "staged library", "Firefox extension folder", ...
  std::wstring name;      // its path, or its key with the root's name in front ("HKLM\...")
  Kind kind = Kind::kFile;
  std::wstring probe;  // the path or sub-key looked at
  // Another user's file or folder: looked at from their root, `where`, with OpenBelowRoot (no
  // link below the root followed), in place of `probe`.
  bool belowRoot = false;
  utilities::filesystem::RootedPath where;
  // The running account's own file or folder, `probe`: looked at with OpenOwnPath (no link at
  // its name followed, missing only when the folder on its way lacks the name).
  bool inOwnFolder = false;
  utilities::platform::RegKey root = 0;
  // Whether it counts for the exit code: the toolbar's own traces in the browsers do; the
  // product folder and the staged library belong to the product's uninstaller.
  bool counts = true;
  // Already known without looking (no Program Files folder): absent, and `name` says why.
  bool knownAbsent = false;
  // Known not to be lookable (another user's hive that could not be loaded, a profile list that
  // could not be read): unknown, with this Windows error (0 when there is none to tell).
  bool knownUnknown = false;
  std::uint32_t unknownError = 0;
  // Not empty: where a link below the user's root led, or for a key the registry link on the way
  // to it, by its name (unknown for that reason).
  std::wstring ledTo;
  // Not null, with no error: why it is unknown ("not a local drive path").
  const char* unknownWhy = nullptr;
  // Already looked at (another user's Chrome key, looked at while their hive was held): present.
  bool knownPresent = false;
  // The user whose target it is ("/ALLUSERS"); empty for the running account's own.
  std::wstring user;
};

struct Finding {
  Presence presence = Presence::kAbsent;
  std::uint32_t error = 0;  // the Windows error that kept it from being looked at
  std::wstring ledTo;       // unknown: where a link below the user's root led; for a key, the
                            // registry link on the way to it
};

// The targets that a run of the same kind would act on, composed by the same steps: the product
// folder and the staged library, the Firefox extension folders of the account's Profile0 and the
// two Chrome keys (the machine's under the Chrome key that the probe finds).
std::vector<Target> CheckTargets();

// Looks at one target: an existence test of a path, another user's file or folder opened for
// reading its attributes (OpenBelowRoot), or a key opened for reading only through the key door
// (a link at its name is present, as the run deletes it; a link on the way is unknown). Only "file
// not found" and "path not found" say absent, and for another user's file only when a look into a
// checked folder on its way found it missing (below_root.h); any other error is unknown.
Finding Probe(const Target& target);

// The line that reports `finding` for `target`, e.g. "Chrome key HKCU\...: present", its names
// and paths escaped as the log writes them.
utilities::log::Composed CheckLine(const Target& target, const Finding& finding);

// The exit code of a check that found `findings` (one per target, in order): 1 when a counted
// target is present, else 2 when one could not be looked at, else 0.
int CheckExitCode(const std::vector<Target>& targets, const std::vector<Finding>& findings);

// What the exit code of a check says: "no toolbar target remains", "a toolbar target remains",
// "a toolbar target could not be looked at".
const char* CheckVerdict(int exitCode);

// The first line of a check's output: the exit code, what it says (or `why`, when given), and how
// many of the targets that count for it were found present, absent and unknown, e.g.
// "verdict 1: a toolbar target remains (present 2, absent 1, unknown 0)".
utilities::log::Composed VerdictLine(int exitCode, const std::vector<Target>& targets,
                                     const std::vector<Finding>& findings,
                                     const char* why = nullptr);

// The whole check: its verdict line, then one line per target, on standard output (UTF-8, CR LF)
// and written once the verdict is known; the target lines in the log as they are found; and the
// exit code. Makes no call that changes any target. With `allUsers`, every user's
// targets follow, as "/ALLUSERS" finds them, holding the every-user mutex: another user's hive
// that is not loaded is loaded under a temporary name while its key is looked at, and unloaded
// again before their Firefox profiles are looked at (each user's lines keep the order: Firefox
// lines, then the Chrome line); a hive that a killed run left under that name is unloaded.
int RunCheck(bool allUsers = false);

}  // namespace kelvo::driver
