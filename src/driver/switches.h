// The program's command-line switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::driver {

struct Switches {
  bool usage = false;     // "/?": print the usage and do nothing else
  bool check = false;     // "/CHECK": report what is left, changing nothing
  bool log = false;       // "/LOG" or "/LOG=file"
  std::wstring logFile;   // the file of "/LOG=file"; empty for a new file in the temporary folder
  bool allUsers = false;  // "/ALLUSERS": every user's Firefox profiles and Chrome key too
  // "/WAIT=seconds": the longest wait for the library run, in milliseconds; none: no limit.
  std::optional<std::uint32_t> waitMilliseconds;
  // An argument that is none of the switches above (a mistyped switch, a stray word, a "/WAIT"
  // that is no "/WAIT=seconds" that the program can take): the run is refused before anything is
  // done.
  bool refused = false;
};

// The longest "/WAIT": its milliseconds still fit a 32-bit count below INFINITE (about 49.7 days).
inline constexpr std::uint32_t kLongestWaitSeconds = 4294967;

// Reads the arguments after the program's name (`argv[1]` to `argv[argc - 1]`). Switches are
// matched without regard to case; double quotes in the file are dropped (no Windows name holds
// one); a later "/LOG" replaces an earlier one, and a later "/WAIT=seconds" an earlier one.
// "/WAIT=" takes only the digits 0 to 9 (no sign, no space), up to kLongestWaitSeconds. Every
// other argument ("/CHEK", "-CHECK", "/LOG:file", "/WAIT=abc", a stray word, ...) sets `refused`,
// wherever it stands and whatever else the line holds: a mistyped check must not turn into a
// removal, nor a mistyped limit into a wait without one. An empty argument is no switch and is
// skipped.
Switches ReadSwitches(int argc, const wchar_t* const* argv);

// The text that "/?" prints.
extern const char kUsage[];

}  // namespace kelvo::driver
