// The program's whole control flow.
#pragma once

#include <string>

namespace kelvo::driver {

// The folder of a module path: the text before its last "\" or "/", or the whole path when it
// holds neither.
std::wstring OwnFolder(const std::wstring& modulePath);

// One run: stages the uninstall library in the product folder when that folder exists and runs
// the uninstall sequence. Returns 0; an error of an existence test is thrown.
int RunDriver();

// The entry point's body, given the program's arguments: "/?" prints the usage and ends with 0;
// "/CHECK" reports what is left, changing nothing, and ends with the check's exit code (2 when an
// exception ends it); otherwise RunDriver, with every exception ending the run quietly with 1.
// "/LOG" adds a log to either.
int Main(int argc = 0, const wchar_t* const* argv = nullptr) noexcept;

}  // namespace kelvo::driver
