// The door to the clock and the console on real Windows.
#include <windows.h>

#include <cstdint>

#include "utilities/platform/windows_doors.h"

namespace kelvo::utilities::platform::windows {

std::uint32_t WindowsClockConsole::GetTickCount() { return ::GetTickCount(); }

void WindowsClockConsole::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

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

bool WindowsClockConsole::WriteStandardOutput(const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
}

}  // namespace kelvo::utilities::platform::windows
