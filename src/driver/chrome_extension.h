#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/platform/values.h"
#include "utilities/registry/key_door.h"

namespace kelvo::driver {

// The extension's ID with Chrome.
extern const wchar_t kChromeExtensionId[];

// The extension's key under a user's hive: "Software\Google\Chrome\Extensions\<ID>".
std::wstring UserChromeExtensionKey();

// Counts the Chrome key `under``key` as a target, gone when its name holds nothing after the
// deletion `found` (a key or a link deleted, or nothing there), and logs what it gave; `under`
// names the root for lines ("HKLM\", "HKU\<hive>\").
void LogChromeDeletion(const std::wstring& under, const std::wstring& key,
                       const utilities::registry::KeyFinding& found);

// A key that registers the toolbar's extension with Chrome: `key` under `root`, opened in the
// 32-bit view on every part; `rootName` is how lines name the root ("HKLM\", "HKCU\").
struct ChromeExtensionKey {
  utilities::platform::RegKey root;
  const char* rootName;
  std::wstring key;
};

// The two keys: the machine-wide one, under the Chrome key that the probe finds (else the
// plain "Software\Google\Chrome"), then the current user's.
std::vector<ChromeExtensionKey> ChromeExtensionKeys();

// Deletes the keys that register the toolbar's extension with Chrome: the machine-wide one (in
// the 32-bit view) and the current user's, each through the key door (no registry link followed;
// a link at the key's name deleted as itself). Both deletions are attempted whatever the other
// gives; a key with sub-keys stays.
void DeregisterChromeExtension();

}  // namespace kelvo::driver
