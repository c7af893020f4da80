// Starts one program and blocks until its process has ended.
#pragma once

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

// Runs field 1 with the command line "field 1, space, field 2" and waits, checking every 100 ms,
// until the process has ended; there is no time limit. True when the process was started,
// whatever its end; false when the spec has fewer than two fields or the process could not be
// started.
bool RunCommandAndWait(std::string spec);

}  // namespace kelvo::utilities::process
