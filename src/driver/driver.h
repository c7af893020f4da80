// The program's whole control flow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/uninstall_sequence.h"

namespace kelvo::driver {

// The folder of a module path: the text before its last "\" or "/", or the whole path when it
// holds neither.
std::wstring OwnFolder(const std::wstring& modulePath);

// The exit code of a run whose uninstall library was still running when the wait for it reached
// its "/WAIT" limit (ERROR_TIMEOUT); the browser steps ran all the same. No other outcome uses it.
inline constexpr int kExitLibraryStillRunning = 1460;
// The exit code of a refused argument, one that is none of the switches or a bad "/WAIT" value
// (ERROR_INVALID_PARAMETER): the usage was printed and nothing else was done.
inline constexpr int kExitRefusedSwitch = 87;

// One run: stages the uninstall library in the product folder when that folder exists and runs
// the uninstall sequence, waiting for the library at most `waitLimitMilliseconds` when given;
// each a step of `steps` (of its own when none is given). Returns 0, or kExitLibraryStillRunning;
// 1 when an unexpected error stopped a step (an error of an existence test stops staging, and
// with it everything after).
int RunDriver(std::optional<std::uint32_t> waitLimitMilliseconds = std::nullopt,
              RunSteps* steps = nullptr);

// The entry point's body, given the program's arguments: a refused argument prints the usage and
// ends with kExitRefusedSwitch, before anything else; "/?" prints the usage and ends with 0;
// "/CHECK" reports what is left, changing nothing, and ends with the check's exit code (2 when an
// exception ends it); otherwise RunDriver, ending quietly with 1 when an exception stopped a step
// (the later steps ran all the same) or came outside them.
// "/LOG" adds a log to either; "/WAIT" bounds the run's wait for the library and does nothing
// to a check.
int Main(int argc = 0, const wchar_t* const* argv = nullptr) noexcept;

}  // namespace kelvo::driver
