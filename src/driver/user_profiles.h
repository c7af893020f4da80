// The machine's list of the persons who have a profile on it: who they are (their SID) and where
// their profile folder is. Read from HKLM's ProfileList, whose entries only administrators and
// the system can write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utilities/platform/values.h"

namespace kelvo::driver {

// The machine's profile list, in the 64-bit view.
inline constexpr wchar_t kProfileList[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// A person's profile from the machine's profile list.
struct UserProfile {
  std::wstring sid;     // "S-1-5-21-..." (local and domain accounts) or "S-1-12-1-..." (Entra)
  std::wstring folder;  // ProfileImagePath, expanded; empty when it cannot be read
  // Not 0: the error that kept ProfileImagePath from being read (its entry could not be opened,
  // or the value could not be queried); 0 when it was read, or is simply not there.
  std::uint32_t folderError = 0;
  // Not 0: a hive that a killed run left loaded under this user's temporary name could not be
  // unloaded (this error), so the user's hive cannot be loaded.
  std::uint32_t leftoverError = 0;
};

// The persons' profiles in the machine's profile list
// (HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList, 64-bit view), in the
// list's order; service accounts are left out. `error` is not 0 when the list could not be read
// whole: `users` then holds those read before it failed.
struct ProfileListing {
  std::vector<UserProfile> users;
  std::uint32_t error = 0;
};
ProfileListing ListUserProfiles();

// A string value of the open key `key` as stored (not expanded); nullopt when it is missing,
// empty or not text. `status`, when given, gets what RegQueryValueExW gave.
std::optional<std::wstring> StringValue(utilities::platform::RegKey key, const std::wstring& name,
                                        std::int32_t* status = nullptr);

}  // namespace kelvo::driver
