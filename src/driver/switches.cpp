#include "driver/switches.h"

#include "utilities/text/compare.h"

namespace kelvo::driver {
namespace {

using utilities::text::EqualsNoCase;
using utilities::text::StartsWithNoCase;

}  // namespace

const char kUsage[] =
    "Removes the Kelvo Lornavesk toolbar.\r\n"
    "\r\n"
    "lornavesk_cleanup [/CHECK] [/LOG[=\"file\"]] [/ALLUSERS]\r\n"
    "\r\n"
    "  /CHECK       changes none of the toolbar's targets: prints one line for each target,\r\n"
    "               present, absent or unknown, and exits with 0 when no toolbar target\r\n"
    "               remains, 1 when one does, 2 when one could not be looked at; with\r\n"
    "               /ALLUSERS it loads and unloads each signed-out user's NTUSER.DAT as a run\r\n"
    "               does (Windows may bring that file up to date as it loads it)\r\n"
    "  /LOG=\"file\"  writes a log of the run to that file\r\n"
    "  /LOG         writes it to a new file in the temporary folder\r\n"
    "  /ALLUSERS    also removes the toolbar from every user's Firefox profiles and Chrome\r\n"
    "               settings (for an uninstall run as LocalSystem or by another account);\r\n"
    "               one such run or check at a time: another waits up to 120 s, then counts\r\n"
    "               every user's targets as left (unknown, 2, with /CHECK)\r\n"
    "  /?           shows this text\r\n";

Switches ReadSwitches(int argc, const wchar_t* const* argv) {
  Switches switches;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"/?") {
      switches.usage = true;
    } else if (EqualsNoCase(argument, L"/CHECK")) {
      switches.check = true;
    } else if (EqualsNoCase(argument, L"/ALLUSERS")) {
      switches.allUsers = true;
    } else if (StartsWithNoCase(argument, L"/LOG") &&
               (argument.size() == 4 || argument[4] == L'=')) {
      switches.log = true;
      switches.logFile.clear();
      for (std::size_t k = 5; k < argument.size(); ++k) {
        if (argument[k] != L'"') {
          switches.logFile += argument[k];
        }
      }
    }
  }
  return switches;
}

}  // namespace kelvo::driver
