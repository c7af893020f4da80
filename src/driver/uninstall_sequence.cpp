#include "driver/uninstall_sequence.h"

#include "driver/chrome_extension.h"
#include "driver/firefox_extension.h"
#include "utilities/process/command_runner.h"
#include "utilities/process/text_conversion.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {

bool RunUninstallSequence(std::wstring quotedLibraryPath) {
  if (quotedLibraryPath.empty()) {
    return true;
  }

  // Without the system folder the host would be "\rundll32.exe" at the root of the current
  // drive, where any user may put a program: the library run is skipped instead.
  const std::wstring systemFolder = utilities::system::GetSystemFolder();
  if (!systemFolder.empty()) {
    const std::wstring command =
        systemFolder + L"\\rundll32.exe;" + quotedLibraryPath + L",DLLOnUninstallEraseAll";
    utilities::process::RunCommandAndWait(utilities::process::ToNarrow(command));
  }

  RemoveFirefoxExtension();
  DeregisterChromeExtension();
  return true;
}

}  // namespace kelvo::driver
