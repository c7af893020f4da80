#pragma once

#include <optional>
#include <string>

#include "utilities/filesystem/below_root.h"
#include "utilities/system/ini_file.h"

namespace kelvo::driver {

// The toolbar's extension folder in a Firefox profile folder: "extensions\<its ID>".
extern const wchar_t kFirefoxExtensionSuffix[];

// The toolbar's extension folder in the first Firefox profile ("Profile0" in profiles.ini) of
// the current user, as composed from "AppData" and that profile's Path; the log gets the file
// read and the value found. nullopt when profiles.ini is there but can be read neither through a
// handle nor by GetPrivateProfileStringW (which gives no Path): the folder is not known. A list
// that is not there names the profile folder "" (as it always has).
std::optional<std::wstring> FirefoxExtensionFolder();

// The name under which `folder` is looked for: itself, or past MAX_PATH its "\\?\" form (below
// it both name the same folder).
std::wstring ProbeName(const std::wstring& folder);

// Removes the toolbar's extension folder from the first Firefox profile of the current user,
// when it is there.
void RemoveFirefoxExtension();

// The Firefox profile list at `path`, read as Firefox writes it (see ini_file.h), with a log line
// on how it was read. An empty list when the file is missing; nullopt when it is there but could
// not be read (no rights, in use, larger than a profile list can be).
std::optional<utilities::system::IniFile> ReadProfileList(const std::wstring& path);

// Another user's profile list, `where` in their folder, read through the handle that
// OpenBelowRoot checked (no link below their root followed); logged as ReadProfileList logs,
// and as not read, with where the link led (also in `ledTo`), when a link is on its way. An
// empty list only when a look into a checked folder on its way found it missing.
std::optional<utilities::system::IniFile> ReadUserProfileList(
    const utilities::filesystem::RootedPath& where, std::wstring* ledTo = nullptr);

// The folder of the profile in `section` of a profile list whose folder is `firefox` (with its
// final "\"): its "Path" after the Firefox folder and a "\", as Firefox names relative folders,
// or as it stands when "IsRelative" is "0" (a folder of the user's choice).
std::wstring ProfileFolder(const utilities::system::IniFile& list, const std::wstring& section,
                           const std::wstring& firefox);

// Removes the extension folder `extension` with the tree removal when the existence test finds
// it, and logs what happened. True when it is gone or was never there.
bool RemoveExtensionFolder(const std::wstring& extension);

// Another user's extension folder, `where` in their folder (`extension` names it in the log):
// opened with OpenBelowRoot as the tree removal opens its folder, and removed from that handle.
// True when it is gone, or was found missing by a look into a checked folder on its way; false,
// with a log line, when a link below their root leads elsewhere, it is the root itself, or it
// could not be looked at (a "not found" that no look confirmed among them).
bool RemoveUserExtensionFolder(const utilities::filesystem::RootedPath& where,
                               const std::wstring& extension);

}  // namespace kelvo::driver
