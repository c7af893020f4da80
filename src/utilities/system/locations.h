// Where things are on the machine that the program runs on.
//
// None of these reports a failure other than through its result: a folder or value that cannot
// be had comes back as empty text, an architecture that cannot be determined as false.
#pragma once

#include <string>

namespace kelvo::utilities::system {

// The Program Files folder for 32-bit programs, else the Program Files folder; empty text when
// the shell can name neither. Asks the shell on every call.
std::wstring GetProgramFilesFolder();

// The Windows system folder. Looked up until a lookup succeeds, then kept for the process's life.
std::wstring GetSystemFolder();

// The value of one environment variable, of any length; empty text when it is missing, empty or
// cannot be read.
std::wstring GetEnvironmentValue(const std::wstring& name);

// Whether Windows itself runs natively on an x64 processor; decided once and kept.
bool IsNative64BitWindows();

// The registry path prefix under which 32-bit software keeps its machine-wide settings:
// "SOFTWARE\Wow6432Node\" on native x64 Windows, "SOFTWARE\" elsewhere.
std::wstring GetSoftwareRootKey();

namespace testing {
// Forgets the system folder and the architecture, as at process start.
void ResetCaches();
}  // namespace testing

}  // namespace kelvo::utilities::system
