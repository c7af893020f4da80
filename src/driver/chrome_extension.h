#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/platform/values.h"

namespace kelvo::driver {

// The extension's ID with Chrome.
extern const wchar_t kChromeExtensionId[];

// The extension's key under a user's hive: "Software\Google\Chrome\Extensions\<ID>".
std::wstring UserChromeExtensionKey();

// Counts the Chrome key `root``key` as a target and logs what RegDeleteKeyExW gave for it.
void LogChromeDeletion(const char* root, const std::wstring& key, std::int32_t status);

// A key that registers the toolbar's extension with Chrome: `key` under `root`, in the 32-bit
// view; `rootName` is how lines name the root ("HKLM\", "HKCU\").
struct ChromeExtensionKey {
  utilities::platform::RegKey root;
  const char* rootName;
  std::wstring key;
};

// The two keys: the machine-wide one, under the Chrome key that the probe finds (else the
// plain "Software\Google\Chrome"), then the current user's.
std::vector<ChromeExtensionKey> ChromeExtensionKeys();

// Deletes the keys that register the toolbar's extension with Chrome: the machine-wide one (in
// the 32-bit view) and the current user's. Both deletions are attempted whatever the other
// gives; a key with sub-keys stays.
void DeregisterChromeExtension();

}  // namespace kelvo::driver
