#include "driver/chrome_extension.h"

#include <string>

#include "utilities/log/run_log.h"
#include "utilities/platform/platform.h"
#include "utilities/registry/reg_mngr.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

const wchar_t kChromeExtensionId[] = L"nkeolgbhcfapidmjhonbgkdlaepfcmoi";

void LogChromeDeletion(const char* root, const std::wstring& key, std::int32_t status) {
  const bool gone = status == static_cast<std::int32_t>(os::kErrorSuccess) ||
                    status == static_cast<std::int32_t>(os::kErrorFileNotFound);
  log::Target(gone);
  if (!log::Active()) {
    return;
  }
  if (status == static_cast<std::int32_t>(os::kErrorSuccess)) {
    log::Line({"Chrome key ", root, key, ": deleted"});
  } else if (gone) {
    log::Line({"Chrome key ", root, key, ": not there"});
  } else {
    log::Line({"Chrome key ", root, key, ": refused, ",
               log::Piece::Error(static_cast<std::uint32_t>(status))});
  }
}

void DeregisterChromeExtension() {
  const std::wstring extension = kChromeExtensionId;

  std::wstring chromeKey = utilities::system::GetSoftwareRootKey() + L"Google\\Chrome";
  {
    const utilities::registry::RegMngr machine(os::kHkeyLocalMachine);
    if (!machine.KeyExists(chromeKey)) {
      chromeKey = L"Software\\Google\\Chrome";
    }
  }

  const std::wstring machineKey = chromeKey + L"\\Extensions\\" + extension;
  LogChromeDeletion(
      "HKLM\\", machineKey,
      os::Os().RegDeleteKeyExW(os::kHkeyLocalMachine, machineKey, os::kKeyWow64_32Key, 0));

  const std::wstring userKey = L"Software\\Google\\Chrome\\Extensions\\" + extension;
  LogChromeDeletion(
      "HKCU\\", userKey,
      os::Os().RegDeleteKeyExW(os::kHkeyCurrentUser, userKey, os::kKeyWow64_32Key, 0));
}

}  // namespace kelvo::driver
