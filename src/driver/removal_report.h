// The log's words for a tree removal.
#pragma once

#include <cstdint>

#include "utilities/filesystem/directory_tree.h"

namespace kelvo::driver {

// Writes the lines of a tree removal that took `milliseconds` to the run's log (nothing while
// no log is open): gone, with how many files and folders; or each entry left, with its reason
// and error.
void LogRemoval(const utilities::filesystem::RemovalReport& report,
                std::uint32_t milliseconds) noexcept;

}  // namespace kelvo::driver
