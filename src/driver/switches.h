// The program's command-line switches.
#pragma once

#include <string>

namespace kelvo::driver {

struct Switches {
  bool usage = false;     // "/?": print the usage and do nothing else
  bool check = false;     // "/CHECK": report what is left, changing nothing
  bool log = false;       // "/LOG" or "/LOG=file"
  std::wstring logFile;   // the file of "/LOG=file"; empty for a new file in the temporary folder
  bool allUsers = false;  // "/ALLUSERS": every user's Firefox profiles and Chrome key too
};

// Reads the arguments after the program's name (`argv[1]` to `argv[argc - 1]`). Switches are
// matched without regard to case; double quotes in the file are dropped (no Windows name holds
// one); a later "/LOG" replaces an earlier one. Any other argument is ignored.
Switches ReadSwitches(int argc, const wchar_t* const* argv);

// The text that "/?" prints.
extern const char kUsage[];

}  // namespace kelvo::driver
