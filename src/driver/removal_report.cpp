/*
 * Turns a tree removal's report into log lines. When nothing was left, one summary line is
 * written; otherwise a count line comes first, then one line per left entry with a fixed phrase
 * for its reason.
 */
#include "driver/removal_report.h"

#include "utilities/log/run_log.h"

namespace kelvo::driver {
namespace {

namespace fs = kelvo::utilities::filesystem;
namespace log = kelvo::utilities::log;

// Each left reason maps to its log phrase; kFailed, and any value outside the listed cases, falls
// through to "failed".
const char* ReasonText(fs::LeftReason reason) {
  switch (reason) {
    case fs::LeftReason::kHeld:
      return "held open by another program, its deletion pending";
    case fs::LeftReason::kLocked:
      return "locked by another program";
    case fs::LeftReason::kNotAsListed:
      return "not what was listed";
    case fs::LeftReason::kOtherNames:
      return "read-only, with other names that clearing it would change too";
    case fs::LeftReason::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

void LogRemoval(const fs::RemovalReport& report, std::uint32_t milliseconds) noexcept {
  const auto files = static_cast<std::uint32_t>(report.files);
  const auto folders = static_cast<std::uint32_t>(report.folders);
  if (report.left.empty()) {
    log::Line(
        {"removal: gone, ", files, " files and ", folders, " folders in ", milliseconds, " ms"});
    return;
  }
  // The number of entries left comes first, so the reader knows how many "left:" lines follow; the
  // removed counts follow in parentheses.
  log::Line({"removal: ", static_cast<std::uint32_t>(report.left.size()), " entries left after ",
             milliseconds, " ms (", files, " files and ", folders, " folders removed)"});
  for (const fs::LeftEntry& entry : report.left) {
    if (entry.error == 0) {  // a check refused it, no call failed
      log::Line({"  left: ", entry.path, " (", ReasonText(entry.reason), ")"});
    } else {
      log::Line({"  left: ", entry.path, " (", ReasonText(entry.reason), "), ",
                 log::Piece::Error(entry.error)});
    }
  }
}

}  // namespace kelvo::driver
