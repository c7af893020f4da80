#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utilities/filesystem/below_root.h"
#include "utilities/system/ini_file.h"

namespace kelvo::driver {

// The toolbar's extension folder in a Firefox profile folder: "extensions\<its ID>".
extern const wchar_t kFirefoxExtensionSuffix[];

// A Firefox profile list as the profile functions read it (values whole, not cut to a buffer) and
// as Firefox reads it (see ini_file.h).
struct ProfileList {
  utilities::system::IniFile windows;
  utilities::system::FirefoxIniFile firefox;
};

// One profile folder that a reading of a profile list names.
struct ProfileFolderRead {
  std::wstring section;  // "Profile1"
  std::wstring path;     // its Path, as read
  std::wstring folder;   // the folder composed from it
};

// The profiles that Firefox loads from `list`, whose folder is `firefox` (with its final ""), in
// its order: "Profile0", "Profile1", ... up to the first without an "IsRelative". One without a
// "Path" or a "Name" is passed over, as is one whose "IsRelative" is not "1" and whose Path is no
// absolute path ("X:\...", "\\..."). A relative Path follows the Firefox folder and a "\".
std::vector<ProfileFolderRead> FirefoxProfileFolders(const utilities::system::FirefoxIniFile& list,
                                                     const std::wstring& firefox);

// The toolbar's extension folders in the first Firefox profile ("Profile0" in profiles.ini) of
// the current user, as composed from "AppData" and that profile's Path: as the profile functions
// read it, then as Firefox reads it when that names another folder; the log gets the file read
// and the values found. nullopt when profiles.ini is there but can be read neither through a
// handle nor by GetPrivateProfileStringW (which gives no Path): the folder is not known. A list
// that is not there names the profile folder "" (as it always has).
// `notLookedAt`, when given, receives the error of a profile list that was not found but whose
// folder could not be looked into (0 otherwise).
std::optional<std::vector<std::wstring>> FirefoxExtensionFolders(
    std::uint32_t* notLookedAt = nullptr);

// Removes the toolbar's extension folders from the first Firefox profile of the current user,
// when they are there.
void RemoveFirefoxExtension();

// The Firefox profile list at `path`, decoded as Firefox writes it (see ini_file.h), with a log
// line on how it was read. An empty list when the file is missing: when its open finds nothing and
// the folder on its way, looked into as OpenOwnPath looks, does not have its name. nullopt when
// it is there but could not be read (no rights, in use, larger than a profile list can be), or
// could not be looked for.
// `notLookedAt`, when given, receives the error of that look when it failed.
std::optional<ProfileList> ReadProfileList(const std::wstring& path,
                                           std::uint32_t* notLookedAt = nullptr);

// Another user's profile list, `where` in their folder, read through the handle that
// OpenBelowRoot checked (no link below their root followed); logged as ReadProfileList logs,
// and as not read, with where the link led (also in `ledTo`), when a link is on its way. An
// empty list only when a look into a checked folder on its way found it missing.
std::optional<ProfileList> ReadUserProfileList(const utilities::filesystem::RootedPath& where,
                                               std::wstring* ledTo = nullptr);

// The folder of the profile in `section` of a profile list whose folder is `firefox` (with its
// final "\"), as the profile functions read it, values whole: its "Path" after the Firefox folder
// and a "\", as Firefox names relative folders, or as it stands when "IsRelative" is "0" (a
// folder of the user's choice).
std::wstring ProfileFolder(const utilities::system::IniFile& list, const std::wstring& section,
                           const std::wstring& firefox);

// Removes the running account's extension folder `extension`, opened with OpenOwnPath as the tree
// removal opens its folder (a link at its name is not followed), with the tree removal from that
// handle, and logs what happened. True when it is gone or was never there; false, with a log line,
// when it was elsewhere than its name says, or could not be looked at (any error but "not found"
// in the folder on its way): it is left, and the run goes on.
bool RemoveExtensionFolder(const std::wstring& extension);

// Another user's extension folder, `where` in their folder (`extension` names it in the log):
// opened with OpenBelowRoot as the tree removal opens its folder, and removed from that handle.
// True when it is gone, or was found missing by a look into a checked folder on its way; false,
// with a log line, when a link below their root leads elsewhere, it is the root itself, or it
// could not be looked at (a "not found" that no look confirmed among them).
bool RemoveUserExtensionFolder(const utilities::filesystem::RootedPath& where,
                               const std::wstring& extension);

}  // namespace kelvo::driver
