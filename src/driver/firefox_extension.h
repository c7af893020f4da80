#pragma once

#include <string>

namespace kelvo::driver {

// The toolbar's extension folder in the first Firefox profile ("Profile0" in profiles.ini) of
// the current user, as composed from "AppData" and that profile's Path; the log gets the file
// read and the value found.
std::wstring FirefoxExtensionFolder();

// The name under which `folder` is looked for: itself, or past MAX_PATH its "\\?\" form (below
// it both name the same folder).
std::wstring ProbeName(const std::wstring& folder);

// Removes the toolbar's extension folder from the first Firefox profile of the current user,
// when it is there.
void RemoveFirefoxExtension();

}  // namespace kelvo::driver
