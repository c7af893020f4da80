#include "driver/uninstall_sequence.h"

#include "driver/chrome_extension.h"
#include "driver/firefox_extension.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/process/command_runner.h"
#include "utilities/system/library_check.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;
namespace sys = kelvo::utilities::system;
namespace log = kelvo::utilities::log;

// Whether rundll32 can call the entry of the library named between the quotes. One that it
// cannot call would have it put up a dialog that the wait would hang on, so it is read as data
// first; the machine is the running program's, which is that of the rundll32 it starts.
bool IsRunnable(const std::wstring& quotedLibraryPath) {
  std::wstring path = quotedLibraryPath;
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
    path = path.substr(1, path.size() - 2);
  }
  const sys::LibraryVerdict verdict =
      sys::CheckLibrary(path, os::Os().processes.ProcessMachine(), "DLLOnUninstallEraseAll");
  log::Line({"library check: ", sys::DescribeVerdict(verdict), ", ", path});
  if (verdict != sys::LibraryVerdict::kRunnable) {
    log::Line({"library run: skipped, rundll32 could not call it"});
    return false;
  }
  return true;
}

}  // namespace

bool RunUninstallSequence(std::wstring quotedLibraryPath,
                          std::optional<std::uint32_t> waitLimitMilliseconds) {
  if (quotedLibraryPath.empty()) {
    return true;
  }
  bool libraryEnded = true;

  // Without the system folder the host would be "\rundll32.exe" at the root of the current
  // drive, where any user may put a program: the library run is skipped instead.
  const std::wstring systemFolder = utilities::system::GetSystemFolder();
  if (systemFolder.empty()) {
    log::Line({"library run: skipped, no system folder"});
  } else if (IsRunnable(quotedLibraryPath)) {
    const std::wstring command =
        systemFolder + L"\\rundll32.exe;" + quotedLibraryPath + L",DLLOnUninstallEraseAll";
    libraryEnded = utilities::process::RunCommand(utilities::process::ToNarrow(command),
                                                  waitLimitMilliseconds) !=
                   utilities::process::RunEnd::kStillRunning;
  }

  RemoveFirefoxExtension();
  DeregisterChromeExtension();
  return libraryEnded;
}

}  // namespace kelvo::driver
