// Staging the uninstall library in the product folder: the staged copy is whole or absent.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::driver {

enum class StagingOutcome { kAlreadyPresent, kCopied, kCopyFailed, kNoSource };

struct StagingResult {
  StagingOutcome outcome;
  std::uint32_t error = 0;  // the Windows error of a failed copy
};

// Copies `sourceLibrary` to `stagedLibrary` unless something already has that name (which is
// never replaced or refreshed). The copy is made under a temporary name beside the staged one,
// unique to this process, and moved into place only when complete, without replacing a library
// that another run staged meanwhile. A failed copy leaves nothing under the staged name and
// removes its temporary file. An empty `sourceLibrary` means there is nothing to copy from. An
// error of the existence test is thrown.
StagingResult StageLibrary(const std::wstring& sourceLibrary, const std::wstring& stagedLibrary);

}  // namespace kelvo::driver
