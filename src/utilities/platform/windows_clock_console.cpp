// The door to the clock and the console on real Windows.
// Beside each call: what the program relies on, what Windows documents, what Wine 8 and Wine 10
// do, the tests that show it (H host test, W Windows test under Wine 10, E end-to-end row under
// Wine 10), and what no test under Wine can show ("docs alone").
#include <windows.h>

#include <cstdint>

#include "utilities/platform/windows_doors.h"

namespace kelvo::utilities::platform::windows {

// Milliseconds since start-up; differences survive the wrap after 49.7 days. Documented; Wine
// alike. H RunLogTest.LinesCarryTheMillisecondsSinceTheStartAndNonAsciiAsUtf8.
std::uint32_t WindowsClockConsole::GetTickCount() { return ::GetTickCount(); }

// Sleeps about that long; the walk's budget counts the waits asked for (the timer's resolution,
// often 15.6 ms, rounds it up). Wine alike. H
// TreeHeldTest.WaitsBoundedlyForHoldersAndLeavesOnlyWhatTheyKeep, RunnerTest.*; E
// held_files_never_let_go (at most 5 s more than a usual run).
void WindowsClockConsole::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// The log's file name. Documented; Wine alike. W LogPlatform.TemporaryFolderTimeAndMessages.
LocalTime WindowsClockConsole::GetLocalTime() {
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  LocalTime time;
  time.year = now.wYear;
  time.month = now.wMonth;
  time.day = now.wDay;
  time.hour = now.wHour;
  time.minute = now.wMinute;
  time.second = now.wSecond;
  return time;
}

// GetStdHandle and WriteFile: the bytes (UTF-8) reach a pipe or file unchanged; no console or no
// handle fails quietly (a console shows bytes in its output code page). Wine alike. E usage,
// check_before_and_after_a_run, check_on_a_clean_machine; H CheckTest.NamesNonAsciiPathsInUtf8,
// RunLogTest.UsagePrintsAndDoesNothingElse. Docs alone: what a console window shows for non-ASCII
// text.
bool WindowsClockConsole::WriteStandardOutput(const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
}

}  // namespace kelvo::utilities::platform::windows
