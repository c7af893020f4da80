// A user's registry hive, held for its registry work only: opened when the user is logged on,
// loaded from their NTUSER.DAT under a temporary name otherwise, and closed and unloaded again
// before anything else of theirs is looked at. A hive loaded with RegLoadKeyW stays loaded until
// it is unloaded or Windows restarts, and while it is loaded the user's next sign-in gets a
// temporary profile: so nothing that may block or take long happens while one is held, and the
// hives that a killed run left are unloaded by the next.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "driver/user_profiles.h"
#include "utilities/registry/key_door.h"

namespace kelvo::driver {

// The name under HKEY_USERS that a signed-out user's hive is loaded as: this and the SID.
inline constexpr wchar_t kHiveNamePrefix[] = L"lornavesk_cleanup_";

// What one user's registry gave; the hive is closed and unloaded again when this is returned.
struct HiveFindings {
  // The hive's name under HKEY_USERS (the SID, or the temporary name); empty when there was no
  // hive, for the reason in `error` (0 when it was not tried).
  std::wstring name;
  std::uint32_t error = 0;
  // The user's AppData value (User Shell Folders) as stored; none when it is missing or not
  // text. `appDataError` is an error other than its absence that kept it from being read.
  std::optional<std::wstring> appData;
  std::uint32_t appDataError = 0;
  // What the key door's deletion (a run) or look (a check) gave for the Chrome key, through the
  // handle to the hive's root: the key or a link at its name (deleted, or refused with an error),
  // not there, a link on the way, or an error such as ERROR_KEY_DELETED when the hive was
  // unloaded meanwhile (the user signed out).
  utilities::registry::KeyFinding chrome;

  // The Chrome key's name for lines: "HKU\<name>\Software\Google\...".
  std::wstring ChromeKeyName(const std::wstring& sid) const;
};

// What a visit does to the Chrome key.
enum class ChromeWork { kDelete, kLook };

// Opens or loads the hive of `user`, reads what the registry gives, deletes or looks at the
// Chrome key, then closes every handle and unloads the hive. Logs each step.
HiveFindings VisitHive(const UserProfile& user, ChromeWork work);

// Unloads every hive under our temporary name: a run killed while it held one left it. Only
// called with the every-user mutex held, so no running run owns one. Returns the SIDs whose
// hive stays loaded, with the error of the last try.
std::map<std::wstring, std::uint32_t> UnloadLeftovers();

}  // namespace kelvo::driver
