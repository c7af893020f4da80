/*
 * Deletes the two registry keys that register the toolbar's extension with Chrome and logs each
 * outcome. ChromeExtensionKeys composes the machine-wide key under whichever Chrome key the probe
 * finds in HKLM's 32-bit view, plus the current user's key. DeregisterChromeExtension hands each
 * to registry::DeleteKey in the 32-bit view and passes the finding to LogChromeDeletion, which
 * counts the target and writes its line.
 */
#include "driver/chrome_extension.h"

#include <string>
#include <vector>

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/registry/reg_mngr.h"
#include "utilities/system/locations.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::driver {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;
namespace registry = kelvo::utilities::registry;

const wchar_t kChromeExtensionId[] = L"nkeolgbhcfapidmjhonbgkdlaepfcmoi";

void LogChromeDeletion(const std::wstring& under, const std::wstring& key,
                       const registry::KeyFinding& found) {
  // The target is counted before the log check, so the run's tally holds even when no log is open.
  log::Target(found.Gone());
  if (!log::Active()) {
    return;
  }
  switch (found.at) {
    case registry::KeyAt::kMissing:
      log::Line({"Chrome key ", under, key, ": not there"});
      return;
    case registry::KeyAt::kLinkOnTheWay:
      log::Line(
          {"Chrome key ", under, key, ": left, a registry link on the way, ", under, found.link});
      return;
    case registry::KeyAt::kLink:
      if (found.error == 0) {
        log::Line({"Chrome key ", under, key,
                   ": link deleted (a registry link, deleted as itself; the key it leads to is "
                   "not touched)"});
      } else {
        log::Line({"Chrome key ", under, key, ": a registry link, refused, ",
                   log::Piece::Error(found.error)});
      }
      return;
    case registry::KeyAt::kKey:
      if (found.error == 0) {
        log::Line({"Chrome key ", under, key, ": deleted"});
        return;
      }
      // A key that exists but could not be deleted shares the "refused" line with kFailed below.
      break;
    case registry::KeyAt::kFailed:
      break;
  }
  log::Line({"Chrome key ", under, key, ": refused, ", log::Piece::Error(found.error)});
}

std::wstring UserChromeExtensionKey() {
  return std::wstring(L"Software\\Google\\Chrome\\Extensions\\") + kChromeExtensionId;
}

std::vector<ChromeExtensionKey> ChromeExtensionKeys() {
  std::wstring chromeKey = utilities::system::GetSoftwareRootKey() + L"Google\\Chrome";
  {
    const registry::RegMngr machine(os::kHkeyLocalMachine, os::kKeyWow64_32Key);
    // When the probed Chrome key is absent in HKLM's 32-bit view, the machine key falls back to
    // the plain "Software\Google\Chrome" path.
    if (!machine.KeyExists(chromeKey)) {
      chromeKey = L"Software\\Google\\Chrome";
    }
  }
  return {{os::kHkeyLocalMachine, "HKLM\\", chromeKey + L"\\Extensions\\" + kChromeExtensionId},
          {os::kHkeyCurrentUser, "HKCU\\", UserChromeExtensionKey()}};
}

void DeregisterChromeExtension() {
  // Both keys are tried in order, machine then user; a failure on one does not skip the other.
  for (const ChromeExtensionKey& target : ChromeExtensionKeys()) {
    LogChromeDeletion(utilities::text::ToWide(target.rootName), target.key,
                      registry::DeleteKey(target.root, target.key, os::kKeyWow64_32Key));
  }
}

}  // namespace kelvo::driver
