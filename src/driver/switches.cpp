/*
 * Parses the command line into a Switches value and holds the text that "/?" prints. ReadSwitches
 * scans every argument, setting a field for each recognised switch and refused for anything else.
 * /WAIT values pass through ReadWait, which checks the prefix, then ReadWaitSeconds, which bounds
 * the digits and converts them to milliseconds.
 */
#include "driver/switches.h"

#include "utilities/text/compare.h"

namespace kelvo::driver {
namespace {

using utilities::text::EqualsNoCase;
using utilities::text::StartsWithNoCase;

}  // namespace

// The /WAIT range stated here repeats kLongestWaitSeconds and has to change with it.
const char kUsage[] =
    "Removes the Kelvo Lornavesk toolbar.\r\n"
    "\r\n"
    "lornavesk_cleanup [/CHECK] [/LOG[=\"file\"]] [/ALLUSERS] [/WAIT=seconds]\r\n"
    "\r\n"
    "  /CHECK         changes none of the toolbar's targets: prints its verdict, then one\r\n"
    "                 line for each target, present, absent or unknown; exits with 0 when\r\n"
    "                 no toolbar target remains, 1 when one does, 2 when one could not be\r\n"
    "                 looked at; with /ALLUSERS it loads and unloads each signed-out user's\r\n"
    "                 NTUSER.DAT as a run does (Windows may bring that file up to date as it\r\n"
    "                 loads it)\r\n"
    "  /LOG=\"file\"    writes a log of the run to that file\r\n"
    "  /LOG           writes it to a new file in the temporary folder\r\n"
    "  /ALLUSERS      also removes the toolbar from every user's Firefox profiles and Chrome\r\n"
    "                 settings (for an uninstall run as LocalSystem or by another account);\r\n"
    "                 one such run or check at a time: another waits up to 120 s, then\r\n"
    "                 counts every user's targets as left (unknown, 2, with /CHECK)\r\n"
    "  /WAIT=seconds  waits at most that long (0 to 4294967) for the toolbar's uninstall\r\n"
    "                 library to finish; one still running then is left running, and the\r\n"
    "                 browsers are cleaned all the same (exit code 1460)\r\n"
    "  /?             shows this text\r\n"
    "\r\n"
    "Any other argument (a mistyped switch such as /CHEK or /LOG:file, a stray word) and a\r\n"
    "/WAIT that is not /WAIT=seconds print this text and end the run with 87: nothing is\r\n"
    "removed. An empty argument is ignored.\r\n"
    "\r\n"
    "Exit codes of a run: 0 it reached its end; 1 an unexpected error stopped it; 1460 the\r\n"
    "library was still running when /WAIT's time was up; 87 an argument it does not take,\r\n"
    "with nothing done.\r\n";

namespace {

// The milliseconds of the seconds in `digits`; none when it is not 1 or more of the digits 0 to
// 9, or when it is more than kLongestWaitSeconds.
std::optional<std::uint32_t> ReadWaitSeconds(const std::wstring& digits) {
  // A bare "/WAIT=" is refused rather than read as zero seconds.
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t seconds = 0;
  // Any character outside 0 to 9, including a sign or a space, ends the read with none; leading
  // zeros pass ("007" is 7).
  for (const wchar_t digit : digits) {
    if (digit < L'0' || digit > L'9') {
      return std::nullopt;
    }
    seconds = seconds * 10 + static_cast<std::uint32_t>(digit - L'0');
    if (seconds > kLongestWaitSeconds) {
      return std::nullopt;  // checked at each digit: no overflow on the way
    }
  }
  // The largest value, 4294967 × 1000 = 4294967000, stays below 4294967295, so the product cannot
  // wrap; for example, "120" builds 1, 12, 120 and returns 120000.
  return seconds * 1000;
}

// The milliseconds of a "/WAIT=seconds" that the program can take; none for any other argument.
std::optional<std::uint32_t> ReadWait(const std::wstring& argument) {
  // "/wait=5" matches here; "/WAIT" alone or "/WAIT:5" fails and ends as refused in ReadSwitches.
  if (!StartsWithNoCase(argument, L"/WAIT=")) {
    return std::nullopt;
  }
  return ReadWaitSeconds(argument.substr(6));
}

}  // namespace

Switches ReadSwitches(int argc, const wchar_t* const* argv) {
  Switches switches;
  // The scan starts after argv[0], the program's name, and stops at a null argv or an early null
  // entry instead of reading past it.
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    const std::wstring argument = argv[i];
    if (argument.empty()) {
      continue;  // no switch: an uninstaller that passes "" still gets its run
    }
    if (argument == L"/?") {
      switches.usage = true;
    } else if (EqualsNoCase(argument, L"/CHECK")) {
      switches.check = true;
    } else if (EqualsNoCase(argument, L"/ALLUSERS")) {
      switches.allUsers = true;
    } else if (StartsWithNoCase(argument, L"/LOG") &&
               (argument.size() == 4 || argument[4] == L'=')) {
      // The length test admits only "/LOG" and "/LOG=…", so "/LOGS" is refused; a later /LOG
      // clears an earlier file.
      switches.log = true;
      switches.logFile.clear();
      // Index 5 starts after "/LOG="; for a bare "/LOG" the loop never runs and the file stays
      // empty. Quotes are dropped wherever they stand.
      for (std::size_t k = 5; k < argument.size(); ++k) {
        if (argument[k] != L'"') {
          switches.logFile += argument[k];
        }
      }
    } else if (const std::optional<std::uint32_t> milliseconds = ReadWait(argument)) {
      switches.waitMilliseconds = milliseconds;
    } else {
      switches.refused = true;
    }
  }
  return switches;
}

}  // namespace kelvo::driver
