#include "driver/chrome_extension.h"

#include <string>

#include "utilities/platform/platform.h"
#include "utilities/registry/reg_mngr.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {

namespace os = kelvo::utilities::platform;

void DeregisterChromeExtension() {
  const std::wstring extension = L"nkeolgbhcfapidmjhonbgkdlaepfcmoi";

  std::wstring chromeKey = utilities::system::GetSoftwareRootKey() + L"Google\\Chrome";
  {
    const utilities::registry::RegMngr machine(os::kHkeyLocalMachine);
    if (!machine.KeyExists(chromeKey)) {
      chromeKey = L"Software\\Google\\Chrome";
    }
  }

  const std::wstring machineKey = chromeKey + L"\\Extensions\\" + extension;
  os::Os().RegDeleteKeyExW(os::kHkeyLocalMachine, machineKey, os::kKeyWow64_32Key, 0);

  const std::wstring userKey = L"Software\\Google\\Chrome\\Extensions\\" + extension;
  os::Os().RegDeleteKeyExW(os::kHkeyCurrentUser, userKey, os::kKeyWow64_32Key, 0);
}

}  // namespace kelvo::driver
