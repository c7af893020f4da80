// Starts one program and blocks until its process has ended, or for at most a given time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utilities/text/text_conversion.h"

namespace kelvo::utilities::process {

// The conversions between UTF-16 text and a command spec's 8-bit text: the caller makes its spec
// with ToNarrow, and each field is made wide again with ToWide.
using text::ToNarrow;
using text::ToWide;

// A command spec is 8-bit text (see ToNarrow) with the program and its arguments as
// two fields separated by ";". Separators at either end or several in a row delimit nothing;
// there is no quoting and no escaping. Fields after the second are ignored.
std::vector<std::wstring> SplitCommandSpec(const std::string& spec);

// How a run of RunCommand ended.
enum class RunEnd {
  kNotStarted,    // the spec has fewer than two fields, or the process could not be started
  kEnded,         // the process ended (or the wait for it failed)
  kStillRunning,  // the wait reached its limit first: the process is left running, not ended
};

// Runs field 1 with the command line "field 1, space, field 2" and waits, checking every 100 ms
// (a pause of 100 ms, then a wait of up to 100 ms), until the process has ended. With
// `limitMilliseconds`, the wait also ends after a check that finds the process still running
// once at least that many milliseconds have passed since it started, as GetTickCount counts them
// (across its wrap-around); a check always follows each pause, so a process that ends during the
// last pause counts as ended. Both handles are closed either way; the process is never ended.
RunEnd RunCommand(std::string spec, std::optional<std::uint32_t> limitMilliseconds);

// RunCommand without a limit, with the same calls: true when the process was started, whatever
// its end; false when the spec has fewer than two fields or the process could not be started.
bool RunCommandAndWait(std::string spec);

}  // namespace kelvo::utilities::process
