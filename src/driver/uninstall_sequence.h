#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::driver {

// Has rundll32.exe call the staged library's "DLLOnUninstallEraseAll" and waits for it to end,
// then removes the Firefox extension, then deregisters the Chrome extension. Each step runs
// whatever the one before it gave. The library is first read as data: unless it is a DLL for
// this program's machine that exports the entry, rundll32 is not started at all.
// `quotedLibraryPath` is the library's path between double quotes; when it is empty nothing runs.
// Without `waitLimitMilliseconds` the wait for the library lasts until its process has ended;
// with it ("/WAIT"), at most about that long, and the browser steps follow all the same. True,
// but for a library whose process was still running when the wait reached its limit: false.
bool RunUninstallSequence(std::wstring quotedLibraryPath,
                          std::optional<std::uint32_t> waitLimitMilliseconds = std::nullopt);

}  // namespace kelvo::driver
