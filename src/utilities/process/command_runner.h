// Starts one program and blocks until its process has ended.
#pragma once

#include <string>
#include <vector>

namespace kelvo::utilities::process {

// A command spec is 8-bit text (see text_conversion.h) with the program and its arguments as
// two fields separated by ";". Separators at either end or several in a row delimit nothing;
// there is no quoting and no escaping. Fields after the second are ignored.
std::vector<std::wstring> SplitCommandSpec(const std::string& spec);

// Runs field 1 with the command line "field 1, space, field 2" and waits, checking every 100 ms,
// until the process has ended; there is no time limit. True when the process was started,
// whatever its end; false when the spec has fewer than two fields or the process could not be
// started.
bool RunCommandAndWait(std::string spec);

}  // namespace kelvo::utilities::process
