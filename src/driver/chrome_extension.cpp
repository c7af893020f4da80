#include "driver/chrome_extension.h"

#include <string>
#include <vector>

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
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

std::wstring UserChromeExtensionKey() {
  return std::wstring(L"Software\\Google\\Chrome\\Extensions\\") + kChromeExtensionId;
}

std::vector<ChromeExtensionKey> ChromeExtensionKeys() {
  std::wstring chromeKey = utilities::system::GetSoftwareRootKey() + L"Google\\Chrome";
  {
    const utilities::registry::RegMngr machine(os::kHkeyLocalMachine);
    if (!machine.KeyExists(chromeKey)) {
      chromeKey = L"Software\\Google\\Chrome";
    }
  }
  return {{os::kHkeyLocalMachine, "HKLM\\", chromeKey + L"\\Extensions\\" + kChromeExtensionId},
          {os::kHkeyCurrentUser, "HKCU\\", UserChromeExtensionKey()}};
}

void DeregisterChromeExtension() {
  for (const ChromeExtensionKey& target : ChromeExtensionKeys()) {
    LogChromeDeletion(
        target.rootName, target.key,
        os::Os().registry.RegDeleteKeyExW(target.root, target.key, os::kKeyWow64_32Key, 0));
  }
}

}  // namespace kelvo::driver
