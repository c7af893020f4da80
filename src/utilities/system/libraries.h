// Where the program takes libraries from: the system folder, and nowhere else.
//
// The program runs with its caller's rights, often an administrator's, from a folder that the
// user may write. A library put beside it must never be loaded: the program imports only what
// Windows always takes from the system folder (kernel32, advapi32, msvcrt) and loads every other
// library here, from the system folder alone.
#pragma once

#include <optional>
#include <string>

#include "utilities/platform/processes.h"

namespace kelvo::utilities::system {

// Limits the library search of the whole process to the system folder, with
// SetDefaultDllDirectories (looked up at run time: Windows 8, and Vista and 7 with KB2533623).
// That covers the libraries that a loaded library imports too. Where the entry is missing or
// fails, SetDllDirectoryW(L"") takes the current folder out of the search, and LoadSystemLibrary
// loads by full path instead; the program's own folder then stays in the search order of loads
// by bare name, which the program does not make. Called first thing; decided once and kept.
// True when SetDefaultDllDirectories holds.
bool LimitLibrarySearch();

// Loads `name` (e.g. L"shell32.dll") from the system folder alone: by name with
// LOAD_LIBRARY_SEARCH_SYSTEM32 when the search is limited, else by its full path in the system
// folder with LOAD_WITH_ALTERED_SEARCH_PATH, so that what it imports is looked for beside it
// first. No module when it cannot be loaded.
platform::UniqueModule LoadSystemLibrary(const std::wstring& name);

// SHGetSpecialFolderPathW through shell32 loaded by LoadSystemLibrary: the folder, or nullopt
// when shell32 or the entry cannot be had or the call fails. The entry is looked up until a lookup
// succeeds, then kept, with shell32 loaded for it.
std::optional<std::wstring> ShellGetSpecialFolderPath(int csidl);

namespace testing {
// Forgets what LimitLibrarySearch decided and the shell's entry, as at process start.
void ResetLibraries();
}  // namespace testing

}  // namespace kelvo::utilities::system
