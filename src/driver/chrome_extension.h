#pragma once

#include <cstdint>
#include <string>

namespace kelvo::driver {

// The extension's ID with Chrome.
extern const wchar_t kChromeExtensionId[];

// Counts the Chrome key `root``key` as a target and logs what RegDeleteKeyExW gave for it.
void LogChromeDeletion(const char* root, const std::wstring& key, std::int32_t status);

// Deletes the keys that register the toolbar's extension with Chrome: the machine-wide one (in
// the 32-bit view) and the current user's. Both deletions are attempted whatever the other
// gives; a key with sub-keys stays.
void DeregisterChromeExtension();

}  // namespace kelvo::driver
