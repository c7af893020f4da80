// What a tree removal reports: how much it removed and each entry that it left, with why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::utilities::filesystem {

enum class LeftReason {
  kHeld,         // another process holds it open without delete sharing
  kLocked,       // it refuses deletion: read-only that could not be cleared, no rights
  kNotAsListed,  // the object at the name is not the one that the listing named
  kFailed,       // any other failure
};

struct LeftEntry {
  std::wstring path;
  LeftReason reason = LeftReason::kFailed;
  std::uint32_t error = 0;
};

struct RemovalReport {
  std::size_t files = 0;
  std::size_t folders = 0;
  std::vector<LeftEntry> left;
};

}  // namespace kelvo::utilities::filesystem
