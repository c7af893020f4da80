#include "driver/staging.h"

#include "utilities/platform/machine.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;

// The copy's name until it is whole: beside the staged library, so that the move stays on its
// volume, and named after this process, so that runs at once never share one. A process that
// was killed while copying may leave its temporary file; a later process with the same ID
// overwrites it, and nothing ever runs it.
std::wstring TemporaryName(const std::wstring& stagedLibrary) {
  return stagedLibrary + L"." + std::to_wstring(os::Os().processes.GetCurrentProcessId()) + L".tmp";
}

StagingResult Failed(const std::wstring& temporary) {
  const StagingResult result{StagingOutcome::kCopyFailed, os::Os().files.GetLastError()};
  os::Os().files.DeleteFileW(temporary);  // what a full disk left of it; nothing when it never came
  return result;
}

}  // namespace

StagingResult StageLibrary(const std::wstring& sourceLibrary, const std::wstring& stagedLibrary) {
  if (os::Os().files.Exists(stagedLibrary)) {
    return StagingResult{StagingOutcome::kAlreadyPresent};
  }
  if (sourceLibrary.empty()) {
    return StagingResult{StagingOutcome::kNoSource};
  }
  const std::wstring temporary = TemporaryName(stagedLibrary);
  if (!os::Os().files.CopyFileW(sourceLibrary, temporary, false)) {
    return Failed(temporary);
  }
  // No MOVEFILE_REPLACE_EXISTING: a library staged meanwhile by another run stays.
  if (!os::Os().files.MoveFileExW(temporary, stagedLibrary, 0)) {
    const StagingResult result = Failed(temporary);
    if (result.error == os::kErrorAlreadyExists || result.error == os::kErrorFileExists) {
      return StagingResult{StagingOutcome::kAlreadyPresent, result.error};
    }
    return result;
  }
  return StagingResult{StagingOutcome::kCopied};
}

}  // namespace kelvo::driver
