#include "driver/driver.h"

#include <cstdint>
#include <vector>

#include "driver/script_host.h"
#include "driver/staging.h"
#include "driver/uninstall_sequence.h"
#include "utilities/platform/platform.h"
#include "utilities/system/libraries.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;

// Windows paths are never longer than this many units.
constexpr std::size_t kLongestPath = 32768;

// The running program's path, read whole however long it is; empty text when it cannot be had.
std::wstring ModulePath() {
  std::vector<wchar_t> buffer(os::kMaxPath, L'\0');
  for (;;) {
    const std::uint32_t n = os::Os().GetModuleFileNameW(buffer);
    if (n < buffer.size()) {
      return n == 0 ? std::wstring() : std::wstring(buffer.data(), n);
    }
    if (buffer.size() >= kLongestPath) {
      return std::wstring();  // still cut: no trustworthy path
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

}  // namespace

std::wstring OwnFolder(const std::wstring& modulePath) {
  const std::size_t separator = modulePath.find_last_of(L"\\/");
  return separator == std::wstring::npos ? modulePath : modulePath.substr(0, separator);
}

int RunDriver() {
  const std::wstring modulePath = ModulePath();
  const std::wstring sourceLibrary = OwnFolder(modulePath) + L"\\toolbar_uninstall.dll";

  // Without a Program Files folder the product folder would be "\Kelvo_Lornavesk\" at the root
  // of the current drive, which any user can create: the product counts as not installed.
  const std::wstring programFiles = utilities::system::GetProgramFilesFolder();
  if (programFiles.empty()) {
    return 0;
  }
  const std::wstring productFolder = programFiles + L"\\Kelvo_Lornavesk\\";
  if (!os::Os().Exists(productFolder)) {
    return 0;
  }

  // A staged copy that is already there stays, whatever its contents. Without the program's own
  // path there is no source to copy from (the empty path would name the drive's root). A failed
  // copy is no error of the run: the sequence runs all the same.
  const std::wstring stagedLibrary = productFolder + L"\\toolbar_uninstall.dll";
  StageLibrary(modulePath.empty() ? std::wstring() : sourceLibrary, stagedLibrary);

  const ScriptHost scriptHost;
  RunUninstallSequence(L"\"" + stagedLibrary + L"\"");
  return 0;
}

int Main() noexcept {
  try {
    // Before anything else: no library from outside the system folder.
    utilities::system::LimitLibrarySearch();
    os::Os().SuppressErrorDialogs();
    return RunDriver();
  } catch (...) {
    return 1;
  }
}

}  // namespace kelvo::driver
